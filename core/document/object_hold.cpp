#include "document/object_hold.hpp"

#include <utility>

namespace marlven {

namespace {
thread_local HeldObjects* t_held_objects = nullptr;
// Flights the thread leads.
thread_local std::size_t t_leading = 0;
}  // namespace

struct HeldObjects::Flight {
  std::mutex mutex;
  std::condition_variable landed;
  bool done = false;
  SharedObject obj;
};

std::shared_ptr<HeldObjects::Flight> HeldObjects::lead(std::uint64_t document, std::uint32_t objid) {
  const std::pair<std::uint64_t, std::uint32_t> key{document, objid};
  auto fresh = std::make_shared<Flight>();  // made before the lock
  const std::lock_guard lock(flights_mutex_);
  for (const auto& [k, flight] : flights_) {
    if (k == key) return flight;
  }
  flights_.emplace_back(key, std::move(fresh));
  ++t_leading;
  return nullptr;
}

void HeldObjects::land(std::uint64_t document, std::uint32_t objid, SharedObject obj) {
  const std::pair<std::uint64_t, std::uint32_t> key{document, objid};
  std::shared_ptr<Flight> flight;
  {
    const std::lock_guard lock(flights_mutex_);
    for (auto it = flights_.begin(); it != flights_.end(); ++it) {
      if (it->first == key) {
        flight = std::move(it->second);
        *it = std::move(flights_.back());
        flights_.pop_back();
        break;
      }
    }
  }
  --t_leading;
  if (!flight) return;
  {
    const std::lock_guard lock(flight->mutex);
    flight->obj = std::move(obj);
    flight->done = true;
  }
  flight->landed.notify_all();
}

SharedObject HeldObjects::wait(Flight& flight) {
  std::unique_lock lock(flight.mutex);
  flight.landed.wait(lock, [&] { return flight.done; });
  return flight.obj;
}

bool HeldObjects::leading() noexcept { return t_leading != 0; }

HeldObjects::~HeldObjects() {
  entries_.clear();
  if (meter_ != nullptr && weight_ > 0) meter_->give_back(weight_);
}

SharedObject HeldObjects::find(std::uint64_t document, std::uint32_t objid) const {
  if (!any_.load(std::memory_order_acquire)) return nullptr;
  const std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.objid == objid && e.document == document) return e.obj;
  }
  return nullptr;
}

bool HeldObjects::hold(std::uint64_t document, std::uint32_t objid, SharedObject obj, std::size_t weight) {
  if (meter_ == nullptr || obj == nullptr) return false;
  {
    const std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
      if (e.objid == objid && e.document == document) return false;
    }
  }
  // Taken outside the lock: the meter has its own.
  if (!meter_->take_if_room(weight)) return false;
  {
    const std::lock_guard lock(mutex_);
    bool held_already = false;
    for (const Entry& e : entries_) held_already = held_already || (e.objid == objid && e.document == document);
    if (!held_already) {
      try {
        entries_.push_back(Entry{document, objid, std::move(obj), weight});
      } catch (...) {
        meter_->give_back(weight);
        throw;
      }
      weight_ += weight;
      any_.store(true, std::memory_order_release);
      return true;
    }
  }
  meter_->give_back(weight);
  return false;
}

std::size_t HeldObjects::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t HeldObjects::weight() const {
  const std::lock_guard lock(mutex_);
  return weight_;
}

HeldObjects* current_held_objects() noexcept { return t_held_objects; }

ScopedHeldObjects::ScopedHeldObjects(HeldObjects* held) noexcept : previous_(std::exchange(t_held_objects, held)) {}

ScopedHeldObjects::~ScopedHeldObjects() { t_held_objects = previous_; }

}  // namespace marlven
