// The scan of a whole file for object headers, the names that mark object
// streams, cross-reference streams and catalogs, and "trailer" keywords.
#include "document/file_scan.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "document/doc_util.hpp"
#include "document/stream_extent.hpp"
#include "model/limits.hpp"
#include "parser/char_classes.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marlven {

namespace {

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }
// ASCII white space as the header pattern knows it.
bool is_scan_space(std::uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
bool is_word(std::uint8_t c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

std::uint64_t parse_digits(ByteView d, std::size_t begin, std::size_t end) {
  std::uint64_t v = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint64_t digit = d[i] - '0';
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::numeric_limits<std::uint64_t>::max();
    v = v * 10 + digit;
  }
  return v;
}

// Sixteen bytes compared at once (SSE2, NEON or plain code, as the target
// has).
using Block = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kStep = 2 * sizeof(Block);

// The bytes the scan stops at among the kStep bytes at `p`: bit i set for
// p[i]; or, where the target gives no cheap way to gather the bits, all
// of them set when any is.
std::uint32_t stops(const std::uint8_t* p) {
  Block a;
  Block b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + sizeof a, sizeof b);
  const Block hit_a = reinterpret_cast<Block>((a == 'j') | (a == 'i') | (a == '/'));
  const Block hit_b = reinterpret_cast<Block>((b == 'j') | (b == 'i') | (b == '/'));
#if defined(__SSE2__)
  const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hit_a)));
  const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hit_b)));
  return low | (high << 16);
#else
  std::uint64_t halves[2];
  const Block hit = hit_a | hit_b;
  std::memcpy(halves, &hit, sizeof halves);
  return (halves[0] | halves[1]) != 0 ? 0xFFFFFFFFu : 0;
#endif
}

// Fills last_by_number from headers.
void index_headers_by_number(FileScan& scan) {
  const std::vector<FileScan::Header>& headers = scan.headers;
  std::vector<std::size_t>& order = scan.last_by_number;
  order.resize(headers.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return headers[a].objid < headers[b].objid; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && headers[order[i + 1]].objid == headers[order[i]].objid) continue;
    order[kept++] = order[i];
  }
  order.resize(kept);
  order.shrink_to_fit();
}

// The file is read kStep bytes at a time, and only the bytes that can end
// a header ('j' of "obj"), fall inside "trailer" (its 'i') or start a name
// ('/') are looked at: one pass, faster than searching for each word.
class Scanner {
 public:
  // Scans [from, to) of `d`.
  Scanner(ByteView d, EndstreamIndex& endstreams, std::size_t from, std::size_t to)
      : d_(d), endstreams_(endstreams), from_(from), to_(to), floor_(from) {}

  FileScan run() && {
    const std::size_t n = to_;
    std::size_t i = from_;
    static_assert(kStep == 32);
    for (; i + kStep <= n; i += kStep) {
      for (std::uint32_t bits = stops(d_.data() + i); bits != 0; bits &= bits - 1) {
        visit(i + static_cast<std::size_t>(std::countr_zero(bits)));
      }
      // Stream data passed over is not read at all.
      if (const std::size_t next = i + kStep; next >= skip_from_ && next < skip_until_) i = skip_until_ - kStep;
    }
    for (; i < n; ++i) visit(i);
    index_headers_by_number(out_);
    drop_inside_referenced_lengths();
    return std::move(out_);
  }

 private:
  // A stream whose /Length is a reference: its data start and the number.
  struct PendingLength {
    std::size_t start;
    std::uint32_t objid;
  };

  void visit(std::size_t k) {
    if (k < skip_until_) {
      if (k >= skip_from_) return;
    } else if (skip_until_ > floor_) {
      floor_ = skip_until_;
    }
    switch (d_[k]) {
      case 'j':
        at_obj(k);
        break;
      case 'i':
        if (k >= 3 && detail::starts_with_at(d_, k - 3, "trailer")) out_.trailers.push_back(k + 4);
        break;
      case '/':
        at_name(k);
        break;
      default:
        break;
    }
  }

  // "obj" ending at `k`: walk back over white space, generation digits,
  // white space and object digits.
  void at_obj(std::size_t k) {
    if (k < 2 || d_[k - 1] != 'b' || d_[k - 2] != 'o' || k - 2 < floor_) return;
    if (k + 1 < d_.size() && is_word(d_[k + 1])) return;
    const std::size_t p = k - 2;
    std::size_t ws = p;
    while (ws > floor_ && is_scan_space(d_[ws - 1])) --ws;
    if (ws == p) return;
    std::size_t g = ws;
    while (g > floor_ && is_digit(d_[g - 1])) --g;
    if (g == ws) return;
    std::size_t ws2 = g;
    while (ws2 > floor_ && is_scan_space(d_[ws2 - 1])) --ws2;
    if (ws2 == g) return;
    std::size_t o = ws2;
    while (o > floor_ && is_digit(d_[o - 1])) --o;
    if (o == ws2) return;
    floor_ = k + 1;
    const std::uint64_t objid = parse_digits(d_, o, ws2);
    const std::uint64_t genno = parse_digits(d_, g, ws);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (objid > kMax || genno > kMax) return;
    out_.headers.push_back({static_cast<std::uint32_t>(objid), static_cast<std::uint32_t>(genno), o});
  }

  // A name at `k`: the object of the last header holds it.
  void at_name(std::size_t k) {
    if (out_.headers.empty() || k + 1 >= d_.size()) return;
    auto is = [&](std::string_view name) {
      const std::size_t end = k + 1 + name.size();
      return detail::starts_with_at(d_, k + 1, name) && (end == d_.size() || chars::is_delim(d_[end]));
    };
    std::vector<std::size_t>* list = nullptr;
    switch (d_[k + 1]) {
      case 'O':
        if (is("ObjStm")) list = &out_.object_streams;
        break;
      case 'X':
        if (is("XRef")) list = &out_.xref_streams;
        break;
      case 'C':
        if (is("Catalog")) list = &out_.catalogs;
        break;
      case 'L':
        if (is("Length")) at_length(k + 7);
        return;
      default:
        break;
    }
    const std::size_t owner = out_.headers.size() - 1;
    if (list != nullptr && (list->empty() || list->back() != owner)) {
      list->push_back(owner);
      if (list == &out_.xref_streams) out_.xref_names.push_back(k);
    }
  }

  // The value of a /Length whose name ends at `p`, for the first /Length
  // after each header: the data of the stream it belongs to is passed over
  // when the value is a number that establishes its extent as the reader
  // takes it (known_extent); a reference is settled after the pass.
  void at_length(std::size_t p) {
    const std::size_t owner = out_.headers.size() - 1;
    if (length_owner_ == owner) return;
    length_owner_ = owner;
    const std::size_t n = d_.size();
    while (p < n && is_scan_space(d_[p])) ++p;
    const std::size_t digits = p;
    while (p < n && is_digit(d_[p])) ++p;
    if (p == digits) return;
    const std::uint64_t value = parse_digits(d_, digits, p);
    // "N G R": a reference.
    std::optional<std::uint64_t> referenced;
    std::size_t q = p;
    while (q < n && is_scan_space(d_[q])) ++q;
    if (q > p && q < n && is_digit(d_[q])) {
      while (q < n && is_digit(d_[q])) ++q;
      const std::size_t gen_end = q;
      while (q < n && is_scan_space(d_[q])) ++q;
      if (q > gen_end && q < n && d_[q] == 'R' &&
          (q + 1 == n || chars::is_delim(d_[q + 1]) || is_scan_space(d_[q + 1]))) {
        referenced = value;
        p = q + 1;
      }
    }
    const std::optional<std::size_t> start = data_start_after(p);
    if (!start) return;
    if (referenced) {
      if (*referenced <= std::numeric_limits<std::uint32_t>::max()) {
        pending_.push_back({*start, static_cast<std::uint32_t>(*referenced)});
      }
      return;
    }
    if (const std::optional<std::size_t> length = known_extent(*start, value)) {
      skip_from_ = *start;
      skip_until_ = *start + *length;
      out_.passed_over.emplace_back(skip_from_, skip_until_);
    }
  }

  // The length of the data that starts at `start`, when the reader's rule
  // establishes it from `declared` (/Length, or an "endstream" near the end
  // it gives): a stream found by searching for its end is not known to
  // hold no objects.
  std::optional<std::size_t> known_extent(std::size_t start, std::uint64_t declared) {
    if (declared > d_.size() - start) return std::nullopt;
    const StreamExtent extent = endstreams_.extent(start, static_cast<std::size_t>(declared));
    if (extent.by == StreamExtent::By::Searched || extent.length == 0) return std::nullopt;
    return extent.length;
  }

  // Where the data of the stream whose dictionary holds position `p` starts:
  // after the first "stream" keyword past `p` that follows ">>", looked for
  // within kScanStreamKeywordWindow and the scan's budget for such looks.
  std::optional<std::size_t> data_start_after(std::size_t p) {
    const std::size_t n = d_.size();
    const std::size_t window = std::min({kScanStreamKeywordWindow, keyword_budget_, n - std::min(p, n)});
    if (window < 6) return std::nullopt;
    const void* hit = ::memmem(d_.data() + p, window, "stream", 6);
    const std::size_t at =
        hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d_.data()) : p + window;
    keyword_budget_ -= std::min(keyword_budget_, at + 6 - p);
    if (hit == nullptr) return std::nullopt;
    std::size_t q = at;
    while (q > p && is_scan_space(d_[q - 1])) --q;
    if (q < p + 2 || d_[q - 1] != '>' || d_[q - 2] != '>') return std::nullopt;
    return detail::stream_data_start(d_, at + 6);
  }

  // The body of an object whose header is headers[h], read as one
  // integer followed by "endobj"; none when it is not that.
  std::optional<std::uint64_t> integer_body(std::size_t h) const {
    const std::size_t n = d_.size();
    std::size_t p = out_.headers[h].offset;
    while (p < n && is_digit(d_[p])) ++p;
    while (p < n && is_scan_space(d_[p])) ++p;
    while (p < n && is_digit(d_[p])) ++p;
    while (p < n && is_scan_space(d_[p])) ++p;
    p += 3;  // "obj"
    while (p < n && is_scan_space(d_[p])) ++p;
    const std::size_t digits = p;
    while (p < n && is_digit(d_[p])) ++p;
    if (p == digits) return std::nullopt;
    const std::uint64_t value = parse_digits(d_, digits, p);
    while (p < n && is_scan_space(d_[p])) ++p;
    if (!detail::starts_with_at(d_, p, "endobj")) return std::nullopt;
    return value;
  }

  // Settles the /Length references against the headers found and drops
  // what was recorded inside the extents they establish.
  void drop_inside_referenced_lengths() {
    std::vector<std::pair<std::size_t, std::size_t>> extents;
    // Each object is read once, however many streams name it.
    std::unordered_map<std::size_t, std::optional<std::uint64_t>> bodies;
    for (const PendingLength& pending : pending_) {
      const std::optional<std::size_t> h = out_.last_header(pending.objid);
      if (!h) continue;
      auto [body, added] = bodies.try_emplace(*h);
      if (added) body->second = integer_body(*h);
      if (!body->second) continue;
      if (const std::optional<std::size_t> length = known_extent(pending.start, *body->second)) {
        extents.emplace_back(pending.start, pending.start + *length);
      }
    }
    if (extents.empty()) return;
    std::sort(extents.begin(), extents.end());
    out_.passed_over.insert(out_.passed_over.end(), extents.begin(), extents.end());
    // Whether `pos` lies inside an extent (extents sorted by start; the
    // ends of overlapping ones are not ordered, so their running maximum
    // is kept).
    std::vector<std::size_t> reach(extents.size());
    for (std::size_t i = 0; i < extents.size(); ++i) {
      reach[i] = std::max(extents[i].second, i > 0 ? reach[i - 1] : 0);
    }
    auto inside = [&](std::size_t pos) {
      auto it = std::upper_bound(extents.begin(), extents.end(), pos,
                                 [](std::size_t v, const auto& e) { return v < e.first; });
      if (it == extents.begin()) return false;
      return pos < reach[static_cast<std::size_t>(it - extents.begin()) - 1];
    };
    constexpr std::size_t kDropped = static_cast<std::size_t>(-1);
    std::vector<std::size_t> renumbered(out_.headers.size(), kDropped);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out_.headers.size(); ++i) {
      if (inside(out_.headers[i].offset)) continue;
      renumbered[i] = kept;
      out_.headers[kept++] = out_.headers[i];
    }
    if (kept == out_.headers.size()) {
      std::erase_if(out_.trailers, inside);
      return;
    }
    out_.headers.resize(kept);
    auto renumber = [&](std::vector<std::size_t>& list, std::vector<std::size_t>* names) {
      std::size_t out = 0;
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::size_t to = renumbered[list[i]];
        if (to == kDropped || (names != nullptr && inside((*names)[i]))) continue;
        if (names != nullptr) (*names)[out] = (*names)[i];
        list[out++] = to;
      }
      list.resize(out);
      if (names != nullptr) names->resize(out);
    };
    renumber(out_.object_streams, nullptr);
    renumber(out_.xref_streams, &out_.xref_names);
    renumber(out_.catalogs, nullptr);
    std::erase_if(out_.trailers, inside);
    index_headers_by_number(out_);
  }

  ByteView d_;
  EndstreamIndex& endstreams_;
  std::size_t from_;
  std::size_t to_;
  std::size_t floor_;  // a header may not begin before the end of the one before
  // The stream data passed over: [skip_from_, skip_until_).
  std::size_t skip_from_ = 0;
  std::size_t skip_until_ = 0;
  // The header whose first /Length was read (none yet: past every index).
  std::size_t length_owner_ = static_cast<std::size_t>(-1);
  // Bytes the looks for "stream" keywords may still read (see
  // kScanStreamKeywordWindow).
  std::size_t keyword_budget_ = to_ - from_;
  std::vector<PendingLength> pending_;
  FileScan out_;
};

}  // namespace

std::optional<std::size_t> FileScan::last_header(std::uint32_t objid) const {
  auto it = std::lower_bound(last_by_number.begin(), last_by_number.end(), objid,
                             [&](std::size_t i, std::uint32_t id) { return headers[i].objid < id; });
  if (it == last_by_number.end() || headers[*it].objid != objid) return std::nullopt;
  return *it;
}

std::size_t FileScan::next_offset_after(std::size_t pos) const {
  auto it = std::upper_bound(headers.begin(), headers.end(), pos,
                             [](std::size_t p, const Header& h) { return p < h.offset; });
  return it == headers.end() ? kNoNext : it->offset;
}

FileScan scan_file(ByteView data, EndstreamIndex& endstreams) {
  FileScan scan = Scanner(data, endstreams, 0, data.size()).run();
  std::sort(scan.passed_over.begin(), scan.passed_over.end());
  return scan;
}

FileScan scan_file(ByteView data) {
  EndstreamIndex endstreams(data);
  return scan_file(data, endstreams);
}

FileScan scan_passed_over(ByteView data, EndstreamIndex& endstreams, const FileScan& scan) {
  FileScan inside;
  // Overlapping extents (a /Length by reference may span others) are
  // scanned once, as one.
  std::size_t from = 0;
  std::size_t to = 0;
  auto flush = [&] {
    // Only data that holds "endobj" can hold an object.
    if (to <= from || ::memmem(data.data() + from, to - from, "endobj", 6) == nullptr) return;
    FileScan part = Scanner(data, endstreams, from, to).run();
    inside.headers.insert(inside.headers.end(), part.headers.begin(), part.headers.end());
  };
  for (const auto& [begin, end] : scan.passed_over) {
    if (begin >= to) {
      flush();
      from = begin;
    }
    to = std::max(to, end);
  }
  flush();
  index_headers_by_number(inside);
  return inside;
}

}  // namespace marlven
