// Parses a ToUnicode CMap and queries it, and again with small bounds
// (whose entry count and string work it checks); the first input byte also
// drives a CMap decode of the same bytes through ranges built from the map.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "font/cmap.hpp"
#include "font/unicode_map.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace marlven;
  ByteView bytes(data, size);
  UnicodeMap map = parse_tounicode_cmap(bytes);
  // The same stream for a font of one-byte codes, with a small entry bound.
  ToUnicodeLimits small;
  small.max_code = 0xFF;
  small.max_entries = 16;
  ToUnicodeReport report;
  const UnicodeMap bounded = parse_tounicode_cmap(bytes, small, &report);
  if (bounded.explicit_entries().size() > small.max_entries) __builtin_trap();
  if (report.string_bytes_scanned > 2 * size + 2) __builtin_trap();
  for (std::uint32_t cid : {0u, 1u, 0x20u, 0x41u, 0xA0u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu}) (void)map.get_unichr(cid);
  for (const BfRange& r : map.ranges()) {
    (void)map.get_unichr(r.cid_start);
    (void)map.get_unichr(r.cid_end);
  }
  CMap cmap;
  auto piece = [&](std::size_t at, std::size_t want) { return bytes.subspan(at, std::min(want, size - at)); };
  for (std::size_t i = 0; i + 3 <= size && i < 64; i += 3) {
    cmap.add_cid_range(piece(i, 1u + data[i] % 4u), piece(i + 1, 1u + data[i + 1] % 4u), data[i + 2]);
    cmap.add_code2cid(piece(i, 1u + data[i + 2] % 5u), static_cast<std::uint32_t>(i));
  }
  std::vector<std::uint32_t> out;
  cmap.decode_into(bytes, out);
  return 0;
}
