/*
 * Checks the spatial index Plane, and the PackedRTree search structure, against answers worked out
 * by hand or by a linear scan. A plane gives each item an id in order of insertion, and the tests
 * rely on this to match results with their own vectors of boxes and live flags. Those vectors have
 * to change in step with the plane, since brute_force reads them as the truth. The parameterised
 * tests repeat the same checks for items loaded into the static tree, the dynamic tree or both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "utils/packed_rtree.hpp"
#include "utils/plane.hpp"

using namespace marlven;

namespace {

// Equality covers the tag and the box, which is what removal by value goes by. An Item with a NaN
// coordinate is therefore not equal even to itself, and the test with such boxes removes by id.
struct Item {
  int tag;
  Rect box;
  Rect bbox() const { return box; }
  friend bool operator==(const Item&, const Item&) = default;
};

std::vector<int> tags(const std::vector<const Item*>& found) {
  std::vector<int> out;
  for (const Item* it : found) out.push_back(it->tag);
  std::sort(out.begin(), out.end());
  return out;
}

// Scans in id order, so its result is already sorted and the caller must sort the plane's answer
// to match. Removed boxes stay in the vector with a false flag, because erasing them would shift
// the later ids.
std::vector<std::size_t> brute_force(const std::vector<Rect>& boxes, const std::vector<bool>& alive, const Rect& q) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (alive[i] && overlaps_strictly(boxes[i], q)) out.push_back(i);
  return out;
}

// The ids `visit` reports for `q`, sorted; each element's index must be its id.
std::vector<std::size_t> visited_ids(const Plane<PlaneElem>& p, const Rect& q) {
  std::vector<std::size_t> got;
  p.visit(q, [&](std::size_t id, const PlaneElem& e) {
    EXPECT_EQ(e.idx, id);
    got.push_back(id);
  });
  std::sort(got.begin(), got.end());
  return got;
}

// Builds a plane from the same items either by one extend (static tree) or
// by adds (dynamic tree), so every behaviour is checked on both trees.
enum class Load { Extend, Add, Mixed };

Plane<Item> load(const std::vector<Item>& items, Load how) {
  // Tests place items and queries outside this rectangle as well and still expect them to be
  // found.
  Plane<Item> p(Rect{0, 0, 100, 100}, 50);
  if (how == Load::Extend) {
    p.extend(items);
  } else if (how == Load::Add) {
    for (const Item& it : items) p.add(it);
  } else {
    // Rounds down, so three items split into one for the static tree and two for the dynamic one.
    // The second extend then meets a plane that isn't empty and so adds to the dynamic tree.
    std::size_t half = items.size() / 2;
    p.extend(std::vector<Item>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(half)));
    p.extend(std::vector<Item>(items.begin() + static_cast<std::ptrdiff_t>(half), items.end()));
  }
  return p;
}

class PlaneLoads : public testing::TestWithParam<Load> {};

}  // namespace

TEST_P(PlaneLoads, StrictOverlap) {
  auto p = load({{1, {0, 0, 10, 10}}, {2, {10, 0, 20, 10}}, {3, {30, 30, 40, 40}}}, GetParam());
  struct Case {
    Rect q;
    std::vector<int> found;
  } cases[] = {
      {{10, 0, 15, 10}, {2}},  // touches item 1 at x = 10 only
      {{0, 0, 10, 10}, {1}},   // equal box
      {{5, 5, 5, 5}, {1}},     // degenerate query inside
      {{10, 5, 10, 5}, {}},    // a point on the shared edge
      {{20, 10, 30, 30}, {}},  // corner contacts only
      {{9.5, 9.5, 30.5, 30.5}, {1, 2, 3}},
      {{-1e300, -1e300, 1e300, 1e300}, {1, 2, 3}},
      {{15, 5, 5, 6}, {}},  // reversed query: no x-range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tags(p.find(c.q)), c.found) << c.q.x0 << "," << c.q.y0 << "," << c.q.x1 << "," << c.q.y1;
    EXPECT_EQ(p.count(c.q), c.found.size());
    bool hit = p.any_with_indices(c.q, [](std::size_t, const Item&) { return true; });
    EXPECT_EQ(hit, !c.found.empty());
  }
}

TEST_P(PlaneLoads, RemoveHidesItemsForGood) {
  std::vector<Item> items{{1, {0, 0, 10, 10}}, {2, {5, 5, 15, 15}}, {3, {8, 8, 9, 9}}};
  auto p = load(items, GetParam());
  // This item follows the three loaded ones and so has id 3, which remove_by_id(3) relies on
  // further down.
  p.add({4, {1, 1, 2, 2}});
  const Rect all{-100, -100, 100, 100};
  EXPECT_EQ(tags(p.find(all)), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(p.remove(items[1]));
  EXPECT_EQ(tags(p.find(all)), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(p.alive_count(), 3u);
  // size() counts removed items too, so ids stay valid after a removal.
  EXPECT_EQ(p.size(), 4u);
  EXPECT_FALSE(p.is_alive(1));
  EXPECT_FALSE(p.remove(items[1]));           // already gone
  EXPECT_FALSE(p.remove({9, {0, 0, 1, 1}}));  // never there
  EXPECT_FALSE(p.remove_by_id(1));
  EXPECT_FALSE(p.remove_by_id(99));
  EXPECT_EQ(p.alive_count(), 3u);
  EXPECT_TRUE(p.remove_by_id(3));
  EXPECT_TRUE(p.remove_first_if([](const Item& it) { return it.tag == 3; }));
  EXPECT_TRUE(p.remove(items[0]));
  EXPECT_TRUE(p.find(all).empty());
  EXPECT_EQ(p.alive_count(), 0u);
  EXPECT_FALSE(p.any_with_indices(all, [](std::size_t, const Item&) { return true; }));
}

// Two equal items hold ids 0 and 1. Each removal takes one of them, the lower id first, and the
// third call fails because only tag 8 is left.
TEST_P(PlaneLoads, RemoveTakesTheFirstLiveEqualItem) {
  Item dup{7, {0, 0, 1, 1}};
  auto p = load({dup, dup, {8, {2, 2, 3, 3}}}, GetParam());
  EXPECT_TRUE(p.remove(dup));
  EXPECT_FALSE(p.is_alive(0));
  EXPECT_TRUE(p.is_alive(1));
  EXPECT_TRUE(p.remove(dup));
  EXPECT_FALSE(p.remove(dup));
  EXPECT_EQ(p.alive_count(), 1u);
}

TEST_P(PlaneLoads, AnyStopsAtFirstHitAndSeesOnlyLiveOverlaps) {
  std::vector<Item> items;
  // Item i spans i to i + 1.5. For the query from 40 to 60, item 39 reaches in up to 40.5, while
  // item 60 merely touches the edge, so ids 39 to 59 qualify.
  for (int i = 0; i < 200; ++i) items.push_back({i, {double(i), 0, double(i) + 1.5, 1}});
  auto p = load(items, GetParam());
  p.remove_by_id(50);
  std::vector<std::size_t> seen;
  bool hit = p.any_with_indices({40, 0, 60, 1}, [&](std::size_t id, const Item& it) {
    EXPECT_EQ(it.tag, static_cast<int>(id));
    seen.push_back(id);
    return id % 7 == 3;  // 45, 52 and 59 qualify
  });
  EXPECT_TRUE(hit);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back() == 45 || seen.back() == 52 || seen.back() == 59);
  // Exactly one accepted id shows that the search ended there; going on would have met another of
  // the three.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](std::size_t id) { return id % 7 == 3; }), 1);
  for (std::size_t id : seen) {
    EXPECT_NE(id, 50u);
    EXPECT_TRUE(id >= 39 && id <= 59) << id;  // item 38 ends at 39.5
  }
  EXPECT_FALSE(p.any_with_indices({40, 0, 60, 1}, [](std::size_t, const Item&) { return false; }));
}

TEST_P(PlaneLoads, NonFiniteBoxesNeverCorruptTheIndex) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  std::vector<Item> items{
      {0, {nan, 0, 10, 10}},       {1, {0, 0, 10, 10}},         {2, {0, 0, inf, 5}},
      {3, {-inf, -inf, inf, inf}}, {4, {20, 20, nan, nan}},     {5, {1e300, 1e300, 1e308, 1e308}},
      {6, {inf, inf, inf, inf}},   {7, {-1e308, 0, -1e307, 1}}, {8, {30, 30, 31, 31}},
  };
  for (int round = 0; round < 3; ++round) {  // 72 items, so that tree nodes split
    // Appending to items while looping over it could invalidate the iterators, so the loop runs
    // over a copy. The nine items double three times: 18, 36, 72.
    const std::vector<Item> copy = items;
    for (const Item& it : copy) items.push_back({static_cast<int>(items.size()), it.box});
  }
  auto p = load(items, GetParam());
  std::vector<Rect> boxes;
  std::vector<bool> alive(items.size(), true);
  for (const Item& it : items) boxes.push_back(it.box);
  const Rect queries[] = {
      {5, 1, 6, 2},           {1e200, 1e200, 1e301, 1e301}, {2e100, 1, 3e100, 2},
      {-inf, -inf, inf, inf}, {nan, 0, 100, 100},           {25, 25, 26, 26},
      {-1e308, 0, -1e307, 1}, {inf, inf, inf, inf},         {30.5, 30.5, 30.5, 30.5},
  };
  auto check = [&] {
    for (const Rect& q : queries) {
      std::vector<std::size_t> got;
      for (auto& [id, item] : p.find_with_indices(q)) got.push_back(id);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, brute_force(boxes, alive, q)) << q.x0 << " " << q.y0 << " " << q.x1 << " " << q.y1;
    }
  };
  check();
  // Remove every third item, NaN ones included; removal must succeed and
  // the rest must still be found exactly.
  for (std::size_t i = 0; i < items.size(); i += 3) {
    EXPECT_TRUE(p.remove_by_id(i)) << i;
    alive[i] = false;
  }
  EXPECT_EQ(p.alive_count(), static_cast<std::size_t>(std::count(alive.begin(), alive.end(), true)));
  check();
}

INSTANTIATE_TEST_SUITE_P(Trees, PlaneLoads, testing::Values(Load::Extend, Load::Add, Load::Mixed),
                         [](const testing::TestParamInfo<Load>& info) {
                           switch (info.param) {
                             case Load::Extend:
                               return "Static";
                             case Load::Add:
                               return "Dynamic";
                             default:
                               return "Mixed";
                           }
                         });

TEST(Plane, FirstExtendOnlyIsStatic) {
  Plane<PlaneElem> p;
  // An empty extend doesn't use up the one bulk load: the next call still builds the static tree.
  p.extend(std::vector<PlaneElem>{});
  EXPECT_EQ(p.static_count(), 0u);
  p.extend(std::vector<PlaneElem>{{{0, 0, 1, 1}, 10}, {{2, 2, 3, 3}, 11}});
  EXPECT_EQ(p.static_count(), 2u);
  p.remove_by_id(0);
  p.remove_by_id(1);
  // Removed items still count: the plane never bulk-loads again.
  p.extend(std::vector<PlaneElem>{{{0, 0, 1, 1}, 12}});
  EXPECT_EQ(p.static_count(), 2u);
  auto found = p.find_with_indices({0, 0, 5, 5});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, 2u);
  EXPECT_EQ(found[0].second->idx, 12u);

  Plane<PlaneElem> q;
  q.add({{0, 0, 1, 1}, 0});
  q.extend(std::vector<PlaneElem>{{{0, 0, 1, 1}, 1}});
  EXPECT_EQ(q.static_count(), 0u);
  EXPECT_EQ(q.find({0, 0, 1, 1}).size(), 2u);
}

TEST(Plane, StaticMatchesComeFirst) {
  Plane<PlaneElem> p;
  std::vector<PlaneElem> initial;
  for (std::size_t i = 0; i < 40; ++i) initial.push_back({{double(i), 0, double(i) + 1, 1}, i});
  p.extend(initial);
  // These boxes repeat those of ids 0 to 39, so position can't account for the order found. Only
  // the split between the two trees is checked, not the order inside either.
  for (std::size_t i = 40; i < 80; ++i) p.add({{double(i - 40), 0, double(i - 40) + 1, 1}, i});
  auto found = p.find_with_indices({0, 0, 100, 1});
  ASSERT_EQ(found.size(), 80u);
  for (std::size_t k = 0; k < 40; ++k) EXPECT_LT(found[k].first, 40u);
  for (std::size_t k = 40; k < 80; ++k) EXPECT_GE(found[k].first, 40u);
}

TEST(Plane, RandomAgainstBruteForce) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> pos(0, 1000), size(0, 40);
  auto random_box = [&] {
    double x = pos(rng), y = pos(rng);
    return Rect{x, y, x + size(rng), y + size(rng)};
  };
  Plane<PlaneElem> p;
  std::vector<Rect> boxes;
  std::vector<bool> alive;
  std::vector<PlaneElem> initial;
  for (std::size_t i = 0; i < 3000; ++i) {
    initial.push_back({random_box(), i});
    boxes.push_back(initial.back().bbox);
    alive.push_back(true);
  }
  p.extend(initial);
  for (int step = 0; step < 3000; ++step) {
    const int op = static_cast<int>(rng() % 4);
    if (op == 0) {
      p.add({random_box(), boxes.size()});
      // Reads the box back from the plane under its new id, relying on that id being the number of
      // items added before it.
      boxes.push_back(p.bbox(boxes.size()));
      alive.push_back(true);
    } else if (op == 1) {
      // May pick an id that is already gone; remove_by_id must then return false, just as alive
      // says.
      std::size_t id = rng() % boxes.size();
      EXPECT_EQ(p.remove_by_id(id), static_cast<bool>(alive[id]));
      alive[id] = false;
    } else {
      const Rect q = random_box();
      const std::vector<std::size_t> got = visited_ids(p, q);
      ASSERT_EQ(got, brute_force(boxes, alive, q));
      const bool want = std::any_of(got.begin(), got.end(), [](std::size_t id) { return id % 5 == 0; });
      EXPECT_EQ(p.any_with_indices(q, [](std::size_t id, const PlaneElem&) { return id % 5 == 0; }), want);
    }
  }
}

// Shared edges count as hits here, whereas Plane wants a strict overlap. With 5000 entries the
// query at x = 100 touches columns 9 and 10 in rows 0 and 1, so positions 9, 10, 109 and 110
// match, reported as ids 27, 30, 327 and 330.
TEST(PackedRTree, ReportsIntersectionsIncludingTouching) {
  for (std::size_t n : {0u, 1u, 2u, 16u, 17u, 256u, 257u, 5000u}) {
    std::vector<PackedRTree::Entry> entries;
    for (std::size_t i = 0; i < n; ++i) {
      double x = double(i % 100) * 10, y = double(i / 100) * 10;
      entries.push_back({{x, y, x + 10, y + 10}, i * 3});
    }
    auto tree = PackedRTree::build(entries);
    EXPECT_EQ(tree.size(), n);
    const Rect q{100, 0, 100, 10};  // a segment on the shared edge of two columns
    std::vector<std::size_t> got, want;
    tree.search(q, [&](std::size_t id) {
      got.push_back(id);
      return false;
    });
    for (const auto& e : entries)
      if (e.box.x0 <= q.x1 && q.x0 <= e.box.x1 && e.box.y0 <= q.y1 && q.y0 <= e.box.y1) want.push_back(e.id);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << n;
  }
}

// Many dynamic items sharing one box: removal keeps the answers exact while
// the tree sheds removed entries in batches, so it never holds more than
// about twice the live entries (what a search over them visits).
TEST(Plane, DynamicRemovalOfEqualBoxesStaysExactAndBounded) {
  std::mt19937_64 rng(777);
  Plane<PlaneElem> p;
  std::vector<Rect> boxes;
  std::vector<bool> alive;
  const Rect shared{0, 0, 1, 1};
  p.extend(std::vector<PlaneElem>{{shared, 0}});  // a static part too
  boxes.push_back(shared);
  alive.push_back(true);
  std::size_t live_dynamic = 0;
  // Keeps the plane, the vectors and the live count in step. The id is read from boxes.size()
  // before the push, so it matches the slot the box then takes.
  auto add = [&](const Rect& r) {
    p.add({r, boxes.size()});
    boxes.push_back(r);
    alive.push_back(true);
    ++live_dynamic;
  };
  for (int i = 0; i < 1000; ++i) add(i % 7 == 0 ? Rect{2, 2, 3, 3} : shared);
  std::size_t max_seen = 0;
  for (int step = 0; step < 6000; ++step) {
    const auto op = rng() % 10;
    if (op < 6) {
      const std::size_t id = rng() % boxes.size();
      const bool was = alive[id];
      EXPECT_EQ(p.remove_by_id(id), was);
      // Id 0 sits in the static tree and so is left out of the dynamic count.
      if (was && id != 0) --live_dynamic;
      alive[id] = false;
    } else if (op < 8) {
      add(rng() % 2 ? shared : Rect{0.5, 0.5, 2.5, 2.5});
    } else {
      // The first query can hit the shared box, the second the box from 2 to 3; the one from 0.5
      // to 2.5 overlaps both.
      const Rect q = rng() % 2 ? Rect{0.25, 0.25, 0.75, 0.75} : Rect{2.1, 2.1, 2.9, 2.9};
      const std::vector<std::size_t> got = visited_ids(p, q);
      ASSERT_EQ(got, brute_force(boxes, alive, q));
    }
    max_seen = std::max(max_seen, p.dynamic_entries());
    // With 100 live entries up to 264 may be held. The added 64 leaves room when few are alive,
    // where twice the count would be close to zero.
    ASSERT_LE(p.dynamic_entries(), 2 * live_dynamic + 64) << "step " << step;
  }
  EXPECT_EQ(p.alive_count(), static_cast<std::size_t>(std::count(alive.begin(), alive.end(), true)));
  // Guards the bound above against passing for nothing: the 1000 entries added at the start must
  // have shown up in dynamic_entries().
  EXPECT_GE(max_seen, 1000u);
}
