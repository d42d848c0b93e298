// A map from disjoint closed intervals of 32-bit keys to values, where a
// newly painted interval replaces whatever it covers. Lets tables that are
// written as ranges (width ranges, code ranges) keep one entry per range
// instead of one per key.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>

namespace marlven {

template <class T>
class IntervalMap {
 public:
  struct Segment {
    std::uint32_t last;
    T value;
    friend bool operator==(const Segment&, const Segment&) = default;
  };
  using Map = std::map<std::uint32_t, Segment>;

  // Gives every key of [first, last] the value (no-op when last < first).
  void paint(std::uint32_t first, std::uint32_t last, T value) {
    if (last < first) return;
    erase(first, last);
    segs_.emplace(first, Segment{last, std::move(value)});
  }

  // Removes every key of [first, last].
  void erase(std::uint32_t first, std::uint32_t last) {
    if (last < first || segs_.empty()) return;
    auto it = segs_.upper_bound(first);
    if (it != segs_.begin()) {
      auto prev = std::prev(it);
      if (prev->first < first && prev->second.last >= first) {
        // prev straddles `first`: cut it, keeping any tail beyond `last`.
        if (prev->second.last > last) segs_.emplace(last + 1, Segment{prev->second.last, prev->second.value});
        prev->second.last = first - 1;
      }
    }
    it = segs_.lower_bound(first);
    while (it != segs_.end() && it->first <= last) {
      if (it->second.last > last) {
        Segment tail{it->second.last, std::move(it->second.value)};
        segs_.erase(it);
        segs_.emplace(last + 1, std::move(tail));
        break;
      }
      it = segs_.erase(it);
    }
  }

  // The segment holding `key` (its first key and the segment), or null.
  const std::pair<const std::uint32_t, Segment>* find(std::uint32_t key) const {
    auto it = segs_.upper_bound(key);
    if (it == segs_.begin()) return nullptr;
    --it;
    return it->second.last >= key ? &*it : nullptr;
  }

  bool empty() const { return segs_.empty(); }
  std::size_t segment_count() const { return segs_.size(); }
  const Map& segments() const { return segs_; }
  void clear() { segs_.clear(); }
  friend bool operator==(const IntervalMap&, const IntervalMap&) = default;

 private:
  Map segs_;
};

}  // namespace marlven
