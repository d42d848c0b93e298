// The heavy objects one extraction call holds until it ends.
//
// The object cache weighs what it keeps and keeps at most kObjectCacheBytes;
// an object past that bound, or a few heavy ones used in turn, would be
// parsed again at every use (every Do of a form, every page that shares a
// resource dictionary), and caching off keeps nothing at all. An object of
// at least kHeldObjectBytes that a call parses is therefore held by that
// call too, so that the call parses it once, whatever the cache does. What
// is held is charged to the call's memory meter without waiting
// (MemoryMeter::take_if_room), since a lookup may run under a single-flight
// load; when the meter has no room the object is not held, and each use
// parses it as it would without a call. The call gives everything back when
// it ends.
//
// A holder serves the worker threads of one call: each finds it through the
// thread's current holder (ScopedHeldObjects). Entries are keyed by the
// document's serial (PDFDocument::serial()), which no other document shares
// while the process runs. One lock is held around one lookup or one
// insertion; lookups while nothing is held take no lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "document/object_cache.hpp"
#include "utils/memory_meter.hpp"

namespace marlven {

class HeldObjects {
 public:
  // `meter` pays for what is held and outlives the holder (its owner holds
  // both); null holds nothing.
  explicit HeldObjects(MemoryMeter* meter) noexcept : meter_(meter) {}
  ~HeldObjects();
  HeldObjects(const HeldObjects&) = delete;
  HeldObjects& operator=(const HeldObjects&) = delete;

  // The object held for `objid` of `document`, or null.
  SharedObject find(std::uint64_t document, std::uint32_t objid) const;
  // Holds `obj`, of `weight` bytes, when the meter has room for it now.
  // An object held already under that number stays (two workers may have
  // parsed it at once); false when nothing new is held.
  bool hold(std::uint64_t document, std::uint32_t objid, SharedObject obj, std::size_t weight);
  // Objects held, and their weights summed.
  std::size_t size() const;
  std::size_t weight() const;

  // One parse at a time per object among the call's workers, so that
  // workers that miss the same heavy object at once (every page of a call
  // starts by resolving its resources) do not each parse it. A lookup that
  // misses calls lead(): the first gets no flight back and parses, then
  // lands what it parsed (null on failure); the others get the flight and
  // wait() for that object instead. A thread that leads a flight never
  // waits on another (it parses what it needs itself), so no two threads
  // wait on each other; a thread waits only while it leads none.
  struct Flight;
  std::shared_ptr<Flight> lead(std::uint64_t document, std::uint32_t objid);
  void land(std::uint64_t document, std::uint32_t objid, SharedObject obj);
  static SharedObject wait(Flight& flight);
  // Whether the calling thread leads a flight now.
  static bool leading() noexcept;

 private:
  struct Entry {
    std::uint64_t document;
    std::uint32_t objid;
    SharedObject obj;
    std::size_t weight;
  };
  MemoryMeter* const meter_;
  mutable std::mutex mutex_;
  std::atomic<bool> any_{false};
  // A handful at most: each weighs kHeldObjectBytes or more, and all of
  // them fit in the call's budget.
  std::vector<Entry> entries_;
  std::size_t weight_ = 0;
  // Flights in the air, by document and object number.
  std::mutex flights_mutex_;
  std::vector<std::pair<std::pair<std::uint64_t, std::uint32_t>, std::shared_ptr<Flight>>> flights_;
};

// The holder of the call whose worker runs on this thread; null outside a
// call's workers.
HeldObjects* current_held_objects() noexcept;

// Makes `held` the thread's current holder for its lifetime.
class ScopedHeldObjects {
 public:
  explicit ScopedHeldObjects(HeldObjects* held) noexcept;
  ~ScopedHeldObjects();
  ScopedHeldObjects(const ScopedHeldObjects&) = delete;
  ScopedHeldObjects& operator=(const ScopedHeldObjects&) = delete;

 private:
  HeldObjects* previous_;
};

}  // namespace marlven
