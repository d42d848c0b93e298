// The RunLengthDecode filter.
#pragma once

#include "codec/output_buffer.hpp"

namespace marlven {

// Length byte 0-127: that many plus one literal bytes follow; 129-255: the
// next byte repeated 257 - b times; 128: end of data. A literal run longer
// than what is left skips just its length byte; a repeat code without its
// byte is dropped. Fails only when `limit` would be passed without a `cut`
// flag (OutputBuffer::stop) or `meter` refuses room.
Result<Bytes> rldecode(ByteView data, OutputLimit limit = {}, MemoryMeter* meter = nullptr, bool* cut = nullptr);

}  // namespace marlven
