// Finding what the cross-reference data does not say where to find, from
// the one scan of the file: the index of the file's object streams, the
// trailer, the encryption and the catalog of a file whose chain is lost,
// and the notices that tell a caller this happened.
#include <algorithm>
#include <cstring>
#include <limits>

#include "document/doc_util.hpp"
#include "document/document.hpp"
#include "parser/pdf_parser.hpp"

namespace marlven {

using detail::skip_sp_crlf;
using detail::starts_with_at;

namespace {

// The document whose object-stream index this thread is building.
thread_local const PDFDocument* t_index_builder = nullptr;

struct IndexBuilderGuard {
  const PDFDocument* previous;
  explicit IndexBuilderGuard(const PDFDocument* doc) : previous(t_index_builder) { t_index_builder = doc; }
  ~IndexBuilderGuard() { t_index_builder = previous; }
  IndexBuilderGuard(const IndexBuilderGuard&) = delete;
  IndexBuilderGuard& operator=(const IndexBuilderGuard&) = delete;
};

// The position just after the "obj" of the header at `offset`.
std::size_t after_header(ByteView d, std::size_t offset) {
  std::size_t body = offset;
  while (body < d.size() && d[body] != 'o') ++body;
  return skip_sp_crlf(d, std::min(d.size(), body + 3));
}

// The window of headers[i] as parse_object_at takes it.
std::size_t window_of(const FileScan& scan, std::size_t i) {
  static_assert(FileScan::kNoNext == PDFDocument::kNoWindow);
  return scan.next_offset(i);
}

bool has_type(const PdfDict& dict, std::string_view type) {
  const PDFObject* value = dict.get("Type");
  return value != nullptr && value->if_name() != nullptr && *value->if_name() == type;
}

}  // namespace

const PDFDocument* PDFDocument::objstm_index_builder() noexcept { return t_index_builder; }

// ---- The object-stream index -------------------------------------------------

// Every object stream in the file, in file order. The bytes they inflate
// are charged to the budget of decoding object streams again: a file may
// hold thousands of streams that each inflate to the stream limit, and
// nothing the sections list asks for them. Past the budget the remaining
// streams are skipped and objstm_search_cut() tells so. The later of two
// streams that hold one number wins, as the later definition of a plain
// object does: an update that rewrites an object stores it after the old.
PDFDocument::ObjStmIndex PDFDocument::build_objstm_index() const {
  const FileScan& scan = file_scan();
  IndexBuilderGuard builder(this);
  ObjStmIndex index;
  const std::uint64_t budget = kObjStmRedecodeFileMultiple * data_.size() + kObjStmRedecodeAllowance;
  const ByteView d = data_.span();
  for (const std::size_t h : scan.object_streams) {
    const FileScan::Header& m = scan.headers[h];
    if (m.genno > 0xFFFF) continue;
    // Only a dictionary can start a stream: skip the others unparsed.
    if (!starts_with_at(d, after_header(d, m.offset), "<<")) continue;
    auto obj = parse_object_at(m.offset, window_of(scan, h));
    if (!obj) continue;
    const PDFStream* stream = obj->if_stream();
    if (stream == nullptr) continue;
    if (!has_type(stream->attrs, "ObjStm")) continue;
    const std::uint64_t spent = objstm_redecode_charged_.load(std::memory_order_relaxed);
    const std::uint64_t left = spent < budget ? budget - spent : 0;
    // One byte past what is left tells a stream that fits from one that
    // does not.
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(left, kMaxDecodedStreamBytes) + 1);
    if (left == 0) {
      objstm_search_cut_.store(true, std::memory_order_relaxed);
      break;
    }
    const std::uint32_t objid = m.objid;
    auto decoded = decode_stream_limited(*stream, objid, m.genno, limit);
    // A decoding cut at its limit has produced the limit; a failed one
    // (filters not decoded) nothing.
    const std::uint64_t charge = decoded ? decoded->size() : 0;
    objstm_redecode_charged_.fetch_add(std::min(charge, left), std::memory_order_relaxed);
    if (charge > left) {
      objstm_search_cut_.store(true, std::memory_order_relaxed);
      break;
    }
    if (!decoded) continue;
    {
      // Reading this stream's objects later decodes it again.
      std::lock_guard lock(objstm_seen_mutex_);
      objstm_seen_.emplace(objid, decoded->size());
    }
    const PDFObject* n = stream->get("N");
    const PDFObject* first = stream->get("First");
    if (n == nullptr || first == nullptr || !n->if_int() || !first->if_int()) continue;
    const std::int64_t nv = *n->if_int();
    const std::int64_t fv = *first->if_int();
    if (fv < 0 || static_cast<std::uint64_t>(fv) > decoded->size()) continue;
    const ByteView data(*decoded);
    bool may_hold_catalog = ::memmem(data.data(), data.size(), "/Catalog", 8) != nullptr;
    // Entries may all point into one large object: the bytes parsed looking
    // for the catalog are bounded by twice the stream, not by its entries.
    std::size_t probe_left = 2 * data.size();
    PDFParser parser(data.first(static_cast<std::size_t>(fv)));
    for (std::int64_t i = 0; i < nv; ++i) {
      auto num = parser.parse_object();
      if (!num || !num->if_int()) break;
      auto off = parser.parse_object();
      if (!off || !off->if_int()) break;
      const std::int64_t id = *num->if_int();
      if (id < 0 || id > std::numeric_limits<std::uint32_t>::max()) continue;
      index.entries.insert_or_assign(static_cast<std::uint32_t>(id),
                                     ObjStmIndexEntry{objid, static_cast<std::size_t>(i), m.offset});
      const std::int64_t at = *off->if_int();
      if (!may_hold_catalog || at < 0 || at > std::numeric_limits<std::int64_t>::max() - fv ||
          static_cast<std::uint64_t>(fv + at) >= data.size()) {
        continue;
      }
      PDFParser object(data.subspan(static_cast<std::size_t>(fv + at)));
      object.set_lenient(true);
      auto parsed = object.parse_object();
      const std::size_t parsed_bytes = std::max<std::size_t>(object.tell(), 1);
      probe_left -= std::min(parsed_bytes, probe_left);
      if (probe_left == 0) may_hold_catalog = false;
      if (!parsed || parsed->if_dict() == nullptr) continue;
      const PdfDict& dict = *parsed->if_dict();
      if (has_type(dict, "Catalog") && dict.contains("Pages")) {
        index.last_catalog.emplace(m.offset, dict);
      }
    }
  }
  return index;
}

std::shared_ptr<const PDFDocument::ObjStmIndex> PDFDocument::objstm_index() const {
  {
    std::shared_lock lock(objstm_index_mutex_);
    if (objstm_index_) return objstm_index_;
  }
  // Lookups made while this thread builds the index (a /Filter given by
  // reference) do not wait for it.
  if (t_index_builder == this) return nullptr;
  std::lock_guard build(objstm_index_build_mutex_);
  {
    std::shared_lock lock(objstm_index_mutex_);
    if (objstm_index_) return objstm_index_;
  }
  auto built = std::make_shared<const ObjStmIndex>(build_objstm_index());
  std::unique_lock lock(objstm_index_mutex_);
  objstm_index_ = built;
  return built;
}

std::optional<PDFDocument::ObjStmIndexEntry> PDFDocument::find_in_objstms(std::uint32_t objid) const {
  const std::shared_ptr<const ObjStmIndex> index = objstm_index();
  if (!index) return std::nullopt;
  auto it = index->entries.find(objid);
  if (it == index->entries.end()) return std::nullopt;
  return it->second;
}

// ---- The scan ---------------------------------------------------------------------

const FileScan& PDFDocument::file_scan() const {
  std::call_once(file_scan_once_, [&] { file_scan_ = scan_file(data_.span(), endstreams_); });
  return file_scan_;
}

const FileScan& PDFDocument::passed_over_scan() const {
  const FileScan& scan = file_scan();
  std::call_once(passed_over_once_, [&] { passed_over_ = scan_passed_over(data_.span(), endstreams_, scan); });
  return passed_over_;
}

PdfDict PDFDocument::scanned_trailer(std::size_t i) const {
  const FileScan& scan = file_scan();
  const ByteView d = data_.span();
  const std::size_t pos = skip_sp_crlf(d, std::min(scan.trailers[i], d.size()));
  if (!starts_with_at(d, pos, "<<")) return {};
  // Up to the next keyword or header: a file of countless unclosed
  // dictionaries is read once, not once per keyword.
  std::size_t end = std::min(d.size(), scan.next_offset_after(pos));
  if (i + 1 < scan.trailers.size()) end = std::min(end, scan.trailers[i + 1] - 7);
  PDFParser parser(d.subspan(pos, std::max(end, pos) - pos));
  parser.set_lenient(true);
  auto obj = parser.parse_object();
  if (!obj || obj->if_dict() == nullptr) return {};
  return std::move(*obj->if_dict());
}

PdfDict PDFDocument::scanned_xref_stream_dict(std::size_t x) const {
  const FileScan& scan = file_scan();
  const ByteView d = data_.span();
  const std::size_t i = scan.xref_streams[x];
  const std::size_t end = std::min(d.size(), scan.next_offset(i));
  // Only a dictionary is read, and only where it may be one.
  auto xref_dict_at = [&](std::size_t body) -> PdfDict {
    if (!starts_with_at(d, body, "<<") || body >= end) return {};
    PDFParser parser(d.subspan(body, end - body));
    parser.set_lenient(true);
    auto obj = parser.parse_object();
    if (!obj || obj->if_dict() == nullptr || !has_type(*obj->if_dict(), "XRef")) return {};
    return std::move(*obj->if_dict());
  };
  const std::size_t header_end = after_header(d, scan.headers[i].offset);
  PdfDict dict = xref_dict_at(header_end);
  if (!dict.empty()) return dict;
  // The stream's own header is unreadable, so the name was counted to the
  // object before it: its dictionary is the first one after that object
  // ends. Between that header and the name, which distinct candidates do
  // not share, so every candidate reads its own bytes once.
  const std::size_t name = scan.xref_names[x];
  std::size_t boundary = name;
  while (boundary > header_end && !starts_with_at(d, boundary, "endobj")) --boundary;
  if (boundary <= header_end) return {};
  const void* open = ::memmem(d.data() + boundary, name - boundary, "<<", 2);
  if (open == nullptr) return {};
  return xref_dict_at(static_cast<std::size_t>(static_cast<const std::uint8_t*>(open) - d.data()));
}

// ---- A lost chain: trailer, encryption and catalog --------------------------------

const PDFDocument::ScannedTrailers& PDFDocument::scanned_trailers() const {
  if (scanned_trailers_) return *scanned_trailers_;
  const FileScan& scan = file_scan();
  std::optional<PdfDict> last_trailer;  // after the last "trailer" keyword
  std::optional<PdfDict> root_stream;   // the last cross-reference stream with Root
  std::optional<PdfDict> encryption;    // the last of either with Encrypt
  // Trailers and cross-reference streams merged by position, from the last,
  // each read once, until both answers are settled.
  std::size_t t = scan.trailers.size();
  std::size_t x = scan.xref_streams.size();
  auto trailer_settled = [&] {
    if (t > 0 && !last_trailer) return false;
    return (last_trailer && last_trailer->contains("Root")) || root_stream || x == 0;
  };
  while ((t > 0 || x > 0) && !(encryption && trailer_settled())) {
    const bool trailer_last = x == 0 || (t > 0 && scan.trailers[t - 1] > scan.xref_names[x - 1]);
    PdfDict dict = trailer_last ? scanned_trailer(--t) : scanned_xref_stream_dict(--x);
    if (!encryption && dict.contains("Encrypt")) encryption = dict;
    if (trailer_last && !last_trailer) {
      last_trailer = std::move(dict);
    } else if (!trailer_last && !root_stream && dict.contains("Root")) {
      // Kept as the stream reader keeps it.
      PdfDict& kept = root_stream.emplace();
      for (const auto& [key, value] : dict) {
        if (key == "W" || key == "Index" || key == "Length" || key == "Filter" || key == "DecodeParms") continue;
        kept.set(key, value);
      }
    }
  }
  ScannedTrailers& out = scanned_trailers_.emplace();
  if (last_trailer && (last_trailer->contains("Root") || !root_stream)) {
    out.trailer = std::move(*last_trailer);
  } else if (root_stream) {
    out.trailer = std::move(*root_stream);
  }
  if (encryption) out.encryption = std::move(*encryption);
  return out;
}

PdfDict PDFDocument::find_catalog_by_scan() const {
  const FileScan& scan = file_scan();
  // Plain objects: those whose bytes name /Catalog, from the last.
  std::optional<std::pair<std::size_t, PdfDict>> plain;
  for (std::size_t i = scan.catalogs.size(); i-- > 0 && !plain;) {
    const FileScan::Header& m = scan.headers[scan.catalogs[i]];
    auto obj = parse_object_at(m.offset, window_of(scan, scan.catalogs[i]));
    if (!obj || obj->if_dict() == nullptr) continue;
    if (!has_type(*obj->if_dict(), "Catalog") || !obj->if_dict()->contains("Pages")) continue;
    PDFObject clear = decrypt_object(std::move(*obj), m.objid, static_cast<std::uint16_t>(m.genno));
    plain.emplace(m.offset, std::move(*clear.if_dict()));
  }
  const std::shared_ptr<const ObjStmIndex> index = objstm_index();
  if (index && index->last_catalog && (!plain || index->last_catalog->first > plain->first)) {
    return index->last_catalog->second;
  }
  if (plain) return std::move(plain->second);
  return {};
}

std::vector<std::string> PDFDocument::recovery_notices() const {
  std::vector<std::string> out;
  if (xref_recovered()) out.emplace_back(kXRefRecoveredMessage);
  if (objstm_search_cut()) out.emplace_back(kObjStmSearchCutMessage);
  if (page_index_built_.load(std::memory_order_acquire) && page_index_->len() == 0 &&
      !PageIndex::tree_is_empty(*this)) {
    out.emplace_back(kNoPageTreeMessage);
  }
  for (std::string& line : stream_notices()) out.push_back(std::move(line));
  if (auto oversized = oversized_notice()) out.push_back(std::move(*oversized));
  return out;
}

}  // namespace marlven
