// Opening: startxref, the chain of cross-reference sections (tables,
// streams, hybrid files), the fallback scan for object headers, trailers,
// the security handler, the catalog and the information dictionaries.
#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "document/doc_util.hpp"
#include "document/document.hpp"
#include "document/security_bridge.hpp"
#include "parser/char_classes.hpp"
#include "parser/pdf_parser.hpp"

namespace marlven {

using detail::is_sp_crlf;
using detail::skip_sp_crlf;
using detail::starts_with_at;

namespace {

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The largest offset a PDF integer holds.
constexpr std::size_t kMaxFileOffset = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());

// An offset the file states, as a size (saturating).
std::size_t stated_offset(std::uint64_t stated) noexcept {
  return static_cast<std::size_t>(std::min<std::uint64_t>(stated, std::numeric_limits<std::size_t>::max()));
}

// `stated` counted from `base` (saturating).
std::size_t offset_from(std::uint64_t stated, std::size_t base) noexcept {
  const std::uint64_t shifted = stated + base;
  if (shifted < stated) return std::numeric_limits<std::size_t>::max();
  return stated_offset(shifted);
}

// Sorts a section's free numbers and drops their duplicates.
void sort_free_objids(XRef& xref) {
  std::vector<std::uint32_t>& ids = xref.free_objids;
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ids.shrink_to_fit();
}

// Big-endian unsigned value of `width` bytes (at most 8).
std::uint64_t read_bytes_as_int(const std::uint8_t* p, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// ---- XRefEntries --------------------------------------------------------------

XRefEntries::Packed XRefEntries::pack(std::uint32_t objid, const XRefEntry& entry) noexcept {
  const std::uint64_t position = std::min<std::uint64_t>(entry.offset, kInStream - 1);
  if (entry.in_stream && entry.stream_objid) return Packed{objid, *entry.stream_objid, position | kInStream};
  return Packed{objid, entry.genno, position};
}

XRefEntry XRefEntries::unpack(const Packed& p) noexcept {
  if ((p.position & kInStream) != 0) {
    return XRefEntry{static_cast<std::size_t>(p.position & ~kInStream), 0, true, p.genno_or_stream};
  }
  return XRefEntry{static_cast<std::size_t>(p.position), p.genno_or_stream, false, std::nullopt};
}

void XRefEntries::Builder::add(std::uint32_t objid, const XRefEntry& entry) { packed_.push_back(pack(objid, entry)); }

XRefEntries XRefEntries::Builder::build() && {
  XRefEntries out;
  std::vector<Packed>& v = packed_;
  auto by_objid = [](const Packed& a, const Packed& b) { return a.objid < b.objid; };
  // Sections usually list their objects in increasing order already.
  if (!std::is_sorted(v.begin(), v.end(), by_objid)) std::stable_sort(v.begin(), v.end(), by_objid);
  // Keep the last of each run of one object number (the entry given last).
  std::size_t kept = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i + 1 < v.size() && v[i + 1].objid == v[i].objid) continue;
    v[kept++] = v[i];
  }
  v.resize(kept);
  v.shrink_to_fit();
  out.packed_ = std::move(v);
  return out;
}

const XRefEntries::Packed* XRefEntries::lookup(std::uint32_t objid) const noexcept {
  auto it = std::lower_bound(packed_.begin(), packed_.end(), objid,
                             [](const Packed& p, std::uint32_t id) { return p.objid < id; });
  return it != packed_.end() && it->objid == objid ? &*it : nullptr;
}

std::optional<XRefEntry> XRefEntries::find(std::uint32_t objid) const {
  const Packed* p = lookup(objid);
  if (p == nullptr) return std::nullopt;
  return unpack(*p);
}

XRefEntry XRefEntries::at(std::uint32_t objid) const {
  const Packed* p = lookup(objid);
  if (p == nullptr) throw std::out_of_range("no cross-reference entry for obj " + std::to_string(objid));
  return unpack(*p);
}

void XRefEntries::shift_plain(std::size_t by) noexcept {
  for (Packed& p : packed_) {
    if ((p.position & kInStream) == 0) p.position = std::min(p.position + by, kInStream - 1);
  }
}

// ---- Opening -------------------------------------------------------------------

Result<std::pair<std::int64_t, std::size_t>> PDFDocument::read_number(ByteView bytes) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < bytes.size() && bytes[pos] == '-') {
    negative = true;
    ++pos;
  }
  const std::size_t digits_begin = pos;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  while (pos < bytes.size() && is_digit(bytes[pos])) {
    const std::uint64_t digit = bytes[pos] - '0';
    if (magnitude > (std::uint64_t{1} << 63) / 10 || magnitude * 10 > (std::uint64_t{1} << 63) - digit) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
    ++pos;
  }
  if (pos == digits_begin) return fail(PdfError::syntax("expected number"));
  const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  if (overflow || magnitude > limit) return fail(PdfError::syntax("invalid number"));
  const std::int64_t value =
      negative ? static_cast<std::int64_t>(std::uint64_t{0} - magnitude) : static_cast<std::int64_t>(magnitude);
  return std::pair<std::int64_t, std::size_t>{value, pos};
}

std::optional<std::size_t> PDFDocument::find_startxref() const {
  const ByteView d = data_.span();
  if (d.size() < 9) return std::nullopt;
  const std::size_t window = std::min<std::size_t>(1024, d.size());
  const std::size_t base = d.size() - window;
  std::optional<std::size_t> found;
  for (std::size_t p = base; p + 9 <= d.size(); ++p) {
    if (std::memcmp(d.data() + p, "startxre", 8) == 0 && d[p + 8] == 'f') found = p;
  }
  if (!found) return std::nullopt;
  std::size_t pos = skip_sp_crlf(d, *found + 9);
  const std::size_t begin = pos;
  std::size_t value = 0;
  while (pos < d.size() && is_digit(d[pos])) {
    const std::size_t digit = d[pos] - '0';
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++pos;
  }
  if (pos == begin) return std::nullopt;
  return value;
}

PdfDict PDFDocument::parse_trailer_at(std::size_t pos) const {
  const ByteView d = data_.span();
  pos = skip_sp_crlf(d, pos);
  if (!starts_with_at(d, pos, "<<")) return {};
  PDFParser parser(d.subspan(pos));
  parser.set_lenient(true);
  auto obj = parser.parse_object();
  if (!obj) return {};
  if (PdfDict* dict = obj->if_dict()) return std::move(*dict);
  return {};
}

Result<XRef> PDFDocument::load_traditional_xref(std::size_t pos) const {
  const ByteView d = data_.span();
  const std::size_t n = d.size();
  auto number_at = [&](std::size_t& p) -> Result<std::int64_t> {
    auto r = read_number(d.subspan(std::min(p, n)));
    if (!r) return fail(std::move(r.error()));
    p += r->second;
    return r->first;
  };
  auto skip_line = [&](std::size_t p) {
    while (p < n && d[p] != '\r' && d[p] != '\n') ++p;
    while (p < n && (d[p] == '\r' || d[p] == '\n')) ++p;
    return p;
  };

  XRef xref;
  XRefEntries::Builder entries;
  pos = skip_sp_crlf(d, pos);
  bool have_trailer = false;
  while (pos < n) {
    pos = skip_sp_crlf(d, pos);
    if (starts_with_at(d, pos, "trailer")) {
      pos += 7;
      have_trailer = true;
      break;
    }
    auto start = number_at(pos);
    if (!start) return fail(std::move(start.error()));
    pos = skip_sp_crlf(d, pos);
    auto count = number_at(pos);
    if (!count) return fail(std::move(count.error()));
    pos = skip_line(pos);
    std::uint64_t first = static_cast<std::uint64_t>(*start);
    for (std::int64_t i = 0; i < *count; ++i) {
      auto offset = number_at(pos);
      if (!offset) return fail(std::move(offset.error()));
      while (pos < n && d[pos] == ' ') ++pos;
      auto gen = number_at(pos);
      if (!gen) return fail(std::move(gen.error()));
      while (pos < n && d[pos] == ' ') ++pos;
      std::uint8_t type = 'f';
      if (pos < n) type = d[pos++];
      if (i == 0 && *start > 0 && type == 'f' && *offset == 0 && *gen == 65535) first -= 1;
      pos = skip_line(pos);
      const auto objid = static_cast<std::uint32_t>(first + static_cast<std::uint64_t>(i));
      if (type == 'n') {
        entries.add(objid,
                    XRefEntry{stated_offset(static_cast<std::uint64_t>(*offset)),
                              static_cast<std::uint32_t>(static_cast<std::uint64_t>(*gen)), false, std::nullopt});
      } else if (type == 'f') {
        // Each line takes bytes of the file: the list stays within its size.
        xref.free_objids.push_back(objid);
      }
    }
  }
  if (have_trailer) xref.trailer = parse_trailer_at(pos);
  xref.offsets = std::move(entries).build();
  sort_free_objids(xref);
  return xref;
}

std::uint64_t PDFDocument::xref_entry_budget() const noexcept {
  return kXRefEntriesPerFileByte * data_.size() + kXRefEntriesAllowance;
}

Result<XRef> PDFDocument::load_xref_stream(std::size_t offset) const {
  return load_xref_stream_bounded(offset, xref_entry_budget());
}

Result<XRef> PDFDocument::load_xref_stream_bounded(std::size_t offset, std::uint64_t max_entries) const {
  auto obj = parse_object_at(offset);
  if (!obj) return fail(std::move(obj.error()));
  const PDFStream* stream = obj->if_stream();
  if (stream == nullptr) return fail(PdfError::type("stream", obj->type_name()));

  const PDFObject* w = stream->get("W");
  if (w == nullptr) return fail(PdfError::syntax("missing W in xref stream"));
  const PdfArray* warr = w->if_array();
  if (warr == nullptr) return fail(PdfError::type("array", w->type_name()));
  if (warr->size() != 3) return fail(PdfError::syntax("W must have 3 elements"));
  std::int64_t widths[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t* v = (*warr)[i].if_int();
    if (v == nullptr) return fail(PdfError::type("int", (*warr)[i].type_name()));
    widths[i] = *v;
  }
  // Fields wider than 8 bytes cannot be read, and entries of no bytes at
  // all would never advance through the data: the section is broken.
  for (std::int64_t wv : widths) {
    if (wv < 0 || wv > 8) return fail(PdfError::syntax("invalid W in xref stream"));
  }
  if (widths[0] + widths[1] + widths[2] == 0) return fail(PdfError::syntax("invalid W in xref stream"));

  const PDFObject* size = stream->get("Size");
  if (size == nullptr) return fail(PdfError::syntax("missing Size in xref stream"));
  const std::int64_t* size_v = size->if_int();
  if (size_v == nullptr) return fail(PdfError::type("int", size->type_name()));

  std::vector<std::pair<std::uint32_t, std::int64_t>> subsections;
  if (const PDFObject* index = stream->get("Index")) {
    const PdfArray* arr = index->if_array();
    if (arr == nullptr) return fail(PdfError::type("array", index->type_name()));
    for (std::size_t i = 0; i + 1 < arr->size(); i += 2) {
      const std::int64_t* s = (*arr)[i].if_int();
      if (s == nullptr) return fail(PdfError::type("int", (*arr)[i].type_name()));
      const std::int64_t* c = (*arr)[i + 1].if_int();
      if (c == nullptr) return fail(PdfError::type("int", (*arr)[i + 1].type_name()));
      subsections.emplace_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*s)), *c);
    }
  } else {
    subsections.emplace_back(0, *size_v);
  }

  auto decoded = decode_stream(*stream);
  if (!decoded) return fail(std::move(decoded.error()));
  const Bytes& data = *decoded;

  const auto w1 = static_cast<std::size_t>(widths[0]);
  const auto w2 = static_cast<std::size_t>(widths[1]);
  const auto w3 = static_cast<std::size_t>(widths[2]);
  const std::size_t entry_size = w1 + w2 + w3;
  XRef xref;
  XRefEntries::Builder entries;
  std::size_t pos = 0;
  for (const auto& [start, count] : subsections) {
    bool ended = false;
    for (std::int64_t i = 0; i < count; ++i) {
      if (data.size() - pos < entry_size) {
        ended = true;
        break;
      }
      const std::uint8_t* p = data.data() + pos;
      const std::uint64_t type = w1 == 0 ? 1 : read_bytes_as_int(p, w1);
      const std::uint64_t f2 = read_bytes_as_int(p + w1, w2);
      const std::uint64_t f3 = read_bytes_as_int(p + w1 + w2, w3);
      pos += entry_size;
      const auto objid = static_cast<std::uint32_t>(std::uint64_t{start} + static_cast<std::uint64_t>(i));
      if (type == 0) {
        // Free entries share the budget, but past it only they stop.
        if (entries.size() + xref.free_objids.size() < max_entries) xref.free_objids.push_back(objid);
        continue;
      }
      if (type != 1 && type != 2) continue;
      // Past the document's budget the data counts as ending here.
      if (entries.size() >= max_entries) {
        ended = true;
        break;
      }
      if (type == 1) {
        entries.add(objid, XRefEntry{stated_offset(f2), static_cast<std::uint32_t>(f3), false, std::nullopt});
      } else {
        entries.add(objid, XRefEntry{static_cast<std::size_t>(f3), 0, true, static_cast<std::uint32_t>(f2)});
      }
    }
    if (ended) break;
  }
  xref.offsets = std::move(entries).build();
  sort_free_objids(xref);

  for (const auto& entry : stream->attrs) {
    const std::string& k = entry.first;
    if (k == "W" || k == "Index" || k == "Length" || k == "Filter" || k == "DecodeParms") continue;
    xref.trailer.set(k, entry.second);
  }
  return xref;
}

Result<XRef> PDFDocument::load_xref_at(std::size_t offset) const {
  return load_xref_at_bounded(offset, xref_entry_budget());
}

Result<XRef> PDFDocument::load_xref_at_bounded(std::size_t offset, std::uint64_t max_entries) const {
  if (offset > data_.size()) return fail(PdfError::syntax("xref offset beyond end of file"));
  // A startxref often points at the end of line before the keyword. A
  // stream section skips the same white space where its object is parsed.
  const ByteView d = data_.span();
  std::size_t keyword = offset;
  while (keyword < d.size() && chars::is_white(d[keyword])) ++keyword;
  if (starts_with_at(d, keyword, "xref")) return load_traditional_xref(keyword + 4);
  return load_xref_stream_bounded(offset, max_entries);
}

std::size_t PDFDocument::header_position() const { return detail::pdf_header_offset(data_.span()).value_or(0); }

std::size_t PDFDocument::entries_base(const XRef& xref, std::size_t header) const {
  if (header == 0) return 0;
  auto lands = [&](std::size_t offset, std::uint32_t objid) {
    const std::optional<std::uint64_t> named = header_objid_at(offset);
    return named && *named == objid;
  };
  std::size_t as_stated = 0;
  std::size_t from_header = 0;
  std::size_t probed = 0;
  for (std::size_t i = 0; i < xref.offsets.size() && probed < kOffsetBaseProbes; ++i) {
    const XRefEntry entry = xref.offsets.entry_at(i);
    const std::uint32_t objid = xref.offsets.objid_at(i);
    if (entry.in_stream || objid == 0) continue;
    ++probed;
    as_stated += lands(entry.offset, objid) ? 1 : 0;
    from_header += lands(offset_from(entry.offset, header), objid) ? 1 : 0;
  }
  return from_header > as_stated ? header : 0;
}

Result<void> PDFDocument::load_xrefs(std::size_t start) {
  // Bytes before the header that the writer did not count (a print job's
  // header lines, a mail gateway's) make the offsets it states count from
  // the header. A section is looked for where its offset lands as stated,
  // then counted from the header (the base its predecessor's entries count
  // from first); its own entries count from where a few of them land, each
  // section deciding for itself (a linearized file's first section is found
  // on the padding before it either way). Every offset is kept as a file
  // offset, Prev and XRefStm included.
  const std::size_t header = header_position();
  std::unordered_set<std::size_t> visited;
  // Entries kept so far by all sections, against the document's budget.
  const std::uint64_t budget = xref_entry_budget();
  std::uint64_t kept = 0;
  auto left = [&] { return kept < budget ? budget - kept : 0; };
  // Whether anything was taken counted from the header: what lookups read
  // meanwhile is then forgotten.
  bool shifted = false;
  // The section stated at `stated`, counted from `base` first; none for a
  // place already read (a loop ends the chain).
  auto locate = [&](std::uint64_t stated, std::size_t base, bool stream_only,
                    std::optional<PdfError>& error) -> std::optional<std::pair<XRef, std::size_t>> {
    for (const std::size_t from : {base, header - base}) {
      const std::size_t at = offset_from(stated, from);
      if (visited.contains(at)) return std::nullopt;
      auto xref = stream_only ? load_xref_stream_bounded(at, left()) : load_xref_at_bounded(at, left());
      if (xref) {
        visited.insert(at);
        if (from != 0) shifted = true;
        return std::pair{std::move(*xref), at};
      }
      if (!error) error = std::move(xref.error());
      if (header == 0) break;
    }
    return std::nullopt;
  };
  // The trailer entry `key` of section `i`, which led to a section found
  // at `at`, as that file offset.
  auto keep_as_found = [&](std::size_t i, const char* key, std::size_t at) {
    if (PDFObject* v = xrefs_[i].trailer.get(key); v && v->if_int() && at <= kMaxFileOffset) {
      *v = PDFObject(static_cast<std::int64_t>(at));
    }
  };
  std::optional<std::uint64_t> next = start;
  std::size_t base = 0;
  std::optional<std::size_t> led_by;  // the section whose Prev is `next`
  while (next) {
    std::optional<PdfError> error;
    auto found = locate(*next, base, false, error);
    next.reset();
    if (!found) {
      if (error) return fail(std::move(*error));
      break;
    }
    auto& [xref, at] = *found;
    if (led_by) keep_as_found(*led_by, "Prev", at);
    base = entries_base(xref, header);
    if (base != 0) {
      xref.offsets.shift_plain(base);
      shifted = true;
    }
    kept += xref.offsets.size();
    std::optional<std::uint64_t> xrefstm;
    if (const PDFObject* v = xref.trailer.get("XRefStm"); v && v->if_int()) {
      xrefstm = static_cast<std::uint64_t>(*v->if_int());
    }
    if (const PDFObject* v = xref.trailer.get("Prev"); v && v->if_int()) {
      next = static_cast<std::uint64_t>(*v->if_int());
    }
    xrefs_.push_back(std::move(xref));
    led_by = xrefs_.size() - 1;
    if (xrefstm) {
      std::optional<PdfError> ignored;
      if (auto stm = locate(*xrefstm, base, true, ignored)) {
        keep_as_found(*led_by, "XRefStm", stm->second);
        const std::size_t stm_base = entries_base(stm->first, header);
        if (stm_base != 0) {
          stm->first.offsets.shift_plain(stm_base);
          shifted = true;
        }
        kept += stm->first.offsets.size();
        xrefs_.push_back(std::move(stm->first));
      }
    }
  }
  if (shifted) forget_lookups();
  return {};
}

void PDFDocument::forget_parsed_objects() {
  cache_.clear();
  {
    std::unique_lock lock(objstm_index_mutex_);
    objstm_index_.reset();
  }
  {
    std::lock_guard lock(objstm_cache_mutex_);
    objstm_cache_.clear();
    objstm_lookup_.clear();
    objstm_cache_bytes_ = 0;
  }
}

void PDFDocument::forget_lookups() {
  forget_parsed_objects();
  object_offsets_once_.emplace();
  object_offsets_.clear();
  xref_recovered_.store(false, std::memory_order_relaxed);
  stream_notes_.clear();
  std::lock_guard lock(oversized_mutex_);
  oversized_.clear();
  any_oversized_.store(false, std::memory_order_relaxed);
}

Result<XRef> PDFDocument::load_xref_fallback() const {
  XRef xref;
  xref.is_fallback = true;
  XRefEntries::Builder entries;
  const FileScan& scan = file_scan();
  for (const std::size_t h : scan.last_by_number) {
    const FileScan::Header& m = scan.headers[h];
    entries.add(m.objid, XRefEntry{m.offset, m.genno, false, std::nullopt});
  }
  xref.offsets = std::move(entries).build();
  if (xref.offsets.empty()) return fail(PdfError::no_valid_xref());
  xref.trailer = scanned_trailers().trailer;
  return xref;
}

void PDFDocument::size_object_cache() {
  // Only the default capacity follows the document; a capacity asked for
  // below it (none, or a small cache for tests) is kept as given.
  if (cache_.capacity() < kDefaultObjectCacheCapacity) return;
  std::size_t listed = 0;
  for (const XRef& xref : xrefs_) listed += xref.offsets.size();
  const std::size_t wanted = std::min(std::max(cache_.capacity(), listed / kObjectCacheObjectsPerEntry),
                                      kObjectCacheBytes / kObjectCacheEntryBytes);
  if (wanted > cache_.capacity()) cache_ = ShardedObjectCache(wanted);
}

Result<void> PDFDocument::create_security_handler(std::size_t first_section, std::string_view password) {
  const PdfDict* trailer = nullptr;
  for (std::size_t i = first_section; i < xrefs_.size() && trailer == nullptr; ++i) {
    if (xrefs_[i].trailer.contains("Encrypt")) trailer = &xrefs_[i].trailer;
  }
  // A linearized file names Encrypt in its first trailer only; a chain
  // that is lost loses it too, and the scan finds it again.
  if (trailer == nullptr && !xrefs_.empty() && xrefs_.back().is_fallback) {
    if (const PdfDict& scanned = scanned_trailers().encryption; scanned.contains("Encrypt")) trailer = &scanned;
  }
  if (trailer != nullptr) {
    const PDFObject* enc = trailer->get("Encrypt");
    auto resolved = resolve_internal(*enc);
    if (!resolved) return fail(std::move(resolved.error()));
    const PdfDict* encrypt = resolved->if_dict();
    if (encrypt == nullptr) return fail(PdfError::type("dict", resolved->type_name()));
    std::vector<Bytes> ids;
    if (const PDFObject* id = trailer->get("ID")) {
      if (const PdfArray* arr = id->if_array()) {
        for (const PDFObject& e : *arr) {
          if (const Bytes* s = e.if_string()) ids.push_back(*s);
        }
      }
    }
    auto resolver = [this](PDFObjRef ref) -> std::optional<PDFObject> {
      auto obj = getobj(ref.objid);
      if (!obj) return std::nullopt;
      return std::move(*obj);
    };
    auto handler = detail::security_create(*encrypt, ids, password, resolver);
    if (!handler) return fail(std::move(handler.error()));
    security_handler_ = std::move(*handler);
    if (security_handler_) {
      // Everything read so far was read without decryption; forget it so
      // that every later lookup sees decrypted strings and streams.
      forget_parsed_objects();
    }
  }
  return {};
}

void PDFDocument::take_root_and_info(const XRef& xref, std::unordered_set<std::uint32_t>& info_objids) {
  if (catalog_.empty()) {
    if (const PDFObject* root = xref.trailer.get("Root")) {
      if (auto resolved = resolve_internal(*root)) {
        if (PdfDict* dict = resolved->if_dict()) {
          catalog_ = std::move(*dict);
          // A catalog named by a trailer the scan found is a recovery.
          if (xref.is_fallback) mark_recovered();
        }
      }
    }
  }
  if (const PDFObject* info = xref.trailer.get("Info")) {
    std::uint32_t objid = 0;
    auto resolved = resolve_shared(*info, objid);
    if (!resolved || (*resolved)->if_dict() == nullptr) return;
    if (objid != 0 && !info_objids.insert(objid).second) return;
    info_.push_back(*(*resolved)->if_dict());
  }
}

Result<void> PDFDocument::parse(std::string_view password) {
  bool need_fallback = true;
  if (auto start = find_startxref()) {
    auto loaded = load_xrefs(*start);
    need_fallback = !loaded || xrefs_.empty();
  }
  if (need_fallback) {
    auto fallback = load_xref_fallback();
    if (!fallback) return fail(std::move(fallback.error()));
    xrefs_.push_back(std::move(*fallback));
  }
  size_object_cache();
  // Lookups made while the chain was still incomplete may have built the
  // object-stream index; build it again over the whole chain when needed.
  {
    std::unique_lock lock(objstm_index_mutex_);
    objstm_index_.reset();
  }

  if (auto made = create_security_handler(0, password); !made) return made;

  // Incremental updates repeat the trailer, and with it the same Info
  // object, once per section: each object enters `info` once, or a file of
  // many tiny sections would hold as many copies of one large dictionary.
  std::unordered_set<std::uint32_t> info_objids;
  for (const XRef& xref : xrefs_) take_root_and_info(xref, info_objids);
  const bool root_usable = !catalog_.empty();

  // No trailer gives a catalog: scan the file for its objects (when the
  // chain did not already fail into that), then for the catalog itself.
  if (catalog_.empty()) {
    if (!xrefs_.back().is_fallback) {
      auto fallback = load_xref_fallback();
      if (!fallback) return fail(std::move(fallback.error()));
      xrefs_.push_back(std::move(*fallback));
      if (!security_handler_) {
        if (auto made = create_security_handler(xrefs_.size() - 1, password); !made) return made;
      }
      take_root_and_info(xrefs_.back(), info_objids);
    }
    if (catalog_.empty()) {
      catalog_ = find_catalog_by_scan();
      if (!catalog_.empty()) mark_recovered();
    }
  }
  objids_include_objstms_ =
      !root_usable && std::all_of(xrefs_.begin(), xrefs_.end(), [](const XRef& x) { return x.is_fallback; });
  return {};
}

std::vector<std::uint32_t> PDFDocument::get_objids() const {
  std::vector<std::uint32_t> ids;
  for (const XRef& xref : xrefs_) {
    for (std::size_t i = 0; i < xref.offsets.size(); ++i) ids.push_back(xref.offsets.objid_at(i));
  }
  if (objids_include_objstms_) {
    if (const std::shared_ptr<const ObjStmIndex> index = objstm_index()) {
      for (const auto& entry : index->entries) ids.push_back(entry.first);
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<std::vector<std::uint32_t>> PDFDocument::get_xref_objids() const {
  std::vector<std::vector<std::uint32_t>> out;
  out.reserve(xrefs_.size());
  for (const XRef& xref : xrefs_) {
    std::vector<std::uint32_t> ids;
    ids.reserve(xref.offsets.size());
    for (std::size_t i = 0; i < xref.offsets.size(); ++i) ids.push_back(xref.offsets.objid_at(i));
    out.push_back(std::move(ids));
  }
  return out;
}

std::vector<std::pair<PdfDict, bool>> PDFDocument::get_trailers() const {
  std::vector<std::pair<PdfDict, bool>> out;
  out.reserve(xrefs_.size());
  for (const XRef& xref : xrefs_) out.emplace_back(xref.trailer, xref.is_fallback);
  return out;
}

}  // namespace marlven
