// Finding what the cross-reference data does not say where to find: the
// index of the file's object streams, the index of its object headers, the
// trailer and the catalog of a file whose chain is lost, and the notices
// that tell a caller this happened.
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

// The position just after the "obj" of the header found at `m`.
std::size_t after_header(ByteView d, const ObjectHeaderMatch& m) {
  std::size_t body = m.offset;
  while (body < d.size() && d[body] != 'o') ++body;
  return skip_sp_crlf(d, std::min(d.size(), body + 3));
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
// streams are skipped and objstm_search_cut() tells so. In a document read
// by the scan alone, the later of two streams that hold one number wins,
// as the later definition of a plain object does; otherwise the earlier.
PDFDocument::ObjStmIndex PDFDocument::build_objstm_index() const {
  IndexBuilderGuard builder(this);
  ObjStmIndex index;
  bool all_fallback = !xrefs_.empty();
  for (const XRef& xref : xrefs_) all_fallback = all_fallback && xref.is_fallback;
  const std::uint64_t budget = kObjStmRedecodeFileMultiple * data_.size() + kObjStmRedecodeAllowance;
  const ByteView d = data_.span();
  const std::vector<ObjectHeaderMatch> headers = scan_object_headers(d);
  for (std::size_t h = 0; h < headers.size(); ++h) {
    const ObjectHeaderMatch& m = headers[h];
    if (m.objid > std::numeric_limits<std::uint32_t>::max() || m.genno > 0xFFFF) continue;
    // Only a dictionary can start a stream: skip the others unparsed.
    if (!starts_with_at(d, after_header(d, m), "<<")) continue;
    auto obj = parse_object_at(m.offset, true, h + 1 < headers.size() ? headers[h + 1].offset : kNoWindow);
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
    const auto objid = static_cast<std::uint32_t>(m.objid);
    auto decoded = decode_stream_limited(*stream, objid, static_cast<std::uint32_t>(m.genno), limit);
    // A failed decoding may have produced up to its limit before failing.
    const std::uint64_t charge = decoded ? decoded->size() : limit;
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
      const ObjStmIndexEntry entry{objid, static_cast<std::size_t>(i)};
      if (all_fallback) {
        index.entries.insert_or_assign(static_cast<std::uint32_t>(id), entry);
      } else {
        index.entries.emplace(static_cast<std::uint32_t>(id), entry);
      }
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

Result<PDFObject> PDFDocument::find_obj_in_objstms(std::uint32_t objid) const {
  const std::shared_ptr<const ObjStmIndex> index = objstm_index();
  if (!index) return fail(PdfError::object_not_found(objid));
  auto it = index->entries.find(objid);
  if (it == index->entries.end()) return fail(PdfError::object_not_found(objid));
  return parse_object_from_stream(it->second.stream_objid, it->second.index);
}

// ---- The header index -----------------------------------------------------------

std::optional<PDFDocument::HeaderIndexEntry> PDFDocument::find_in_header_index(std::uint32_t objid) const {
  std::call_once(header_index_once_, [&] {
    const std::vector<ObjectHeaderMatch> headers = scan_object_headers(data_.span());
    std::vector<HeaderIndexEntry> entries;
    for (std::size_t h = 0; h < headers.size(); ++h) {
      const ObjectHeaderMatch& m = headers[h];
      if (m.objid > std::numeric_limits<std::uint32_t>::max() || m.genno > std::numeric_limits<std::uint32_t>::max())
        continue;
      entries.push_back({static_cast<std::uint32_t>(m.objid), static_cast<std::uint32_t>(m.genno), m.offset,
                         h + 1 < headers.size() ? headers[h + 1].offset : kNoWindow});
    }
    auto by_objid = [](const HeaderIndexEntry& a, const HeaderIndexEntry& b) { return a.objid < b.objid; };
    std::stable_sort(entries.begin(), entries.end(), by_objid);
    // The last header of each number in the file.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i + 1].objid == entries[i].objid) continue;
      entries[kept++] = entries[i];
    }
    entries.resize(kept);
    entries.shrink_to_fit();
    header_index_ = std::move(entries);
  });
  auto it = std::lower_bound(header_index_.begin(), header_index_.end(), objid,
                             [](const HeaderIndexEntry& e, std::uint32_t id) { return e.objid < id; });
  if (it == header_index_.end() || it->objid != objid) return std::nullopt;
  return *it;
}

// ---- A lost chain: trailer and catalog ----------------------------------------

PdfDict PDFDocument::fallback_trailer(const std::vector<ObjectHeaderMatch>& headers) const {
  PdfDict trailer = find_trailer();
  if (trailer.contains("Root")) return trailer;
  const ByteView d = data_.span();
  for (std::size_t h = headers.size(); h-- > 0;) {
    const std::size_t body = after_header(d, headers[h]);
    const std::size_t end = h + 1 < headers.size() ? std::max(body, headers[h + 1].offset) : d.size();
    const ByteView window = d.subspan(body, end - body);
    // Only the dictionary is read, and only where it may be one.
    if (!starts_with_at(d, body, "<<") || ::memmem(window.data(), window.size(), "XRef", 4) == nullptr) continue;
    PDFParser parser(window);
    parser.set_lenient(true);
    auto obj = parser.parse_object();
    if (!obj || obj->if_dict() == nullptr) continue;
    const PdfDict& dict = *obj->if_dict();
    if (!has_type(dict, "XRef") || !dict.contains("Root")) continue;
    PdfDict kept;
    for (const auto& [key, value] : dict) {
      if (key == "W" || key == "Index" || key == "Length" || key == "Filter" || key == "DecodeParms") continue;
      kept.set(key, value);
    }
    return kept;
  }
  return trailer;
}

PdfDict PDFDocument::find_catalog_by_scan() const {
  const ByteView d = data_.span();
  const std::vector<ObjectHeaderMatch> headers = scan_object_headers(d);
  // Plain objects: the headers whose objects hold "/Catalog", from the last.
  std::vector<std::size_t> owners;  // indices into headers, ascending
  for (std::size_t from = 0; from + 8 <= d.size();) {
    const void* hit = ::memmem(d.data() + from, d.size() - from, "/Catalog", 8);
    if (hit == nullptr) break;
    const auto p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d.data());
    from = p + 8;
    auto after = std::upper_bound(headers.begin(), headers.end(), p,
                                  [](std::size_t pos, const ObjectHeaderMatch& m) { return pos < m.offset; });
    if (after == headers.begin()) continue;
    const auto owner = static_cast<std::size_t>(after - headers.begin() - 1);
    if (owners.empty() || owners.back() != owner) owners.push_back(owner);
  }
  std::optional<std::pair<std::size_t, PdfDict>> plain;
  for (std::size_t i = owners.size(); i-- > 0 && !plain;) {
    const ObjectHeaderMatch& m = headers[owners[i]];
    if (m.objid > std::numeric_limits<std::uint32_t>::max()) continue;
    const std::size_t window = owners[i] + 1 < headers.size() ? headers[owners[i] + 1].offset : kNoWindow;
    auto obj = parse_object_at(m.offset, true, window);
    if (!obj || obj->if_dict() == nullptr) continue;
    if (!has_type(*obj->if_dict(), "Catalog") || !obj->if_dict()->contains("Pages")) continue;
    PDFObject clear =
        decrypt_object(std::move(*obj), static_cast<std::uint32_t>(m.objid), static_cast<std::uint16_t>(m.genno));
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
  if (auto oversized = oversized_notice()) out.push_back(std::move(*oversized));
  return out;
}

}  // namespace marlven
