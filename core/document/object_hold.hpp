// The heavy objects one extraction call holds, and the objects it could not
// read.
//
// The object cache weighs what it keeps and keeps at most kObjectCacheBytes;
// an object past that bound, or a few heavy ones used in turn, would be
// parsed again at every use (every Do of a form, every page that shares a
// resource dictionary), and caching off keeps nothing at all. An object of
// at least kHeldObjectBytes that a call parses a second time is therefore
// held by that call, so that the call parses it at most twice, whatever the
// cache does: the first parse only remembers the object's number, since
// most heavy objects (a page's own resources) are used once, and holding
// those would keep every one of them until the call ends. What is held is
// charged to the call's memory meter without waiting
// (MemoryMeter::take_if_room), since a lookup may run under a single-flight
// load, and stays within the holder's share of the call's budget
// (kHeldObjectsShareDivisor): past it the least recently used objects are
// let go (a later use parses them again). When the meter has no room the
// object is not held, and each use parses it as it would without a call.
// The holder gives everything back when it ends.
//
// A lookup that fails is remembered too (bounded by
// kMaxCallRememberedFailures), so that an object whose parse fails after
// millions of values costs the call one parse: later lookups answer the
// remembered error at once. A failure caused by the call itself (it was
// cancelled, its meter refused room, memory ran out) says nothing of the
// object and is never remembered; nothing of it reaches the document.
//
// A holder serves the worker threads of one call: each finds it through the
// thread's current holder (ScopedHeldObjects), which the call's context
// (api/call_context.hpp) installs. Entries are keyed by the document's
// serial (PDFDocument::serial()), which no other document shares while the
// process runs. One lock is held around one lookup or one change; lookups
// while nothing is held or remembered take no lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/object_cache.hpp"
#include "model/error.hpp"
#include "utils/memory_meter.hpp"

namespace marlven {

class HeldObjects {
 public:
  // `meter` pays for what is held and outlives the holder (its owner holds
  // both); null holds nothing. At most `share` bytes are held at once.
  HeldObjects(MemoryMeter* meter, std::size_t share) noexcept : meter_(meter), share_(share) {}
  ~HeldObjects();
  HeldObjects(const HeldObjects&) = delete;
  HeldObjects& operator=(const HeldObjects&) = delete;

  // The object held for `objid` of `document`, or null; a hit makes it the
  // most recently used.
  SharedObject find(std::uint64_t document, std::uint32_t objid);
  // A parse of `obj`, of `weight` bytes. Its first parse in the call only
  // remembers its number; from the second on it is held when it fits in
  // the share (letting go of the least recently used objects to make room)
  // and the meter has room for it now. An object held already under that
  // number stays (two workers may have parsed it at once); false when
  // nothing new is held.
  bool hold(std::uint64_t document, std::uint32_t objid, SharedObject obj, std::size_t weight);
  // Whether `objid` of `document` has been parsed once in the call and is
  // not held: the lookup that parsed it leaves it out of the object cache
  // too, which would otherwise keep it for a use that may never come.
  bool seen_once(std::uint64_t document, std::uint32_t objid) const;
  // Objects held, and their weights summed.
  std::size_t size() const;
  std::size_t weight() const;

  // The remembered failure of a lookup of `objid` of `document`, if any.
  std::optional<PdfError> failure(std::uint64_t document, std::uint32_t objid) const;
  // Remembers that the lookup failed with `error`, unless the failure came
  // from the call itself (see above) or the bound is reached.
  void remember_failure(std::uint64_t document, std::uint32_t objid, const PdfError& error);
  // Failures remembered.
  std::size_t failures() const;

  // The call was cancelled: no failure is remembered from now on (a parse
  // cut by the cancellation may fail for that reason alone).
  void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }

  // One parse at a time per object among the call's workers, so that
  // workers that miss the same heavy object at once (every page of a call
  // starts by resolving its resources) do not each parse it. A lookup that
  // misses calls lead(): the first gets no flight back and parses, then
  // lands what it parsed (the object, or its error); the others get the
  // flight and wait() for that object instead, taking the leader's failure
  // as theirs. A leader that ends without an answer (an exception) lands
  // null, and its waiters parse the object themselves. A thread that leads
  // a flight never waits on another (it parses what it needs itself), so no
  // two threads wait on each other; a thread waits only while it leads none.
  struct Flight;
  std::shared_ptr<Flight> lead(std::uint64_t document, std::uint32_t objid);
  void land(std::uint64_t document, std::uint32_t objid, SharedObject obj, std::optional<PdfError> error);
  static Result<SharedObject> wait(Flight& flight);
  // Whether the calling thread leads a flight now.
  static bool leading() noexcept;

 private:
  using Key = std::pair<std::uint64_t, std::uint32_t>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
    }
  };
  struct Entry {
    Key key;
    SharedObject obj;
    std::size_t weight;
    std::uint64_t last_use;
  };
  // The entry held under `key`, under the lock; null if none.
  Entry* entry(const Key& key);

  MemoryMeter* const meter_;
  const std::size_t share_;
  mutable std::mutex mutex_;
  std::atomic<bool> any_{false};
  std::atomic<bool> any_failure_{false};
  std::atomic<bool> cancelled_{false};
  // A handful at most: each weighs kHeldObjectBytes or more, and all of
  // them fit in the share.
  std::vector<Entry> entries_;
  std::size_t weight_ = 0;
  std::uint64_t clock_ = 0;
  // Heavy objects parsed once and not held, bounded by
  // kMaxCallObjectsSeenOnce (forgotten all at once past it).
  std::unordered_set<Key, KeyHash> seen_once_;
  std::unordered_map<Key, PdfError, KeyHash> failures_;
  // Flights in the air, by document and object number.
  std::mutex flights_mutex_;
  std::vector<std::pair<Key, std::shared_ptr<Flight>>> flights_;
};

// The holder of the call whose worker runs on this thread; null outside a
// call.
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
