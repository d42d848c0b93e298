/*
 * Repairs boxes by text search, without parsing the PDF's objects. repair_bytes copies the input
 * and runs fix_box over that copy once per key. fix_box finds each key followed by a bracketed
 * array and passes the content to reorder_box_content, which uses number_of to compare the corners
 * but moves the original token text. A result is written back only if its length is unchanged.
 */
#include "document/repair.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace marlven::repair {

namespace {
bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A complete decimal float (or inf, infinity, nan in any case).
std::optional<double> number_of(ByteView token) {
  const std::string_view text = as_chars(token);
  std::string lower;
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  for (char c : text.substr(i)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const bool neg = !text.empty() && text[0] == '-';
  if (lower == "inf" || lower == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
  // NaN compares false with everything, so a pair holding one is never swapped.
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  // Digits with an optional point, at least one digit, optional exponent.
  std::size_t p = i;
  std::size_t digits = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p, ++digits;
  if (p < text.size() && text[p] == '.') {
    ++p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p, ++digits;
  }
  // Digits on both sides of the point count together: "5." and ".5" pass, while "." or a lone sign
  // does not.
  if (digits == 0) return std::nullopt;
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    std::size_t exp_digits = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // strtod would accept a numeric prefix or hex, so leftovers such as those in "12abc" or "0x10"
  // are refused first.
  if (p != text.size()) return std::nullopt;
  // The view is not null-terminated, so strtod needs the string copy.
  return std::strtod(std::string(text).c_str(), nullptr);
}
}  // namespace

// separators[i] precedes tokens[i] and may be empty for the first token, so joining the pairs in
// order and adding the trailing space restores the content.
std::tuple<std::vector<Bytes>, std::vector<Bytes>, Bytes> parse_tokens(ByteView content) {
  std::vector<Bytes> tokens;
  std::vector<Bytes> separators;
  Bytes current;
  std::size_t i = 0;
  while (i < content.size()) {
    if (is_space(content[i])) {
      current.push_back(content[i++]);
      continue;
    }
    separators.push_back(std::move(current));
    current.clear();
    const std::size_t start = i;
    while (i < content.size() && !is_space(content[i])) ++i;
    tokens.emplace_back(content.begin() + static_cast<std::ptrdiff_t>(start),
                        content.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return {std::move(tokens), std::move(separators), std::move(current)};
}

std::optional<Bytes> reorder_box_content(ByteView content) {
  // A box is four numbers. Only the first five tokens are located (in place,
  // nothing copied), so a bracketed region of any length costs no memory.
  struct Span {
    std::size_t begin, end;
  };
  Span tokens[4];
  std::size_t count = 0;
  for (std::size_t i = 0; i < content.size();) {
    if (is_space(content[i])) {
      ++i;
      continue;
    }
    if (count == 4) return std::nullopt;
    const std::size_t start = i;
    while (i < content.size() && !is_space(content[i])) ++i;
    tokens[count++] = {start, i};
  }
  if (count != 4) return std::nullopt;
  double v[4];
  for (std::size_t k = 0; k < 4; ++k) {
    auto n = number_of(content.subspan(tokens[k].begin, tokens[k].end - tokens[k].begin));
    if (!n) return std::nullopt;
    v[k] = *n;
  }
  std::size_t order[4] = {0, 1, 2, 3};
  // Each axis is ordered on its own: "612 792 0 0" swaps both, giving order {2, 3, 0, 1} and the
  // output "0 0 612 792".
  if (v[0] > v[2]) std::swap(order[0], order[2]);
  if (v[1] > v[3]) std::swap(order[1], order[3]);
  // The white space keeps its place; only the tokens move.
  Bytes out;
  out.reserve(content.size());
  std::size_t pos = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(pos),
               content.begin() + static_cast<std::ptrdiff_t>(tokens[k].begin));
    const Span t = tokens[order[k]];
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(t.begin),
               content.begin() + static_cast<std::ptrdiff_t>(t.end));
    // Advances past the token that stood in this place, not the one just written, since the next
    // gap starts there.
    pos = tokens[k].end;
  }
  out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(pos), content.end());
  return out;
}

void fix_box(Bytes& data, std::string_view key) {
  const std::size_t n = data.size();
  std::size_t i = 0;
  // The size test comes first because n - key.size() is unsigned and would wrap for data shorter
  // than the key.
  while (key.size() <= n && i <= n - key.size()) {
    const void* hit = ::memmem(data.data() + i, n - i, key.data(), key.size());
    if (hit == nullptr) return;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
    std::size_t j = i + key.size();
    while (j < n && is_space(data[j])) ++j;
    if (j >= n) return;
    if (data[j] != '[') {
      // An indirect reference or a longer name starting with the key has no bracket here; the
      // search resumes past the key.
      i = j;
      continue;
    }
    if (j + 1 >= n) return;
    const void* close = std::memchr(data.data() + j + 1, ']', n - j - 1);
    // With no ']' ahead, no later array can close either, so the scan ends.
    if (close == nullptr) return;
    const auto end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(close) - data.data());
    const ByteView content(data.data() + j + 1, end - j - 1);
    if (auto fixed = reorder_box_content(content);
        fixed && fixed->size() == content.size() && !std::equal(fixed->begin(), fixed->end(), content.begin())) {
      std::memcpy(data.data() + j + 1, fixed->data(), fixed->size());
    }
    i = end + 1;
  }
}

Bytes repair_bytes(ByteView data) {
  Bytes out(data.begin(), data.end());
  fix_box(out, "/MediaBox");
  fix_box(out, "/CropBox");
  return out;
}

}  // namespace marlven::repair
