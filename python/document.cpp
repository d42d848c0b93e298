// Binding area: the PDFDocument class, the document constants and
// repair_pdf. PDFPage, PDFStream, NumberTree and PDFResourceManager have a
// file each.
#include "document.hpp"

#include <optional>

#include "api/process.hpp"
#include "areas.hpp"
#include "convert.hpp"
#include "document/doc_util.hpp"
#include "document/mapping_guard.hpp"
#include "document/pdf_bytes.hpp"
#include "document/repair.hpp"
#include "os_errors.hpp"
#include "parsers.hpp"
#include "utils/text.hpp"

namespace marlven::py {

namespace {

using DocumentObject = Native<DocumentState>;

// Null while the DocumentState inside `self` has not been constructed. The collector hooks and the
// lookups at the end of the namespace can meet such an object, so they test the pointer before
// they touch a member.
DocumentState* state(PyObject* self) {
  auto* n = DocumentObject::cast(self);
  return n->constructed ? &n->value() : nullptr;
}

// The core document of `self`, for a method that reads it: a SIGBUS handler
// installed since the last call goes behind the mapping guard's first.
const PDFDocument::Ptr& reading(PyObject* self) {
  mapping_guard::reassert();
  // The reference points into the state of `self`. Methods that keep using the document take their
  // own copy of the Ptr, which stays theirs while the interpreter lock is released.
  return native<DocumentState>(self).inner;
}

// Both openers go through here, so bytes and paths treat `caching` alike. The flag sets the core's
// object cache and nothing else: document_getobj stores its Python values in `resolved_cache`
// either way.
std::size_t cache_capacity(bool caching) { return caching ? kDefaultObjectCacheCapacity : 0; }

int document_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  // Cached values are converted with `self` as their document, so one of them may lead back to it.
  // The collector can recognise such a cycle only if both maps are visited. An unconstructed
  // object has no maps yet.
  if (auto* st = state(self)) {
    // Insertions never run Python code, so with the interpreter lock held
    // nobody is inside the map's lock now.
    for (const auto& entry : st->resolved_cache) Py_VISIT(entry.second.get());
    for (const auto& entry : st->shared_view_entries) Py_VISIT(entry.second.get());
  }
  return 0;
}

int document_clear(PyObject* self) {
  return guarded_int([&] {
    if (auto* st = state(self)) {
      // Declared outside the locked block so that the references are released after the mutex.
      // Releasing one can run Python code, and if that came back into document_getobj while the
      // mutex was held, the thread would wait for itself.
      std::unordered_map<std::uint32_t, Ref> dropped;
      std::unordered_map<std::uint64_t, Ref> dropped_entries;
      {
        std::lock_guard<std::mutex> lock(st->resolved_mutex);
        // Swapping leaves the maps empty before any value is released, so code run by a release
        // finds no half-cleared map. `inner` is untouched: a later getobj resolves the object
        // again and refills the cache.
        dropped.swap(st->resolved_cache);
        dropped_entries.swap(st->shared_view_entries);
      }
    }
    return 0;
  });
}

PyObject* document_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"data", "password", "caching"};
    PyObject* out[3];
    if (!parse_tuple_args("PDFDocument", args, kwargs, names, 1, out)) return nullptr;
    // The defaults stand for omitted arguments, whose `out` entries are null. Both options are
    // checked before the data is opened, so a wrong type is reported without any parsing.
    std::string password;
    bool caching = true;
    if (out[1] && !extract_str(out[1], "password", password)) return nullptr;
    if (out[2] && !extract_bool(out[2], "caching", caching)) return nullptr;
    PDFDocument::Ptr doc = open_document_data(out[0], password, caching, "PDFDocument.from_path(path)");
    if (!doc) return nullptr;
    // Made with the `type` that was called, not with pdfdocument_type(), so calling a subclass
    // gives an instance of that subclass.
    return make_native<DocumentState>(type, std::move(doc));
  });
}

PyObject* document_from_path(PyObject* cls, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"path", "password", "caching"};
  PyObject* out[3];
  if (!parse_args("from_path", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::string path, password;
  bool caching = true;
  if (!extract_path(out[0], "path", path)) return nullptr;
  if (out[1] && !extract_str(out[1], "password", password)) return nullptr;
  if (out[2] && !extract_bool(out[2], "caching", caching)) return nullptr;
  PDFDocument::Ptr doc = open_document_path(path, password, caching);
  if (!doc) return nullptr;
  // METH_CLASS passes the class the method was called on as `cls`; a subclass's from_path
  // therefore returns that subclass, as its constructor does.
  return make_native<DocumentState>(reinterpret_cast<PyTypeObject*>(cls), std::move(doc));
}

// ---------------------------------------------------------------- members

// Objects spanning at least this many bytes of the file are parsed with the
// interpreter lock released: some tens of microseconds of parsing, well
// above the cost of handing the lock over.
constexpr std::size_t kLargeObjectBytes = 8192;

// Looks in `resolved_cache`, then has the core resolve the object, converts it and stores the
// result. The mutex is taken twice for short map accesses and is never held while parsing or
// converting.
PyObject* document_getobj(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"objid"};
  PyObject* out[1];
  if (!parse_args("getobj", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::uint32_t objid = 0;
  if (!extract_u32(out[0], "objid", objid)) return nullptr;
  auto& st = native<DocumentState>(self);
  PDFDocument::Ptr doc = reading(self);
  {
    // A counted reference is copied out under the mutex. Once the mutex is free, document_clear or
    // another thread may drop the map's own reference, and this one still keeps the value alive
    // for the return.
    Ref cached;
    {
      std::lock_guard<std::mutex> lock(st.resolved_mutex);
      auto it = st.resolved_cache.find(objid);
      if (it != st.resolved_cache.end()) cached = it->second;
    }
    if (cached) return cached.release();
  }
  // Parsing a large object, inflating an object stream and decrypting run
  // with the lock released; it is taken back to build the Python value.
  // Small lookups (a few microseconds) keep it: handing the lock to a
  // waiting thread and taking it back costs more than they do, and with
  // many threads the hand-overs made resolving slower than on one thread.
  std::optional<Result<SharedObject>> obj;
  if (doc->lookup_may_be_costly(objid, kLargeObjectBytes)) {
    AllowThreads unlocked;
    obj = doc->getobj_shared(objid);
  } else {
    obj = doc->getobj_shared(objid);
  }
  // Both branches have filled the optional and hold the interpreter lock again, which raising and
  // converting need. The test is on the Result inside, not on the optional. A failure is not
  // cached, so the next call tries again.
  if (!*obj) return raise_pdf_error("Failed to resolve object: ", obj->error());
  Visited visited;
  // The three stars step through the optional, the Result and the SharedObject. The flags ask for
  // names as literals and for references left as references, so the conversion does not fetch the
  // objects this one points to.
  Ref value = Ref::steal(pdf_object_to_py_internal(***obj, *doc, visited, true, false, self));
  if (!value) return nullptr;
  Ref replaced;  // released after the lock
  {
    std::lock_guard<std::mutex> lock(st.resolved_mutex);
    // The slot may be filled by now, as another thread can have missed on the same objid and
    // stored its value meanwhile. The newer value takes the slot; the older one moves to
    // `replaced`, since its release could run Python code under the mutex.
    Ref& slot = st.resolved_cache[objid];
    replaced = std::move(slot);
    slot = value;
  }
  return value.release();
}

// One dict of `source` converted with names as literals; `resolve_refs`
// picks whether references are fetched.
// With a `budget` (the resolved views), each entry starts a fresh visited
// set and counts against the budget; without, one set serves the dict.
PyObject* dict_to_py(const PdfDict& source, const PDFDocument& doc, bool resolve_refs, PyObject* py_doc,
                     ViewBudget* budget = nullptr) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  Visited visited;
  for (const auto& entry : source) {
    if (budget) {
      // What one entry visited must not count against the next: two entries may refer to the same
      // object, and each is then converted on its own. The budget, not the set, carries over from
      // entry to entry.
      visited.clear();
      budget->next_entry();
    }
    Ref key = Ref::steal(to_py_str(entry.first));
    if (!key) return nullptr;
    Ref value =
        Ref::steal(pdf_object_to_py_internal(entry.second, doc, visited, true, resolve_refs, py_doc, 0, budget));
    // PyDict_SetItem takes references of its own, so `key` and `value` still release theirs at the
    // end of each turn. On failure the partly filled dict goes with `dict`.
    if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return nullptr;
  }
  return dict.release();
}

PyObject* document_info(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    PDFDocument::Ptr doc = reading(self);
    // `info` is a reference, not a copy, so the local `doc` has to stay in place until the last
    // dict is converted.
    const auto& info = doc->info();
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(info.size())));
    if (!list) return nullptr;
    // One budget for the whole list: its dicts are often the same one.
    std::size_t entries = 0;
    for (const auto& dict : info) entries += dict.size();
    // Two dicts of 5 and 3 entries give a budget made for 8, and dict_to_py calls next_entry once
    // per entry, 8 times over the whole list.
    ViewBudget budget(entries, self);
    for (std::size_t i = 0; i < info.size(); ++i) {
      PyObject* d = dict_to_py(info[i], *doc, true, self, &budget);
      if (!d) return nullptr;
      // PyList_SET_ITEM takes over the reference in `d`, so there is nothing to release here. If a
      // later dict fails, `list` frees the ones already placed; slots still null are allowed when
      // a list is destroyed.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), d);
    }
    return list.release();
  });
}

PyObject* document_xrefs(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    PDFDocument::Ptr doc = reading(self);
    const auto& xrefs = doc->xrefs();
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(xrefs.size())));
    if (!list) return nullptr;
    // Entry i here and entry i of `xref_fallbacks` describe the same section, as both getters walk
    // xrefs() in order. Keep the two loops alike.
    for (std::size_t i = 0; i < xrefs.size(); ++i) {
      PyObject* d = dict_to_py(xrefs[i].trailer, *doc, false, self);
      if (!d) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), d);
    }
    return list.release();
  });
}

PyObject* document_xref_objids(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    auto sections = reading(self)->get_xref_objids();
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(sections.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      // `ids` owns the inner list until it is complete and handed to the outer one, so a failure
      // halfway through a section frees both lists.
      Ref ids = Ref::steal(PyList_New(static_cast<Py_ssize_t>(sections[i].size())));
      if (!ids) return nullptr;
      for (std::size_t j = 0; j < sections[i].size(); ++j) {
        // unsigned long has at least 32 bits on every platform, enough for the largest object
        // number getobj accepts, 4294967295.
        PyObject* v = PyLong_FromUnsignedLong(sections[i][j]);
        if (!v) return nullptr;
        PyList_SET_ITEM(ids.get(), static_cast<Py_ssize_t>(j), v);
      }
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), ids.release());
    }
    return list.release();
  });
}

PyObject* document_xref_fallbacks(PyObject* self, void*) {
  const auto& xrefs = reading(self)->xrefs();
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(xrefs.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < xrefs.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), to_py(xrefs[i].is_fallback));
  }
  return list.release();
}

PyObject* document_catalog(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    PDFDocument::Ptr doc = reading(self);
    // References stay references, so reading the catalog does not pull in the page tree. The dict
    // is built anew on each access; adding or removing its keys does not change the document.
    return dict_to_py(doc->catalog(), *doc, false, self);
  });
}

PyObject* page_error(std::size_t index, const PdfError& err) {
  // For index 7 the text begins "Failed to get page 7: " and ends with the core's own message. The
  // number sits inside the prefix, so the text is put together here.
  std::string text = "Failed to get page " + std::to_string(index) + ": " + err.message();
  return raise(PyExc_ValueError, text);
}

PyObject* document_get_page(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"index"};
  PyObject* out[1];
  if (!parse_args("get_page", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::uint64_t index = 0;
  // The index is read as unsigned: there is no counting from the end as with a list, and -1 raises
  // OverflowError instead of giving the last page.
  if (!extract_u64(out[0], "index", index)) return nullptr;
  PDFDocument::Ptr doc = reading(self);
  auto page = doc->get_page_cached(static_cast<std::size_t>(index));
  if (!page) return page_error(static_cast<std::size_t>(index), page.error());
  // The page and the document handle are moved because this is their last use. `self` goes along
  // as the Python object the page belongs to.
  return pdfpage_from_core(std::move(*page), static_cast<std::size_t>(index), std::move(doc), self);
}

// Every page as the batch calls read it (load_page_or_stand_in): a page
// whose MediaBox cannot be used keeps its content under the stand-in's box,
// one whose dictionary cannot be read is the empty stand-in; each such page
// is warned of once per cause, as a multi-page call warns. Built anew, not
// through the page cache.
PyObject* document_get_pages(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    PDFDocument::Ptr doc = reading(self);
    // Filled without the interpreter lock and read after it is back: warnings and PDFPage objects
    // can be made only while holding it.
    std::vector<PageToProcess> loaded;
    {
      AllowThreads unlocked;
      // A call of its own: pages sharing a heavy or broken object read it
      // as every call's pages do (api/call_context.hpp).
      const std::shared_ptr<CallContext> call = CallContext::make();
      // Locals are destroyed in reverse order, so the scope ends and `call` is let go before
      // `unlocked` takes the interpreter lock back. Keep `unlocked` declared first.
      const ScopedCall scope(call);
      const std::size_t count = doc->page_index().len();
      loaded.reserve(count);
      for (std::size_t i = 0; i < count; ++i) loaded.push_back(load_page_or_stand_in(*doc, i, PageSource::Built));
    }
    NoticeDigest digest;
    for (const PageToProcess& page : loaded) {
      if (page.notice) digest.add(*page.notice);
    }
    // A Python warning filter can turn a warning into an exception; the call then fails here,
    // before any PDFPage is built. The document's recovery notices are read after loading and
    // reported together with those of the pages.
    if (!warn_call(digest, doc->recovery_notices())) return nullptr;
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(loaded.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      // The page is moved out, so `loaded[i].page` must not be read again. `doc` is copied, unlike
      // in document_get_page, because the next page needs it too.
      PyObject* page = pdfpage_from_core(std::move(loaded[i].page), i, doc, self);
      if (!page) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), page);
    }
    return list.release();
  });
}

PyObject* document_page_count(PyObject* self, PyObject*) {
  return guarded([&] { return PyLong_FromSize_t(reading(self)->page_count()); });
}

PyObject* document_page_mediaboxes(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    PDFDocument::Ptr doc = reading(self);
    // Empty until the unlocked block assigns it, which lets the result outlive that block without
    // an initial value having to be made up.
    std::optional<Result<std::vector<PageBox>>> boxes;
    {
      AllowThreads unlocked;
      boxes = doc->page_mediaboxes();
    }
    // The result is one value for all pages: if it failed, the call raises and no partial list is
    // returned. This has to wait until the lock is held again.
    if (!*boxes) return raise_pdf_error("Failed to get mediaboxes: ", boxes->error());
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>((*boxes)->size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < (*boxes)->size(); ++i) {
      // One star opens the optional and the second the Result, giving the vector; `(*boxes)->`
      // above reaches the same vector through the Result.
      PyObject* t = to_py_tuple((**boxes)[i]);
      if (!t) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), t);
    }
    return list.release();
  });
}

PyObject* document_get_page_labels(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    PDFDocument::Ptr doc = reading(self);
    std::optional<Result<std::vector<std::string>>> labels;
    {
      AllowThreads unlocked;
      labels = doc->page_label_list();
    }
    // Raised outside the block above, with the interpreter lock held. As with the mediaboxes, a
    // failure covers the whole list and not a single label.
    if (!*labels) return raise_pdf_error("Failed to get page labels: ", labels->error());
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>((*labels)->size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < (*labels)->size(); ++i) {
      PyObject* s = to_py_str((**labels)[i]);
      if (!s) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
    }
    return list.release();
  });
}

// Python keeps pointers into this table, so it must live as long as the type, and the null entry
// marks its end. Each flag must match its function's signature. The text before "--" in a
// docstring becomes the signature that help() and inspect show.
PyMethodDef document_methods[] = {
    {"from_path", MARLVEN_FASTCALL(document_from_path), kFast | METH_CLASS,
     "from_path($cls, path, password='', caching=True)\n--\n\n"
     "Create a new PDFDocument from a file path using memory-mapped I/O.\n\n"
     "Args:\n"
     "    path: Path of the PDF file, as str, bytes or os.PathLike.\n"
     "    password: Password of an encrypted document (default '').\n"
     "    caching: Keep resolved objects in a cache (default True).\n\n"
     "Returns:\n"
     "    A PDFDocument (of this class) reading the mapped file.\n\n"
     "Raises:\n"
     "    TypeError: path is not path-like, password not a str or caching not a bool.\n"
     "    ValueError: The path holds a NUL byte, or the file cannot be opened (\"Failed to open PDF: ...\"), "
     "mapped (\"Failed to mmap PDF: ...\": a directory, or no regular file at all, such as a FIFO) or parsed "
     "(\"Failed to parse PDF: ...\"). A failure of the system is also the matching OSError "
     "(FileNotFoundError, PermissionError, IsADirectoryError, NotADirectoryError, else OSError) with errno, "
     "strerror and filename set."},
    {"getobj", MARLVEN_FASTCALL(document_getobj), kFast,
     "getobj($self, objid)\n--\n\nResolve an indirect object by ID.\n\n"
     "Args:\n"
     "    objid: Object number (an int from 0 to 2**32 - 1).\n\n"
     "Returns:\n"
     "    The object as Python values (dict, list, int, float, bool, None, bytes, PSLiteral, PDFObjRef, "
     "PDFStream); the same object is returned again for the same objid.\n\n"
     "Raises:\n"
     "    TypeError: objid is not an int.\n"
     "    OverflowError: objid is negative or too large.\n"
     "    ValueError: The object cannot be found or parsed (\"Failed to resolve object: ...\")."},
    {"get_page", MARLVEN_FASTCALL(document_get_page), kFast,
     "get_page($self, index)\n--\n\nGet a single page by index.\n\n"
     "Args:\n"
     "    index: 0-based page index.\n\n"
     "Returns:\n"
     "    The PDFPage at that index.\n\n"
     "Raises:\n"
     "    TypeError: index is not an int.\n"
     "    OverflowError: index is negative or too large.\n"
     "    ValueError: No such page, or the page tree is broken (\"Failed to get page N: ...\")."},
    {"get_pages", document_get_pages, METH_NOARGS,
     "get_pages($self)\n--\n\nGet an iterator over pages in the document.\n\n"
     "Returns:\n"
     "    A list of every PDFPage, in page order, as the extraction calls read them: a page whose MediaBox "
     "cannot be used has the box they read it with, one whose dictionary cannot be read is an empty "
     "stand-in (its pageid the object's number, attrs {}, no contents); each with a RuntimeWarning. "
     "get_page(i) raises for such a page instead."},
    {"page_count", document_page_count, METH_NOARGS,
     "page_count($self)\n--\n\nGet the total number of pages in the document.\n\n"
     "Returns:\n"
     "    The number of pages, as an int."},
    {"page_mediaboxes", document_page_mediaboxes, METH_NOARGS,
     "page_mediaboxes($self)\n--\n\nGet mediaboxes for all pages in the document.\n\n"
     "Returns:\n"
     "    A list with one (x0, y0, x1, y1) tuple of floats per page, in page order.\n\n"
     "Raises:\n"
     "    ValueError: The page tree cannot be read (\"Failed to get mediaboxes: ...\")."},
    {"get_page_labels", document_get_page_labels, METH_NOARGS,
     "get_page_labels($self)\n--\n\nGet page labels for the document (as a list).\n\n"
     "Returns:\n"
     "    A list with one label str per page, in page order.\n\n"
     "Raises:\n"
     "    ValueError: The page labels cannot be read (\"Failed to get page labels: ...\")."},
    {nullptr, nullptr, 0, nullptr},
};

// The null after each getter is the setter: the attributes are read-only, and assigning to one
// raises AttributeError. The getters build a new list or dict on each access, so callers in a loop
// do better to keep the result.
PyGetSetDef document_getset[] = {
    {"info", document_info, nullptr, "Get document info dictionaries.\n\nA list of dicts, references resolved.",
     nullptr},
    {"xrefs", document_xrefs, nullptr, "Get xref trailers as raw PDF objects (references preserved).", nullptr},
    {"xref_objids", document_xref_objids, nullptr,
     "Get object IDs for each xref table.\n\nA list with one list of object numbers per xref section.", nullptr},
    {"xref_fallbacks", document_xref_fallbacks, nullptr,
     "Get fallback flags for each xref table.\n\nA list of bools: True where the section was rebuilt by "
     "scanning the file.",
     nullptr},
    {"catalog", document_catalog, nullptr, "Get document catalog dictionary.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject* make_document_type() {
  // `traverse` and `clear` belong together: the collector finds cycles through the cached Python
  // values with the first and breaks them with the second. A new Python reference held in
  // DocumentState has to be added to both.
  return make_native_type<DocumentState>({
      .name = "_marlven.PDFDocument",
      .doc = "PDFDocument(data, password='', caching=True)\n--\n\n"
             "PDF Document - main entry point for PDF parsing.\n\n"
             "Creates a document from PDF bytes and provides access to pages.\n\n"
             "Args:\n"
             "    data: The PDF as bytes or any other bytes-like object (a mutable buffer is copied).\n"
             "    password: Password of an encrypted document (default '').\n"
             "    caching: Keep resolved objects in a cache (default True).\n\n"
             "Raises:\n"
             "    TypeError: data is not bytes-like, password not a str or caching not a bool.\n"
             "    ValueError: The PDF cannot be parsed or decrypted (\"Failed to parse PDF: ...\").\n\n"
             "One document may be shared by several threads.",
      .new_fn = &document_new,
      .traverse = &document_traverse,
      .clear = &document_clear,
      .methods = document_methods,
      .getset = document_getset,
  });
}

// ---------------------------------------------------------------- repair_pdf

PyObject* py_repair_pdf(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"data"};
  PyObject* out[1];
  if (!parse_args("repair_pdf", args, nargs, kwnames, names, 1, out)) return nullptr;
  // A path naming no file is refused as every path call refuses it; a file
  // object is read as the parsers read one.
  auto input = read_bytes_and_path(out[0], /*refuse_missing_path=*/true);
  if (!input) return nullptr;
  // Data with no header where readers look for one is no PDF: nothing of
  // it would be read as a page box.
  if (!marlven::detail::pdf_header_offset(input->data)) {
    // Built as a core syntax error so that the text takes the usual form: "Failed to repair PDF:
    // PDF syntax error: Invalid PDF header".
    return raise_pdf_error("Failed to repair PDF: ", PdfError::syntax("Invalid PDF header"));
  }
  Bytes repaired;
  {
    AllowThreads unlocked;
    // `input` stays in scope across this call and keeps the bytes in place while other threads
    // run. The result goes into a buffer of its own, which becomes a Python object once the lock
    // is back.
    repaired = repair::repair_bytes(input->data);
  }
  return to_py_bytes(repaired);
}

PyMethodDef repair_def[] = {
    {"repair_pdf", MARLVEN_FASTCALL(py_repair_pdf), METH_FASTCALL | METH_KEYWORDS,
     "repair_pdf(data)\n--\n\nRepair a PDF and return the repaired bytes.\n\n"
     "Args:\n"
     "    data: The PDF as a bytes-like object, a path (str or os.PathLike) of an existing file, or a file "
     "object with read().\n\n"
     "Returns:\n"
     "    The PDF as bytes, the corners of each four-number /MediaBox and /CropBox array put in order "
     "(lower left first) without moving any byte; every other byte as given.\n\n"
     "Raises:\n"
     "    TypeError: data is none of these kinds, or its read() returns str.\n"
     "    FileNotFoundError: The path names no file (also a ValueError, as every OSError class raised for "
     "a path: \"Failed to open PDF: ...\"; a directory is IsADirectoryError, and so on).\n"
     "    ValueError: The path holds a NUL byte or names no regular file (a FIFO, a socket, a device), the "
     "file cannot be read, or the data "
     "has no %PDF- header in its first 1,024 bytes (\"Failed to repair PDF: PDF syntax error: Invalid PDF "
     "header\")."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PDFDocument::Ptr open_document_data(PyObject* data, const std::string& password, bool caching,
                                    std::string_view path_call) {
  // Must be called with the interpreter lock held. From here on a null return means that a Python
  // exception is set, so callers pass the null on without raising again.
  auto input = pdf_input_from_py(data, path_call);
  if (!input) return nullptr;
  std::optional<Result<PDFDocument::Ptr>> opened;
  {
    AllowThreads unlocked;  // the buffer export is held by `input`
    // The input is moved into the new document, so nothing below may read `input`.
    opened = PDFDocument::new_from_bytes_with_cache(std::move(*input), password, cache_capacity(caching));
  }
  if (!*opened) {
    raise_pdf_error("Failed to parse PDF: ", opened->error());
    return nullptr;
  }
  // `**opened` is no plain local variable, so without std::move the return would copy the Ptr.
  return std::move(**opened);
}

PDFDocument::Ptr open_document_path(const std::string& path, const std::string& password, bool caching) {
  // The system ends a path at its first NUL, so "a.pdf\0.txt" would open a.pdf, a file other than
  // the one named. It is refused before anything is opened.
  if (!refuse_nul_in_path(path)) return nullptr;
  // Opening, mapping and parsing all run without the interpreter lock: the
  // file system may take its time (a network mount), and RegularFile never
  // waits on a FIFO or a device but refuses it. One open: the file tested is
  // the file mapped.
  std::optional<RegularFileError> refused;
  // The three optionals record how far the work got: `refused` is set if opening failed, `mapping`
  // if it succeeded, `opened` only if the mapping did too. The checks after the block must keep
  // that order, since each relies on the earlier ones to know that its optional holds a value.
  std::optional<Result<MappedFile>> mapping;
  std::optional<Result<PDFDocument::Ptr>> opened;
  {
    AllowThreads unlocked;
    {
      auto file = RegularFile::open(path);
      if (!file) {
        // Kept for later, because no Python exception can be raised while the interpreter lock is
        // released.
        refused = std::move(file.error());
      } else {
        // A mapping stays valid after its descriptor is closed, so a document does not hold a file
        // open for as long as it lives.
        mapping = MappedFile::map_descriptor(file->fd());
      }
    }  // the descriptor is closed once the mapping exists
    // The first test asks whether mapping was tried, the second whether it worked.
    if (mapping && *mapping) {
      opened = PDFDocument::new_from_mmap_with_cache(std::move(**mapping), password, cache_capacity(caching));
    }
  }
  if (refused) {
    // Both prefixes are passed because the refusal decides between them: a missing file reads
    // "Failed to open PDF: ...", a directory "Failed to mmap PDF: ...".
    raise_regular_file_error("Failed to open PDF: ", "Failed to mmap PDF: ", *refused, path);
    return nullptr;
  }
  if (!*mapping) {
    // Gets the path, so that a system failure can carry the file name. The parse error below
    // concerns the content and goes without it.
    raise_pdf_error_on_path("Failed to mmap PDF: ", mapping->error(), path);
    return nullptr;
  }
  if (!*opened) {
    raise_pdf_error("Failed to parse PDF: ", opened->error());
    return nullptr;
  }
  return std::move(**opened);
}

PyTypeObject* pdfdocument_type() {
  // Made on the first call and shared from then on. A null from a failed creation is kept as well
  // and not tried again, which is why the functions below test for it.
  static PyTypeObject* t = make_document_type();
  return t;
}

// The pointer returned leads into the state of `obj`, so the caller must keep `obj` alive while
// using it. Null means that a Python exception is set.
const PDFDocument::Ptr* document_from_py(PyObject* obj, const char* argname) {
  PyTypeObject* type = pdfdocument_type();
  if (!type) return nullptr;
  // An object whose state was never constructed is refused like one of another type. Passing a str
  // gives "expected PDFDocument, got str"; argument_error then runs with that TypeError already
  // set.
  if (!is_instance(obj, type) || !state(obj)) {
    PyErr_Format(PyExc_TypeError, "expected PDFDocument, got %s", Py_TYPE(obj)->tp_name);
    argument_error(argname);
    return nullptr;
  }
  // Callers go on to read the document through this pointer, so the guard is put first here just
  // as reading() does it.
  mapping_guard::reassert();
  return &state(obj)->inner;
}

DocumentState* document_state(PyObject* obj) {
  PyTypeObject* type = pdfdocument_type();
  // Unlike document_from_py, a null or an object of another type is an accepted input: the answer
  // is null, with no TypeError. The mapping guard is not reasserted here either.
  if (!obj || !type || !is_instance(obj, type)) return nullptr;
  return state(obj);
}

// Adds the same type object that document_from_py tests against, so documents created from Python
// pass that test.
bool register_document(PyObject* module) { return module_add_type(module, "PDFDocument", pdfdocument_type()); }

// PDFDocEncoding, INF, MATRIX_IDENTITY and the KEYWORD_* keywords.
bool register_document_constants(PyObject* module) {
  Bytes all(256);
  // Byte i stands at index i. They start 0, 1, 2, so there is no leading byte order mark of the
  // kind that marks a PDF text string as Unicode. The counter is wider than a byte, as an 8-bit
  // one would wrap from 255 to 0 and never end the loop.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  if (!module_add(module, "PDFDocEncoding", to_py_str(decode_text(all)))) return false;
  // The largest signed 32-bit value, as a plain int and not a float infinity: Python ints above it
  // still compare greater. It fits a long even where long has 32 bits.
  if (!module_add(module, "INF", PyLong_FromLong(2147483647L))) return false;
  // In PDF order a, b, c, d, e, f: x' = 1*x + 0*y + 0 and y' = 0*x + 1*y + 0, so the point (3, 4)
  // stays (3, 4).
  static const double identity[] = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
  if (!module_add(module, "MATRIX_IDENTITY", to_py_tuple(identity))) return false;
  static const std::pair<const char*, const char*> keywords[] = {
      {"KEYWORD_PROC_BEGIN", "{"}, {"KEYWORD_PROC_END", "}"},    {"KEYWORD_ARRAY_BEGIN", "["},
      {"KEYWORD_ARRAY_END", "]"},  {"KEYWORD_DICT_BEGIN", "<<"}, {"KEYWORD_DICT_END", ">>"},
  };
  for (const auto& [name, text] : keywords) {
    // Each constant is the keyword object the intern table gives for its text, not a separate one
    // made here. The first failure ends the registration, and the names added before it stay in
    // the module.
    if (!module_add(module, name, intern_pskeyword(text))) return false;
  }
  return true;
}

bool register_repair(PyObject* module) { return module_add_functions(module, repair_def); }

}  // namespace marlven::py
