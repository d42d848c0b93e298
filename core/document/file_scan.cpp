// The scan of a whole file for object headers, the names that mark object
// streams, cross-reference streams and catalogs, and "trailer" keywords.
#include "document/file_scan.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>
#include <string_view>

#include "document/doc_util.hpp"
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

// The file is read kStep bytes at a time, and only the bytes that can end
// a header ('j' of "obj"), fall inside "trailer" (its 'i') or start a name
// ('/') are looked at: one pass, faster than searching for each word.
class Scanner {
 public:
  explicit Scanner(ByteView d) : d_(d) {}

  FileScan run() && {
    const std::size_t n = d_.size();
    std::size_t i = 0;
    static_assert(kStep == 32);
    for (; i + kStep <= n; i += kStep) {
      for (std::uint32_t bits = stops(d_.data() + i); bits != 0; bits &= bits - 1) {
        visit(i + static_cast<std::size_t>(std::countr_zero(bits)));
      }
    }
    for (; i < n; ++i) visit(i);
    index_by_number();
    return std::move(out_);
  }

 private:
  void visit(std::size_t k) {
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
      default:
        break;
    }
    const std::size_t owner = out_.headers.size() - 1;
    if (list != nullptr && (list->empty() || list->back() != owner)) list->push_back(owner);
  }

  void index_by_number() {
    const std::vector<FileScan::Header>& headers = out_.headers;
    std::vector<std::size_t>& order = out_.last_by_number;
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

  ByteView d_;
  std::size_t floor_ = 0;  // a header may not begin before the end of the one before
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

FileScan scan_file(ByteView data) { return Scanner(data).run(); }

}  // namespace marlven
