/*
 * Carries values, errors and control between the C++ code and the Python C API: exceptions and
 * warnings, entry into the interpreter from other threads, argument conversion, and the building
 * of types and modules. Argument parsing yields borrowed pointers, which the extract functions
 * then turn into C++ values, reporting failure as false with an exception set. PythonEntry counts
 * threads through a gate that an atexit hook shuts and drains, so register_exit_hook has to run
 * before that wait can protect them. Functions that touch Python objects expect the caller to hold
 * the interpreter lock.
 */
#include "binding.hpp"

#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>

namespace marlven::py {

// ---------------------------------------------------------------- errors

PyObject* internal_failure_type() {
  // Created once and never released: it must outlive every module state.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "_marlven.InternalFailure", "Raised when the library meets an internal failure it cannot recover from.",
      PyExc_BaseException, nullptr);
  return type;
}

bool register_internal_failure(PyObject* module) {
  PyObject* type = internal_failure_type();
  return type && PyObject_SetAttrString(module, "InternalFailure", type) == 0;
}

// Returns null whatever happens, so a caller can return the call itself. Invalid UTF-8 is replaced
// rather than refused; if the text cannot be built at all, that failure's own exception stays set
// instead of `type`.
PyObject* raise(PyObject* type, std::string_view message) {
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

PyObject* raise_internal(std::string_view message) {
  // Without the class the failure is still reported, as a SystemError.
  PyObject* type = internal_failure_type();
  return raise(type ? type : PyExc_SystemError, message);
}

PyObject* raise_pdf_error(std::string_view prefix, const PdfError& err) {
  std::string text(prefix);
  text += err.message();
  return raise(PyExc_ValueError, text);
}

// The document's texts come first, then those of this call, and warn_call issues them in that
// order.
std::vector<std::string> call_warnings(const NoticeDigest& notices, const DocumentNotices& document) {
  std::vector<std::string> out(document);
  for (std::string& line : notices.lines()) out.push_back(std::move(line));
  return out;
}

bool warn_call(const NoticeDigest& notices, const DocumentNotices& document) {
  for (const std::string& text : call_warnings(notices, document)) {
    // A warnings filter can turn the warning into an exception; it stays set and the remaining
    // texts are not issued.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) return false;
  }
  return true;
}

void warn_call_on_release(const NoticeDigest& notices, const DocumentNotices& document) noexcept {
  if (interpreter_finalizing() || (notices.empty() && document.empty())) return;
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  // A release can happen while an exception is on its way up. It is set aside because issuing a
  // warning runs Python code, which must not start with one pending, and is put back at the end.
  PyErr_Fetch(&type, &value, &tb);
  try {
    // A release has no caller to hand an exception to, so one raised by a warnings filter is
    // reported as unraisable.
    if (!warn_call(notices, document)) PyErr_WriteUnraisable(nullptr);
  } catch (...) {
    // No memory for the texts: the warnings are lost, not the release.
  }
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
}

// Two passes: a notice that makes the result unusable raises before a warning for any earlier
// notice goes out. The first unusable notice decides the exception.
bool check_page_notices(const PageNotices& notices, std::optional<std::size_t> index) {
  for (const PageNotice& n : notices) {
    if (!n.result_usable()) {
      raise(PyExc_ValueError, index ? n.message_for_index(*index) : n.message());
      return false;
    }
  }
  for (const PageNotice& n : notices) {
    const std::string text = n.message();
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) return false;
  }
  return true;
}

// Consumes the pending exception and returns its str(), or an empty string when none is pending.
std::string take_error_text() {
  if (!PyErr_Occurred()) return {};
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  // The fetched value may be null or a bare argument; normalizing makes it an exception instance,
  // so str() gives its message.
  PyErr_NormalizeException(&type, &value, &tb);
  Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
  std::string out;
  if (v) {
    Ref s = Ref::steal(PyObject_Str(v.get()));
    if (s) {
      Py_ssize_t n = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(s.get(), &n);
      if (utf8) out.assign(utf8, static_cast<std::size_t>(n));
    }
    // A failure of str() or of the UTF-8 conversion is dropped too, leaving the text empty.
    PyErr_Clear();
  }
  return out;
}

// ---------------------------------------------------------------- threads

bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

bool lock_held() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  // Since 3.12 the current thread state is kept per thread, so a non-null one is this thread's
  // own. The unchecked call is needed because the checked one aborts the process when there is
  // none.
  return PyThreadState_GetUnchecked() != nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
  return _PyThreadState_UncheckedGet() != nullptr;
#else
  // Before 3.12 the current thread state is the holder of the lock, whichever
  // thread that is.
  PyThreadState* holder = _PyThreadState_UncheckedGet();
  return holder != nullptr && holder == PyGILState_GetThisThreadState();
#endif
}

namespace detail {
// Set by shut_gate before it starts to wait; atomic, so it can be read without the lock.
std::atomic<bool> g_python_closing{false};

void release_late(PyObject* p) noexcept {
  // Without the lock the reference is leaked on purpose: changing a reference count then could
  // corrupt the object.
  if (lock_held()) Py_DECREF(p);
}
}  // namespace detail

void park_thread() noexcept {
  // pause returns after each handled signal, hence the loop; the thread never leaves this
  // function.
  for (;;) ::pause();
}

namespace {

// Who is inside the gate of PythonEntry, and whether it is shut. Never
// destroyed: threads may reach it while the process runs its exit code.
struct Gate {
  std::mutex mutex;
  std::condition_variable emptied;
  // Guarded by `mutex`, as is `inside`. Once it is set no thread is admitted, so `inside` can only
  // fall.
  bool shut = false;
  std::size_t inside = 0;
};

Gate& gate() {
  static Gate* g = new Gate();
  return *g;
}

// The atexit hook: shuts the gate, then waits with the lock released until
// the threads inside have left. atexit hooks run before the interpreter
// starts ending other threads, so none of those is ended inside the gate.
PyObject* shut_gate(PyObject*, PyObject*) {
  detail::g_python_closing.store(true);
  Gate& g = gate();
  // Threads inside may need the lock to finish; waiting for them while holding it would deadlock.
  PyThreadState* state = PyEval_SaveThread();
  {
    std::unique_lock<std::mutex> hold(g.mutex);
    g.shut = true;
    // The predicate covers spurious wake-ups and the case where nobody is inside. The scope then
    // ends, so the mutex is not held while this thread waits to get the lock back.
    g.emptied.wait(hold, [&] { return g.inside == 0; });
  }
  PyEval_RestoreThread(state);
  Py_RETURN_NONE;
}

PyMethodDef shut_gate_def = {"_marlven_shut_gate", shut_gate, METH_NOARGS, nullptr};

}  // namespace

bool SignalCheck::interrupted() {
  // Once a signal handler has raised, its exception is pending and the answer stays true; Python's
  // check is not run again on top of it.
  if (raised_) return true;
  with_python([&] { raised_ = PyErr_CheckSignals() != 0; });
  return raised_;
}

PythonEntry::PythonEntry() noexcept {
  // A thread that already holds the lock is not counted and has nothing to give back, so `gated_`
  // stays unset and the destructor does nothing.
  if (lock_held()) {
    engaged_ = true;
    return;
  }
  Gate& g = gate();
  {
    std::lock_guard<std::mutex> hold(g.mutex);
    // Returns without setting `engaged_`, so Python must not be used through this object. Testing
    // and counting under one hold of the mutex means shut_gate either sees this thread inside or
    // keeps it out.
    if (g.shut || interpreter_finalizing()) return;
    ++g.inside;
  }
  try {
    // Runs after counting and outside the mutex: the wait for the lock may be long, and the count
    // makes the exit hook wait for this thread meanwhile.
    state_ = PyGILState_Ensure();
  } catch (abi::__forced_unwind&) {
    // Reached only when the exit hook never ran (atexit's list cleared): the
    // interpreter is already ending threads, and this frame's callers cannot
    // be unwound.
    park_thread();
  }
  engaged_ = gated_ = true;
}

PythonEntry::~PythonEntry() {
  if (!gated_) return;
  // The lock goes back before the count drops, so when the hook sees zero this thread has finished
  // with the interpreter.
  PyGILState_Release(state_);
  Gate& g = gate();
  std::lock_guard<std::mutex> hold(g.mutex);
  // Only the last thread out of a shut gate has a waiter to wake.
  if (--g.inside == 0 && g.shut) g.emptied.notify_all();
}

bool register_exit_hook() {
  Ref hook = Ref::steal(PyCFunction_New(&shut_gate_def, nullptr));
  if (!hook) return false;
  Ref reg = Ref::steal(import_attr("atexit", "register"));
  if (!reg) return false;
  // atexit keeps its own reference to the hook, so both local ones can go. A null result means the
  // call failed with its exception set.
  return static_cast<bool>(Ref::steal(PyObject_CallOneArg(reg.get(), hook.get())));
}

// ---------------------------------------------------------------- arguments

bool parse_args(const char* fname, FastArgs args, Py_ssize_t nargs, PyObject* kwnames,
                std::span<const char* const> names, std::size_t required, std::span<PyObject*> out) {
  // `args` holds `nargs` positional values followed by the keyword values, in the order of their
  // names in `kwnames`. `out` needs a slot for each name; it receives borrowed pointers.
  const std::size_t n = names.size();
  // Null stands for "not given", which the checks for repeated and missing arguments rely on, and
  // which optional arguments keep when omitted.
  for (auto& o : out) o = nullptr;
  if (static_cast<std::size_t>(nargs) > n) {
    PyErr_Format(PyExc_TypeError, "%s() takes %s %zu positional argument%s but %zd were given", fname,
                 required == n ? "exactly" : "at most", n, n == 1 ? "" : "s", nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = args[i];
  if (kwnames) {
    Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nk; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      const char* kname = PyUnicode_AsUTF8(key);
      if (!kname) return false;
      std::size_t idx = n;
      for (std::size_t j = 0; j < n; ++j) {
        if (std::strcmp(names[j], kname) == 0) {
          idx = j;
          break;
        }
      }
      if (idx == n) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", fname, kname);
        return false;
      }
      // The slot was filled by position or by an earlier keyword, as in f(1, a=2) when `a` is the
      // first name.
      if (out[idx]) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname, kname);
        return false;
      }
      out[idx] = args[nargs + k];
    }
  }
  // Gathers all missing names first, so one error lists them together, such as "missing 2 required
  // arguments: 'a', 'b'".
  std::string missing;
  std::size_t count = 0;
  for (std::size_t j = 0; j < required; ++j) {
    if (!out[j]) {
      if (count) missing += ", ";
      missing += "'";
      missing += names[j];
      missing += "'";
      ++count;
    }
  }
  if (count) {
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required argument%s: %s", fname, count, count == 1 ? "" : "s",
                 missing.c_str());
    return false;
  }
  return true;
}

// Rebuilds the flat layout parse_args reads from a tuple and a dict, where `kwargs` may be null.
// The results are borrowed from `args` and `kwargs`, not from the temporary vector, so they stay
// valid as long as those two hold them.
bool parse_tuple_args(const char* fname, PyObject* args, PyObject* kwargs, std::span<const char* const> names,
                      std::size_t required, std::span<PyObject*> out) {
  Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  std::vector<PyObject*> flat;
  flat.reserve(static_cast<std::size_t>(nargs) + (kwargs ? static_cast<std::size_t>(PyDict_GET_SIZE(kwargs)) : 0));
  for (Py_ssize_t i = 0; i < nargs; ++i) flat.push_back(PyTuple_GET_ITEM(args, i));
  Ref kwnames;
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    kwnames = Ref::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
    if (!kwnames) return false;
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // PyDict_Next lends the key and PyTuple_SET_ITEM takes a reference over, so one has to be
      // added.
      Py_INCREF(key);
      PyTuple_SET_ITEM(kwnames.get(), k++, key);
      flat.push_back(value);
    }
  }
  return parse_args(fname, flat.data(), nargs, kwnames.get(), names, required, out);
}

// Puts the argument's name in front of a pending TypeError; other exceptions, and calls without a
// name, keep their text. Returns false in each case so callers can return it directly.
bool argument_error(const char* name) {
  if (!name || !PyErr_ExceptionMatches(PyExc_TypeError)) return false;
  std::string reason = take_error_text();
  PyErr_Format(PyExc_TypeError, "argument '%s': %s", name, reason.c_str());
  return false;
}

namespace {
// Replaces a pending OverflowError (or raises one) by the uniform
// "argument '{name}': out of range ..." text. Always returns false.
bool out_of_range(const char* name) {
  if (PyErr_Occurred()) {
    // An exception other than OverflowError, for example from user code, is left as it is.
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
  }
  if (!name) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  PyErr_Format(PyExc_OverflowError, "argument '%s': out of range integral type conversion attempted", name);
  return false;
}

// The int value of `obj` through __index__, as a new reference.
Ref index_of(PyObject* obj, const char* name) {
  // __index__ refuses floats, so 1.5 raises a TypeError instead of being truncated.
  Ref idx = Ref::steal(PyNumber_Index(obj));
  if (!idx) argument_error(name);
  return idx;
}

// Range check for types narrower than 64 bits: 200 for an int8 passes extract_i64, exceeds 127 and
// is refused as out of range. `out` is written only on success.
template <class T>
bool extract_narrow(PyObject* obj, const char* name, T& out) {
  std::int64_t v = 0;
  if (!extract_i64(obj, name, v)) return false;
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return out_of_range(name);
  out = static_cast<T>(v);
  return true;
}
}  // namespace

bool extract_i64(PyObject* obj, const char* name, std::int64_t& out) {
  Ref idx = index_of(obj, name);
  if (!idx) return false;
  long long v = PyLong_AsLongLong(idx.get());
  // -1 is both a valid value and the error mark, so only a pending exception tells them apart.
  if (v == -1 && PyErr_Occurred()) return out_of_range(name);
  out = v;
  return true;
}

bool extract_u64(PyObject* obj, const char* name, std::uint64_t& out) {
  Ref idx = index_of(obj, name);
  if (!idx) return false;
  unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
  // Negative numbers end here too: the conversion raises OverflowError for them, which becomes the
  // uniform text.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return out_of_range(name);
  out = v;
  return true;
}

bool extract_i32(PyObject* obj, const char* name, std::int32_t& out) { return extract_narrow(obj, name, out); }
bool extract_i8(PyObject* obj, const char* name, std::int8_t& out) { return extract_narrow(obj, name, out); }

bool extract_u32(PyObject* obj, const char* name, std::uint32_t& out) {
  std::uint64_t v;
  if (!extract_u64(obj, name, v)) return false;
  if (v > UINT32_MAX) return out_of_range(name);
  out = static_cast<std::uint32_t>(v);
  return true;
}

// Takes ints and objects with __float__ as well as floats. An int too large for a double raises
// OverflowError, which argument_error passes on unchanged.
bool extract_f64(PyObject* obj, const char* name, double& out) {
  double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) return argument_error(name);
  out = v;
  return true;
}

namespace {
// NumPy's boolean scalar type, recognised by name so that NumPy need not be
// imported (or installed) for the check.
bool is_numpy_bool(PyObject* obj) {
  std::string_view type = Py_TYPE(obj)->tp_name;
  // NumPy 2 names the type "numpy.bool", earlier releases "numpy.bool_".
  return type == "numpy.bool_" || type == "numpy.bool";
}
}  // namespace

bool extract_bool(PyObject* obj, const char* name, bool& out) {
  if (!PyBool_Check(obj) && is_numpy_bool(obj)) {
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) return argument_error(name);
    out = truth != 0;
    return true;
  }
  // Truthiness is not enough: 0, 1 and None are refused.
  if (!PyBool_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "expected bool, got %s", Py_TYPE(obj)->tp_name);
    return argument_error(name);
  }
  out = obj == Py_True;
  return true;
}

bool extract_str(PyObject* obj, const char* name, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "expected str, got %s", Py_TYPE(obj)->tp_name);
    return argument_error(name);
  }
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &n);
  // A str with lone surrogates has no UTF-8 form; that encoding error is passed on without the
  // argument's name.
  if (!utf8) return false;
  out.assign(utf8, static_cast<std::size_t>(n));
  return true;
}

bool refuse_nul_in_path(std::string_view path) {
  // C calls stop at the first NUL, so "a\0b" would silently name the file "a".
  if (path.find('\0') == std::string_view::npos) return true;
  raise(PyExc_ValueError, "embedded null byte");
  return false;
}

bool extract_path(PyObject* obj, const char* name, std::string& out) {
  Ref fspath = Ref::steal(PyOS_FSPath(obj));
  if (!fspath) return argument_error(name);
  // A str is encoded the way Python encodes file names, so undecodable bytes it carries as
  // surrogates come back unchanged; bytes are taken as they are.
  Ref encoded = PyUnicode_Check(fspath.get()) ? Ref::steal(PyUnicode_EncodeFSDefault(fspath.get())) : fspath;
  if (!encoded) return false;
  char* data = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(encoded.get(), &data, &n) != 0) return false;
  std::string path(data, static_cast<std::size_t>(n));
  if (!refuse_nul_in_path(path)) return false;
  out = std::move(path);
  return true;
}

// Gives nullopt with no exception set when the object has no buffer or its items are not unsigned
// bytes, so a caller can try something else.
std::optional<std::vector<std::uint8_t>> copy_unsigned_bytes(PyObject* obj) {
  Py_buffer view;
  if (PyObject_GetBuffer(obj, &view, PyBUF_FULL_RO) != 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  // In the buffer protocol a null format means unsigned bytes. One-byte items of another kind,
  // such as signed "b", are refused.
  const bool unsigned_bytes = view.itemsize == 1 && (view.format == nullptr || std::strcmp(view.format, "B") == 0);
  std::optional<std::vector<std::uint8_t>> out;
  if (unsigned_bytes) {
    out.emplace(static_cast<std::size_t>(view.len));
    // The view may be strided, such as a memoryview slice with a step, so the items are gathered
    // in C order rather than copied as one block.
    if (PyBuffer_ToContiguous(out->data(), &view, view.len, 'C') != 0) {
      PyErr_Clear();
      out.reset();
    }
  }
  PyBuffer_Release(&view);
  return out;
}

std::optional<std::vector<std::uint8_t>> bytes_from_py(PyObject* obj, const char* label) {
  auto out = copy_unsigned_bytes(obj);
  if (!out) PyErr_Format(PyExc_TypeError, "%s expects a bytes-like object", label);
  return out;
}

// ---------------------------------------------------------------- values

PyObject* to_py(bool v) noexcept { return PyBool_FromLong(v); }
PyObject* to_py(std::int64_t v) noexcept { return PyLong_FromLongLong(v); }
PyObject* to_py(double v) noexcept { return PyFloat_FromDouble(v); }
// Encoded lone surrogates survive as surrogates in the str; other invalid UTF-8 raises.
// decode_utf8_lossy replaces the bad bytes instead.
PyObject* to_py_str(std::string_view utf8) noexcept {
  return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass");
}
PyObject* to_py_bytes(std::span<const std::uint8_t> bytes) noexcept {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size()));
}
PyObject* to_py_tuple(std::span<const double> values) noexcept {
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(values.size()));
  if (!t) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* f = PyFloat_FromDouble(values[i]);
    if (!f) {
      // Freeing the tuple also frees the floats stored so far; slots not yet filled are null,
      // which it accepts.
      Py_DECREF(t);
      return nullptr;
    }
    PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), f);
  }
  return t;
}
PyObject* decode_utf8_lossy(std::span<const std::uint8_t> bytes) noexcept {
  return PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size()),
                              "replace");
}

// ---------------------------------------------------------------- classes

PyTypeObject* make_type(const TypeDesc& desc) {
  // Ten functions, four tables or texts and the end mark make 15, so a new kind of slot needs a
  // larger array.
  std::array<PyType_Slot, 15> slots{};
  std::size_t n = 0;
  auto add = [&](int slot, auto* fn) {
    // A null function is left out, so the type inherits that behaviour from its base.
    if (fn) slots[n++] = {slot, reinterpret_cast<void*>(fn)};
  };
  add(Py_tp_new, desc.new_fn);
  add(Py_tp_dealloc, desc.dealloc);
  add(Py_tp_traverse, desc.traverse);
  add(Py_tp_clear, desc.clear);
  add(Py_tp_repr, desc.repr);
  add(Py_tp_iter, desc.iter);
  add(Py_tp_iternext, desc.iternext);
  add(Py_sq_length, desc.length);
  add(Py_am_aiter, desc.aiter);
  add(Py_am_anext, desc.anext);
  if (desc.methods) slots[n++] = {Py_tp_methods, desc.methods};
  if (desc.getset) slots[n++] = {Py_tp_getset, desc.getset};
  if (desc.members) slots[n++] = {Py_tp_members, desc.members};
  if (desc.doc) slots[n++] = {Py_tp_doc, const_cast<char*>(desc.doc)};
  slots[n] = {0, nullptr};  // the array has room for every slot and this end
  unsigned int flags = static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | desc.flags);
  // Collection follows from having a traverse function. Instances are then tracked by the
  // collector, so the dealloc function must untrack them before taking them apart.
  if (desc.traverse) flags |= Py_TPFLAGS_HAVE_GC;
  // The slot array is read during the call and may be local, but the type keeps pointing into the
  // method and getset tables, which must outlive it.
  PyType_Spec spec = {desc.name, static_cast<int>(desc.basicsize), 0, flags, slots.data()};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

// Claims the object for one exclusive user. On a conflict the guard comes back empty with a
// RuntimeError set, so the caller must test it before touching the object.
BorrowFlag::Guard BorrowFlag::acquire() noexcept {
  const auto conflict = state_.try_exclusive();
  if (conflict != BorrowState::Conflict::None) {
    PyErr_SetString(PyExc_RuntimeError, BorrowState::message(conflict));
    return Guard();
  }
  return Guard(this, true);
}

// The shared counterpart of acquire; the false passed to the guard marks the claim as not
// exclusive.
BorrowFlag::Guard BorrowFlag::acquire_shared() noexcept {
  const auto conflict = state_.try_shared();
  if (conflict != BorrowState::Conflict::None) {
    PyErr_SetString(PyExc_RuntimeError, BorrowState::message(conflict));
    return Guard();
  }
  return Guard(this, false);
}

// Python calls a setter with a null value for `del obj.attr`, so setters run this before reading
// the value.
bool refuse_delete(PyObject* value) noexcept {
  if (value) return true;
  PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
  return false;
}

// ---------------------------------------------------------------- modules

bool module_add(PyObject* module, const char* name, PyObject* value) {
  // Takes over the reference to `value` even when it fails. A null `value` counts as a failure
  // whose exception is already set, so the result of a creating call can be passed in unchecked.
  Ref owned = Ref::steal(value);
  if (!owned) return false;
  PyObject* dict = PyModule_GetDict(module);              // borrowed
  PyObject* all = PyDict_GetItemString(dict, "__all__");  // borrowed
  if (!all) {
    Ref fresh = Ref::steal(PyList_New(0));
    if (!fresh || PyDict_SetItemString(dict, "__all__", fresh.get()) != 0) return false;
    // Stays valid after `fresh` is gone because the module's dict now holds the list.
    all = fresh.get();
  }
  Ref key = Ref::steal(PyUnicode_FromString(name));
  // Names are appended in the order of the calls, which makes that the order of __all__.
  if (!key || PyList_Append(all, key.get()) != 0) return false;
  return PyObject_SetAttr(module, key.get(), owned.get()) == 0;
}

bool module_add_function(PyObject* module, PyMethodDef* def) {
  Ref modname = Ref::steal(PyModule_GetNameObject(module));
  if (!modname) return false;
  PyObject* fn = PyCFunction_NewEx(def, module, modname.get());
  return module_add(module, def->ml_name, fn);
}

bool module_add_functions(PyObject* module, std::span<PyMethodDef> defs) {
  for (auto& d : defs) {
    // The empty entry that ends a method table stops the loop, so the span may include it.
    if (!d.ml_name) break;
    if (!module_add_function(module, &d)) return false;
  }
  return true;
}

bool module_add_type(PyObject* module, const char* name, PyTypeObject* type) {
  if (!type) return false;
  // module_add consumes one reference; this extra one leaves the caller's own intact.
  Py_INCREF(type);
  return module_add(module, name, reinterpret_cast<PyObject*>(type));
}

PyObject* import_attr(const char* module, const char* attr) {
  Ref mod = Ref::steal(PyImport_ImportModule(module));
  if (!mod) return nullptr;
  // The caller owns the returned reference, which stays valid after the one to the module is
  // dropped.
  return PyObject_GetAttrString(mod.get(), attr);
}

}  // namespace marlven::py
