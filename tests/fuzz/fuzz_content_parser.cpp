// The content parser over one to three streams, compared token for token
// with the literal reference restart of the tests, and read one operation
// at a time against its own tokens. Input layout: two bytes
// choose the split points (each taken modulo the length + 1), the rest is
// the content. The reference is quadratic on hostile input, so inputs are
// kept short.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../core/interp/content_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlven;
  if (size < 2 || size > 4096) return 0;
  const std::uint8_t* body = data + 2;
  const std::size_t n = size - 2;
  std::size_t a = data[0] % (n + 1), b = data[1] % (n + 1);
  if (a > b) std::swap(a, b);
  auto streams = [&] {
    return std::vector<SharedBytes>{SharedBytes::view(nullptr, body, a), SharedBytes::view(nullptr, body + a, b - a),
                                    SharedBytes::view(nullptr, body + b, n - b)};
  };
  PDFContentParser fast(streams());
  testing::LiteralContentParser slow(streams());
  std::size_t count = 0;
  std::vector<PositionedContentToken> tokens;
  while (true) {
    auto x = fast.next_with_pos();
    auto y = slow.next_with_pos();
    if (x.has_value() != y.has_value()) std::abort();
    if (!x) break;
    if (!testing::same_token(*x, *y)) std::abort();
    if (x->pos > n) std::abort();
    if (++count > 4 * n + 4) std::abort();  // every token costs input
    tokens.push_back(std::move(*x));
  }
  if (testing::operations_differ(streams(), tokens)) std::abort();
  // The restart reads each byte a bounded number of times. bytes_read counts
  // the bytes the readers consume, comment text included; no reader examines
  // more than it, or next_token after its give-up, consumes (a comment's end
  // is found by a scan that stops there, not a search of the whole stream),
  // so the count bounds the work.
  if (fast.stats().bytes_read > 16 * n + 16) std::abort();
  return 0;
}
