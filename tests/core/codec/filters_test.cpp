#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <map>
#include <random>
#include <string>

#include "codec/ascii85.hpp"
#include "codec/filter_chain.hpp"
#include "codec/flate.hpp"
#include "codec/lzw.hpp"
#include "codec/runlength.hpp"
#include "codec/test_util.hpp"
#include "support/lzw_encoder.hpp"

using namespace marlven;
using testing_util::bytes;
using testing_util::hex;

namespace {

struct FilterCase {
  const char* in;
  std::size_t in_len;  // for inputs with NUL bytes; 0 = strlen
  Bytes out;
};

Bytes input_of(const FilterCase& c) { return c.in_len ? Bytes(c.in, c.in + c.in_len) : bytes(c.in); }

}  // namespace

TEST(Ascii85, Cases) {
  const FilterCase cases[] = {
      {"", 0, {}},
      {"<~", 0, {}},
      {"<~~>", 0, {}},
      {"9jqo^", 0, bytes("Man ")},
      {"<~9jqo^~>", 0, bytes("Man ")},
      {"z", 0, Bytes(4, 0)},
      {"!!z!!!", 0, Bytes(8, 0)},        // z expands in place, shifting the groups
      {"s8W-!", 0, hex("FFFFFFFF")},     // 2^32 - 1
      {"s8W-\"", 0, hex("00000000")},    // 2^32 wraps
      {"9j", 0, bytes("M")},             // two characters: one byte
      {"9jqo^B", 0, bytes("Man ")},      // a lone final character adds nothing
      {"9j q\no^\t", 0, bytes("Man ")},  // whitespace and foreign bytes are skipped
      {"9jqo^~9jqo^", 0, bytes("Man ")},
      {" <~9jqo^", 0, {}},  // prefix not at the start: '<' alone, then '~' ends
      // Long input through the block path, with a 'z' and junk in the middle.
      {"9jqo^9jqo^9jqo^9jqo^9jqo^9jqo^9jqo^9jqo^z9jqo^9jqo^\x01"
       "9jqo^9jqo^9jqo^9jqo^",
       0,
       [] {
         Bytes b;
         for (int i = 0; i < 8; ++i) b.insert(b.end(), {'M', 'a', 'n', ' '});
         b.insert(b.end(), 4, 0);
         for (int i = 0; i < 6; ++i) b.insert(b.end(), {'M', 'a', 'n', ' '});
         return b;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(*ascii85decode(input_of(c)), c.out) << c.in;
}

TEST(AsciiHex, Cases) {
  const FilterCase cases[] = {
      {"61 62>", 0, bytes("ab")},
      {"6", 0, hex("60")},
      {"6>7", 0, hex("60")},
      {"xyz", 0, {}},
      {"4D616E2", 0, hex("4D616E20")},
      // Sixteen-digit blocks, one with a pending digit before it.
      {"0123456789abcdefFEDCBA9876543210", 0, hex("0123456789abcdefFEDCBA9876543210")},
      {"0 123456789abcdefFEDCBA98765432100>ff", 0, hex("0123456789abcdefFEDCBA987654321000")},
  };
  for (const auto& c : cases) EXPECT_EQ(*asciihexdecode(input_of(c)), c.out) << c.in;
}

TEST(RunLength, Cases) {
  const FilterCase cases[] = {
      {"\x02"
       "abc\x80x",
       6, bytes("abc")},
      {"\xff"
       "x",
       2, bytes("xx")},
      {"\x81"
       "y",
       2, Bytes(128, 'y')},
      {"\x05"
       "a",
       2,
       {}},             // too long: the 5 is skipped, then 'a' is also too long
      {"\xc8", 1, {}},  // repeat code without its byte
      {"\x00"
       "a\xfe"
       "b",
       4, bytes("abbb")},
  };
  for (const auto& c : cases) EXPECT_EQ(*rldecode(input_of(c)), c.out);
}

namespace {

using marlven::testing::lzw_encode;

Bytes sample_text(std::size_t n) {
  std::mt19937 rng(42);
  const char* words[] = {"stream ", "endobj ", "xref ", "0 0 R ", "/Type ", "/Page ", "BT ", "ET ", "\n"};
  std::string s;
  while (s.size() < n) s += words[rng() % 9];
  s.resize(n);
  return bytes(s);
}

}  // namespace

TEST(Lzw, KnownAnswerAndRoundTrips) {
  // The example of the LZWDecode filter description: "-----A---B".
  EXPECT_EQ(*lzwdecode(hex("800B6050220C0C8501")), bytes("-----A---B"));
  EXPECT_EQ(*lzwdecode_with_earlychange(hex("800B6050220C0C8501"), 1), bytes("-----A---B"));
  EXPECT_TRUE(lzwdecode({})->empty());

  const Bytes text = sample_text(60000);
  for (int early : {0, 1}) {
    const Bytes enc = lzw_encode(text, early);
    EXPECT_EQ(*lzwdecode_with_earlychange(enc, early), text) << early;
    // The other rule misreads the codes from the first width change on.
    EXPECT_NE(*lzwdecode_with_earlychange(enc, 1 - early), text) << early;
    // Data cut short yields what was decoded before the cut.
    const Bytes cut = *lzwdecode_with_earlychange(ByteView(enc).first(enc.size() / 2), early);
    EXPECT_GT(cut.size(), 0u);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), text.begin()));
  }
  // Any non-zero value means early change.
  const Bytes enc1 = lzw_encode(text, 1);
  EXPECT_EQ(*lzwdecode_with_earlychange(enc1, -7), text);
  // An undefined code ends decoding: 'A' then code 300 (not yet defined).
  const Bytes bad = [] {
    Bytes b;
    std::uint32_t acc = (256u << 18) | (65u << 9) | 300u;  // 27 bits
    acc <<= 5;
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(acc >> (8 * i)));
    return b;
  }();
  EXPECT_EQ(*lzwdecode(bad), bytes("A"));
}

namespace {

// Allows `room` bytes in all, then refuses.
struct RoomMeter final : MemoryMeter {
  std::size_t held = 0, room = 0;
  explicit RoomMeter(std::size_t r) : room(r) {}
  bool take(std::size_t n) noexcept override {
    if (held + n > room) return false;
    held += n;
    return true;
  }
  void give_back(std::size_t n) noexcept override { held -= n; }
};

}  // namespace

// Every decoder stops with an error once its output would pass the limit;
// output up to the limit itself is fine. Given a cut flag, it keeps its
// output up to the limit instead, exactly the first bytes of the whole
// output, and sets the flag; a meter refusing room fails it either way,
// as a refusal and not as the limit.
TEST(DecoderLimits, OutputCapIsAnErrorOrACut) {
  const Bytes rl = [] {
    Bytes b;
    for (int i = 0; i < 1000; ++i) b.insert(b.end(), {0x81, static_cast<std::uint8_t>('a' + i % 26)});
    for (int i = 0; i < 100; ++i) b.insert(b.end(), {2, 'x', 'y', static_cast<std::uint8_t>(i)});
    return b;  // 128300 bytes
  }();
  const Bytes a85 = [] {
    Bytes b(2000, 'z');
    for (int i = 0; i < 5000; ++i) b.push_back(static_cast<std::uint8_t>('!' + i % 85));
    return b;  // 8000 + 4000 bytes
  }();
  const Bytes ahex = [] {
    Bytes b;
    for (int i = 0; i < 2001; ++i) b.push_back(static_cast<std::uint8_t>("0123456789abcdef"[(i * 7) % 16]));
    return b;  // 1001 bytes, the last from a lone digit
  }();
  const Bytes lzw = [] {
    Bytes plain(300000, 'q');
    for (std::size_t i = 0; i < plain.size(); i += 97) plain[i] = static_cast<std::uint8_t>('a' + i % 26);
    return lzw_encode(plain, 1);
  }();
  struct Case {
    const char* name;
    std::function<Result<Bytes>(OutputLimit, MemoryMeter*, bool*)> run;
    std::size_t full;
  } cases[] = {
      {"rl", [&](OutputLimit l, MemoryMeter* m, bool* c) { return rldecode(rl, l, m, c); }, 128300},
      {"a85", [&](OutputLimit l, MemoryMeter* m, bool* c) { return ascii85decode(a85, l, m, c); }, 12000},
      {"hex", [&](OutputLimit l, MemoryMeter* m, bool* c) { return asciihexdecode(ahex, l, m, c); }, 1001},
      {"lzw", [&](OutputLimit l, MemoryMeter* m, bool* c) { return lzwdecode_with_earlychange(lzw, 1, l, m, c); },
       300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = c.run(std::nullopt, nullptr, nullptr);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->size(), c.full);
    EXPECT_EQ(c.run(c.full, nullptr, nullptr)->size(), c.full);
    auto over = c.run(c.full - 1, nullptr, nullptr);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind(), ErrorKind::DecodeError);
    EXPECT_EQ(over.error().reason(), ErrorReason::OutputLimit);
    EXPECT_FALSE(c.run(0, nullptr, nullptr).has_value());

    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, c.full / 2 + 3, c.full - 1, c.full}) {
      SCOPED_TRACE(limit);
      bool cut = false;
      auto kept = c.run(limit, nullptr, &cut);
      ASSERT_TRUE(kept.has_value()) << kept.error().message();
      EXPECT_EQ(*kept, Bytes(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(limit)));
      EXPECT_EQ(cut, limit < c.full);
    }
    bool cut = false;
    RoomMeter meter(c.full / 4);
    auto refused = c.run(std::nullopt, &meter, &cut);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().reason(), ErrorReason::MeterRefused);
    EXPECT_FALSE(cut);
    EXPECT_EQ(meter.held, 0u);
  }
  EXPECT_LT(lzw.size() * 30, 300000u);
}

// Every filter of a document chain cuts at the limit, alone or after
// Flate, and the chain tells of the cut; image export's chain fails there
// instead. A refusal of the meter fails the chain and is no cut.
TEST(DecoderLimits, DocumentChainsCutEveryFilter) {
  std::string plain;
  for (int i = 0; plain.size() < 5000; ++i) plain += "(line " + std::to_string(i) + ") Tj\n";
  const std::string ahx = [&] {
    std::string h;
    for (unsigned char ch : plain) h += "0123456789abcdef"[ch >> 4], h += "0123456789abcdef"[ch & 15];
    return h + ">";
  }();
  const std::string a85 = [&] {
    std::string out;
    for (std::size_t i = 0; i < plain.size(); i += 4) {
      std::uint32_t v = 0;
      const std::size_t n = std::min<std::size_t>(4, plain.size() - i);
      for (std::size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(plain[i + k]) : 0u);
      char digits[5];
      for (int k = 4; k >= 0; --k) digits[k] = static_cast<char>('!' + v % 85), v /= 85;
      out.append(digits, n + 1);
    }
    return out + "~>";
  }();
  const std::string rl = [&] {
    std::string out;
    for (std::size_t i = 0; i < plain.size(); i += 128) {
      const std::size_t n = std::min<std::size_t>(128, plain.size() - i);
      out += static_cast<char>(n - 1);
      out += plain.substr(i, n);
    }
    return out + "\x80";
  }();
  const Bytes lzw = lzw_encode(bytes(plain.c_str()), 1);
  auto flate = [](ByteView in) {
    uLongf len = compressBound(static_cast<uLong>(in.size()));
    Bytes z(len);
    compress2(z.data(), &len, in.data(), static_cast<uLong>(in.size()), 6);
    z.resize(len);
    return z;
  };
  struct Case {
    const char* filter;
    Bytes stored;
  };
  const Case cases[] = {
      {"FlateDecode", flate(bytes(plain.c_str()))}, {"RunLengthDecode", bytes(rl.c_str())}, {"LZWDecode", lzw},
      {"ASCII85Decode", bytes(a85.c_str())},        {"ASCIIHexDecode", bytes(ahx.c_str())},
  };
  const std::size_t limit = plain.size() / 3 + 1;
  const Bytes prefix(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(limit));
  for (const Case& c : cases) {
    for (const bool after_flate : {false, true}) {
      SCOPED_TRACE(std::string(c.filter) + (after_flate ? " after Flate" : ""));
      std::vector<FilterStep> steps;
      if (after_flate) steps.push_back({"FlateDecode"});
      steps.push_back({c.filter});
      const Bytes stored = after_flate ? flate(c.stored) : c.stored;

      // Every step's output is held to the limit: the text, and the stored
      // form a Flate step gives the next filter.
      const std::size_t room = std::max(plain.size(), c.stored.size());
      FilterChainStats stats;
      auto whole = decode_filter_chain(stored, steps, room, &stats);
      ASSERT_TRUE(whole.has_value());
      EXPECT_EQ(*whole, bytes(plain.c_str()));
      EXPECT_FALSE(stats.cut);

      // Cut in the last step (exactly at the limit), or in the Flate step
      // before it (its cut data decodes to a prefix, and the end of the cut
      // data, a piece of a run or a lone digit, to what it decodes to).
      stats = {};
      auto cut = decode_filter_chain(stored, steps, limit, &stats);
      ASSERT_TRUE(cut.has_value());
      EXPECT_TRUE(stats.cut);
      if (!after_flate || c.stored.size() <= limit) {
        EXPECT_EQ(*cut, prefix);
      } else {
        ASSERT_GT(cut->size(), limit / 3);
        ASSERT_LE(cut->size(), limit);
        EXPECT_EQ(Bytes(cut->begin(), cut->begin() + static_cast<std::ptrdiff_t>(limit / 3)),
                  Bytes(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(limit / 3)));
      }

      auto exported = decode_filter_chain(stored, steps, limit, nullptr, ChainPolicy::Export);
      ASSERT_FALSE(exported.has_value());
      EXPECT_NE(exported.error().message().find("exceeds expected size"), std::string::npos);

      stats = {};
      RoomMeter meter(64);
      auto refused = decode_filter_chain(stored, steps, room, &stats, ChainPolicy::Document, &meter);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().reason(), ErrorReason::MeterRefused);
      EXPECT_FALSE(stats.cut);
      EXPECT_EQ(meter.held, 0u);
    }
  }
}

// The TIFF predictor (2): one code path reverses it under both chains, the
// document's (after Flate and LZW, as the PNG predictors) and image
// export's. Rows of Colors * Columns bytes, the last one possibly shorter;
// only 8-bit samples.
TEST(Predictors, TiffUnderBothChains) {
  struct Case {
    const char* what;
    std::int64_t colors, bpc, columns;
    Bytes stored, decoded;
  };
  const Case cases[] = {
      {"rows_of_three_wrapping", 1, 8, 3, {1, 1, 1, 5, 250, 10, 7}, {1, 2, 3, 5, 255, 9, 7}},
      {"three_colours", 3, 8, 2, {10, 20, 30, 1, 2, 3, 5}, {10, 20, 30, 11, 22, 33, 5}},
      {"columns_past_the_data", 1, 8, std::int64_t{1} << 40, {1, 1, 1}, {1, 2, 3}},
      {"default_columns", 1, 8, 1, {1, 1, 1}, {1, 1, 1}},
      {"four_bit_samples", 1, 4, 3, {1, 1, 1}, {1, 1, 1}},
      {"no_columns", 1, 8, 0, {1, 1, 1}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfDict parms;
    parms.set("Predictor", 2);
    parms.set("Colors", c.colors);
    parms.set("BitsPerComponent", c.bpc);
    parms.set("Columns", c.columns);
    const Bytes lzw = marlven::testing::lzw_encode(c.stored, 1);
    const FilterStep lzw_step{"LZWDecode", &parms};
    for (const ChainPolicy policy : {ChainPolicy::Document, ChainPolicy::Export}) {
      auto out = decode_filter_chain(lzw, std::span(&lzw_step, 1), 1 << 20, nullptr, policy);
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(*out, c.decoded);
    }
    // The document's chain runs predictors after Flate and LZW only; image
    // export's after every filter.
    const std::string hex_text = [&] {
      std::string h;
      for (std::uint8_t b : c.stored) h += "0123456789abcdef"[b >> 4], h += "0123456789abcdef"[b & 15];
      return h + ">";
    }();
    const FilterStep hex_step{"ASCIIHexDecode", &parms};
    for (const ChainPolicy policy : {ChainPolicy::Document, ChainPolicy::Export}) {
      auto out = decode_filter_chain(bytes(hex_text.c_str()), std::span(&hex_step, 1), 1 << 20, nullptr, policy);
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(*out, policy == ChainPolicy::Document ? c.stored : c.decoded);
    }
  }
}

namespace {

// Counts what is taken and given back.
struct CountingMeter final : MemoryMeter {
  std::size_t held = 0;
  bool take(std::size_t n) noexcept override {
    held += n;
    return true;
  }
  void give_back(std::size_t n) noexcept override { held -= n; }
};

}  // namespace

// Output that grows past the doubling buffer into pieces comes back whole
// and in order, in a buffer of its exact size, and the meter counts just
// that buffer; cut at a limit, or damaged, what came before is kept.
TEST(Flate, LargeOutputJoinedExactlyAndCounted) {
  Bytes data(std::size_t{20} << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 7 + i / 4093) % 251);
  data.resize(data.size() + 17, 'x');
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  Bytes z(len);
  ASSERT_EQ(compress2(z.data(), &len, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
  z.resize(len);
  struct Case {
    const char* what;
    std::size_t limit;
    std::size_t keep_input;  // bytes of the compressed data given
    InflateEnd end;
  };
  const std::size_t cut = (std::size_t{10} << 20) + 3;
  const Case cases[] = {
      {"whole", SIZE_MAX, z.size(), InflateEnd::Complete},
      {"at the limit", cut, z.size(), InflateEnd::Limit},
      {"input ends early", SIZE_MAX, z.size() * 3 / 4, InflateEnd::Damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingMeter meter;
    Inflated out = inflate_zlib(ByteView(z.data(), c.keep_input), c.limit, &meter);
    EXPECT_EQ(out.end, c.end);
    ASSERT_LE(out.data.size(), data.size());
    if (c.end == InflateEnd::Complete) {
      EXPECT_EQ(out.data.size(), data.size());
    } else if (c.end == InflateEnd::Limit) {
      EXPECT_EQ(out.data.size(), cut);
    } else {
      EXPECT_GT(out.data.size(), std::size_t{8} << 20);
    }
    EXPECT_TRUE(std::equal(out.data.begin(), out.data.end(), data.begin()));
    EXPECT_EQ(out.data.capacity(), out.data.size());
    EXPECT_EQ(meter.held, out.data.capacity());
  }
  // A meter with room for the pieces but not for joining them: the output
  // stops as refused (its first piece kept), never passed off as whole nor
  // as cut at the limit.
  struct TightMeter final : MemoryMeter {
    std::size_t held = 0, room = std::size_t{30} << 20;
    bool take(std::size_t n) noexcept override {
      if (held + n > room) return false;
      held += n;
      return true;
    }
    void give_back(std::size_t n) noexcept override { held -= n; }
  } tight;
  Inflated out = inflate_zlib(z, SIZE_MAX, &tight);
  EXPECT_EQ(out.end, InflateEnd::Refused);
  EXPECT_LT(out.data.size(), data.size());
  EXPECT_TRUE(std::equal(out.data.begin(), out.data.end(), data.begin()));
}

namespace {

Bytes deflated_copy(const Bytes& data) {
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  Bytes z(len);
  EXPECT_EQ(compress2(z.data(), &len, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
  z.resize(len);
  return z;
}

}  // namespace

// Streams of every size and state give the same result whichever decoder
// takes them: small sound ones are inflated in one step, anything else
// (damaged, cut, too large for one step, needing a dictionary) streams.
TEST(Flate, EveryStreamEndsAsItsDataSays) {
  Bytes text;
  for (std::size_t i = 0; text.size() < 100000; ++i) {
    const std::string line =
        "BT /F1 12 Tf " + std::to_string(i * 37 % 1000) + " 700 Td (word " + std::to_string(i) + ") Tj ET\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  const Bytes zeros(std::size_t{900} << 10, 0);  // over 100 times its compressed size
  Bytes large(std::size_t{3} << 20);             // past what one step takes
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>((i * 13 + i / 777) % 253);
  const Bytes z = deflated_copy(text);

  struct Case {
    const char* what;
    Bytes input;
    const Bytes* data;  // what the input inflates to
    std::size_t limit;
    InflateEnd end;
    std::size_t size;  // bytes given back
  };
  Bytes bad_check = z;
  bad_check.back() ^= 1;
  Bytes trailing = z;
  trailing.insert(trailing.end(), {'\n', 'e', 'n', 'd'});
  // The first half of the text, flushed to a byte boundary, then a block of
  // the reserved type: damaged exactly there.
  Bytes damaged;
  {
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, 6), Z_OK);
    damaged.resize(text.size());
    zs.next_in = const_cast<Bytef*>(text.data());
    zs.avail_in = static_cast<uInt>(text.size() / 2);
    zs.next_out = damaged.data();
    zs.avail_out = static_cast<uInt>(damaged.size());
    EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
    damaged.resize(zs.total_out);
    deflateEnd(&zs);
    damaged.insert(damaged.end(), {0x07, 0x00, 0x00, 0x00, 0x00});
  }
  Bytes dictionary = z;
  {
    // The header's FDICT bit set, its check bits made right again.
    const unsigned flg = (dictionary[1] & 0xC0u) | 0x20u;
    dictionary[1] = static_cast<std::uint8_t>(flg + (31 - (dictionary[0] * 256u + flg) % 31) % 31);
  }
  const Case cases[] = {
      {"sound", z, &text, SIZE_MAX, InflateEnd::Complete, text.size()},
      {"trailing bytes", trailing, &text, SIZE_MAX, InflateEnd::Complete, text.size()},
      {"highly compressed", deflated_copy(zeros), &zeros, SIZE_MAX, InflateEnd::Complete, zeros.size()},
      {"past one step", deflated_copy(large), &large, SIZE_MAX, InflateEnd::Complete, large.size()},
      {"cut at the limit", z, &text, 5000, InflateEnd::Limit, 5000},
      {"checksum wrong", bad_check, &text, SIZE_MAX, InflateEnd::Damaged, text.size()},
      {"checksum missing", Bytes(z.begin(), z.end() - 3), &text, SIZE_MAX, InflateEnd::Damaged, text.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingMeter meter;
    const Inflated out = inflate_zlib(c.input, c.limit, &meter);
    EXPECT_EQ(out.end, c.end);
    EXPECT_EQ(out.passes, 1u);
    ASSERT_EQ(out.data.size(), c.size);
    EXPECT_TRUE(std::equal(out.data.begin(), out.data.end(), c.data->begin()));
    EXPECT_EQ(meter.held, out.data.capacity());
  }
  // Damaged in the middle or needing a preset dictionary: the bytes before
  // the damage, found by the second, step-by-step pass.
  for (const Bytes* in : {&damaged, &dictionary}) {
    SCOPED_TRACE(in == &damaged ? "damaged" : "dictionary");
    CountingMeter meter;
    const Inflated out = inflate_zlib(*in, SIZE_MAX, &meter);
    EXPECT_EQ(out.end, InflateEnd::Damaged);
    EXPECT_EQ(out.passes, 2u);
    EXPECT_FALSE(out.damage.empty());
    EXPECT_EQ(out.data.size(), in == &damaged ? text.size() / 2 : 0);
    EXPECT_TRUE(std::equal(out.data.begin(), out.data.end(), text.begin()));
    EXPECT_EQ(meter.held, out.data.capacity());
  }
  // A meter that refuses every byte: nothing, and refused.
  struct NoRoom final : MemoryMeter {
    bool take(std::size_t) noexcept override { return false; }
    void give_back(std::size_t) noexcept override {}
  } none;
  const Inflated refused = inflate_zlib(z, SIZE_MAX, &none);
  EXPECT_EQ(refused.end, InflateEnd::Refused);
  EXPECT_TRUE(refused.data.empty());
}
