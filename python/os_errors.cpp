#include "os_errors.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace marlven::py {

namespace {

// One class per kind, in this order; kOther takes every errno not listed.
enum Kind : int { kNotFound, kPermission, kIsADirectory, kNotADirectory, kOther, kKinds };

Kind kind_of(int err) {
  switch (err) {
    case ENOENT:
      return kNotFound;
    case EACCES:
    case EPERM:
      return kPermission;
    case EISDIR:
      return kIsADirectory;
    case ENOTDIR:
      return kNotADirectory;
    default:
      return kOther;
  }
}

// The instance attribute holding the message prefix; the class holds "" so
// that an instance made without one reads as a plain OSError.
constexpr const char* kPrefixAttr = "_message_prefix";

// __str__ of every class: the prefix, then OSError's own text.
PyObject* prefixed_str(PyObject*, PyObject* self) {
  return guarded([&]() -> PyObject* {
    Ref text = Ref::steal(reinterpret_cast<PyTypeObject*>(PyExc_OSError)->tp_str(self));
    if (!text) return nullptr;
    Ref prefix = Ref::steal(PyObject_GetAttrString(self, kPrefixAttr));
    if (!prefix || !PyUnicode_Check(prefix.get())) {
      PyErr_Clear();
      return text.release();
    }
    return PyUnicode_Concat(prefix.get(), text.get());
  });
}

PyMethodDef prefixed_str_def = {"__str__", reinterpret_cast<PyCFunction>(&prefixed_str), METH_O,
                                "The message prefix followed by OSError's text."};

PyObject* make_class(const char* qualified, PyObject* os_base, const char* doc) {
  Ref bases = Ref::steal(PyTuple_Pack(2, os_base, PyExc_ValueError));
  Ref dict = Ref::steal(PyDict_New());
  if (!bases || !dict) return nullptr;
  Ref fn = Ref::steal(PyCFunction_New(&prefixed_str_def, nullptr));
  if (!fn) return nullptr;
  Ref method = Ref::steal(PyInstanceMethod_New(fn.get()));  // binds to the instance like a def
  Ref empty = Ref::steal(PyUnicode_FromString(""));
  if (!method || !empty || PyDict_SetItemString(dict.get(), "__str__", method.get()) != 0 ||
      PyDict_SetItemString(dict.get(), kPrefixAttr, empty.get()) != 0) {
    return nullptr;
  }
  return PyErr_NewExceptionWithDoc(qualified, doc, bases.get(), dict.get());
}

// The five classes, made on first use (with the interpreter lock) and never
// released: raised exceptions and pickles refer to them for as long as the
// process runs.
PyObject* const* classes() {
  struct Spec {
    const char* qualified;
    PyObject* base;
    const char* doc;
  };
  static PyObject* all[kKinds] = {};
  if (all[kKinds - 1]) return all;
  const Spec specs[kKinds] = {
      {"_marlven._FileNotFoundError", PyExc_FileNotFoundError,
       "A path that does not exist (ENOENT): both FileNotFoundError and ValueError."},
      {"_marlven._PermissionError", PyExc_PermissionError,
       "A path the process may not open or write (EACCES, EPERM): both PermissionError and ValueError."},
      {"_marlven._IsADirectoryError", PyExc_IsADirectoryError,
       "A directory where a file was expected (EISDIR): both IsADirectoryError and ValueError."},
      {"_marlven._NotADirectoryError", PyExc_NotADirectoryError,
       "A path through something that is not a directory (ENOTDIR): both NotADirectoryError and ValueError."},
      {"_marlven._OSError", PyExc_OSError,
       "Any other failure of the operating system on a path: both OSError and ValueError."},
  };
  for (int k = 0; k < kKinds; ++k) {
    if (!all[k]) all[k] = make_class(specs[k].qualified, specs[k].base, specs[k].doc);
    if (!all[k]) return nullptr;
  }
  return all;
}

Ref path_object(std::string_view path) {
  return Ref::steal(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

// The class for `err`; null with an exception set if it cannot be made.
PyObject* os_error_class(int err) {
  PyObject* const* all = classes();
  return all ? all[kind_of(err)] : nullptr;
}

// A new instance of os_error_class(err) with the message prefix, errno,
// the system's text and `path` (decoded as the file system does) as its
// filename; null with an exception set on failure.
PyObject* make_os_error(std::string_view prefix, int err, std::string_view path) {
  PyObject* cls = os_error_class(err);
  if (!cls) return nullptr;
  Ref strerror = Ref::steal(to_py_str(std::generic_category().message(err)));
  Ref filename = path_object(path);
  if (!strerror || !filename) return nullptr;
  Ref exc = Ref::steal(PyObject_CallFunction(cls, "iOO", err, strerror.get(), filename.get()));
  if (!exc) return nullptr;
  if (!prefix.empty()) {
    // Decoded as a message is: a prefix may hold a path in the file
    // system's bytes, which need not be UTF-8.
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(prefix.data(), static_cast<Py_ssize_t>(prefix.size()), "replace"));
    if (!text || PyObject_SetAttrString(exc.get(), kPrefixAttr, text.get()) != 0) return nullptr;
  }
  return exc.release();
}

// Raises ValueError "{prefix}not a regular file: '{path}'" (the path as
// repr shows it); returns null.
PyObject* raise_not_regular_file(std::string_view prefix, std::string_view path) {
  Ref head = Ref::steal(to_py_str(prefix));
  Ref filename = path_object(path);
  if (!head || !filename) return nullptr;
  Ref text = Ref::steal(PyUnicode_FromFormat("%Unot a regular file: %R", head.get(), filename.get()));
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  return nullptr;
}

// _os_error(errno, filename, prefix=""): what the library raises for errno.
PyObject* py_os_error(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"errno", "filename", "prefix"};
  PyObject* out[3];
  if (!parse_args("_os_error", args, nargs, kwnames, names, 2, out)) return nullptr;
  std::int32_t err = 0;
  std::string filename;
  std::string prefix;
  if (!extract_i32(out[0], "errno", err) || !extract_path(out[1], "filename", filename)) return nullptr;
  if (out[2] && !extract_str(out[2], "prefix", prefix)) return nullptr;
  return make_os_error(prefix, err, filename);
}

PyMethodDef hook_def = {"_os_error", MARLVEN_FASTCALL(py_os_error), METH_FASTCALL | METH_KEYWORDS,
                        "_os_error(errno, filename, prefix='')\n--\n\n"
                        "The exception the library raises for a failure of the operating system with this errno on "
                        "filename, its message behind prefix (for tests)."};

}  // namespace

PyObject* raise_os_error(std::string_view prefix, int err, std::string_view path) {
  Ref exc = Ref::steal(make_os_error(prefix, err, path));
  if (exc) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  return nullptr;
}

PyObject* raise_regular_file_error(std::string_view open_prefix, std::string_view map_prefix,
                                   const RegularFileError& err, std::string_view path) {
  if (err.error_number == 0) return raise_not_regular_file(map_prefix, path);
  return raise_os_error(err.error_number == EISDIR ? map_prefix : open_prefix, err.error_number, path);
}

PyObject* raise_pdf_error_on_path(std::string_view prefix, const PdfError& err, std::string_view path) {
  if (err.kind() == ErrorKind::Io) {
    const std::error_code code = err.io_code();
    const bool has_errno = code.category() == std::generic_category() || code.category() == std::system_category();
    if (has_errno && code.value() != 0) return raise_os_error(prefix, code.value(), path);
  }
  return raise_pdf_error(prefix, err);
}

bool register_os_errors(PyObject* module) {
  PyObject* const* all = classes();
  if (!all) return false;
  for (int k = 0; k < kKinds; ++k) {
    // "_marlven._OSError" -> "_OSError"
    const char* name = reinterpret_cast<PyTypeObject*>(all[k])->tp_name;
    const char* dot = std::strrchr(name, '.');
    if (PyObject_SetAttrString(module, dot ? dot + 1 : name, all[k]) != 0) return false;
  }
  Ref modname = Ref::steal(PyModule_GetNameObject(module));
  if (!modname) return false;
  Ref hook = Ref::steal(PyCFunction_NewEx(&hook_def, module, modname.get()));
  return hook && PyObject_SetAttrString(module, hook_def.ml_name, hook.get()) == 0;
}

}  // namespace marlven::py
