// Parses arbitrary bytes as PDF objects and as PostScript-style objects.
// The first byte picks the reader; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "parser/pdf_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlven;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ByteView input(data + 1, size - 1);
  if (mode & 1) {
    PSStackParser parser(input);
    std::size_t calls = 0;
    while (true) {
      auto obj = parser.next_object();
      if (++calls > input.size() + 1) std::abort();
      if (obj && !*obj) break;
    }
  } else {
    PDFParser parser(input);
    std::size_t calls = 0;
    while (parser.tell() < input.size()) {
      const std::size_t before = parser.tell();
      auto obj = parser.parse_object();
      if (++calls > input.size() + 1) std::abort();
      if (!obj && obj.error().kind() == ErrorKind::UnexpectedEof) break;
      if (obj) {
        // Copies and comparisons walk the whole tree.
        PDFObject copy = *obj;
        if (!(copy == *obj)) std::abort();  // the parser never yields NaN
      }
      if (parser.tell() == before && !obj) break;
    }
    (void)parser.remaining();
  }
  return 0;
}
