// A plain LZW encoder for round trips in tests and benchmarks: 9- to 12-bit
// codes, most significant bit first, a clear code first and after 4000
// entries, with the code-width switch the decoder applies for `early`
// (1: one code early, 0: at the power of two).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "model/bytes.hpp"

namespace marlven::testing {

inline Bytes lzw_encode(ByteView data, int early) {
  Bytes out;
  std::uint64_t acc = 0;
  int nbits = 0;
  auto put = [&](unsigned code, int width) {
    acc = acc << width | code;
    nbits += width;
    while (nbits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc >> (nbits - 8)));
      nbits -= 8;
    }
  };
  // trie[node][byte]: the child node, -1 when absent; node 0 is the root.
  std::vector<std::array<int, 256>> trie;
  std::vector<unsigned> code_of;
  unsigned next = 258;
  auto width = [&] {
    const unsigned n = std::max(next, 259u) - 1 + static_cast<unsigned>(early);
    int w = 9;
    while (w < 12 && n >= (1u << w)) ++w;
    return w;
  };
  auto reset = [&] {
    trie.assign(257, {});
    for (auto& t : trie) t.fill(-1);
    code_of.assign(257, 0);
    for (unsigned c = 0; c < 256; ++c) {
      trie[0][c] = static_cast<int>(c + 1);
      code_of[c + 1] = c;
    }
    next = 258;
  };
  reset();
  put(256, 9);
  int node = -1;
  for (std::uint8_t c : data) {
    if (node < 0) {
      node = trie[0][c];
      continue;
    }
    const auto n = static_cast<std::size_t>(node);
    if (trie[n][c] >= 0) {
      node = trie[n][c];
      continue;
    }
    put(code_of[n], width());
    trie[n][c] = static_cast<int>(trie.size());
    trie.emplace_back();
    trie.back().fill(-1);
    code_of.push_back(next++);
    if (next == 4000) {
      put(256, width());
      reset();
    }
    node = trie[0][c];
  }
  if (node >= 0) put(code_of[static_cast<std::size_t>(node)], width());
  put(257, width());
  if (nbits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - nbits)));
  return out;
}

}  // namespace marlven::testing
