// What a page's readers tell of the memory they take for it, as they take
// it: the bytes a page decodes for its contents and forms, and the values
// its content parser holds. The meter behind it is the call's memory budget
// (arena/memory_budget.hpp), which may make a page wait inside take() until
// the call is back within its limit; code below the arena sees it only
// through this interface.
//
// A reader takes before it allocates (the storage it replaces still counts
// until it is freed), so that a page that must wait waits before the bytes
// exist, and gives back what it took when it frees them. A reader calls
// take() only while it holds no lock, no cache entry being built and no
// single-flight load another page may wait for.
//
// Lifetime: a meter is shared (SharedMeter), and whatever gives bytes back
// to it later (metered_bytes, MeteredHold) holds a share, so the meter
// lives as long as anything it counts, whatever order the holders end in.
#pragma once

#include <cstddef>
#include <memory>

#include "model/bytes.hpp"

namespace marlven {

class MemoryMeter {
 public:
  // Counts `bytes` the caller is about to take; may wait. False, with
  // nothing counted, when nobody will read what the caller makes (the
  // call was cancelled): the caller should not take them.
  virtual bool take(std::size_t bytes) noexcept = 0;
  // Counts `bytes` only when the meter stays within its limit with them
  // and the call goes on; never waits, so it may be called anywhere (a
  // lock or a single-flight load held). For what the caller can do
  // without, such as keeping something for reuse. False: nothing counted,
  // as for a meter that has no limit to measure room against.
  virtual bool take_if_room(std::size_t /*bytes*/) noexcept { return false; }
  // Gives back bytes counted by take.
  virtual void give_back(std::size_t bytes) noexcept = 0;
  // Whether the call was cancelled: nobody reads what the page makes, and
  // work that takes nothing from the meter (running a form, say) may stop.
  virtual bool cancelled() const noexcept { return false; }

 protected:
  ~MemoryMeter() = default;
};

// A share of a meter: what counts bytes into it keeps it alive.
using SharedMeter = std::shared_ptr<MemoryMeter>;

// The meter of the call whose worker runs on this thread; null outside a
// call's workers.
const SharedMeter& current_memory_meter() noexcept;

// Makes `meter` the thread's current meter for its lifetime.
class ScopedMemoryMeter {
 public:
  explicit ScopedMemoryMeter(SharedMeter meter) noexcept;
  ~ScopedMemoryMeter();
  ScopedMemoryMeter(const ScopedMemoryMeter&) = delete;
  ScopedMemoryMeter& operator=(const ScopedMemoryMeter&) = delete;

 private:
  SharedMeter previous_;
};

// Gives back `bytes` counted by `meter` (none when null) when it ends,
// holding a share of the meter until then.
class MeteredHold {
 public:
  MeteredHold(SharedMeter meter, std::size_t bytes) noexcept : meter_(std::move(meter)), bytes_(bytes) {}
  ~MeteredHold() {
    if (meter_) meter_->give_back(bytes_);
  }
  MeteredHold(const MeteredHold&) = delete;
  MeteredHold& operator=(const MeteredHold&) = delete;

 private:
  SharedMeter meter_;
  std::size_t bytes_;
};

// Bytes taken through `meter` (their capacity is what it counts), shared:
// the count is given back when the last holder lets them go, and the
// bytes hold a share of the meter until then. With a null meter, plain
// shared bytes.
std::shared_ptr<const Bytes> metered_bytes(Bytes bytes, SharedMeter meter);

// Gives `bytes` room for `capacity` bytes, taking it from `meter` first
// when it must grow (to exactly `capacity`; the old storage counts until it
// is freed). False, with `bytes` unchanged, when the meter refuses. A null
// meter always allows.
bool metered_reserve(Bytes& bytes, std::size_t capacity, MemoryMeter* meter);
// metered_reserve of `size`, then resizes `bytes` to it.
bool metered_resize(Bytes& bytes, std::size_t size, MemoryMeter* meter);
// A copy of `data` taken from `meter`; empty when it refuses.
Bytes metered_copy(ByteView data, MemoryMeter* meter);

}  // namespace marlven
