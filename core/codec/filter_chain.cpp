/*
 * Runs data through a list of named filters, each step reading the output of the one before, and
 * reverses the TIFF or PNG predictor where a step's parameters ask for it. A chain with an image
 * or unknown filter is refused before anything is decoded. The two export policies go through a
 * strict step that turns damage and excess length into errors, while the Document policy has its
 * own loop that keeps what it can, notes cuts and settles memory with the meter. Both paths share
 * the predictor code, which works in place on a step's finished output.
 */
#include "codec/filter_chain.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/ascii85.hpp"
#include "codec/flate.hpp"
#include "codec/lzw.hpp"
#include "codec/runlength.hpp"

namespace marlven {

namespace {

// Picks whichever of left, above and upper left lies nearest to left + above - upper left. Ties go
// to left, then above, an order the PNG format fixes. For 10, 20 and 12 the estimate is 18, the
// distances are 8, 2 and 6, and 20 is returned.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + int{b} - int{c};
  const int pa = std::abs(p - int{a});
  const int pb = std::abs(p - int{b});
  const int pc = std::abs(p - int{c});
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// A missing dictionary, a missing key and a value that is not an integer all give the default.
std::int64_t int_param(const PdfDict* parms, std::string_view key, std::int64_t def) {
  if (parms == nullptr) return def;
  const PDFObject* v = parms->get(key);
  return v && v->if_int() ? *v->if_int() : def;
}

// The one predictor step of both chains: the TIFF predictor (2) and the
// PNG predictors (10 and up) are reversed; other values leave the data as
// it is. False when an unknown PNG row type is met under the Export policy.
bool apply_predictor(Bytes& data, const PdfDict* parms, ChainPolicy policy) {
  const std::int64_t predictor = int_param(parms, "Predictor", 1);
  const std::int64_t colors = int_param(parms, "Colors", 1);
  const std::int64_t bpc = int_param(parms, "BitsPerComponent", 8);
  const std::int64_t columns = int_param(parms, "Columns", 1);
  if (predictor == 2) {
    apply_tiff_predictor(data, colors, bpc, columns);
    return true;
  }
  // Values from 10 up need no telling apart, since each row's own type byte names its filter.
  if (predictor < 10) return true;
  return apply_png_predictor(data, colors, bpc, columns,
                             policy == ChainPolicy::Export ? PngRowTypes::Reject : PngRowTypes::Keep);
}

// One step of an Export chain: the decoders run one byte past the limit,
// so that going over is seen without producing more. With `head` they stop
// at the limit and keep what they have.
Result<Bytes> export_step(ByteView in, const FilterStep& step, std::size_t limit, bool head) {
  // The test for SIZE_MAX keeps limit + 1 from wrapping to 0. With a limit of 100 the cap is 101,
  // or 100 with `head`.
  const std::size_t cap = head || limit == SIZE_MAX ? limit : limit + 1;
  bool cut = false;
  // Passing the flag is what makes a decoder cut at the cap instead of failing; its value is not
  // read afterwards.
  bool* const cut_flag = head ? &cut : nullptr;
  Result<Bytes> out = Bytes{};
  switch (filter_kind(step.name)) {
    case FilterKind::Flate: {
      Inflated inflated = inflate_zlib(in, cap);
      if (!inflated.damage.empty()) return fail(PdfError::decode("FlateDecode error: " + inflated.damage));
      out = std::move(inflated.data);
      break;
    }
    case FilterKind::LZW: {
      const std::int64_t early = int_param(step.parms, "EarlyChange", 1);
      out = lzwdecode_with_earlychange(in, static_cast<std::int32_t>(early), cap, nullptr, cut_flag);
      break;
    }
    case FilterKind::ASCII85:
      out = ascii85decode(in, cap, nullptr, cut_flag);
      break;
    case FilterKind::ASCIIHex:
      out = asciihexdecode(in, cap, nullptr, cut_flag);
      break;
    case FilterKind::RunLength:
      out = rldecode(in, cap, nullptr, cut_flag);
      break;
    case FilterKind::Image:
    case FilterKind::Unknown:
      return fail(PdfError::decode("filter chain holds a filter that is not decoded here"));
  }
  // The decoders fail only on passing their limit.
  if (!out) return fail(expected_size_error(std::uint64_t{cap} + 1, limit));
  // A decoder may fill the extra byte without failing: 101 bytes under a limit of 100 get past the
  // decoder and are refused here.
  if (out->size() > limit) return fail(expected_size_error(out->size(), limit));
  // Noted before the predictor runs, as it may empty the data. A step that decoded to nothing is
  // no error.
  const bool had_data = !out->empty();
  // Export is passed for ExportHead chains too, so an unknown row type fails under both.
  if (!apply_predictor(*out, step.parms, ChainPolicy::Export)) {
    return fail(PdfError::decode("invalid PNG predictor"));
  }
  // Rows wider than all the data (Columns of 2^40, say) leave nothing to
  // export.
  if (had_data && out->empty()) return fail(PdfError::decode("PNG predictor rows longer than the data"));
  if (out->size() > limit) return fail(expected_size_error(out->size(), limit));
  return out;
}

}  // namespace

// The comparison is exact and case-sensitive; a name in other letter case, or with its slash, is
// Unknown.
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

// Counting stops at the first step that is not decodable, whatever follows: A85 then DCT gives 1,
// DCT then Fl gives 0.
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
                                  FilterChainStats* stats, ChainPolicy policy, MemoryMeter* meter) {
  if (decodable_prefix(steps) != steps.size()) {
    return fail(PdfError::decode("filter chain holds a filter that is not decoded here"));
  }
  Bytes current;
  ByteView in = data;
  if (policy == ChainPolicy::Export || policy == ChainPolicy::ExportHead) {
    for (const FilterStep& step : steps) {
      Result<Bytes> out = export_step(in, step, limit, policy == ChainPolicy::ExportHead);
      if (!out) return fail(std::move(out.error()));
      // The assignment releases the buffer `in` was viewing, so it has to wait until the step has
      // finished, and `in` must be pointed at the new data right after.
      current = std::move(*out);
      in = current;
    }
    if (steps.empty()) return Bytes(data.begin(), data.end());
    return current;
  }
  if (steps.empty()) return metered_copy(data, meter);
  bool cut = false;
  for (const FilterStep& step : steps) {
    Result<Bytes> out = Bytes{};
    switch (filter_kind(step.name)) {
      case FilterKind::Flate: {
        Inflated inflated = inflate_zlib(in, limit, meter);
        if (stats != nullptr) stats->inflate_passes += inflated.passes;
        if (inflated.end == InflateEnd::Refused) {
          // The partial output is about to be replaced by an error, so its room is returned here,
          // while its capacity is still known.
          if (meter) meter->give_back(inflated.data.capacity());
          out = fail(meter_refused_error());
          break;
        }
        cut = cut || inflated.end == InflateEnd::Limit;
        out = std::move(inflated.data);
        break;
      }
      case FilterKind::LZW:
        // Any non-zero EarlyChange counts as 1, as does a missing one.
        out = lzwdecode_with_earlychange(in, static_cast<std::int32_t>(int_param(step.parms, "EarlyChange", 1) != 0),
                                         limit, meter, &cut);
        break;
      case FilterKind::ASCII85:
        out = ascii85decode(in, limit, meter, &cut);
        break;
      case FilterKind::ASCIIHex:
        out = asciihexdecode(in, limit, meter, &cut);
        break;
      case FilterKind::RunLength:
        out = rldecode(in, limit, meter, &cut);
        break;
      case FilterKind::Image:
      case FilterKind::Unknown:
        break;  // excluded above
    }
    // The previous step's output is freed here (or on failure).
    if (meter) meter->give_back(current.capacity());
    // Tested only after the previous output's room was given back, so a failed step leaves none of
    // it counted.
    if (!out) return fail(std::move(out.error()));
    const FilterKind kind = filter_kind(step.name);
    // The result can be ignored: under the Document policy unknown row types are kept, and the
    // predictor then returns true.
    if (kind == FilterKind::Flate || kind == FilterKind::LZW) apply_predictor(*out, step.parms, policy);
    current = std::move(*out);
    in = current;
  }
  // Flags are merged, not overwritten, so one stats object can serve several chains.
  if (stats != nullptr) stats->cut = stats->cut || cut;
  return current;
}

PdfError expected_size_error(std::uint64_t reached, std::uint64_t limit) {
  return PdfError::decode("decoded data exceeds expected size (" + std::to_string(reached) + " > " +
                          std::to_string(limit) + ")");
}

void apply_tiff_predictor(Bytes& data, std::int64_t colors, std::int64_t bpc, std::int64_t columns) {
  if (bpc != 8 || colors <= 0 || columns <= 0) return;
  std::uint64_t row64 = 0;
  // Overflow is tested first, as a wrapped product could look like a small row. Rows become 0 wide
  // only for empty data, for which the loop below never runs.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(colors), static_cast<std::uint64_t>(columns), &row64) ||
      row64 > data.size()) {
    row64 = data.size();  // one row, however wide the parameters say
  }
  const auto row = static_cast<std::size_t>(row64);
  const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(colors), row64));
  for (std::size_t start = 0; start < data.size(); start += row) {
    const std::size_t end = std::min(data.size(), start + row);
    // Must run upwards, since each byte adds one that is already decoded; sums wrap at 256. With
    // one colour, 10 1 1 1 becomes 10 11 12 13.
    for (std::size_t i = start + step; i < end; ++i) data[i] = static_cast<std::uint8_t>(data[i] + data[i - step]);
  }
}

bool apply_png_predictor(Bytes& data, std::int64_t colors, std::int64_t bpc, std::int64_t columns,
                         PngRowTypes unknown) {
  if (colors <= 0 || bpc <= 0 || columns <= 0) return true;
  std::uint64_t bits_pp = 0;
  std::uint64_t row_bits = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(colors), static_cast<std::uint64_t>(bpc), &bits_pp)) {
    return true;
  }
  if (__builtin_mul_overflow(bits_pp, static_cast<std::uint64_t>(columns), &row_bits)) return true;
  // Rounds up without adding 7 first, which could overflow: 10 columns of 1 bit take 2 bytes, 10
  // of three 8-bit colours take 30.
  const std::uint64_t row_bytes64 = row_bits / 8 + (row_bits % 8 != 0 ? 1 : 0);
  // Pixels smaller than a byte refer to the byte just before: 4 bits give 4 / 8 = 0, raised to 1.
  const std::size_t bpp = static_cast<std::size_t>(std::max<std::uint64_t>(1, bits_pp / 8));
  // Equality is too short as well, because a row also needs its type byte: rows of 30 bytes need
  // 31.
  if (row_bytes64 >= data.size()) {
    data.clear();  // not even one whole row
    return true;
  }
  const auto row_bytes = static_cast<std::size_t>(row_bytes64);
  const std::size_t stride = row_bytes + 1;
  // The division drops an incomplete last row: 67 bytes at a stride of 31 give 2 rows.
  const std::size_t rows = data.size() / stride;
  // Rows shrink by their type byte as they are decoded, so each decoded row
  // lands at or before its input: the decoding runs in place.
  std::uint8_t* base = data.data();
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t type = base[r * stride];
    if (type > 4 && unknown == PngRowTypes::Reject) return false;
    const std::uint8_t* raw = base + r * stride + 1;
    std::uint8_t* cur = base + r * row_bytes;
    // The row above is read from its decoded place, where rows lie row_bytes apart and no longer a
    // stride apart.
    const std::uint8_t* up = r == 0 ? nullptr : base + (r - 1) * row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const std::uint8_t above = up != nullptr ? up[i] : 0;
      const std::uint8_t left = i >= bpp ? cur[i - bpp] : 0;
      const std::uint8_t upper_left = i >= bpp && up != nullptr ? up[i - bpp] : 0;
      // Read before cur[i] is written. In the first row cur[i] is the place of raw[i - 1], which
      // has already been used.
      std::uint8_t v = raw[i];
      switch (type) {
        case 1:
          v = static_cast<std::uint8_t>(v + left);
          break;
        case 2:
          v = static_cast<std::uint8_t>(v + above);
          break;
        case 3:
          // Added as unsigned so that the carry survives the halving: 200 and 101 give 301 / 2 =
          // 150.
          v = static_cast<std::uint8_t>(v + ((unsigned{left} + unsigned{above}) / 2));
          break;
        case 4:
          v = static_cast<std::uint8_t>(v + paeth(left, above, upper_left));
          break;
        // Type 0, and unknown types under Keep, pass the byte through; it still moves to its
        // packed place.
        default:
          break;
      }
      cur[i] = v;
    }
  }
  // Cuts off the type bytes' room and any partial row: the 67 bytes above end as 60.
  data.resize(rows * row_bytes);
  return true;
}

}  // namespace marlven
