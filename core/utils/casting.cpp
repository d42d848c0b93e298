/*
 * Turns loosely typed PDF values into plain numbers, and groups of them into colours, rectangles
 * and matrices. Apart from safe_int, each conversion of a PDFObject ends in safe_float, which
 * hands strings to parse_float_text. The fixed-size groups go through all_numbers, so one value
 * that gives no number empties the whole group. Nothing is kept between calls, and failure shows
 * only as an empty optional.
 */
#include "utils/casting.hpp"

#include "utils/text.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <system_error>

namespace marlven {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `lower` must already be in lower case: only `a` is folded, and only its ASCII letters.
bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// N must equal the number of pointers passed: a longer list would write past `out`, a shorter one
// would leave trailing zeros that look like converted values.
template <std::size_t N>
std::optional<std::array<double, N>> all_numbers(std::initializer_list<const PDFObject*> objs) {
  std::array<double, N> out{};
  std::size_t i = 0;
  for (const PDFObject* o : objs) {
    auto v = safe_float(*o);
    if (!v) return std::nullopt;
    out[i++] = *v;
  }
  return out;
}

}  // namespace

std::optional<double> parse_float_text(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "nan")) return negative ? -std::nan("") : std::nan("");
  if (iequals(body, "inf") || iequals(body, "infinity")) return std::nullopt;

  // Check the whole grammar first; the digits are then converted by
  // from_chars, which rounds correctly.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  // Decimal exponent of the first non-zero digit, before the explicit exponent.
  long long lead_exp = 0;
  bool seen_nonzero = false;
  // Leading zeros before the point leave lead_exp alone, while those after it lower it: 123 gives
  // 2, 0.001 gives -3.
  while (i < body.size() && is_digit(body[i])) {
    if (seen_nonzero) {
      ++lead_exp;
    } else if (body[i] != '0') {
      seen_nonzero = true;
    }
    ++int_digits;
    ++i;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      if (!seen_nonzero) {
        --lead_exp;
        if (body[i] != '0') seen_nonzero = true;
      }
      ++frac_digits;
      ++i;
    }
  }
  // Refuses an empty text, a lone sign or point, and an exponent with no digits before it, such as
  // .e5.
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exp = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_neg = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_neg = body[i++] == '-';
    if (i == body.size() || !is_digit(body[i])) return std::nullopt;
    while (i < body.size() && is_digit(body[i])) {
      // Growth stops once exp reaches 1e9, so it stays below 1e10 and cannot overflow however long
      // the exponent is; the remaining digits are still consumed.
      if (exp < 1'000'000'000) exp = exp * 10 + (body[i] - '0');
      ++i;
    }
    if (exp_neg) exp = -exp;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0;
  // from_chars accepts no leading plus, so it gets the text without its sign, which the final
  // return puts back.
  auto res = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // This error covers both ends of the range, so the decimal exponent tells them apart: 1e400
  // gives 0 + 400 and is refused, 0.001e-400 gives -3 - 400 and becomes zero.
  if (res.ec == std::errc::result_out_of_range) {
    // Too large is infinite (refused); too small rounds to zero.
    if (seen_nonzero && lead_exp + exp > 0) return std::nullopt;
    value = 0;
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  if (std::isinf(value)) return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::int64_t> safe_int(const PDFObject& obj) {
  if (const auto* i = obj.if_int()) return *i;
  return std::nullopt;
}

std::optional<double> safe_float(const PDFObject& obj) {
  // An integer beyond 2^53 in magnitude may be rounded here, as a double cannot hold them all.
  if (const auto* i = obj.if_int()) return static_cast<double>(*i);
  if (const auto* r = obj.if_real()) return *r;
  if (const auto* s = obj.if_string()) {
    // The grammar is pure ASCII: bytes that are not valid UTF-8 never match.
    return parse_float_text(as_chars(*s));
  }
  return std::nullopt;
}

std::optional<std::array<double, 3>> safe_rgb(const PDFObject& r, const PDFObject& g, const PDFObject& b) {
  return all_numbers<3>({&r, &g, &b});
}

std::optional<std::array<double, 4>> safe_float_quadruple(const PDFObject& a, const PDFObject& b, const PDFObject& c,
                                                          const PDFObject& d) {
  return all_numbers<4>({&a, &b, &c, &d});
}

std::optional<std::array<double, 4>> safe_cmyk(const PDFObject& c, const PDFObject& m, const PDFObject& y,
                                               const PDFObject& k) {
  return safe_float_quadruple(c, m, y, k);
}

std::optional<Rect> safe_rect(const PDFObject& x0, const PDFObject& y0, const PDFObject& x1, const PDFObject& y1) {
  auto q = safe_float_quadruple(x0, y0, x1, y1);
  if (!q) return std::nullopt;
  // The corners stay in the order given, so x0 may be greater than x1.
  return Rect{(*q)[0], (*q)[1], (*q)[2], (*q)[3]};
}

std::optional<Matrix> safe_matrix(const PDFObject& a, const PDFObject& b, const PDFObject& c, const PDFObject& d,
                                  const PDFObject& e, const PDFObject& f) {
  auto v = all_numbers<6>({&a, &b, &c, &d, &e, &f});
  if (!v) return std::nullopt;
  return Matrix{(*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5]};
}

std::optional<std::array<double, 4>> safe_rect_list(const PDFObject& obj) {
  const PdfArray* arr = obj.if_array();
  // The size is tested before the indexing below, which needs four elements.
  if (arr == nullptr || arr->size() < 4) return std::nullopt;
  return safe_float_quadruple((*arr)[0], (*arr)[1], (*arr)[2], (*arr)[3]);
}

}  // namespace marlven
