#include "layout/table/grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "layout/order.hpp"
#include "layout/table/clustering.hpp"
#include "layout/table/text.hpp"
#include "model/limits.hpp"
#include "utils/stepwise_sort.hpp"

namespace marlven::table {

namespace {

bool same_point(double ax, double ay, double bx, double by) noexcept {
  return !less2(ax, ay, bx, by) && !less2(bx, by, ax, ay);
}

// Compressed lists: list i is items[start[i] .. start[i + 1]).
struct Csr {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> items;
  std::span<const std::uint32_t> at(std::size_t i) const {
    return std::span<const std::uint32_t>(items).subspan(start[i], start[i + 1] - start[i]);
  }
};

// Dense ids of the distinct edge keys of `edges`, in key order, so that
// sorting ids sorts by key.
std::vector<std::uint32_t> key_ids(const std::vector<EdgeObj>& edges, std::size_t& distinct) {
  std::vector<std::uint32_t> order(edges.size());
  std::iota(order.begin(), order.end(), 0u);
  std::vector<BBoxKey> keys;
  keys.reserve(edges.size());
  for (const EdgeObj& e : edges) keys.push_back(e.key());
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::vector<std::uint32_t> id(edges.size());
  distinct = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && keys[order[k]] != keys[order[k - 1]]) ++distinct;
    id[order[k]] = static_cast<std::uint32_t>(distinct);
  }
  if (!order.empty()) ++distinct;
  return id;
}

// Whether two sorted id lists share an id.
bool lists_intersect(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, WorkBudget& budget) {
  budget.spend(a.size() + b.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return true;
    if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

// The state of the cell search: per point its edge ids, per edge its points.
struct CellSearch {
  const Intersections& in;
  WorkBudget& budget;
  Csr pv, ph;          // per point: sorted distinct vertical / horizontal edge ids
  Csr pv_pos, ph_pos;  // per point and edge: the point's place in that edge's list
  Csr ev, eh;          // per edge id: its points, ascending y (vertical) or x (horizontal)

  double px(std::uint32_t p) const { return in.points[p].x; }
  double py(std::uint32_t p) const { return in.points[p].y; }

  bool connects(std::uint32_t p, std::uint32_t q) {
    if (px(p) == px(q)) return lists_intersect(pv.at(p), pv.at(q), budget);
    if (py(p) == py(q)) return lists_intersect(ph.at(p), ph.at(q), budget);
    return false;
  }

  // The point at y on one of p's vertical edges, if any (bisection).
  std::optional<std::uint32_t> on_vertical_at(std::uint32_t p, double y) {
    for (const std::uint32_t e : pv.at(p)) {
      const auto list = ev.at(e);
      budget.spend(1 + static_cast<std::uint64_t>(std::bit_width(list.size())));
      auto it = std::lower_bound(list.begin(), list.end(), y,
                                 [&](std::uint32_t q, double v) { return less_nan_last(py(q), v); });
      if (it != list.end() && !less_nan_last(y, py(*it))) return *it;
    }
    return std::nullopt;
  }

  // Lazy ascending merge of the points after `p` on p's edges of one kind.
  struct Merge {
    struct Head {
      std::span<const std::uint32_t> list;
      std::size_t pos;
    };
    std::vector<Head> heads;
    std::uint64_t remaining = 0;
  };
  Merge merge_after(std::uint32_t p, const Csr& pe, const Csr& pe_pos, const Csr& lists) const {
    Merge m;
    const auto ids = pe.at(p);
    const auto pos = pe_pos.at(p);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const auto list = lists.at(ids[k]);
      if (pos[k] + 1 < list.size()) {
        m.heads.push_back({list, pos[k] + std::size_t{1}});
        m.remaining += list.size() - pos[k] - 1;
      }
    }
    return m;
  }
  // The next point of the merge by `less` (duplicates across lists taken
  // once), or none.
  template <class Less>
  std::optional<std::uint32_t> next(Merge& m, Less less) {
    std::optional<std::uint32_t> best;
    for (const auto& h : m.heads) {
      if (h.pos < h.list.size() && (!best || less(h.list[h.pos], *best))) best = h.list[h.pos];
    }
    budget.spend(m.heads.size() + 1);
    if (!best) return std::nullopt;
    for (auto& h : m.heads) {
      if (h.pos < h.list.size() && h.list[h.pos] == *best) ++h.pos;
    }
    return best;
  }

  std::optional<BBox> cell_at(std::uint32_t p) {
    auto by_y = [&](std::uint32_t a, std::uint32_t b) { return less_nan_last(py(a), py(b)); };
    auto by_x = [&](std::uint32_t a, std::uint32_t b) { return less_nan_last(px(a), px(b)); };
    Merge below = merge_after(p, pv, pv_pos, ev);
    const std::uint64_t right_len = merge_after(p, ph, ph_pos, eh).remaining;
    if (right_len == 0) return std::nullopt;
    while (auto b = next(below, by_y)) {
      if (budget.exhausted()) return std::nullopt;
      if (!connects(p, *b)) continue;
      Merge row = merge_after(*b, ph, ph_pos, eh);
      if (row.remaining <= right_len) {
        // Walk B's row rightwards: the first corner C whose point R above
        // it on P's line closes the cell.
        while (auto c = next(row, by_x)) {
          if (budget.exhausted()) return std::nullopt;
          if (!less_nan_last(px(p), px(*c))) continue;
          const auto r = on_vertical_at(*c, py(p));
          if (!r || *r == p) continue;
          if (!connects(p, *r)) continue;
          if (connects(*c, *r) && connects(*c, *b)) return BBox{px(p), py(p), px(*r), py(*b)};
        }
      } else {
        Merge right = merge_after(p, ph, ph_pos, eh);
        while (auto r = next(right, by_x)) {
          if (budget.exhausted()) return std::nullopt;
          if (!connects(p, *r)) continue;
          const auto c = on_vertical_at(*r, py(*b));
          if (!c) continue;
          if (connects(*c, *r) && connects(*c, *b)) return BBox{px(p), py(p), px(*r), py(*b)};
        }
      }
    }
    return std::nullopt;
  }
};

Csr build_point_edges(const Intersections& in, const std::vector<std::uint32_t>& pair_ids,
                      const std::vector<std::uint32_t>& key_id) {
  Csr out;
  out.start.reserve(in.points.size() + 1);
  out.start.push_back(0);
  std::vector<std::uint32_t> scratch;
  for (const IntersectionPoint& pt : in.points) {
    scratch.clear();
    for (std::uint32_t k = pt.first; k < pt.first + pt.count; ++k) scratch.push_back(key_id[pair_ids[k]]);
    std::sort(scratch.begin(), scratch.end());
    scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
    out.items.insert(out.items.end(), scratch.begin(), scratch.end());
    out.start.push_back(static_cast<std::uint32_t>(out.items.size()));
  }
  return out;
}

// Per edge id the points on it, in point order (which is ascending y for a
// vertical edge and ascending x for a horizontal one: the points of one edge
// share its x or its y), and per (point, edge) entry the point's place.
void build_edge_points(const Csr& pe, std::size_t n_edges, Csr& lists, Csr& pos) {
  std::vector<std::uint32_t> counts(n_edges + 1, 0);
  for (const std::uint32_t e : pe.items) ++counts[e + 1];
  for (std::size_t e = 0; e < n_edges; ++e) counts[e + 1] += counts[e];
  lists.start = counts;
  lists.items.assign(pe.items.size(), 0);
  pos.start = pe.start;
  pos.items.assign(pe.items.size(), 0);
  std::vector<std::uint32_t> fill(counts.begin(), counts.end() - 1);
  for (std::size_t p = 0; p + 1 < pe.start.size(); ++p) {
    for (std::uint32_t k = pe.start[p]; k < pe.start[p + 1]; ++k) {
      const std::uint32_t e = pe.items[k];
      pos.items[k] = fill[e] - counts[e];
      lists.items[fill[e]++] = static_cast<std::uint32_t>(p);
    }
  }
}

}  // namespace

std::optional<std::vector<BBox>> intersections_to_cells(const Intersections& in, WorkBudget& budget) {
  std::vector<BBox> cells;
  if (in.points.empty()) return cells;
  std::size_t nv = 0;
  std::size_t nh = 0;
  const auto vkey = key_ids(in.store.v, nv);
  const auto hkey = key_ids(in.store.h, nh);
  CellSearch s{in, budget, {}, {}, {}, {}, {}, {}};
  s.pv = build_point_edges(in, in.v_ids, vkey);
  s.ph = build_point_edges(in, in.h_ids, hkey);
  build_edge_points(s.pv, nv, s.ev, s.pv_pos);
  build_edge_points(s.ph, nh, s.eh, s.ph_pos);
  for (std::uint32_t p = 0; p < in.points.size(); ++p) {
    if (auto c = s.cell_at(p)) cells.push_back(*c);
    if (budget.exhausted()) return std::nullopt;
  }
  return cells;
}

std::optional<std::vector<Table>> cells_to_tables(std::vector<BBox> cells, WorkBudget& budget) {
  std::vector<Table> tables;
  const std::size_t n = cells.size();
  if (n == 0) return tables;
  auto corner = [&](std::size_t c, int k) -> std::pair<double, double> {
    const BBox& b = cells[c];
    switch (k) {
      case 0:
        return {b.x0, b.top};
      case 1:
        return {b.x0, b.bottom};
      case 2:
        return {b.x1, b.top};
      default:
        return {b.x1, b.bottom};
    }
  };
  // Corner groups: the (corner, cell) entries sorted by point then cell.
  // A million cells take about a second to sort: the sort asks between
  // steps whether the call was cancelled.
  std::vector<std::uint32_t> entries(n * 4);
  std::iota(entries.begin(), entries.end(), 0u);
  const bool sorted = sort_in_steps(
      entries,
      [&](std::uint32_t a, std::uint32_t b) {
        const auto pa = corner(a / 4, static_cast<int>(a % 4));
        const auto pb = corner(b / 4, static_cast<int>(b % 4));
        if (less2(pa.first, pa.second, pb.first, pb.second)) return true;
        if (less2(pb.first, pb.second, pa.first, pa.second)) return false;
        return a < b;
      },
      [&] { return budget.stopped(); });
  if (!sorted) return std::nullopt;
  std::vector<std::uint32_t> group_of(n * 4);
  std::vector<std::uint32_t> group_start;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto p = corner(entries[k] / 4, static_cast<int>(entries[k] % 4));
    if (k == 0 || !same_point(p.first, p.second, corner(entries[k - 1] / 4, static_cast<int>(entries[k - 1] % 4)).first,
                              corner(entries[k - 1] / 4, static_cast<int>(entries[k - 1] % 4)).second)) {
      group_start.push_back(static_cast<std::uint32_t>(k));
    }
    group_of[entries[k]] = static_cast<std::uint32_t>(group_start.size() - 1);
  }
  group_start.push_back(static_cast<std::uint32_t>(entries.size()));

  std::vector<char> visited(n, 0);
  std::vector<std::vector<std::uint32_t>> groups;
  std::vector<std::uint32_t> queue;
  for (std::uint32_t start = 0; start < n; ++start) {
    if (visited[start]) continue;
    visited[start] = 1;
    queue.assign(1, start);
    for (std::size_t qi = 0; qi < queue.size(); ++qi) {
      const std::uint32_t i = queue[qi];
      for (int k = 0; k < 4; ++k) {
        const std::uint32_t g = group_of[i * 4 + static_cast<std::uint32_t>(k)];
        for (std::uint32_t e = group_start[g]; e < group_start[g + 1]; ++e) {
          const std::uint32_t j = entries[e] / 4;
          if (!visited[j]) {
            visited[j] = 1;
            queue.push_back(j);
          }
        }
      }
    }
    groups.push_back(queue);
  }
  auto key_cell = [&](const std::vector<std::uint32_t>& g) {
    std::uint32_t best = g[0];
    for (const std::uint32_t c : g) {
      if (less2(cells[c].top, cells[c].x0, cells[best].top, cells[best].x0)) best = c;
    }
    return best;
  };
  std::vector<std::uint32_t> keys;
  keys.reserve(groups.size());
  for (const auto& g : groups) keys.push_back(key_cell(g));
  std::vector<std::size_t> order(groups.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const BBox& ca = cells[keys[a]];
    const BBox& cb = cells[keys[b]];
    return less2(ca.top, ca.x0, cb.top, cb.x0);
  });
  for (const std::size_t gi : order) {
    if (groups[gi].size() < 2) continue;
    Table t;
    t.cells.reserve(groups[gi].size());
    for (const std::uint32_t c : groups[gi]) t.cells.push_back(cells[c]);
    tables.push_back(std::move(t));
  }
  return tables;
}

BBox Table::bbox() const noexcept { return bbox_union(cells); }

std::optional<std::vector<CellGroup>> table_rows(const Table& t, WorkBudget& budget) {
  std::vector<BBox> sorted = t.cells;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const BBox& a, const BBox& b) { return less2(a.top, a.x0, b.top, b.x0); });
  std::vector<double> cols;
  cols.reserve(sorted.size());
  for (const BBox& c : sorted) cols.push_back(c.x0);
  std::stable_sort(cols.begin(), cols.end(), less_nan_last);
  std::vector<double> positions;
  for (const double x : cols) {
    if (positions.empty() || x - positions.back() != 0) positions.push_back(x);
  }
  // Row boundaries first, so that the slots can be charged before any row
  // is built.
  std::vector<std::size_t> row_start;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || !(std::fabs(sorted[i].top - sorted[i - 1].top) < std::numeric_limits<double>::epsilon())) {
      row_start.push_back(i);
    }
  }
  row_start.push_back(sorted.size());
  const std::size_t n_rows = row_start.size() - 1;
  if (n_rows != 0 && positions.size() > std::numeric_limits<std::uint64_t>::max() / n_rows) return std::nullopt;
  if (!budget.spend(static_cast<std::uint64_t>(n_rows) * positions.size())) return std::nullopt;
  // Column of an x0: exact equality as for points (all NaNs alike).
  auto column_of = [&](double x) -> std::size_t {
    auto it = std::lower_bound(positions.begin(), positions.end(), x, less_nan_last);
    return static_cast<std::size_t>(it - positions.begin());
  };
  std::vector<CellGroup> rows;
  rows.reserve(n_rows);
  for (std::size_t r = 0; r < n_rows; ++r) {
    CellGroup g;
    g.cells.assign(positions.size(), std::nullopt);
    for (std::size_t i = row_start[r]; i < row_start[r + 1]; ++i) {
      const std::size_t c = column_of(sorted[i].x0);
      // A NaN x0 fills every NaN column; a number its own (the first
      // position equal to it: -0 and +0 alike).
      if (std::isnan(sorted[i].x0)) {
        for (std::size_t k = c; k < positions.size(); ++k) g.cells[k] = sorted[i];
      } else if (c < positions.size()) {
        g.cells[c] = sorted[i];
      }
    }
    rows.push_back(std::move(g));
  }
  return rows;
}

std::vector<CellGroup> Table::rows() const {
  WorkBudget unlimited(std::numeric_limits<std::uint64_t>::max());
  return table_rows(*this, unlimited).value_or(std::vector<CellGroup>{});
}

namespace {

// Cells active at the sweep's height, indexed by x: a segment tree over the
// elementary x intervals of the cells' sides; a cell sits in the O(log n)
// nodes covering its [x0, x1). A stabbing query walks one leaf-to-root path.
// Removed cells are dropped from a node's list when a query next meets them.
class CellIndex {
 public:
  explicit CellIndex(std::vector<double> xs) : xs_(std::move(xs)) {
    const std::size_t leaves = xs_.size() > 1 ? xs_.size() - 1 : 1;
    size_ = std::bit_ceil(leaves);
    nodes_.resize(2 * size_);
  }
  void insert(std::uint32_t cell, double x0, double x1) {
    std::size_t l = leaf(x0) + size_;
    std::size_t r = leaf(x1) + size_;
    while (l < r) {
      if (l & 1) nodes_[l++].push_back(cell);
      if (r & 1) nodes_[--r].push_back(cell);
      l >>= 1;
      r >>= 1;
    }
  }
  // Calls f(cell) for every listed cell on the path of `x` whose `alive`
  // flag is set; dead ones are dropped. Returns the entries visited.
  template <class F>
  std::size_t stab(double x, const std::vector<char>& alive, F&& f) {
    auto it = std::upper_bound(xs_.begin(), xs_.end(), x);
    if (it == xs_.begin() || it == xs_.end()) return 0;
    std::size_t visited = 0;
    for (std::size_t node = static_cast<std::size_t>(it - xs_.begin() - 1) + size_; node >= 1; node >>= 1) {
      auto& list = nodes_[node];
      for (std::size_t k = 0; k < list.size();) {
        ++visited;
        if (!alive[list[k]]) {
          list[k] = list.back();
          list.pop_back();
          continue;
        }
        f(list[k]);
        ++k;
      }
    }
    return visited;
  }

 private:
  std::size_t leaf(double x) const {
    return static_cast<std::size_t>(std::lower_bound(xs_.begin(), xs_.end(), x) - xs_.begin());
  }
  std::vector<double> xs_;
  std::size_t size_ = 1;
  std::vector<std::vector<std::uint32_t>> nodes_;
};

bool valid_cell(const BBox& b) noexcept { return b.x0 < b.x1 && b.top < b.bottom; }

}  // namespace

std::optional<TableRows> extract_table(const Table& t, std::span<const CharObj> chars, const TextSettings& settings,
                                       const ArenaLookup& arena, WorkBudget& budget, std::size_t& padding_left) {
  const auto rows = table_rows(t, budget);
  if (!rows) return std::nullopt;
  std::vector<BBox> cells;
  std::vector<std::vector<std::optional<std::uint32_t>>> slots;
  slots.reserve(rows->size());
  for (const CellGroup& g : *rows) {
    auto& row = slots.emplace_back();
    row.reserve(g.cells.size());
    for (const auto& c : g.cells) {
      if (c) {
        row.push_back(static_cast<std::uint32_t>(cells.size()));
        cells.push_back(*c);
      } else {
        row.push_back(std::nullopt);
      }
    }
  }
  if (cells.size() >= UINT32_MAX || chars.size() >= UINT32_MAX) return std::nullopt;

  // Events of the cells that can hold a centre at all (x0 < x1, top <
  // bottom, no NaN): Add at the top, Remove at the bottom.
  struct Event {
    double y;
    bool remove;
    std::uint32_t cell;
  };
  std::vector<Event> events;
  std::vector<double> xs;
  for (std::uint32_t c = 0; c < cells.size(); ++c) {
    if (!valid_cell(cells[c])) continue;
    events.push_back({cells[c].top, false, c});
    events.push_back({cells[c].bottom, true, c});
    xs.push_back(cells[c].x0);
    xs.push_back(cells[c].x1);
  }
  // No two events are equivalent (a cell has one of each kind), so any
  // sort gives this order; a million cells' events take a while, and the
  // sort asks between steps whether the call was cancelled.
  const bool sorted = sort_in_steps(
      events,
      [](const Event& a, const Event& b) {
        if (less_nan_last(a.y, b.y)) return true;
        if (less_nan_last(b.y, a.y)) return false;
        if (a.remove != b.remove) return !a.remove;
        return a.cell < b.cell;
      },
      [&] { return budget.stopped(); });
  if (!sorted) return std::nullopt;
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());

  // Characters by vertical centre; a NaN centre lies in no cell and is left
  // out of the sweep.
  struct Mid {
    std::uint32_t index;
    double v;
    double h;
  };
  std::vector<Mid> mids;
  mids.reserve(chars.size());
  for (std::uint32_t i = 0; i < chars.size(); ++i) {
    const double h = (chars[i].x0 + chars[i].x1) / 2;
    const double v = (chars[i].top + chars[i].bottom) / 2;
    if (!std::isnan(h) && !std::isnan(v)) mids.push_back({i, v, h});
  }
  std::stable_sort(mids.begin(), mids.end(), [](const Mid& a, const Mid& b) { return a.v < b.v; });

  CellIndex index(std::move(xs));
  std::vector<char> alive(cells.size(), 0);
  std::vector<std::vector<std::uint32_t>> members(cells.size());
  std::size_t next_event = 0;
  for (const Mid& m : mids) {
    while (next_event < events.size() && events[next_event].y <= m.v) {
      const Event& e = events[next_event++];
      if (e.remove) {
        alive[e.cell] = 0;
      } else {
        alive[e.cell] = 1;
        index.insert(e.cell, cells[e.cell].x0, cells[e.cell].x1);
      }
    }
    const std::size_t visited = index.stab(m.h, alive, [&](std::uint32_t c) {
      const BBox& b = cells[c];
      if (b.x0 <= m.h && m.h < b.x1 && b.top <= m.v && m.v < b.bottom) members[c].push_back(m.index);
    });
    if (!budget.spend(visited + 1)) return std::nullopt;
  }

  TableRows out;
  out.reserve(slots.size());
  for (const auto& row : slots) {
    auto& texts = out.emplace_back();
    texts.reserve(row.size());
    for (const auto& slot : row) {
      if (!slot) {
        texts.emplace_back(std::nullopt);
        continue;
      }
      auto& ids = members[*slot];
      std::sort(ids.begin(), ids.end());
      if (ids.empty()) {
        texts.emplace_back(std::string());
      } else if (settings.layout) {
        texts.emplace_back(extract_text_from_char_ids_layout(chars, ids, settings, cells[*slot], arena, padding_left));
      } else {
        texts.emplace_back(extract_text_from_char_ids(chars, ids, settings, arena, padding_left));
      }
    }
  }
  return out;
}

TableRows Table::extract(std::span<const CharObj> chars, const TextSettings& settings, const ArenaLookup& arena) const {
  WorkBudget budget(kMaxTableSearchWork);
  std::size_t padding = kMaxTablePaddingBytes;
  return extract_table(*this, chars, settings, arena, budget, padding).value_or(TableRows{});
}

}  // namespace marlven::table
