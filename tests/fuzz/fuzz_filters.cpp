// Feeds one input to every stream filter; the first byte picks the filter,
// the LZW rule and whether an output limit applies.
#include <cstddef>
#include <cstdint>

#include "codec/ascii85.hpp"
#include "codec/lzw.hpp"
#include "codec/runlength.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const marlven::ByteView in(data + 1, size - 1);
  const marlven::OutputLimit limit =
      (selector & 0x10) ? marlven::OutputLimit(std::size_t{1} << (selector >> 5)) : marlven::OutputLimit(1u << 24);
  switch (selector & 0x7) {
    case 0:
      (void)marlven::ascii85decode(in, limit);
      break;
    case 1:
      (void)marlven::asciihexdecode(in, limit);
      break;
    case 2:
      (void)marlven::rldecode(in, limit);
      break;
    case 3:
      (void)marlven::lzwdecode_with_earlychange(in, 0, limit);
      break;
    default:
      (void)marlven::lzwdecode(in, limit);
      break;
  }
  return 0;
}
