// A thin layer over the CPython C API: owned references, errors, argument
// extraction, the interpreter lock, native classes and module registration.
// Everything Python-facing in this module goes through it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cxxabi.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/call_context.hpp"
#include "borrow_state.hpp"
#include "model/error.hpp"
#include "model/notice.hpp"
#include "model/notice_digest.hpp"

namespace marlven::py {

// True when the calling thread holds the interpreter lock. Cheap enough for
// slow paths, not meant for every reference count change.
bool lock_held() noexcept;

namespace detail {
// Set once the interpreter has begun shutting down (see PythonEntry). From
// then on an owned reference released by a thread that does not hold the
// lock (one being ended by the interpreter, unwinding) is leaked, not
// released: touching a reference count without the lock races with the
// teardown on the main thread.
extern std::atomic<bool> g_python_closing;
void release_late(PyObject* p) noexcept;
inline void release(PyObject* p) noexcept {
  if (g_python_closing.load(std::memory_order_relaxed)) [[unlikely]] {
    release_late(p);
  } else {
    Py_DECREF(p);
  }
}
}  // namespace detail

// ---------------------------------------------------------------- references

// An owned (strong) reference; releases it on destruction.
class Ref {
 public:
  Ref() noexcept = default;
  // Takes over a new reference (null allowed: an error is then pending).
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  // Adds a reference to a borrowed object.
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) detail::release(p_);
  }

  PyObject* get() const noexcept { return p_; }
  // Hands the reference to the caller.
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------- errors

// The exception type for internal failures: a subclass of BaseException, so
// that ordinary `except Exception` blocks do not swallow it. The module
// holds it as `InternalFailure` (outside __all__), for callers to catch by
// name and for pickle to find.
PyObject* internal_failure_type();
// Adds internal_failure_type() to `module` as `InternalFailure`.
bool register_internal_failure(PyObject* module);
// Raises the internal-failure exception with `message`; returns null.
PyObject* raise_internal(std::string_view message);
// Raises ValueError with `prefix` followed by the error's text; returns null.
PyObject* raise_pdf_error(std::string_view prefix, const PdfError& err);
// Raises `type` with `message`; returns null.
PyObject* raise(PyObject* type, std::string_view message);
// Text of the pending exception (str(exc)), clearing it; empty if none.
std::string take_error_text();

// Page notices handed over with results. Both run on the calling thread
// with the interpreter lock, never on a worker.
//
// Multi-page calls (batch, stream and async): one RuntimeWarning per cause
// and call (NoticeDigest: a cause met on several pages is one line naming
// how many), preceded by the document's own notices
// (PDFDocument::recovery_notices: its objects were found by scanning the
// file, its object-stream search was cut, streams read up to 'endstream' or
// left under a filter nobody decodes). call_warnings gives the texts in that
// order; warn_call raises them from the calling Python frame (stacklevel
// 1) and is false, with the exception set, when a warnings filter turned
// one into an error (the later ones are then not given).
using DocumentNotices = std::vector<std::string>;
std::vector<std::string> call_warnings(const NoticeDigest& notices, const DocumentNotices& document);
bool warn_call(const NoticeDigest& notices, const DocumentNotices& document);
// warn_call from the release of an object (a stream dropped before its
// end): the exception pending in the releasing code is kept, a warning
// turned into an error is reported as unraisable (as an error in __del__
// is), and nothing is given once the interpreter is finalizing.
void warn_call_on_release(const NoticeDigest& notices, const DocumentNotices& document) noexcept;
// One-page calls: a notice whose page result is cut short or empty raises
// ValueError with its text, naming the 0-based `index` the caller gave
// ("page index N: ...", PageNotice::message_for_index) when there is one;
// the others (the result stays usable) warn with their own message, which
// counts pages from 1 as every warning does. No warning for the document
// itself. False with the exception set.
bool check_page_notices(const PageNotices& notices, std::optional<std::size_t> index = std::nullopt);

// Runs `f` (returning PyObject*), turning any C++ exception into a Python one
// so that nothing unwinds into the interpreter. The one thing let through is
// the forced unwind with which the interpreter ends a thread that wants the
// lock back after shutdown has begun: swallowing it aborts the process. For
// the same reason neither these nor any frame between a re-acquisition of
// the lock and the interpreter may be noexcept.
template <class F>
PyObject* guarded(F&& f) {
  try {
    return f();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise_internal(e.what());
  } catch (...) {
    return raise_internal("uncaught exception at the Python boundary");
  }
}

// Same for int-returning slots (0 success, -1 failure).
template <class F>
int guarded_int(F&& f) {
  try {
    return f();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return -1;
  } catch (const std::exception& e) {
    raise_internal(e.what());
    return -1;
  } catch (...) {
    raise_internal("uncaught exception at the Python boundary");
    return -1;
  }
}

// ---------------------------------------------------------------- the lock

// Threads and interpreter shutdown. Once shutdown has begun, the
// interpreter (3.11 to 3.13) ends any other thread that asks for the lock
// back: the request never returns, the thread is unwound as by
// pthread_exit. Two rules follow:
// - A thread Python started (it called into this module and released the
//   lock) is let go: AllowThreads lets the unwind through, every boundary
//   rethrows it, and owned references its frames drop on the way out are
//   leaked (Ref). Locks and borrows held in those frames are released.
// - A thread Python did not start (a core worker, a stream producer, any
//   thread dropping the last handle of something built over a Python
//   object) must never be ended that way: its frames include the runtime's
//   noexcept ones (shared_ptr, std::thread). It enters Python only through
//   PythonEntry, which shuts before the interpreter starts ending threads.
// Parking a thread (blocking it for good) replaces the unwind wherever an
// unwind cannot pass; the process is ending anyway.

// Blocks the calling thread for good. For a thread the interpreter wants
// gone at a point where unwinding it would abort the process.
[[noreturn]] void park_thread() noexcept;

// True once the interpreter has begun shutting down; Python must not be
// touched from other threads then.
bool interpreter_finalizing() noexcept;

// Releases the interpreter lock for its lifetime. Code inside must not touch
// any Python object. Taking the lock back may end the thread at shutdown
// (see above), hence the destructor may throw that unwind; while a C++
// exception is propagating, a second unwind cannot start and the thread is
// parked instead.
class AllowThreads {
 public:
  AllowThreads() noexcept : state_(PyEval_SaveThread()) {}
  ~AllowThreads() noexcept(false) {
    if (std::uncaught_exceptions() == 0) {
      PyEval_RestoreThread(state_);
      return;
    }
    try {
      PyEval_RestoreThread(state_);
    } catch (abi::__forced_unwind&) {
      park_thread();
    }
  }
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;

 private:
  PyThreadState* state_;
};

// The gate through which a thread enters Python when it may not hold the
// lock: engaged, it holds the lock for its lifetime; disengaged (the
// interpreter is shutting down), the caller must skip its Python work and
// leak whatever it would have released. A thread that already holds the
// lock passes straight through.
//
// The gate shuts from a hook the module registers with atexit, which runs
// before the interpreter starts ending threads: the hook waits (lock
// released) until every thread inside has left, so a thread that got in is
// never ended half way. interpreter_finalizing() shuts it too, for a hook
// that never ran. Usable from destructors and other noexcept frames.
class PythonEntry {
 public:
  PythonEntry() noexcept;
  ~PythonEntry();
  PythonEntry(const PythonEntry&) = delete;
  PythonEntry& operator=(const PythonEntry&) = delete;
  explicit operator bool() const noexcept { return engaged_; }

 private:
  bool engaged_ = false;
  bool gated_ = false;  // counted inside the gate and took the lock itself
  PyGILState_STATE state_{};
};

// Runs `f()` (which must not throw) through the gate; false when the gate
// was shut and `f` did not run.
template <class F>
bool with_python(F&& f) noexcept {
  PythonEntry entry;
  if (!entry) return false;
  f();
  return true;
}

// The interrupt check of a call's calling thread (api/call_context.hpp),
// installed for its lifetime: while the thread waits for the call's workers
// with the lock released (AllowThreads), it takes the lock back about every
// kCallInterruptPollMs, through the gate, and runs the interpreter's pending
// signal handlers (PyErr_CheckSignals). When one raises (KeyboardInterrupt
// for Ctrl-C under the default handler), the call is cancelled and the
// exception stays pending on the thread: once the call has returned and
// the lock is back, raised() is true and the caller returns null with it.
// A handler that returns lets the call go on. Only the main thread runs
// signal handlers; elsewhere the check answers no at once.
class SignalCheck final : public InterruptCheck {
 public:
  SignalCheck() noexcept : scope_(this) {}
  bool interrupted() override;
  bool raised() const noexcept { return raised_; }

 private:
  ScopedInterruptCheck scope_;
  bool raised_ = false;
};

// Registers the hook that shuts the gate at exit; called once at import.
bool register_exit_hook();

// ---------------------------------------------------------------- arguments

using FastArgs = PyObject* const*;

// The flags of a method table entry taking (args, nargs, kwnames), and of a
// class method taking them.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;
constexpr int kClassFast = METH_CLASS | METH_FASTCALL | METH_KEYWORDS;

// Collects the arguments of a METH_FASTCALL | METH_KEYWORDS call by name.
// `names` lists the parameters in order; the first `required` must be given.
// Missing optional ones are left null. Returns false with TypeError set.
bool parse_args(const char* fname, FastArgs args, Py_ssize_t nargs, PyObject* kwnames,
                std::span<const char* const> names, std::size_t required, std::span<PyObject*> out);

// The same for the (args tuple, kwargs dict) form of constructors.
bool parse_tuple_args(const char* fname, PyObject* args, PyObject* kwargs, std::span<const char* const> names,
                      std::size_t required, std::span<PyObject*> out);

// Replaces a pending TypeError by TypeError "argument '{name}': {reason}";
// other exceptions pass unchanged. Always returns false. A null `name`
// leaves the error as it is: values inside dictionaries and lists are
// converted by the extract_* functions below with a null name, and their
// errors name no argument.
bool argument_error(const char* name);

// Typed extraction of one argument; false with the exception set on failure.
// Integers convert through __index__; a value outside the target type raises
// OverflowError "argument '{name}': out of range integral type conversion
// attempted" for every width alike (without the prefix for a null name).
bool extract_i64(PyObject* obj, const char* name, std::int64_t& out);
bool extract_u64(PyObject* obj, const char* name, std::uint64_t& out);
bool extract_i32(PyObject* obj, const char* name, std::int32_t& out);
bool extract_u32(PyObject* obj, const char* name, std::uint32_t& out);
bool extract_i8(PyObject* obj, const char* name, std::int8_t& out);
bool extract_f64(PyObject* obj, const char* name, double& out);
// Wrong kinds raise TypeError "expected {kind}, got {type}" in Python's
// names (behind "argument '{name}': " for a named argument).
// bool or a NumPy boolean; anything else (an int included) is a TypeError.
bool extract_bool(PyObject* obj, const char* name, bool& out);
bool extract_str(PyObject* obj, const char* name, std::string& out);
// A file system path: str, bytes or any os.PathLike, as os.fspath takes
// them; a str is encoded as the system's file names are (surrogateescape
// gives back undecodable bytes). Anything else raises TypeError "argument
// '{name}': expected str, bytes or os.PathLike object, not {type}"; a path
// holding a NUL raises ValueError "embedded null byte", as open() does.
bool extract_path(PyObject* obj, const char* name, std::string& out);

// True when `path` holds no NUL; otherwise false with ValueError "embedded
// null byte" set. Paths go to the system as C strings, which would end at
// the NUL and name another file.
bool refuse_nul_in_path(std::string_view path);

// A C-order copy of a buffer of single unsigned bytes (format "B" or none);
// nullopt with no exception pending when `obj` offers no such buffer.
std::optional<std::vector<std::uint8_t>> copy_unsigned_bytes(PyObject* obj);
// The same, or TypeError "{label} expects a bytes-like object".
std::optional<std::vector<std::uint8_t>> bytes_from_py(PyObject* obj, const char* label);

// ---------------------------------------------------------------- values

PyObject* to_py(bool v) noexcept;
PyObject* to_py(std::int64_t v) noexcept;
PyObject* to_py(double v) noexcept;
PyObject* to_py_str(std::string_view utf8) noexcept;
PyObject* to_py_bytes(std::span<const std::uint8_t> bytes) noexcept;
// A tuple of floats.
PyObject* to_py_tuple(std::span<const double> values) noexcept;
inline PyObject* none() noexcept { Py_RETURN_NONE; }

// UTF-8 decoding with invalid sequences replaced by U+FFFD.
PyObject* decode_utf8_lossy(std::span<const std::uint8_t> bytes) noexcept;

// ---------------------------------------------------------------- classes

// Layout of a Python object that embeds one C++ value.
template <class T>
struct Native {
  PyObject_HEAD alignas(T) unsigned char storage[sizeof(T)];
  bool constructed;

  T& value() noexcept { return *std::launder(reinterpret_cast<T*>(storage)); }
  static Native* cast(PyObject* o) noexcept { return reinterpret_cast<Native*>(o); }
};

// Allocates an instance of `type` holding T constructed from `args`.
template <class T, class... A>
PyObject* make_native(PyTypeObject* type, A&&... args) {
  PyObject* obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  auto* n = Native<T>::cast(obj);
  n->constructed = false;
  try {
    new (n->storage) T(std::forward<A>(args)...);
  } catch (...) {
    Py_DECREF(obj);
    throw;
  }
  n->constructed = true;
  return obj;
}

template <class T>
T& native(PyObject* o) noexcept {
  return Native<T>::cast(o)->value();
}

// tp_dealloc for Native<T> heap types. For a type with garbage collection
// (every type whose value holds Python references must have it) the
// interpreter's trashcan bounds the nesting: freeing a long chain of such
// objects defers the links past a fixed depth instead of recursing once per
// link on the C stack.
template <class T>
void native_dealloc(PyObject* o) noexcept {
  auto destroy = [](PyObject* self) {
    auto* n = Native<T>::cast(self);
    PyTypeObject* type = Py_TYPE(self);
    if (n->constructed) {
      n->value().~T();
      n->constructed = false;
    }
    type->tp_free(self);
    Py_DECREF(type);
  };
  if (!(Py_TYPE(o)->tp_flags & Py_TPFLAGS_HAVE_GC)) {
    destroy(o);
    return;
  }
  PyObject_GC_UnTrack(o);
  Py_TRASHCAN_BEGIN(o, native_dealloc<T>) destroy(o);
  Py_TRASHCAN_END
}

// What a class is made of: its name, the size of its instances, its flags
// and the slots it fills; every slot left null is not set, so it is
// inherited from `object`. Fill it with designated initialisers, in the
// order of the fields:
//
//   make_type({.name = "_marlven.Plane", .basicsize = sizeof(PlaneObject),
//              .doc = "Plane(bbox, gridsize=50)\n--\n\n", .new_fn = &plane_new, ...});
//
// `name` (the module prefix included), `methods`, `getset` and `members`
// must outlive the type (static storage): the type points into them. `doc`
// is copied.
struct TypeDesc {
  const char* name = nullptr;
  std::size_t basicsize = 0;
  // Added to Py_TPFLAGS_DEFAULT. Py_TPFLAGS_HAVE_GC is added by make_type
  // exactly when `traverse` is given: a class whose value holds Python
  // references has both, and no class has one without the other.
  unsigned long flags = 0;
  const char* doc = nullptr;
  newfunc new_fn = nullptr;
  destructor dealloc = nullptr;
  traverseproc traverse = nullptr;
  inquiry clear = nullptr;
  reprfunc repr = nullptr;
  getiterfunc iter = nullptr;
  iternextfunc iternext = nullptr;
  lenfunc length = nullptr;  // len(), as the sequence length slot
  unaryfunc aiter = nullptr;
  unaryfunc anext = nullptr;
  PyMethodDef* methods = nullptr;
  PyGetSetDef* getset = nullptr;
  PyMemberDef* members = nullptr;
};

// Creates the heap type `desc` describes; it lives until the process ends.
// Null with the exception set on failure.
PyTypeObject* make_type(const TypeDesc& desc);

// The same for a class whose instances are Native<T>: sets the instance
// size and native_dealloc<T> in place of the ones `desc` gives.
template <class T>
PyTypeObject* make_native_type(TypeDesc desc) {
  desc.basicsize = sizeof(Native<T>);
  desc.dealloc = &native_dealloc<T>;
  return make_type(desc);
}

// True when `o` is an instance of `type` (subclasses included).
inline bool is_instance(PyObject* o, PyTypeObject* type) noexcept { return PyObject_TypeCheck(o, type); }

// Per-object borrow flag. A method that changes an object's native state
// takes it exclusively for its duration; one that only reads it may take it
// shared, so reads proceed side by side. A conflicting request fails with
// RuntimeError: "Already borrowed" when a shared or exclusive borrow is
// held and an exclusive one is asked for, "Already mutably borrowed" when
// an exclusive borrow is held and a shared one is asked for. Borrows may be
// held while the lock is released; the flag itself needs no lock.
class BorrowFlag {
 public:
  class Guard {
   public:
    Guard() noexcept = default;
    Guard(Guard&& o) noexcept : f_(std::exchange(o.f_, nullptr)), exclusive_(o.exclusive_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!f_) return;
      if (exclusive_) {
        f_->state_.release_exclusive();
      } else {
        f_->state_.release_shared();
      }
    }
    explicit operator bool() const noexcept { return f_ != nullptr; }

   private:
    friend class BorrowFlag;
    Guard(BorrowFlag* f, bool exclusive) noexcept : f_(f), exclusive_(exclusive) {}
    BorrowFlag* f_ = nullptr;
    bool exclusive_ = false;
  };
  // An engaged exclusive guard, or an empty one with RuntimeError set.
  Guard acquire() noexcept;
  // An engaged shared guard, or an empty one with RuntimeError set.
  Guard acquire_shared() noexcept;
  // True while any borrow is held.
  bool busy() const noexcept { return state_.busy(); }

 private:
  BorrowState state_;
};

// Setter helper: refuses deletion of an attribute with AttributeError
// "can't delete attribute". Returns false when `value` is null.
bool refuse_delete(PyObject* value) noexcept;

// ---------------------------------------------------------------- modules

// Sets `module.name = value` (the reference is taken over, also on failure)
// and appends `name` to the module's __all__.
bool module_add(PyObject* module, const char* name, PyObject* value);
// Adds a function defined by `def` (static storage) bound to the module.
bool module_add_function(PyObject* module, PyMethodDef* def);
bool module_add_functions(PyObject* module, std::span<PyMethodDef> defs);
bool module_add_type(PyObject* module, const char* name, PyTypeObject* type);

// Imports `module` and returns its attribute `attr` (new reference or null).
PyObject* import_attr(const char* module, const char* attr);

}  // namespace marlven::py

// Declares a METH_FASTCALL | METH_KEYWORDS entry whose body runs guarded.
#define MARLVEN_FASTCALL(fn) \
  reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&::marlven::py::fastcall_entry<fn>))

namespace marlven::py {
using FastFn = PyObject* (*)(PyObject*, FastArgs, Py_ssize_t, PyObject*);
template <FastFn F>
PyObject* fastcall_entry(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] { return F(self, args, nargs, kwnames); });
}
}  // namespace marlven::py
