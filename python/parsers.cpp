/*
 * Turns Python arguments into byte buffers and exposes PostScript and PDF parsing to Python
 * through native classes and module functions. The parser constructors pass their argument through
 * read_bytes_and_path, which copies the whole input, so a parser does not depend on the Python
 * object it came from. Each read then takes the parser's borrow flag, advances the core parser and
 * converts the result to a Python tuple or an exception. LIT and KWD reach their objects through
 * process-wide intern tables, while the class constructors make fresh ones. The register functions
 * at the end attach the classes and functions to the module.
 */
#include "parsers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "areas.hpp"
#include "convert.hpp"
#include "os_errors.hpp"
#include "parser/lexer.hpp"
#include "parser/pdf_parser.hpp"
#include "utils/text.hpp"

namespace marlven::py {

// ---------------------------------------------------------------- input

namespace {

// Holds one buffer export of a Python object for as long as any SharedBytes
// view over it lives. The last holder may be any thread: a core worker, a
// Python thread with the lock released. The export is released through
// PythonEntry, and leaked once the interpreter is shutting down (the process
// is ending and Python may no longer be entered).
struct BufferOwner {
  // Zero-initialised so that a null `obj` means no export is held. The destructor relies on this,
  // and code that fails to get an export or releases it early must set `obj` back to null.
  Py_buffer view{};
  ~BufferOwner() {
    if (!view.obj) return;
    with_python([&] { PyBuffer_Release(&view); });
  }
};

// Flattens any export, strided ones included, into an independent C-order copy. On failure the
// Python exception stays set, and the callers choose whether to pass it on or replace it.
std::optional<Bytes> copy_buffer(PyObject* obj) {
  Py_buffer view;
  if (PyObject_GetBuffer(obj, &view, PyBUF_FULL_RO) != 0) return std::nullopt;
  // `len` counts bytes, not items: an array of three 8-byte doubles gives 24.
  Bytes out(static_cast<std::size_t>(view.len));
  int rc = PyBuffer_ToContiguous(out.data(), &view, view.len, 'C');
  // Released before `rc` is looked at, so both outcomes drop the export. A bytearray, for one,
  // cannot be resized while an export is held.
  PyBuffer_Release(&view);
  if (rc != 0) return std::nullopt;
  return out;
}

// True when the memory behind `obj`'s buffer can never change: a bytes
// object, or a memory view over one. A read-only view says only that this
// view cannot write; the owner (a bytearray, a writable array) still can.
bool immutable_owner(PyObject* obj) {
  if (PyBytes_Check(obj)) return true;
  if (!PyMemoryView_Check(obj)) return false;
  // Null for a memory view made over raw memory with no exporting object. Nothing is known about
  // who may write there, so the answer is false and the caller copies.
  PyObject* base = PyMemoryView_GET_BASE(obj);  // the exporting object
  return base != nullptr && PyBytes_Check(base);
}

// Follows symbolic links, so a link to a regular file counts. If stat fails for whatever reason,
// the answer is false.
bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The UTF-8 text of a str, NULs included; nullopt with the exception set.
std::optional<std::string> utf8_of(PyObject* str) {
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(str, &n);
  // Fails for a str with lone surrogates, which has no UTF-8 form.
  if (!utf8) return std::nullopt;
  return std::string(utf8, static_cast<std::size_t>(n));
}

// What reading the file at `path` gave: its bytes; nothing but the refusal
// when no regular file is there (missing, a directory, a FIFO, a socket, a
// device); or the errno of a regular file that cannot be read. The open
// never waits on the kind of file: a FIFO put in place of a file between a
// check and the open would otherwise block the reader for good.
struct FileRead {
  // Set even for an empty file, where it holds zero bytes. Callers must test the optional and not
  // the size.
  std::optional<Bytes> data;
  int error_number = 0;
  std::optional<RegularFileError> refused;
};

// Runs with the interpreter lock released, so it must not touch the Python API. Failures travel
// back as values, and the caller raises them once it holds the lock again.
FileRead read_whole_file(const std::string& path) {
  auto file = RegularFile::open(path);
  if (!file) {
    const int err = file.error().error_number;
    // Refused for what it is, or not there at all: no regular file to read.
    // Otherwise (EACCES, ...) an existing regular file that cannot be
    // read is an error; stat tells without opening it.
    if (err == 0 || err == EISDIR || !is_regular_file(path)) return {std::nullopt, 0, std::move(file.error())};
    // For example, a regular file without read permission arrives here with EACCES, while a
    // missing one has already left as a refusal because stat fails on it too.
    return {std::nullopt, err, std::nullopt};
  }
  Bytes data;
  // The size is only a reservation hint. The loop reads until read() returns 0, so a file that
  // reports size 0 or changes length meanwhile is still read to its actual end.
  if (file->size() > 0) data.reserve(static_cast<std::size_t>(file->size()));
  std::uint8_t buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(file->fd(), buf, sizeof buf);
    if (n < 0) {
      // A signal arriving before any byte was transferred is no failure, so the read is tried
      // again.
      if (errno == EINTR) continue;
      return {std::nullopt, errno, std::nullopt};
    }
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  return {std::move(data), 0, std::nullopt};
}

}  // namespace

// Gives the core a view of the caller's memory when that memory cannot change, and a private copy
// otherwise. Returns nullopt with a Python exception set on failure. Paths and file objects are
// not read here; they only shape the error text.
std::optional<SharedBytes> pdf_input_from_py(PyObject* obj, std::string_view path_call) {
  auto owner = std::make_shared<BufferOwner>();
  if (PyObject_GetBuffer(obj, &owner->view, PyBUF_FULL_RO) != 0) {
    // Nothing was exported, so the owner's destructor must find nothing to release.
    owner->view.obj = nullptr;
    PyErr_Clear();
    std::string text = "data must be a bytes-like object";
    // A file name given as data is a common slip: say where it belongs.
    const int path_like = PyUnicode_Check(obj) ? 1 : PyObject_HasAttrString(obj, "__fspath__");
    if (path_like == 1) {
      text += ", not a path (to read a file, call ";
      text += path_call;
      text += ")";
    } else if (PyObject_HasAttrString(obj, "read") == 1) {
      // An open file: its bytes, or its name given to the path call.
      text += ", not a file object (pass the file's bytes (f.read()) or use ";
      text += path_call;
      text += ")";
    }
    raise(PyExc_TypeError, text);
    return std::nullopt;
  }
  // Shared only when nobody can change the bytes under the document; copied
  // otherwise.
  if (immutable_owner(obj) && PyBuffer_IsContiguous(&owner->view, 'C')) {
    // Pointer and size are taken out before `owner` is moved. Inside the call the order of
    // evaluating the arguments is unspecified, so `owner` could already be null there. The address
    // stays valid because the owner keeps the export open.
    auto* data = static_cast<const std::uint8_t*>(owner->view.buf);
    auto size = static_cast<std::size_t>(owner->view.len);
    return SharedBytes::view(std::move(owner), data, size);
  }
  // Also reached by immutable memory with gaps: memoryview(b"abcdef")[::2] rests on a bytes object
  // but is not contiguous, and it is copied as "ace".
  Bytes copy(static_cast<std::size_t>(owner->view.len));
  int rc = PyBuffer_ToContiguous(copy.data(), &owner->view, owner->view.len, 'C');
  PyBuffer_Release(&owner->view);
  // Marks the export as already released, since the owner's destructor would otherwise release it
  // a second time.
  owner->view.obj = nullptr;
  if (rc != 0) return std::nullopt;
  return SharedBytes::from_vector(std::move(copy));
}

// Tries the kinds of input in a fixed order, and the first that fits wins. `refuse_missing_path`
// matters only for a path with no regular file behind it: true raises an error naming the path,
// false goes on to the file-like step, where a plain str ends in the TypeError because it has no
// read().
std::optional<BytesAndPath> read_bytes_and_path(PyObject* obj, bool refuse_missing_path) {
  // 1. Bytes-like: always data, never a file name.
  if (PyObject_CheckBuffer(obj)) {
    auto bytes = copy_buffer(obj);
    if (!bytes) return std::nullopt;
    return BytesAndPath{std::move(*bytes), std::nullopt};
  }
  // 2. Path-like naming an existing regular file.
  if (PyUnicode_Check(obj) || PyObject_HasAttrString(obj, "__fspath__")) {
    std::string path;
    // The system would take the text before a NUL as the whole path.
    if (!extract_path(obj, nullptr, path)) return std::nullopt;
    // Declared outside the block so that the result outlives the unlocked section. Raising needs
    // the interpreter lock, which is held again once the block ends.
    FileRead read;
    {
      AllowThreads unlocked;
      read = read_whole_file(path);
    }
    if (read.error_number != 0) {
      raise_os_error("failed to read " + path + ": ", read.error_number, path);
      return std::nullopt;
    }
    // An empty file also returns here, with zero bytes and its path, and does not fall through to
    // the file-like step.
    if (read.data) return BytesAndPath{std::move(*read.data), std::move(path)};
    if (refuse_missing_path && read.refused) {
      raise_regular_file_error("Failed to open PDF: ", "Failed to mmap PDF: ", *read.refused, path);
      return std::nullopt;
    }
  }
  // 3. File-like.
  Ref read = Ref::steal(PyObject_GetAttrString(obj, "read"));
  if (!read) {
    // Only a missing attribute is reworded. Another exception raised while looking up `read`
    // reaches the caller unchanged.
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      PyErr_SetString(PyExc_TypeError, "expected bytes-like object, file-like object, or path-like");
    }
    return std::nullopt;
  }
  // Stays null when tell() is missing, fails, or gives something other than a non-negative integer
  // that fits 64 bits. The stream is then read without being moved back.
  Ref position;
  {
    Ref pos = Ref::steal(PyObject_CallMethod(obj, "tell", nullptr));
    if (pos && PyLong_Check(pos.get())) {
      // -1 is both a possible value and the error signal, so the pending exception tells them
      // apart. A real -1 is then rejected by the `v >= 0` test.
      long long v = PyLong_AsLongLong(pos.get());
      if (!(v == -1 && PyErr_Occurred()) && v >= 0) position = pos;
    }
    // Clears whatever tell() or the conversion left behind, because read() must not be called with
    // an exception pending.
    PyErr_Clear();
  }
  // Reads from the current position, not from the start. With a 100-byte file standing at 40, the
  // data is the last 60 bytes, parser offsets count from there, and the seek below returns the
  // file to 40.
  Ref content = Ref::steal(PyObject_CallNoArgs(read.get()));
  if (!content) return std::nullopt;
  Bytes data;
  // Must come before the fallback below: ps_name_to_bytes accepts a str as its UTF-8, so a file
  // opened in text mode would otherwise pass as data.
  if (PyUnicode_Check(content.get())) {
    PyErr_Format(PyExc_TypeError, "expected bytes from read(), got str");
    return std::nullopt;
  }
  if (auto bytes = copy_buffer(content.get())) {
    data = std::move(*bytes);
  } else {
    // A result without a buffer may still be a sequence of byte values: the list [37, 80] becomes
    // the two bytes "%P".
    PyErr_Clear();
    auto seq = ps_name_to_bytes(content.get(), "read");  // a sequence of byte values
    if (!seq) return std::nullopt;
    data.assign(seq->begin(), seq->end());
  }
  if (position) {
    Ref ignored = Ref::steal(PyObject_CallMethod(obj, "seek", "O", position.get()));
    // A failed seek is ignored, since the content has already been read in full.
    PyErr_Clear();
  }
  std::optional<std::string> path;
  // The name is optional information, so problems with it never fail the call. io.BytesIO has no
  // `name`, and a file opened from a descriptor has an integer one; both simply leave `path`
  // empty.
  Ref name = Ref::steal(PyObject_GetAttrString(obj, "name"));
  if (name && PyUnicode_Check(name.get())) {
    // A name holding a NUL names no file: the system would read a shorter one.
    auto text = utf8_of(name.get());
    if (text && text->find('\0') == std::string::npos && is_regular_file(*text)) path = std::move(*text);
  }
  PyErr_Clear();
  return BytesAndPath{std::move(data), std::move(path)};
}

// ---------------------------------------------------------------- PSLiteral and PSKeyword

namespace {

// Serves both classes, so keywords print with the slash too. The decoding is lossy so that a name
// that is not valid UTF-8 still has a repr.
PyObject* name_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    const std::string& name = native<std::string>(self);
    Ref body = Ref::steal(decode_utf8_lossy(as_bytes(name)));
    if (!body) return nullptr;
    return PyUnicode_FromFormat("/%U", body.get());
  });
}

// Gives the raw bytes, so names whose lossy repr looks the same can still be told apart.
PyObject* name_get(PyObject* self, void*) {
  const std::string& name = native<std::string>(self);
  return to_py_bytes(as_bytes(name));
}

// Makes a new object on each call without consulting the intern tables. `Literal` only selects the
// name used in argument errors.
template <bool Literal>
PyObject* name_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"name"};
    PyObject* out[1];
    if (!parse_tuple_args(Literal ? "PSLiteral" : "PSKeyword", args, kwargs, names, 1, out)) return nullptr;
    auto bytes = ps_name_to_bytes(out[0]);
    if (!bytes) return nullptr;
    return make_native<std::string>(type, std::move(*bytes));
  });
}

// The null setter makes `name` read-only. Interned objects depend on this: a changed name would no
// longer match the key it is stored under.
PyGetSetDef name_getset[] = {
    {"name", name_get, nullptr, "The name's bytes (bytes).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <bool Literal>
PyTypeObject* make_name_type() {
  return make_native_type<std::string>({
      .name = Literal ? "_marlven.PSLiteral" : "_marlven.PSKeyword",
      .doc = Literal ? "PSLiteral(name)\n--\n\nPostScript literal name.\n\n"
                       "Not interned: use LIT for the one shared object per name. repr gives /name.\n\n"
                       "Args:\n"
                       "    name: the name as str (its UTF-8), bytes-like, or a sequence of byte values.\n\n"
                       "Raises:\n"
                       "    TypeError: name is none of these."
                     : "PSKeyword(name)\n--\n\nPostScript keyword.\n\n"
                       "Not interned: use KWD for the one shared object per name. repr gives /name.\n\n"
                       "Args:\n"
                       "    name: the name as str (its UTF-8), bytes-like, or a sequence of byte values.\n\n"
                       "Raises:\n"
                       "    TypeError: name is none of these.",
      .new_fn = &name_new<Literal>,
      .repr = &name_repr,
      .getset = name_getset,
  });
}

// One table per kind. Lookups and insertions happen under the table's lock;
// the lock is never held while Python code may run (object creation happens
// outside it, and a racing creator's object is discarded in favour of the
// one stored first), so every distinct name still maps to exactly one object.
class InternTable {
 public:
  // Returns a new reference, or null on failure. The lock is taken twice, for the lookup and for
  // the insertion, with the object created in between.
  PyObject* get(std::string name, PyTypeObject* type) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = map_.find(name);
      if (it != map_.end()) return Py_NewRef(it->second);
    }
    if (!type) return nullptr;
    // `name` is copied here and not moved, because it is still needed as the key below.
    PyObject* fresh = make_native<std::string>(type, name);
    if (!fresh) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // try_emplace leaves an existing entry alone. If two threads both miss "Foo" and both create
    // an object, the first to get here stores its own; the second sees `inserted` false, drops its
    // object and returns the stored one.
    auto [it, inserted] = map_.try_emplace(std::move(name), fresh);
    if (!inserted) {
      Py_DECREF(fresh);  // no Python code runs: a plain object without finaliser
      return Py_NewRef(it->second);
    }
    return Py_NewRef(fresh);  // the table keeps its own reference forever
  }

 private:
  std::mutex mutex_;
  // Owns one reference to each value. Entries are never erased, so the map grows with every
  // distinct name and a stored pointer stays valid.
  std::unordered_map<std::string, PyObject*> map_;
};

// Process-wide and never destroyed: the objects they hold must outlive
// interpreter shutdown ordering.
InternTable& literal_table() {
  static auto* t = new InternTable();
  return *t;
}
// Separate from the literal table, so a literal and a keyword with the same bytes are different
// objects of different classes.
InternTable& keyword_table() {
  static auto* t = new InternTable();
  return *t;
}

}  // namespace

// The class is made once and the same pointer is returned from then on, so the module's class and
// that of the interned objects are one and the same.
PyTypeObject* psliteral_type() {
  static PyTypeObject* t = make_name_type<true>();
  return t;
}
PyTypeObject* pskeyword_type() {
  static PyTypeObject* t = make_name_type<false>();
  return t;
}

// The type is evaluated as an argument, so a class created on first use is made before the table's
// lock is taken.
PyObject* intern_psliteral(std::string name) { return literal_table().get(std::move(name), psliteral_type()); }
PyObject* intern_pskeyword(std::string name) { return keyword_table().get(std::move(name), pskeyword_type()); }

// ---------------------------------------------------------------- parser classes

namespace {

struct BaseParserState {
  explicit BaseParserState(Bytes data) : parser(SharedBytes::from_vector(std::move(data))) {}
  PSBaseParser parser;
  // Held during each call that moves the parser. A second call arriving meanwhile gets an
  // exception instead of a half-updated position.
  BorrowFlag flag;
};

struct StackParserState {
  explicit StackParserState(Bytes data) : parser(SharedBytes::from_vector(std::move(data))) {}
  PSStackParser parser;
  BorrowFlag flag;
};

// `data` must stay declared before `parser`: members are initialised in declaration order, and the
// parser is built from it.
struct PdfParserState {
  PdfParserState(Bytes bytes, std::optional<std::string> p)
      : data(SharedBytes::from_vector(std::move(bytes))), parser(data), path(std::move(p)) {}
  SharedBytes data;
  PDFParser parser;
  std::optional<std::string> path;
  BorrowFlag flag;
};

template <class State>
PyObject* parser_new(PyTypeObject* type, PyObject* args, PyObject* kwargs, const char* name) {
  static const char* const names[] = {"fp"};
  PyObject* out[1];
  if (!parse_tuple_args(name, args, kwargs, names, 1, out)) return nullptr;
  auto input = read_bytes_and_path(out[0]);
  if (!input) return nullptr;
  // This has to be a compile-time branch, because the other states have no constructor taking a
  // path. For them the path is dropped.
  if constexpr (std::is_same_v<State, PdfParserState>) {
    return make_native<State>(type, std::move(input->data), std::move(input->path));
  } else {
    return make_native<State>(type, std::move(input->data));
  }
}

// (position, token) or the matching companion exception.
PyObject* token_result(const TokenResult& r) {
  // The outer result tells malformed input from success, and the inner optional tells the end of
  // input from a token. The outer one must be tested first, as an error holds no optional to look
  // into.
  if (!r) return raise_ps_exception("PSSyntaxError", r.error().message());
  if (!*r) return raise_ps_exception("PSEOF", "Unexpected EOF");
  Ref value = Ref::steal(pstoken_to_py((*r)->token));
  if (!value) return nullptr;
  // "O" adds its own reference for the tuple, so `value` still gives up its own when it goes out
  // of scope.
  return Py_BuildValue("(nO)", static_cast<Py_ssize_t>((*r)->pos), value.get());
}

// The guard lives until the lambda returns, so the borrow also covers the conversion of the token
// to Python objects. A refused borrow returns null before the parser is touched.
PyObject* base_nexttoken(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto& st = native<BaseParserState>(self);
    auto guard = st.flag.acquire();
    if (!guard) return nullptr;
    return token_result(st.parser.next_token());
  });
}

PyObject* base_tell(PyObject* self, PyObject*) {
  auto& st = native<BaseParserState>(self);
  return PyLong_FromSize_t(st.parser.tell());
}

PyObject* base_seek(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"pos"};
  PyObject* out[1];
  if (!parse_args("seek", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::uint64_t pos = 0;
  // The argument is converted before the borrow is taken, so a bad offset leaves the position as
  // it was.
  if (!extract_u64(out[0], "pos", pos)) return nullptr;
  auto& st = native<BaseParserState>(self);
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  st.parser.set_pos(static_cast<std::size_t>(pos));
  Py_RETURN_NONE;
}

PyObject* stack_nextobject(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto& st = native<StackParserState>(self);
    auto guard = st.flag.acquire();
    if (!guard) return nullptr;
    return token_result(st.parser.next_object());
  });
}

PyObject* pdf_nextobject(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto& st = native<PdfParserState>(self);
    auto guard = st.flag.acquire();
    if (!guard) return nullptr;
    // Taken before parsing, because parse_object moves the parser on. It is therefore the offset
    // where this read began.
    std::size_t pos = st.parser.tell();
    auto obj = st.parser.parse_object();
    // There is no separate end-of-input result here, unlike in token_result: running out of data
    // also raises PSSyntaxError, so a reading loop cannot wait for PSEOF.
    if (!obj) return raise_ps_exception("PSSyntaxError", obj.error().message());
    Ref value = Ref::steal(pdf_object_to_py_simple(*obj));
    if (!value) return nullptr;
    return Py_BuildValue("(nO)", static_cast<Py_ssize_t>(pos), value.get());
  });
}

// Reads the stored input and not the parser, so the result is the same however far parsing has
// got.
PyObject* pdf_get_data(PyObject* self, PyObject*) {
  auto& st = native<PdfParserState>(self);
  return to_py_bytes(st.data.span());
}

PyObject* pdf_get_path(PyObject* self, PyObject*) {
  auto& st = native<PdfParserState>(self);
  if (!st.path) Py_RETURN_NONE;
  // Decoded as the path was encoded (extract_path), so any name round-trips.
  return PyUnicode_DecodeFSDefaultAndSize(st.path->data(), static_cast<Py_ssize_t>(st.path->size()));
}

// The constructor slot has no room for a state type or a class name, so this wrapper and the two
// below bind them for parser_new.
PyObject* new_base(PyTypeObject* t, PyObject* a, PyObject* k) {
  return guarded([&] { return parser_new<BaseParserState>(t, a, k, "PSBaseParser"); });
}
PyObject* new_stack(PyTypeObject* t, PyObject* a, PyObject* k) {
  return guarded([&] { return parser_new<StackParserState>(t, a, k, "PSStackParser"); });
}
PyObject* new_pdf(PyTypeObject* t, PyObject* a, PyObject* k) {
  return guarded([&] { return parser_new<PdfParserState>(t, a, k, "PDFParser"); });
}

// CPython keeps pointers into this table, so it must have static lifetime, and the null row marks
// its end. The text before "--" in each entry is what Python shows as the method's signature.
PyMethodDef base_methods[] = {
    {"nexttoken", base_nexttoken, METH_NOARGS,
     "nexttoken($self)\n--\n\n"
     "Read the next token.\n\n"
     "Returns:\n"
     "    (pos, token): the token's byte offset and the token (int, float, bool, bytes for a\n"
     "    string, PSLiteral, PSKeyword).\n\n"
     "Raises:\n"
     "    kestoril.psexceptions.PSEOF: no token is left.\n"
     "    kestoril.psexceptions.PSSyntaxError: the input is malformed.\n"
     "    RuntimeError: the parser is in use by another thread (\"Already borrowed\")."},
    {"tell", base_tell, METH_NOARGS,
     "tell($self)\n--\n\n"
     "The byte offset the next read starts at.\n\n"
     "Returns:\n"
     "    The offset (int)."},
    {"seek", MARLVEN_FASTCALL(base_seek), kFast,
     "seek($self, pos)\n--\n\n"
     "Move to a byte offset; reading goes on from there.\n\n"
     "Args:\n"
     "    pos: the offset (int); past the end, the next read finds no token.\n\n"
     "Returns:\n"
     "    None.\n\n"
     "Raises:\n"
     "    TypeError: pos is not an int.\n"
     "    OverflowError: pos is negative or too large.\n"
     "    RuntimeError: the parser is in use by another thread (\"Already borrowed\")."},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef stack_methods[] = {
    {"nextobject", stack_nextobject, METH_NOARGS,
     "nextobject($self)\n--\n\n"
     "Read the next complete object, building arrays, dicts and procedures from their tokens.\n\n"
     "Returns:\n"
     "    (pos, obj): the object's byte offset and the object (lists for arrays and procedures,\n"
     "    dicts for dictionaries, or a token as nexttoken gives it).\n\n"
     "Raises:\n"
     "    kestoril.psexceptions.PSEOF: no object is left.\n"
     "    kestoril.psexceptions.PSSyntaxError: the input is malformed.\n"
     "    RuntimeError: the parser is in use by another thread (\"Already borrowed\")."},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef pdf_methods[] = {
    {"nextobject", pdf_nextobject, METH_NOARGS,
     "nextobject($self)\n--\n\n"
     "Read the next PDF object.\n\n"
     "Returns:\n"
     "    (pos, obj): the object's byte offset and the object as Python values (None, bool, int,\n"
     "    float, bytes, PSLiteral for names, lists, dicts keyed by PSLiteral, PDFObjRef with no\n"
     "    document for references; a stream gives None).\n\n"
     "Raises:\n"
     "    kestoril.psexceptions.PSSyntaxError: the input is malformed or ends.\n"
     "    RuntimeError: the parser is in use by another thread (\"Already borrowed\")."},
    {"get_data", pdf_get_data, METH_NOARGS,
     "get_data($self)\n--\n\n"
     "The whole input the parser reads.\n\n"
     "Returns:\n"
     "    The bytes (a new bytes object)."},
    {"get_path", pdf_get_path, METH_NOARGS,
     "get_path($self)\n--\n\n"
     "The path of the file read, when the input named one.\n\n"
     "Returns:\n"
     "    The path (str), or None when fp was data or a file object without a file name."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* psbaseparser_type() {
  static PyTypeObject* t = make_native_type<BaseParserState>({
      .name = "_marlven.PSBaseParser",
      .doc = "PSBaseParser(fp)\n--\n\nPostScript base parser.\n\n"
             "Reads tokens one at a time from the whole input, held in memory.\n\n"
             "Args:\n"
             "    fp: the input: bytes-like data, a path (str or os.PathLike) of an existing file, or a\n"
             "        file object with read() (read whole from its position, which is restored).\n\n"
             "Raises:\n"
             "    TypeError: fp is none of these, or its read() returns str.\n"
             "    ValueError: the file cannot be read or its path holds a NUL byte.",
      .new_fn = new_base,
      .methods = base_methods,
  });
  return t;
}
PyTypeObject* psstackparser_type() {
  static PyTypeObject* t = make_native_type<StackParserState>({
      .name = "_marlven.PSStackParser",
      .doc = "PSStackParser(fp)\n--\n\nPostScript stack parser.\n\n"
             "Reads whole objects (arrays, dicts, procedures) from the input, held in memory.\n\n"
             "Args:\n"
             "    fp: the input: bytes-like data, a path (str or os.PathLike) of an existing file, or a\n"
             "        file object with read() (read whole from its position, which is restored).\n\n"
             "Raises:\n"
             "    TypeError: fp is none of these, or its read() returns str.\n"
             "    ValueError: the file cannot be read or its path holds a NUL byte.",
      .new_fn = new_stack,
      .methods = stack_methods,
  });
  return t;
}
PyTypeObject* pdfparser_type() {
  static PyTypeObject* t = make_native_type<PdfParserState>({
      .name = "_marlven.PDFParser",
      .doc = "PDFParser(fp)\n--\n\nPDF object parser.\n\n"
             "Reads PDF objects from the input, held in memory.\n\n"
             "Args:\n"
             "    fp: the input: bytes-like data, a path (str or os.PathLike) of an existing file, or a\n"
             "        file object with read() (read whole from its position, which is restored).\n\n"
             "Raises:\n"
             "    TypeError: fp is none of these, or its read() returns str.\n"
             "    ValueError: the file cannot be read or its path holds a NUL byte.",
      .new_fn = new_pdf,
      .methods = pdf_methods,
  });
  return t;
}

}  // namespace

// ---------------------------------------------------------------- functions

namespace {

// Names are reduced to bytes before the lookup, so LIT("A") and LIT(b"A") give the same object.
template <bool Literal>
PyObject* py_intern(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"name"};
  PyObject* out[1];
  if (!parse_args(Literal ? "LIT" : "KWD", args, nargs, kwnames, names, 1, out)) return nullptr;
  auto bytes = ps_name_to_bytes(out[0]);
  if (!bytes) return nullptr;
  return Literal ? intern_psliteral(std::move(*bytes)) : intern_pskeyword(std::move(*bytes));
}

PyObject* py_decode_text(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"data"};
  PyObject* out[1];
  if (!parse_args("decode_text", args, nargs, kwnames, names, 1, out)) return nullptr;
  // Copied because the decoding runs without the interpreter lock, when another thread could
  // change or resize the caller's buffer.
  auto bytes = copy_buffer(out[0]);
  if (!bytes) {
    PyErr_Clear();
    return raise(PyExc_TypeError, "decode_text expects bytes-like object");
  }
  std::string text;
  {
    AllowThreads unlocked;
    text = decode_text(*bytes);
  }
  return to_py_str(text);
}

// Tries a 64-bit integer, then a float, clearing the exception after each failure. 10**30
// overflows the first but converts to a float, so it is True; 10**400 overflows both and is False;
// -1 is True because no exception accompanies it.
PyObject* py_isnumber(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"obj"};
  PyObject* out[1];
  if (!parse_args("isnumber", args, nargs, kwnames, names, 1, out)) return nullptr;
  long long v = PyLong_AsLongLong(out[0]);
  if (!(v == -1 && PyErr_Occurred())) Py_RETURN_TRUE;
  PyErr_Clear();
  double d = PyFloat_AsDouble(out[0]);
  if (!(d == -1.0 && PyErr_Occurred())) Py_RETURN_TRUE;
  PyErr_Clear();
  Py_RETURN_FALSE;
}

PyMethodDef parser_functions[] = {
    {"LIT", MARLVEN_FASTCALL(py_intern<true>), kFast,
     "LIT(name)\n--\n\nLIT function - create an interned PSLiteral.\n\n"
     "Args:\n"
     "    name: the name as str (its UTF-8), bytes-like, or a sequence of byte values.\n\n"
     "Returns:\n"
     "    The PSLiteral of that name: the same object for the same name, for the whole process.\n\n"
     "Raises:\n"
     "    TypeError: name is none of these."},
    {"KWD", MARLVEN_FASTCALL(py_intern<false>), kFast,
     "KWD(name)\n--\n\nKWD function - create an interned PSKeyword.\n\n"
     "Args:\n"
     "    name: the name as str (its UTF-8), bytes-like, or a sequence of byte values.\n\n"
     "Returns:\n"
     "    The PSKeyword of that name: the same object for the same name, for the whole process.\n\n"
     "Raises:\n"
     "    TypeError: name is none of these."},
    {"decode_text", MARLVEN_FASTCALL(py_decode_text), kFast,
     "decode_text(data)\n--\n\nDecode text using marlven_core utilities.\n\n"
     "Reads a PDF text string: after a leading FE FF byte order mark the rest is UTF-16BE (an odd\n"
     "last byte is dropped, unpaired surrogates become U+FFFD); other bytes are PDFDocEncoding.\n\n"
     "Args:\n"
     "    data: the string's bytes, any bytes-like object.\n\n"
     "Returns:\n"
     "    The text (str).\n\n"
     "Raises:\n"
     "    TypeError: data is not bytes-like."},
    {"isnumber", MARLVEN_FASTCALL(py_isnumber), kFast,
     "isnumber(obj)\n--\n\nCheck if an object is a number.\n\n"
     "Args:\n"
     "    obj: any object.\n\n"
     "Returns:\n"
     "    True when obj converts to a 64-bit int or to a float (int, float, bool, and objects with\n"
     "    __index__ or __float__), else False. Never raises."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Stops at the first class that cannot be added and returns false, so the later ones are then
// neither created nor added.
bool register_parsers(PyObject* module) {
  return module_add_type(module, "PSLiteral", psliteral_type()) &&
         module_add_type(module, "PSKeyword", pskeyword_type()) &&
         module_add_type(module, "PSBaseParser", psbaseparser_type()) &&
         module_add_type(module, "PSStackParser", psstackparser_type()) &&
         module_add_type(module, "PDFParser", pdfparser_type());
}

bool register_parser_functions(PyObject* module) { return module_add_functions(module, parser_functions); }

}  // namespace marlven::py
