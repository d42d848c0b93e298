/*
 * Pins down how PDF objects turn into plain numbers, with an empty optional as the answer for
 * input that can't be used. One table fixes the rule for a single float, which may come from a
 * number or from text, and a stricter test does the same for integers. The remaining tests build
 * on the float rule: groups and lists of floats convert as a whole or not at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "utils/casting.hpp"

using namespace marlven;

namespace {
PDFObject str(const std::string& s) { return PDFObject::string(s); }
}  // namespace

// Text has to be nan or one complete decimal literal, so a space at either end or an exponent
// without digits refuses it. A result too large for a double is refused, while one too small
// becomes zero. Digits and exponent must be weighed together: 400 zeros after the point followed
// by 1e400 is 10^-401 times 10^400, hence 0.1.
TEST(Casting, SafeFloatNumberRule) {
  struct Case {
    PDFObject obj;
    std::optional<double> out;  // NaN stands for "a NaN"
  } cases[] = {
      {PDFObject(7), 7.0},
      {PDFObject(2.5), 2.5},
      {str("2.5"), 2.5},
      {str("1e3"), 1000.0},
      {str("-.5"), -0.5},
      {str("+5."), 5.0},
      {str("1E-2"), 0.01},
      {str("0001.2500"), 1.25},
      {str("nan"), std::nan("")},
      {str("NaN"), std::nan("")},
      {str("-nan"), std::nan("")},
      {str("inf"), std::nullopt},
      {str("-Infinity"), std::nullopt},
      {str("1e400"), std::nullopt},
      {str("-1e99999999999999999999"), std::nullopt},
      {str("1e-400"), 0.0},
      {str("0.000000001e-99999999999"), 0.0},
      {str("5e-324"), 5e-324},
      {str("1e0000000000000000000000005"), 1e5},
      {str("0." + std::string(400, '0') + "1e400"), 0.1},
      {str(std::string(400, '9') + "e-400"), 1.0},
      {str("\xC3\xA9"), std::nullopt},
      {str("00000000000000000000000000000000000001e-350"), 0.0},
      {str(" 1"), std::nullopt},
      {str("1 "), std::nullopt},
      {str(""), std::nullopt},
      {str("."), std::nullopt},
      {str("-"), std::nullopt},
      {str("1e"), std::nullopt},
      {str("1e+"), std::nullopt},
      {str("0x10"), std::nullopt},
      {str("nan(1)"), std::nullopt},
      {str("infin"), std::nullopt},
      {str("1_000"), std::nullopt},
      {str("\xFF"
           "1"),
       std::nullopt},
      {PDFObject(true), std::nullopt},
      {PDFObject(), std::nullopt},
      {PDFObject::name("1"), std::nullopt},
      {PDFObject(PdfArray{PDFObject(1.0)}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = safe_float(c.obj);
    ASSERT_EQ(v.has_value(), c.out.has_value()) << testing::PrintToString(c.obj.type_name());
    if (!v) continue;
    // NaN is unequal even to itself, so EXPECT_EQ would fail here on a correct result.
    if (std::isnan(*c.out)) {
      EXPECT_TRUE(std::isnan(*v));
    } else {
      EXPECT_EQ(*v, *c.out);
      // Equality treats -0 and 0 as the same, so the sign needs its own check.
      EXPECT_EQ(std::signbit(*v), std::signbit(*c.out));
    }
  }
  EXPECT_TRUE(std::signbit(*safe_float(str("-1e-400"))));
}

// Nothing is converted here: 2.0 and the text 5 are refused although safe_float takes such values.
TEST(Casting, SafeIntOnlyTakesInts) {
  EXPECT_EQ(safe_int(PDFObject(5)), 5);
  EXPECT_EQ(safe_int(PDFObject(std::int64_t{-9223372036854775807 - 1})), std::int64_t{-9223372036854775807 - 1});
  EXPECT_EQ(safe_int(PDFObject(2.0)), std::nullopt);
  EXPECT_EQ(safe_int(str("5")), std::nullopt);
  EXPECT_EQ(safe_int(PDFObject(true)), std::nullopt);
}

TEST(Casting, TuplesNeedEveryMember) {
  const PDFObject one(1), half(0.5), zero_s = str("0"), bad = str("x"), null;
  EXPECT_EQ(safe_rgb(one, half, zero_s), (std::array<double, 3>{1, 0.5, 0}));
  EXPECT_EQ(safe_rgb(one, null, zero_s), std::nullopt);
  EXPECT_EQ(safe_cmyk(one, half, zero_s, one), (std::array<double, 4>{1, 0.5, 0, 1}));
  EXPECT_EQ(safe_cmyk(one, half, zero_s, bad), std::nullopt);
  EXPECT_EQ(safe_float_quadruple(bad, one, one, one), std::nullopt);
  EXPECT_EQ(safe_rect(one, half, zero_s, one), (Rect{1, 0.5, 0, 1}));
  EXPECT_EQ(safe_matrix(one, zero_s, zero_s, one, half, str("-2")), (Matrix{1, 0, 0, 1, 0.5, -2}));
  EXPECT_EQ(safe_matrix(one, zero_s, zero_s, one, half, PDFObject(PdfDict{})), std::nullopt);
}

TEST(Casting, SafeRectList) {
  // The fifth element can't convert, yet the list is accepted, so just the first four count.
  PdfArray five{PDFObject(0), PDFObject(0), PDFObject(10), str("20"), str("x")};
  EXPECT_EQ(safe_rect_list(PDFObject(five)), (std::array<double, 4>{0, 0, 10, 20}));
  PdfArray three{PDFObject(0), PDFObject(0), PDFObject(10)};
  EXPECT_EQ(safe_rect_list(PDFObject(three)), std::nullopt);
  PdfArray bad{PDFObject(0), PDFObject(), PDFObject(10), PDFObject(1)};
  EXPECT_EQ(safe_rect_list(PDFObject(bad)), std::nullopt);
  EXPECT_EQ(safe_rect_list(PDFObject(PdfDict{})), std::nullopt);
  EXPECT_EQ(safe_rect_list(str("0 0 1 1")), std::nullopt);
}
