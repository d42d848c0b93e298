// Pages: the page dictionary with inherited attributes filled in, the
// inheritable attributes of the page tree, the lazy page tree walk, the
// flat page index and the cache of built pages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/page_labels.hpp"
#include "model/error.hpp"
#include "model/limits.hpp"
#include "model/objects.hpp"
#include "utils/memory_meter.hpp"

namespace marlven {

class PDFDocument;

// (x0, y0, x1, y1) in user space, exactly as stored in the file.
using PageBox = std::array<double, 4>;

// The box of a stand-in page (PDFPage::stand_in) when its page tree gives
// no usable MediaBox: US Letter, the size other readers assume.
inline constexpr PageBox kStandInPageBox{0, 0, 612, 792};

// The inheritable attributes (Resources, MediaBox, CropBox, Rotate) of one
// page tree node, linked to its parent's node. Immutable and shared.
struct InheritedNode {
  std::shared_ptr<const InheritedNode> parent;
  std::optional<PDFObject> resources;
  std::optional<PDFObject> mediabox;
  std::optional<PDFObject> cropbox;
  std::optional<PDFObject> rotate;
  std::size_t depth = 0;  // 0 for the root of the chain

  InheritedNode() = default;
  InheritedNode(const InheritedNode&) = delete;
  InheritedNode& operator=(const InheritedNode&) = delete;
  // Releases long parent chains without recursing once per level.
  ~InheritedNode();

  static std::shared_ptr<const InheritedNode> from_dict(std::shared_ptr<const InheritedNode> parent,
                                                        const PdfDict& dict);
  // Fills the four keys that `attrs` lacks from the nearest node having them.
  static void apply_to(const InheritedNode& node, PdfDict& attrs);
  // When the page's own MediaBox in `attrs` is missing or unusable, puts
  // there the nearest usable one of `node` and its ancestors (the page's
  // own is kept when none is usable). Run before apply_to.
  static void choose_mediabox(const InheritedNode* node, PdfDict& attrs, const PDFDocument& doc);
  // The page's own MediaBox value when usable, else the nearest usable one
  // of `node` and its ancestors; none when no box is usable.
  static std::optional<PageBox> usable_mediabox(const PDFObject* own, const InheritedNode* node,
                                                const PDFDocument& doc);

  // The value from this node or the nearest ancestor that has it.
  const PDFObject* resolve_resources() const;
  const PDFObject* resolve_mediabox() const;
  const PDFObject* resolve_cropbox() const;
  const PDFObject* resolve_rotate() const;
};

struct PageOrStandIn;

// What held a page's decoded contents short of what its file holds.
struct ContentCuts {
  // The page's content bound (kMaxPageContentBytes) was reached: the
  // stream crossing it is kept up to it, later streams are not decoded.
  bool bound_reached = false;
  // A stream was cut at the decode limit of one stream
  // (kMaxDecodedStreamBytes).
  bool stream_cut = false;

  bool any() const noexcept { return bound_reached || stream_cut; }
};

// A page's content streams decoded in order, and what held them short.
struct PageContents {
  std::vector<Bytes> streams;
  ContentCuts cuts;
};

// A page's resource dictionary, shared with the object it was resolved
// from: pages that share one /Resources (of any weight) share its
// dictionary instead of each holding a copy, and so does every run of the
// page. Read like the dictionary itself.
class PageResources {
 public:
  PageResources() = default;
  PageResources(PdfDict dict) : dict_(std::make_shared<const PdfDict>(std::move(dict))) {}
  // The dictionary `holder` is (object_dict), sharing its ownership;
  // `objid` is the object it was read from.
  static PageResources of(std::shared_ptr<const PDFObject> holder, std::uint32_t objid) {
    PageResources r;
    if (const PdfDict* dict = holder ? object_dict(*holder) : nullptr) {
      r.dict_ = std::shared_ptr<const PdfDict>(holder, dict);
      r.objid_ = objid;
    }
    return r;
  }
  const PdfDict& dict() const noexcept { return dict_ ? *dict_ : empty_dict(); }
  operator const PdfDict&() const noexcept { return dict(); }
  // The object the dictionary was read from (0: written in the page).
  std::uint32_t objid() const noexcept { return objid_; }
  // The dictionary as shared; an empty one when there is none.
  std::shared_ptr<const PdfDict> shared() const { return dict_ ? dict_ : std::make_shared<const PdfDict>(); }
  const PDFObject* get(std::string_view key) const { return dict().get(key); }
  bool contains(std::string_view key) const { return dict().contains(key); }
  bool empty() const noexcept { return dict().empty(); }
  std::size_t size() const noexcept { return dict().size(); }
  PdfDict::const_iterator begin() const noexcept { return dict().begin(); }
  PdfDict::const_iterator end() const noexcept { return dict().end(); }

 private:
  // Never destroyed: the core registers no destructor to run at exit.
  static const PdfDict& empty_dict() noexcept {
    static const PdfDict* const empty = new PdfDict();
    return *empty;
  }
  std::shared_ptr<const PdfDict> dict_;
  std::uint32_t objid_ = 0;
};

class PDFPage {
 public:
  std::uint32_t pageid = 0;
  PdfDict attrs;
  // The page's label; its text is built when asked for (text()).
  std::optional<PageLabel> label;
  std::optional<PageBox> mediabox;
  std::optional<PageBox> cropbox;
  std::optional<PageBox> bleedbox;
  std::optional<PageBox> trimbox;
  std::optional<PageBox> artbox;
  std::int64_t rotate = 0;
  std::optional<PDFObject> annots;
  PageResources resources;
  std::vector<Bytes> contents;
  // What held `contents` short when they were decoded (decode_contents),
  // for the page run to tell.
  ContentCuts contents_cuts;
  double user_unit = 1.0;

  // Builds a page from its (inherited) attributes. Fails with SyntaxError
  // "MediaBox missing or malformed" when the media box is absent or
  // unusable, after "page index N: " when the page's `position` is
  // given.
  static Result<PDFPage> from_attrs(std::uint32_t pageid, PdfDict attrs, std::optional<PageLabel> label,
                                    const PDFDocument& doc, std::optional<std::size_t> position = std::nullopt);
  static std::optional<PageBox> parse_box(const PdfDict& attrs, std::string_view key, const PDFDocument& doc);
  static std::optional<PageBox> parse_box_obj(const PDFObject& value, const PDFDocument& doc);
  // The decoded content streams of a page dictionary, in order; the ones
  // that do not resolve or decode are left out, and are not read again when
  // the Contents array names them again. Never fails. The streams are
  // decoded one at a time, each held to what is left of `bound` (the page's
  // content bound) and of the stream limit: the stream that reaches either
  // is kept up to it, and none is decoded once the bound is spent, however
  // many the Contents array names. A decoding that fails is charged what it
  // produced (in an encrypted document, the bytes it decrypted). With a meter, each is decoded
  // under it (PDFDocument::decode_stream): the capacities of the result
  // stay counted, for the caller to give back when it drops them.
  // This is the one way to a page's content: whoever reads it gets its cuts
  // with it, so that a page held short is never passed off as whole.
  static PageContents decode_contents(const PdfDict& attrs, const PDFDocument& doc, MemoryMeter* meter = nullptr,
                                      std::uint64_t bound = kMaxPageContentBytes);

  // Walks the pages of `doc` in document order.
  static class PageIterator create_pages(const PDFDocument& doc);
  // Builds the page at `position` of the document's page index anew.
  static Result<PDFPage> get_page_by_index(const PDFDocument& doc, std::size_t position);

  // The page at `position` for a batch or stream call, which goes on past
  // damaged pages so that one costs only what is damaged. A page whose
  // dictionary reads but whose MediaBox cannot be used (missing, not four
  // numbers) is built as get_page_by_index builds it, with the stand-in's
  // box (stand_in_box) as its MediaBox: its content is kept. A page whose
  // dictionary cannot be read is its empty stand-in (stand_in_by_index).
  // Either comes with the error get_page_by_index gives.
  static PageOrStandIn get_page_or_stand_in(const PDFDocument& doc, std::size_t position);

  // What a batch or stream call processes in the place of a page whose
  // dictionary cannot be read: an empty page (no contents, no resources,
  // rotate 0) whose pageid is `objid`, the object number of its page tree
  // entry, and whose MediaBox and CropBox are stand_in_box(node).
  static PDFPage stand_in(std::uint32_t objid, const InheritedNode* node, const PDFDocument& doc);
  // The stand-in of the page at `position` of the document's page index,
  // with its label.
  static PDFPage stand_in_by_index(const PDFDocument& doc, std::size_t position);
  // The box of a page that stands in, or that keeps its content without a
  // usable MediaBox: the nearest usable MediaBox of `node` and its
  // ancestors, else kStandInPageBox.
  static PageBox stand_in_box(const InheritedNode* node, const PDFDocument& doc);

 private:
  // from_attrs once the MediaBox is known.
  static PDFPage with_mediabox(std::uint32_t pageid, PdfDict attrs, std::optional<PageLabel> label,
                               const PDFDocument& doc, PageBox mediabox);
};

// A page a batch or stream call processes (PDFPage::get_page_or_stand_in).
struct PageOrStandIn {
  PDFPage page;
  // Why the page is not the one its file has; none for a sound page. Its
  // text names the page index, as one-page calls give it.
  std::optional<PdfError> cause;
  // With a cause: true when `page` keeps the page's own content under the
  // stand-in's box (only the MediaBox was unusable), false when it is the
  // empty stand-in.
  bool content_kept = false;
  // The cause told apart for notices: the page object it names (0: none)
  // and what befell it, without the page index and the object ("cannot be
  // read: ...", or "MediaBox missing or malformed" with no object).
  std::uint32_t cause_object = 0;
  std::string cause_text = {};
};

// The lazy page tree walk: one page (or the error of one page) per step,
// with a scan of all page objects when the tree yields nothing. A tree
// entry listed in the cross-reference table whose object cannot be read
// yields an error naming the page, as the page index counts it.
class PageIterator {
 public:
  // None when the iteration is over.
  std::optional<Result<PDFPage>> next();

 private:
  friend class PDFPage;
  explicit PageIterator(const PDFDocument& doc) : doc_(&doc) {}
  std::optional<Result<PDFPage>> next_fallback();

  const PDFDocument* doc_;
  std::vector<std::pair<std::uint32_t, std::shared_ptr<const InheritedNode>>> stack_;
  std::unordered_set<std::uint32_t> visited_;
  std::unordered_set<std::uint32_t> expanded_kids_;  // Kids arrays (and references to them) read
  std::optional<PageLabels> labels_;
  bool fallback_mode_ = false;
  std::vector<std::uint32_t> fallback_objids_;
  std::size_t fallback_idx_ = 0;
  bool pages_yielded_ = false;
  std::size_t position_ = 0;  // pages (and page errors) yielded so far
};

struct PageRef {
  std::uint32_t objid = 0;
  std::shared_ptr<const InheritedNode> inherited;
  std::optional<PageLabel> label;
};

class PageIndex {
 public:
  // Walks the page tree once (or scans for page objects); never fails.
  static PageIndex build(const PDFDocument& doc);

  const PageRef* get(std::size_t position) const { return position < pages.size() ? &pages[position] : nullptr; }
  std::size_t len() const noexcept { return pages.size(); }
  // One media box per page, in order, as stored.
  Result<std::vector<PageBox>> mediaboxes(const PDFDocument& doc) const;
  // The document's label sequence, or none when it cannot be built.
  static std::optional<PageLabels> labels_iter(const PDFDocument& doc);
  // Whether the catalog's page tree is there and lists no kid (its root's
  // Kids an empty array): a document of no pages, as against one whose
  // pages cannot be found.
  static bool tree_is_empty(const PDFDocument& doc);

  std::vector<PageRef> pages;
  // Kids pushed by the walk of the page tree: the measure of its work.
  std::size_t kids_pushed = 0;
};

using SharedPage = std::shared_ptr<const PDFPage>;

// Least recently used cache of built pages by position. Not locked itself:
// the document holds its lock around each call.
class PageCache {
 public:
  explicit PageCache(std::size_t capacity) : capacity_(capacity) {}
  // Returns the page it dropped, for the caller to release.
  SharedPage insert(std::size_t position, SharedPage page);
  SharedPage get(std::size_t position);
  std::size_t size() const noexcept { return map_.size(); }
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  using Order = std::list<std::pair<std::size_t, SharedPage>>;
  std::size_t capacity_;
  Order order_;  // oldest first
  std::unordered_map<std::size_t, Order::iterator> map_;
};

}  // namespace marlven
