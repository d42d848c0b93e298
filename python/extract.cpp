// Binding area: the text extraction functions extract_text and
// extract_text_from_path. The document is opened with the interpreter lock
// held; the lock is released around the core call only (the call's worker
// threads never touch Python), and taken back before the result or the
// error is made.
#include "extract.hpp"

#include <optional>
#include <string>
#include <vector>

#include "api/high_level.hpp"
#include "api/images.hpp"
#include "convert.hpp"
#include "document.hpp"
#include "layout.hpp"
#include "params.hpp"

namespace marlven::py {

namespace {

// None, or a sequence (not a str) of non-negative ints.
bool extract_page_numbers(PyObject* obj, std::optional<std::vector<std::size_t>>& out) {
  if (!obj || obj == Py_None) return true;
  if (PyUnicode_Check(obj) || !PySequence_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'Sequence'", Py_TYPE(obj)->tp_name);
    return argument_error("page_numbers");
  }
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) return argument_error("page_numbers");
  std::vector<std::size_t> numbers;
  numbers.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(obj, i));
    if (!item) return argument_error("page_numbers");
    std::uint64_t v = 0;
    if (!extract_u64(item.get(), "page_numbers", v)) return false;
    numbers.push_back(static_cast<std::size_t>(v));
  }
  out = std::move(numbers);
  return true;
}

// The arguments after `data` / `path`: password, page_numbers, maxpages,
// caching (laparams is converted separately, at the point each function
// checks it).
struct CommonArgs {
  std::string password;
  std::optional<std::vector<std::size_t>> page_numbers;
  std::size_t maxpages = 0;
  bool caching = true;
};

bool extract_common(PyObject* const* out, CommonArgs& a) {
  if (out[0] && !extract_str(out[0], "password", a.password)) return false;
  if (!extract_page_numbers(out[1], a.page_numbers)) return false;
  if (out[2]) {
    std::uint64_t v = 0;
    if (!extract_u64(out[2], "maxpages", v)) return false;
    a.maxpages = static_cast<std::size_t>(v);
  }
  if (out[3] && !extract_bool(out[3], "caching", a.caching)) return false;
  return true;
}

// Runs batch text over `doc` without the interpreter lock.
PyObject* text_of(const PDFDocument::Ptr& doc, CommonArgs args, const LAParamsArg& laparams) {
  ExtractOptions options;
  options.password = std::move(args.password);
  options.page_numbers = std::move(args.page_numbers);
  options.maxpages = args.maxpages;
  options.caching = args.caching;
  options.laparams = laparams.params;
  Result<std::string> text;
  {
    AllowThreads unlocked;
    text = extract_text_with_document(*doc, std::move(options));
  }
  if (!text) return raise_pdf_error("Failed to extract text: ", text.error());
  return to_py_str(*text);
}

constexpr const char* kNames[] = {"data", "password", "page_numbers", "maxpages", "caching", "laparams"};
constexpr const char* kPathNames[] = {"path", "password", "page_numbers", "maxpages", "caching", "laparams"};

PyObject* py_extract_text(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[6];
  if (!parse_args("extract_text", args, nargs, kwnames, kNames, 1, out)) return nullptr;
  CommonArgs common;
  if (!extract_common(out + 1, common)) return nullptr;
  // The layout parameters are checked before the data is read.
  std::optional<LAParamsArg> laparams = laparams_from_py(out[5], "laparams");
  if (!laparams) return nullptr;
  PDFDocument::Ptr doc = open_document_data(out[0], common.password, common.caching);
  if (!doc) return nullptr;
  return text_of(doc, std::move(common), *laparams);
}

PyObject* py_extract_text_from_path(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[6];
  if (!parse_args("extract_text_from_path", args, nargs, kwnames, kPathNames, 1, out)) return nullptr;
  std::string path;
  if (!extract_str(out[0], "path", path)) return nullptr;
  CommonArgs common;
  if (!extract_common(out + 1, common)) return nullptr;
  PDFDocument::Ptr doc = open_document_path(path, common.password, common.caching);
  if (!doc) return nullptr;
  // The layout parameters are checked only once the file is open and parsed.
  std::optional<LAParamsArg> laparams = laparams_from_py(out[5], "laparams");
  if (!laparams) return nullptr;
  return text_of(doc, std::move(common), *laparams);
}

// Runs batch page extraction with image export over `doc` without the
// interpreter lock, and converts the pages with it.
PyObject* pages_with_images_of(const PDFDocument::Ptr& doc, CommonArgs args, const LAParamsArg& laparams,
                               const std::string& output_dir) {
  ExtractOptions options;
  options.page_numbers = std::move(args.page_numbers);
  options.maxpages = args.maxpages;
  options.caching = args.caching;
  options.laparams = laparams.params;
  Result<std::vector<LTPage>> pages;
  {
    AllowThreads unlocked;
    pages = extract_pages_with_images_with_document(*doc, std::move(options), output_dir);
  }
  if (!pages) return raise_pdf_error("Failed to extract pages: ", pages.error());
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(pages->size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < pages->size(); ++i) {
    PyObject* page = ltpage_to_py(std::move((*pages)[i]));
    if (!page) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), page);
  }
  return list.release();
}

constexpr const char* kImageNames[] = {"data",     "output_dir", "password", "page_numbers",
                                       "maxpages", "caching",    "laparams"};
constexpr const char* kImagePathNames[] = {"path",     "output_dir", "password", "page_numbers",
                                           "maxpages", "caching",    "laparams"};

PyObject* py_extract_pages_with_images(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[7];
  if (!parse_args("extract_pages_with_images", args, nargs, kwnames, kImageNames, 2, out)) return nullptr;
  std::string output_dir;
  if (!extract_str(out[1], "output_dir", output_dir)) return nullptr;
  CommonArgs common;
  if (!extract_common(out + 2, common)) return nullptr;
  std::optional<LAParamsArg> laparams = laparams_from_py(out[6], "laparams");
  if (!laparams) return nullptr;
  PDFDocument::Ptr doc = open_document_data(out[0], common.password, common.caching);
  if (!doc) return nullptr;
  return pages_with_images_of(doc, std::move(common), *laparams, output_dir);
}

PyObject* py_extract_pages_with_images_from_path(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[7];
  if (!parse_args("extract_pages_with_images_from_path", args, nargs, kwnames, kImagePathNames, 2, out)) {
    return nullptr;
  }
  std::string path;
  if (!extract_str(out[0], "path", path)) return nullptr;
  std::string output_dir;
  if (!extract_str(out[1], "output_dir", output_dir)) return nullptr;
  CommonArgs common;
  if (!extract_common(out + 2, common)) return nullptr;
  PDFDocument::Ptr doc = open_document_path(path, common.password, common.caching);
  if (!doc) return nullptr;
  // As for the other path functions: the layout parameters are checked once
  // the file is open and parsed.
  std::optional<LAParamsArg> laparams = laparams_from_py(out[6], "laparams");
  if (!laparams) return nullptr;
  return pages_with_images_of(doc, std::move(common), *laparams, output_dir);
}

PyMethodDef extract_defs[] = {
    {"extract_text", MARLVEN_FASTCALL(py_extract_text), METH_FASTCALL | METH_KEYWORDS,
     "extract_text(data, password=\"\", page_numbers=None, maxpages=0, caching=True, laparams=None)\n--\n\n"
     "Extract text from PDF bytes."},
    {"extract_text_from_path", MARLVEN_FASTCALL(py_extract_text_from_path), METH_FASTCALL | METH_KEYWORDS,
     "extract_text_from_path(path, password=\"\", page_numbers=None, maxpages=0, caching=True, laparams=None)\n--\n\n"
     "Extract text from a PDF file path using memory-mapped I/O."},
    {"extract_pages_with_images", MARLVEN_FASTCALL(py_extract_pages_with_images), METH_FASTCALL | METH_KEYWORDS,
     "extract_pages_with_images(data, output_dir, password=\"\", page_numbers=None, maxpages=0, caching=True, "
     "laparams=None)\n--\n\n"
     "Extract pages (layout) from PDF bytes while exporting images."},
    {"extract_pages_with_images_from_path", MARLVEN_FASTCALL(py_extract_pages_with_images_from_path),
     METH_FASTCALL | METH_KEYWORDS,
     "extract_pages_with_images_from_path(path, output_dir, password=\"\", page_numbers=None, maxpages=0, "
     "caching=True, laparams=None)\n--\n\n"
     "Extract pages (layout) from a PDF file path while exporting images."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool register_extract(PyObject* module) { return module_add_functions(module, extract_defs); }

}  // namespace marlven::py
