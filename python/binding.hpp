// A thin layer over the CPython C API: owned references, errors, argument
// extraction, the interpreter lock, native classes and module registration.
// Everything Python-facing in this module goes through it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/error.hpp"

namespace marlven::py {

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
  ~Ref() { Py_XDECREF(p_); }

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
// that ordinary `except Exception` blocks do not swallow it.
PyObject* internal_failure_type();
// Raises the internal-failure exception with `message`; returns null.
PyObject* raise_internal(std::string_view message);
// Raises ValueError with `prefix` followed by the error's text; returns null.
PyObject* raise_pdf_error(std::string_view prefix, const PdfError& err);
// Raises `type` with `message`; returns null.
PyObject* raise(PyObject* type, std::string_view message);
// Text of the pending exception (str(exc)), clearing it; empty if none.
std::string take_error_text();

// Runs `f` (returning PyObject*), turning any C++ exception into a Python one
// so that nothing unwinds into the interpreter.
template <class F>
PyObject* guarded(F&& f) noexcept {
  try {
    return f();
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
int guarded_int(F&& f) noexcept {
  try {
    return f();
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

// Releases the interpreter lock for its lifetime. Code inside must not touch
// any Python object.
class AllowThreads {
 public:
  AllowThreads() noexcept : state_(PyEval_SaveThread()) {}
  ~AllowThreads() { PyEval_RestoreThread(state_); }
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;

 private:
  PyThreadState* state_;
};

// Takes the interpreter lock from any thread for its lifetime.
class WithGil {
 public:
  WithGil() noexcept : state_(PyGILState_Ensure()) {}
  ~WithGil() { PyGILState_Release(state_); }
  WithGil(const WithGil&) = delete;
  WithGil& operator=(const WithGil&) = delete;

 private:
  PyGILState_STATE state_;
};

// True once the interpreter has begun shutting down; Python must not be
// touched from other threads then.
bool interpreter_finalizing() noexcept;

// ---------------------------------------------------------------- arguments

using FastArgs = PyObject* const*;

// Collects the arguments of a METH_FASTCALL | METH_KEYWORDS call by name.
// `names` lists the parameters in order; the first `required` must be given.
// Missing optional ones are left null. Returns false with TypeError set.
bool parse_args(const char* fname, FastArgs args, Py_ssize_t nargs, PyObject* kwnames,
                std::span<const char* const> names, std::size_t required, std::span<PyObject*> out);

// The same for the (args tuple, kwargs dict) form of constructors.
bool parse_tuple_args(const char* fname, PyObject* args, PyObject* kwargs, std::span<const char* const> names,
                      std::size_t required, std::span<PyObject*> out);

// Replaces a pending TypeError by TypeError "argument '{name}': {reason}";
// other exceptions pass unchanged. Always returns false.
bool argument_error(const char* name);

// Typed extraction of one argument; false with the exception set on failure.
// Integers convert through __index__; a value outside the target type raises
// OverflowError "argument '{name}': out of range integral type conversion
// attempted" for every width alike.
bool extract_i64(PyObject* obj, const char* name, std::int64_t& out);
bool extract_u64(PyObject* obj, const char* name, std::uint64_t& out);
bool extract_i32(PyObject* obj, const char* name, std::int32_t& out);
bool extract_u32(PyObject* obj, const char* name, std::uint32_t& out);
bool extract_i8(PyObject* obj, const char* name, std::int8_t& out);
bool extract_f64(PyObject* obj, const char* name, double& out);
// bool or a NumPy boolean; anything else (an int included) is a TypeError.
bool extract_bool(PyObject* obj, const char* name, bool& out);
bool extract_str(PyObject* obj, const char* name, std::string& out);
// bytes-like (any buffer) to a byte vector copy.
bool extract_bytes(PyObject* obj, const char* name, std::vector<std::uint8_t>& out);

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
  PyObject_HEAD
  alignas(T) unsigned char storage[sizeof(T)];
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

// tp_dealloc for Native<T> heap types.
template <class T>
void native_dealloc(PyObject* o) noexcept {
  auto* n = Native<T>::cast(o);
  PyTypeObject* type = Py_TYPE(o);
  if (type->tp_flags & Py_TPFLAGS_HAVE_GC) PyObject_GC_UnTrack(o);
  if (n->constructed) {
    n->value().~T();
    n->constructed = false;
  }
  type->tp_free(o);
  Py_DECREF(type);
}

// Creates a heap type from a spec; the type lives until the process ends.
PyTypeObject* create_type(PyType_Spec* spec, PyObject* base = nullptr);

// True when `o` is an instance of `type` (subclasses included).
inline bool is_instance(PyObject* o, PyTypeObject* type) noexcept { return PyObject_TypeCheck(o, type); }

// Exclusive-use flag: a method that mutates an object's native state takes
// it for its duration; a nested or concurrent second use fails with
// RuntimeError "Already borrowed".
class BorrowFlag {
 public:
  class Guard {
   public:
    explicit Guard(BorrowFlag* f) noexcept : f_(f) {}
    Guard(Guard&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    ~Guard() {
      if (f_) f_->busy_.store(false, std::memory_order_release);
    }
    explicit operator bool() const noexcept { return f_ != nullptr; }

   private:
    BorrowFlag* f_;
  };
  // An engaged guard, or an empty one with RuntimeError set.
  Guard acquire() noexcept;
  bool busy() const noexcept { return busy_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> busy_{false};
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
PyObject* fastcall_entry(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&] { return F(self, args, nargs, kwnames); });
}
}  // namespace marlven::py
