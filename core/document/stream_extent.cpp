#include "document/stream_extent.hpp"

#include <algorithm>
#include <cstring>

#include "document/doc_util.hpp"
#include "model/limits.hpp"
#include "parser/char_classes.hpp"

namespace marlven {

using detail::starts_with_at;

namespace {

constexpr std::size_t kKeyword = 9;  // "endstream"

// The file is searched this far at least at a time: a question near the
// searched end costs no call per byte it asks past it.
constexpr std::size_t kSearchStep = std::size_t{64} << 10;

bool begins_token(ByteView d, std::size_t p) {
  if (p == 0) return true;
  const std::uint8_t c = d[p - 1];
  if (chars::is_white(c)) return true;
  return c == ')' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}';
}

// Whether "endstream" follows `pos` after at most kEndstreamNearBytes of
// white space.
bool endstream_follows(ByteView d, std::size_t pos) {
  const std::size_t stop = pos + std::min(kEndstreamNearBytes, d.size() - std::min(pos, d.size()));
  while (pos < stop && chars::is_white(d[pos])) ++pos;
  return starts_with_at(d, pos, "endstream");
}

// Whether "endobj" follows the "endstream" at `p` after at most
// kEndstreamNearBytes of white space: the end of an object, not a word in
// its data.
bool endobj_follows(ByteView d, std::size_t p) {
  std::size_t q = std::min(d.size(), p + kKeyword);
  const std::size_t stop = q + std::min(kEndstreamNearBytes, d.size() - q);
  while (q < stop && chars::is_white(d[q])) ++q;
  return starts_with_at(d, q, "endobj");
}

// `p`, the position of an "endstream" in `d`, less the one end of line (CR,
// LF or CR LF) just before it, not going below `start`.
std::size_t before_end_of_line(ByteView d, std::size_t start, std::size_t p) {
  if (p > start && d[p - 1] == '\n') {
    --p;
    if (p > start && d[p - 1] == '\r') --p;
  } else if (p > start && d[p - 1] == '\r') {
    --p;
  }
  return p;
}

}  // namespace

std::size_t EndstreamIndex::searched() const {
  std::lock_guard lock(mutex_);
  return searched_;
}

void EndstreamIndex::search_to(std::size_t until) {
  const std::size_t n = d_.size();
  if (until <= searched_ || searched_ >= n) return;
  until = std::min(n, std::max(until, searched_ + std::min(kSearchStep, n - searched_)));
  // A keyword that begins before `until` ends at most kKeyword - 1 bytes
  // past it.
  const std::size_t stop = std::min(n, until + kKeyword - 1);
  for (std::size_t from = searched_; from + kKeyword <= stop;) {
    const void* hit = ::memmem(d_.data() + from, stop - from, "endstream", kKeyword);
    if (hit == nullptr) break;
    const auto p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d_.data());
    if (p >= until) break;
    if (begins_token(d_, p)) positions_.push_back(p);
    from = p + kKeyword;
  }
  searched_ = until;
}

std::optional<std::size_t> EndstreamIndex::first_from(std::size_t pos) {
  for (;;) {
    auto it = std::lower_bound(positions_.begin(), positions_.end(), pos);
    if (it != positions_.end()) return static_cast<std::size_t>(it - positions_.begin());
    if (searched_ >= d_.size()) return std::nullopt;
    search_to(std::max(pos, searched_) + 1);
  }
}

std::size_t EndstreamIndex::run_start(std::size_t i) {
  // The runs before two keywords never overlap: each byte is walked once.
  auto [it, added] = run_starts_.try_emplace(i, positions_[i]);
  if (added) {
    std::size_t& p = it->second;
    while (p > 0 && chars::is_white(d_[p - 1])) --p;
  }
  return it->second;
}

StreamExtent EndstreamIndex::extent(std::size_t start, std::optional<std::size_t> declared, std::size_t next_object) {
  const ByteView d = d_;
  start = std::min(start, d.size());
  std::optional<std::size_t> end;
  if (declared && *declared <= d.size() - start) {
    end = start + *declared;
    // The common case, told by the bytes after the end alone.
    if (endstream_follows(d, *end)) return {*declared, StreamExtent::By::Length};
  }
  // At the data's start it ends the data whatever comes before it.
  const bool at_start = starts_with_at(d, start, "endstream");
  auto up_to = [&](std::size_t p) { return before_end_of_line(d, start, p) - start; };
  std::lock_guard lock(mutex_);
  if (end) {
    if (*end < d.size() && chars::is_white(d[*end])) {
      if (auto next = first_from(*end); next && run_start(*next) <= *end) return {*declared, StreamExtent::By::Length};
    }
    std::optional<std::size_t> best;
    std::size_t distance = 0;
    bool best_ends_object = false;
    auto consider = [&](std::size_t p) {
      const std::size_t away = p > *end ? p - *end : *end - p;
      const bool ends_object = endobj_follows(d, p);
      if (!best || (ends_object && !best_ends_object) || (ends_object == best_ends_object && away < distance)) {
        best = p;
        distance = away;
        best_ends_object = ends_object;
      }
    };
    if (at_start && *declared <= kEndstreamNearBytes) consider(start);
    const std::size_t low = std::max(start, *end - std::min(*end, kEndstreamNearBytes));
    const std::size_t high = *end + std::min(kEndstreamNearBytes, d.size() - *end);
    search_to(high + 1);
    for (auto it = std::lower_bound(positions_.begin(), positions_.end(), low);
         it != positions_.end() && *it <= high && *it < next_object; ++it) {
      consider(*it);
    }
    if (best) return {up_to(*best), StreamExtent::By::NearEnd};
  }
  if (at_start) return {0, StreamExtent::By::Searched};
  const std::optional<std::size_t> first = first_from(start);
  if (!first) return {d.size() - start, StreamExtent::By::Searched};
  return {up_to(positions_[*first]), StreamExtent::By::Searched};
}

}  // namespace marlven
