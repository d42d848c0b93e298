/*
 * Gives the worker threads of a call shared access to heavy parsed objects, remembered lookup
 * failures and parses in progress. A lookup tries find() and failure() first. On a miss, lead()
 * either makes the caller the parser or hands back another thread's flight to wait() on, and
 * land() publishes the outcome. hold() keeps an object from its second parse on. Entries, weights
 * and failures share one mutex, flights have their own, and the current holder and the count of
 * led flights are per thread.
 */
#include "document/object_hold.hpp"

#include <algorithm>
#include <utility>

#include "model/limits.hpp"

namespace marlven {

namespace {
thread_local HeldObjects* t_held_objects = nullptr;
// Flights the thread leads.
thread_local std::size_t t_leading = 0;

// Whether a failure tells of the call rather than of the object: memory or
// the call's budget ran out, or the call's meter refused room.
bool failure_of_the_call(const PdfError& error) noexcept {
  return error.kind() == ErrorKind::ResourceExhausted || error.kind() == ErrorKind::Io ||
         error.reason() == ErrorReason::MeterRefused;
}
}  // namespace

// Has its own mutex, so waiting for one object does not block flights_mutex_; shared ownership
// keeps it alive for waiters after land() has unlisted it.
struct HeldObjects::Flight {
  std::mutex mutex;
  std::condition_variable landed;
  bool done = false;
  SharedObject obj;
  std::optional<PdfError> error;
};

// A null return obliges this same thread to call land() for the key, because the count behind
// leading() is thread-local.
std::shared_ptr<HeldObjects::Flight> HeldObjects::lead(std::uint64_t document, std::uint32_t objid) {
  const Key key{document, objid};
  auto fresh = std::make_shared<Flight>();  // made before the lock
  const std::lock_guard lock(flights_mutex_);
  for (const auto& [k, flight] : flights_) {
    if (k == key) return flight;
  }
  flights_.emplace_back(key, std::move(fresh));
  ++t_leading;
  return nullptr;
}

void HeldObjects::land(std::uint64_t document, std::uint32_t objid, SharedObject obj, std::optional<PdfError> error) {
  const Key key{document, objid};
  std::shared_ptr<Flight> flight;
  {
    const std::lock_guard lock(flights_mutex_);
    for (auto it = flights_.begin(); it != flights_.end(); ++it) {
      if (it->first == key) {
        // Unlisted before the answer is published: a later lead() starts a new parse, while
        // threads already holding this flight still get its result.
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
    flight->error = std::move(error);
    flight->done = true;
  }
  flight->landed.notify_all();
}

Result<SharedObject> HeldObjects::wait(Flight& flight) {
  std::unique_lock lock(flight.mutex);
  // The predicate handles spurious wakeups and a flight that landed before the wait began.
  flight.landed.wait(lock, [&] { return flight.done; });
  // Copied rather than moved, since several waiters may read the same flight.
  if (flight.error) return fail(*flight.error);
  return flight.obj;
}

bool HeldObjects::leading() noexcept { return t_leading != 0; }

HeldObjects::~HeldObjects() {
  entries_.clear();
  if (meter_ != nullptr && weight_ > 0) meter_->give_back(weight_);
}

HeldObjects::Entry* HeldObjects::entry(const Key& key) {
  for (Entry& e : entries_) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

SharedObject HeldObjects::find(std::uint64_t document, std::uint32_t objid) {
  // The flag stays set once something has been held, even if it is evicted later; a stale false
  // merely costs a miss.
  if (!any_.load(std::memory_order_acquire)) return nullptr;
  const std::lock_guard lock(mutex_);
  Entry* e = entry(Key{document, objid});
  if (e == nullptr) return nullptr;
  e->last_use = ++clock_;
  return e->obj;
}

// Works in three steps: make room under the lock, charge the meter without it, then check again
// and insert. With a share of 100, entries of 60 (oldest) and 30 and a new weight of 50, 90 + 50
// is too much, so the 60 goes and 80 are held.
bool HeldObjects::hold(std::uint64_t document, std::uint32_t objid, SharedObject obj, std::size_t weight) {
  // An object larger than the share is refused here, before it could evict everything else in
  // vain.
  if (meter_ == nullptr || obj == nullptr || weight > share_) return false;
  const Key key{document, objid};
  // Let go of outside the lock: freeing a heavy object takes its time.
  std::vector<SharedObject> dropped;
  std::size_t dropped_weight = 0;
  {
    const std::lock_guard lock(mutex_);
    if (entry(key) != nullptr) return false;
    // Erasing nothing means a first parse. A successful erase forgets the number even if the
    // object ends up not held, so its next parse counts as a first one again.
    if (seen_once_.erase(key) == 0) {
      if (seen_once_.size() >= kMaxCallObjectsSeenOnce) seen_once_.clear();
      seen_once_.insert(key);
      return false;
    }
    // Room within the share: the least recently used go first.
    while (!entries_.empty() && weight_ + weight > share_) {
      auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                     [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; });
      // Used more than once: its next parse holds it again.
      if (seen_once_.size() < kMaxCallObjectsSeenOnce) seen_once_.insert(oldest->key);
      dropped.push_back(std::move(oldest->obj));
      dropped_weight += oldest->weight;
      weight_ -= oldest->weight;
      *oldest = std::move(entries_.back());
      entries_.pop_back();
    }
  }
  // Given back before the new charge, so that the evicted weight can pay for it.
  if (dropped_weight > 0) meter_->give_back(dropped_weight);
  dropped.clear();
  // Taken outside the lock: the meter has its own.
  if (!meter_->take_if_room(weight)) return false;
  {
    const std::lock_guard lock(mutex_);
    // Another worker may have held the same key or filled the share while the lock was released.
    if (entry(key) == nullptr && weight_ + weight <= share_) {
      try {
        entries_.push_back(Entry{key, std::move(obj), weight, ++clock_});
      } catch (...) {
        // The weight is not yet in weight_, so the destructor would not return this charge.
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

bool HeldObjects::seen_once(std::uint64_t document, std::uint32_t objid) const {
  const std::lock_guard lock(mutex_);
  return seen_once_.contains(Key{document, objid});
}

std::size_t HeldObjects::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t HeldObjects::weight() const {
  const std::lock_guard lock(mutex_);
  return weight_;
}

std::optional<PdfError> HeldObjects::failure(std::uint64_t document, std::uint32_t objid) const {
  if (!any_failure_.load(std::memory_order_acquire)) return std::nullopt;
  const std::lock_guard lock(mutex_);
  const auto it = failures_.find(Key{document, objid});
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

void HeldObjects::remember_failure(std::uint64_t document, std::uint32_t objid, const PdfError& error) {
  if (cancelled_.load(std::memory_order_acquire) || failure_of_the_call(error)) return;
  const std::lock_guard lock(mutex_);
  // At the bound the earlier failures stay and new ones are ignored, unlike seen_once_, which is
  // emptied.
  if (failures_.size() >= kMaxCallRememberedFailures) return;
  // emplace keeps the first error recorded for a key.
  failures_.emplace(Key{document, objid}, error);
  any_failure_.store(true, std::memory_order_release);
}

std::size_t HeldObjects::failures() const {
  const std::lock_guard lock(mutex_);
  return failures_.size();
}

HeldObjects* current_held_objects() noexcept { return t_held_objects; }

// Saving the previous holder lets scopes nest; they must end on the same thread, in reverse order.
ScopedHeldObjects::ScopedHeldObjects(HeldObjects* held) noexcept : previous_(std::exchange(t_held_objects, held)) {}

ScopedHeldObjects::~ScopedHeldObjects() { t_held_objects = previous_; }

}  // namespace marlven
