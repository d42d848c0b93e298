// The byte reader the structured fuzz targets decode their input with.
//
// Reads never fail: past the end every byte reads as zero, so any input
// decodes to some sequence of operations and values.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace marlven::fuzz {

struct FuzzInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;

  bool more() const { return pos < size; }
  std::uint8_t byte() { return pos < size ? data[pos++] : 0; }

  // Two bytes, high byte first.
  std::size_t count() {
    const std::size_t hi = byte();
    return hi << 8 | byte();
  }

  // A tagged number: a tag byte below `raw_from` maps through `small` to a
  // small value (so that boxes meet and coordinates repeat); any other tag is
  // followed by the eight bytes, high first, of any double (NaN, infinities
  // and huge values included).
  template <class Small>
  double number(std::uint8_t raw_from, Small&& small) {
    const std::uint8_t tag = byte();
    if (tag < raw_from) return small(tag);
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
    return std::bit_cast<double>(bits);
  }
};

}  // namespace marlven::fuzz
