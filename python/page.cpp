// The PDFPage class: one page of a document with its boxes, rotation and
// label, and lazily converted views of its attributes, annotations and
// resources.
#include "areas.hpp"
#include "convert.hpp"
#include "document.hpp"
#include "utils/text.hpp"

namespace marlven::py {

// ---------------------------------------------------------------- PyObjectSlot

Ref PyObjectSlot::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

Ref PyObjectSlot::store_first(Ref value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!value_) value_ = value;
  return value_;  // `value`, when it lost, is dropped after the lock is released
}

Ref PyObjectSlot::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(value_);
}

int PyObjectSlot::traverse(visitproc visit, void* arg) const {
  // Reading the pointer needs no lock: traversal runs with the interpreter
  // lock held, and stores never run Python code.
  Py_VISIT(value_.get());
  return 0;
}

namespace {

using PageObject = Native<PageState>;

PageState* state(PyObject* self) {
  auto* n = PageObject::cast(self);
  return n->constructed ? &n->value() : nullptr;
}

int page_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (auto* st = state(self)) {
    if (int rc = st->annots_list.traverse(visit, arg)) return rc;
    if (int rc = st->attrs_dict.traverse(visit, arg)) return rc;
    if (int rc = st->resources_dict.traverse(visit, arg)) return rc;
    Py_VISIT(st->py_doc.get());
  }
  return 0;
}

int page_clear(PyObject* self) {
  return guarded_int([&] {
    if (auto* st = state(self)) {
      Ref a = st->annots_list.take();
      Ref b = st->attrs_dict.take();
      Ref c = st->resources_dict.take();
      Ref d = std::move(st->py_doc);
    }
    return 0;
  });
}

PyObject* box_to_py(const std::optional<PageBox>& box) {
  if (!box) Py_RETURN_NONE;
  return to_py_tuple(*box);
}

template <std::optional<PageBox> PageState::*Box>
PyObject* page_box(PyObject* self, void*) {
  return box_to_py(native<PageState>(self).*Box);
}

PyObject* page_pageid(PyObject* self, void*) { return PyLong_FromUnsignedLong(native<PageState>(self).pageid); }
PyObject* page_rotate(PyObject* self, void*) { return to_py(native<PageState>(self).rotate); }
PyObject* page_label(PyObject* self, void*) {
  const auto& label = native<PageState>(self).label;
  if (!label) Py_RETURN_NONE;
  return to_py_str(label->text());
}

// One top-level value of a view, converted with a fresh visited set under
// the view's budget. A value nested deeper than the conversion allows
// (ValueError) is given as None, so that it does not take the rest of the
// view with it; other errors are returned.
//
// With `shared` (resolved attrs of a page of a PDFDocument object), a value
// that is a reference is taken from, or stored into, the document's shared
// entries: converted from a fresh visited set under a budget of its own
// (kMaxViewValues), its result depends on the reference alone, so the
// pages under one parent share one converted /Parent instead of each
// building the page tree again. Such entries are built while the view's
// second pool has room, so that a far-reaching /Parent leaves the page's
// own entries resolved.
PyObject* convert_entry(const PDFObject& value, const PDFDocument& doc, bool resolve_refs, PyObject* py_doc,
                        ViewBudget& budget, DocumentState* shared = nullptr) {
  const PDFObjRef* ref = shared && resolve_refs ? value.if_ref() : nullptr;
  const std::uint64_t key = ref ? (std::uint64_t{ref->objid} << 32) | ref->genno : 0;
  if (ref) {
    std::lock_guard<std::mutex> lock(shared->resolved_mutex);
    auto it = shared->shared_view_entries.find(key);
    if (it != shared->shared_view_entries.end()) return Py_NewRef(it->second.get());
  }
  Visited visited;
  budget.next_entry();
  if (ref && !budget.shared_room()) ref = nullptr;  // an ordinary entry of this view
  ViewBudget own(1, py_doc);
  own.next_entry();
  Ref out =
      Ref::steal(pdf_object_to_py_internal(value, doc, visited, false, resolve_refs, py_doc, 0, ref ? &own : &budget));
  if (ref) budget.add_shared(own.built());
  if (!out) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  if (ref && out.get() != Py_None) {
    std::lock_guard<std::mutex> lock(shared->resolved_mutex);
    auto [it, inserted] = shared->shared_view_entries.try_emplace(key);
    if (inserted) it->second = out;
    return Py_NewRef(it->second.get());
  }
  return out.release();
}

// A dict of `source`'s entries, each converted by convert_entry; null with
// an exception on the first failure.
PyObject* convert_dict(const PdfDict& source, const PDFDocument& doc, bool resolve_refs, PyObject* py_doc,
                       DocumentState* shared = nullptr) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  ViewBudget budget(source.size(), py_doc);
  for (const auto& entry : source) {
    Ref key = Ref::steal(to_py_str(entry.first));
    if (!key) return nullptr;
    Ref value = Ref::steal(convert_entry(entry.second, doc, resolve_refs, py_doc, budget, shared));
    if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return nullptr;
  }
  return dict.release();
}

// Builds a view outside any lock and keeps the first stored result. A
// failed build gives a new empty container and caches nothing. A build is
// a call of its own (api/call_context.hpp), on the calling thread: the
// objects it resolves are held and remembered for it as for any call.
template <class Build>
PyObject* lazy_view(PyObjectSlot& slot, Build build, PyObject* (*empty)()) {
  if (Ref cached = slot.get()) return cached.release();
  const std::shared_ptr<CallContext> call = CallContext::make();
  const ScopedCall scope(call);
  Ref built = Ref::steal(build());
  if (!built) {
    PyErr_Clear();
    return empty();
  }
  return slot.store_first(std::move(built)).release();
}

PyObject* new_dict() { return PyDict_New(); }
PyObject* new_list() { return PyList_New(0); }

PyObject* page_attrs(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    guard_file_reads();
    auto& st = native<PageState>(self);
    Ref py_doc = st.py_doc;
    return lazy_view(
        st.attrs_dict,
        [&] { return convert_dict(st.core->attrs, *st.doc, true, py_doc.get(), document_state(py_doc.get())); },
        new_dict);
  });
}

PyObject* page_resources(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    guard_file_reads();
    auto& st = native<PageState>(self);
    Ref py_doc = st.py_doc;
    return lazy_view(
        st.resources_dict, [&] { return convert_dict(st.core->resources, *st.doc, false, py_doc.get()); }, new_dict);
  });
}

PyObject* build_annots(const PageState& st) {
  if (!st.core->annots) return PyList_New(0);
  PDFObject value = *st.core->annots;
  if (const auto* r = value.if_ref()) {
    if (auto target = st.doc->getobj(r->objid)) value = std::move(*target);
  }
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  const auto* arr = value.if_array();
  if (!arr) return list.release();
  // Streams inside annotations carry no document, but references the budget
  // keeps point at the page's document so that they can be resolved.
  ViewBudget budget(arr->size(), st.py_doc.get());
  for (const auto& element : *arr) {
    Ref item = Ref::steal(convert_entry(element, *st.doc, true, nullptr, budget));
    if (!item) return nullptr;
    if (item.get() == Py_None) continue;
    if (PyList_Append(list.get(), item.get()) != 0) return nullptr;
  }
  return list.release();
}

PyObject* page_annots(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    guard_file_reads();
    auto& st = native<PageState>(self);
    return lazy_view(
        st.annots_list, [&] { return build_annots(st); }, new_list);
  });
}

PyObject* page_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    const auto& st = native<PageState>(self);
    Ref box = Ref::steal(st.mediabox ? to_py_tuple(*st.mediabox) : none());
    if (!box) return nullptr;
    return PyUnicode_FromFormat("PDFPage(pageid=%lld, mediabox=%R, rotate=%lld)", static_cast<long long>(st.pageid),
                                box.get(), static_cast<long long>(st.rotate));
  });
}

PyGetSetDef page_getset[] = {
    {"pageid", page_pageid, nullptr, "Page object ID", nullptr},
    {"mediabox", page_box<&PageState::mediabox>, nullptr, "Media box (physical page size) as (x0, y0, x1, y1)",
     nullptr},
    {"cropbox", page_box<&PageState::cropbox>, nullptr, "Crop box (if different from mediabox)", nullptr},
    {"bleedbox", page_box<&PageState::bleedbox>, nullptr, "Bleed box (printing bleed area)", nullptr},
    {"trimbox", page_box<&PageState::trimbox>, nullptr, "Trim box (finished page size)", nullptr},
    {"artbox", page_box<&PageState::artbox>, nullptr, "Art box (meaningful content area)", nullptr},
    {"rotate", page_rotate, nullptr, "Page rotation in degrees", nullptr},
    {"label", page_label, nullptr, "Page label (logical page number)", nullptr},
    {"attrs", page_attrs, nullptr, "Get page attributes dict (resolved)", nullptr},
    {"annots", page_annots, nullptr, "Get page annotations as list of dicts", nullptr},
    {"resources", page_resources, nullptr, "Get page resources dict (resolved)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject* make_page_type() {
  // No tp_new: pages come only from a document.
  return make_native_type<PageState>({
      .name = "_marlven.PDFPage",
      .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
      .doc = "PDF Page - represents a single page in a PDF document.\n\n"
             "Made by PDFDocument.get_page and get_pages, not constructed directly (TypeError). Boxes are "
             "(x0, y0, x1, y1) tuples of floats: cropbox is the media box when the page has none, bleedbox, "
             "trimbox and artbox are None when absent. attrs, annots and resources are converted on first "
             "use and then kept.",
      .traverse = &page_traverse,
      .clear = &page_clear,
      .repr = &page_repr,
      .getset = page_getset,
  });
}

}  // namespace

PyTypeObject* pdfpage_type() {
  static PyTypeObject* t = make_page_type();
  return t;
}

PyObject* pdfpage_from_core(SharedPage page, std::size_t position, PDFDocument::Ptr doc, PyObject* py_doc) {
  PyTypeObject* type = pdfpage_type();
  if (!type) return nullptr;
  PyObject* obj = make_native<PageState>(type);
  if (!obj) return nullptr;
  auto& st = native<PageState>(obj);
  st.pageid = page->pageid;
  st.position = position;
  st.mediabox = page->mediabox;
  st.cropbox = page->cropbox;
  st.bleedbox = page->bleedbox;
  st.trimbox = page->trimbox;
  st.artbox = page->artbox;
  st.rotate = page->rotate;
  st.label = page->label;
  st.core = std::move(page);
  st.doc = std::move(doc);
  st.py_doc = Ref::borrow(py_doc);
  return obj;
}

const PageState* page_from_py(PyObject* obj, const char* argname) {
  PyTypeObject* type = pdfpage_type();
  if (!type) return nullptr;
  if (!is_instance(obj, type) || !state(obj)) {
    PyErr_Format(PyExc_TypeError, "expected PDFPage, got %s", Py_TYPE(obj)->tp_name);
    argument_error(argname);
    return nullptr;
  }
  guard_file_reads();  // the caller reads the page's document
  return state(obj);
}

bool register_page(PyObject* module) { return module_add_type(module, "PDFPage", pdfpage_type()); }

}  // namespace marlven::py
