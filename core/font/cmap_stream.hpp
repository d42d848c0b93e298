// Embedded encoding CMaps: the CMap stream a Type0 font may give as its
// /Encoding in place of a predefined CMap name, read into a CMap with the
// CMaps it uses (UseCMap), predefined or embedded.
//
// Thread safety: the functions share nothing; what they return is
// immutable once built and may be shared by the fonts of a document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "font/cmap.hpp"
#include "font/cmap_data.hpp"
#include "font/unicode_map.hpp"
#include "model/bytes.hpp"
#include "model/limits.hpp"
#include "model/objects.hpp"

namespace marlven {

// What the text of one CMap stream declares.
struct CMapStreamContent {
  // Its codespacerange, cidchar, cidrange, notdefchar and notdefrange
  // entries, in the order written (indexed: CMap::build_index ran).
  CMap cmap;
  // cidchar and cidrange entries kept: the codes it maps.
  std::size_t mappings = 0;
  // Entries of every kind kept.
  std::size_t entries = 0;
  // Entries past the bound were dropped.
  bool cut = false;
  // The name given to the usecmap operator, the writing mode of a
  // "/WMode n def" (1: vertical) and the name of a "/CMapName /N def".
  std::optional<std::string> usecmap;
  std::optional<bool> vertical;
  std::optional<std::string> name;
};

// Reads a decoded CMap stream; never fails. The stream is read with the
// ToUnicode reader's tokenizer (entries may share lines with operators or
// run over several lines; damaged headers are passed as that reader passes
// them). An entry of the wrong shape is skipped one operand at a time;
// codes must be 1 to 4 bytes long. At most `max_entries` entries are kept,
// the rest dropped (`cut`).
CMapStreamContent read_cmap_stream(ByteView data, std::size_t max_entries = kMaxEmbeddedCMapEntries);

// An embedded CMap read for the fonts that name its stream.
struct EmbeddedCMap {
  // The CMap, its parents chained (CMap::parent); null when the stream and
  // the CMaps it uses map no code, or the stream cannot be decoded.
  std::shared_ptr<const CMap> cmap;
  // Why there is none, for the notice of the fonts that fall back to the
  // stream's CMapName: "cannot be decoded", "maps no code".
  std::string failure;
  // The /CMapName the stream's text gives (for a dictionary without one).
  std::optional<std::string> name;
  // Entries past kMaxEmbeddedCMapEntries (over the whole chain) dropped.
  bool cut = false;
  // The chain went past kMaxUseCMapDepth: the CMap used by the last one
  // read, object `too_deep_object` (0: a direct stream), was not read.
  bool too_deep = false;
  std::uint32_t too_deep_object = 0;
  // The data files of predefined CMaps the chain uses that could not be
  // used, each naming its file.
  CMapDataFailures failures;
  // The memory it holds (predefined CMaps it uses are shared process-wide
  // and not counted).
  std::size_t bytes = sizeof(EmbeddedCMap);
};
using SharedEmbeddedCMap = std::shared_ptr<const EmbeddedCMap>;

// Where the streams of a chain come from.
struct EmbeddedCMapSource {
  // The decoded bytes of a stream; nothing when it cannot be decoded.
  std::function<std::optional<Bytes>(const PDFStream&)> bytes;
  // The stream a reference names; nothing when it is not one or cannot be
  // resolved. May be empty (references then name nothing).
  std::function<std::optional<PDFStream>(const PDFObjRef&)> resolve;
  // Where predefined CMaps are loaded from (may be null: the identity and
  // two-byte CJK names are then known by name alone, as fonts read them).
  const CMapSearch* cmaps = nullptr;
};

// The bytes of a stream as held: its decoded data, else its raw data (for
// callers without a document).
std::optional<Bytes> held_stream_bytes(const PDFStream& stream);

// Reads the embedded CMap `stream` (object `objid`, 0 for a direct
// stream). Its writing mode is its dictionary's /WMode, else its text's,
// else that of the CMap it uses. The CMap it uses is its dictionary's
// /UseCMap (a name, a stream or a reference to one), else the name its
// text gives usecmap; a name is a predefined CMap, loaded as a font's
// /Encoding name would be. A chain goes at most kMaxUseCMapDepth CMaps
// deep; a CMap past that (too_deep), or an embedded one already in the
// chain (a loop), is left out and the chain ends there.
EmbeddedCMap read_embedded_cmap(const PDFStream& stream, std::uint32_t objid, const EmbeddedCMapSource& source);

// A ToUnicode map gives the text of codes, while fonts look text up by
// CID. For an embedded CMap that gives codes CIDs of their own (a subset
// font's glyph numbers), `by_code` rewritten by CID: each code the CMap or
// a CMap it uses maps (their entries and ranges, each code decoded by the
// whole chain as decoding reads it) and `by_code` has text for gives its
// CID the code's text, the first such code winning (the CMap's own codes
// before its parent's). Nothing when every entry of the chain maps its
// codes to themselves (the map serves as it is), or when the codes to
// visit (those `by_code` has text for, once per entry covering them) pass
// kMaxEmbeddedCMapTextCodes: `too_many` is then set, and the map can
// only be looked up by CID.
std::optional<UnicodeMap> code_text_by_cid(const CMap& cmap, const UnicodeMap& by_code, bool* too_many = nullptr);

}  // namespace marlven
