#include "codec/lzw.hpp"

#include <array>
#include <cstring>

namespace marlven {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEod = 257;
constexpr unsigned kFirstCode = 258;
constexpr unsigned kTableSize = 4096;
constexpr unsigned kMinWidth = 9;
constexpr unsigned kMaxWidth = 12;

// Every table entry beyond the literals is a string already written to the
// output: the previous code's string followed by the first byte of the next,
// which stand side by side there. An entry is therefore an (offset, length)
// pair into the output, and decoding a code is one copy from earlier output.
struct Entry {
  std::size_t offset;
  std::size_t length;
};

class BitReader {
 public:
  explicit BitReader(ByteView data) : p_(data.data()), end_(data.data() + data.size()) {}
  // The next `width` bits, or false at the end of the input.
  bool read(unsigned width, unsigned& code) {
    while (nbits_ < width) {
      if (p_ == end_) return false;
      bits_ = bits_ << 8 | *p_++;
      nbits_ += 8;
    }
    nbits_ -= width;
    code = static_cast<unsigned>(bits_ >> nbits_) & ((1u << width) - 1);
    return true;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t bits_ = 0;
  unsigned nbits_ = 0;
};

}  // namespace

Result<Bytes> lzwdecode_with_earlychange(ByteView data, std::int32_t early_change, OutputLimit limit,
                                         MemoryMeter* meter, bool* cut) {
  const unsigned early = early_change != 0 ? 1u : 0u;
  OutputBuffer out(limit, data.size() * 3, meter, cut);
  std::array<Entry, kTableSize> table;
  BitReader in(data);

  unsigned width = kMinWidth;
  unsigned next = kFirstCode;
  bool have_prev = false;
  std::size_t prev_offset = 0;
  std::size_t prev_length = 0;
  unsigned code = 0;

  while (in.read(width, code)) {
    if (code == kClear) {
      width = kMinWidth;
      next = kFirstCode;
      have_prev = false;
      continue;
    }
    if (code == kEod) break;
    const std::size_t start = out.size();
    std::size_t length;
    if (code < 256) {
      if (!out.push(static_cast<std::uint8_t>(code))) {
        const std::uint8_t byte = static_cast<std::uint8_t>(code);
        return std::move(out).stop(ByteView(&byte, 1));
      }
      length = 1;
    } else if (code < next) {
      const Entry e = table[code];
      std::uint8_t* o = out.extend(e.length);
      if (o == nullptr) {
        const Bytes pending(out.data() + e.offset, out.data() + e.offset + e.length);
        return std::move(out).stop(pending);
      }
      // Earlier output; `o` may have moved with the growth, so index afresh.
      std::memcpy(o, out.data() + e.offset, e.length);
      length = e.length;
    } else if (code == next && have_prev && next < kTableSize) {
      // The string of the code being defined: previous string plus its own
      // first byte.
      std::uint8_t* o = out.extend(prev_length + 1);
      if (o == nullptr) {
        Bytes pending(out.data() + prev_offset, out.data() + prev_offset + prev_length);
        pending.push_back(out.data()[prev_offset]);
        return std::move(out).stop(pending);
      }
      const std::uint8_t* base = out.data();
      std::memcpy(o, base + prev_offset, prev_length);
      o[prev_length] = base[prev_offset];
      length = prev_length + 1;
    } else {
      break;  // not decodable: keep what came before
    }
    if (have_prev && next < kTableSize) {
      table[next] = Entry{prev_offset, prev_length + 1};
      ++next;
      if (next + early >= (1u << width) && width < kMaxWidth) ++width;
    }
    have_prev = true;
    prev_offset = start;
    prev_length = length;
  }
  return std::move(out).finish();
}

}  // namespace marlven
