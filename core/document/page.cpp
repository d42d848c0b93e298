// Pages: building PDFPage values, inheritance through the page tree, the
// lazy page walk with its fallback scan, the page index and page cache.
#include "document/page.hpp"

#include "document/document.hpp"
#include "model/notice.hpp"

namespace marlven {

namespace {

// The page tree node type: /Type, or /type only when /Type is absent.
const std::string* node_type(const PdfDict& dict) {
  const PDFObject* t = dict.get("Type");
  if (t == nullptr) t = dict.get("type");
  return t ? t->if_name() : nullptr;
}

bool is_fallback_page(const PdfDict& dict) {
  const PDFObject* t = dict.get("Type");
  const std::string* name = t ? t->if_name() : nullptr;
  return name && *name == "Page";
}

// Pushes the kids of a Pages node in reverse, so the first kid comes next,
// leaving out kids already visited; returns how many it pushed. A Kids array
// stored as an object of its own (or reached through references) may be
// listed by many Pages nodes: it is read and pushed once, under the first
// node that lists it, and every object met on the way to it is recorded in
// `expanded`, so that the walk costs time linear in the objects of the tree
// (a kid is visited once in any case).
template <class Stack>
std::size_t push_kids(const PDFDocument& doc, const PdfDict& dict, const std::shared_ptr<const InheritedNode>& node,
                      Stack& stack, const std::unordered_set<std::uint32_t>& visited,
                      std::unordered_set<std::uint32_t>& expanded) {
  const PDFObject* kids = dict.get("Kids");
  if (kids == nullptr) return 0;
  if (node->depth > kMaxPageTreeDepth) return 0;
  SharedObject holder;
  const PDFObject* value = kids;
  for (std::size_t hops = 0; const PDFObjRef* ref = value->if_ref(); ++hops) {
    if (hops == kMaxReferenceHops || !expanded.insert(ref->objid).second) return 0;
    auto obj = doc.getobj_shared(ref->objid);
    if (!obj) return 0;
    holder = std::move(*obj);
    value = holder.get();
  }
  const PdfArray* arr = value->if_array();
  if (arr == nullptr) return 0;
  std::size_t pushed = 0;
  for (auto it = arr->rbegin(); it != arr->rend(); ++it) {
    std::uint32_t objid = 0;
    if (const PDFObjRef* ref = it->if_ref()) {
      objid = ref->objid;
    } else if (const std::int64_t* n = it->if_int()) {
      objid = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*n));
    } else {
      continue;
    }
    if (visited.contains(objid)) continue;
    stack.emplace_back(objid, node);
    ++pushed;
  }
  return pushed;
}

std::shared_ptr<const InheritedNode> catalog_node(const PDFDocument& doc) {
  return InheritedNode::from_dict(nullptr, doc.catalog());
}

// Whether a cross-reference section lists `objid` as in use: a page tree
// entry that fails to read then is a damaged page, not a dangling one.
bool listed(const PDFDocument& doc, std::uint32_t objid) {
  for (const XRef& xref : doc.xrefs()) {
    if (xref.offsets.contains(objid)) return true;
  }
  return false;
}

// Why a listed object cannot be read: the lookup reports an object that no
// section gives as not found, so the object is read again where the
// sections point, and the first reading's error names the damage. The
// lookup's own error when every reading succeeds (it failed for another
// reason, a reference cycle say).
PdfError why_unreadable(const PDFDocument& doc, std::uint32_t objid, const PdfError& lookup) {
  for (const XRef& xref : doc.xrefs()) {
    const std::optional<XRefEntry> entry = xref.offsets.find(objid);
    if (!entry) continue;
    Result<PDFObject> read = entry->in_stream && entry->stream_objid
                                 ? doc.parse_object_from_stream(*entry->stream_objid, entry->offset, objid)
                                 : doc.parse_object_at(entry->offset, doc.next_object_offset(entry->offset));
    if (!read) return std::move(read.error());
  }
  return lookup;
}

// Why the page at a position of the page index cannot be read: the error
// one-page calls give, naming the page index and the page object, and its
// parts for notices (the object, and what befell it).
struct PageFailure {
  PdfError error;
  std::uint32_t objid = 0;
  std::string what;
};

PageFailure page_failure(std::size_t position, std::uint32_t objid, std::string what, std::string error_what) {
  PdfError error = PdfError::syntax(page_index_prefix(position) + "page object " + std::to_string(objid) + " " +
                                    std::move(error_what));
  return PageFailure{std::move(error), objid, std::move(what)};
}

// A page object that is listed but cannot be read.
PageFailure unreadable_page(const PDFDocument& doc, std::size_t position, std::uint32_t objid, const PdfError& lookup) {
  std::string what = "cannot be read: " + why_unreadable(doc, objid, lookup).message();
  std::string error_what = what;
  return page_failure(position, objid, std::move(what), std::move(error_what));
}

// A page object that is read but is no dictionary.
PageFailure not_a_dict(std::size_t position, std::uint32_t objid) {
  return page_failure(position, objid, "cannot be read: not a dictionary", "is not a dictionary");
}

constexpr const char* kMediaBoxMalformed = "MediaBox missing or malformed";

}  // namespace

// ---- InheritedNode -----------------------------------------------------------

InheritedNode::~InheritedNode() {
  // Unlink the chain iteratively while this node holds the last reference.
  std::shared_ptr<const InheritedNode> p = std::move(parent);
  while (p && p.use_count() == 1) {
    std::shared_ptr<const InheritedNode> next = std::move(const_cast<InheritedNode&>(*p).parent);
    p = std::move(next);
  }
}

std::shared_ptr<const InheritedNode> InheritedNode::from_dict(std::shared_ptr<const InheritedNode> parent,
                                                              const PdfDict& dict) {
  auto node = std::make_shared<InheritedNode>();
  node->depth = parent ? parent->depth + 1 : 0;
  node->parent = std::move(parent);
  if (const PDFObject* v = dict.get("Resources")) node->resources = *v;
  if (const PDFObject* v = dict.get("MediaBox")) node->mediabox = *v;
  if (const PDFObject* v = dict.get("CropBox")) node->cropbox = *v;
  if (const PDFObject* v = dict.get("Rotate")) node->rotate = *v;
  return node;
}

namespace {
template <class Member>
const PDFObject* nearest(const InheritedNode* node, Member member) {
  for (; node != nullptr; node = node->parent.get()) {
    if ((node->*member).has_value()) return &*(node->*member);
  }
  return nullptr;
}
}  // namespace

const PDFObject* InheritedNode::resolve_resources() const { return nearest(this, &InheritedNode::resources); }
const PDFObject* InheritedNode::resolve_mediabox() const { return nearest(this, &InheritedNode::mediabox); }
const PDFObject* InheritedNode::resolve_cropbox() const { return nearest(this, &InheritedNode::cropbox); }
const PDFObject* InheritedNode::resolve_rotate() const { return nearest(this, &InheritedNode::rotate); }

std::optional<PageBox> InheritedNode::usable_mediabox(const PDFObject* own, const InheritedNode* node,
                                                      const PDFDocument& doc) {
  if (own != nullptr) {
    if (auto box = PDFPage::parse_box_obj(*own, doc)) return box;
  }
  for (; node != nullptr; node = node->parent.get()) {
    if (!node->mediabox) continue;
    if (auto box = PDFPage::parse_box_obj(*node->mediabox, doc)) return box;
  }
  return std::nullopt;
}

void InheritedNode::choose_mediabox(const InheritedNode* node, PdfDict& attrs, const PDFDocument& doc) {
  if (const PDFObject* own = attrs.get("MediaBox"); own != nullptr && PDFPage::parse_box_obj(*own, doc)) return;
  for (; node != nullptr; node = node->parent.get()) {
    if (node->mediabox && PDFPage::parse_box_obj(*node->mediabox, doc)) {
      attrs.set("MediaBox", *node->mediabox);
      return;
    }
  }
}

void InheritedNode::apply_to(const InheritedNode& node, PdfDict& attrs) {
  auto fill = [&](const char* key, const PDFObject* value) {
    if (!attrs.contains(key) && value != nullptr) attrs.set(key, *value);
  };
  fill("Resources", node.resolve_resources());
  fill("MediaBox", node.resolve_mediabox());
  fill("CropBox", node.resolve_cropbox());
  fill("Rotate", node.resolve_rotate());
}

// ---- PDFPage -------------------------------------------------------------------

std::optional<PageBox> PDFPage::parse_box_obj(const PDFObject& value, const PDFDocument& doc) {
  SharedObject holder;
  const PDFObject* obj = &value;
  if (value.if_ref()) {
    auto resolved = doc.resolve_shared(value);
    if (!resolved) return std::nullopt;
    holder = std::move(*resolved);
    obj = holder.get();
  }
  const PdfArray* arr = obj->if_array();
  if (arr == nullptr || arr->size() != 4) return std::nullopt;
  PageBox box{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (const std::int64_t* n = (*arr)[i].if_int()) {
      box[i] = static_cast<double>(*n);
    } else if (const double* r = (*arr)[i].if_real()) {
      box[i] = *r;
    } else {
      return std::nullopt;
    }
  }
  return box;
}

std::optional<PageBox> PDFPage::parse_box(const PdfDict& attrs, std::string_view key, const PDFDocument& doc) {
  const PDFObject* v = attrs.get(key);
  if (v == nullptr) return std::nullopt;
  return parse_box_obj(*v, doc);
}

Result<PDFPage> PDFPage::from_attrs(std::uint32_t pageid, PdfDict attrs, std::optional<PageLabel> label,
                                    const PDFDocument& doc, std::optional<std::size_t> position) {
  auto mediabox = parse_box(attrs, "MediaBox", doc);
  if (!mediabox) {
    return fail(PdfError::syntax((position ? page_index_prefix(*position) : std::string()) + kMediaBoxMalformed));
  }
  return with_mediabox(pageid, std::move(attrs), std::move(label), doc, *mediabox);
}

PDFPage PDFPage::with_mediabox(std::uint32_t pageid, PdfDict attrs, std::optional<PageLabel> label,
                               const PDFDocument& doc, PageBox mediabox) {
  PDFPage page;
  page.pageid = pageid;
  page.mediabox = mediabox;
  page.cropbox = parse_box(attrs, "CropBox", doc);
  if (!page.cropbox) page.cropbox = mediabox;
  page.bleedbox = parse_box(attrs, "BleedBox", doc);
  page.trimbox = parse_box(attrs, "TrimBox", doc);
  page.artbox = parse_box(attrs, "ArtBox", doc);
  if (const PDFObject* r = attrs.get("Rotate"); r && r->if_int()) {
    // Wrapping addition, then a remainder with the sign of the dividend.
    const auto sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(*r->if_int()) + 360u);
    page.rotate = sum % 360;
  }
  if (const PDFObject* u = attrs.get("UserUnit")) {
    if (const std::int64_t* n = u->if_int()) {
      page.user_unit = static_cast<double>(*n);
    } else if (const double* d = u->if_real()) {
      page.user_unit = *d;
    }
  }
  if (const PDFObject* a = attrs.get("Annots")) page.annots = *a;
  if (const PDFObject* res = attrs.get("Resources")) {
    if (res->if_dict()) {
      page.resources = *res->if_dict();
    } else if (auto resolved = doc.resolve_shared(*res); resolved && object_dict(**resolved)) {
      page.resources = PageResources::of(std::move(*resolved), res->if_ref() ? res->if_ref()->objid : 0);
    }
  }
  page.attrs = std::move(attrs);
  page.label = std::move(label);
  return page;
}

PageContents PDFPage::decode_contents(const PdfDict& attrs, const PDFDocument& doc, MemoryMeter* meter,
                                      std::uint64_t bound) {
  PageContents out;
  const PDFObject* contents = attrs.get("Contents");
  if (contents == nullptr) return out;
  auto resolved = doc.resolve_shared(*contents);
  if (!resolved) return out;
  std::uint64_t left = bound;
  // The stream objects (by reference) that failed to resolve or decode on
  // this page: named again, they are not read again, so that each stream
  // object costs at most one decoding per page however often the array
  // names it.
  std::unordered_set<std::uint64_t> failed;
  // Decodes the stream `obj` is (or names) within what is left; once the
  // bound is spent, a later stream holding data only tells that the bound
  // left it out.
  auto decode = [&](const PDFObject& obj) {
    SharedObject holder;
    const PDFObject* value = &obj;
    std::optional<std::uint64_t> key;
    if (const PDFObjRef* ref = obj.if_ref()) {
      key = std::uint64_t{ref->objid} << 32 | ref->genno;
      if (failed.contains(*key)) return;
      auto r = doc.resolve_shared(obj);
      if (!r) {
        failed.insert(*key);
        return;
      }
      holder = std::move(*r);
      value = holder.get();
    }
    const PDFStream* s = value->if_stream();
    if (s == nullptr) return;
    if (left == 0) {
      if (!s->get_rawdata().empty()) out.cuts.bound_reached = true;
      return;
    }
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(left, kMaxDecodedStreamBytes));
    auto data = doc.decode_stream_bounded(*s, limit, meter);
    if (!data) {
      if (key) failed.insert(*key);
      // A failed decoding gives nothing, but what it produced on the way
      // is the page's work all the same: in an encrypted document, the
      // stored bytes decrypted.
      if (doc.security_handler()) left -= std::min<std::uint64_t>(left, s->get_rawdata().size());
      return;
    }
    if (data->cut) {
      if (limit == kMaxDecodedStreamBytes) {
        out.cuts.stream_cut = true;
      } else {
        out.cuts.bound_reached = true;
      }
    }
    left -= std::min<std::uint64_t>(left, data->bytes.size());
    out.streams.push_back(std::move(data->bytes));
  };
  if ((*resolved)->if_stream()) {
    decode(**resolved);
  } else if (const PdfArray* arr = (*resolved)->if_array()) {
    for (const PDFObject& e : *arr) {
      decode(e);
      if (out.cuts.bound_reached) break;
    }
  }
  return out;
}

// ---- PageIterator --------------------------------------------------------------

PageIterator PDFPage::create_pages(const PDFDocument& doc) {
  PageIterator it(doc);
  if (auto labels = doc.get_page_labels()) it.labels_.emplace(std::move(*labels));
  const PDFObject* pages = doc.catalog().get("Pages");
  if (pages != nullptr && pages->if_ref()) {
    it.stack_.emplace_back(pages->if_ref()->objid, catalog_node(doc));
  } else {
    it.fallback_mode_ = true;
  }
  it.fallback_objids_ = doc.get_objids();
  return it;
}

std::optional<Result<PDFPage>> PageIterator::next() {
  if (fallback_mode_) return next_fallback();
  while (!stack_.empty()) {
    auto [objid, node] = std::move(stack_.back());
    stack_.pop_back();
    if (!visited_.insert(objid).second) continue;
    auto obj = doc_->getobj_shared(objid);
    if (!obj) {
      // The tree's root (depth 0) is no page; a kid may be one.
      if (node->depth == 0 || !listed(*doc_, objid)) continue;
      // Read as a page that fails, as the page index counts it.
      if (labels_) static_cast<void>(labels_->next_label());
      pages_yielded_ = true;
      return Result<PDFPage>(fail(unreadable_page(*doc_, position_++, objid, obj.error()).error));
    }
    const PdfDict* dict = object_dict(**obj);
    if (dict == nullptr) continue;
    const std::string* type = node_type(*dict);
    if (type == nullptr) continue;
    if (*type == "Pages") {
      auto child = InheritedNode::from_dict(node, *dict);
      push_kids(*doc_, *dict, child, stack_, visited_, expanded_kids_);
    } else if (*type == "Page") {
      PdfDict attrs = *dict;
      InheritedNode::choose_mediabox(node.get(), attrs, *doc_);
      InheritedNode::apply_to(*node, attrs);
      std::optional<PageLabel> label = labels_ ? labels_->next_label() : std::nullopt;
      pages_yielded_ = true;
      return PDFPage::from_attrs(objid, std::move(attrs), std::move(label), *doc_, position_++);
    }
  }
  if (!pages_yielded_) {
    fallback_mode_ = true;
    return next_fallback();
  }
  return std::nullopt;
}

std::optional<Result<PDFPage>> PageIterator::next_fallback() {
  while (fallback_idx_ < fallback_objids_.size()) {
    const std::uint32_t objid = fallback_objids_[fallback_idx_++];
    auto obj = doc_->getobj_shared(objid);
    if (!obj) continue;
    const PdfDict* dict = object_dict(**obj);
    if (dict == nullptr || !is_fallback_page(*dict)) continue;
    std::optional<PageLabel> label = labels_ ? labels_->next_label() : std::nullopt;
    return PDFPage::from_attrs(objid, *dict, std::move(label), *doc_, position_++);
  }
  return std::nullopt;
}

// ---- PageIndex ---------------------------------------------------------------------

std::optional<PageLabels> PageIndex::labels_iter(const PDFDocument& doc) {
  auto labels = doc.get_page_labels();
  if (!labels) return std::nullopt;
  return std::move(*labels);
}

PageIndex PageIndex::build(const PDFDocument& doc) {
  PageIndex index;
  const PDFObject* pages = doc.catalog().get("Pages");
  if (pages != nullptr && pages->if_ref()) {
    auto labels = labels_iter(doc);
    std::vector<std::pair<std::uint32_t, std::shared_ptr<const InheritedNode>>> stack;
    std::unordered_set<std::uint32_t> visited;
    std::unordered_set<std::uint32_t> expanded;
    stack.emplace_back(pages->if_ref()->objid, catalog_node(doc));
    while (!stack.empty()) {
      auto [objid, node] = std::move(stack.back());
      stack.pop_back();
      if (!visited.insert(objid).second) continue;
      auto obj = doc.getobj_shared(objid);
      if (!obj) {
        // A listed kid that cannot be read: kept as a page, which fails
        // when loaded (the tree's root, at depth 0, is no page).
        if (node->depth != 0 && listed(doc, objid)) {
          index.pages.push_back(PageRef{objid, std::move(node), labels ? labels->next_label() : std::nullopt});
        }
        continue;
      }
      const PdfDict* dict = object_dict(**obj);
      if (dict == nullptr) continue;
      const std::string* type = node_type(*dict);
      if (type == nullptr) continue;
      if (*type == "Pages") {
        index.kids_pushed += push_kids(doc, *dict, InheritedNode::from_dict(node, *dict), stack, visited, expanded);
      } else if (*type == "Page") {
        index.pages.push_back(PageRef{objid, std::move(node), labels ? labels->next_label() : std::nullopt});
      }
    }
  }
  if (index.pages.empty()) {
    auto labels = labels_iter(doc);
    for (std::uint32_t objid : doc.get_objids()) {
      auto obj = doc.getobj_shared(objid);
      if (!obj) continue;
      const PdfDict* dict = object_dict(**obj);
      if (dict == nullptr || !is_fallback_page(*dict)) continue;
      index.pages.push_back(PageRef{objid, nullptr, labels ? labels->next_label() : std::nullopt});
    }
  }
  return index;
}

bool PageIndex::tree_is_empty(const PDFDocument& doc) {
  const PDFObject* pages = doc.catalog().get("Pages");
  if (pages == nullptr) return false;
  auto root = doc.resolve_shared(*pages);
  const PdfDict* dict = root ? (*root)->if_dict() : nullptr;
  const PDFObject* kids = dict ? dict->get("Kids") : nullptr;
  if (kids == nullptr) return false;
  auto list = doc.resolve_shared(*kids);
  return list && (*list)->if_array() && (*list)->if_array()->empty();
}

Result<std::vector<PageBox>> PageIndex::mediaboxes(const PDFDocument& doc) const {
  std::vector<PageBox> out;
  out.reserve(pages.size());
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const PageRef& ref = pages[p];
    auto obj = doc.getobj_shared(ref.objid);
    if (!obj) return fail(unreadable_page(doc, p, ref.objid, obj.error()).error);
    const PdfDict* dict = object_dict(**obj);
    if (dict == nullptr) return fail(not_a_dict(p, ref.objid).error);
    std::optional<PageBox> box = InheritedNode::usable_mediabox(dict->get("MediaBox"), ref.inherited.get(), doc);
    if (!box) return fail(PdfError::syntax(page_index_prefix(p) + kMediaBoxMalformed));
    out.push_back(*box);
  }
  return out;
}

namespace {

// The dictionary of the page at `position` with its inherited attributes
// filled in (its own MediaBox replaced by the nearest usable one when it
// has none usable), and its page index entry.
struct IndexedAttrs {
  const PageRef* ref = nullptr;
  PdfDict attrs;
};

std::expected<IndexedAttrs, PageFailure> indexed_attrs(const PDFDocument& doc, std::size_t position) {
  const PageRef* ref = doc.page_index().get(position);
  if (ref == nullptr) {
    return std::unexpected(PageFailure{PdfError::invalid_argument("page index out of range"), 0, {}});
  }
  auto obj = doc.getobj_shared(ref->objid);
  if (!obj) return std::unexpected(unreadable_page(doc, position, ref->objid, obj.error()));
  const PdfDict* dict = object_dict(**obj);
  if (dict == nullptr) return std::unexpected(not_a_dict(position, ref->objid));
  IndexedAttrs out{ref, *dict};
  InheritedNode::choose_mediabox(ref->inherited.get(), out.attrs, doc);
  if (ref->inherited) InheritedNode::apply_to(*ref->inherited, out.attrs);
  return out;
}

}  // namespace

Result<PDFPage> PDFPage::get_page_by_index(const PDFDocument& doc, std::size_t position) {
  auto read = indexed_attrs(doc, position);
  if (!read) return fail(std::move(read.error().error));
  return from_attrs(read->ref->objid, std::move(read->attrs), read->ref->label, doc, position);
}

PageOrStandIn PDFPage::get_page_or_stand_in(const PDFDocument& doc, std::size_t position) {
  auto read = indexed_attrs(doc, position);
  if (!read) {
    PageFailure& failure = read.error();
    std::string what = failure.what.empty() ? failure.error.message() : std::move(failure.what);
    return PageOrStandIn{stand_in_by_index(doc, position), std::move(failure.error), false, failure.objid,
                         std::move(what)};
  }
  const PageRef& ref = *read->ref;
  if (std::optional<PageBox> box = parse_box(read->attrs, "MediaBox", doc)) {
    return PageOrStandIn{with_mediabox(ref.objid, std::move(read->attrs), ref.label, doc, *box), std::nullopt, false};
  }
  PDFPage kept =
      with_mediabox(ref.objid, std::move(read->attrs), ref.label, doc, stand_in_box(ref.inherited.get(), doc));
  return PageOrStandIn{std::move(kept), PdfError::syntax(page_index_prefix(position) + kMediaBoxMalformed), true, 0,
                       kMediaBoxMalformed};
}

PageBox PDFPage::stand_in_box(const InheritedNode* node, const PDFDocument& doc) {
  return InheritedNode::usable_mediabox(nullptr, node, doc).value_or(kStandInPageBox);
}

PDFPage PDFPage::stand_in(std::uint32_t objid, const InheritedNode* node, const PDFDocument& doc) {
  PDFPage page;
  page.pageid = objid;
  page.mediabox = stand_in_box(node, doc);
  page.cropbox = page.mediabox;
  return page;
}

PDFPage PDFPage::stand_in_by_index(const PDFDocument& doc, std::size_t position) {
  const PageRef* ref = doc.page_index().get(position);
  if (ref == nullptr) return stand_in(0, nullptr, doc);
  PDFPage page = stand_in(ref->objid, ref->inherited.get(), doc);
  page.label = ref->label;
  return page;
}

// ---- PageCache -------------------------------------------------------------------

SharedPage PageCache::insert(std::size_t position, SharedPage page) {
  if (capacity_ == 0) return page;
  SharedPage dropped;
  if (auto it = map_.find(position); it != map_.end()) {
    dropped = std::move(it->second->second);
    order_.erase(it->second);
    map_.erase(it);
  }
  order_.emplace_back(position, std::move(page));
  map_.emplace(position, std::prev(order_.end()));
  if (map_.size() > capacity_) {
    dropped = std::move(order_.front().second);
    map_.erase(order_.front().first);
    order_.pop_front();
  }
  return dropped;
}

SharedPage PageCache::get(std::size_t position) {
  if (capacity_ == 0) return nullptr;
  auto it = map_.find(position);
  if (it == map_.end()) return nullptr;
  if (std::next(it->second) != order_.end()) order_.splice(order_.end(), order_, it->second);
  return it->second->second;
}

}  // namespace marlven
