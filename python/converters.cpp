// Binding area: the converter classes TextConverter, HTMLConverter,
// XMLConverter and HOCRConverter, and TagExtractor.
//
// Each object holds one core converter over a PyWriter around the caller's
// file object, and a borrow flag: _receive_layout, close and the tag
// operations take it exclusively, so a second call while one runs (another
// thread, or the file object's own `write` calling back) is refused with
// "Already borrowed" and writes nothing. Everything runs on the calling
// thread with the interpreter lock held.
//
// A page is rendered from the LTPage's shared core page in place (no copy;
// pages built in Python are rebuilt once) and each page goes to the file
// object in one `write` call: the head and the closing text are one call
// each too (the HTML footer one per kMarkupChunkBytes). A text stream gets
// str, anything else bytes; XML, HTML and hOCR are encoded in `codec` and
// name the encoding really written (writer.hpp). An exception raised by
// `write` or `flush` goes out unchanged from the method that wrote (the
// constructor for the head), the rest of that call's output is dropped,
// and the object stays usable.
//
// The objects take part in garbage collection through the file object
// they hold, so a converter stored on its own file object is collected.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "areas.hpp"
#include "convert.hpp"
#include "converter/hocr.hpp"
#include "converter/html.hpp"
#include "converter/text.hpp"
#include "converter/xml.hpp"
#include "device/tag_extractor.hpp"
#include "layout.hpp"
#include "params.hpp"
#include "writer.hpp"

namespace marlven::py {

namespace {

// ---------------------------------------------------------------- the four converters

// Text is formatted into memory and handed over once per page.
struct TextCore {
  // This converter never sees outfp: it fills a MemoryWriter, whose buffer render copies out
  // through the separate PyWriter below.
  TextConverter<MemoryWriter> conv;
  PyWriter out;
  // Formats the whole page before outfp is touched. write_all's result is dropped on purpose,
  // because a failed write is remembered by the PyWriter and receive_layout collects it with
  // take_failure.
  void render(const LTPage& page) {
    conv.render_page(page);
    (void)out.write_all(conv.writer().buffer());
    // Runs whether or not the write succeeded. Without it the next page would be sent with this
    // page's text in front of it again.
    conv.writer().clear();
  }
  // Plain text has no closing markup, so closing is just a flush. As in render, the result is
  // dropped here and converter_close asks the writer for the failure.
  void close() { (void)out.flush(); }
  // The outer PyWriter, not conv's MemoryWriter: failures and the Python file object live only in
  // this one. MarkupCore offers the same three members, render, close and writer, which is all the
  // templates below rely on.
  PyWriter& writer() noexcept { return out; }
};

// The markup converters: the owner ends the document at close.
template <class Conv>
struct MarkupCore {
  // The converter owns its PyWriter directly, so there is no second buffer to hand over or clear
  // as in TextCore.
  Conv conv;
  void render(const LTPage& page) { conv.render_page(page); }
  // The footer has to come before the flush, or the closing text could stay behind in the writer.
  // Neither call reports an error here; converter_close reads it from the writer afterwards.
  void close() {
    conv.write_footer();
    conv.flush();
  }
  PyWriter& writer() noexcept { return conv.writer(); }
};

using XmlCore = MarkupCore<XMLConverter<PyWriter>>;
using HtmlCore = MarkupCore<HTMLConverter<PyWriter>>;
using HocrCore = MarkupCore<HOCRConverter<PyWriter>>;

// The C++ state stored inside one Python converter object. Core is TextCore or one of the
// MarkupCore types, and the borrow flag sits beside it so that receive_layout and converter_close
// can lock any Core in the same way.
template <class Core>
struct ConverterState {
  // Takes the core by value and moves it in, since the PyWriter inside has already been set up by
  // the constructor function and, for markup, has already written the head.
  explicit ConverterState(Core c) : core(std::move(c)) {}
  Core core;
  BorrowFlag flag;
  // What garbage collection sees and clears: the file object.
  PyObject* writer_object() noexcept { return core.writer().object(); }
  // Lets go of the file object only; the rest of the core stays in place until the Python object
  // itself is destroyed.
  void clear_writer() noexcept { core.writer().clear(); }
};

// Core has to be the one the object was created with. That holds because converter_type
// instantiates the methods for the same Core as the state of the type it registers them on.
template <class Core>
ConverterState<Core>& converter(PyObject* self) noexcept {
  return native<ConverterState<Core>>(self);
}

// Shared by the converters and TagExtractor: State only has to provide writer_object and
// clear_writer. The type is visited too, because an instance of a heap type owns a reference to
// its type and the collector must be able to account for it.
template <class State>
int state_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  auto* n = Native<State>::cast(self);
  // The state may be read only once it has been built, so an object met before that point reports
  // just its type. Py_VISIT skips a null pointer, which covers a writer that has already been
  // cleared.
  if (n->constructed) Py_VISIT(n->value().writer_object());
  return 0;
}

// Breaks a cycle such as file object to converter to file object by dropping the converter's side
// of it. The same constructed test as in state_traverse keeps it away from state that does not
// exist yet.
template <class State>
int state_clear(PyObject* self) {
  auto* n = Native<State>::cast(self);
  if (n->constructed) n->value().clear_writer();
  return 0;
}

// codec, pageno and laparams: the arguments every constructor shares, at
// positions 2, 3 and 4.
struct CommonArgs {
  // These initial values are the Python-level defaults: common_args overwrites a field only when
  // its argument was given, so they must agree with the signatures in the docstrings.
  std::string codec = "utf-8";
  std::int32_t pageno = 1;
  // Empty only until common_args has succeeded. It is filled even when the caller passes no
  // laparams, so an empty value means "not parsed yet" and not "None was given".
  std::optional<LAParamsArg> laparams;
};

// A null slot in `out` stands for an omitted argument. Arguments are converted in signature order,
// so with both a bad codec and a bad pageno it is the codec error that the caller sees. On false
// the constructor returns null at once and builds nothing.
bool common_args(PyObject* const* out, CommonArgs& a) {
  if (out[2] && !extract_str(out[2], "codec", a.codec)) return false;
  if (out[3] && !extract_i32(out[3], "pageno", a.pageno)) return false;
  // Passed on without the null test used above, so laparams_from_py also handles an omitted
  // argument; nullopt here means an error, not a missing value.
  std::optional<LAParamsArg> params = laparams_from_py(out[4], "laparams");
  if (!params) return false;
  a.laparams.emplace(std::move(*params));
  return true;
}

// Call it only after common_args has returned true, because it dereferences laparams without a
// check. The inner optional it copies out can itself be empty.
std::optional<LAParams> params_of(const CommonArgs& a) { return a.laparams->params; }

// Last step of the converter constructors: moves the finished core into a new Python object, whose
// borrow flag starts out fresh.
template <class Core>
PyObject* wrap(PyTypeObject* type, Core core) {
  return make_native<ConverterState<Core>>(type, std::move(core));
}

// Reads and converts every argument it uses before building the core, so a bad argument leaves
// outfp untouched.
PyObject* text_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // The position of a name here is its index in `out`, so the two arrays must keep the same
    // length and the indexes used below must follow any reordering. The 2 passed to
    // parse_tuple_args makes rsrcmgr and outfp required; slots 0 and 6, rsrcmgr and imagewriter,
    // are never read.
    static const char* const names[] = {"rsrcmgr", "outfp", "codec", "pageno", "laparams", "showpageno", "imagewriter"};
    PyObject* out[7];
    if (!parse_tuple_args("TextConverter", args, kwargs, names, 2, out)) return nullptr;
    CommonArgs a;
    bool showpageno = false;
    if (!common_args(out, a)) return nullptr;
    if (out[5] && !extract_bool(out[5], "showpageno", showpageno)) return nullptr;
    // The last argument is false here and in tag_new, whose output is UTF-8 whatever codec says,
    // and true in the markup constructors, which encode in codec.
    std::optional<OutputKind> kind = output_kind(out[1], a.codec, false);
    if (!kind) return nullptr;
    // The converter is built on a MemoryWriter, so constructing it cannot reach outfp. That is why
    // this constructor has no take_failure test, unlike the markup ones.
    TextCore core{TextConverter<MemoryWriter>(MemoryWriter(), a.codec, a.pageno, params_of(a), showpageno),
                  PyWriter(out[1], std::move(*kind))};
    return wrap(type, std::move(core));
  });
}

// XMLConverter and HOCRConverter: the head is written while building.
template <class Conv>
PyObject* stripcontrol_new(const char* fname, PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // One body serves both classes because their signatures are identical; fname only supplies the
  // class name for argument errors.
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"rsrcmgr",  "outfp",        "codec",      "pageno",
                                        "laparams", "stripcontrol", "imagewriter"};
    PyObject* out[7];
    if (!parse_tuple_args(fname, args, kwargs, names, 2, out)) return nullptr;
    CommonArgs a;
    bool stripcontrol = false;
    if (!common_args(out, a)) return nullptr;
    if (out[5] && !extract_bool(out[5], "stripcontrol", stripcontrol)) return nullptr;
    std::optional<OutputKind> kind = output_kind(out[1], a.codec, true);
    if (!kind) return nullptr;
    // Copied before the next statement moves *kind away. Both are arguments of one constructor
    // call, and C++ does not fix the order in which those are evaluated, so reading kind->declared
    // there could find a moved-from string.
    std::string declared = kind->declared;
    MarkupCore<Conv> core{Conv(PyWriter(out[1], std::move(*kind)), std::move(declared), a.pageno, params_of(a))};
    // Building Conv has already written the head. If outfp.write raised, the exception is picked
    // up here and no Python object is made, so the caller never receives a converter whose
    // document lacks its start.
    if (core.writer().take_failure()) return nullptr;
    // Set after the head has gone out, so it governs only what is written from here on, which is
    // the pages and the footer.
    core.conv.set_stripcontrol(stripcontrol);
    return wrap(type, std::move(core));
  });
}

PyObject* xml_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return stripcontrol_new<XMLConverter<PyWriter>>("XMLConverter", type, args, kwargs);
}

PyObject* hocr_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return stripcontrol_new<HOCRConverter<PyWriter>>("HOCRConverter", type, args, kwargs);
}

// A dict of str to str (the colour maps); TypeError "argument '{name}': ..."
// otherwise.
std::optional<HtmlColorMap> colors_from_py(PyObject* obj, const char* name) {
  // Accepts dict subclasses as well, but no other mappings. For a list passed as rect_colors the
  // pending message is first "expected dict, got list", and argument_error then ties it to the
  // argument's name.
  if (!PyDict_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "expected dict, got %s", Py_TYPE(obj)->tp_name);
    argument_error(name);
    return std::nullopt;
  }
  HtmlColorMap map;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  // PyDict_Next hands out borrowed references and needs the dict to keep its size during the loop,
  // so the body must not add or remove keys.
  while (PyDict_Next(obj, &pos, &key, &value)) {
    std::string k, v;
    // A bad key and a bad value are both reported under the name of the whole map. One bad entry
    // rejects everything: the entries gathered so far are dropped with `map`.
    if (!extract_str(key, name, k) || !extract_str(value, name, v)) return std::nullopt;
    map.insert_or_assign(std::move(k), std::move(v));
  }
  return map;
}

// Works in three stages: convert the plain arguments, build the converter (which writes the head),
// then apply the settings and colour maps to it. An error in the first stage leaves outfp
// untouched.
PyObject* html_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"rsrcmgr",     "outfp",     "codec",       "pageno",     "laparams",
                                        "scale",       "fontscale", "layoutmode",  "showpageno", "pagemargin",
                                        "imagewriter", "debug",     "rect_colors", "text_colors"};
    PyObject* out[14];
    if (!parse_tuple_args("HTMLConverter", args, kwargs, names, 2, out)) return nullptr;
    CommonArgs a;
    double scale = 1.0, fontscale = 1.0;
    std::string layoutmode = "normal";
    bool showpageno = true;
    // debug is a level and not a flag: only values above 0 switch on the default colour maps
    // below, so 0 and negative numbers behave alike.
    std::int32_t pagemargin = 50, debug = 0;
    if (!common_args(out, a)) return nullptr;
    if (out[5] && !extract_f64(out[5], "scale", scale)) return nullptr;
    if (out[6] && !extract_f64(out[6], "fontscale", fontscale)) return nullptr;
    if (out[7] && !extract_str(out[7], "layoutmode", layoutmode)) return nullptr;
    if (out[8] && !extract_bool(out[8], "showpageno", showpageno)) return nullptr;
    if (out[9] && !extract_i32(out[9], "pagemargin", pagemargin)) return nullptr;
    // Index 10 is passed over because it belongs to imagewriter, which is accepted and not used.
    // Slots 12 and 13 wait until the converter exists.
    if (out[11] && !extract_i32(out[11], "debug", debug)) return nullptr;
    // The head goes out here, before the colour maps are looked at.
    std::optional<OutputKind> kind = output_kind(out[1], a.codec, true);
    if (!kind) return nullptr;
    // Taken before *kind is moved, for the same reason as in stripcontrol_new.
    std::string declared = kind->declared;
    HtmlCore core{
        HTMLConverter<PyWriter>(PyWriter(out[1], std::move(*kind)), std::move(declared), a.pageno, params_of(a))};
    // Must come before the colour maps: otherwise colors_from_py would run Python API calls while
    // the exception from the head is still pending.
    if (core.writer().take_failure()) return nullptr;
    auto& conv = core.conv;
    conv.set_scale(scale);
    conv.set_fontscale(fontscale);
    conv.set_layoutmode(layoutmode);
    conv.set_showpageno(showpageno);
    conv.set_pagemargin(pagemargin);
    // One row per colour map: the argument given, its name for errors, the function that makes the
    // debug default and the setter to call. Both maps then follow exactly the same rules in the
    // loop.
    const struct {
      PyObject* given;
      const char* name;
      HtmlColorMap (*debug_map)();
      void (HTMLConverter<PyWriter>::*set)(HtmlColorMap);
    } maps[] = {{out[12], "rect_colors", html_debug_rect_colors, &HTMLConverter<PyWriter>::set_rect_colors},
                {out[13], "text_colors", html_debug_text_colors, &HTMLConverter<PyWriter>::set_text_colors}};
    // A dict from the caller wins over debug, even an empty one. With debug=1, rect_colors={} and
    // no text_colors, the frames get the empty map and the texts get html_debug_text_colors().
    // With debug=0 and a map omitted or None, no setter is called and the converter keeps what it
    // was built with.
    for (const auto& m : maps) {
      if (m.given && m.given != Py_None) {
        std::optional<HtmlColorMap> map = colors_from_py(m.given, m.name);
        if (!map) return nullptr;
        (conv.*m.set)(std::move(*map));
      } else if (debug > 0) {
        (conv.*m.set)(m.debug_map());
      }
    }
    return wrap(type, std::move(core));
  });
}

// Locks the converter, gets the core page, renders it and then asks the writer whether anything
// failed. Rendering itself returns nothing, so take_failure is the only route by which an error
// from outfp reaches the caller.
template <class Core>
PyObject* receive_layout(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"ltpage"};
  PyObject* out[1];
  if (!parse_args("_receive_layout", args, nargs, kwnames, names, 1, out)) return nullptr;
  auto& st = converter<Core>(self);
  // The guard lives until the function returns, so it also covers converting the page and
  // collecting the failure. A null guard means the exception is already set.
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  // Holding the shared_ptr keeps the core page alive for the whole render, which can run Python
  // code through outfp.write.
  std::shared_ptr<const LTPage> page = py_ltpage_to_core(out[0], "ltpage");
  if (!page) return nullptr;
  st.core.render(*page);
  if (st.core.writer().take_failure()) return nullptr;
  return none();
}

// Follows the same order as receive_layout: lock, work, collect the failure. What closing means is
// left to the Core: a flush for text, the footer and a flush for markup.
template <class Core>
PyObject* converter_close(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!parse_args("close", args, nargs, kwnames, {}, 0, {})) return nullptr;
  auto& st = converter<Core>(self);
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  st.core.close();
  if (st.core.writer().take_failure()) return nullptr;
  return none();
}

// Creates the Python type for one Core. The template gives each Core its own method table and its
// own type, while the Python-visible name, docstring and constructor come from the caller.
template <class Core>
PyTypeObject* converter_type(const char* name, const char* doc, newfunc construct) {
  using State = ConverterState<Core>;
  // Static because Python keeps pointing into this table for as long as the type exists; a local
  // array would leave it dangling. The null entry at the end marks where the table stops.
  static PyMethodDef methods[] = {
      {"_receive_layout", MARLVEN_FASTCALL(receive_layout<Core>), kFast,
       "_receive_layout($self, ltpage)\n--\n\n"
       "Render one laid-out page and write it to outfp.\n\n"
       "Args:\n"
       "    ltpage: LTPage to render (from extract_pages, process_page...).\n\n"
       "Returns:\n"
       "    None.\n\n"
       "Raises:\n"
       "    TypeError: ltpage is not an LTPage.\n"
       "    RuntimeError: The converter is already in use (another thread, or outfp.write calling back).\n"
       "    Exception: Whatever outfp.write raises goes out unchanged; the page's output may then be partial "
       "and the converter stays usable."},
      {"close", MARLVEN_FASTCALL(converter_close<Core>), kFast,
       "close($self)\n--\n\n"
       "Finish the output: write the document's closing text (markup converters) and flush outfp.\n\n"
       "Returns:\n"
       "    None. outfp itself is not closed.\n\n"
       "Raises:\n"
       "    RuntimeError: The converter is already in use.\n"
       "    Exception: Whatever outfp.write or outfp.flush raises goes out unchanged."},
      {nullptr, nullptr, 0, nullptr},
  };
  // Made on the first call and reused afterwards, so the arguments of later calls for the same
  // Core are ignored; use each Core for one class only. A null from a failed creation is kept as
  // well, and register_converters tests for it. Py_TPFLAGS_BASETYPE lets Python code subclass the
  // converters.
  static PyTypeObject* t = make_native_type<State>({
      .name = name,
      .flags = Py_TPFLAGS_BASETYPE,
      .doc = doc,
      .new_fn = construct,
      .traverse = &state_traverse<State>,
      .clear = &state_clear<State>,
      .methods = methods,
  });
  return t;
}

// ---------------------------------------------------------------- docstrings

#define MARLVEN_DOC_CONVERTER_ARGS                                                                              \
  "Args:\n"                                                                                                     \
  "    rsrcmgr: Resource manager; not used, any value (None works).\n"                                          \
  "    outfp: Writable file object; a text stream (io.TextIOBase, or an encoding and a mode without 'b') gets " \
  "str, anything else bytes.\n"
// Continues the "Args:" section and has no heading of its own, so it must directly follow
// MARLVEN_DOC_CONVERTER_ARGS. These macros are string literals that the compiler joins with their
// neighbours.
#define MARLVEN_DOC_MARKUP_ARGS                                                                          \
  "    codec: Encoding of the output; characters it cannot encode become character references, and the " \
  "declaration names it (a text stream's own encoding wins) (default \"utf-8\").\n"                      \
  "    pageno: Kept for the caller; no effect on the output (default 1).\n"                              \
  "    laparams: LAParams or None; kept for the caller (default None).\n"
// Opens the "Raises:" section, so the text before it has to end with an empty line.
#define MARLVEN_DOC_CONVERTER_RAISES                                       \
  "Raises:\n"                                                              \
  "    TypeError: An argument of the wrong type (the message names it).\n" \
  "    OverflowError: pageno does not fit a 32-bit int.\n"                 \
  "    InternalFailure: laparams.boxes_flow is neither None nor between -1 and +1 (a BaseException).\n"
// Further entries for the section opened by MARLVEN_DOC_CONVERTER_RAISES, after which it must
// come.
#define MARLVEN_DOC_MARKUP_RAISES                                                                       \
  "    LookupError: codec is not an encoding Python knows, not a text encoding (Python's own message, " \
  "\"'hex' is not a text encoding; ...\"), or cannot write character references.\n"                     \
  "    Exception: Whatever outfp.write raises while the head is written goes out unchanged.\n"
// The leading line break, after the one that ends the previous entry, makes the empty line that
// separates this sentence from the "Raises:" section.
#define MARLVEN_DOC_CONVERTER_USE "\nGive each LTPage to _receive_layout, then call close."

// ---------------------------------------------------------------- TagExtractor

struct TagState {
  // The counterpart of ConverterState for TagExtractor. It names writer_object and clear_writer
  // identically so that state_traverse and state_clear work for it unchanged.
  explicit TagState(TagExtractor<PyWriter> t) : inner(std::move(t)) {}
  TagExtractor<PyWriter> inner;
  BorrowFlag flag;
  PyObject* writer_object() noexcept { return inner.writer().object(); }
  void clear_writer() noexcept { inner.writer().clear(); }
};

// Only outfp and codec are used; rsrcmgr is required by the signature but its slot is never read.
PyObject* tag_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"rsrcmgr", "outfp", "codec"};
    PyObject* out[3];
    if (!parse_tuple_args("TagExtractor", args, kwargs, names, 2, out)) return nullptr;
    std::string codec = "utf-8";
    if (out[2] && !extract_str(out[2], "codec", codec)) return nullptr;
    std::optional<OutputKind> kind = output_kind(out[1], codec, false);
    if (!kind) return nullptr;
    // codec can be moved now because output_kind has finished with it. *kind and codec are
    // separate objects, so the order in which the two arguments are evaluated does not matter
    // here.
    return make_native<TagState>(type, TagExtractor<PyWriter>(PyWriter(out[1], std::move(*kind)), std::move(codec)));
  });
}

// A tag: a literal-like object's name, or a str; TypeError otherwise
// (without an argument prefix).
std::optional<PSLiteral> tag_from_py(PyObject* tag) {
  // Asked first, so an object with a usable `name` attribute counts as a tag even when it is also
  // a str: a member P = "para" of a class deriving from str and Enum gives the tag P, not para.
  // psliteral_name never raises, so falling through leaves no exception pending.
  if (std::optional<std::string> name = psliteral_name(tag)) return PSLiteral(std::move(*name));
  if (!PyUnicode_Check(tag)) {
    PyErr_Format(PyExc_TypeError, "tag: expected str or PSLiteral, got %s", Py_TYPE(tag)->tp_name);
    return std::nullopt;
  }
  Py_ssize_t n = 0;
  // The length comes from Python and not from a search for a zero byte, so a NUL inside the tag is
  // kept. Python owns the buffer, which is why the text is copied into a std::string. A str with a
  // lone surrogate has no UTF-8 form and fails here with Python's own exception.
  const char* utf8 = PyUnicode_AsUTF8AndSize(tag, &n);
  if (!utf8) return std::nullopt;
  return PSLiteral(std::string(utf8, static_cast<std::size_t>(n)));
}

// One body for begin_tag and do_tag, chosen at compile time by Do. Both arguments are required,
// but _props is never read: the extractor is given null for the properties.
template <bool Do>
PyObject* tag_begin(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"tag", "_props"};
  PyObject* out[2];
  if (!parse_args(Do ? "do_tag" : "begin_tag", args, nargs, kwnames, names, 2, out)) return nullptr;
  auto& st = native<TagState>(self);
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  // Converted while the guard is held, because looking up `name` may run Python code, which must
  // not re-enter this extractor. It also means that a busy extractor reports RuntimeError before a
  // bad tag reports TypeError.
  std::optional<PSLiteral> tag = tag_from_py(out[0]);
  if (!tag) return nullptr;
  if constexpr (Do) {
    st.inner.do_tag(*tag, nullptr);
  } else {
    st.inner.begin_tag(*tag, nullptr);
  }
  if (st.inner.writer().take_failure()) return nullptr;
  return none();
}

// The operations without arguments that change the object.
template <void (*Op)(TagExtractor<PyWriter>&)>
PyObject* tag_op(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  // Op is a template parameter, not a runtime argument, so every operation becomes a function of
  // its own with the signature a method table needs. The shared body keeps locking and failure
  // handling the same for all of them.
  if (!parse_args("tag", args, nargs, kwnames, {}, 0, {})) return nullptr;
  auto& st = native<TagState>(self);
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  Op(st.inner);
  if (st.inner.writer().take_failure()) return nullptr;
  return none();
}

// Small adapters that give the member functions one common shape, so they can be passed to tag_op
// as its Op.
void op_end(TagExtractor<PyWriter>& t) { t.end_tag(); }
void op_increment(TagExtractor<PyWriter>& t) { t.increment_pageno(); }
// Closing the extractor is only a flush here; no footer is written as there is for the markup
// converters.
void op_close(TagExtractor<PyWriter>& t) { t.flush(); }

PyObject* tag_write(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"text"};
  PyObject* out[1];
  if (!parse_args("write", args, nargs, kwnames, names, 1, out)) return nullptr;
  auto& st = native<TagState>(self);
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  // Filled after the lock is taken, so a call during another one is refused before its text is
  // looked at. On a wrong type nothing has been written yet.
  std::string text;
  if (!extract_str(out[0], "text", text)) return nullptr;
  st.inner.write(text);
  if (st.inner.writer().take_failure()) return nullptr;
  return none();
}

PyObject* tag_pageno(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!parse_args("pageno", args, nargs, kwnames, {}, 0, {})) return nullptr;
  auto& st = native<TagState>(self);
  // A shared borrow is enough for reading: several readers may overlap, but the call is refused
  // while an exclusive one runs, for example when outfp.write calls pageno() during begin_tag.
  auto guard = st.flag.acquire_shared();
  if (!guard) return nullptr;
  // unsigned long has at least 32 bits on every platform, so a page number up to 2**32 - 1 arrives
  // in Python unchanged and never negative.
  return PyLong_FromUnsignedLong(st.inner.pageno());
}

// Has static storage because the type keeps pointing into it. begin_tag and do_tag share
// tag_begin; end_tag, increment_pageno and close share tag_op and differ only in the Op they name.
PyMethodDef tag_methods[] = {
    {"begin_tag", MARLVEN_FASTCALL(tag_begin<false>), kFast,
     "begin_tag($self, tag, _props)\n--\n\n"
     "Open a marked-content tag and write its start tag.\n\n"
     "Args:\n"
     "    tag: Tag name, as a str or PSLiteral.\n"
     "    _props: Properties; not used.\n"
     "\n"
     "Returns:\n    None.\n\n"
     "Raises:\n"
     "    TypeError: tag is not a str or PSLiteral.\n"
     "    RuntimeError: The extractor is already in use.\n"
     "    Exception: Whatever outfp.write raises goes out unchanged."},
    {"end_tag", MARLVEN_FASTCALL(tag_op<op_end>), kFast,
     "end_tag($self)\n--\n\n"
     "Close the innermost open tag and write its end tag; nothing when none is open.\n\n"
     "Returns:\n    None.\n\n"
     "Raises:\n"
     "    RuntimeError: The extractor is already in use.\n"
     "    Exception: Whatever outfp.write raises goes out unchanged."},
    {"do_tag", MARLVEN_FASTCALL(tag_begin<true>), kFast,
     "do_tag($self, tag, _props)\n--\n\n"
     "Write the start tag of a tag that is not kept open (no end tag follows).\n\n"
     "Args:\n"
     "    tag: Tag name, as a str or PSLiteral.\n"
     "    _props: Properties; not used.\n"
     "\n"
     "Returns:\n    None.\n\n"
     "Raises:\n"
     "    TypeError: tag is not a str or PSLiteral.\n"
     "    RuntimeError: The extractor is already in use.\n"
     "    Exception: Whatever outfp.write raises goes out unchanged."},
    {"write", MARLVEN_FASTCALL(tag_write), kFast,
     "write($self, text)\n--\n\n"
     "Write text as it is (not escaped), in one write.\n\n"
     "Args:\n"
     "    text: The str to write.\n"
     "\n"
     "Returns:\n    None.\n\n"
     "Raises:\n"
     "    TypeError: text is not a str.\n"
     "    RuntimeError: The extractor is already in use.\n"
     "    Exception: Whatever outfp.write raises goes out unchanged."},
    {"pageno", MARLVEN_FASTCALL(tag_pageno), kFast,
     "pageno($self)\n--\n\n"
     "Return the current page number.\n\n"
     "Returns:\n    The page number, an int starting at 0.\n\n"
     "Raises:\n    RuntimeError: The extractor is in use by a running call."},
    {"increment_pageno", MARLVEN_FASTCALL(tag_op<op_increment>), kFast,
     "increment_pageno($self)\n--\n\n"
     "Add one to the page number (wrapping to 0 after 2**32 - 1).\n\n"
     "Returns:\n    None.\n\n"
     "Raises:\n"
     "    RuntimeError: The extractor is already in use."},
    {"close", MARLVEN_FASTCALL(tag_op<op_close>), kFast,
     "close($self)\n--\n\n"
     "Flush outfp; outfp itself is not closed.\n\n"
     "Returns:\n    None.\n\n"
     "Raises:\n"
     "    RuntimeError: The extractor is already in use.\n"
     "    Exception: Whatever outfp.write or outfp.flush raises goes out unchanged."},
    {nullptr, nullptr, 0, nullptr},
};

// Not a template as converter_type is, since there is a single tag class. The type is likewise
// made once, on the first call, and a failed creation yields null to the caller.
PyTypeObject* tag_type() {
  static PyTypeObject* t = make_native_type<TagState>({
      .name = "_marlven.TagExtractor",
      .flags = Py_TPFLAGS_BASETYPE,
      .doc = "TagExtractor(rsrcmgr, outfp, codec=\"utf-8\")\n--\n\n"
             "TagExtractor for extracting marked content tags.\n\n"
             "Writes the marked-content tags it is given (begin_tag, end_tag, do_tag) and text to outfp as "
             "markup.\n\n"
             "Args:\n"
             "    rsrcmgr: Resource manager; not used, any value (None works).\n"
             "    outfp: Writable file object; a text stream gets str, anything else bytes.\n"
             "    codec: Kept for the caller; the output is always UTF-8 (default \"utf-8\").\n\n"
             "Raises:\n"
             "    TypeError: codec is not a str.",
      .new_fn = &tag_new,
      .traverse = &state_traverse<TagState>,
      .clear = &state_clear<TagState>,
      .methods = tag_methods,
  });
  return t;
}

}  // namespace

// Adds the five classes to the module. Returns false as soon as one cannot be created or added,
// leaving those added before it in the module; the caller has to treat the import as failed.
bool register_converters(PyObject* module) {
  // The whole array is built before the loop starts, so all types are created before the first one
  // is added. Each string is the attribute name in the module, while the dotted name inside the
  // type is what Python shows for the class.
  const std::pair<const char*, PyTypeObject*> classes[] = {
      {"TextConverter",
       converter_type<TextCore>(
           "_marlven.TextConverter",
           "TextConverter(rsrcmgr, outfp, codec=\"utf-8\", pageno=1, laparams=None, showpageno=False, "
           "imagewriter=None)\n--\n\nTextConverter for converting layout to text.\n\n" MARLVEN_DOC_CONVERTER_ARGS
           "    codec: Kept for the caller; the text is always UTF-8 (default \"utf-8\").\n"
           "    pageno: Kept for the caller; no effect on the output (default 1).\n"
           "    laparams: LAParams for the characters of figures, or None to write them one by "
           "one (default None).\n"
           "    showpageno: Start each page with a \"Page N\" line (default False).\n"
           "    imagewriter: Accepted and not used (default None).\n\n" MARLVEN_DOC_CONVERTER_RAISES
               MARLVEN_DOC_CONVERTER_USE,
           &text_new)},
      {"HTMLConverter",
       converter_type<HtmlCore>(
           "_marlven.HTMLConverter",
           "HTMLConverter(rsrcmgr, outfp, codec=\"utf-8\", pageno=1, laparams=None, scale=1.0, fontscale=1.0, "
           "layoutmode=\"normal\", showpageno=True, pagemargin=50, imagewriter=None, debug=0, rect_colors=None, "
           "text_colors=None)\n--\n\nHTMLConverter for converting layout to HTML.\n\n" MARLVEN_DOC_CONVERTER_ARGS
               MARLVEN_DOC_MARKUP_ARGS "    scale: Pixels per PDF unit (default 1.0).\n"
           "    fontscale: Factor applied to font sizes (default 1.0).\n"
           "    layoutmode: \"exact\" places each character outside text boxes on its own; any other value writes "
           "text boxes as blocks (default \"normal\").\n"
           "    showpageno: Write a \"Page N\" anchor above each page (default True).\n"
           "    pagemargin: Pixels between pages (default 50).\n"
           "    imagewriter: Accepted and not used (default None).\n"
           "    debug: Above 0, frame lines, boxes and figures in colour unless a colour map is given (default 0).\n"
           "    rect_colors: Dict from item kind to frame colour name, or None (default None).\n"
           "    text_colors: Dict from item kind to text colour name, or None (default "
           "None).\n\n" MARLVEN_DOC_CONVERTER_RAISES MARLVEN_DOC_MARKUP_RAISES MARLVEN_DOC_CONVERTER_USE,
           &html_new)},
      {"XMLConverter",
       converter_type<XmlCore>("_marlven.XMLConverter",
                               "XMLConverter(rsrcmgr, outfp, codec=\"utf-8\", pageno=1, laparams=None, "
                               "stripcontrol=False, imagewriter=None)\n--\n\nXMLConverter for converting layout to "
                               "XML.\n\n" MARLVEN_DOC_CONVERTER_ARGS MARLVEN_DOC_MARKUP_ARGS
                               "    stripcontrol: Drop characters XML forbids instead of writing U+FFFD (default "
                               "False).\n"
                               "    imagewriter: Accepted and not used (default None).\n\n" MARLVEN_DOC_CONVERTER_RAISES
                                   MARLVEN_DOC_MARKUP_RAISES MARLVEN_DOC_CONVERTER_USE,
                               &xml_new)},
      {"HOCRConverter",
       converter_type<HocrCore>(
           "_marlven.HOCRConverter",
           "HOCRConverter(rsrcmgr, outfp, codec=\"utf-8\", pageno=1, laparams=None, "
           "stripcontrol=False, imagewriter=None)\n--\n\nHOCRConverter for converting layout "
           "to hOCR. In an encoding other than UTF-8 the document starts with an XML "
           "declaration naming it, as its Content-Type does.\n\n" MARLVEN_DOC_CONVERTER_ARGS MARLVEN_DOC_MARKUP_ARGS
           "    stripcontrol: Drop characters XML forbids instead of writing U+FFFD (default "
           "False).\n"
           "    imagewriter: Accepted and not used (default None).\n\n" MARLVEN_DOC_CONVERTER_RAISES
               MARLVEN_DOC_MARKUP_RAISES MARLVEN_DOC_CONVERTER_USE,
           &hocr_new)},
      {"TagExtractor", tag_type()},
  };
  // The null test comes first so that module_add_type is never handed a type whose creation
  // failed.
  for (const auto& [name, type] : classes)
    if (!type || !module_add_type(module, name, type)) return false;
  return true;
}

}  // namespace marlven::py
