// Plane: a spatial index over items with bounding boxes, answering which
// live items overlap a query box.
//
// The items of the first non-empty extend() on an empty plane are bulk-loaded
// into a packed static R-tree; every later item goes into a dynamic R*-tree.
// Items keep their insertion index for the plane's lifetime; removal clears
// a live flag (and takes dynamic items out of their tree), never renumbers.
//
// Overlap is strict: (x0, y0, x1, y1) overlaps the query (qx0, qy0, qx1, qy1)
// when qx0 < x1 && qx1 > x0 && qy0 < y1 && qy1 > y0, so boxes that only touch
// along an edge or at a corner are not found. An item with a NaN coordinate
// overlaps nothing: it is kept and counted, never found, and can be removed.
// Infinite and huge coordinates are indexed and found by the same test.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/matrix.hpp"

namespace marlven {

// A non-owning reference to a callable: lets a non-template function take a
// callback without allocating. The callable must outlive the call.
template <class Sig>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& f) noexcept  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))), call_([](void* obj, Args... args) -> R {
          return std::invoke(*static_cast<std::remove_reference_t<F>*>(obj), std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(obj_, std::forward<Args>(args)...); }

 private:
  void* obj_;
  R (*call_)(void*, Args...);
};

inline bool overlaps_strictly(const Rect& item, const Rect& q) noexcept {
  return q.x0 < item.x1 && q.x1 > item.x0 && q.y0 < item.y1 && q.y1 > item.y0;
}

// The box-keeping, type-independent half of Plane: boxes, live flags and the
// two trees, addressed by item index.
class PlaneIndex {
 public:
  PlaneIndex();
  ~PlaneIndex();
  PlaneIndex(PlaneIndex&&) noexcept;
  PlaneIndex& operator=(PlaneIndex&&) noexcept;
  PlaneIndex(const PlaneIndex&) = delete;
  PlaneIndex& operator=(const PlaneIndex&) = delete;

  std::size_t size() const noexcept { return bboxes_.size(); }
  std::size_t alive_count() const noexcept { return alive_count_; }
  std::size_t static_count() const noexcept { return static_count_; }
  bool is_alive(std::size_t id) const noexcept { return id < alive_.size() && alive_[id] != 0; }
  const Rect& bbox(std::size_t id) const noexcept { return bboxes_[id]; }
  std::span<const Rect> bboxes() const noexcept { return bboxes_; }

  // Appends one item; it goes to the dynamic tree.
  void add(const Rect& box);
  // Appends items in order: into a new static tree when the index has never
  // held an item, else one by one into the dynamic tree.
  void extend(std::span<const Rect> boxes);
  // Removes a live item; false for an index out of range or already removed.
  // A dynamic item leaves its tree lazily: see dynamic_entries().
  bool remove_by_id(std::size_t id);

  // Entries the dynamic tree holds: its live items plus removed ones not yet
  // taken out. Taking an entry out of an R-tree means searching for its box,
  // which visits every node when many items share one box (n removals of n
  // equal boxes: n^2 node visits). So removal only clears the live flag,
  // and once removed entries are as many as live ones (and at least a small
  // batch) the tree is rebuilt from the live ones: O(log n) amortised per
  // removal, and a search visits at most about twice the live entries.
  std::size_t dynamic_entries() const noexcept;

  // Calls f(id) for each live item overlapping `q` strictly, static-tree
  // matches first, then dynamic ones. Stops as soon as f returns true and
  // returns whether it did. Does not allocate.
  bool search(const Rect& q, FunctionRef<bool(std::size_t)> f) const;

 private:
  struct Trees;
  std::vector<Rect> bboxes_;
  std::vector<std::uint8_t> alive_;
  std::size_t alive_count_ = 0;
  std::size_t static_count_ = 0;
  std::size_t dynamic_dead_ = 0;  // removed entries still in the dynamic tree
  std::unique_ptr<Trees> trees_;
};

// Reads an item's box: a member function bbox() when there is one, else a
// data member bbox.
struct MemberBBox {
  template <class T>
  Rect operator()(const T& item) const {
    if constexpr (requires {
                    { item.bbox() } -> std::convertible_to<Rect>;
                  }) {
      return item.bbox();
    } else {
      return item.bbox;
    }
  }
};

// The items of the text-box grouping: a box and an index into the caller's
// own element list.
struct PlaneElem {
  Rect bbox;
  std::size_t idx = 0;
  friend bool operator==(const PlaneElem&, const PlaneElem&) = default;
};

template <class T, class GetBox = MemberBBox>
class Plane {
 public:
  Plane() = default;
  explicit Plane(GetBox get_box) : get_box_(std::move(get_box)) {}
  // The plane's own box and grid size are accepted for compatibility and
  // not used: the trees need neither.
  Plane(const Rect& /*bbox*/, std::int32_t /*gridsize*/, GetBox get_box = GetBox()) : get_box_(std::move(get_box)) {}

  std::size_t size() const noexcept { return seq_.size(); }
  std::size_t alive_count() const noexcept { return index_.alive_count(); }
  std::size_t static_count() const noexcept { return index_.static_count(); }
  std::size_t dynamic_entries() const noexcept { return index_.dynamic_entries(); }
  std::span<const T> items() const noexcept { return seq_; }
  bool is_alive(std::size_t id) const noexcept { return index_.is_alive(id); }
  const Rect& bbox(std::size_t id) const noexcept { return index_.bbox(id); }

  void add(T item) {
    const Rect box = get_box_(item);
    seq_.push_back(std::move(item));
    try {
      index_.add(box);
    } catch (...) {
      seq_.pop_back();
      throw;
    }
  }

  // Appends items in order. The first non-empty batch of a plane that has
  // never held an item is bulk-loaded into the static tree; any other batch
  // is added item by item.
  void extend(std::vector<T> items) {
    if (items.empty()) return;
    if (!seq_.empty()) {
      for (T& item : items) add(std::move(item));
      return;
    }
    std::vector<Rect> boxes;
    boxes.reserve(items.size());
    for (const T& item : items) boxes.push_back(get_box_(item));
    seq_.reserve(items.size());
    index_.extend(boxes);
    for (T& item : items) seq_.push_back(std::move(item));
  }
  void extend(std::span<const T> items) { extend(std::vector<T>(items.begin(), items.end())); }

  // Calls f(index, item) for every live item overlapping `q` strictly.
  template <class F>
  void visit(const Rect& q, F&& f) const {
    index_.search(q, [&](std::size_t id) {
      f(id, seq_[id]);
      return false;
    });
  }

  std::vector<const T*> find(const Rect& q) const {
    std::vector<const T*> out;
    visit(q, [&](std::size_t, const T& item) { out.push_back(&item); });
    return out;
  }

  std::vector<std::pair<std::size_t, const T*>> find_with_indices(const Rect& q) const {
    std::vector<std::pair<std::size_t, const T*>> out;
    visit(q, [&](std::size_t id, const T& item) { out.emplace_back(id, &item); });
    return out;
  }

  // Number of live items overlapping `q` strictly.
  std::size_t count(const Rect& q) const {
    std::size_t n = 0;
    visit(q, [&](std::size_t, const T&) { ++n; });
    return n;
  }

  // Whether some live item overlapping `q` strictly satisfies pred(index,
  // item); stops at the first that does. Does not allocate.
  template <class Pred>
  bool any_with_indices(const Rect& q, Pred&& pred) const {
    return index_.search(q, [&](std::size_t id) { return static_cast<bool>(pred(id, seq_[id])); });
  }

  // Removes the first live item (lowest index) equal to `item`.
  bool remove(const T& item)
    requires std::equality_comparable<T>
  {
    return remove_first_if([&](const T& other) { return other == item; });
  }

  // Removes the first live item (lowest index) for which pred(item) holds.
  template <class Pred>
  bool remove_first_if(Pred&& pred) {
    for (std::size_t i = 0; i < seq_.size(); ++i) {
      if (index_.is_alive(i) && pred(seq_[i])) return index_.remove_by_id(i);
    }
    return false;
  }

  bool remove_by_id(std::size_t id) { return index_.remove_by_id(id); }

 private:
  std::vector<T> seq_;
  PlaneIndex index_;
  [[no_unique_address]] GetBox get_box_;
};

}  // namespace marlven
