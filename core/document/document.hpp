// The opened PDF document: its file bytes, cross-reference sections and
// trailers, object resolution with its caches, stream decoding, the
// font-encoding cache and random access to pages.
//
// A document is built completely by one of the opening functions and is
// then shared (std::shared_ptr) between threads. Its immutable parts are
// read freely; each lazily filled part has its own lock, held around one
// lookup or one insertion only, never two at once and never while parsing,
// decoding or decrypting.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/file_scan.hpp"
#include "document/object_cache.hpp"
#include "document/page.hpp"
#include "document/page_labels.hpp"
#include "document/pdf_bytes.hpp"
#include "document/stream_extent.hpp"
#include "document/stream_notes.hpp"
#include "font/encoding.hpp"
#include "font/font_cache.hpp"
#include "model/bytes.hpp"
#include "model/error.hpp"
#include "model/limits.hpp"
#include "model/objects.hpp"
#include "utils/memory_meter.hpp"

namespace marlven {

class PDFSecurityHandler;

struct XRefEntry {
  // Byte offset of the object header; for an object inside an object
  // stream, the object's index within that stream.
  std::size_t offset = 0;
  std::uint32_t genno = 0;
  bool in_stream = false;
  std::optional<std::uint32_t> stream_objid;
  friend bool operator==(const XRefEntry&, const XRefEntry&) = default;
};

// The entries of one cross-reference section, sorted by object number, in
// 16 bytes each: a section can list millions of objects, and a node-based
// map would spend about four times as much on each.
class XRefEntries {
  // An entry in an object stream keeps the stream's number where the
  // generation would be (its generation is always 0) and sets the top bit
  // of `position`; positions past 2^63 are beyond any file and are kept
  // as 2^63 - 1.
  struct Packed {
    std::uint32_t objid;
    std::uint32_t genno_or_stream;
    std::uint64_t position;
  };

 public:
  // Collects entries in file order; `build` keeps, for each object number,
  // the entry given last.
  class Builder {
   public:
    void add(std::uint32_t objid, const XRefEntry& entry);
    std::size_t size() const noexcept { return packed_.size(); }
    XRefEntries build() &&;

   private:
    friend class XRefEntries;
    std::vector<Packed> packed_;
  };

  std::size_t size() const noexcept { return packed_.size(); }
  bool empty() const noexcept { return packed_.empty(); }
  std::optional<XRefEntry> find(std::uint32_t objid) const;
  bool contains(std::uint32_t objid) const { return find(objid).has_value(); }
  // The entry of `objid`; std::out_of_range when there is none.
  XRefEntry at(std::uint32_t objid) const;
  // The i-th entry in object-number order, i below size().
  std::uint32_t objid_at(std::size_t i) const noexcept { return packed_[i].objid; }
  XRefEntry entry_at(std::size_t i) const noexcept { return unpack(packed_[i]); }
  // Moves the offset of every entry that is not in an object stream `by`
  // bytes further into the file (saturating).
  void shift_plain(std::size_t by) noexcept;

 private:
  static constexpr std::uint64_t kInStream = std::uint64_t{1} << 63;
  static Packed pack(std::uint32_t objid, const XRefEntry& entry) noexcept;
  static XRefEntry unpack(const Packed& p) noexcept;
  const Packed* lookup(std::uint32_t objid) const noexcept;

  std::vector<Packed> packed_;
};

struct XRef {
  XRefEntries offsets;
  // The numbers the section lists as free (free table entries, type-0
  // stream entries), sorted, without duplicates: an object freed this way
  // is never looked for by scanning the file.
  std::vector<std::uint32_t> free_objids;
  PdfDict trailer;
  bool is_fallback = false;

  bool lists_free(std::uint32_t objid) const noexcept {
    return std::binary_search(free_objids.begin(), free_objids.end(), objid);
  }
};

using SharedEncoding = std::shared_ptr<const EncodingMap>;

class PDFDocument {
 public:
  using Ptr = std::shared_ptr<PDFDocument>;

  PDFDocument(const PDFDocument&) = delete;
  PDFDocument& operator=(const PDFDocument&) = delete;
  ~PDFDocument();

  // Opening. The view form copies the bytes once, the vector form takes the
  // vector over; the shared form and the mapping form keep the caller's
  // buffer or the mapping without copy. Memory running out while opening
  // fails with ResourceExhausted, like any other fault of the file.
  static Result<Ptr> new_with_cache(ByteView bytes, std::string_view password, std::size_t cache_capacity);
  static Result<Ptr> new_with_cache(Bytes bytes, std::string_view password, std::size_t cache_capacity);
  static Result<Ptr> new_from_bytes_with_cache(SharedBytes buffer, std::string_view password,
                                               std::size_t cache_capacity);
  static Result<Ptr> new_from_mmap_with_cache(MappedFile mapping, std::string_view password,
                                              std::size_t cache_capacity);
  static Result<Ptr> new_with_cache_inner(PdfBytes data, std::string_view password, std::size_t cache_capacity);
  // Maps the file at `path` and opens it.
  static Result<Ptr> open_file(const std::string& path, std::string_view password, std::size_t cache_capacity);

  // Immutable fields.
  const PdfBytes& data() const noexcept { return data_; }
  const std::vector<XRef>& xrefs() const noexcept { return xrefs_; }
  const PdfDict& catalog() const noexcept { return catalog_; }
  const std::vector<PdfDict>& info() const noexcept { return info_; }
  const std::shared_ptr<const PDFSecurityHandler>& security_handler() const noexcept { return security_handler_; }

  // Sections and trailers.
  std::vector<std::uint32_t> get_objids() const;
  std::vector<std::vector<std::uint32_t>> get_xref_objids() const;
  std::vector<std::pair<PdfDict, bool>> get_trailers() const;
  // An optional '-' and a run of ASCII digits: (value, bytes consumed).
  static Result<std::pair<std::int64_t, std::size_t>> read_number(ByteView bytes);
  Result<XRef> load_xref_stream(std::size_t offset) const;

  // Object resolution. On a worker of an extraction call, an object of at
  // least kHeldObjectBytes is also held by the call once parsed, so that
  // the call parses it once whatever the cache keeps (object_hold.hpp).
  Result<SharedObject> getobj_shared(std::uint32_t objid) const;
  Result<PDFObject> getobj(std::uint32_t objid) const;
  // Whether getobj_shared(objid) may do real work: parse an object whose
  // span in the file reaches `large_bytes`, decode an object stream, or
  // build the object-stream index. False for cached objects, small plain
  // ones and objects of object streams already decoded. Callers that must
  // give up a lock to let other threads run (the Python bindings) do so
  // only when it pays.
  bool lookup_may_be_costly(std::uint32_t objid, std::size_t large_bytes) const;
  Result<SharedObject> resolve_shared(const PDFObject& obj) const { return resolve_internal_shared(obj); }
  // The same, also giving the number of the object the reference chain
  // ended at (0 when `obj` is not a reference): objects reached by several
  // chains can then be told apart from copies.
  Result<SharedObject> resolve_shared(const PDFObject& obj, std::uint32_t& final_objid) const;
  Result<SharedObject> resolve_internal_shared(const PDFObject& obj) const;
  Result<PDFObject> resolve(const PDFObject& obj) const { return resolve_internal(obj); }
  Result<PDFObject> resolve_internal(const PDFObject& obj) const;
  // Parses the indirect object whose header starts at `offset`, after any
  // white space there (offsets often land on the end of line before the
  // header). A stream's data ends as EndstreamIndex::extent says, with /Length
  // resolved once; when /Length was not used, stream_notices() says so:
  // every stream, whoever asks, follows that one rule. With
  // `expected_objid`, a header that names another object number fails
  // (the generation is not compared). When
  // `window_end` is given (the start of the next object the file lists), the
  // object is first parsed within [offset, window_end); only if that fails is
  // the rest of the file tried, within a budget per document, so that files
  // full of objects that never end (an unclosed string) cost linear time.
  Result<PDFObject> parse_object_at(std::size_t offset, std::size_t window_end = kNoWindow,
                                    std::optional<std::uint32_t> expected_objid = std::nullopt) const;
  static constexpr std::size_t kNoWindow = static_cast<std::size_t>(-1);
  // The start of the next object after `offset` among the offsets the
  // cross-reference sections give, or kNoWindow.
  std::size_t next_object_offset(std::size_t offset) const;
  // The length of the data of a stream that starts at the beginning of
  // `bytes` and has no /Length, by EndstreamIndex::extent; none without an
  // "endstream" that begins a token.
  static std::optional<std::size_t> find_endstream(ByteView bytes);
  // Where the file's streams end (stream_extent.hpp): the document's one
  // record of its "endstream" keywords, searched only as far as streams
  // whose /Length misses need.
  EndstreamIndex& endstreams() const noexcept { return endstreams_; }
  // The index-th object of object stream `stream_objid`. With
  // `expected_objid`, when the stream's header lists another number at that
  // index, the object its header lists under `expected_objid` is taken
  // instead; when the header does not list that number, the call fails with
  // objstm_member_error (the caller decides whether the object at the index
  // is to be read all the same).
  Result<PDFObject> parse_object_from_stream(std::uint32_t stream_objid, std::size_t index,
                                             std::optional<std::uint32_t> expected_objid = std::nullopt) const;
  // The error of an object-stream member that is not the one asked for.
  static PdfError objstm_member_error(std::uint32_t stream_objid, std::size_t index, std::uint32_t expected_objid);
  PDFObject decrypt_object(PDFObject obj, std::uint32_t objid, std::uint16_t genno) const;

  // Stream decoding: decryption, then the stream's filters (each with its
  // own DecodeParms, PNG predictors after LZW and Flate; /Crypt steps passed
  // over, the security handler having done their work), every step's
  // output cut at kMaxDecodedStreamBytes. Without filters (/Filter absent,
  // [] or null) the data is as stored. A chain holding a filter the reader
  // does not decode (an unknown name, an array element that is not a name,
  // or an image filter: image data is for image export) gives no data: the
  // call fails (ErrorReason::
  // FilterNotDecoded) and the document names the filter (stream_notices).
  //
  // With a meter (a page decoding its own contents), every buffer the
  // decoding takes is taken from it first (utils/memory_meter.hpp): on
  // success the capacity of the result stays counted for its holder to give
  // back, on failure nothing does; a refusal fails the call
  // (ErrorReason::MeterRefused). Only a caller that holds no lock and no
  // single-flight load passes one: the meter may wait.
  Result<Bytes> decode_stream(const PDFStream& stream, MemoryMeter* meter = nullptr) const;
  Result<Bytes> decode_stream_with_objid(const PDFStream& stream, std::uint32_t objid, std::uint32_t genno,
                                         MemoryMeter* meter = nullptr) const;
  // A stream decoded as decode_stream does, held to `limit` bytes (at most
  // kMaxDecodedStreamBytes): whatever the filters, the data past the limit
  // is cut there and `cut` says so; the bytes before it are kept. Fails
  // where decode_stream fails.
  struct BoundedData {
    Bytes bytes;
    bool cut = false;
  };
  Result<BoundedData> decode_stream_bounded(const PDFStream& stream, std::size_t limit,
                                            MemoryMeter* meter = nullptr) const;
  // The stream's bytes for a caller that hands them on whole (a stream's
  // data asked for by the user): decoded as decode_stream does, but as
  // stored (decrypted) under a chain the reader does not decode, and
  // failing (output_limit_error) where the output would pass
  // kMaxDecodedStreamBytes.
  Result<Bytes> stream_data_whole(const PDFStream& stream) const;
  // `bytes` (counted by `meter` when one is given) decoded by the stream's
  // filters; the result is counted in their place.
  Result<Bytes> apply_filters(Bytes bytes, const PDFStream& stream, MemoryMeter* meter = nullptr,
                              std::size_t limit = kMaxDecodedStreamBytes, bool* cut = nullptr) const;
  // The encoding of font-encoding object `objid`, built once per kind of
  // Differences reading (Type 3 fonts read the glyph list alone).
  SharedEncoding get_or_build_font_encoding(std::uint32_t objid, const PDFObject& encoding,
                                            DiffNames names = DiffNames::GlyphListThenTex) const;
  // Fonts built by the interpreters of this document while caching is on,
  // shared by every worker (locked inside, bounded).
  FontCache& font_cache() const noexcept { return font_cache_; }
  // Tables fonts of this document build from one shared object (widths,
  // ToUnicode maps), built once and shared by every font and worker.
  FontTableRegistry& font_tables() const noexcept { return font_tables_; }

  // Pages.
  const PageIndex& page_index() const;
  Result<SharedPage> get_page_cached(std::size_t position) const;
  void cache_page(std::size_t position, SharedPage page) const;
  SharedPage get_cached_page(std::size_t position) const;
  Result<std::vector<PageBox>> page_mediaboxes() const;
  Result<PageLabels> get_page_labels() const;
  // The catalog's /Pages /Count when it is an integer (negative as 0).
  std::size_t get_page_count() const;
  std::size_t page_count() const { return get_page_count(); }
  // Every page's label, at most one per page of the page index; fails when
  // the texts together pass kMaxPageLabelListBytes.
  Result<std::vector<std::string>> page_label_list() const;

  // Recovery. Set, and never cleared, when what scanning the file found
  // answered: a lookup the cross-reference sections could not answer (see
  // lookup_uncached), or the catalog, from the trailer of the fallback
  // section or by the catalog search (see parse). A document whose lookups
  // all succeed through its sections never sets it, even when opening
  // scanned the file in vain.
  bool xref_recovered() const noexcept { return xref_recovered_.load(std::memory_order_relaxed); }
  static constexpr std::string_view kXRefRecoveredMessage =
      "the cross-reference data does not match the file; objects were found by scanning it";
  // The search of the file's object streams for objects the sections do
  // not list stopped at the document's object-stream decoding budget; the
  // streams after that point were not searched.
  bool objstm_search_cut() const noexcept { return objstm_search_cut_.load(std::memory_order_relaxed); }
  static constexpr std::string_view kObjStmSearchCutMessage =
      "the search of the file's object streams stopped at the document's budget for decoding them; objects in "
      "the streams after that point were not found";
  // Neither the page tree nor the search for page objects found a page,
  // and the page tree is not there empty (PageIndex::tree_is_empty): an
  // empty result is not an empty document. Told once the page index was
  // built (every multi-page call builds it). The tree may be there and
  // counted (a kid that is not a page object): the message says only what
  // holds in every case.
  static constexpr std::string_view kNoPageTreeMessage =
      "no page can be read: the page tree gives none and no page object was found";
  // The messages of the three conditions above that hold now, in that
  // order, then stream_notices(), then the parsed-object bound's message
  // when an object passed it: what a multi-page call reports once per call
  // (after its pages ran, as lookups made meanwhile may set them).
  std::vector<std::string> recovery_notices() const;
  // What reading the document's streams has met so far (stream_notes.hpp):
  // data read up to "endstream" because its /Length did not match it,
  // data left as stored under a filter the reader does not decode, and
  // objects found only inside another stream's data.
  std::vector<std::string> stream_notices() const { return stream_notes_.lines(); }
  // Objects whose parse passed kMaxParsedObjectValues: "object N: more than
  // 4,194,304 values (parsed-object bound)" for the first one met, with
  // how many others did ("; 3 other objects too"); none when no object did.
  std::optional<std::string> oversized_notice() const;

  // Introspection for tests and tools.
  std::size_t object_cache_size() const;
  bool object_cached(std::uint32_t objid) const;
  std::size_t page_cache_size() const;
  // Bytes inflated by object-stream decodes so far (first decodes and
  // decodes again after eviction), and the part charged to the budget.
  std::uint64_t objstm_inflated_bytes() const noexcept { return objstm_inflated_bytes_.load(); }
  std::uint64_t objstm_redecode_charged() const noexcept { return objstm_redecode_charged_.load(); }
  // Passes over Flate data made by stream decoding so far (a damaged
  // stream may take two).
  std::uint64_t inflate_passes() const noexcept { return inflate_passes_.load(); }
  // Objects lookups have parsed so far (misses of the object cache and of
  // the call's held objects that produced an object).
  std::uint64_t objects_parsed() const noexcept { return objects_parsed_.load(); }
  // Lookups that tried to read an object and failed (an error the call
  // remembered, or the document knew, is not counted).
  std::uint64_t object_reads_failed() const noexcept { return object_reads_failed_.load(); }
  // A number no other document of the process has: it keys this
  // document's objects among those a call holds (object_hold.hpp).
  std::uint64_t serial() const noexcept { return serial_; }

 private:
  struct ObjStmIndexEntry {
    std::uint32_t stream_objid;
    std::size_t index;
    std::size_t position;  // the offset of the object stream's header
  };
  // Every object the file's object streams hold, found by scanning the
  // file for them (of two streams that hold one number, the later in the
  // file), and the last catalog among them.
  struct ObjStmIndex {
    std::unordered_map<std::uint32_t, ObjStmIndexEntry> entries;
    // The last object in an object stream whose Type is /Catalog and which
    // has Pages, with the offset of its stream's header.
    std::optional<std::pair<std::size_t, PdfDict>> last_catalog;
  };
  struct DecodedObjStm;
  struct ObjStmSlot;

  PDFDocument(PdfBytes data, std::size_t cache_capacity);

  // Opening.
  Result<void> parse(std::string_view password);
  // Grows a default-sized object cache with the number of objects the
  // cross-reference sections list (see kObjectCacheObjectsPerEntry).
  void size_object_cache();
  std::optional<std::size_t> find_startxref() const;
  Result<void> load_xrefs(std::size_t start);
  // The position of "%PDF-" when bytes come before it (within
  // kPdfHeaderSearchBytes), or 0.
  std::size_t header_position() const;
  // What the offsets of `xref`'s entries count from: `header` (the position
  // of "%PDF-") when more of its first kOffsetBaseProbes plain entries land
  // on a header of their own number counted from there than as stated,
  // else 0.
  std::size_t entries_base(const XRef& xref, std::size_t header) const;
  // Forgets the objects parsed so far (object cache, object-stream index
  // and decoded object streams).
  void forget_parsed_objects();
  // Forgets everything lookups made while the chain loaded (parsed
  // objects, the offsets windows end at, what they noticed): read with
  // offsets counted from the wrong place, it is read again as needed.
  void forget_lookups();
  Result<XRef> load_xref_at(std::size_t offset) const;
  // The cross-reference entries the document may keep (kXRefEntriesPerFileByte).
  std::uint64_t xref_entry_budget() const noexcept;
  // A section that would keep more than `max_entries` entries fails.
  Result<XRef> load_xref_at_bounded(std::size_t offset, std::uint64_t max_entries) const;
  Result<XRef> load_xref_stream_bounded(std::size_t offset, std::uint64_t max_entries) const;
  Result<XRef> load_traditional_xref(std::size_t pos) const;
  Result<XRef> load_xref_fallback() const;
  PdfDict parse_trailer_at(std::size_t pos) const;

  // Catalog and information dictionaries of one section's trailer.
  void take_root_and_info(const XRef& xref, std::unordered_set<std::uint32_t>& info_objids);
  // The security handler of the first trailer from `first_section` on that
  // has Encrypt; when none has and the document has a fallback section,
  // that of the last trailer or cross-reference stream dictionary in the
  // file that has Encrypt (see scanned_trailers); nothing when none has.
  Result<void> create_security_handler(std::size_t first_section, std::string_view password);
  // What the scanned trailers give a file read by the fallback scan, found
  // in one walk of them (from the last, each read once) on first use:
  // - `trailer`: the dictionary after the last "trailer" keyword when it
  //   has Root, else the dictionary of the last cross-reference stream that
  //   has Root (kept as the stream reader keeps it), else the dictionary
  //   after the last "trailer" keyword all the same (empty without one);
  // - `encryption`: the last dictionary in the file, after a "trailer"
  //   keyword or of a cross-reference stream, that has Encrypt; empty when
  //   none has. A linearized file names Encrypt in its first trailer only,
  //   which a fallback section does not see.
  // Used while opening only (by one thread).
  struct ScannedTrailers {
    PdfDict trailer;
    PdfDict encryption;
  };
  const ScannedTrailers& scanned_trailers() const;
  // The dictionary after the i-th "trailer" keyword of the scan, and that
  // of the scan's x-th cross-reference stream candidate (empty when it is
  // none), each read within its window. A candidate whose object header is
  // unreadable is read from the first dictionary after the object before
  // it ends.
  PdfDict scanned_trailer(std::size_t i) const;
  PdfDict scanned_xref_stream_dict(std::size_t x) const;
  // The last object in the file, plain or in an object stream, whose Type
  // is /Catalog and which has Pages; empty when there is none.
  PdfDict find_catalog_by_scan() const;

  // Resolution helpers.
  Result<PDFObject> lookup_uncached(std::uint32_t objid) const;
  // The object number the header at `offset` names, when it holds one.
  std::optional<std::uint64_t> header_objid_at(std::size_t offset) const;
  // Where the object-stream index finds `objid` (building the index).
  std::optional<ObjStmIndexEntry> find_in_objstms(std::uint32_t objid) const;
  // The object-stream index, built on first use by one thread while the
  // others wait; null on the thread that is building it.
  std::shared_ptr<const ObjStmIndex> objstm_index() const;
  ObjStmIndex build_objstm_index() const;
  // The document whose object-stream index this thread is building, or
  // null: lookups made meanwhile neither wait for it nor decode ahead.
  static const PDFDocument* objstm_index_builder() noexcept;
  // The scan of the file (file_scan.hpp), built on first use. Opening
  // builds it for a file whose chain is lost or gives no catalog; lookups
  // for numbers no section produces build it otherwise. The build makes no
  // lookup.
  const FileScan& file_scan() const;
  // The headers inside the stream data the scan passed over
  // (scan_passed_over), found on first use: a number no header outside
  // such data defines may be read there (see lookup_uncached).
  const FileScan& passed_over_scan() const;
  void mark_recovered() const noexcept { xref_recovered_.store(true, std::memory_order_relaxed); }
  // The error of `objid`, whose parse passed kMaxParsedObjectValues
  // ("object N: " and the parser's text), remembered so that its later
  // lookups fail at once instead of parsing it again.
  PdfError note_oversized(std::uint32_t objid) const;
  // That error for an object remembered so; none for any other.
  std::optional<PdfError> known_oversized(std::uint32_t objid) const;
  Result<std::shared_ptr<const DecodedObjStm>> build_decoded_objstm(std::uint32_t stream_objid,
                                                                    const PDFStream& stream) const;
  Result<std::shared_ptr<const DecodedObjStm>> decoded_objstm(std::uint32_t stream_objid,
                                                              const PDFStream& stream) const;
  PDFObject decrypt_object_depth(PDFObject obj, std::uint32_t objid, std::uint16_t genno, std::size_t depth) const;
  // What decoding gives for a chain the reader does not decode: nothing
  // (the readers of decoded bytes), or the data as stored (stream_data_whole).
  enum class UndecodedChain { LeftOut, Stored };
  // The stream's filters applied to `bytes`, each step's output cut at
  // `limit`; sets `unchanged` (and returns nothing) when the data is to be
  // taken as stored. `cut` (when given) is set when a step's output was cut
  // at the limit.
  Result<Bytes> apply_filters_view(ByteView bytes, const PDFStream& stream, bool* unchanged,
                                   std::size_t limit = kMaxDecodedStreamBytes, MemoryMeter* meter = nullptr,
                                   bool* cut = nullptr, UndecodedChain undecoded = UndecodedChain::LeftOut) const;
  // apply_filters for bytes `undecoded` decides the fate of.
  Result<Bytes> apply_filters_decrypted(Bytes bytes, const PDFStream& stream, MemoryMeter* meter, std::size_t limit,
                                        bool* cut, UndecodedChain undecoded) const;
  // decode_stream_with_objid with every filter step's output cut at
  // `limit` (at most kMaxDecodedStreamBytes); `cut` as for
  // apply_filters_view.
  Result<Bytes> decode_stream_limited(const PDFStream& stream, std::uint32_t objid, std::uint32_t genno,
                                      std::size_t limit, MemoryMeter* meter = nullptr, bool* cut = nullptr,
                                      UndecodedChain undecoded = UndecodedChain::LeftOut) const;

  PdfBytes data_;
  std::vector<XRef> xrefs_;
  PdfDict catalog_;
  std::vector<PdfDict> info_;
  std::shared_ptr<const PDFSecurityHandler> security_handler_;

  const std::uint64_t serial_;
  mutable ShardedObjectCache cache_;
  mutable std::atomic<std::uint64_t> objects_parsed_{0};
  mutable std::atomic<std::uint64_t> object_reads_failed_{0};
  mutable std::mutex page_cache_mutex_;
  mutable PageCache page_cache_;
  mutable std::mutex font_encoding_mutex_;
  // By object number and DiffNames (objid * 2 + names).
  mutable std::unordered_map<std::uint64_t, SharedEncoding> font_encoding_cache_;
  mutable FontCache font_cache_;
  mutable FontTableRegistry font_tables_;
  // The object-stream index: stored under the reader-writer lock, built
  // under the build lock by one thread at a time (its decoding is charged
  // to the budget of decoding object streams, so two builds would charge
  // twice).
  mutable std::shared_mutex objstm_index_mutex_;
  mutable std::mutex objstm_index_build_mutex_;
  mutable std::shared_ptr<const ObjStmIndex> objstm_index_;
  mutable std::once_flag file_scan_once_;
  mutable FileScan file_scan_;
  mutable std::optional<ScannedTrailers> scanned_trailers_;
  mutable std::once_flag passed_over_once_;
  mutable FileScan passed_over_;
  mutable std::atomic<bool> xref_recovered_{false};
  mutable std::atomic<bool> objstm_search_cut_{false};
  // Objects past the parsed-object bound, in the order met (see
  // note_oversized); the flag spares every other lookup the lock.
  mutable std::atomic<bool> any_oversized_{false};
  mutable std::mutex oversized_mutex_;
  mutable std::vector<std::uint32_t> oversized_;
  // Set at opening for a document read by the fallback scan alone whose
  // trailers give no usable Root: its object numbers then include those
  // of the object-stream index, so that the page scans find pages held in
  // object streams.
  bool objids_include_objstms_ = false;
  mutable std::once_flag page_index_once_;
  mutable std::optional<PageIndex> page_index_;
  // Set once page_index_ is built: what the document met so far is told
  // without building it.
  mutable std::atomic<bool> page_index_built_{false};

  // Decoded object streams with their parsed headers, so that reading the
  // objects of one stream one by one decodes it once, even when several
  // threads ask for it at the same time. The cache is bounded by the bytes
  // it holds (kObjStmCacheBytes), not by a count of streams, so a document
  // of thousands of ordinary streams keeps them all and decodes each once.
  // Lookups share the lock (every object read from an object stream makes
  // one) and find the entry by hashing; adding and evicting take it alone.
  // Eviction follows a clock: each entry has a use mark that a lookup sets
  // and the sweeping hand clears, and the hand evicts the first entry it
  // finds unmarked.
  mutable std::shared_mutex objstm_cache_mutex_;
  mutable std::vector<std::shared_ptr<ObjStmSlot>> objstm_cache_;  // clock order
  mutable std::unordered_map<std::uint32_t, std::shared_ptr<ObjStmSlot>> objstm_lookup_;
  mutable std::size_t objstm_cache_bytes_ = 0;
  mutable std::size_t objstm_clock_hand_ = 0;
  // Removes the entry the clock hand picks, never `keep`; null when only
  // `keep` is left. Called with the lock held alone.
  std::shared_ptr<ObjStmSlot> evict_objstm_locked(const ObjStmSlot* keep) const;
  // Object streams decoded at least once, and the bytes decodes inflated;
  // decoding one of these streams again is charged to a budget (see
  // kObjStmFreeRedecodeBytes). The lock is held around one lookup or
  // insertion.
  mutable std::mutex objstm_seen_mutex_;
  mutable std::unordered_map<std::uint32_t, std::uint64_t> objstm_seen_;  // stream -> decoded size
  mutable std::atomic<std::uint64_t> objstm_inflated_bytes_{0};
  mutable std::atomic<std::uint64_t> objstm_redecode_charged_{0};
  mutable std::atomic<std::uint64_t> inflate_passes_{0};
  // Charges decoding `stream_objid` again to the budget; false when the
  // budget cannot pay for it (the stream is then not decoded).
  bool charge_objstm_redecode(std::uint32_t stream_objid) const;
  // The error of a stream refused because the budget is spent.
  static PdfError objstm_budget_error(std::uint32_t stream_objid);

  // Decoding ahead. Threads that read a document's objects side by side
  // all need the same object stream at the same moment; one decodes it and
  // the others would wait. A thread about to wait instead decodes one of
  // the next kObjStmDecodeAhead streams (in the order of the first object
  // each holds) that nobody has taken yet, into the same cache, and waits
  // only when none is left. Each stream is taken for decoding ahead at most
  // once, and only while the cache is at most half full, so the work is
  // that of decoding each stream once and nothing decoded ahead pushes out
  // a stream in use.
  struct ObjStmAheadOrder {
    std::vector<std::uint32_t> streams;                            // in order
    std::vector<std::pair<std::uint32_t, std::size_t>> positions;  // (stream, index in streams), sorted
    std::unique_ptr<std::atomic<bool>[]> taken;                    // per index in streams
  };
  mutable std::once_flag objstm_ahead_once_;
  mutable ObjStmAheadOrder objstm_ahead_;
  // Decodes streams ahead of `waiting_for` while `slot` is not ready.
  void decode_objstms_ahead(std::uint32_t waiting_for, const ObjStmSlot& slot) const;

  // Offsets of every object the cross-reference sections place in the file,
  // sorted, found once; and the bytes spent so far on parsing objects past
  // their window (see parse_object_at).
  // (Emplaced again when opening forgets what lookups read meanwhile.)
  mutable std::optional<std::once_flag> object_offsets_once_{std::in_place};
  mutable std::vector<std::size_t> object_offsets_;
  mutable std::atomic<std::uint64_t> unwindowed_parse_bytes_{0};

  // Every "endstream" of the file that begins a token, found as far as
  // questions need (over data_, which never moves).
  mutable EndstreamIndex endstreams_;

  mutable StreamNotes stream_notes_;
};

}  // namespace marlven
