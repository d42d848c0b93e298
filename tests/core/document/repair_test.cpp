// Box repair on raw bytes.
#include <gtest/gtest.h>

#include "document/repair.hpp"

namespace marlven {
namespace {

std::string repaired(const std::string& in) {
  Bytes out = repair::repair_bytes(as_bytes(in));
  // Swapping tokens within a box keeps the byte count, and PDF cross-reference offsets depend on
  // that: a longer or shorter result would shift the objects after the box.
  EXPECT_EQ(out.size(), in.size());
  return std::string(out.begin(), out.end());
}

TEST(Repair, Boxes) {
  // Where both strings are equal, the bytes must come back untouched.
  struct Case {
    std::string in;
    std::string out;
  };
  // Each axis is ordered by itself and numbers keep their spelling: in [+5 0 -5 1] the x pair
  // swaps to -5 and +5, while the y pair 0 and 1 stays. Separators hold their places. A box
  // without exactly four readable numbers is left alone, and an unclosed one does not stop a later
  // box from being repaired.
  const Case cases[] = {
      {"/MediaBox [612 792 0 0]", "/MediaBox [0 0 612 792]"},
      {"/MediaBox[ 100.5 0 0 50 ]", "/MediaBox[ 0 0 100.5 50 ]"},
      {"/CropBox [0 792 612 0]", "/CropBox [0 0 612 792]"},
      {"/MediaBox [0 0 612 792]", "/MediaBox [0 0 612 792]"},
      {"/MediaBox 12 0 R /CropBox [5 5 1 1]", "/MediaBox 12 0 R /CropBox [1 1 5 5]"},
      {"/MediaBox [0 0 612]", "/MediaBox [0 0 612]"},
      {"/MediaBox /Foo [4 0 2 0]", "/MediaBox /Foo [4 0 2 0]"},
      {"/MediaBox [9 0 612 abc]", "/MediaBox [9 0 612 abc]"},
      {"/MediaBox [+5 0 -5 1]", "/MediaBox [-5 0 +5 1]"},
      {"/MediaBox [1,5 0 0 1]", "/MediaBox [1,5 0 0 1]"},
      {"/MediaBox [1e2 0 5 1]", "/MediaBox [5 0 1e2 1]"},
      {"/MediaBox [nan 0 5 1]", "/MediaBox [nan 0 5 1]"},
      {"/MediaBox [INF 0 5 1]", "/MediaBox [5 0 INF 1]"},
      {"/MediaBox\t\n[\t3 2\n1 0\f]", "/MediaBox\t\n[\t1 0\n3 2\f]"},
      {"/MediaBoxes [4 0 2 0]", "/MediaBoxes [4 0 2 0]"},
      {"/MediaBox2 [4 0 2 0]", "/MediaBox2 [4 0 2 0]"},
      {"/MediaBox [30 0 2 0 /CropBox [3 0 1 0]", "/MediaBox [30 0 2 0 /CropBox [1 0 3 0]"},
      {"x /MediaBox [5 5 1 1] /MediaBox [", "x /MediaBox [1 1 5 5] /MediaBox ["},
      {"/MediaBox [5 5 1 1] /MediaBox [ /CropBox [4 4 2 2]", "/MediaBox [1 1 5 5] /MediaBox [ /CropBox [2 2 4 4]"},
      {"/MediaBox    ", "/MediaBox    "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(repaired(c.in), c.out) << c.in;
}

TEST(Repair, Tokens) {
  // Each separator is the white space before the token of the same index, so seps[2] is the two
  // spaces before "x"; what follows the last token comes back separately.
  auto [tokens, seps, trailing] = repair::parse_tokens(as_bytes(" 1\t22  x \n"));
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(std::string(tokens[1].begin(), tokens[1].end()), "22");
  EXPECT_EQ(std::string(seps[0].begin(), seps[0].end()), " ");
  EXPECT_EQ(std::string(seps[2].begin(), seps[2].end()), "  ");
  EXPECT_EQ(std::string(trailing.begin(), trailing.end()), " \n");
  // Three numbers make no box, so there is no value.
  EXPECT_FALSE(repair::reorder_box_content(as_bytes("1 2 3")).has_value());
  EXPECT_EQ(repair::reorder_box_content(as_bytes("\x00 1 2 3")), std::nullopt);
}

}  // namespace
}  // namespace marlven
