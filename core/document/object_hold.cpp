#include "document/object_hold.hpp"

#include <utility>

namespace marlven {

namespace {
thread_local HeldObjects* t_held_objects = nullptr;
}  // namespace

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
