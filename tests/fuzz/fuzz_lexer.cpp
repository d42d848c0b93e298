// Tokenizes arbitrary bytes to the end, skipping every error and reading on,
// as the callers that tolerate damaged input do. Every call must make
// progress, so the loop is bounded by the input's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "parser/lexer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlven;
  PSBaseParser parser(ByteView(data, size));
  std::size_t calls = 0;
  while (true) {
    const std::size_t before = parser.tell();
    auto token = parser.next_token();
    if (++calls > size + 1) std::abort();  // no progress
    if (token && !*token) break;
    if (parser.tell() <= before || parser.tell() > size) std::abort();
    if (token) {
      const PositionedToken& t = **token;
      if (t.pos < before || t.pos >= parser.tell()) std::abort();
      // A bare word converts back to the bytes it was read from.
      if (const Keyword* kw = t.token.if_keyword()) {
        ByteView spelled = kw->as_bytes();
        if (Keyword::from_bytes(spelled) != *kw) std::abort();
      }
    }
  }
  // Seeking anywhere, also past the end, and reading on stays in bounds.
  if (size > 0) {
    parser.set_pos(data[0] % (size + 2));
    for (int i = 0; i < 4; ++i) {
      auto t = parser.next_token();
      if (t && !*t) break;
    }
  }
  return 0;
}
