/*
 * Turns the bytes of embedded JBIG2 data into segment records and back. Reading moves a cursor
 * over a borrowed view through one header after another, and the cursor advances the reader's own
 * position, so a later call goes on from where the last one stopped. Writing encodes each record
 * separately and appends it behind a file header, then adds closing segments built as ordinary
 * records. Both directions take the width of referred-to numbers from the same function, so they
 * agree on the header layout.
 */
#include "codec/jbig2.hpp"

#include <optional>

namespace marlven {

namespace {

// Width of a referred-to segment number in a header, by the referring
// segment's own number.
std::size_t ref_width(std::uint32_t number) noexcept {
  if (number <= 256) return 1;
  if (number <= 65536) return 2;
  return 4;
}

// A bounds-checked big-endian cursor; every read answers nothing when the
// bytes are not all there.
class Cursor {
 public:
  Cursor(ByteView data, std::size_t& pos) noexcept : data_(data), pos_(pos) {}

  // Does not wrap below zero: the position moves only after a check against this value, so it
  // never passes the end of the data.
  std::size_t left() const noexcept { return data_.size() - pos_; }
  std::optional<std::uint32_t> read_be(std::size_t width) noexcept {
    if (left() < width) return std::nullopt;
    std::uint32_t v = 0;
    // The first byte ends up highest: 01 02 gives 0x0102. A width above 4 would push the leading
    // bytes out of the 32-bit result.
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | data_[pos_ + i];
    pos_ += width;
    return v;
  }
  // The view points into the input and copies nothing, so whatever must outlive the input has to
  // be copied from it.
  std::optional<ByteView> take(std::size_t n) noexcept {
    if (left() < n) return std::nullopt;
    ByteView out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  ByteView data_;
  std::size_t& pos_;
};

// One segment at the cursor, or nothing when it cannot be read whole. The
// cursor is left wherever reading stopped; the caller stops too.
std::optional<Jbig2Segment> read_segment(Cursor& c) {
  Jbig2Segment seg;
  const auto number = c.read_be(4);
  if (!number) return std::nullopt;
  seg.number = *number;
  const auto flags = c.read_be(1);
  if (!flags) return std::nullopt;
  seg.flags.deferred = (*flags & 0x80) != 0;
  seg.flags.page_assoc_long = (*flags & 0x40) != 0;
  seg.flags.seg_type = static_cast<std::uint8_t>(*flags & 0x3F);

  const auto first = c.read_be(1);
  if (!first) return std::nullopt;
  Jbig2RetentionFlags& rf = seg.retention_flags;
  if (*first < 0xE0) {
    // Short form: the count is in the top three bits and five flags lie below. 0x45 gives count 2
    // with flags 0 and 2 set; all five flags are kept whatever the count.
    rf.ref_count = *first >> 5;
    rf.retain_segments.reserve(5);
    for (int bit = 0; bit < 5; ++bit) rf.retain_segments.push_back(((*first >> bit) & 1) != 0);
  } else {
    const auto rest = c.read_be(3);
    if (!rest) return std::nullopt;
    // The long form spreads over four bytes, with the top three bits as its marker: E0 00 00 05
    // gives count 5.
    rf.ref_count = ((*first << 24) | *rest) & 0x1FFFFFFFu;
    // Up to 2^29 - 1 referred-to segments: the retention bytes (and below,
    // the numbers) must be in the data before the lists are sized.
    const std::size_t retention_bytes = (std::size_t{rf.ref_count} + 8) / 8;
    // One bit per referred-to segment plus one for the segment itself, rounded up to whole bytes:
    // 7 references take 1 byte, 8 take 2. The padding bits are kept as flags too.
    const auto bits = c.take(retention_bytes);
    if (!bits) return std::nullopt;
    rf.retain_segments.reserve(retention_bytes * 8);
    for (std::uint8_t byte : *bits)
      for (int bit = 0; bit < 8; ++bit) rf.retain_segments.push_back(((byte >> bit) & 1) != 0);
  }
  const std::size_t width = ref_width(seg.number);
  // This check lets the loop below dereference each read without testing it. The count is below
  // 2^29 and the width at most 4, so the product fits even in 32 bits.
  if (std::size_t{rf.ref_count} * width > c.left()) return std::nullopt;
  rf.ref_segments.reserve(rf.ref_count);
  for (std::uint32_t i = 0; i < rf.ref_count; ++i) rf.ref_segments.push_back(*c.read_be(width));

  const auto page = c.read_be(seg.flags.page_assoc_long ? 4 : 1);
  if (!page) return std::nullopt;
  seg.page_assoc = *page;
  const auto length = c.read_be(4);
  if (!length) return std::nullopt;
  seg.data_length = *length;
  if (seg.data_length == kJbig2UnknownLength) {
    // The end of an immediate generic region of unknown length would have
    // to be found by scanning its data, which is not done.
    if (seg.flags.seg_type == kJbig2ImmediateGenericRegion) return std::nullopt;
    // Other types keep just their header, and the next segment is read from right after the length
    // field.
    return seg;
  }
  const auto data = c.take(seg.data_length);
  if (!data) return std::nullopt;
  seg.raw_data.assign(data->begin(), data->end());
  return seg;
}

void put_be(Bytes& out, std::uint32_t v, std::size_t width) {
  // The test comes before the decrement, so the unsigned index stops at 0 without wrapping. Bits
  // of the value above the width are dropped.
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The length stays 0 and there is no data, so the encoded segment is a bare header.
Jbig2Segment closing_segment(std::uint32_t number, std::uint8_t type, std::uint32_t page_assoc) {
  Jbig2Segment seg;
  seg.number = number;
  seg.flags.seg_type = type;
  seg.flags.page_assoc_long = page_assoc > 255;
  seg.page_assoc = page_assoc;
  return seg;
}

}  // namespace

Result<std::vector<Jbig2Segment>> Jbig2StreamReader::get_segments() {
  std::vector<Jbig2Segment> segments;
  Cursor c(data_, pos_);
  // Ends because each segment read takes at least 11 bytes: number 4, flags 1, count 1, page 1 and
  // length 4.
  while (c.left() > 0) {
    std::optional<Jbig2Segment> seg = read_segment(c);
    if (!seg) break;
    segments.push_back(std::move(*seg));
  }
  return segments;
}

Bytes Jbig2StreamWriter::encode_segment(const Jbig2Segment& seg) {
  const Jbig2RetentionFlags& rf = seg.retention_flags;
  const std::size_t width = ref_width(seg.number);
  // A page number of 256 or more forces the 4-byte field even when the flag is clear; a set flag
  // is honoured for small numbers too, so a segment that was read keeps its field size.
  const bool long_page = seg.flags.page_assoc_long || seg.page_assoc >= 256;
  Bytes out;
  out.reserve(4 + 1 + 4 + (std::size_t{rf.ref_count} + 8) / 8 + rf.ref_segments.size() * width + 4 + 4 +
              seg.raw_data.size());
  put_be(out, seg.number, 4);
  out.push_back(static_cast<std::uint8_t>((seg.flags.deferred ? 0x80 : 0) | (long_page ? 0x40 : 0) |
                                          (seg.flags.seg_type & 0x3F)));
  // Flags missing from the list are written as 0, so it may be shorter than the count calls for.
  const auto retained = [&](std::size_t i) { return i < rf.retain_segments.size() && rf.retain_segments[i]; };
  if (rf.ref_count <= 4) {
    std::uint8_t b = static_cast<std::uint8_t>(rf.ref_count << 5);
    for (std::size_t i = 0; i < 5; ++i)
      if (retained(i)) b |= static_cast<std::uint8_t>(1u << i);
    out.push_back(b);
  } else {
    put_be(out, (rf.ref_count & 0x1FFFFFFFu) | 0xE0000000u, 4);
    const std::size_t bytes = (std::size_t{rf.ref_count} + 8) / 8;
    for (std::size_t k = 0; k < bytes; ++k) {
      std::uint8_t b = 0;
      for (std::size_t j = 0; j < 8; ++j)
        if (retained(8 * k + j)) b |= static_cast<std::uint8_t>(1u << j);
      out.push_back(b);
    }
  }
  // The list is written as it stands, while the header states the count; the two must agree for
  // the result to be readable.
  for (std::uint32_t ref : rf.ref_segments) put_be(out, ref, width);
  if (long_page) {
    put_be(out, seg.page_assoc, 4);
  } else {
    out.push_back(static_cast<std::uint8_t>(seg.page_assoc));
  }
  // The stated length is written, not the size of the data, which keeps an unknown length as it
  // was. A caller that changes the data must update the length as well.
  put_be(out, seg.data_length, 4);
  out.insert(out.end(), seg.raw_data.begin(), seg.raw_data.end());
  return out;
}

Result<std::size_t> Jbig2StreamWriter::write_file(const std::vector<Jbig2Segment>& segments, bool fix_last_page) {
  static constexpr std::uint8_t kHeader[] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 1};
  // The vector may already hold bytes; they are left out of the returned count.
  const std::size_t start = out_.size();
  out_.insert(out_.end(), std::begin(kHeader), std::end(kHeader));
  bool page_open = false;
  std::uint32_t last_page = 0;
  std::uint32_t last_number = 0;
  for (const Jbig2Segment& seg : segments) {
    const Bytes encoded = encode_segment(seg);
    out_.insert(out_.end(), encoded.begin(), encoded.end());
    last_number = seg.number;
    if (seg.flags.seg_type == kJbig2EndOfPage) {
      page_open = false;
    } else if (seg.page_assoc != 0) {
      page_open = true;
      last_page = seg.page_assoc;
    }
  }
  // Numbers count on from the last segment's and wrap modulo 2^32 (the
  // unsigned arithmetic below); without segments they start from 0.
  if (fix_last_page && page_open) {
    // If the last segment is number 7 on a page still open, this one becomes number 8 on the same
    // page.
    const Bytes eop = encode_segment(closing_segment(last_number + 1, kJbig2EndOfPage, last_page));
    out_.insert(out_.end(), eop.begin(), eop.end());
  }
  const std::uint32_t eof_number = last_number + (fix_last_page ? 2u : 1u);
  const Bytes eof = encode_segment(closing_segment(eof_number, kJbig2EndOfFile, 0));
  out_.insert(out_.end(), eof.begin(), eof.end());
  return out_.size() - start;
}

}  // namespace marlven
