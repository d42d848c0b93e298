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

// What a chain forgives. The document decodes what it can; image export
// writes a file only from data that decoded whole.
enum class ChainPolicy {
  // Damaged Flate data yields what it inflates, and every step's output
  // past the limit is cut there (FilterChainStats::cut); unknown PNG row
  // types are kept as they are; the predictors run only after LZW and
  // Flate.
  Document,
  // Every step's output must stay within the limit ("decoded data exceeds
  // expected size (n > limit)", n the length reached, at most limit + 1);
  // Flate data damaged before its end fails ("FlateDecode error: " and the
  // decoder's text); the TIFF predictor (2, 8-bit samples) and the PNG
  // predictors run after every step, an unknown PNG row type failing
  // ("invalid PNG predictor"), as does data without one whole row.
  Export,
  // As Export, except that a step's output is cut at the limit instead of
  // failing past it, damage after the cut unseen: for a caller that uses
  // no more than the first `limit` bytes (an image's samples, of which a
  // longer stream holds a tail no one draws).
  ExportHead,
};

// What unknown PNG row types (above 4) do.
enum class PngRowTypes { Keep, Reject };

// Work done by decode_filter_chain, for callers that count it.
struct FilterChainStats {
  std::size_t inflate_passes = 0;
  // A step's output reached the limit and was cut there (Document chains);
  // a refusal of the meter is no cut: the chain fails.
  bool cut = false;
};

// Decodes `data` through every step in order, each step's output bounded by
// `limit`. Every step must be decodable (see decodable_prefix). Under the
// Document policy no step fails on its data: damaged Flate data yields what
// it inflates, and output past the limit is cut there, the later steps
// decoding what was kept. Under the Export policy a step whose output would
// pass the limit fails (expected_size_error); under ExportHead it is cut
// there. The TIFF predictor (Predictor 2, 8-bit
// samples) and the PNG predictors (Predictor 10 and up) are applied after
// LZW and Flate steps, by the same code as under the Export policy; other
// predictor values leave the data as decoded.
//
// With a meter (Document chains only), every step's output room is taken
// from it before it is allocated and a step's input is given back once the
// next step has replaced it: on success the capacity of the result is what
// stays counted, on failure nothing. A refusal fails the chain
// (meter_refused_error): the call that owns the meter was cancelled.
Result<Bytes> decode_filter_chain(ByteView data, std::span<const FilterStep> steps, std::size_t limit,
                                  FilterChainStats* stats = nullptr, ChainPolicy policy = ChainPolicy::Document,
                                  MemoryMeter* meter = nullptr);

// The error of an Export chain whose output reached `reached` bytes past
// `limit`.
PdfError expected_size_error(std::uint64_t reached, std::uint64_t limit);

// Reverses the PNG row filters in place. `data` is rows of one filter-type
// byte followed by ceil(colors * bpc * columns / 8) bytes; a shorter
// trailing piece is dropped. Parameters that are not positive, or rows
// whose size overflows, leave the data as it is; data shorter than one row
// becomes empty. Nothing is allocated: rows are decoded in place, the row
// above the first being zeros. False when a row type above 4 was met under
// PngRowTypes::Reject (the data is then partly decoded).
bool apply_png_predictor(Bytes& data, std::int64_t colors, std::int64_t bpc, std::int64_t columns,
                         PngRowTypes unknown = PngRowTypes::Keep);

// Reverses the TIFF predictor (2) in place for 8-bit samples: rows of
// colors * columns bytes (the last may be shorter), each byte from
// `colors` on adding the decoded byte `colors` before it. Other sample
// sizes, and parameters that are not positive, leave the data as it is.
void apply_tiff_predictor(Bytes& data, std::int64_t colors, std::int64_t bpc, std::int64_t columns);

}  // namespace marlven
