// JBIG2 segments: reading the embedded form an image stream holds (segment
// headers and data, no file header) and writing segments back out as a
// standalone file in the sequential organisation, for one page, with the
// closing end-of-page and end-of-file segments. Nothing here looks at what
// a segment's data means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/bytes.hpp"
#include "model/error.hpp"

namespace marlven {

inline constexpr std::uint8_t kJbig2ImmediateGenericRegion = 38;
inline constexpr std::uint8_t kJbig2EndOfPage = 49;
inline constexpr std::uint8_t kJbig2EndOfFile = 51;
// The data length that says "unknown": the data must be scanned for its end.
inline constexpr std::uint32_t kJbig2UnknownLength = 0xFFFFFFFFu;

struct Jbig2SegmentFlags {
  bool deferred = false;         // bit 7
  bool page_assoc_long = false;  // bit 6: 4-byte page association
  std::uint8_t seg_type = 0;     // bits 0 to 5
};

struct Jbig2RetentionFlags {
  std::vector<bool> retain_segments;        // retention bits in order, bit 0 first
  std::vector<std::uint32_t> ref_segments;  // referred-to segment numbers
  std::uint32_t ref_count = 0;              // the count as the header states it
};

struct Jbig2Segment {
  std::uint32_t number = 0;
  Jbig2SegmentFlags flags;
  Jbig2RetentionFlags retention_flags;
  std::uint32_t page_assoc = 0;
  std::uint32_t data_length = 0;  // as stated; kJbig2UnknownLength stays so
  Bytes raw_data;                 // empty when data_length is 0 or unknown
};

// Reads segments from a borrowed byte range.
class Jbig2StreamReader {
 public:
  explicit Jbig2StreamReader(ByteView data) noexcept : data_(data) {}

  // The complete segments from the current position to the end, in order.
  // Reading stops, without error, at the first segment that is cut off or
  // cannot be read (an immediate generic region of unknown length); the
  // segments before it are the result. Every count and length is checked
  // against the bytes left before anything of that size is allocated.
  Result<std::vector<Jbig2Segment>> get_segments();

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// Appends to a borrowed byte vector.
class Jbig2StreamWriter {
 public:
  explicit Jbig2StreamWriter(Bytes& out) noexcept : out_(out) {}

  // Appends the 13-byte file header (one page, sequential), every segment,
  // an end-of-page segment when `fix_last_page` is set and a page is still
  // open after the last segment, and an end-of-file segment. Segment
  // numbers of the added segments count on from the last input segment's
  // number modulo 2^32. Returns the number of bytes appended.
  Result<std::size_t> write_file(const std::vector<Jbig2Segment>& segments, bool fix_last_page);

  // One segment's header and data. Counts above 4 use the long form;
  // referred-to numbers are 1, 2 or 4 bytes wide by the segment's number.
  static Bytes encode_segment(const Jbig2Segment& segment);

 private:
  Bytes& out_;
};

}  // namespace marlven
