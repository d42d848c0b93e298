/*
 * A table of inputs runs through the strict form of the preparation, each row giving either the
 * prepared text or the exact error message. The rows cover mapping, NFKC, prohibited characters,
 * the bidirectional rule and malformed UTF-8. Separate checks then relax the unassigned rule and
 * probe the table of right-to-left characters directly.
 */
#include <gtest/gtest.h>

#include "document/saslprep.hpp"

using namespace marlven;

TEST(SaslPrep, MapsNormalisesAndChecks) {
  struct Case {
    const char* in;
    const char* out;  // null: fails with `error`
    const char* error;
  } cases[] = {
      {"", "", nullptr},
      {"I\u00adX", "IX", nullptr},  // mapped to nothing
      {"user", "user", nullptr},
      {"USER", "USER", nullptr},
      {"\u00aa", "a", nullptr},  // NFKC
      {"\u2168", "IX", nullptr},
      {"a\u00a0b\u3000c", "a b c", nullptr},  // non-ASCII spaces
      {"\u00ad", "", nullptr},                // nothing left
      {"\u0007", nullptr, "SASLprep: failed prohibited character check"},
      {"a\U0001F600", nullptr, "SASLprep: failed prohibited character check"},  // unassigned in 3.2
      {"\u05d0\u05d1", "\u05d0\u05d1", nullptr},
      {"\u05d0"
       "1",
       nullptr, "SASLprep: failed bidirectional check"},
      {"ab\u05d0cd", nullptr, "SASLprep: failed prohibited character check"},
      {"\u05d0a\u05d1", nullptr, "SASLprep: failed prohibited character check"},
      {"\xff", nullptr, "SASLprep: invalid UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = saslprep_utf8(c.in, true);
    // An expected empty result has to be written as "" because a null `out` selects the failure
    // branch.
    if (c.out) {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // Unassigned code points pass when allowed.
  EXPECT_TRUE(saslprep_utf8("a\U0001F600", false).has_value());
  // Hebrew and Arabic letters belong to the table, Latin ones do not.
  EXPECT_TRUE(in_table_d1(U'\u05d0'));
  EXPECT_TRUE(in_table_d1(U'\u0627'));
  EXPECT_FALSE(in_table_d1(U'a'));
}
