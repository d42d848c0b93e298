#include "utils/plane.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

// The R*-tree's split code trips GCC's flow-based array and initialisation
// warnings once inlined at -O2 (false positives inside the library).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>

#include "utils/packed_rtree.hpp"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace marlven {

namespace {

// Both trees index a tamed copy of each box: corners ordered and every
// coordinate clamped to +-kEnvelopeLimit, so that the R*-tree's areas and
// margins stay finite. Clamping is monotonic, so an item that overlaps a
// query strictly still has an envelope that meets the (equally clamped)
// query envelope; the exact test then runs on the item's real box. Boxes
// with a NaN coordinate overlap nothing and are kept out of the trees.
constexpr double kEnvelopeLimit = 1e100;

double clamp_coord(double v) noexcept { return std::clamp(v, -kEnvelopeLimit, kEnvelopeLimit); }

bool has_nan(const Rect& r) noexcept {
  return std::isnan(r.x0) || std::isnan(r.y0) || std::isnan(r.x1) || std::isnan(r.y1);
}

Rect envelope(const Rect& r) noexcept {
  return Rect{clamp_coord(std::min(r.x0, r.x1)), clamp_coord(std::min(r.y0, r.y1)), clamp_coord(std::max(r.x0, r.x1)),
              clamp_coord(std::max(r.y0, r.y1))};
}

// Removed dynamic entries are taken out of their tree in batches of at
// least this many (a tuning value: below it a rebuild costs more than the
// dead entries it saves a search).
constexpr std::size_t kMinDeadBeforeRebuild = 32;

using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using DynValue = std::pair<BBox, std::size_t>;
// At most 6 entries a node, at least 3: with the library's default minimum
// for 6 (one entry) the tree degenerates and insertion turns quadratic.
using DynTree = bgi::rtree<DynValue, bgi::rstar<6, 3>>;

BBox to_bbox(const Rect& r) { return BBox(BPoint(r.x0, r.y0), BPoint(r.x1, r.y1)); }

// A query box the search can close while the tree is walking it: once a hit
// is found it becomes empty (min above max), every remaining node and entry
// fails the intersection test, and the walk unwinds without descending.
struct ClosableBox {
  double min[2];
  double max[2];
  bool closed = false;

  void close() noexcept {
    closed = true;
    min[0] = min[1] = std::numeric_limits<double>::infinity();
    max[0] = max[1] = -std::numeric_limits<double>::infinity();
  }
};

// The tree copies its predicates, so the query geometry is a handle.
struct ClosableBoxRef {
  const ClosableBox* box;
};

}  // namespace

}  // namespace marlven

namespace boost::geometry::traits {

template <>
struct tag<marlven::ClosableBoxRef> {
  using type = box_tag;
};
template <>
struct point_type<marlven::ClosableBoxRef> {
  using type = marlven::BPoint;
};
template <std::size_t D>
struct indexed_access<marlven::ClosableBoxRef, min_corner, D> {
  static double get(const marlven::ClosableBoxRef& b) { return b.box->min[D]; }
};
template <std::size_t D>
struct indexed_access<marlven::ClosableBoxRef, max_corner, D> {
  static double get(const marlven::ClosableBoxRef& b) { return b.box->max[D]; }
};

}  // namespace boost::geometry::traits

namespace marlven {

struct PlaneIndex::Trees {
  PackedRTree static_tree;
  DynTree dynamic_tree;
};

PlaneIndex::PlaneIndex() : trees_(std::make_unique<Trees>()) {}
PlaneIndex::~PlaneIndex() = default;
PlaneIndex::PlaneIndex(PlaneIndex&&) noexcept = default;
PlaneIndex& PlaneIndex::operator=(PlaneIndex&&) noexcept = default;

void PlaneIndex::add(const Rect& box) {
  if (!trees_) trees_ = std::make_unique<Trees>();  // a moved-from index
  const std::size_t id = bboxes_.size();
  bboxes_.push_back(box);
  try {
    alive_.push_back(1);
    if (!has_nan(box)) trees_->dynamic_tree.insert(DynValue(to_bbox(envelope(box)), id));
  } catch (...) {
    bboxes_.resize(id);
    alive_.resize(id);
    throw;
  }
  ++alive_count_;
}

void PlaneIndex::extend(std::span<const Rect> boxes) {
  if (boxes.empty()) return;
  if (!trees_) trees_ = std::make_unique<Trees>();
  if (bboxes_.empty()) {
    std::vector<PackedRTree::Entry> entries;
    entries.reserve(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (!has_nan(boxes[i])) entries.push_back({envelope(boxes[i]), i});
    }
    PackedRTree tree = PackedRTree::build(std::move(entries));
    bboxes_.assign(boxes.begin(), boxes.end());
    alive_.assign(boxes.size(), 1);
    trees_->static_tree = std::move(tree);
    static_count_ = boxes.size();
    alive_count_ = boxes.size();
    return;
  }
  for (const Rect& box : boxes) add(box);
}

bool PlaneIndex::remove_by_id(std::size_t id) {
  if (!is_alive(id)) return false;
  alive_[id] = 0;
  --alive_count_;
  if (id < static_count_ || has_nan(bboxes_[id])) return true;
  // The entry stays in the tree, skipped by its live flag, until removed
  // entries make up half of the tree (see dynamic_entries()).
  ++dynamic_dead_;
  DynTree& dyn = trees_->dynamic_tree;
  if (dynamic_dead_ >= kMinDeadBeforeRebuild && 2 * dynamic_dead_ >= dyn.size()) {
    std::vector<DynValue> live;
    live.reserve(dyn.size() > dynamic_dead_ ? dyn.size() - dynamic_dead_ : 0);
    for (const DynValue& v : dyn) {
      if (alive_[v.second] != 0) live.push_back(v);
    }
    DynTree rebuilt(live.begin(), live.end());  // bulk-loaded
    dyn = std::move(rebuilt);
    dynamic_dead_ = 0;
  }
  return true;
}

std::size_t PlaneIndex::dynamic_entries() const noexcept { return trees_ ? trees_->dynamic_tree.size() : 0; }

bool PlaneIndex::search(const Rect& q, FunctionRef<bool(std::size_t)> f) const {
  if (has_nan(q) || !trees_) return false;
  const Rect env = envelope(q);
  auto visit = [&](std::size_t id) { return alive_[id] != 0 && overlaps_strictly(bboxes_[id], q) && f(id); };

  if (!trees_->static_tree.empty() && trees_->static_tree.search(env, visit)) return true;

  const DynTree& dyn = trees_->dynamic_tree;
  if (dyn.empty()) return false;
  ClosableBox box{{env.x0, env.y0}, {env.x1, env.y1}};
  dyn.query(bgi::intersects(ClosableBoxRef{&box}), boost::make_function_output_iterator([&](const DynValue& v) {
              if (!box.closed && visit(v.second)) box.close();
            }));
  return box.closed;
}

}  // namespace marlven
