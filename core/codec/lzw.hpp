// The LZWDecode filter: most-significant-bit-first codes of 9 to 12 bits
// over 8-bit literals, 256 = clear table, 257 = end of data.
#pragma once

#include <cstdint>

#include "codec/output_buffer.hpp"

namespace marlven {

// `early_change` 0 widens the codes as late as possible; any other value one
// code early (the PDF default). Decoding stops at the end-of-data code, at
// the end of the input or at the first code that cannot be decoded; the
// bytes produced until then are the result. Fails only when `limit` would be
// passed without a `cut` flag (OutputBuffer::stop) or `meter` refuses room.
Result<Bytes> lzwdecode_with_earlychange(ByteView data, std::int32_t early_change, OutputLimit limit = {},
                                         MemoryMeter* meter = nullptr, bool* cut = nullptr);
inline Result<Bytes> lzwdecode(ByteView data, OutputLimit limit = {}) {
  return lzwdecode_with_earlychange(data, 1, limit);
}

}  // namespace marlven
