#include "codec/filter_chain.hpp"

#include <algorithm>
#include <cstdlib>

#include "codec/ascii85.hpp"
#include "codec/flate.hpp"
#include "codec/lzw.hpp"
#include "codec/runlength.hpp"

namespace marlven {

namespace {

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + int{b} - int{c};
  const int pa = std::abs(p - int{a});
  const int pb = std::abs(p - int{b});
  const int pc = std::abs(p - int{c});
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

std::int64_t int_param(const PdfDict* parms, std::string_view key, std::int64_t def) {
  if (parms == nullptr) return def;
  const PDFObject* v = parms->get(key);
  return v && v->if_int() ? *v->if_int() : def;
}

void apply_predictor(Bytes& data, const PdfDict* parms) {
  if (int_param(parms, "Predictor", 1) < 10) return;
  apply_png_predictor(data, int_param(parms, "Colors", 1), int_param(parms, "BitsPerComponent", 8),
                      int_param(parms, "Columns", 1));
}

}  // namespace

FilterKind filter_kind(std::string_view name) {
  if (name == "FlateDecode" || name == "Fl") return FilterKind::Flate;
  if (name == "ASCII85Decode" || name == "A85") return FilterKind::ASCII85;
  if (name == "ASCIIHexDecode" || name == "AHx") return FilterKind::ASCIIHex;
  if (name == "LZWDecode" || name == "LZW") return FilterKind::LZW;
  if (name == "RunLengthDecode" || name == "RL") return FilterKind::RunLength;
  if (name == "DCTDecode" || name == "DCT" || name == "JPXDecode" || name == "CCITTFaxDecode" || name == "CCF" ||
      name == "JBIG2Decode") {
    return FilterKind::Image;
  }
  return FilterKind::Unknown;
}

std::size_t decodable_prefix(std::span<const FilterStep> steps) {
  std::size_t n = 0;
  while (n < steps.size()) {
    const FilterKind kind = filter_kind(steps[n].name);
    if (kind == FilterKind::Image || kind == FilterKind::Unknown) break;
    ++n;
  }
  return n;
}

Result<Bytes> decode_filter_chain(ByteView data, std::span<const FilterStep> steps, std::size_t limit,
                                  FilterChainStats* stats) {
  if (decodable_prefix(steps) != steps.size()) {
    return fail(PdfError::decode("filter chain holds a filter that is not decoded here"));
  }
  Bytes current;
  ByteView in = data;
  for (const FilterStep& step : steps) {
    Result<Bytes> out = Bytes{};
    switch (filter_kind(step.name)) {
      case FilterKind::Flate: {
        Inflated inflated = inflate_zlib(in, limit);
        if (stats != nullptr) stats->inflate_passes += inflated.passes;
        out = std::move(inflated.data);
        break;
      }
      case FilterKind::LZW:
        out = lzwdecode_with_earlychange(in, static_cast<std::int32_t>(int_param(step.parms, "EarlyChange", 1) != 0),
                                         limit);
        break;
      case FilterKind::ASCII85:
        out = ascii85decode(in, limit);
        break;
      case FilterKind::ASCIIHex:
        out = asciihexdecode(in, limit);
        break;
      case FilterKind::RunLength:
        out = rldecode(in, limit);
        break;
      case FilterKind::Image:
      case FilterKind::Unknown:
        break;  // excluded above
    }
    if (!out) return fail(std::move(out.error()));
    const FilterKind kind = filter_kind(step.name);
    if (kind == FilterKind::Flate || kind == FilterKind::LZW) apply_predictor(*out, step.parms);
    current = std::move(*out);
    in = current;
  }
  if (steps.empty()) return Bytes(data.begin(), data.end());
  return current;
}

void apply_png_predictor(Bytes& data, std::int64_t colors, std::int64_t bpc, std::int64_t columns) {
  if (colors <= 0 || bpc <= 0 || columns <= 0) return;
  std::uint64_t bits_pp = 0;
  std::uint64_t row_bits = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(colors), static_cast<std::uint64_t>(bpc), &bits_pp)) return;
  if (__builtin_mul_overflow(bits_pp, static_cast<std::uint64_t>(columns), &row_bits)) return;
  const std::uint64_t row_bytes64 = row_bits / 8 + (row_bits % 8 != 0 ? 1 : 0);
  const std::size_t bpp = static_cast<std::size_t>(std::max<std::uint64_t>(1, bits_pp / 8));
  if (row_bytes64 >= data.size()) {
    data.clear();  // not even one whole row
    return;
  }
  const auto row_bytes = static_cast<std::size_t>(row_bytes64);
  const std::size_t stride = row_bytes + 1;
  const std::size_t rows = data.size() / stride;
  // Rows shrink by their type byte as they are decoded, so each decoded row
  // lands at or before its input: the decoding runs in place.
  std::uint8_t* base = data.data();
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t type = base[r * stride];
    const std::uint8_t* raw = base + r * stride + 1;
    std::uint8_t* cur = base + r * row_bytes;
    const std::uint8_t* up = r == 0 ? nullptr : base + (r - 1) * row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const std::uint8_t above = up != nullptr ? up[i] : 0;
      const std::uint8_t left = i >= bpp ? cur[i - bpp] : 0;
      const std::uint8_t upper_left = i >= bpp && up != nullptr ? up[i - bpp] : 0;
      std::uint8_t v = raw[i];
      switch (type) {
        case 1:
          v = static_cast<std::uint8_t>(v + left);
          break;
        case 2:
          v = static_cast<std::uint8_t>(v + above);
          break;
        case 3:
          v = static_cast<std::uint8_t>(v + ((unsigned{left} + unsigned{above}) / 2));
          break;
        case 4:
          v = static_cast<std::uint8_t>(v + paeth(left, above, upper_left));
          break;
        default:
          break;
      }
      cur[i] = v;
    }
  }
  data.resize(rows * row_bytes);
}

}  // namespace marlven
