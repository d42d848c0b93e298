// Reads the 'cmap' table of an arbitrary font program.
#include <cstddef>
#include <cstdint>

#include "font/truetype.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto map = marlven::create_unicode_map_from_ttf(marlven::ByteView(data, size));
  if (map) (void)map->get_unichr(0);
  return 0;
}
