/*
 * Times the decoding of character codes to CIDs, the building of a Type0 font, and the reading of
 * ToUnicode and embedded CMap streams. Input is generated in memory before the timed loop, from
 * fixed seeds or plain counters, so runs can be compared without font files. The decoding cases
 * share one pattern: fill a CMap, decode random bytes into a vector reused between passes, and
 * report codes per second. The stream cases parse generated text and report bytes of that text per
 * second.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "font/cmap.hpp"
#include "font/cmap_stream.hpp"
#include "font/pdffont.hpp"

namespace {

using namespace marlven;

// A linear congruential generator whose state wraps modulo 2^32. The top byte is taken because the
// low bits repeat after very short cycles: with an odd multiplier and increment the lowest bit
// merely alternates.
Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  std::uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

// One-byte codes: a simple-font style CMap with all 256 explicit codes.
void BM_CMapDecode1Byte(benchmark::State& state) {
  CMap cmap;
  for (unsigned b = 0; b < 256; ++b) {
    std::uint8_t code[1] = {static_cast<std::uint8_t>(b)};
    // CIDs start at 1, so byte 0x41 decodes to 66 and no code maps to CID 0.
    cmap.add_code2cid(code, b + 1);
  }
  Bytes data = random_bytes(1 << 16, 1);
  std::vector<std::uint32_t> out;
  for (auto _ : state) {
    // Clearing keeps the vector's capacity, so passes after the first do not time its growth.
    out.clear();
    cmap.decode_into(data, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}
BENCHMARK(BM_CMapDecode1Byte);

// Two-byte codes through the CJK range approximation.
void BM_CMapDecode2ByteRange(benchmark::State& state) {
  CMap cmap;
  const std::uint8_t lo[2] = {0, 0}, hi[2] = {0xFF, 0xFF};
  cmap.add_cid_range(lo, hi, 0);
  Bytes data = random_bytes(1 << 16, 2);
  std::vector<std::uint32_t> out;
  for (auto _ : state) {
    out.clear();
    cmap.decode_into(data, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Two bytes make one code: 65,536 bytes count as 32,768 items.
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size() / 2));
}
BENCHMARK(BM_CMapDecode2ByteRange);

// Shift-JIS style mixed codes: explicit one-byte codes for ASCII and
// explicit two-byte codes for lead bytes 0x81-0x9F.
void BM_CMapDecodeMixed(benchmark::State& state) {
  CMap cmap;
  for (unsigned b = 0x20; b < 0x80; ++b) {
    std::uint8_t code[1] = {static_cast<std::uint8_t>(b)};
    cmap.add_code2cid(code, b - 0x1F);
  }
  // The 31 lead bytes times 189 trail bytes give 5,859 codes, numbered in sequence from 633 to
  // 6491, clear of the one-byte CIDs 1 to 96.
  std::uint32_t cid = 633;
  for (unsigned lead = 0x81; lead <= 0x9F; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      std::uint8_t code[2] = {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
      cmap.add_code2cid(code, cid++);
    }
  }
  Bytes data;
  Bytes noise = random_bytes(1 << 16, 3);
  for (std::size_t i = 0; i + 1 < noise.size(); i += 2) {
    // The low bit of the first noise byte picks the code length, so about half the codes are of
    // each kind. The remainders below keep the bytes inside the ranges registered above: 0x20-0x7E
    // alone, or lead 0x81-0x9F with a trail from 0x40.
    if (noise[i] & 1) {
      data.push_back(static_cast<std::uint8_t>(0x20 + noise[i + 1] % 0x5F));
    } else {
      data.push_back(static_cast<std::uint8_t>(0x81 + noise[i + 1] % 0x1F));
      data.push_back(static_cast<std::uint8_t>(0x40 + noise[i] % 0xBC));
    }
  }
  std::vector<std::uint32_t> out;
  std::size_t codes = 0;
  for (auto _ : state) {
    out.clear();
    cmap.decode_into(data, out);
    // Code lengths vary, so the item count comes from the decoded output and not from the byte
    // count.
    codes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(codes));
}
BENCHMARK(BM_CMapDecodeMixed);

PdfDict type0_spec() {
  PdfDict desc;
  desc.set("FontName", PDFObject::name("ABCDEF+MSMincho"));
  desc.set("Descent", PDFObject(-120));
  desc.set("Flags", PDFObject(4));
  PdfDict info;
  info.set("Registry", PDFObject::string("Adobe"));
  info.set("Ordering", PDFObject::string("Identity"));
  info.set("Supplement", PDFObject(0));
  PdfArray w;
  // Both forms of a W array occur: a first CID with a list of widths (1990 [500 600 700] covers
  // 1990 to 1992), and after the loop one range, 3000 to 4000, with a single width.
  for (int i = 0; i < 200; ++i) {
    w.push_back(PDFObject(i * 10));
    w.push_back(PDFObject(PdfArray{PDFObject(500), PDFObject(600), PDFObject(700)}));
  }
  w.push_back(PDFObject(3000));
  w.push_back(PDFObject(4000));
  w.push_back(PDFObject(1000));
  PdfDict spec;
  spec.set("Type", PDFObject::name("Font"));
  spec.set("Subtype", PDFObject::name("Type0"));
  spec.set("BaseFont", PDFObject::name("ABCDEF+MSMincho"));
  spec.set("Encoding", PDFObject::name("Identity-H"));
  spec.set("CIDSystemInfo", PDFObject(std::move(info)));
  spec.set("FontDescriptor", PDFObject(std::move(desc)));
  spec.set("W", PDFObject(std::move(w)));
  spec.set("DW", PDFObject(1000));
  return spec;
}

std::string tounicode_stream(int entries) {
  std::string s =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CMapName /Adobe-Identity-UCS def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  char buf[64];
  // With no entries this loop adds nothing, and the stream still has its header and the two ranges
  // below.
  for (int block = 0; block < entries; block += 100) {
    s += "100 beginbfchar\n";
    for (int i = block; i < block + 100 && i < entries; ++i) {
      // Entry 0 becomes <0003> <4E00> and entry 299 becomes <012E> <4F2B>.
      std::snprintf(buf, sizeof buf, "<%04X> <%04X>\n", i + 3, 0x4E00 + i);
      s += buf;
    }
    s += "endbfchar\n";
  }
  s += "2 beginbfrange\n<1000> <10FF> <0041>\n<2000> <2002> [<0061> <0062> <0063>]\nendbfrange\n";
  s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return s;
}

void BM_BuildType0Font(benchmark::State& state) {
  const PdfDict spec = type0_spec();
  const std::string tu = tounicode_stream(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto font = PDFCIDFont::new_with_ttf_and_cid2unicode(spec, as_bytes(tu), std::nullopt, true, std::nullopt, nullptr);
    benchmark::DoNotOptimize(font.get());
  }
}
BENCHMARK(BM_BuildType0Font)->Arg(0)->Arg(300)->Unit(benchmark::kMicrosecond);

// A bfrange array of tiny strings read for a font of one-byte codes (all
// but 256 dropped as read), and the same stream behind a header line that
// leaves a literal string open: both linear in the stream.
void BM_ParseToUnicodeArray(benchmark::State& state) {
  const bool damaged = state.range(1) != 0;
  // The inner parentheses pair up, so the one before Adobe stays open through the rest of the
  // stream.
  std::string tu = damaged ? "/Registry (Adobe /Ordering (UCS) def\n" : "";
  // The source range spans 2^32 codes, so it never ends the array early; the code limit set below
  // is what bounds the entries kept.
  tu += "1 beginbfrange\n<00000000> <FFFFFFFF> [";
  for (std::int64_t i = 0; i < state.range(0); ++i) tu += "<41>\n";
  tu += "]\nendbfrange\n";
  ToUnicodeLimits limits;
  limits.max_code = 0xFF;
  for (auto _ : state) {
    UnicodeMap map = parse_tounicode_cmap(as_bytes(std::string_view(tu)), limits);
    benchmark::DoNotOptimize(map.is_empty());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tu.size()));
}
BENCHMARK(BM_ParseToUnicodeArray)
    ->Args({1 << 16, 0})
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->Unit(benchmark::kMillisecond);

// An embedded CMap of `range(0)` distinct two-byte ranges, overlapping in
// reverse order (the bound keeps the first kMaxEmbeddedCMapEntries): read,
// then a page of two-byte codes decoded through it.
void BM_ReadEmbeddedCMap(benchmark::State& state) {
  std::string text = "begincodespacerange <0000> <FFFF> endcodespacerange\nbegincidrange\n";
  char line[48];
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    // Lows step down by one, so neighbouring ranges share 255 codes. The modulus keeps lo + 0xFF
    // at 0xFFFE or less, which fits four hex digits.
    const unsigned lo = static_cast<unsigned>((state.range(0) - i) % 0xFF00);
    std::snprintf(line, sizeof line, "<%04X> <%04X> %u\n", lo, lo + 0xFF, static_cast<unsigned>(i));
    text += line;
  }
  text += "endcidrange\n";
  const Bytes page = random_bytes(1 << 14, 3);
  std::vector<std::uint32_t> out;
  for (auto _ : state) {
    CMapStreamContent content = read_cmap_stream(as_bytes(std::string_view(text)));
    out.clear();
    content.cmap.decode_into(page, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Only the CMap text is counted, though a pass also decodes the 16,384 bytes of the page.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadEmbeddedCMap)->Arg(1 << 12)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
