// Reads the built-in encoding of an arbitrary embedded font program.
// Layout: one selector byte (even: Type 1, odd: CFF), then the program.
#include <cstddef>
#include <cstdint>

#include "font/embedded_encoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto kind = data[0] % 2 == 0 ? marlven::EmbeddedProgram::Type1 : marlven::EmbeddedProgram::Cff;
  auto map = marlven::embedded_encoding(kind, marlven::ByteView(data + 1, size - 1));
  if (map) (void)map->get(0);
  return 0;
}
