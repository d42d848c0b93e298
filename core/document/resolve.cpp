// Object resolution: the lookup by object number with its cycle guard and
// cache, parsing of indirect objects and object streams, the object-stream
// index and decryption of parsed objects.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_set>

#include "document/doc_util.hpp"
#include "document/document.hpp"
#include "document/object_hold.hpp"
#include "document/security_bridge.hpp"
#include "parser/char_classes.hpp"
#include "parser/pdf_parser.hpp"

namespace marlven {

using detail::skip_sp_crlf;
using detail::starts_with_at;

namespace {

// Object numbers being looked up on this thread, per document. Each lookup
// removes its own entry when it ends.
thread_local std::vector<std::pair<const PDFDocument*, std::uint32_t>> t_resolving;

// Object streams being decoded on this thread, per document.
thread_local std::vector<std::pair<const PDFDocument*, std::uint32_t>> t_decoding_objstm;
// Set while this thread decodes object streams ahead: it then waits for a
// stream like any reader instead of decoding further ones ahead.
thread_local bool t_decoding_ahead = false;

// The decoded object streams this thread used last. Reading one object
// after another from the same stream then shares no lock with the other
// threads. The references are weak: they keep nothing alive, and a live
// one belongs to a live document, so its owner and stream number say
// whether it is the one wanted.
constexpr std::size_t kRecentObjStms = 4;
struct RecentObjStms {
  std::array<std::weak_ptr<const void>, kRecentObjStms> entries;
  std::size_t next = 0;
};
thread_local RecentObjStms t_recent_objstms;

struct ResolvingGuard {
  ~ResolvingGuard() { t_resolving.pop_back(); }
};

// Sets a clock mark; only when it is clear, so that the common case
// writes nothing to memory other threads read.
void mark_used(std::atomic<bool>& mark) {
  if (!mark.load(std::memory_order_relaxed)) mark.store(true, std::memory_order_relaxed);
}

PdfError circular(std::uint32_t objid) {
  return PdfError::syntax("circular reference detected for obj " + std::to_string(objid));
}

}  // namespace

// An object stream decoded once, with its header checked and parsed.
struct PDFDocument::DecodedObjStm {
  // The document and object stream this was decoded for.
  const PDFDocument* owner = nullptr;
  std::uint32_t stream_objid = 0;
  // The clock's use mark once decoded (see the decoded-stream cache).
  mutable std::atomic<bool> used{true};
  Bytes data;
  std::optional<PdfError> error;  // a fault of N, First or their bounds
  std::int64_t n = 0;
  std::int64_t first = 0;
  std::optional<PdfError> header_error;
  // The header's pairs: the object numbers and their offsets.
  std::vector<std::int64_t> objids;
  std::vector<std::int64_t> offsets;
  // (object number, index) of each number the header lists, sorted, for a
  // member asked for by a number its index does not hold; built on the
  // first such lookup. Of two pairs with one number, the later is kept.
  mutable std::once_flag by_objid_once;
  mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> by_objid;

  // Bytes held per pair, the by-number table included.
  static constexpr std::size_t kPairBytes = 2 * sizeof(std::int64_t) + sizeof(std::pair<std::uint32_t, std::uint32_t>);
  // The index of the pair that lists `objid`, if any.
  std::optional<std::size_t> index_of(std::uint32_t objid) const;
};

std::optional<std::size_t> PDFDocument::DecodedObjStm::index_of(std::uint32_t objid) const {
  std::call_once(by_objid_once, [&] {
    by_objid.reserve(objids.size());
    for (std::size_t i = 0; i < objids.size(); ++i) {
      if (objids[i] < 0 || objids[i] > std::numeric_limits<std::uint32_t>::max()) continue;
      by_objid.emplace_back(static_cast<std::uint32_t>(objids[i]), static_cast<std::uint32_t>(i));
    }
    std::stable_sort(by_objid.begin(), by_objid.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  });
  auto it = std::upper_bound(by_objid.begin(), by_objid.end(), objid,
                             [](std::uint32_t id, const auto& e) { return id < e.first; });
  if (it == by_objid.begin() || std::prev(it)->first != objid) return std::nullopt;
  return std::prev(it)->second;
}

// ---- Lookup ----------------------------------------------------------------

Result<SharedObject> PDFDocument::getobj_shared(std::uint32_t objid) const {
  if (objid == 0) return fail(PdfError::object_not_found(0));
  for (const auto& [doc, id] : t_resolving) {
    if (doc == this && id == objid) return fail(circular(objid));
  }
  if (t_resolving.size() >= kMaxResolveDepth) {
    return fail(PdfError::syntax("object lookups nested too deeply at obj " + std::to_string(objid)));
  }
  t_resolving.emplace_back(this, objid);
  ResolvingGuard guard;

  if (SharedObject hit = cache_.get(objid)) return hit;
  HeldObjects* held = current_held_objects();
  // Whether this lookup leads the call's one parse of the object; it lands
  // what it parsed (the object, or its error) on every path.
  bool leads = false;
  if (held != nullptr) {
    if (SharedObject hit = held->find(serial_, objid)) return hit;
    if (std::optional<PdfError> failed = held->failure(serial_, objid)) return fail(std::move(*failed));
    if (!HeldObjects::leading()) {
      if (auto flight = held->lead(serial_, objid)) {
        Result<SharedObject> landed = HeldObjects::wait(*flight);
        if (!landed) return fail(std::move(landed.error()));
        if (*landed) return std::move(*landed);
      } else {
        leads = true;
      }
    }
  }
  struct Landing {
    HeldObjects* held;
    std::uint64_t document;
    std::uint32_t objid;
    SharedObject obj;
    std::optional<PdfError> error;
    ~Landing() {
      if (held != nullptr) held->land(document, objid, std::move(obj), std::move(error));
    }
  } landing{leads ? held : nullptr, serial_, objid, nullptr, std::nullopt};
  if (auto oversized = known_oversized(objid)) {
    landing.error = *oversized;
    return fail(std::move(*oversized));
  }
  auto obj = lookup_uncached(objid);
  if (!obj) {
    object_reads_failed_.fetch_add(1, std::memory_order_relaxed);
    // The call parses a failing object once: later lookups and the
    // lookups waiting on this one take its error.
    if (held != nullptr) held->remember_failure(serial_, objid, obj.error());
    landing.error = obj.error();
    return fail(std::move(obj.error()));
  }
  objects_parsed_.fetch_add(1, std::memory_order_relaxed);
  auto shared = std::make_shared<const PDFObject>(std::move(*obj));
  const std::size_t weight = object_weight(*shared, data_.shared_bytes().owner());
  // A heavy object used again stays with the call whatever the cache
  // keeps, so that the call parses it at most twice; one used once so far
  // is kept by neither (object_hold.hpp).
  const bool used_once = held != nullptr && weight >= kHeldObjectBytes && !held->hold(serial_, objid, shared, weight) &&
                         held->seen_once(serial_, objid);
  if (!used_once) cache_.insert(objid, shared, weight);
  landing.obj = shared;
  return shared;
}

// The entry of the newest section that lists the number; for a number no
// section lists, or whose newest entry fails, what scanning the file finds
// (an older section's entry is the definition an update replaced, and is
// not read): the last header of the number and the last object stream that
// lists it, the later of the two in the file first (an update writes the
// newer version after the older).
// The header is passed over when the newest section that lists the number
// lists it as free (an object an update deleted stays deleted). An entry
// whose place holds another object (a header naming another number, a
// member its object stream's header lists under another number) does not
// produce the object: the table points at the wrong place. Only when
// nothing else has the object is it read there as the entry says, so that
// files whose producer wrote wrong numbers at sound places still read.
Result<PDFObject> PDFDocument::lookup_uncached(std::uint32_t objid) const {
  if (xrefs_.empty()) return fail(PdfError::object_not_found(objid));
  // The fallback section, always the last, holds what the scan gives; it
  // is read below with the object streams.
  const bool scanned_section = xrefs_.back().is_fallback;
  // An object stream refused for the re-decoding budget is reported as
  // such when the scan does not find the object.
  std::optional<PdfError> refused;
  // Whether the newest section that lists the number lists it as free.
  std::optional<bool> listed_free;
  std::optional<XRefEntry> misplaced;
  auto finish = [&](PDFObject obj, std::uint32_t genno) -> Result<PDFObject> {
    if (security_handler_) return decrypt_object(std::move(obj), objid, static_cast<std::uint16_t>(genno));
    return obj;
  };
  // An object past the parsed-object bound is there but too large to read:
  // no other place is tried, which would parse it again.
  auto oversized = [](const Result<PDFObject>& r) { return !r && PDFParser::is_value_bound_error(r.error()); };
  // Whether the newest entry for the number failed: what the scan finds
  // then answers for damaged data.
  bool entry_failed = false;
  for (const XRef& xref : xrefs_) {
    if (xref.is_fallback) break;
    const std::optional<XRefEntry> found = xref.offsets.find(objid);
    if (!found) {
      if (!listed_free && xref.lists_free(objid)) listed_free = true;
      continue;
    }
    if (!listed_free) listed_free = false;
    const XRefEntry& entry = *found;
    if (entry.in_stream && entry.stream_objid) {
      auto obj = parse_object_from_stream(*entry.stream_objid, entry.offset, objid);
      if (obj) return obj;
      if (oversized(obj)) return fail(note_oversized(objid));
      if (obj.error().reason() == ErrorReason::ObjStmMember) misplaced = entry;
      if (obj.error().reason() == ErrorReason::ObjStmBudget) refused = std::move(obj.error());
      entry_failed = true;
      break;
    }
    const std::size_t window = next_object_offset(entry.offset);
    auto obj = parse_object_at(entry.offset, window, objid);
    if (obj) return finish(std::move(*obj), entry.genno);
    if (oversized(obj)) return fail(note_oversized(objid));
    const std::optional<std::uint64_t> named = header_objid_at(entry.offset);
    if (named && *named != objid) misplaced = entry;
    entry_failed = true;
    break;
  }

  const FileScan& scan = file_scan();
  std::optional<std::size_t> header;
  if (!listed_free.value_or(false)) header = scan.last_header(objid);
  const std::size_t header_at = header ? scan.headers[*header].offset : 0;
  std::optional<ObjStmIndexEntry> member;
  bool member_sought = false;
  std::optional<PdfError> too_large;
  auto from_member = [&]() -> std::optional<PDFObject> {
    if (!member_sought) member = find_in_objstms(objid);
    member_sought = true;
    if (!member) return std::nullopt;
    auto obj = parse_object_from_stream(member->stream_objid, member->index, objid);
    if (!obj) {
      if (oversized(obj)) too_large = note_oversized(objid);
      return std::nullopt;
    }
    // Without a scanned section or a failed entry the chain is whole, and
    // an object it does not list but an object stream holds is no sign of
    // damage.
    if (scanned_section || entry_failed) mark_recovered();
    return std::move(*obj);
  };
  // A member counts at its object stream's header. When no object stream
  // follows the header, the object-stream index is not needed to know.
  if (!header || (!scan.object_streams.empty() && scan.headers[scan.object_streams.back()].offset > header_at)) {
    member = find_in_objstms(objid);
    member_sought = true;
    if (member && (!header || member->position > header_at)) {
      if (auto obj = from_member()) return std::move(*obj);
      if (too_large) return fail(std::move(*too_large));
    }
  }
  if (header) {
    const FileScan::Header& h = scan.headers[*header];
    if (auto obj = parse_object_at(h.offset, scan.next_offset(*header), objid)) {
      mark_recovered();
      return finish(std::move(*obj), h.genno);
    } else if (oversized(obj)) {
      return fail(note_oversized(objid));
    }
    if (!member || member->position < header_at) {
      if (auto obj = from_member()) return std::move(*obj);
      if (too_large) return fail(std::move(*too_large));
    }
  }

  // A header found only inside stream data the scan passed over (a /Length
  // that lands on a later stream's "endstream" passes over real objects)
  // is read when the chain is damaged and nothing outside such data
  // defines the number, and said: a number a sound chain does not list is
  // no object, whatever an attached file holds.
  if ((scanned_section || entry_failed) && !header && !member && !listed_free.value_or(false)) {
    const FileScan& inside = passed_over_scan();
    if (const std::optional<std::size_t> found = inside.last_header(objid)) {
      const FileScan::Header& h = inside.headers[*found];
      const std::size_t window = std::min(inside.next_offset(*found), scan.next_offset_after(h.offset));
      if (auto obj = parse_object_at(h.offset, window, objid)) {
        mark_recovered();
        stream_notes_.found_inside_stream(objid);
        return finish(std::move(*obj), h.genno);
      } else if (oversized(obj)) {
        return fail(note_oversized(objid));
      }
    }
  }

  if (misplaced) {
    if (misplaced->in_stream) {
      auto obj = parse_object_from_stream(*misplaced->stream_objid, misplaced->offset);
      if (obj) return obj;
      if (oversized(obj)) return fail(note_oversized(objid));
    } else {
      auto obj = parse_object_at(misplaced->offset, next_object_offset(misplaced->offset));
      if (obj) return finish(std::move(*obj), misplaced->genno);
      if (oversized(obj)) return fail(note_oversized(objid));
    }
  }
  if (refused) return fail(std::move(*refused));
  return fail(PdfError::object_not_found(objid));
}

Result<PDFObject> PDFDocument::getobj(std::uint32_t objid) const {
  auto shared = getobj_shared(objid);
  if (!shared) return fail(std::move(shared.error()));
  return PDFObject(**shared);
}

Result<SharedObject> PDFDocument::resolve_internal_shared(const PDFObject& obj) const {
  std::uint32_t final_objid = 0;
  return resolve_shared(obj, final_objid);
}

Result<SharedObject> PDFDocument::resolve_shared(const PDFObject& obj, std::uint32_t& final_objid) const {
  final_objid = 0;
  const PDFObjRef* ref = obj.if_ref();
  if (ref == nullptr) return std::make_shared<const PDFObject>(obj);
  // At most kMaxReferenceHops numbers: the cycle check looks through them
  // all, which costs less than any set would.
  std::array<std::uint32_t, kMaxReferenceHops> visited;
  std::size_t hops = 0;
  visited[hops++] = ref->objid;
  final_objid = ref->objid;
  auto current = getobj_shared(ref->objid);
  if (!current) return current;
  while (const PDFObjRef* next = (*current)->if_ref()) {
    const auto seen = visited.begin() + static_cast<std::ptrdiff_t>(hops);
    if (std::find(visited.begin(), seen, next->objid) != seen) return fail(circular(next->objid));
    if (hops == kMaxReferenceHops) {
      return fail(PdfError::syntax("reference chain longer than " + std::to_string(kMaxReferenceHops) +
                                   " hops at obj " + std::to_string(next->objid)));
    }
    visited[hops++] = next->objid;
    final_objid = next->objid;
    current = getobj_shared(next->objid);
    if (!current) return current;
  }
  return current;
}

Result<PDFObject> PDFDocument::resolve_internal(const PDFObject& obj) const {
  if (obj.if_ref() == nullptr) return obj;
  auto shared = resolve_internal_shared(obj);
  if (!shared) return fail(std::move(shared.error()));
  return PDFObject(**shared);
}

// ---- Parsing indirect objects ------------------------------------------------

std::optional<std::size_t> PDFDocument::find_endstream(ByteView bytes) {
  EndstreamIndex index(bytes);
  const StreamExtent extent = index.extent(0, std::nullopt);
  // Data that runs to the end of `bytes` found no "endstream" (one would
  // take at least its own bytes from it).
  if (extent.length == bytes.size()) return std::nullopt;
  return extent.length;
}

std::size_t PDFDocument::next_object_offset(std::size_t offset) const {
  std::call_once(*object_offsets_once_, [&] {
    for (const XRef& xref : xrefs_) {
      for (std::size_t i = 0; i < xref.offsets.size(); ++i) {
        const XRefEntry entry = xref.offsets.entry_at(i);
        if (!entry.in_stream) object_offsets_.push_back(entry.offset);
      }
    }
    std::sort(object_offsets_.begin(), object_offsets_.end());
    object_offsets_.erase(std::unique(object_offsets_.begin(), object_offsets_.end()), object_offsets_.end());
  });
  auto it = std::upper_bound(object_offsets_.begin(), object_offsets_.end(), offset);
  return it == object_offsets_.end() ? kNoWindow : *it;
}

std::optional<std::uint64_t> PDFDocument::header_objid_at(std::size_t offset) const {
  const ByteView d = data_.span();
  while (offset < d.size() && chars::is_white(d[offset])) ++offset;
  if (offset >= d.size()) return std::nullopt;
  auto objnum = read_number(d.subspan(offset));
  if (!objnum || objnum->first < 0) return std::nullopt;
  std::size_t pos = skip_sp_crlf(d, offset + objnum->second);
  auto gen = read_number(d.subspan(pos));
  if (!gen) return std::nullopt;
  pos = skip_sp_crlf(d, pos + gen->second);
  if (!starts_with_at(d, pos, "obj")) return std::nullopt;
  return static_cast<std::uint64_t>(objnum->first);
}

Result<PDFObject> PDFDocument::parse_object_at(std::size_t offset, std::size_t window_end,
                                               std::optional<std::uint32_t> expected_objid) const {
  const ByteView d = data_.span();
  const std::size_t size = d.size();
  if (offset >= size) {
    return fail(
        PdfError::syntax("object offset " + std::to_string(offset) + " exceeds file size " + std::to_string(size)));
  }
  // Offsets often land on the end of line before the header. The number
  // check below keeps one that lands before another object's header from
  // being taken for this one.
  std::size_t pos = offset;
  while (pos < size && chars::is_white(d[pos])) ++pos;
  auto objnum = read_number(d.subspan(pos));
  if (!objnum) return fail(std::move(objnum.error()));
  pos = skip_sp_crlf(d, pos + objnum->second);
  auto gen = read_number(d.subspan(pos));
  if (!gen) return fail(std::move(gen.error()));
  pos = skip_sp_crlf(d, pos + gen->second);
  if (!starts_with_at(d, pos, "obj")) {
    const ByteView next = d.subspan(pos, std::min<std::size_t>(10, size - pos));
    return fail(PdfError::syntax("expected 'obj' at offset " + std::to_string(offset) + ", got " +
                                 detail::quoted_lossy_utf8(next)));
  }
  if (expected_objid && (objnum->first < 0 || static_cast<std::uint64_t>(objnum->first) != *expected_objid)) {
    return fail(PdfError::syntax("the object header at offset " + std::to_string(offset) + " names obj " +
                                 std::to_string(objnum->first) + ", not " + std::to_string(*expected_objid)));
  }
  pos = skip_sp_crlf(d, pos + 3);
  std::size_t consumed = 0;
  auto obj = [&]() -> Result<PDFObject> {
    if (window_end != kNoWindow && window_end > pos && window_end < size) {
      PDFParser windowed(d.subspan(pos, window_end - pos));
      windowed.set_lenient(true);
      auto first = windowed.parse_object();
      if (first) {
        consumed = windowed.tell();
        return first;
      }
      // Past the window only within a budget of a few times the file size.
      const std::uint64_t cost = size - pos;
      const std::uint64_t budget = kUnwindowedParseFileMultiple * size + kUnwindowedParseAllowance;
      if (unwindowed_parse_bytes_.fetch_add(cost, std::memory_order_relaxed) + cost > budget) return first;
    }
    PDFParser parser(d.subspan(pos));
    parser.set_lenient(true);
    auto full = parser.parse_object();
    consumed = parser.tell();
    return full;
  }();
  if (!obj) return fail(std::move(obj.error()));
  PdfDict* dict = obj->if_dict();
  if (dict == nullptr) return obj;

  std::size_t rp = skip_sp_crlf(d, pos + consumed);
  if (!starts_with_at(d, rp, "stream")) return obj;
  const std::size_t start = detail::stream_data_start(d, rp + 6);

  // The stream's extent follows EndstreamIndex::extent, whoever reads it. /Length
  // is resolved once, shared: it may name an object of any weight.
  std::optional<std::size_t> declared;
  if (const PDFObject* len = dict->get("Length")) {
    if (auto resolved = resolve_internal_shared(*len)) {
      if (const std::int64_t* v = (*resolved)->if_int();
          v && *v >= 0 && static_cast<std::uint64_t>(*v) <= size - start) {
        declared = static_cast<std::size_t>(*v);
      }
    }
  }
  const bool numbered = objnum->first > 0 && objnum->first <= std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t number = numbered ? static_cast<std::uint32_t>(objnum->first) : 0;
  const StreamExtent extent = endstreams_.extent(start, declared, window_end);
  const std::size_t length = extent.length;
  // The scan for object streams reads them before their /Length can be
  // looked up in other object streams; what it reads is no answer to a
  // lookup, and a lookup of the stream reads it again.
  if (extent.by != StreamExtent::By::Length && numbered && objstm_index_builder() != this)
    stream_notes_.length_mismatch(number);
  PDFStream stream(std::move(*dict), data_.shared_bytes().slice(start, length));
  stream.file_objid = number;
  return PDFObject(std::move(stream));
}

// ---- Object streams --------------------------------------------------------

Result<std::shared_ptr<const PDFDocument::DecodedObjStm>> PDFDocument::build_decoded_objstm(
    std::uint32_t stream_objid, const PDFStream& stream_ref) const {
  const PDFStream* stream = &stream_ref;
  auto decoded = decode_stream_with_objid(*stream, stream->objid.value_or(0), stream->genno.value_or(0));
  if (!decoded) return fail(std::move(decoded.error()));

  auto out = std::make_shared<DecodedObjStm>();
  out->owner = this;
  out->stream_objid = stream_objid;
  out->data = std::move(*decoded);
  const std::size_t len = out->data.size();
  auto check = [&]() -> std::optional<PdfError> {
    const PDFObject* n = stream->get("N");
    if (n == nullptr) return PdfError::syntax("missing N in ObjStm");
    if (!n->if_int()) return PdfError::type("int", n->type_name());
    out->n = *n->if_int();
    if (out->n < 0) return PdfError::syntax("invalid N in ObjStm: " + std::to_string(out->n));
    const PDFObject* first = stream->get("First");
    if (first == nullptr) return PdfError::syntax("missing First in ObjStm");
    if (!first->if_int()) return PdfError::type("int", first->type_name());
    out->first = *first->if_int();
    if (out->first < 0) return PdfError::syntax("invalid First in ObjStm: " + std::to_string(out->first));
    if (static_cast<std::uint64_t>(out->first) > len) {
      return PdfError::syntax("First " + std::to_string(out->first) + " exceeds ObjStm data length " +
                              std::to_string(len));
    }
    if (static_cast<std::uint64_t>(out->n) > len) {
      return PdfError::syntax("N " + std::to_string(out->n) + " exceeds ObjStm data length " + std::to_string(len));
    }
    return std::nullopt;
  };
  out->error = check();
  if (!out->error) {
    PDFParser parser(ByteView(out->data).first(static_cast<std::size_t>(out->first)));
    // Each pair takes at least four bytes of the header: an /N that
    // overstates them does not reserve for pairs that cannot be there.
    const auto pairs = static_cast<std::size_t>(std::min(out->n, out->first / 4 + 1));
    out->objids.reserve(pairs);
    out->offsets.reserve(pairs);
    for (std::int64_t i = 0; i < out->n && !out->header_error; ++i) {
      auto num = parser.parse_object();
      if (!num) {
        out->header_error = std::move(num.error());
        break;
      }
      if (!num->if_int()) {
        out->header_error = PdfError::type("int", num->type_name());
        break;
      }
      auto off = parser.parse_object();
      if (!off) {
        out->header_error = std::move(off.error());
        break;
      }
      const std::int64_t* ov = off->if_int();
      if (ov == nullptr) {
        out->header_error = PdfError::type("int", off->type_name());
        break;
      }
      if (*ov < 0) {
        out->header_error = PdfError::syntax("negative ObjStm object offset: " + std::to_string(*ov));
        break;
      }
      out->objids.push_back(*num->if_int());
      out->offsets.push_back(*ov);
    }
  }
  return std::shared_ptr<const DecodedObjStm>(std::move(out));
}

// One cached object stream; the first thread to need it decodes it while
// the others wait for that one decoding.
struct PDFDocument::ObjStmSlot {
  explicit ObjStmSlot(std::uint32_t id) : stream_objid(id) {}
  const std::uint32_t stream_objid;
  std::once_flag once;
  std::shared_ptr<const DecodedObjStm> value;
  std::optional<PdfError> error;
  // What the entry counts against kObjStmCacheBytes; changed only under
  // the exclusive lock.
  std::size_t bytes = 0;
  // Set (release) once `value` or `error` is final; later readers skip the
  // preparation for decoding and the one-time guard.
  std::atomic<bool> ready{false};
  // The clock's use mark.
  std::atomic<bool> used{true};
};

bool PDFDocument::lookup_may_be_costly(std::uint32_t objid, std::size_t large_bytes) const {
  if (cache_.contains(objid)) return false;
  for (const XRef& xref : xrefs_) {
    const std::optional<XRefEntry> entry = xref.offsets.find(objid);
    if (!entry) continue;
    if (entry->in_stream && entry->stream_objid) {
      std::shared_lock lock(objstm_cache_mutex_);
      auto it = objstm_lookup_.find(*entry->stream_objid);
      return it == objstm_lookup_.end() || !it->second->ready.load(std::memory_order_acquire);
    }
    const std::size_t next = next_object_offset(entry->offset);
    return next == kNoWindow || next < entry->offset || next - entry->offset >= large_bytes;
  }
  return true;  // unlisted: the object-stream index may be built
}

std::shared_ptr<PDFDocument::ObjStmSlot> PDFDocument::evict_objstm_locked(const ObjStmSlot* keep) const {
  const std::size_t n = objstm_cache_.size();
  // Two sweeps clear every mark, so the hand stops within them.
  for (std::size_t step = 0; step < 2 * n + 1 && n > 0; ++step) {
    const std::size_t i = objstm_clock_hand_ % n;
    ObjStmSlot* s = objstm_cache_[i].get();
    // A decoded stream carries its own mark, which readers that skip the
    // cache (see t_recent_objstms) set too.
    const bool decoded = s->ready.load(std::memory_order_acquire) && s->value;
    std::atomic<bool>& mark = decoded ? s->value->used : s->used;
    if (s != keep && !mark.exchange(false, std::memory_order_relaxed)) {
      std::shared_ptr<ObjStmSlot> victim = std::move(objstm_cache_[i]);
      objstm_cache_.erase(objstm_cache_.begin() + static_cast<std::ptrdiff_t>(i));
      objstm_lookup_.erase(victim->stream_objid);
      objstm_cache_bytes_ -= victim->bytes;
      objstm_clock_hand_ = i;
      return victim;
    }
    objstm_clock_hand_ = i + 1;
  }
  return nullptr;
}

Result<std::shared_ptr<const PDFDocument::DecodedObjStm>> PDFDocument::decoded_objstm(std::uint32_t stream_objid,
                                                                                      const PDFStream& stream) const {
  // Decoding a stream can resolve its /Filter, which may lead back into
  // the same object stream on this thread: refuse that instead of waiting
  // for ourselves.
  for (const auto& [doc, id] : t_decoding_objstm) {
    if (doc == this && id == stream_objid) return fail(circular(stream_objid));
  }
  for (const auto& weak : t_recent_objstms.entries) {
    auto held = std::static_pointer_cast<const DecodedObjStm>(weak.lock());
    if (held && held->owner == this && held->stream_objid == stream_objid) {
      mark_used(held->used);
      return held;
    }
  }
  auto remember = [&](const std::shared_ptr<const DecodedObjStm>& value) {
    t_recent_objstms.entries[t_recent_objstms.next] = value;
    t_recent_objstms.next = (t_recent_objstms.next + 1) % kRecentObjStms;
  };
  // Called with the lock held, shared or alone.
  auto find_locked = [&]() -> const std::shared_ptr<ObjStmSlot>* {
    auto it = objstm_lookup_.find(stream_objid);
    if (it == objstm_lookup_.end()) return nullptr;
    const auto& e = it->second;
    const bool decoded = e->ready.load(std::memory_order_acquire) && e->value;
    mark_used(decoded ? e->value->used : e->used);
    return &e;
  };
  std::shared_ptr<ObjStmSlot> slot;
  bool created_here = false;
  {
    // The common case, a stream decoded before, costs one shared lookup
    // and one share of the decoded stream.
    std::shared_ptr<const DecodedObjStm> value;
    {
      std::shared_lock lock(objstm_cache_mutex_);
      if (const auto* hit = find_locked()) {
        if ((*hit)->ready.load(std::memory_order_acquire) && (*hit)->value) {
          value = (*hit)->value;
        } else {
          slot = *hit;
        }
      }
    }
    if (value) {
      remember(value);
      return value;
    }
  }
  if (!slot) {
    // Allocated before the lock; an entry it pushes out is released after.
    auto fresh = std::make_shared<ObjStmSlot>(stream_objid);
    std::vector<std::shared_ptr<ObjStmSlot>> evicted;  // released after the lock
    std::unique_lock lock(objstm_cache_mutex_);
    if (const auto* hit = find_locked()) {
      slot = *hit;  // another thread was first
    } else {
      // Each entry costs its bookkeeping even before it is decoded, so
      // that a file of countless tiny streams stays within the budget.
      fresh->bytes = kObjStmCacheEntryBytes;
      objstm_cache_bytes_ += fresh->bytes;
      while (objstm_cache_bytes_ > kObjStmCacheBytes) {
        auto victim = evict_objstm_locked(nullptr);
        if (!victim) break;
        evicted.push_back(std::move(victim));
      }
      objstm_lookup_.emplace(stream_objid, fresh);
      objstm_cache_.push_back(fresh);
      slot = std::move(fresh);
      created_here = true;
    }
  }
  // Another thread has the stream in hand: decode the next ones meanwhile
  // instead of waiting. Only from the top of a lookup (not while preparing
  // or building anything that might be needed for those streams).
  if (!created_here && !t_decoding_ahead && t_decoding_objstm.empty() && objstm_index_builder() == nullptr &&
      !slot->ready.load(std::memory_order_acquire)) {
    decode_objstms_ahead(stream_objid, *slot);
  }
  if (slot->ready.load(std::memory_order_acquire)) {
    if (slot->error) return fail(*slot->error);
    remember(slot->value);
    return slot->value;
  }
  t_decoding_objstm.emplace_back(this, stream_objid);
  struct Pop {
    ~Pop() { t_decoding_objstm.pop_back(); }
  } pop;
  // Every lookup the decoding needs (the /Filter and /DecodeParms values)
  // happens here, before the slot is claimed: a thread that decodes never
  // waits for another slot, so two threads cannot wait for each other.
  PDFStream prepared(stream.attrs, stream.rawdata);
  prepared.rawdata_decrypted = stream.rawdata_decrypted;
  prepared.objid = stream.objid;
  prepared.genno = stream.genno;
  prepared.file_objid = stream.file_objid;
  auto settle = [&](const PDFObject& v) -> PDFObject {
    if (!v.if_ref()) return v;
    auto r = resolve_internal(v);
    return r ? std::move(*r) : PDFObject();
  };
  for (const char* key : {"Filter", "DecodeParms"}) {
    if (PDFObject* v = prepared.attrs.get(key)) {
      *v = settle(*v);
      if (PdfArray* arr = v->if_array()) {
        for (PDFObject& e : *arr) e = settle(e);
      }
    }
  }
  bool built_here = false;
  std::call_once(slot->once, [&] {
    built_here = true;
    if (!charge_objstm_redecode(stream_objid)) {
      slot->error = objstm_budget_error(stream_objid);
    } else if (auto built = build_decoded_objstm(stream_objid, prepared)) {
      slot->value = std::move(*built);
      const std::uint64_t size = slot->value->data.size();
      objstm_inflated_bytes_.fetch_add(size, std::memory_order_relaxed);
      std::lock_guard lock(objstm_seen_mutex_);
      objstm_seen_[stream_objid] = size;
    } else {
      slot->error = std::move(built.error());
    }
    slot->ready.store(true, std::memory_order_release);
  });
  if (built_here && slot->value) {
    // Keep the decoded bytes held by the cache within bounds.
    const std::size_t size = slot->value->data.size();
    std::vector<std::shared_ptr<ObjStmSlot>> evicted;  // released after the lock
    std::unique_lock lock(objstm_cache_mutex_);
    if (objstm_lookup_.contains(stream_objid) && objstm_lookup_.at(stream_objid) == slot) {
      const std::size_t bytes = kObjStmCacheEntryBytes + size + slot->value->offsets.size() * DecodedObjStm::kPairBytes;
      objstm_cache_bytes_ += bytes - slot->bytes;
      slot->bytes = bytes;
    }
    while (objstm_cache_bytes_ > kObjStmCacheBytes) {
      auto victim = evict_objstm_locked(slot.get());
      if (!victim) break;
      evicted.push_back(std::move(victim));
    }
  }
  if (slot->error) return fail(*slot->error);
  remember(slot->value);
  return slot->value;
}

void PDFDocument::decode_objstms_ahead(std::uint32_t waiting_for, const ObjStmSlot& slot) const {
  std::call_once(objstm_ahead_once_, [&] {
    ObjStmAheadOrder& order = objstm_ahead_;
    std::unordered_set<std::uint32_t> seen;
    for (const XRef& xref : xrefs_) {
      for (std::size_t i = 0; i < xref.offsets.size(); ++i) {
        const XRefEntry entry = xref.offsets.entry_at(i);
        if (entry.in_stream && entry.stream_objid && seen.insert(*entry.stream_objid).second) {
          order.streams.push_back(*entry.stream_objid);
        }
      }
    }
    order.positions.reserve(order.streams.size());
    for (std::size_t i = 0; i < order.streams.size(); ++i) order.positions.emplace_back(order.streams[i], i);
    std::sort(order.positions.begin(), order.positions.end());
    order.taken = std::make_unique<std::atomic<bool>[]>(order.streams.size());
  });
  const ObjStmAheadOrder& order = objstm_ahead_;
  const auto at = std::lower_bound(order.positions.begin(), order.positions.end(),
                                   std::pair<std::uint32_t, std::size_t>{waiting_for, 0});
  if (at == order.positions.end() || at->first != waiting_for) return;
  const std::size_t from = at->second + 1;
  const std::size_t to = std::min(order.streams.size(), from + kObjStmDecodeAhead);
  if (from >= to) return;

  // The streams decoded ahead are looked up afresh: the objects this thread
  // is in the middle of resolving are no part of them, and must not read as
  // a cycle if one of those streams needs them.
  struct AheadScope {
    std::vector<std::pair<const PDFDocument*, std::uint32_t>> resolving = std::exchange(t_resolving, {});
    AheadScope() { t_decoding_ahead = true; }
    AheadScope(const AheadScope&) = delete;
    AheadScope& operator=(const AheadScope&) = delete;
    ~AheadScope() {
      t_decoding_ahead = false;
      t_resolving = std::move(resolving);
    }
  } scope;
  for (std::size_t i = from; i < to && !slot.ready.load(std::memory_order_acquire); ++i) {
    if (order.taken[i].load(std::memory_order_relaxed) || order.taken[i].exchange(true, std::memory_order_relaxed)) {
      continue;
    }
    const std::uint32_t id = order.streams[i];
    {
      std::shared_lock lock(objstm_cache_mutex_);
      if (objstm_cache_bytes_ > kObjStmCacheBytes / 2) return;
      if (objstm_lookup_.contains(id)) continue;
    }
    auto holder = getobj_shared(id);
    if (!holder) continue;
    if (const PDFStream* stream = (*holder)->if_stream()) (void)decoded_objstm(id, *stream);
  }
}

PdfError PDFDocument::objstm_budget_error(std::uint32_t stream_objid) {
  return PdfError::syntax("object stream " + std::to_string(stream_objid) +
                          " not decoded again: the document's budget for decoding object streams again is spent")
      .because(ErrorReason::ObjStmBudget);
}

bool PDFDocument::charge_objstm_redecode(std::uint32_t stream_objid) const {
  std::uint64_t previous = 0;
  {
    std::lock_guard lock(objstm_seen_mutex_);
    auto it = objstm_seen_.find(stream_objid);
    if (it == objstm_seen_.end()) return true;  // a first decode is free
    previous = it->second;
  }
  if (previous <= kObjStmFreeRedecodeBytes) return true;
  const std::uint64_t charge = previous - kObjStmFreeRedecodeBytes;
  const std::uint64_t budget = kObjStmRedecodeFileMultiple * data_.size() + kObjStmRedecodeAllowance;
  std::uint64_t spent = objstm_redecode_charged_.load(std::memory_order_relaxed);
  do {
    if (spent > budget || charge > budget - spent) return false;
  } while (!objstm_redecode_charged_.compare_exchange_weak(spent, spent + charge, std::memory_order_relaxed));
  return true;
}

PdfError PDFDocument::objstm_member_error(std::uint32_t stream_objid, std::size_t index, std::uint32_t expected_objid) {
  return PdfError::syntax("object stream " + std::to_string(stream_objid) + " does not list obj " +
                          std::to_string(expected_objid) + " (index " + std::to_string(index) +
                          " holds another object)")
      .because(ErrorReason::ObjStmMember);
}

Result<PDFObject> PDFDocument::parse_object_from_stream(std::uint32_t stream_objid, std::size_t index,
                                                        std::optional<std::uint32_t> expected_objid) const {
  // The container lookup runs every time: its cycle guard and its errors
  // apply even when the decoded stream is already at hand.
  auto holder = getobj_shared(stream_objid);
  if (!holder) return fail(std::move(holder.error()));
  const PDFStream* stream = (*holder)->if_stream();
  if (stream == nullptr) return fail(PdfError::type("stream", (*holder)->type_name()));
  auto objstm = decoded_objstm(stream_objid, *stream);
  if (!objstm) return fail(std::move(objstm.error()));
  const DecodedObjStm& s = **objstm;
  if (s.error) return fail(*s.error);
  if (index >= static_cast<std::uint64_t>(s.n)) {
    return fail(PdfError::syntax("index " + std::to_string(index) + " >= N " + std::to_string(s.n)));
  }
  // A cross-reference entry whose index field is too narrow for the
  // stream gives the index of another member: the member is then found by
  // its number.
  if (expected_objid && (index >= s.objids.size() || s.objids[index] != *expected_objid)) {
    const std::optional<std::size_t> listed = s.index_of(*expected_objid);
    if (listed) {
      index = *listed;
    } else if (index < s.objids.size()) {
      return fail(objstm_member_error(stream_objid, index, *expected_objid));
    }
  }
  // A header that ends early (an /N that overstates its pairs) still
  // serves the pairs it has.
  if (index >= s.offsets.size()) {
    return fail(s.header_error ? *s.header_error : PdfError::syntax("missing ObjStm pair " + std::to_string(index)));
  }
  const std::int64_t offset = s.offsets[index];
  std::int64_t start = 0;
  if (__builtin_add_overflow(s.first, offset, &start)) {
    return fail(PdfError::syntax("ObjStm offset overflow: first " + std::to_string(s.first) + " + offset " +
                                 std::to_string(offset)));
  }
  if (static_cast<std::uint64_t>(start) > s.data.size()) {
    return fail(PdfError::syntax("ObjStm object offset " + std::to_string(start) + " exceeds data length " +
                                 std::to_string(s.data.size())));
  }
  PDFParser parser(ByteView(s.data).subspan(static_cast<std::size_t>(start)));
  parser.set_lenient(true);
  return parser.parse_object();
}

// ---- Decryption --------------------------------------------------------------

PDFObject PDFDocument::decrypt_object(PDFObject obj, std::uint32_t objid, std::uint16_t genno) const {
  if (!security_handler_) return obj;
  return decrypt_object_depth(std::move(obj), objid, genno, 0);
}

PDFObject PDFDocument::decrypt_object_depth(PDFObject obj, std::uint32_t objid, std::uint16_t genno,
                                            std::size_t depth) const {
  // Parsed objects nest at most kMaxNestingDepth deep; anything deeper was
  // built by hand and is passed on as it is.
  if (depth > kMaxNestingDepth + 1) return obj;
  const PDFSecurityHandler& handler = *security_handler_;
  if (const Bytes* s = obj.if_string()) {
    return PDFObject(detail::security_decrypt(handler, objid, genno, *s, nullptr));
  }
  if (PdfArray* arr = obj.if_array()) {
    for (PDFObject& e : *arr) e = decrypt_object_depth(std::move(e), objid, genno, depth + 1);
    return obj;
  }
  if (PdfDict* dict = obj.if_dict()) {
    for (auto& e : *dict) e.second = decrypt_object_depth(std::move(e.second), objid, genno, depth + 1);
    return obj;
  }
  if (PDFStream* stream = obj.if_stream()) {
    for (auto& e : stream->attrs) e.second = decrypt_object_depth(std::move(e.second), objid, genno, depth + 1);
    stream->set_objid(objid, genno);
    stream->set_rawdata_decrypted(
        detail::security_decrypt(handler, objid, genno, stream->get_rawdata(), &stream->attrs));
    return obj;
  }
  return obj;
}

}  // namespace marlven
