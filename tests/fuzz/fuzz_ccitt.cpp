// Decodes the input as Group 4 data; the first two bytes give the width,
// the third the reversal flag and how the data is split into feeds.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/ccitt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t width = static_cast<std::size_t>(data[0]) << 8 | data[1];
  const bool reversed = data[2] & 1;
  const std::size_t chunk = std::size_t{1} + (data[2] >> 1);
  auto dec = marlven::CCITTFaxDecoder::create(width, false, reversed, std::size_t{1} << 22);
  if (!dec) return 0;
  for (std::size_t pos = 3; pos < size; pos += chunk) {
    const std::size_t n = std::min(chunk, size - pos);
    if (!dec->feedbytes(marlven::ByteView(data + pos, n))) break;
  }
  (void)dec->close();
  return 0;
}
