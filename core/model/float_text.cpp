/*
 * Spells doubles and counts as text without consulting the locale. The display and debug forms
 * first let special values leave early, then split the number into its shortest digits and a
 * decimal exponent, and lay those out again by their own rules. The fixed form hands the rounding
 * to std::to_chars instead.
 */
#include "model/float_text.hpp"

#include <charconv>
#include <cmath>

namespace marlven {

namespace {

// The shortest decimal digits that read back to `v` (finite), with the
// decimal exponent of the first digit: v = d1.d2d3... x 10^exp10.
struct ShortestDigits {
  bool negative = false;
  char digits[24] = {};
  int count = 0;
  int exp10 = 0;
};

// Without a precision, to_chars gives the shortest round-trip digits, at most 17 for a double.
// 1.5e16 arrives as "1.5e+16" and leaves digits "15", count 2, exp10 16; zero leaves one digit "0"
// with exp10 0.
ShortestDigits shortest_digits(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  ShortestDigits out;
  const char* p = buf;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.' && out.count < static_cast<int>(sizeof out.digits)) out.digits[out.count++] = *p;
  }
  if (p < res.ptr) {
    ++p;  // 'e'
    bool neg = false;
    // from_chars rejects a leading '+', so the sign is consumed here.
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    int e = 0;
    std::from_chars(p, res.ptr, e);
    out.exp10 = neg ? -e : e;
  }
  return out;
}

// Positional layout of the digits; `min_fraction` is 0 or 1.
void append_positional(std::string& out, const ShortestDigits& d, bool min_fraction) {
  if (d.negative) out.push_back('-');
  // For 0.00012 (digits "12", exp10 -4) point is -3: "0.", three zeros, "12". For 1500 it is 4,
  // past both digits, so two zeros follow "15". For 12.5 it is 2, which splits "125".
  const int point = d.exp10 + 1;  // digits before the decimal point
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(d.digits, static_cast<std::size_t>(d.count));
  } else if (point >= d.count) {
    out.append(d.digits, static_cast<std::size_t>(d.count));
    out.append(static_cast<std::size_t>(point - d.count), '0');
    if (min_fraction) out.append(".0");
  } else {
    out.append(d.digits, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(d.digits + point, static_cast<std::size_t>(d.count - point));
  }
}

// Returns true once it has written the whole text; callers must then stop, since the digit code
// expects a finite value.
bool append_special(std::string& out, double v) {
  if (std::isnan(v)) {
    out.append("NaN");
    return true;
  }
  if (std::isinf(v)) {
    out.append(v < 0 ? "-inf" : "inf");
    return true;
  }
  return false;
}

}  // namespace

// A negative value that rounds to zero keeps its sign: -0.0001 gives "-0.000".
void append_fixed3(std::string& out, double value) {
  if (append_special(out, value)) return;
  char buf[400];  // the largest finite double needs 309 integer digits
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  out.append(buf, res.ptr);
}

std::string format_float_display(double value) {
  std::string out;
  if (append_special(out, value)) return out;
  append_positional(out, shortest_digits(value), false);
  return out;
}

std::string format_float_debug(double value) {
  std::string out;
  if (append_special(out, value)) return out;
  const ShortestDigits d = shortest_digits(value);
  const double mag = std::fabs(value);
  // Zero is tested by itself because its magnitude lies below 1e-4 and would otherwise get the
  // exponent form.
  if (value == 0 || (mag >= 1e-4 && mag < 1e16)) {
    append_positional(out, d, true);
    return out;
  }
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out.push_back('e');
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, d.exp10);
  out.append(buf, res.ptr);
  return out;
}

std::string format_grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: for 4194304 before i = 1 (six
    // left) and i = 4 (three left). The i != 0 test keeps "123" from starting with one.
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace marlven
