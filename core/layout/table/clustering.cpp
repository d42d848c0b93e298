#include "layout/table/clustering.hpp"

namespace marlven::table {

namespace {

// Map-key equality of the cluster map: numeric, with every NaN one key.
bool same_key(double a, double b) noexcept { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

std::vector<std::vector<double>> cluster_list(std::vector<double> values, double tolerance) {
  std::stable_sort(values.begin(), values.end(), less_nan_last);
  std::vector<std::vector<double>> clusters;
  if (values.empty()) return clusters;
  if (tolerance == 0.0 || values.size() < 2) {
    for (double v : values) clusters.push_back({v});
    return clusters;
  }
  clusters.push_back({values[0]});
  double last = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double x = values[i];
    if (x <= last + tolerance) {
      clusters.back().push_back(x);
    } else {
      clusters.push_back({x});
    }
    last = x;
  }
  return clusters;
}

std::vector<std::size_t> cluster_indices(std::span<const double> keys, double tolerance) {
  const std::size_t n = keys.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return less_nan_last(keys[a], keys[b]); });
  // One walk does the de-duplication (a value whose difference from the
  // last kept one is exactly 0 is dropped) and the chaining of cluster_list
  // over the kept values; a dropped value shares its kept twin's cluster.
  std::vector<std::size_t> sorted_cluster(n);
  const bool one_per_value = tolerance == 0.0;
  std::size_t cluster = 0;
  double last_kept = 0;
  for (std::size_t pos = 0; pos < n; ++pos) {
    const double v = keys[order[pos]];
    if (pos > 0 && v - last_kept != 0) {
      if (one_per_value || !(v <= last_kept + tolerance)) ++cluster;
    }
    if (pos == 0 || v - last_kept != 0) last_kept = v;
    sorted_cluster[pos] = cluster;
  }
  // The map keeps, for equal keys, the index inserted last: the last of
  // each run of equal keys (two kept infinities, the NaNs).
  std::vector<std::size_t> result(n);
  for (std::size_t pos = 0; pos < n;) {
    std::size_t end = pos + 1;
    while (end < n && same_key(keys[order[end]], keys[order[pos]])) ++end;
    for (std::size_t k = pos; k < end; ++k) result[order[k]] = sorted_cluster[end - 1];
    pos = end;
  }
  return result;
}

BBox bbox_from_words(std::span<const WordObj> words) { return bbox_union(words); }

BBox bbox_from_words(std::span<const WordObj* const> words) {
  return bbox_union(words, [](const WordObj* w) -> const WordObj& { return *w; });
}

std::optional<BBox> bbox_overlap(const BBox& a, const BBox& b) noexcept {
  const BBox o{std::fmax(a.x0, b.x0), std::fmax(a.top, b.top), std::fmin(a.x1, b.x1), std::fmin(a.bottom, b.bottom)};
  const double w = o.x1 - o.x0;
  const double h = o.bottom - o.top;
  if (w >= 0 && h >= 0 && w + h > 0) return o;
  return std::nullopt;
}

bool bbox_overlap_strict(const BBox& a, const BBox& b) noexcept {
  const auto o = bbox_overlap(a, b);
  return o && o->x1 > o->x0 && o->bottom > o->top;
}

}  // namespace marlven::table
