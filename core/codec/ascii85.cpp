/*
 * Decodes the two text encodings of binary data, base 85 and hexadecimal, into an OutputBuffer.
 * Both decoders try a block of 16 characters at once and fall back to one character at a time when
 * the block holds anything but plain digits. State carried between the two paths, a partial group
 * or a pending nibble, keeps the result the same whichever path runs. When the buffer has no room,
 * the decoder hands the bytes that did not fit to stop and returns its result.
 */
#include "codec/ascii85.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace marlven {

namespace {

constexpr std::size_t kBlock = 16;

inline bool all_base85(const std::uint8_t* p) {
  // '!' .. 'u' is 0x21 .. 0x75: one unsigned compare per byte.
  unsigned bad = 0;
  // Bytes below 0x21 wrap round to large values, so a space becomes 0xFF and fails like 'z', which
  // becomes 0x59. Collecting the results without a branch keeps the loop simple to vectorise.
  for (std::size_t k = 0; k < kBlock; ++k) bad |= static_cast<unsigned>(static_cast<std::uint8_t>(p[k] - 0x21) > 0x54);
  return bad == 0;
}

inline void put_be32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

Result<Bytes> ascii85decode(ByteView data, OutputLimit limit, MemoryMeter* meter, bool* cut) {
  if (data.size() >= 2 && data[0] == '<' && data[1] == '~') data = data.subspan(2);
  if (data.empty()) return Bytes{};
  if (const void* tilde = std::memchr(data.data(), '~', data.size()))
    data = data.first(static_cast<std::size_t>(static_cast<const std::uint8_t*>(tilde) - data.data()));
  if (data.empty()) return Bytes{};

  // Exact upper bound of the output: every 'z' gives four bytes, every other
  // byte at most 4/5 of one.
  const std::size_t zs = static_cast<std::size_t>(std::count(data.begin(), data.end(), std::uint8_t{'z'}));
  // Ten characters with one 'z' give 9 / 5 * 4 + 4 + 4 = 12. The last 4 covers what the division
  // rounds away, including a partial final group.
  const std::size_t bound = (data.size() - zs) / 5 * 4 + zs * 4 + 4;
  OutputBuffer out(limit, bound, meter, cut);

  std::uint32_t acc = 0;
  unsigned count = 0;
  const std::uint8_t* p = data.data();
  const std::uint8_t* const end = p + data.size();
  // A completed group that found no room, for OutputBuffer::stop.
  std::uint8_t group[4];
  // Appends one base-85 digit; a completed group is written out.
  auto digit = [&](std::uint32_t d) -> bool {
    acc = acc * 85u + d;
    if (++count == 5) {
      std::uint8_t* o = out.extend(4);
      if (o == nullptr) {
        put_be32(group, acc);
        return false;
      }
      put_be32(o, acc);
      acc = 0;
      count = 0;
    }
    return true;
  };

  while (p < end) {
    // The block path needs a group boundary, since it decodes from the first digit of a group. It
    // leaves count at 1, so four more digits go through the slow path before it can run again.
    if (count == 0 && end - p >= static_cast<std::ptrdiff_t>(kBlock) && all_base85(p)) {
      // Fast path: whole groups of plain characters; the 16 bytes make three
      // groups and leave one character pending.
      std::uint8_t* o = out.extend(12);
      if (o == nullptr) {
        std::uint8_t groups[12];
        for (int g = 0; g < 3; ++g) {
          std::uint32_t v = 0;
          for (int k = 0; k < 5; ++k) v = v * 85u + static_cast<std::uint32_t>(p[g * 5 + k] - 33);
          put_be32(groups + g * 4, v);
        }
        return std::move(out).stop(ByteView(groups, 12));
      }
      for (int g = 0; g < 3; ++g) {
        std::uint32_t v = 0;
        for (int k = 0; k < 5; ++k) v = v * 85u + static_cast<std::uint32_t>(p[g * 5 + k] - 33);
        put_be32(o + g * 4, v);
      }
      // The sixteenth character is already the first digit of the next group.
      acc = static_cast<std::uint32_t>(p[15] - 33);
      count = 1;
      p += kBlock;
      continue;
    }
    const std::uint8_t c = *p++;
    if (c >= '!' && c <= 'u') {
      if (!digit(static_cast<std::uint32_t>(c - 33))) return std::move(out).stop(ByteView(group, 4));
    } else if (c == 'z') {
      // Five zero digits are fed one by one, so a 'z' inside a group still works: with two digits
      // pending, three zeros complete that group and two begin the next.
      for (int k = 0; k < 5; ++k)
        if (!digit(0)) return std::move(out).stop(ByteView(group, 4));
    }
  }
  if (count > 0) {
    // The real digit count is saved because the padding loop raises count to 5.
    const unsigned n = count;
    while (count < 5) {
      // Padding with the highest digit keeps the leading bytes right once the rest is cut off. For
      // "5l" the digits 20 and 75 pad to 1090685999, whose top byte is 0x41, the one byte written.
      acc = acc * 85u + 84u;
      ++count;
    }
    // A single digit cannot determine a whole byte, so it yields nothing.
    if (n > 1) {
      std::uint8_t tail[4];
      put_be32(tail, acc);
      std::uint8_t* o = out.extend(n - 1);
      if (o == nullptr) return std::move(out).stop(ByteView(tail, n - 1));
      std::memcpy(o, tail, n - 1);
    }
  }
  return std::move(out).finish();
}

namespace {

// Hex digit values; 0xFF for every other byte.
constexpr std::array<std::uint8_t, 256> make_hex_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 0xFF;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
  return t;
}
constexpr std::array<std::uint8_t, 256> kHex = make_hex_table();

}  // namespace

Result<Bytes> asciihexdecode(ByteView data, OutputLimit limit, MemoryMeter* meter, bool* cut) {
  // Two digits make one byte, and the extra one is for a lone last digit.
  OutputBuffer out(limit, data.size() / 2 + 1, meter, cut);
  const std::uint8_t* p = data.data();
  const std::uint8_t* const end = p + data.size();
  int pending = -1;  // high nibble waiting for its partner
  while (p < end) {
    if (end - p >= static_cast<std::ptrdiff_t>(kBlock)) {
      std::uint8_t v[kBlock];
      unsigned bad = 0;
      for (std::size_t k = 0; k < kBlock; ++k) {
        v[k] = kHex[p[k]];
        bad |= v[k];
      }
      // Digits map to at most 0x0F and other bytes to 0xFF, so one high bit in the OR sends the
      // block to the slow path. That includes '>', which must be seen there to end the data.
      if ((bad & 0xF0) == 0) {
        // Sixteen digits: eight bytes, shifted by one digit when one is pending.
        auto pack = [&](std::uint8_t* o) {
          if (pending < 0) {
            for (std::size_t k = 0; k < 8; ++k) o[k] = static_cast<std::uint8_t>(v[2 * k] << 4 | v[2 * k + 1]);
          } else {
            // With 4 pending and the digits 1, 4, 2, the first bytes are 0x41 and 0x42. The last
            // digit, v[15], finds no partner and becomes the new pending one.
            o[0] = static_cast<std::uint8_t>(pending << 4 | v[0]);
            for (std::size_t k = 1; k < 8; ++k) o[k] = static_cast<std::uint8_t>(v[2 * k - 1] << 4 | v[2 * k]);
          }
        };
        std::uint8_t* o = out.extend(8);
        if (o == nullptr) {
          std::uint8_t bytes[8];
          pack(bytes);
          return std::move(out).stop(ByteView(bytes, 8));
        }
        pack(o);
        if (pending >= 0) pending = v[15];
        p += kBlock;
        continue;
      }
    }
    const std::uint8_t c = *p++;
    if (c == '>') break;
    const std::uint8_t v = kHex[c];
    if (v == 0xFF) continue;
    if (pending < 0) {
      pending = v;
    } else {
      const std::uint8_t byte = static_cast<std::uint8_t>(pending << 4 | v);
      if (!out.push(byte)) return std::move(out).stop(ByteView(&byte, 1));
      pending = -1;
    }
  }
  if (pending >= 0) {
    // The missing low nibble counts as zero, so "7>" gives 0x70.
    const std::uint8_t byte = static_cast<std::uint8_t>(pending << 4);
    if (!out.push(byte)) return std::move(out).stop(ByteView(&byte, 1));
  }
  return std::move(out).finish();
}

}  // namespace marlven
