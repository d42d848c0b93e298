/*
 * Opens documents from the different kinds of byte source, remembers objects too large to parse,
 * and serves pages and page labels. Each opening function wraps its source in PdfBytes and ends in
 * new_with_cache_inner, which constructs and parses the document before anyone else can see it.
 * Later calls may come from several threads, so the page index is built once and the page cache
 * and oversized list each have a mutex. Page labels combine the catalog's declared count with the
 * page index.
 */
#include "document/document.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "parser/pdf_parser.hpp"

namespace marlven {

namespace {
// Relaxed order is enough, since only the uniqueness of each number matters, not its order against
// other memory.
std::atomic<std::uint64_t> g_document_serials{0};
}  // namespace

// fetch_add returns the old count, so the first document gets serial 1. The endstream index takes
// a span over data_, which is declared earlier in the class and therefore already initialised.
PDFDocument::PDFDocument(PdfBytes data, std::size_t cache_capacity)
    : data_(std::move(data)),
      serial_(g_document_serials.fetch_add(1, std::memory_order_relaxed) + 1),
      cache_(cache_capacity),
      page_cache_(kPageCacheCapacity),
      endstreams_(data_.span()) {}

PDFDocument::~PDFDocument() = default;

namespace {
// Memory running out while a document opens (a hostile file can ask for
// any amount) fails the opening like any other fault of the file.
PdfError opening_out_of_memory() { return PdfError::resource_exhausted("out of memory while opening the document"); }
}  // namespace

Result<PDFDocument::Ptr> PDFDocument::new_with_cache_inner(PdfBytes data, std::string_view password,
                                                           std::size_t cache_capacity) {
  // Covers both construction and parsing. A failed parse drops the only pointer to the document,
  // so no half-opened one gets out.
  try {
    Ptr doc(new PDFDocument(std::move(data), cache_capacity));
    auto parsed = doc->parse(password);
    if (!parsed) return fail(std::move(parsed.error()));
    return doc;
  } catch (const std::bad_alloc&) {
    return fail(opening_out_of_memory());
  }
}

Result<PDFDocument::Ptr> PDFDocument::new_with_cache(ByteView bytes, std::string_view password,
                                                     std::size_t cache_capacity) {
  // The copy is made before new_with_cache_inner is entered, outside its try block, so running out
  // of memory here needs its own handler.
  std::optional<PdfBytes> copy;
  try {
    copy.emplace(PdfBytes::copy_of(bytes));
  } catch (const std::bad_alloc&) {
    return fail(opening_out_of_memory());
  }
  return new_with_cache_inner(std::move(*copy), password, cache_capacity);
}

Result<PDFDocument::Ptr> PDFDocument::new_with_cache(Bytes bytes, std::string_view password,
                                                     std::size_t cache_capacity) {
  // The vector is taken over as the private buffer; its bytes are not copied.
  return new_with_cache_inner(PdfBytes::owned(std::move(bytes)), password, cache_capacity);
}

Result<PDFDocument::Ptr> PDFDocument::new_from_bytes_with_cache(SharedBytes buffer, std::string_view password,
                                                                std::size_t cache_capacity) {
  return new_with_cache_inner(PdfBytes::shared(std::move(buffer)), password, cache_capacity);
}

Result<PDFDocument::Ptr> PDFDocument::new_from_mmap_with_cache(MappedFile mapping, std::string_view password,
                                                               std::size_t cache_capacity) {
  return new_with_cache_inner(PdfBytes::from_mapping(std::move(mapping)), password, cache_capacity);
}

Result<PDFDocument::Ptr> PDFDocument::open_file(const std::string& path, std::string_view password,
                                                std::size_t cache_capacity) {
  // The mapping is moved into the document, which keeps it for as long as it needs the bytes.
  auto mapping = MappedFile::open(path);
  if (!mapping) return fail(std::move(mapping.error()));
  return new_from_mmap_with_cache(std::move(*mapping), password, cache_capacity);
}

namespace {
PdfError oversized_error(std::uint32_t objid) {
  return PdfError::resource_exhausted("object " + std::to_string(objid) + ": " + PDFParser::value_bound_error().text());
}
}  // namespace

PdfError PDFDocument::note_oversized(std::uint32_t objid) const {
  {
    std::lock_guard lock(oversized_mutex_);
    // Numbers are kept once each, in the order met: oversized_notice names the first and counts
    // the rest.
    if (std::find(oversized_.begin(), oversized_.end(), objid) == oversized_.end()) oversized_.push_back(objid);
  }
  // Raised after the number is in the list. The release pairs with the acquire loads in
  // known_oversized and oversized_notice.
  any_oversized_.store(true, std::memory_order_release);
  return oversized_error(objid);
}

std::optional<PdfError> PDFDocument::known_oversized(std::uint32_t objid) const {
  // Ordinary documents leave here without touching the mutex.
  if (!any_oversized_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(oversized_mutex_);
  if (std::find(oversized_.begin(), oversized_.end(), objid) == oversized_.end()) return std::nullopt;
  return oversized_error(objid);
}

std::optional<std::string> PDFDocument::oversized_notice() const {
  if (!any_oversized_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(oversized_mutex_);
  // front() needs a non-empty list, which holds because note_oversized adds the number before it
  // raises the flag. With three objects the text ends in "; 2 other objects too".
  std::string text = oversized_error(oversized_.front()).text();
  if (oversized_.size() == 2) text += "; 1 other object too";
  if (oversized_.size() > 2) text += "; " + std::to_string(oversized_.size() - 1) + " other objects too";
  return text;
}

std::size_t PDFDocument::object_cache_size() const { return cache_.size(); }

bool PDFDocument::object_cached(std::uint32_t objid) const { return cache_.contains(objid); }

std::size_t PDFDocument::page_cache_size() const {
  std::lock_guard lock(page_cache_mutex_);
  return page_cache_.size();
}

// ---- Pages -----------------------------------------------------------------

const PageIndex& PDFDocument::page_index() const {
  // Other threads wait here until the first has built the index. The build must not call
  // page_index() itself, as it would wait on its own call. If the build throws, the next caller
  // tries again.
  std::call_once(page_index_once_, [this] {
    page_index_.emplace(PageIndex::build(*this));
    page_index_built_.store(true, std::memory_order_release);
  });
  return *page_index_;
}

void PDFDocument::cache_page(std::size_t position, SharedPage page) const {
  // Declared before the lock guard, so it is destroyed after the mutex is released; freeing a page
  // then holds up no other thread.
  SharedPage dropped;  // released after the lock
  std::lock_guard lock(page_cache_mutex_);
  dropped = page_cache_.insert(position, std::move(page));
}

SharedPage PDFDocument::get_cached_page(std::size_t position) const {
  std::lock_guard lock(page_cache_mutex_);
  return page_cache_.get(position);
}

Result<SharedPage> PDFDocument::get_page_cached(std::size_t position) const {
  if (SharedPage hit = get_cached_page(position)) return hit;
  // Built without holding the page cache lock. Two threads that miss the same position may both
  // build the page, and each returns its own. A failure is not cached, so the next call tries
  // again.
  auto page = PDFPage::get_page_by_index(*this, position);
  if (!page) return fail(std::move(page.error()));
  auto shared = std::make_shared<const PDFPage>(std::move(*page));
  cache_page(position, shared);
  return shared;
}

Result<std::vector<PageBox>> PDFDocument::page_mediaboxes() const { return page_index().mediaboxes(*this); }

std::size_t PDFDocument::get_page_count() const {
  const PDFObject* pages = catalog_.get("Pages");
  // A missing, unresolvable or malformed page tree counts as 0 pages rather than an error. The
  // number is what the file declares and is not checked against the pages found.
  if (pages == nullptr) return 0;
  auto resolved = resolve_internal_shared(*pages);
  if (!resolved) return 0;
  const PdfDict* dict = (*resolved)->if_dict();
  if (dict == nullptr) return 0;
  const PDFObject* count = dict->get("Count");
  if (count == nullptr || !count->if_int() || *count->if_int() < 0) return 0;
  return static_cast<std::size_t>(*count->if_int());
}

Result<PageLabels> PDFDocument::get_page_labels() const {
  const PDFObject* labels = catalog_.get("PageLabels");
  if (labels == nullptr) return fail(PdfError::no_page_labels());
  auto resolved = resolve_internal_shared(*labels);
  if (!resolved) return fail(std::move(resolved.error()));
  const PdfDict* dict = (*resolved)->if_dict();
  if (dict == nullptr) return fail(PdfError::type("dict", (*resolved)->type_name()));
  auto ranges = PageLabels::parse_number_tree(*this, *dict);
  if (!ranges) return fail(std::move(ranges.error()));
  // An empty number tree gives the same error as a catalog without PageLabels.
  if (ranges->empty()) return fail(PdfError::no_page_labels());
  // When the first range starts at page 3, say, pages 0 to 2 have no range of their own, so a
  // default one is put in front to cover them.
  if (ranges->front().start != 0) ranges->insert(ranges->begin(), LabelRange{});
  return PageLabels(*this, std::move(*ranges), get_page_count());
}

Result<std::vector<std::string>> PDFDocument::page_label_list() const {
  auto labels = get_page_labels();
  if (!labels) return fail(std::move(labels.error()));
  // The declared count alone could be any number: a /Count of 2000000000 over 3 indexed pages
  // reserves and labels only 3.
  const std::size_t limit = std::min(labels->page_count(), page_index().len());
  std::vector<std::string> out;
  out.reserve(limit);
  std::size_t total = 0;
  while (out.size() < limit) {
    auto label = labels->next_label();
    // Labels may run out early, which leaves a list shorter than the limit.
    if (!label) break;
    std::string text = label->text();
    total += text.size();
    // Checked before the text is stored. Passing the bound fails the whole call instead of
    // returning a shortened list; exactly the bound is still accepted.
    if (total > kMaxPageLabelListBytes) {
      return fail(PdfError::syntax("page labels too large: over " + std::to_string(kMaxPageLabelListBytes) +
                                   " bytes of label text"));
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace marlven
