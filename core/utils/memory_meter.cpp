/*
 * Keeps one current meter per thread and ties the memory of byte buffers to a meter's count. The
 * count follows a buffer's capacity, not its size. Resizing and copying both grow through
 * metered_reserve; metered_bytes then takes over a buffer already counted and returns its count on
 * release.
 */
#include "utils/memory_meter.hpp"

#include <utility>

namespace marlven {

namespace {
thread_local SharedMeter t_current_meter;
}  // namespace

const SharedMeter& current_memory_meter() noexcept { return t_current_meter; }

// Scopes on one thread must end in reverse order, since each puts back the meter it replaced.
ScopedMemoryMeter::ScopedMemoryMeter(SharedMeter meter) noexcept
    : previous_(std::exchange(t_current_meter, std::move(meter))) {}

ScopedMemoryMeter::~ScopedMemoryMeter() { t_current_meter = std::move(previous_); }

std::shared_ptr<const Bytes> metered_bytes(Bytes bytes, SharedMeter meter) {
  if (meter == nullptr) return std::make_shared<const Bytes>(std::move(bytes));
  // Read before the move below, which takes the storage away from `bytes`.
  const std::size_t counted = bytes.capacity();
  Bytes* held = nullptr;
  try {
    held = new Bytes(std::move(bytes));
  } catch (...) {
    meter->give_back(counted);
    throw;
  }
  // Should the control block fail, the deleter runs at once. It holds the
  // meter's share: the meter lives until the count is given back.
  return std::shared_ptr<const Bytes>(held, [meter = std::move(meter), counted](const Bytes* b) {
    delete b;
    meter->give_back(counted);
  });
}

bool metered_reserve(Bytes& bytes, std::size_t capacity, MemoryMeter* meter) {
  if (capacity <= bytes.capacity()) return true;
  if (meter == nullptr) {
    bytes.reserve(capacity);
    return true;
  }
  const std::size_t old = bytes.capacity();
  if (!meter->take(capacity)) return false;
  try {
    bytes.reserve(capacity);
  } catch (...) {
    meter->give_back(capacity);
    throw;
  }
  // Assumes the old capacity was counted by this same meter: growing 100 to 300 counts 400 at the
  // peak, then 300.
  meter->give_back(old);
  return true;
}

bool metered_resize(Bytes& bytes, std::size_t size, MemoryMeter* meter) {
  if (!metered_reserve(bytes, size, meter)) return false;
  bytes.resize(size);
  return true;
}

// A refusal and empty `data` both give an empty result.
Bytes metered_copy(ByteView data, MemoryMeter* meter) {
  Bytes out;
  if (metered_reserve(out, data.size(), meter)) out.assign(data.begin(), data.end());
  return out;
}

}  // namespace marlven
