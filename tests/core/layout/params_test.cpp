/*
 * Checks that building the layout parameters rejects a bad boxes_flow and nothing else. A table of
 * flow values goes through both the factory and the separate validity test, which must agree, and
 * a second test passes extreme margins and expects them back unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "layout/params.hpp"

using namespace marlven;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// `accepted` is the expected verdict of both checks; an absent flow is valid too.
struct FlowCase {
  std::optional<double> flow;
  bool accepted;
};

class BoxesFlowRange : public ::testing::TestWithParam<FlowCase> {};

TEST_P(BoxesFlowRange, MakeAcceptsExactlyTheClosedUnitRange) {
  const FlowCase& c = GetParam();
  auto made = LAParams::make(0.5, 2.0, 0.5, 0.1, c.flow, false, false);
  ASSERT_EQ(made.has_value(), c.accepted);
  EXPECT_EQ(LAParams::boxes_flow_valid(c.flow), c.accepted);
  if (c.accepted) {
    // Presence must match before the value is dereferenced.
    ASSERT_EQ(made->boxes_flow.has_value(), c.flow.has_value());
    if (c.flow) {
      EXPECT_EQ(*made->boxes_flow, *c.flow);
      // EXPECT_EQ treats 0 and -0 as equal, so the sign is compared separately.
      EXPECT_EQ(std::signbit(*made->boxes_flow), std::signbit(*c.flow));  // -0 stays -0
    }
  } else {
    EXPECT_EQ(made.error().message, "boxes_flow should be None, or a number between -1 and +1");
  }
}

// nextafter(1.0, 2.0) is the smallest double above 1, so even the tightest overshoot must fail.
// NaN has to be refused as well, although it is neither below -1 nor above 1.
INSTANTIATE_TEST_SUITE_P(Cases, BoxesFlowRange,
                         ::testing::Values(FlowCase{std::nullopt, true}, FlowCase{0.5, true}, FlowCase{1.0, true},
                                           FlowCase{-1.0, true}, FlowCase{0.0, true}, FlowCase{-0.0, true},
                                           FlowCase{1.0000001, false}, FlowCase{-1.0000001, false},
                                           FlowCase{std::nextafter(1.0, 2.0), false}, FlowCase{kInf, false},
                                           FlowCase{-kInf, false}, FlowCase{kNaN, false}, FlowCase{-kNaN, false}));

TEST(LAParams, MakeStoresEveryFieldUncheckedApartFromBoxesFlow) {
  // Zero, negative, huge and NaN margins are the caller's choice.
  auto made = LAParams::make(-1.0, 0.0, kInf, kNaN, std::nullopt, true, true);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->line_overlap, -1.0);
  EXPECT_EQ(made->char_margin, 0.0);
  EXPECT_EQ(made->line_margin, kInf);
  // NaN never equals itself, so this field needs isnan.
  EXPECT_TRUE(std::isnan(made->word_margin));
  EXPECT_FALSE(made->boxes_flow.has_value());
  EXPECT_TRUE(made->detect_vertical);
  EXPECT_TRUE(made->all_texts);

  // The defaults of a plain record are the ones make() is given by callers
  // that fill in a missing record.
  const LAParams defaults;
  auto same = LAParams::make(0.5, 2.0, 0.5, 0.1, 0.5, false, false);
  ASSERT_TRUE(same.has_value());
  // Compares whole records, so changing a default without changing these arguments fails here.
  EXPECT_EQ(*same, defaults);
  EXPECT_TRUE(LAParams::boxes_flow_valid(defaults.boxes_flow));
}

}  // namespace
