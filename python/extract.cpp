// Binding area: the text and page extraction functions. The document is
// opened with the interpreter lock held; the lock is released around the
// core call only (the call's worker threads never touch Python), and taken
// back before the result or the error is made.
#include "extract.hpp"

#include <optional>
#include <string>
#include <vector>

#include "api/high_level.hpp"
#include "api/images.hpp"
#include "api/process.hpp"
#include "api/stream.hpp"
#include "areas.hpp"
#include "arena/page_arena.hpp"
#include "convert.hpp"
#include "device/page_aggregator.hpp"
#include "document.hpp"
#include "font.hpp"
#include "interp/resource_manager.hpp"
#include "layout.hpp"
#include "model/limits.hpp"
#include "os_errors.hpp"
#include "params.hpp"
#include "parsers.hpp"

namespace marlven::py {

bool extract_page_numbers(PyObject* obj, std::optional<std::vector<std::size_t>>& out) {
  if (!obj || obj == Py_None) return true;
  if (PyUnicode_Check(obj) || !PySequence_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "expected sequence, got %s", Py_TYPE(obj)->tp_name);
    return argument_error("page_numbers");
  }
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) return argument_error("page_numbers");
  std::vector<std::size_t> numbers;
  numbers.reserve(ConversionBudget::reserve_hint(n));  // a length is only a claim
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

namespace {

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

ExtractOptions options_of(CommonArgs args, const LAParamsArg& laparams) {
  ExtractOptions options;
  options.password = std::move(args.password);
  options.page_numbers = std::move(args.page_numbers);
  options.maxpages = args.maxpages;
  options.caching = args.caching;
  options.laparams = laparams.params;
  options.cmaps = cmap_search_for_call();
  return options;
}

// The list of LTPage objects for `pages` of `doc`, each moved into its
// object, after the call's warnings (warn_call).
PyObject* page_list(std::vector<LTPage>&& pages, const PDFDocument& doc) {
  NoticeDigest digest;
  for (const LTPage& p : pages) digest.add(p.notices);
  if (!warn_call(digest, doc.recovery_notices())) return nullptr;
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(pages.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    PyObject* page = ltpage_to_py(std::move(pages[i]));
    if (!page) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), page);
  }
  return list.release();
}

// Streams the selected pages of `doc` without the interpreter lock and
// makes the list of LTPage objects with it.
PyObject* pages_of(const PDFDocument::Ptr& doc, ExtractOptions options, std::string_view prefix) {
  Result<std::vector<LTPage>> pages;
  const SignalCheck interrupt;
  {
    AllowThreads unlocked;
    pages = extract_pages_with_document(doc, std::move(options));
  }
  if (interrupt.raised()) return nullptr;
  if (!pages) return raise_pdf_error(prefix, pages.error());
  return page_list(std::move(*pages), *doc);
}

// Runs batch text over `doc` without the interpreter lock.
PyObject* text_of(const PDFDocument::Ptr& doc, CommonArgs args, const LAParamsArg& laparams) {
  ExtractOptions options = options_of(std::move(args), laparams);
  Result<std::string> text;
  PageNotices notices;
  const SignalCheck interrupt;
  {
    AllowThreads unlocked;
    text = extract_text_with_document(*doc, std::move(options), &notices);
  }
  if (interrupt.raised()) return nullptr;
  if (!text) return raise_pdf_error("Failed to extract text: ", text.error());
  NoticeDigest digest;
  digest.add(notices);
  if (!warn_call(digest, doc->recovery_notices())) return nullptr;
  return to_py_str(*text);
}

constexpr const char* kNames[] = {"data", "password", "page_numbers", "maxpages", "caching", "laparams"};
constexpr const char* kPathNames[] = {"path", "password", "page_numbers", "maxpages", "caching", "laparams"};

// An opened document with the call's common arguments and layout
// parameters. `rest` holds password, page_numbers, maxpages, caching and
// laparams, in that order.
struct OpenedCall {
  PDFDocument::Ptr doc;
  CommonArgs common;
  std::optional<LAParamsArg> laparams;  // always set once made
};

// From bytes: the layout parameters are checked before the data is read.
// `path_call` names the call that takes a path instead (pdf_input_from_py).
std::optional<OpenedCall> open_data_call(PyObject* data, PyObject* const* rest, std::string_view path_call) {
  OpenedCall call;
  if (!extract_common(rest, call.common)) return std::nullopt;
  std::optional<LAParamsArg> laparams = laparams_from_py(rest[4], "laparams");
  if (!laparams) return std::nullopt;
  call.laparams.emplace(std::move(*laparams));
  call.doc = open_document_data(data, call.common.password, call.common.caching, path_call);
  if (!call.doc) return std::nullopt;
  return call;
}

// From a path: the layout parameters are checked only once the file is
// open and parsed.
std::optional<OpenedCall> open_path_call(const std::string& path, PyObject* const* rest) {
  OpenedCall call;
  if (!extract_common(rest, call.common)) return std::nullopt;
  call.doc = open_document_path(path, call.common.password, call.common.caching);
  if (!call.doc) return std::nullopt;
  std::optional<LAParamsArg> laparams = laparams_from_py(rest[4], "laparams");
  if (!laparams) return std::nullopt;
  call.laparams.emplace(std::move(*laparams));
  return call;
}

PyObject* py_extract_text(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[6];
  if (!parse_args("extract_text", args, nargs, kwnames, kNames, 1, out)) return nullptr;
  std::optional<OpenedCall> call = open_data_call(out[0], out + 1, "extract_text_from_path(path)");
  if (!call) return nullptr;
  return text_of(call->doc, std::move(call->common), *call->laparams);
}

PyObject* py_extract_text_from_path(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[6];
  if (!parse_args("extract_text_from_path", args, nargs, kwnames, kPathNames, 1, out)) return nullptr;
  std::string path;
  if (!extract_path(out[0], "path", path)) return nullptr;
  std::optional<OpenedCall> call = open_path_call(path, out + 1);
  if (!call) return nullptr;
  return text_of(call->doc, std::move(call->common), *call->laparams);
}

// Runs batch page extraction with image export over `doc` without the
// interpreter lock, converts the pages with it, and passes the call's
// notices on as RuntimeWarnings from the calling thread.
PyObject* pages_with_images_of(const PDFDocument::Ptr& doc, ExtractOptions options, const std::string& output_dir,
                               std::uint64_t output_budget) {
  Result<PagesWithImages> result;
  const SignalCheck interrupt;
  {
    AllowThreads unlocked;
    result = extract_pages_with_images_with_document(*doc, std::move(options), output_dir, output_budget);
  }
  if (interrupt.raised()) return nullptr;
  // The call's one failure of the system is creating output_dir (an image
  // that cannot be written is left out): it is raised as the OSError it is.
  if (!result) return raise_pdf_error_on_path("Failed to extract pages: ", result.error(), output_dir);
  Ref pages = Ref::steal(page_list(std::move(result->pages), *doc));
  if (!pages) return nullptr;
  for (const std::string& notice : result->notices) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, notice.c_str(), 1) != 0) return nullptr;  // warnings as errors
  }
  return pages.release();
}

constexpr const char* kImageNames[] = {"data",     "output_dir", "password", "page_numbers",
                                       "maxpages", "caching",    "laparams", "output_budget"};
constexpr const char* kImagePathNames[] = {"path",     "output_dir", "password", "page_numbers",
                                           "maxpages", "caching",    "laparams", "output_budget"};

// The output directory (no NUL: the system would take the text before it)
// and the byte budget of the files (None: kMaxImageExportBytes).
bool extract_image_output(PyObject* dir_arg, PyObject* budget_arg, std::string& dir, std::uint64_t& budget) {
  if (!extract_path(dir_arg, "output_dir", dir)) return false;
  budget = kMaxImageExportBytes;
  return budget_arg == nullptr || budget_arg == Py_None || extract_u64(budget_arg, "output_budget", budget);
}

PyObject* py_extract_pages_with_images(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[8];
  if (!parse_args("extract_pages_with_images", args, nargs, kwnames, kImageNames, 2, out)) return nullptr;
  std::string output_dir;
  std::uint64_t budget = 0;
  if (!extract_image_output(out[1], out[7], output_dir, budget)) return nullptr;
  std::optional<OpenedCall> call =
      open_data_call(out[0], out + 2, "extract_pages_with_images_from_path(path, output_dir)");
  if (!call) return nullptr;
  return pages_with_images_of(call->doc, options_of(std::move(call->common), *call->laparams), output_dir, budget);
}

PyObject* py_extract_pages_with_images_from_path(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[8];
  if (!parse_args("extract_pages_with_images_from_path", args, nargs, kwnames, kImagePathNames, 2, out)) {
    return nullptr;
  }
  std::string path;
  if (!extract_path(out[0], "path", path)) return nullptr;
  std::string output_dir;
  std::uint64_t budget = 0;
  if (!extract_image_output(out[1], out[7], output_dir, budget)) return nullptr;
  std::optional<OpenedCall> call = open_path_call(path, out + 2);
  if (!call) return nullptr;
  return pages_with_images_of(call->doc, options_of(std::move(call->common), *call->laparams), output_dir, budget);
}

PyObject* py_extract_pages(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[6];
  if (!parse_args("extract_pages", args, nargs, kwnames, kNames, 1, out)) return nullptr;
  std::optional<OpenedCall> call = open_data_call(out[0], out + 1, "extract_pages_from_path(path)");
  if (!call) return nullptr;
  return pages_of(call->doc, options_of(std::move(call->common), *call->laparams), "Failed to extract pages: ");
}

PyObject* py_extract_pages_from_path(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[6];
  if (!parse_args("extract_pages_from_path", args, nargs, kwnames, kPathNames, 1, out)) return nullptr;
  std::string path;
  if (!extract_path(out[0], "path", path)) return nullptr;
  std::optional<OpenedCall> call = open_path_call(path, out + 1);
  if (!call) return nullptr;
  return pages_of(call->doc, options_of(std::move(call->common), *call->laparams), "Failed to extract pages: ");
}

constexpr const char* kProcessPageNames[] = {"doc", "page", "laparams"};

// One page of an opened document. The page is rebuilt from the Python
// page's fields with user unit 1 (its /UserUnit is not applied) and an
// empty attribute dictionary; its content streams are decoded against the
// page's own document, fonts and XObjects resolved through `doc`. Without
// layout parameters the page keeps its raw items. The returned page's
// pageid is the page object's number; its notices name the page's number
// in the document, as the other calls do.
PyObject* py_process_page(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[3];
  if (!parse_args("process_page", args, nargs, kwnames, kProcessPageNames, 2, out)) return nullptr;
  const PDFDocument::Ptr* doc_ptr = document_from_py(out[0], "doc");
  if (!doc_ptr) return nullptr;
  const PageState* state = page_from_py(out[1], "page");
  if (!state) return nullptr;
  std::optional<LAParamsArg> laparams = laparams_from_py(out[2], "laparams");
  if (!laparams) return nullptr;

  // Shared owners, so neither document can go while the lock is released.
  const PDFDocument::Ptr doc = *doc_ptr;
  PDFPage page;
  page.pageid = state->pageid;
  page.label = state->label;
  page.mediabox = state->mediabox;
  page.cropbox = state->cropbox;
  page.bleedbox = state->bleedbox;
  page.trimbox = state->trimbox;
  page.artbox = state->artbox;
  page.rotate = state->rotate;
  if (state->core) {
    page.resources = state->core->resources;
    // A /Resources written by reference goes along, so that the page run
    // can tell the resources lost when that object cannot be read.
    if (const PDFObject* r = state->core->attrs.get("Resources"); r && r->if_ref()) page.attrs.set("Resources", *r);
  }
  // Owners of the page's own document and page, for decoding its content
  // streams without the interpreter lock.
  const auto core_page = state->core;
  const PDFDocument::Ptr page_doc = state->doc;

  CMapSearchPtr cmaps = cmap_search_for_call();
  Result<LTPage> laid_out;
  const SignalCheck interrupt;
  {
    AllowThreads unlocked;
    // The page runs on a worker of its own call, as every call's pages do.
    Result<void> ran = run_call(CallContext::make(), [&] {
      if (core_page && page_doc) {
        // With what held them short: the page run tells it, and a cut page
        // is an error below.
        PageContents decoded = PDFPage::decode_contents(core_page->attrs, *page_doc);
        page.contents = std::move(decoded.streams);
        page.contents_cuts = decoded.cuts;
      }
      PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true, std::move(cmaps));
      PageArena arena;
      PDFPageAggregator aggregator(laparams->params, static_cast<std::int32_t>(page.pageid), arena);
      laid_out = process_page(page, aggregator, rsrcmgr, *doc);
    });
    if (!ran) laid_out = fail(std::move(ran.error()));
  }
  if (interrupt.raised()) return nullptr;
  if (!laid_out) return raise_internal(laid_out.error().message());
  // The notices name the page by its number, as every other call does; the
  // page itself keeps its object number as pageid.
  for (PageNotice& n : laid_out->notices) n.page = stamped_pageno(state->position);
  // A page cut at a limit would come back as if whole: an error here,
  // naming the page's index in its document.
  if (!check_page_notices(laid_out->notices, state->position)) return nullptr;
  return ltpage_to_py(std::move(*laid_out));
}

constexpr const char* kProcessPagesNames[] = {"doc", "laparams"};

// Every page of an opened document, streamed over that document itself
// (so one opened with a password works); absent layout parameters take
// the defaults.
PyObject* py_process_pages(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[2];
  if (!parse_args("process_pages", args, nargs, kwnames, kProcessPagesNames, 1, out)) return nullptr;
  const PDFDocument::Ptr* doc = document_from_py(out[0], "doc");
  if (!doc) return nullptr;
  std::optional<LAParamsArg> laparams = laparams_from_py(out[1], "laparams");
  if (!laparams) return nullptr;
  const PDFDocument::Ptr shared = *doc;  // kept while the lock is released
  return pages_of(shared, options_of(CommonArgs{}, *laparams), "Failed to process pages: ");
}

// The argument lines the extraction functions share.
#define MARLVEN_DOC_COMMON_ARGS                                                                  \
  "    password: Password of an encrypted document (default \"\").\n"                            \
  "    page_numbers: Sequence of 0-based page indexes to take, or None for every page (default " \
  "None); pages come in document order, and an index past the last page is left out.\n"          \
  "    maxpages: Most pages taken, in document order; 0 for no limit (default 0).\n"             \
  "    caching: Keep resolved objects in a cache while extracting (default True).\n"             \
  "    laparams: LAParams for layout analysis, or None for LAParams() (default None).\n"
#define MARLVEN_DOC_DATA_ARG "    data: The PDF as bytes or any other bytes-like object.\n"
#define MARLVEN_DOC_PATH_ARG "    path: Path of the PDF file, as str, bytes or os.PathLike.\n"
#define MARLVEN_DOC_COMMON_RAISES                                                               \
  "    TypeError: An argument of the wrong type (laparams not an LAParams, page_numbers not a " \
  "sequence...).\n"                                                                             \
  "    OverflowError: A negative or too large maxpages or page number.\n"                       \
  "    ValueError: The PDF cannot be parsed, or a page fails (\"Failed to ...\").\n" MARLVEN_DOC_LAPARAMS_RAISES
#define MARLVEN_DOC_LAPARAMS_RAISES \
  "    InternalFailure: laparams.boxes_flow is neither None nor between -1 and +1 (a BaseException).\n"
#define MARLVEN_DOC_PATH_RAISES                                                                            \
  "    ValueError: The path holds a NUL byte, or the file cannot be opened or mapped (a directory, or no " \
  "regular file at all, such as a FIFO); a failure of the system is also the matching OSError "            \
  "(FileNotFoundError, ...) with errno, strerror and filename set.\n"
#define MARLVEN_DOC_IMAGE_ARGS \
  "    output_dir: Folder the images are written to (str, bytes or os.PathLike); created when missing.\n"
#define MARLVEN_DOC_BUDGET_ARG \
  "    output_budget: Most bytes written in image files, or None for the built-in limit (default None).\n"

// The sentence on the call's warnings after the first one.
#define MARLVEN_DOC_WARNINGS                                                                                   \
  " A cause met on several pages is one warning naming how many and the first five; a document whose objects " \
  "were found by scanning the file also gives one."

PyMethodDef extract_defs[] = {
    {"extract_text", MARLVEN_FASTCALL(py_extract_text), METH_FASTCALL | METH_KEYWORDS,
     "extract_text(data, password=\"\", page_numbers=None, maxpages=0, caching=True, laparams=None)\n--\n\n"
     "Extract text from PDF bytes.\n\n"
     "Args:\n" MARLVEN_DOC_DATA_ARG MARLVEN_DOC_COMMON_ARGS "\nReturns:\n"
     "    The text of the selected pages as one str, each page ending with a form feed.\n\n"
     "Raises:\n" MARLVEN_DOC_COMMON_RAISES
     "\nA page cut short at a limit, or that cannot be loaded (an empty page takes its place), is reported with a "
     "RuntimeWarning, one per cause and call." MARLVEN_DOC_WARNINGS},
    {"extract_text_from_path", MARLVEN_FASTCALL(py_extract_text_from_path), METH_FASTCALL | METH_KEYWORDS,
     "extract_text_from_path(path, password=\"\", page_numbers=None, maxpages=0, caching=True, laparams=None)\n--\n\n"
     "Extract text from a PDF file path using memory-mapped I/O.\n\n"
     "Args:\n" MARLVEN_DOC_PATH_ARG MARLVEN_DOC_COMMON_ARGS "\nReturns:\n"
     "    The text of the selected pages as one str, each page ending with a form feed.\n\n"
     "Raises:\n" MARLVEN_DOC_COMMON_RAISES MARLVEN_DOC_PATH_RAISES
     "\nA page cut short at a limit, or that cannot be loaded (an empty page takes its place), is reported with a "
     "RuntimeWarning, one per cause and call." MARLVEN_DOC_WARNINGS},
    {"extract_pages", MARLVEN_FASTCALL(py_extract_pages), METH_FASTCALL | METH_KEYWORDS,
     "extract_pages(data, password=\"\", page_numbers=None, maxpages=0, caching=True, laparams=None)\n--\n\n"
     "Extract pages (layout) from PDF bytes.\n\n"
     "Args:\n" MARLVEN_DOC_DATA_ARG MARLVEN_DOC_COMMON_ARGS "\nReturns:\n"
     "    A list of LTPage, one per selected page, in document order.\n\n"
     "Raises:\n" MARLVEN_DOC_COMMON_RAISES
     "\nA page cut short at a limit, or that cannot be loaded (an empty page takes its place), is reported with a "
     "RuntimeWarning, one per cause and call." MARLVEN_DOC_WARNINGS},
    {"extract_pages_from_path", MARLVEN_FASTCALL(py_extract_pages_from_path), METH_FASTCALL | METH_KEYWORDS,
     "extract_pages_from_path(path, password=\"\", page_numbers=None, maxpages=0, caching=True, laparams=None)"
     "\n--\n\n"
     "Extract pages (layout) from a PDF file path using memory-mapped I/O.\n\n"
     "Args:\n" MARLVEN_DOC_PATH_ARG MARLVEN_DOC_COMMON_ARGS "\nReturns:\n"
     "    A list of LTPage, one per selected page, in document order.\n\n"
     "Raises:\n" MARLVEN_DOC_COMMON_RAISES MARLVEN_DOC_PATH_RAISES
     "\nA page cut short at a limit, or that cannot be loaded (an empty page takes its place), is reported with a "
     "RuntimeWarning, one per cause and call." MARLVEN_DOC_WARNINGS},
    {"extract_pages_with_images", MARLVEN_FASTCALL(py_extract_pages_with_images), METH_FASTCALL | METH_KEYWORDS,
     "extract_pages_with_images(data, output_dir, password=\"\", page_numbers=None, maxpages=0, caching=True, "
     "laparams=None, output_budget=None)\n--\n\n"
     "Extract pages (layout) from PDF bytes while exporting images.\n\n"
     "Args:\n" MARLVEN_DOC_DATA_ARG MARLVEN_DOC_IMAGE_ARGS MARLVEN_DOC_COMMON_ARGS MARLVEN_DOC_BUDGET_ARG "\nReturns:\n"
     "    A list of LTPage, one per selected page; the images of those pages are written to output_dir as "
     "files.\n\n"
     "Raises:\n" MARLVEN_DOC_COMMON_RAISES
     "    ValueError: output_dir holds a NUL byte, or cannot be created (then also the matching OSError).\n"
     "\nImages left out once output_budget is spent or at the file name clash bound, pages cut short, and pages "
     "that cannot be loaded (an empty page takes their place) are reported with a RuntimeWarning, one per cause "
     "and call; an image that cannot be exported for another reason is left out silently." MARLVEN_DOC_WARNINGS},
    {"extract_pages_with_images_from_path", MARLVEN_FASTCALL(py_extract_pages_with_images_from_path),
     METH_FASTCALL | METH_KEYWORDS,
     "extract_pages_with_images_from_path(path, output_dir, password=\"\", page_numbers=None, maxpages=0, "
     "caching=True, laparams=None, output_budget=None)\n--\n\n"
     "Extract pages (layout) from a PDF file path while exporting images.\n\n"
     "Args:\n" MARLVEN_DOC_PATH_ARG MARLVEN_DOC_IMAGE_ARGS MARLVEN_DOC_COMMON_ARGS MARLVEN_DOC_BUDGET_ARG "\nReturns:\n"
     "    A list of LTPage, one per selected page; the images of those pages are written to output_dir as "
     "files.\n\n"
     "Raises:\n" MARLVEN_DOC_COMMON_RAISES MARLVEN_DOC_PATH_RAISES
     "    ValueError: output_dir holds a NUL byte, or cannot be created (then also the matching OSError).\n"
     "\nImages left out once output_budget is spent or at the file name clash bound, pages cut short, and pages "
     "that cannot be loaded (an empty page takes their place) are reported with a RuntimeWarning, one per cause "
     "and call; an image that cannot be exported for another reason is left out silently." MARLVEN_DOC_WARNINGS},
    {"process_page", MARLVEN_FASTCALL(py_process_page), METH_FASTCALL | METH_KEYWORDS,
     "process_page(doc, page, laparams=None)\n--\n\n"
     "Process a PDF page and return its layout.\n\n"
     "Args:\n"
     "    doc: PDFDocument whose fonts and XObjects the page uses.\n"
     "    page: PDFPage to process (from doc.get_page or doc.get_pages).\n"
     "    laparams: LAParams for layout analysis, or None to keep the raw items (default None).\n\n"
     "Returns:\n"
     "    LTPage with the page's layout; its pageid is the page object's number.\n\n"
     "Raises:\n"
     "    TypeError: doc is not a PDFDocument, page not a PDFPage or laparams not an LAParams.\n"
     "    ValueError: The page was cut short at a limit (\"page index N: ...\", N the page's index in its "
     "document).\n" MARLVEN_DOC_LAPARAMS_RAISES},
    {"process_pages", MARLVEN_FASTCALL(py_process_pages), METH_FASTCALL | METH_KEYWORDS,
     "process_pages(doc, laparams=None)\n--\n\n"
     "Process all PDF pages and return their layouts.\n\n"
     "Args:\n"
     "    doc: PDFDocument whose pages are processed (one opened with a password works).\n"
     "    laparams: LAParams for layout analysis, or None for LAParams() (default None).\n\n"
     "Returns:\n"
     "    A list of LTPage, one per page, in document order.\n\n"
     "Raises:\n"
     "    TypeError: doc is not a PDFDocument or laparams not an LAParams.\n"
     "    ValueError: A page fails (\"Failed to process pages: ...\").\n" MARLVEN_DOC_LAPARAMS_RAISES
     "\nA page that cannot be loaded is an empty page, reported with a RuntimeWarning, one per cause and "
     "call." MARLVEN_DOC_WARNINGS},
    {nullptr, nullptr, 0, nullptr},
};

#undef MARLVEN_DOC_COMMON_ARGS
#undef MARLVEN_DOC_DATA_ARG
#undef MARLVEN_DOC_PATH_ARG
#undef MARLVEN_DOC_COMMON_RAISES
#undef MARLVEN_DOC_PATH_RAISES
#undef MARLVEN_DOC_LAPARAMS_RAISES
#undef MARLVEN_DOC_IMAGE_ARGS
#undef MARLVEN_DOC_BUDGET_ARG

}  // namespace

bool register_extract(PyObject* module) { return module_add_functions(module, extract_defs); }

}  // namespace marlven::py
