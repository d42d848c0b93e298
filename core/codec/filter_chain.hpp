// A stream's chain of filters, decoded in order with each filter's own
// parameters: the one entry point through which the document's streams and
// image export run the leaf decoders.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "codec/output_buffer.hpp"
#include "model/bytes.hpp"
#include "model/objects.hpp"

namespace marlven {

enum class FilterKind {
  ASCIIHex,
  ASCII85,
  LZW,
  Flate,
  RunLength,
  Image,    // DCT, JPX, CCITTFax, JBIG2: decoded by image consumers only
  Unknown,  // no filter the reader knows
};

// The filter a /Filter name stands for; the abbreviations of inline images
// (AHx, A85, LZW, Fl, RL, DCT, CCF) count as their full names.
FilterKind filter_kind(std::string_view name);

// One filter of a chain: its name and its /DecodeParms entry when that is a
// dictionary (null otherwise).
struct FilterStep {
  std::string_view name;
  const PdfDict* parms = nullptr;
};

// Number of leading steps that are non-image filters this chain can
// decode; image export decodes that prefix and passes the rest on.
std::size_t decodable_prefix(std::span<const FilterStep> steps);

// Work done by decode_filter_chain, for callers that count it.
struct FilterChainStats {
  std::size_t inflate_passes = 0;
};

// Decodes `data` through every step in order, each step's output bounded by
// `limit`. Every step must be decodable (see decodable_prefix). Flate
// never fails: damaged data yields what it inflates and output past the
// limit is cut there. The other filters fail (PdfError::decode) when their
// output would pass the limit. PNG predictors (Predictor 10 and up) are
// applied after LZW and Flate steps; other predictor values leave the
// data as decoded.
Result<Bytes> decode_filter_chain(ByteView data, std::span<const FilterStep> steps, std::size_t limit,
                                  FilterChainStats* stats = nullptr);

// Reverses the PNG row filters in place. `data` is rows of one filter-type
// byte followed by ceil(colors * bpc * columns / 8) bytes; a shorter
// trailing piece is dropped. Parameters that are not positive, or rows
// whose size overflows, leave the data as it is; data shorter than one row
// becomes empty.
void apply_png_predictor(Bytes& data, std::int64_t colors, std::int64_t bpc, std::int64_t columns);

}  // namespace marlven
