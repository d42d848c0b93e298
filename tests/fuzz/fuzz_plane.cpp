// Drives a Plane with a byte-coded sequence of extend, add, remove and query
// operations over arbitrary boxes (NaN, infinities and huge values included)
// and checks every query against a linear scan.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_input.hpp"
#include "utils/plane.hpp"

using namespace marlven;

namespace {

struct Reader : fuzz::FuzzInput {
  // Either a small coordinate (most boxes meet) or raw bits (any double).
  double coord() {
    return number(200, [](std::uint8_t tag) { return static_cast<double>(tag % 64); });
  }
  Rect box() { return Rect{coord(), coord(), coord(), coord()}; }
};

void check(const Plane<PlaneElem>& p, const std::vector<bool>& alive, const Rect& q) {
  std::vector<std::size_t> got;
  p.visit(q, [&](std::size_t id, const PlaneElem&) { got.push_back(id); });
  std::sort(got.begin(), got.end());
  std::vector<std::size_t> want;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (alive[i] && overlaps_strictly(p.bbox(i), q)) want.push_back(i);
  if (got != want) std::abort();
  const bool any = p.any_with_indices(q, [](std::size_t id, const PlaneElem&) { return id % 3 == 0; });
  if (any != std::any_of(want.begin(), want.end(), [](std::size_t id) { return id % 3 == 0; })) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{{data, size}};
  Plane<PlaneElem> plane;
  std::vector<bool> alive;
  constexpr std::size_t kMaxItems = 4096;
  while (in.more()) {
    const std::uint8_t op = in.byte() % 4;
    if (op == 0) {  // extend
      const std::size_t n = in.byte();
      std::vector<PlaneElem> batch;
      for (std::size_t i = 0; i < n && plane.size() + batch.size() < kMaxItems; ++i)
        batch.push_back({in.box(), plane.size() + batch.size()});
      alive.insert(alive.end(), batch.size(), true);
      plane.extend(std::move(batch));
    } else if (op == 1) {  // add
      if (plane.size() < kMaxItems) {
        plane.add({in.box(), plane.size()});
        alive.push_back(true);
      }
    } else if (op == 2) {  // remove
      const std::size_t id = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
      const bool was = id < alive.size() && alive[id];
      if (plane.remove_by_id(id) != was) std::abort();
      if (was) alive[id] = false;
    } else {
      check(plane, alive, in.box());
    }
  }
  if (plane.alive_count() != static_cast<std::size_t>(std::count(alive.begin(), alive.end(), true))) std::abort();
  return 0;
}
