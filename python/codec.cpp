// Binding area: the stream decoders, RC4, the CCITT fax classes and the
// removal of AES padding.
#include <cstring>
#include <limits>

#include "areas.hpp"
#include "codec/aes.hpp"
#include "codec/arcfour.hpp"
#include "codec/ascii85.hpp"
#include "codec/ccitt.hpp"
#include "codec/lzw.hpp"
#include "codec/runlength.hpp"
#include "convert.hpp"
#include "model/limits.hpp"

namespace marlven::py {
namespace {

// ---------------------------------------------------------------- functions

using Decoder = Result<Bytes> (*)(ByteView);

// Data handed in from Python decodes under the same bound as a document's
// streams, so that a few kilobytes cannot ask for gigabytes.
constexpr OutputLimit kDecodeLimit = kMaxDecodedStreamBytes;

// The four run_ wrappers fix the output bound, which gives every decoder the one-argument shape of
// Decoder and lets simple_decoder take it as a template argument.
Result<Bytes> run_rl(ByteView d) { return rldecode(d, kDecodeLimit); }
Result<Bytes> run_lzw(ByteView d) { return lzwdecode(d, kDecodeLimit); }
Result<Bytes> run_a85(ByteView d) { return ascii85decode(d, kDecodeLimit); }
Result<Bytes> run_ahx(ByteView d) { return asciihexdecode(d, kDecodeLimit); }

// Copies `data`, decodes it with the interpreter lock released and returns
// bytes, or ValueError "<prefix>failed: ...".
PyObject* decode_with(PyObject* data, const char* label, const char* prefix, Decoder decode) {
  // The copy belongs to this call, so a bytearray that another thread changes during the decode
  // cannot alter or free what the decoder reads. It has to be made before the lock is given up,
  // since reading a Python object needs the lock.
  auto input = bytes_from_py(data, label);
  if (!input) return nullptr;
  // Declared outside the block because the result must outlive it: the value is filled in without
  // the lock and turned into a Python object with it.
  Result<Bytes> out = Bytes{};
  {
    AllowThreads unlocked;
    // Runs without the interpreter lock, so a Decoder must not touch Python objects or set an
    // exception; it reports failure through the Result.
    out = decode(*input);
  }
  if (!out) return raise_pdf_error(prefix, out.error());
  return to_py_bytes(*out);
}

// Shared body of the decoders that take data alone. D is fixed at compile time, while fname serves
// both as the name for argument errors and as the label for the conversion of data.
template <Decoder D>
PyObject* simple_decoder(const char* fname, const char* prefix, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"data"};
  PyObject* out[1];
  if (!parse_args(fname, args, nargs, kwnames, names, 1, out)) return nullptr;
  return decode_with(out[0], fname, prefix, D);
}

PyObject* py_rldecode(PyObject*, FastArgs a, Py_ssize_t n, PyObject* k) {
  return simple_decoder<run_rl>("rldecode", "rldecode failed: ", a, n, k);
}
PyObject* py_lzwdecode(PyObject*, FastArgs a, Py_ssize_t n, PyObject* k) {
  return simple_decoder<run_lzw>("lzwdecode", "lzwdecode failed: ", a, n, k);
}
PyObject* py_ascii85decode(PyObject*, FastArgs a, Py_ssize_t n, PyObject* k) {
  return simple_decoder<run_a85>("ascii85decode", "ascii85decode failed: ", a, n, k);
}
PyObject* py_asciihexdecode(PyObject*, FastArgs a, Py_ssize_t n, PyObject* k) {
  return simple_decoder<run_ahx>("asciihexdecode", "asciihexdecode failed: ", a, n, k);
}

// Repeats the steps of decode_with instead of calling it, because a Decoder takes the data alone
// and this call has to pass early_change as well.
PyObject* py_lzwdecode_with_earlychange(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"data", "early_change"};
  // Starts as nulls because only data is required: an early_change left out stays null and the
  // default of 1 below is kept.
  PyObject* out[2] = {nullptr, nullptr};
  if (!parse_args("lzwdecode_with_earlychange", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::int32_t early_change = 1;
  // Any 32-bit value gets through to the decoder as it is; only a value that is not an int or does
  // not fit is refused here.
  if (out[1] && !extract_i32(out[1], "early_change", early_change)) return nullptr;
  auto input = bytes_from_py(out[0], "lzwdecode_with_earlychange");
  if (!input) return nullptr;
  Result<Bytes> result = Bytes{};
  {
    AllowThreads unlocked;
    result = lzwdecode_with_earlychange(*input, early_change, kDecodeLimit);
  }
  // Uses the prefix of plain lzwdecode, so both entry points report the same text.
  if (!result) return raise_pdf_error("lzwdecode failed: ", result.error());
  return to_py_bytes(*result);
}

// ---------------------------------------------------------------- Arcfour

struct ArcfourState {
  explicit ArcfourState(Arcfour c) : cipher(std::move(c)) {}
  Arcfour cipher;
  // Taken by process for its whole run. Every use of cipher after construction has to go through
  // it, since the lock is released in the middle.
  BorrowFlag flag;
};

PyObject* arcfour_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"key"};
    PyObject* out[1];
    if (!parse_tuple_args("Arcfour", args, kwargs, names, 1, out)) return nullptr;
    auto key = bytes_from_py(out[0], "Arcfour");
    if (!key) return nullptr;
    // Both ends of the range are allowed: 1 and 256 bytes pass, 0 and 257 are refused with a fixed
    // message before a cipher is made.
    if (key->size() < Arcfour::kMinKeyLength || key->size() > Arcfour::kMaxKeyLength)
      return raise(PyExc_ValueError, "RC4 key must be 1-256 bytes");
    auto cipher = Arcfour::create(*key);
    if (!cipher) return raise(PyExc_ValueError, cipher.error().text());
    return make_native<ArcfourState>(type, std::move(*cipher));
  });
}

PyObject* arcfour_process(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"data"};
  PyObject* out[1];
  if (!parse_args("process", args, nargs, kwnames, names, 1, out)) return nullptr;
  auto& st = native<ArcfourState>(self);
  // Held until the function returns, beyond the unlocked block. A null return here depends on
  // acquire having set the RuntimeError.
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  // Converted before the cipher runs, so a wrong type leaves the key stream where it was and the
  // next call continues as if this one had not happened.
  auto data = bytes_from_py(out[0], "Arcfour.process");
  if (!data) return nullptr;
  {
    // The object stays taken while the lock is released, so a concurrent
    // call fails instead of interleaving key streams.
    AllowThreads unlocked;
    // Works in place: the private copy is both input and output, which suits RC4 because each
    // output byte is the input byte XORed with one key stream byte. Processing 3 bytes and then 5
    // uses the same key stream bytes as processing 8 at once.
    st.cipher.process_into(*data, data->data());
  }
  return to_py_bytes(*data);
}

// CPython keeps pointers into this table rather than copying it, so it needs static storage; the
// row of nulls marks its end. The part of a docstring before the -- line becomes the method's text
// signature.
PyMethodDef arcfour_methods[] = {
    {"process", MARLVEN_FASTCALL(arcfour_process), kFast,
     "process($self, data)\n--\n\n"
     "Encrypt or decrypt data, continuing the key stream of earlier calls.\n\n"
     "Args:\n"
     "    data: the bytes, any bytes-like object.\n\n"
     "Returns:\n"
     "    The processed bytes, as long as data.\n\n"
     "Raises:\n"
     "    TypeError: data is not bytes-like.\n"
     "    RuntimeError: the object is in use by another thread (\"Already borrowed\")."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* arcfour_type() {
  // Built on the first call and kept for the process, so later calls return the same type object.
  static PyTypeObject* t = make_native_type<ArcfourState>({
      .name = "_marlven.Arcfour",
      .doc = "Arcfour(key)\n--\n\n"
             "The RC4 stream cipher.\n\n"
             "Args:\n"
             "    key: the key, a bytes-like object of 1 to 256 bytes.\n\n"
             "Raises:\n"
             "    TypeError: key is not bytes-like.\n"
             "    ValueError: key is empty or longer than 256 bytes.",
      .new_fn = &arcfour_new,
      .methods = arcfour_methods,
  });
  return t;
}

// ---------------------------------------------------------------- CCITT

struct G4ParserState {
  explicit G4ParserState(CCITTG4Parser p) : parser(std::move(p)) {}
  CCITTG4Parser parser;
  // Taken by every call that changes the parser; the getters only look whether it is busy.
  BorrowFlag flag;
  // Bytes the lines completed so far would take packed (as CCITTFaxDecoder
  // outputs them); bounded like a decoder's output, which bounds the work.
  std::size_t decoded_bytes = 0;
};

struct FaxDecoderState {
  explicit FaxDecoderState(CCITTFaxDecoder d) : decoder(std::move(d)) {}
  CCITTFaxDecoder decoder;
  BorrowFlag flag;
};

// Width (non-negative int) and flags of the two constructors.
bool read_width(PyObject* obj, std::size_t& width) {
  // Read as 64 bits first so that a negative or oversized int is refused by the conversion and not
  // wrapped into a valid width.
  std::uint64_t w = 0;
  if (!extract_u64(obj, "width", w)) return false;
  // Can only be true where size_t is narrower than 64 bits; there the cast below would otherwise
  // drop the high bits and turn 2^32 + 8 into a width of 8.
  if (w > std::numeric_limits<std::size_t>::max()) {
    PyErr_SetString(PyExc_OverflowError, "argument 'width': out of range integral type conversion attempted");
    return false;
  }
  width = static_cast<std::size_t>(w);
  return true;
}

bool read_flag(PyObject* obj, const char* name, bool& out) {
  // out is the flag and the return value is success: an argument left out arrives as null and
  // counts as a valid false, while an extraction error returns false with the exception set.
  out = false;
  return obj == nullptr || extract_bool(obj, name, out);
}

// A parser step's failure (state made inconsistent through the attributes).
PyObject* step_result(const Result<void>& r) {
  if (!r) return raise(PyExc_ValueError, r.error().text());
  Py_RETURN_NONE;
}

PyObject* g4_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"width", "bytealign"};
    PyObject* out[2] = {nullptr, nullptr};
    if (!parse_tuple_args("CCITTG4Parser", args, kwargs, names, 1, out)) return nullptr;
    std::size_t width = 0;
    bool bytealign = false;
    if (!read_width(out[0], width) || !read_flag(out[1], "bytealign", bytealign)) return nullptr;
    auto parser = CCITTG4Parser::create(width, bytealign);
    if (!parser) return raise(PyExc_ValueError, parser.error().text());
    return make_native<G4ParserState>(type, std::move(*parser));
  });
}

// Runs `f(parser)` with the object taken exclusively.
template <class F>
PyObject* with_parser(PyObject* self, F&& f) {
  // The interpreter lock is kept throughout, but the flag is still needed: feedbytes on another
  // thread may hold the parser with the lock released.
  auto& st = native<G4ParserState>(self);
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  return f(st.parser);
}

PyObject* g4_feedbytes(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"data"};
  PyObject* out[1];
  if (!parse_args("feedbytes", args, nargs, kwnames, names, 1, out)) return nullptr;
  auto data = bytes_from_py(out[0], "CCITTG4Parser.feedbytes");
  if (!data) return nullptr;
  auto& st = native<G4ParserState>(self);
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  // The lines a Python parser completes have no reader: they are dropped as
  // they are made, and counted against the decoded-size bound.
  const std::size_t line_bytes = (st.parser.width() + 7) / 8;
  // Set by the sink, which runs without the lock and so cannot raise; the exception follows once
  // the lock is back.
  bool over_limit = false;
  // Called for a completed line; the pixels are ignored and only the line's packed size is
  // counted. Returning false refuses the line.
  const CCITTG4Parser::LineSink sink = [&](std::size_t, std::span<const std::int8_t>) {
    // Compares with the room left rather than adding first, so the sum cannot overflow; the
    // subtraction cannot wrap because decoded_bytes never passes the bound. With 100 bytes of
    // room, a 216-byte line is refused and the count stays as it was.
    if (line_bytes > kMaxDecodedStreamBytes - st.decoded_bytes) {
      over_limit = true;
      return false;
    }
    // The count is kept in the object and lasts across feedbytes calls, so many small feeds share
    // one bound. A line costs its width rounded up to whole bytes: 1728 pixels give 1735 / 8 =
    // 216, 10 pixels give 17 / 8 = 2.
    st.decoded_bytes += line_bytes;
    return true;
  };
  Result<void> r;
  {
    // The object stays taken while the lock is released; the data is ours.
    AllowThreads unlocked;
    r = st.parser.feedbytes(*data, sink);
  }
  // Tested before r, so the limit is reported whatever result the parser gives for a refused line.
  if (over_limit) return raise(PyExc_ValueError, output_limit_error(kMaxDecodedStreamBytes).text());
  return step_result(r);
}

PyObject* g4_do_pass(PyObject* self, PyObject*) {
  return guarded([&] { return with_parser(self, [](CCITTG4Parser& p) { return step_result(p.do_pass()); }); });
}

PyObject* g4_do_vertical(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"dx"};
  PyObject* out[1];
  if (!parse_args("_do_vertical", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::int32_t dx = 0;
  // Signed, since a vertical mode code places the change to the left or to the right of the one on
  // the reference line.
  if (!extract_i32(out[0], "dx", dx)) return nullptr;
  return with_parser(self, [&](CCITTG4Parser& p) { return step_result(p.do_vertical(dx)); });
}

PyObject* g4_do_horizontal(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"n1", "n2"};
  PyObject* out[2];
  if (!parse_args("_do_horizontal", args, nargs, kwnames, names, 2, out)) return nullptr;
  std::uint64_t n1 = 0, n2 = 0;
  if (!extract_u64(out[0], "n1", n1) || !extract_u64(out[1], "n2", n2)) return nullptr;
  return with_parser(self, [&](CCITTG4Parser& p) {
    return step_result(p.do_horizontal(static_cast<std::size_t>(n1), static_cast<std::size_t>(n2)));
  });
}

PyObject* g4_reset_line(PyObject* self, PyObject*) {
  return guarded([&] {
    return with_parser(self, [](CCITTG4Parser& p) -> PyObject* {
      p.reset_line();
      Py_RETURN_NONE;
    });
  });
}

PyObject* g4_get_bits(PyObject* self, PyObject*) {
  return guarded([&] {
    return with_parser(self, [](CCITTG4Parser& p) -> PyObject* {
      auto bits = p.get_bits();
      if (!bits) return raise(PyExc_ValueError, bits.error().text());
      return to_py_str(*bits);
    });
  });
}

// Getters take the object shared: they only fail while a call holds it.
const CCITTG4Parser* shared_parser(PyObject* self) {
  auto& st = native<G4ParserState>(self);
  if (st.flag.busy()) {
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return nullptr;
  }
  // Points into self and holds nothing: the caller has to be done with it while it still has self
  // and the interpreter lock.
  return &st.parser;
}

PyObject* g4_get_color(PyObject* self, void*) {
  const CCITTG4Parser* p = shared_parser(self);
  return p ? to_py(std::int64_t{p->color()}) : nullptr;
}
int g4_set_color(PyObject* self, PyObject* value, void*) {
  return guarded_int([&] {
    // CPython calls a setter with a null value for del, which is refused before value is used.
    // Setters return 0 for success and -1 with an exception set.
    if (!refuse_delete(value)) return -1;
    std::int8_t c = 0;
    // The value is converted before the object is taken, so a failed conversion leaves the parser
    // as it was. Only -128 to 127 fits.
    if (!extract_i8(value, "_color", c)) return -1;
    auto& st = native<G4ParserState>(self);
    auto guard = st.flag.acquire();
    if (!guard) return -1;
    st.parser.set_color(c);
    return 0;
  });
}

PyObject* g4_get_curpos(PyObject* self, void*) {
  const CCITTG4Parser* p = shared_parser(self);
  return p ? to_py(p->curpos()) : nullptr;
}
int g4_set_curpos(PyObject* self, PyObject* value, void*) {
  return guarded_int([&] {
    if (!refuse_delete(value)) return -1;
    std::int64_t pos = 0;
    // The full signed 64-bit range is accepted and handed on; a position that does not suit the
    // line may show up later as the ValueError of a step.
    if (!extract_i64(value, "_curpos", pos)) return -1;
    auto& st = native<G4ParserState>(self);
    auto guard = st.flag.acquire();
    if (!guard) return -1;
    st.parser.set_curpos(pos);
    return 0;
  });
}

PyObject* g4_get_curline(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const CCITTG4Parser* p = shared_parser(self);
    if (!p) return nullptr;
    const auto& line = p->curline();
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(line.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // On failure the Ref drops the partly filled list, whose unset slots are still null and are
      // allowed to be.
      PyObject* v = PyLong_FromLong(line[i]);
      if (!v) return nullptr;
      // Takes over the reference to v, so v must not be released here.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v);
    }
    return list.release();
  });
}

// A sequence of ints (not a str, a dict, a set or an iterator) as 64-bit
// values, at most kMaxCcittWidth of them (no line is longer); false with
// the exception set. Items are read one at a time through strong
// references, so an item's __index__ may change the sequence without harm;
// the length is only a hint.
bool int_list(PyObject* obj, const char* name, std::vector<std::int64_t>& out) {
  // str is refused by name because it would pass the sequence test; its items are strings, not
  // ints.
  if (PyUnicode_Check(obj) || PyDict_Check(obj) || !PySequence_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "expected sequence, got %s", Py_TYPE(obj)->tp_name);
    return argument_error(name);
  }
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) return argument_error(name);
  // Comes before the reserve, so a claimed length cannot ask for more than kMaxCcittWidth entries.
  if (static_cast<std::size_t>(n) > kMaxCcittWidth) {
    PyErr_Format(PyExc_ValueError, "argument '%s': longer than the widest line (%zu pixels)", name, kMaxCcittWidth);
    return false;
  }
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  // n stays fixed. If an item's conversion cuts a list of 5 down to 2, the read at index 2 fails
  // with IndexError and so does the call; items added on the way are not read.
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(obj, i));
    if (!item) return false;
    std::int64_t v = 0;
    if (!extract_i64(item.get(), name, v)) return false;
    out.push_back(v);
  }
  return true;
}

int g4_set_curline(PyObject* self, PyObject* value, void*) {
  return guarded_int([&] {
    if (!refuse_delete(value)) return -1;
    std::vector<std::int64_t> values;
    if (!int_list(value, "_curline", values)) return -1;
    // The whole line is converted before the parser is taken, so one bad item leaves the old line
    // in place.
    std::vector<std::int8_t> line(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The items were read as 64 bits, so the narrowing needs its own check: 127 is stored, 128
      // would turn into -128 in the cast and is refused.
      if (values[i] < INT8_MIN || values[i] > INT8_MAX) {
        PyErr_SetString(PyExc_OverflowError, "argument '_curline': out of range integral type conversion attempted");
        return -1;
      }
      line[i] = static_cast<std::int8_t>(values[i]);
    }
    auto& st = native<G4ParserState>(self);
    auto guard = st.flag.acquire();
    if (!guard) return -1;
    st.parser.set_curline(std::move(line));
    return 0;
  });
}

PyMethodDef g4_methods[] = {
    {"feedbytes", MARLVEN_FASTCALL(g4_feedbytes), kFast,
     "feedbytes($self, data)\n--\n\n"
     "Decode Group 4 coded bits (most significant first); completed lines are discarded.\n\n"
     "An end-of-facsimile code stops reading the rest of data.\n\n"
     "Args:\n"
     "    data: the coded bytes, any bytes-like object.\n\n"
     "Returns:\n"
     "    None.\n\n"
     "Raises:\n"
     "    TypeError: data is not bytes-like.\n"
     "    ValueError: the lines decoded would pass the decoded-size limit, or the state set\n"
     "        through the underscore attributes is inconsistent.\n"
     "    RuntimeError: the object is in use by another thread (\"Already borrowed\")."},
    {"_do_pass", g4_do_pass, METH_NOARGS, "_do_pass($self)\n--\n\n"},
    {"_do_vertical", MARLVEN_FASTCALL(g4_do_vertical), kFast, "_do_vertical($self, dx)\n--\n\n"},
    {"_do_horizontal", MARLVEN_FASTCALL(g4_do_horizontal), kFast, "_do_horizontal($self, n1, n2)\n--\n\n"},
    {"_reset_line", g4_reset_line, METH_NOARGS, "_reset_line($self)\n--\n\n"},
    {"_get_bits", g4_get_bits, METH_NOARGS, "_get_bits($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g4_getset[] = {
    {"_color", g4_get_color, g4_set_color, nullptr, nullptr},
    {"_curpos", g4_get_curpos, g4_set_curpos, nullptr, nullptr},
    {"_curline", g4_get_curline, g4_set_curline, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject* g4_type() {
  static PyTypeObject* t = make_native_type<G4ParserState>({
      .name = "_marlven.CCITTG4Parser",
      .doc = "CCITTG4Parser(width, bytealign=False)\n--\n\n"
             "A CCITT Group 4 (T.6) decoder state machine.\n\n"
             "Args:\n"
             "    width: pixels per line (int, 1 to the widest line allowed).\n"
             "    bytealign: each coded line starts on a byte boundary (default False).\n\n"
             "Raises:\n"
             "    TypeError: width is not an int or bytealign is not a bool.\n"
             "    OverflowError: width is negative or too large for an int.\n"
             "    ValueError: width is 0 or wider than the widest line allowed.",
      .new_fn = &g4_new,
      .methods = g4_methods,
      .getset = g4_getset,
  });
  return t;
}

PyObject* fax_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"width", "bytealign", "reversed"};
    // bytealign and reversed stay null when left out and then read as false.
    PyObject* out[3] = {nullptr, nullptr, nullptr};
    if (!parse_tuple_args("CCITTFaxDecoder", args, kwargs, names, 1, out)) return nullptr;
    std::size_t width = 0;
    bool bytealign = false, reversed = false;
    if (!read_width(out[0], width) || !read_flag(out[1], "bytealign", bytealign) ||
        !read_flag(out[2], "reversed", reversed))
      return nullptr;
    // The output bound goes into the decoder itself, which keeps the lines; CCITTG4Parser is used
    // without keeping any and needs the counting sink of g4_feedbytes instead.
    auto decoder = CCITTFaxDecoder::create(width, bytealign, reversed, kDecodeLimit);
    if (!decoder) return raise(PyExc_ValueError, decoder.error().text());
    return make_native<FaxDecoderState>(type, std::move(*decoder));
  });
}

PyObject* fax_feedbytes(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"data"};
  PyObject* out[1];
  if (!parse_args("feedbytes", args, nargs, kwnames, names, 1, out)) return nullptr;
  auto& st = native<FaxDecoderState>(self);
  // Taken before data is converted, unlike in g4_feedbytes: on a busy decoder the RuntimeError
  // comes first, even when data has the wrong type.
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  auto data = bytes_from_py(out[0], "CCITTFaxDecoder.feedbytes");
  if (!data) return nullptr;
  Result<void> r;
  {
    // The object stays taken while the lock is released; the data is ours.
    AllowThreads unlocked;
    r = st.decoder.feedbytes(*data);
  }
  return step_result(r);
}

// bits_from_py: bytes-like, or a sequence of ints; every non-zero value is 1.
std::optional<std::vector<std::int8_t>> bits_from_py(PyObject* obj) {
  std::vector<std::int8_t> out;
  // Tried first, since bytes would also pass as a sequence of ints but can be copied whole. The
  // bytes 00 05 FF become 0, 1, 1; one byte is one pixel, not eight.
  if (auto bytes = copy_unsigned_bytes(obj)) {
    out.reserve(bytes->size());
    for (std::uint8_t b : *bytes) out.push_back(b != 0 ? 1 : 0);
    return out;
  }
  std::vector<std::int64_t> values;
  if (!PyUnicode_Check(obj)) {
    if (int_list(obj, "bits", values)) {
      out.reserve(values.size());
      // Negative values count as set too: [0, -3, 7] becomes 0, 1, 1.
      for (std::int64_t v : values) out.push_back(v != 0 ? 1 : 0);
      return out;
    }
    if (PyErr_ExceptionMatches(PyExc_ValueError)) return std::nullopt;  // longer than any line
  }
  // Replaces whatever int_list raised, such as an item's TypeError or OverflowError, with one
  // message that names both accepted forms.
  PyErr_Clear();
  PyErr_SetString(PyExc_TypeError, "bits must be bytes-like or a sequence of ints");
  return std::nullopt;
}

PyObject* fax_output_line(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"y", "bits"};
  PyObject* out[2];
  if (!parse_args("output_line", args, nargs, kwnames, names, 2, out)) return nullptr;
  std::uint64_t y = 0;
  // Converted and range-checked although the line number has no effect on the output, so a
  // negative y is still an error.
  if (!extract_u64(out[0], "y", y)) return nullptr;
  // Done before the decoder is taken, because reading a sequence can run Python code, which may
  // itself use this decoder.
  auto bits = bits_from_py(out[1]);
  if (!bits) return nullptr;
  auto& st = native<FaxDecoderState>(self);
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  return step_result(st.decoder.output_line(static_cast<std::size_t>(y), *bits));
}

PyObject* fax_close(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto& st = native<FaxDecoderState>(self);
    auto guard = st.flag.acquire();
    if (!guard) return nullptr;
    // The bytes object is built while the guard is held, so no other call can append during the
    // copy.
    return to_py_bytes(st.decoder.close());
  });
}

PyMethodDef fax_methods[] = {
    {"feedbytes", MARLVEN_FASTCALL(fax_feedbytes), kFast,
     "feedbytes($self, data)\n--\n\n"
     "Decode Group 4 coded bits and append every completed line to the output.\n\n"
     "Args:\n"
     "    data: the coded bytes, any bytes-like object.\n\n"
     "Returns:\n"
     "    None.\n\n"
     "Raises:\n"
     "    TypeError: data is not bytes-like.\n"
     "    ValueError: the output would pass the decoded-size limit (lines appended before\n"
     "        are kept).\n"
     "    RuntimeError: the object is in use by another thread (\"Already borrowed\")."},
    {"output_line", MARLVEN_FASTCALL(fax_output_line), kFast,
     "output_line($self, y, bits)\n--\n\n"
     "Append one line of pixels to the output, packed and padded to whole bytes.\n\n"
     "Args:\n"
     "    y: the line number (non-negative int); not used.\n"
     "    bits: the pixels, bytes-like or a sequence of ints; non-zero is a set bit (a 1 for\n"
     "        white unless reversed).\n\n"
     "Returns:\n"
     "    None.\n\n"
     "Raises:\n"
     "    TypeError: y is not an int, or bits is neither bytes-like nor a sequence of ints.\n"
     "    OverflowError: y is negative or too large.\n"
     "    ValueError: bits is longer than the widest line, or the output would pass the\n"
     "        decoded-size limit.\n"
     "    RuntimeError: the object is in use by another thread (\"Already borrowed\")."},
    {"close", fax_close, METH_NOARGS,
     "close($self)\n--\n\n"
     "All output so far; the decoder stays usable.\n\n"
     "Returns:\n"
     "    The packed lines (bytes).\n\n"
     "Raises:\n"
     "    RuntimeError: the object is in use by another thread (\"Already borrowed\")."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* fax_type() {
  static PyTypeObject* t = make_native_type<FaxDecoderState>({
      .name = "_marlven.CCITTFaxDecoder",
      .doc = "CCITTFaxDecoder(width, bytealign=False, reversed=False)\n--\n\n"
             "Decodes CCITT Group 4 data into packed lines, most significant bit first.\n\n"
             "Args:\n"
             "    width: pixels per line (int, 1 to the widest line allowed).\n"
             "    bytealign: each coded line starts on a byte boundary (default False).\n"
             "    reversed: write 1 bits for black instead of white (default False).\n\n"
             "Raises:\n"
             "    TypeError: width is not an int, or a flag is not a bool.\n"
             "    OverflowError: width is negative or too large for an int.\n"
             "    ValueError: width is 0 or wider than the widest line allowed.",
      .new_fn = &fax_new,
      .methods = fax_methods,
  });
  return t;
}

// Listed for module_add_functions up to the row of nulls. unpad_aes is kept out because it is
// registered on its own through register_unpad_aes.
PyMethodDef codec_functions[] = {
    {"ascii85decode", MARLVEN_FASTCALL(py_ascii85decode), kFast,
     "ascii85decode(data)\n--\n\n"
     "Decode ASCII85 data.\n\n"
     "A leading <~ is dropped and the data ends at its first ~; z stands for four zero bytes.\n\n"
     "Args:\n"
     "    data: the encoded bytes, any bytes-like object.\n\n"
     "Returns:\n"
     "    The decoded bytes.\n\n"
     "Raises:\n"
     "    TypeError: data is not bytes-like.\n"
     "    ValueError: the output would pass the decoded-size limit (\"ascii85decode failed: ...\")."},
    {"asciihexdecode", MARLVEN_FASTCALL(py_asciihexdecode), kFast,
     "asciihexdecode(data)\n--\n\n"
     "Decode ASCIIHex data.\n\n"
     "Hex digits pair into bytes up to the first >; other characters are skipped; a lone final\n"
     "digit gives its high nibble.\n\n"
     "Args:\n"
     "    data: the encoded bytes, any bytes-like object.\n\n"
     "Returns:\n"
     "    The decoded bytes.\n\n"
     "Raises:\n"
     "    TypeError: data is not bytes-like.\n"
     "    ValueError: the output would pass the decoded-size limit (\"asciihexdecode failed: ...\")."},
    {"lzwdecode", MARLVEN_FASTCALL(py_lzwdecode), kFast,
     "lzwdecode(data)\n--\n\n"
     "Decode LZW data with early change (the PDF default).\n\n"
     "Decoding stops at the end-of-data code, the end of the input or the first bad code; the\n"
     "bytes made until then are the result.\n\n"
     "Args:\n"
     "    data: the encoded bytes, any bytes-like object.\n\n"
     "Returns:\n"
     "    The decoded bytes.\n\n"
     "Raises:\n"
     "    TypeError: data is not bytes-like.\n"
     "    ValueError: the output would pass the decoded-size limit (\"lzwdecode failed: ...\")."},
    {"lzwdecode_with_earlychange", MARLVEN_FASTCALL(py_lzwdecode_with_earlychange), kFast,
     "lzwdecode_with_earlychange(data, early_change=1)\n--\n\n"
     "Decode LZW data, choosing when the code width grows.\n\n"
     "Decoding stops at the end-of-data code, the end of the input or the first bad code; the\n"
     "bytes made until then are the result.\n\n"
     "Args:\n"
     "    data: the encoded bytes, any bytes-like object.\n"
     "    early_change: 1 (default) to widen codes one code early, as PDF's EarlyChange 1; 0 not to.\n\n"
     "Returns:\n"
     "    The decoded bytes.\n\n"
     "Raises:\n"
     "    TypeError: data is not bytes-like or early_change is not an int.\n"
     "    OverflowError: early_change does not fit in 32 bits.\n"
     "    ValueError: the output would pass the decoded-size limit (\"lzwdecode failed: ...\")."},
    {"rldecode", MARLVEN_FASTCALL(py_rldecode), kFast,
     "rldecode(data)\n--\n\n"
     "Decode RunLength data.\n\n"
     "Decoding stops at the end-of-data byte (128) or the end of the input; a truncated run is\n"
     "dropped.\n\n"
     "Args:\n"
     "    data: the encoded bytes, any bytes-like object.\n\n"
     "Returns:\n"
     "    The decoded bytes.\n\n"
     "Raises:\n"
     "    TypeError: data is not bytes-like.\n"
     "    ValueError: the output would pass the decoded-size limit (\"rldecode failed: ...\")."},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* unpad_aes_impl(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"data"};
  PyObject* out[1];
  if (!parse_args("unpad_aes", args, nargs, kwnames, names, 1, out)) return nullptr;
  auto data = copy_unsigned_bytes(out[0]);
  if (!data) return raise(PyExc_TypeError, "expected bytes-like object");
  // Runs with the lock held. By the rule in the docstring, 16 bytes ending in 04 04 04 04 come
  // back as 12, while a last byte of 0 or 17 changes nothing.
  return to_py_bytes(unpad_aes(*data));
}

// Has static storage because the function object made from it keeps pointing at it.
PyMethodDef unpad_aes_def = {"unpad_aes", MARLVEN_FASTCALL(unpad_aes_impl), kFast,
                             "unpad_aes(data)\n--\n\n"
                             "Remove the padding from decrypted AES data.\n\n"
                             "When the last byte n is 1 to 16 and the last n bytes all equal n, they are\n"
                             "dropped; otherwise the data comes back whole.\n\n"
                             "Args:\n"
                             "    data: the decrypted bytes, a bytes-like object of unsigned bytes.\n\n"
                             "Returns:\n"
                             "    The bytes without their padding.\n\n"
                             "Raises:\n"
                             "    TypeError: data is not bytes-like."};

}  // namespace

// Adds the functions, then the types, and stops at the first failure with false; this function
// does not take back what was added before, so the caller has to treat the whole registration as
// failed.
bool register_codec(PyObject* module) {
  if (!module_add_functions(module, codec_functions)) return false;
  PyTypeObject* arcfour = arcfour_type();
  if (!arcfour || !module_add_type(module, "Arcfour", arcfour)) return false;
  PyTypeObject* g4 = g4_type();
  if (!g4 || !module_add_type(module, "CCITTG4Parser", g4)) return false;
  PyTypeObject* fax = fax_type();
  return fax && module_add_type(module, "CCITTFaxDecoder", fax);
}

// Separate from register_codec so that the utility area can add unpad_aes at its own place in the
// order.
bool register_unpad_aes(PyObject* module) { return module_add_function(module, &unpad_aes_def); }

}  // namespace marlven::py
