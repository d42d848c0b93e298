// Resources of the content that runs: fonts, XObjects, property lists,
// colour spaces and the fonts ExtGStates set, looked up by name in a
// page's or a form's resource dictionary, and the
// caches a page run keeps so that nothing is built or decoded twice.
//
// Lookups are lazy: a font is built at the first lookup of its name (the
// first Tf), an XObject copied at its first Do, a property list resolved at
// its first BDC; a resource the content never names costs nothing. Each
// lookup of a new name counts as one resource entry loaded, which the
// interpreter's page budget reads.
//
// Names match on their bytes. A resource dictionary's keys hold each byte
// of the name as the character of that code (name_from_bytes), while the
// content lexer gives a name as content_name_text of its bytes (UTF-8 when
// valid, else decoded lossily). A key is matched through the same
// content_name_text of its own bytes, so /F#e9 and /F#c3#a9 in the content
// each find the key written with the same bytes.
//
// Threading: a Resources and its PageRunCaches belong to one page run on
// one thread. The document (and its font cache) is shared and locks
// inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "document/document.hpp"
#include "document/page.hpp"
#include "font/font_cache.hpp"
#include "font/pdffont.hpp"
#include "model/bytes.hpp"
#include "model/limits.hpp"
#include "model/notice.hpp"
#include "model/objects.hpp"
#include "utils/memory_meter.hpp"

namespace marlven {

// ---------------------------------------------------------------- font entries

// The decoded ToUnicode stream of a font dictionary.
std::optional<Bytes> extract_tounicode(const PdfDict& spec, const PDFDocument* doc);
// The decoded FontFile2 (TrueType) program of a font dictionary's
// descriptor.
std::optional<Bytes> extract_fontfile2(const PdfDict& spec, const PDFDocument* doc);
// A copy of the first descendant font dictionary of a Type0 font.
std::optional<PdfDict> get_descendant_font_spec(const PdfDict& spec, const PDFDocument* doc);

// One built font and the cost of keeping it (see FontCache::insert).
struct BuiltFont {
  SharedFont font;
  // The memory the font holds alone (PDFCIDFont::own_bytes); the tables it
  // shares are weighed apart.
  std::size_t weight = 0;
  // Bytes of embedded Type 1 or CFF program decoded for its built-in
  // encoding (0 when the program was not read).
  std::size_t program_bytes = 0;
};

// Builds the font of the font dictionary filed under `name`. Never fails:
// every dictionary gives a usable font. A simple font whose encoding would
// start from StandardEncoding (no /Encoding, or an /Encoding dictionary
// without a BaseEncoding name) starts from the built-in encoding of its
// embedded Type 1 (FontFile) or CFF (FontFile3 /Type1C) program instead,
// when the program has one (codes the program leaves unassigned keep
// StandardEncoding's text); its Differences apply on top. A ToUnicode map
// overrides that encoding code by code; one that maps every code from
// FirstChar to LastChar leaves the program unread, and one that maps
// nothing counts as absent. `builtin_encodings` false builds every font
// the way a reader that ignores embedded programs would (for comparisons).
// `cmaps` is where predefined CMap data is looked for (see PDFCIDFont).
//
// With a document, the widths of a /W or /Widths array given by reference
// and the map of a ToUnicode stream given by reference are built once per
// document (FontTableRegistry) and shared by every font that names the
// same object; so is the CMap of an embedded /Encoding CMap stream. A
// `bare` font is built without widths, without its ToUnicode map and
// without an embedded CMap (the page that asks for it has no room left for
// them).
//
// `objid` is the number of the object `font_dict` was read from (0: given
// directly), by which the font's notices name it with `label` ("/name"
// when empty). With it,
// width arrays written in the dictionary (or in the first descendant of a
// Type0 font) are shared the same way, keyed by the object that holds them.
BuiltFont build_font(std::string_view name, const PdfDict& font_dict, const PDFDocument* doc,
                     bool builtin_encodings = true, const CMapSearch* cmaps = nullptr, bool bare = false,
                     std::uint32_t objid = 0, std::string_view label = {});

// The text an /ActualText string stands for: a text string decoded to
// UTF-8, without its NUL characters.
std::string actual_text_of(ByteView bytes);

// ---------------------------------------------------------------- images

// Whether the stream's Filter names JBIG2Decode (ASCII case ignored).
bool stream_has_jbig2_filter(const PDFStream& stream);
// Puts the resolved JBIG2Globals stream into the stream's DecodeParms,
// where image export finds it without the document.
void resolve_jbig2_globals(PDFStream& stream, const PDFDocument& doc);

// Follows an image's colour space where the exporter and the layout need
// it: a ColorSpace given by reference becomes the space itself, and an
// ICCBased space's profile reference (and the profile's Alternate
// reference) the object it names, so the space's family and its component
// count are read without the document. Other spaces are left as they are.
void resolve_image_colour_space(PDFStream& stream, const PDFDocument& doc);
// `obj` with references followed and each dictionary's JBIG2Globals
// reference resolved. References are followed at most kMaxDecodeParmsDepth
// deep and kMaxDecodeParmsNodes objects in all; a reference past those
// bounds, one leading back into its own chain, or one that fails to
// resolve stays as it is.
PDFObject resolve_decode_parms(PDFObject obj, const PDFDocument& doc);

// ---------------------------------------------------------------- caches

// Decoded contents of form XObjects within one page run, by the form's
// object number and generation: least recently used first out, bounded by
// kFormContentCacheEntries and kFormContentCacheBytes. A failed decoding is
// remembered too (no content), so it is not tried again; a content cut at
// its limit is remembered with its cut, so every run of it is told. Not
// locked.
class FormContentCache {
 public:
  struct Content {
    std::shared_ptr<const Bytes> bytes;  // null when the form cannot be decoded
    // Where its decoding stopped short of the form's data: at the page's
    // content bound left (bound_reached) or at the stream limit
    // (stream_cut).
    ContentCuts cuts;
  };

  explicit FormContentCache(std::size_t max_entries = kFormContentCacheEntries,
                            std::size_t max_bytes = kFormContentCacheBytes);

  // The decoded content of `form` (decryption and filters through the
  // document; the stream's own data without one), or null bytes when it
  // cannot be decoded. A stream without an object number is decoded every
  // time. A content decoded through the document is held to `limit` bytes
  // (the page's content budget left; a run past it is cut by the
  // interpreter all the same), taken from `meter` (may wait) and counted
  // while anyone holds it, the cache included. A content cut short (at
  // `limit`, or where the meter refused room) is kept with its cut: a
  // later run of the same form reads it as cut too.
  Content content(const PDFStream& form, const PDFDocument* doc, const SharedMeter& meter = nullptr,
                  std::size_t limit = kMaxDecodedStreamBytes);

  std::size_t size() const noexcept { return order_.size(); }
  std::size_t bytes() const noexcept { return bytes_; }
  // Bytes of content decoded so far (cache misses only).
  std::size_t bytes_decoded() const noexcept { return bytes_decoded_; }
  // Decodings done so far, failed ones included.
  std::size_t decodes() const noexcept { return decodes_; }

 private:
  struct Entry {
    std::uint64_t key;
    Content content;
  };
  Content decode(const PDFStream& form, const PDFDocument* doc, const SharedMeter& meter, std::size_t limit);

  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::uint64_t, std::list<Entry>::iterator> index_;
  std::size_t bytes_ = 0;
  std::size_t bytes_decoded_ = 0;
  std::size_t decodes_ = 0;
};

// The caches of one page run: built fonts (the document's cache when
// caching is on, else one of the page run's own, dropped with it) and
// decoded form contents; and the fonts the page holds, with the count of
// the memory they hold, bounded by `max_font_bytes` (kMaxPageFontBytes).
class PageRunCaches {
 public:
  PageRunCaches(const PDFDocument* doc, bool caching, CMapSearchPtr cmaps = nullptr,
                std::size_t max_font_bytes = kMaxPageFontBytes);
  PageRunCaches(const PageRunCaches&) = delete;
  PageRunCaches& operator=(const PageRunCaches&) = delete;

  FontCache& fonts() noexcept { return shared_fonts_ ? *shared_fonts_ : own_fonts_; }
  FormContentCache& forms() noexcept { return forms_; }
  const CMapSearch* cmaps() const noexcept { return cmaps_.get(); }

  // Holds `font` for the page until the page run ends, as the interpreter
  // holds every font the page selects (whichever content's resources found
  // it): the font's own memory is counted once, and each table it shares
  // once however many held fonts share it. False, holding and counting
  // nothing, when the font is new to the page and would take the page's
  // fonts past their bound.
  bool hold_font(const SharedFont& font);
  // The same for a bare font built in place of the one hold_font refused
  // (held whatever the bound: it holds little); `name` names it in the
  // page's notice.
  void hold_bare_font(const SharedFont& font, std::string_view name);

  // Memory the fonts held hold, as counted.
  std::size_t font_bytes() const noexcept { return font_bytes_; }
  std::size_t max_font_bytes() const noexcept { return max_font_bytes_; }
  // Bare fonts built so far in this page run, and the name of the first.
  std::size_t bare_fonts() const noexcept { return bare_fonts_; }
  const std::string& first_bare_font() const noexcept { return first_bare_font_; }

 private:
  void count_font(const SharedFont& font);

  FontCache* shared_fonts_ = nullptr;
  FontCache own_fonts_;
  FormContentCache forms_;
  CMapSearchPtr cmaps_;
  const std::size_t max_font_bytes_;
  std::unordered_map<const PDFCIDFont*, SharedFont> held_fonts_;
  std::unordered_set<const void*> held_tables_;
  std::size_t font_bytes_ = 0;
  std::size_t bare_fonts_ = 0;
  std::string first_bare_font_;
};

// ---------------------------------------------------------------- lookups

// The resources of one content (a page, or one run of a form).
class Resources {
 public:
  // `dict` is the resource dictionary, shared, never changed. `caches` may
  // be null: fonts are then built once per Resources and never shared (and
  // the page's font bound is not kept). `caches` must outlive the
  // Resources; the fonts it finds are held there until the page run ends.
  // `objid` is the object that holds the dictionary (0: none), and `entry`
  // the entry of that object the dictionary is written in (empty: the
  // dictionary is the object itself; "Resources" for a form's resources
  // written in its stream dictionary): fonts written directly in it are
  // shared by the contents that use it, filed by that object and their
  // place in it (see DirectPlace).
  Resources(std::shared_ptr<const PdfDict> dict, const PDFDocument* doc, PageRunCaches* caches, std::uint32_t objid = 0,
            std::string_view entry = {});
  ~Resources();
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  const PdfDict& dict() const noexcept { return *dict_; }
  const std::shared_ptr<const PdfDict>& shared_dict() const noexcept { return dict_; }
  std::uint32_t objid() const noexcept { return objid_; }
  std::string_view entry() const noexcept { return entry_; }

  // Each lookup takes a name as the content lexer gives it (the text of a
  // PSLiteral, without the slash).
  //
  // The font filed under the name in /Font, built at its first lookup
  // (from the page run's font cache when its object was built before
  // under that name, or under any name when the font has a name of its
  // own); null when there is none or its value is not a dictionary. A
  // font that would take the page's fonts past their bound
  // (PageRunCaches::hold_font) is built bare instead, for this page run,
  // and so is every font new to the page after it, without being built in
  // full first.
  SharedFont font(std::string_view name);
  // The notice of the font filed under the name (looked up by font()
  // before) that cannot be read: its value is a reference to an object
  // that cannot be read or is no dictionary (FontUnreadable), or the name
  // has no entry because the resource dictionary or its /Font is a
  // reference to an object that cannot be read (ResourcesUnreadable).
  // Null for a name with a font, or missing from a /Font that is present.
  const PageNotice* unreadable_font(std::string_view name) const {
    auto it = unreadable_fonts_.find(name);
    return it != unreadable_fonts_.end() ? &it->second : nullptr;
  }
  // The dictionary these resources stand for is a reference to object
  // `objid` that cannot be read, for `reason` (see notice_reason): the
  // fonts the content names are lost with it.
  void set_unreadable(std::uint32_t objid, std::string reason);

  // The text font an ExtGState sets (gs): its /Font [font size], the font
  // built as font() builds one (through the same cache and bound). No
  // size when the entry is missing or not such a pair; no font when its
  // font cannot be built, `unreadable` then telling why when its value is
  // a reference to an object that cannot be read.
  struct GStateFont {
    SharedFont font;
    std::optional<double> size;
    const PageNotice* unreadable = nullptr;
  };
  // The ExtGState filed under the name in /ExtGState, looked up once.
  // Valid as long as this Resources.
  const GStateFont& gstate_font(std::string_view name);
  // A copy of the stream filed under the name in /XObject, its JBIG2
  // globals resolved and its object number set (when it was filed by
  // reference); null when there is none or it is not a stream. Valid as
  // long as this Resources.
  const PDFStream* xobject(std::string_view name);
  // The same copy, shared (null when there is none): what it holds lives
  // as long as anyone holds it.
  const std::shared_ptr<const PDFStream>& shared_xobject(std::string_view name);
  // The property list filed under the name in /Properties, resolved; null
  // when there is none. Valid as long as this Resources.
  const PDFObject* property_list(std::string_view name);
  // The text of the /ActualText string of that property list
  // (actual_text_of), decoded at its first lookup; null when it has none.
  std::shared_ptr<const std::string> actual_text(std::string_view name);

  // The colour space filed under the name in /ColorSpace, resolved (a name
  // or an array); null when there is none. Valid as long as this Resources.
  const PDFObject* colour_space(std::string_view name);
  // Makes an image's colour space readable without these resources or the
  // document: a ColorSpace naming an entry of /ColorSpace (any name but a
  // device space's) becomes that entry, then resolve_image_colour_space
  // follows its references.
  void resolve_image(PDFStream& image);

  // New names looked up so far, over all categories.
  std::size_t entries_loaded() const noexcept { return entries_loaded_; }
  // Fonts built by this Resources (not taken from a cache).
  std::size_t fonts_built() const noexcept { return fonts_built_; }

 private:
  enum Category { kFont, kXObject, kProperties, kColorSpace, kExtGState, kCategories };
  // The category's dictionary (directly or by reference), or null.
  const PdfDict* category(Category c);
  // The entry of the category whose key matches the content name, or
  // null; `key` is set to the entry's key.
  const PDFObject* find(Category c, std::string_view name, std::string_view& key);
  // Where a value written directly sits: the nearest object that holds
  // it (0: none) and the keys leading from that object to the value, each
  // after a NUL byte. A font written directly is filed in the font cache
  // by that object and under that text, which no resource name is (a name
  // holds no NUL byte) and no other place in the object is.
  struct DirectPlace {
    std::uint32_t objid = 0;
    std::string path;
    // The place of the entry `key` of the value here, written as `entry`
    // (a reference is the nearest holder of what it leads to).
    DirectPlace at(const PDFObject* entry, std::string_view key) const;
  };
  // The place of this dictionary's entry `key`.
  DirectPlace place_of(std::string_view key) const;
  // The font of a font entry's value, built under the name `key`, filed
  // in the font cache by its object (a reference), else by `place`, and
  // named `label` in its notices (empty: "/key", and "/name" when it
  // cannot be read); null when none can be built (unreadable_font(`name`)
  // then says why, when it can say).
  SharedFont load_font(const PDFObject& value, std::string_view key, const DirectPlace& place, std::string_view label,
                       std::string_view name);
  // The notice of a font name missing because the dictionary holding it
  // is lost (see unreadable_font), if it is.
  std::optional<PageNotice> lost_fonts(std::string_view name);

  std::shared_ptr<const PdfDict> dict_;
  std::uint32_t objid_ = 0;  // the object holding dict_ (0: none)
  std::string entry_;        // the entry of that object dict_ is (empty: itself)
  const PDFDocument* doc_;
  PageRunCaches* caches_;
  bool category_loaded_[kCategories] = {};
  const PdfDict* categories_[kCategories] = {};
  SharedObject category_holders_[kCategories];
  // Lookups made so far, by dictionary key; misses are kept too.
  // Keys are found by string_view, so that the lookup of a name seen
  // before allocates nothing.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using KeyMap = std::unordered_map<std::string, V, KeyHash, std::equal_to<>>;
  // Per category, the keys that are not plain ASCII by the content text
  // of their bytes (built at the first lookup of such a name; the first
  // key of a text wins).
  std::optional<KeyMap<const PdfDict::Entry*>> non_ascii_[kCategories];
  KeyMap<SharedFont> fonts_;
  // unreadable_font's notices, by the name looked up.
  KeyMap<PageNotice> unreadable_fonts_;
  KeyMap<GStateFont> gstate_fonts_;
  struct UnreadableDict {
    std::uint32_t objid;
    std::string reason;
  };
  std::optional<UnreadableDict> unreadable_dict_;
  KeyMap<std::shared_ptr<const PDFStream>> xobjects_;
  KeyMap<std::pair<SharedObject, const PDFObject*>> properties_;
  KeyMap<std::shared_ptr<const std::string>> actual_texts_;
  KeyMap<std::pair<SharedObject, const PDFObject*>> colour_spaces_;
  std::size_t entries_loaded_ = 0;
  std::size_t fonts_built_ = 0;
};

}  // namespace marlven
