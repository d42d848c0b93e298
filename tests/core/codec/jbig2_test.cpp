// JBIG2 segments: reading the embedded form and writing standalone files.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "codec/jbig2.hpp"
#include "test_util.hpp"

namespace marlven {
namespace {

using testing_util::hex;

// A failed read is reported here and gives an empty list, so the caller goes on; callers therefore
// check the size before they index.
std::vector<Jbig2Segment> read(const Bytes& data) {
  Jbig2StreamReader reader(data);
  auto segs = reader.get_segments();
  EXPECT_TRUE(segs.has_value());
  return segs ? std::move(*segs) : std::vector<Jbig2Segment>{};
}

// `data_length` is taken before the move empties `data`, so header and payload agree. The
// retention flags keep their defaults; `with_refs` fills them in.
Jbig2Segment segment(std::uint32_t number, std::uint8_t type, std::uint32_t page, Bytes data = {}) {
  Jbig2Segment s;
  s.number = number;
  s.flags.seg_type = type;
  s.page_assoc = page;
  s.data_length = static_cast<std::uint32_t>(data.size());
  s.raw_data = std::move(data);
  return s;
}

// Writes into an empty buffer, so the count the writer returns must equal the buffer's final size.
// `fix` lets the writer close an open page.
Bytes file_of(const std::vector<Jbig2Segment>& segs, bool fix = true) {
  Bytes out;
  Jbig2StreamWriter writer(out);
  auto n = writer.write_file(segs, fix);
  EXPECT_TRUE(n.has_value());
  EXPECT_EQ(n.value_or(0), out.size());
  return out;
}

// These 13 bytes come before the first segment; later tests strip them, as the reader is given
// bare segments.
const Bytes kFileHeader = hex("97 4A 42 32 0D 0A 1A 0A 01 00 00 00 01");

TEST(Jbig2, EmptyInputAndEmptyFile) {
  EXPECT_TRUE(read({}).empty());
  // Header, then one end-of-file segment numbered 2.
  Bytes expected = kFileHeader;
  const Bytes eof = hex("00 00 00 02 33 00 00 00 00 00 00");
  expected.insert(expected.end(), eof.begin(), eof.end());
  EXPECT_EQ(file_of({}), expected);
  // 13 header bytes and 11 for the segment: number 4, type 1, reference count 1, page 1, length 4.
  EXPECT_EQ(file_of({}).size(), 24u);
}

// Segments encoded, read back and compared field by field; `header` is the
// encoding's expected prefix.
struct RoundTripCase {
  const char* what;
  Jbig2Segment seg;
  Bytes header;
};

class Jbig2RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(Jbig2RoundTrip, EncodesAndReadsBack) {
  const RoundTripCase& c = GetParam();
  const Bytes enc = Jbig2StreamWriter::encode_segment(c.seg);
  ASSERT_GE(enc.size(), c.header.size());
  // Comparing raw bytes catches a mistake that writer and reader share, which the round trip alone
  // would hide.
  EXPECT_EQ(Bytes(enc.begin(), enc.begin() + static_cast<std::ptrdiff_t>(c.header.size())), c.header);
  const auto back = read(enc);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].number, c.seg.number);
  EXPECT_EQ(back[0].retention_flags.ref_segments, c.seg.retention_flags.ref_segments);
  EXPECT_EQ(back[0].page_assoc, c.seg.page_assoc);
  EXPECT_EQ(back[0].raw_data, c.seg.raw_data);
}

// The segment's number sets the width of each reference: 5 gives one byte, 300 two and 70000 four.
// The two data bytes account for the 00000002 in the expected headers. The count must be read
// before `refs` is moved away.
Jbig2Segment with_refs(std::uint32_t number, std::vector<std::uint32_t> refs, std::uint32_t page = 1) {
  Jbig2Segment s = segment(number, 6, page, hex("AA BB"));
  s.retention_flags.ref_count = static_cast<std::uint32_t>(refs.size());
  s.retention_flags.ref_segments = std::move(refs);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Jbig2RoundTrip,
    ::testing::Values(
        // number, flags, count 1 short form, 1-byte ref, page, length
        RoundTripCase{"small number: 1-byte refs", with_refs(5, {3}), hex("00000005 06 20 03 01 00000002")},
        RoundTripCase{"number 300: 2-byte refs", with_refs(300, {299}), hex("0000012C 06 20 012B 01 00000002")},
        RoundTripCase{"number 70000: 4-byte refs", with_refs(70000, {69999}),
                      hex("00011170 06 20 0001116F 01 00000002")},
        RoundTripCase{"page 300 forces the long page field", with_refs(7, {}, 300), hex("00000007 46 00 0000012C")},
        RoundTripCase{"six refs: long count form", with_refs(9, {1, 2, 3, 4, 5, 6}),
                      hex("00000009 06 E0000006 00 01 02 03 04 05 06 01")}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Jbig2, ShortFormCountFiveIsReadAndWrittenLong) {
  // Retention byte 0xA0: count 5 in the short form.
  const Bytes in = hex("00000009 06 A0 01 02 03 04 05 01 00000000");
  const auto segs = read(in);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].retention_flags.ref_count, 5u);
  EXPECT_EQ(segs[0].retention_flags.ref_segments, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  // 0xA0 >> 5 is 5, the short count. The writer puts five references in the long form: top three
  // bits 7, the count in the other 29, then a retention byte. The output is thus four bytes longer
  // than the input.
  const Bytes out = Jbig2StreamWriter::encode_segment(segs[0]);
  EXPECT_EQ(out, hex("00000009 06 E0000005 00 01 02 03 04 05 01 00000000"));
}

// Stopping early is no error: `read` still expects a value, and the segments before the stop are
// kept.
TEST(Jbig2, ReadingStopsAtWhatCannotBeRead) {
  const Bytes one = hex("00000001 30 00 01 00000002 AB CD");  // page information, 2 bytes
  struct Case {
    const char* what;
    Bytes tail;
    // Includes the leading segment, so 1 means the tail gave none and 3 that both of its segments
    // were read.
    std::size_t segments;  // segments read in all
  } cases[] = {
      {"last segment cut inside its data", hex("00000002 26 00 01 00000010 01 02"), 1},
      {"header cut inside the page field", hex("00000002 66 00 00 00"), 1},
      {"generic region of unknown length", hex("00000002 26 00 01 FFFFFFFF 01 02 03"), 1},
      // Type 0 of unknown length keeps no data: the next header follows.
      {"other type of unknown length", hex("00000002 00 00 01 FFFFFFFF 00000003 31 00 01 00000000"), 3},
      // 2^29 - 1 referred-to segments announced in a dozen bytes.
      {"long-form count without its bytes", hex("00000002 06 FFFFFFFF 00 01 02"), 1},
      {"end of file does not stop reading", hex("00000002 33 00 00 00000000 00000003 31 00 01 00000000"), 3},
  };
  for (const Case& c : cases) {
    Bytes in = one;
    in.insert(in.end(), c.tail.begin(), c.tail.end());
    const auto segs = read(in);
    EXPECT_EQ(segs.size(), c.segments) << c.what;
    // A wrong count above does not end the test, so an empty list must not be indexed.
    if (!segs.empty()) {
      EXPECT_EQ(segs[0].raw_data, hex("AB CD")) << c.what;
    }
  }
}

// New numbers follow the last segment's: end of page (49) takes last + 1, end of file (51) takes
// last + 2 and page 0. A page already closed leaves a gap, so 3 comes after 1. After 0xFFFFFFFF
// the two numbers are 0 and 1.
TEST(Jbig2, FileClosesTheOpenPage) {
  struct Case {
    const char* what;
    std::vector<Jbig2Segment> segs;
    // (number, type, page) of the segments written after the input.
    std::vector<std::array<std::uint32_t, 3>> added;
  } cases[] = {
      {"open page gains end of page and end of file",
       {segment(0, 48, 1, hex("00")), segment(1, 38, 1, hex("01"))},
       {{2, 49, 1}, {3, 51, 0}}},
      {"closed page gains only end of file, still last + 2",
       {segment(0, 48, 1, hex("00")), segment(1, 49, 1)},
       {{3, 51, 0}}},
      {"page above 255 keeps its long field", {segment(4, 48, 300, hex("00"))}, {{5, 49, 300}, {6, 51, 0}}},
      {"numbers wrap modulo 2^32", {segment(0xFFFFFFFFu, 48, 1, hex("00"))}, {{0, 49, 1}, {1, 51, 0}}},
  };
  for (const Case& c : cases) {
    const Bytes file = file_of(c.segs);
    ASSERT_EQ(Bytes(file.begin(), file.begin() + 13), kFileHeader) << c.what;
    const auto back = read(Bytes(file.begin() + 13, file.end()));
    // Must stop here on a mismatch, since the loop indexes the added segments that follow the
    // input ones.
    ASSERT_EQ(back.size(), c.segs.size() + c.added.size()) << c.what;
    for (std::size_t i = 0; i < c.added.size(); ++i) {
      const Jbig2Segment& s = back[c.segs.size() + i];
      EXPECT_EQ(s.number, c.added[i][0]) << c.what;
      EXPECT_EQ(s.flags.seg_type, c.added[i][1]) << c.what;
      EXPECT_EQ(s.page_assoc, c.added[i][2]) << c.what;
      EXPECT_EQ(s.data_length, 0u) << c.what;
    }
  }
  // Without fix_last_page: end of file only, last + 1.
  const Bytes plain = file_of({segment(3, 48, 1)}, false);
  const auto back = read(Bytes(plain.begin() + 13, plain.end()));
  // Page 1 stays open: just the input segment and the end of file are there, and no number is set
  // aside, so 4 follows 3.
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].number, 4u);
  EXPECT_EQ(back[1].flags.seg_type, 51);
}

}  // namespace
}  // namespace marlven
