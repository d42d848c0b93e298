// One pass over a file's bytes recording what reading it without its
// cross-reference data needs: every object header, the objects that may be
// object streams, cross-reference streams or catalogs, and every "trailer"
// keyword. A document builds it at most once, and only when its
// cross-reference sections do not answer everything (see
// PDFDocument::file_scan); every reader of damaged data reads this record.
//
// The data of a stream whose extent its /Length establishes, by the rule
// the reader follows (EndstreamIndex::extent: /Length ends it where
// "endstream" follows, or an "endstream" lies near the end it gives), is
// passed over: what it holds (an attached PDF stored as it is) is no part
// of the file's structure. A /Length given by reference is looked up among
// the headers found, once the pass is done (an object whose body is one
// integer), and what the pass recorded inside an extent so established is
// dropped. The headers inside the data passed over are found only when
// asked for (scan_passed_over): a /Length that lands on a later stream's
// "endstream" passes over real objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/bytes.hpp"

namespace marlven {

struct FileScan {
  // One object header, "<objid> <genno> obj", starting at `offset`.
  struct Header {
    std::uint32_t objid;
    std::uint32_t genno;
    std::size_t offset;
  };
  // Where an object's window ends when no header follows it.
  static constexpr std::size_t kNoNext = static_cast<std::size_t>(-1);

  // Every header whose two numbers fit 32 bits, in file order: two runs of
  // ASCII digits each followed by ASCII white space, then "obj" not
  // followed by a word character; a header may not begin before the end
  // of the one before it, nor inside stream data passed over.
  std::vector<Header> headers;
  // Indices into `headers` of the last header of each number in the file,
  // sorted by number.
  std::vector<std::size_t> last_by_number;
  // Indices into `headers`, ascending, of the objects whose bytes hold the
  // name /ObjStm, /XRef or /Catalog: the only objects that can be object
  // streams, cross-reference streams or catalogs (a reader checks that the
  // object is one; a name spelled with '#' escapes is not seen).
  std::vector<std::size_t> object_streams;
  std::vector<std::size_t> xref_streams;
  std::vector<std::size_t> catalogs;
  // For each of xref_streams, the position of the /XRef name: a
  // dictionary whose object header is unreadable is found from it.
  std::vector<std::size_t> xref_names;
  // The position just after each "trailer" keyword, ascending.
  std::vector<std::size_t> trailers;
  // The stream data passed over, [begin, end) ranges sorted by begin
  // (those of /Length references may overlap others).
  std::vector<std::pair<std::size_t, std::size_t>> passed_over;

  // The index into `headers` of the last header of `objid`.
  std::optional<std::size_t> last_header(std::uint32_t objid) const;
  // The offset of the header after headers[i], or kNoNext.
  std::size_t next_offset(std::size_t i) const noexcept {
    return i + 1 < headers.size() ? headers[i + 1].offset : kNoNext;
  }
  // The offset of the first header after `pos`, or kNoNext.
  std::size_t next_offset_after(std::size_t pos) const;
};

class EndstreamIndex;

// The scan of `data`, whose "endstream" keywords `endstreams` records.
FileScan scan_file(ByteView data, EndstreamIndex& endstreams);
FileScan scan_file(ByteView data);
// The headers inside the data `scan` passed over, each range scanned as
// scan_file scans a file (the data of its own streams passed over in
// turn), with last_by_number; the other lists stay empty.
FileScan scan_passed_over(ByteView data, EndstreamIndex& endstreams, const FileScan& scan);

}  // namespace marlven
