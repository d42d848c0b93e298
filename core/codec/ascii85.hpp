// The ASCII85Decode and ASCIIHexDecode filters. Both are lenient: bytes
// outside their alphabet are skipped, a short final group still decodes,
// and only passing `limit` without a `cut` flag makes them fail
// (OutputBuffer::stop), or `meter` refusing room.
#pragma once

#include "codec/output_buffer.hpp"

namespace marlven {

// ASCII85: an optional leading "<~" is dropped and the data ends at its first
// '~'; 'z' stands for five '!' wherever it appears; groups wrap modulo 2^32;
// a final group of n characters (padded with 'u') yields n - 1 bytes.
Result<Bytes> ascii85decode(ByteView data, OutputLimit limit = {}, MemoryMeter* meter = nullptr, bool* cut = nullptr);

// ASCIIHex: hex digits pair into bytes up to the first '>'; everything else
// is skipped; a lone final digit gives its high nibble.
Result<Bytes> asciihexdecode(ByteView data, OutputLimit limit = {}, MemoryMeter* meter = nullptr, bool* cut = nullptr);

}  // namespace marlven
