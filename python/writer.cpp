#include "writer.hpp"

#include <string>

namespace marlven::py {

namespace {

// The pending exception as "TypeName: text", cleared from the interpreter.
WriteError take_exception() {
  if (!PyErr_Occurred()) return WriteError{"attempted to fetch exception but none was set"};
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
  std::string out = t ? reinterpret_cast<PyTypeObject*>(t.get())->tp_name : "Exception";
  out += ": ";
  PyErr_Restore(t.release(), v.release(), b.release());
  out += take_error_text();
  return WriteError{std::move(out)};
}

const WriteError kClosed{"the file object is no longer held"};
const WriteError kShuttingDown{"the interpreter is shutting down"};

}  // namespace

WriteResult PyWriter::write_all(ByteView bytes) {
  if (bytes.empty()) return {};
  PythonEntry entry;
  if (!entry) return std::unexpected(kShuttingDown);
  if (!outfp_) return std::unexpected(kClosed);
  // The call may drop the last other reference to the file object (a write
  // that closes over its owner): hold one for the call.
  Ref target = outfp_;
  Ref data = Ref::steal(to_py_bytes(bytes));
  if (!data) return std::unexpected(take_exception());
  static PyObject* const name = PyUnicode_InternFromString("write");
  if (!name) return std::unexpected(take_exception());
  Ref result = Ref::steal(PyObject_CallMethodOneArg(target.get(), name, data.get()));
  if (!result) return std::unexpected(take_exception());
  return {};
}

WriteResult PyWriter::flush() {
  PythonEntry entry;
  if (!entry) return std::unexpected(kShuttingDown);
  if (!outfp_) return std::unexpected(kClosed);
  Ref target = outfp_;
  Ref method = Ref::steal(PyObject_GetAttrString(target.get(), "flush"));
  if (!method) {
    // No flush (or a lookup that fails otherwise): nothing to do.
    PyErr_Clear();
    return {};
  }
  Ref result = Ref::steal(PyObject_CallNoArgs(method.get()));
  if (!result) return std::unexpected(take_exception());
  return {};
}

}  // namespace marlven::py
