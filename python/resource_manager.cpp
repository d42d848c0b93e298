// The PDFResourceManager class: the font numbering of the core resource
// manager, kept for callers that pass one around.
#include <optional>

#include "areas.hpp"
#include "interp/resource_manager.hpp"

namespace marlven::py {

namespace {

// Holds no Python references, so the type below needs no traverse or clear; adding one would
// change that. The flag guards calls that change inner.
struct ManagerState {
  explicit ManagerState(bool caching) : inner(PDFResourceManager::with_caching(caching)) {}
  PDFResourceManager inner;
  BorrowFlag flag;
};

PyObject* manager_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"caching"};
    PyObject* out[1];
    if (!parse_tuple_args("PDFResourceManager", args, kwargs, names, 0, out)) return nullptr;
    // Stays true when the argument is omitted. An explicit None is not an omission: it is non-null
    // and goes to extract_bool.
    bool caching = true;
    if (out[0] && !extract_bool(out[0], "caching", caching)) return nullptr;
    return make_native<ManagerState>(type, caching);
  });
}

PyObject* manager_caching(PyObject* self, void*) { return to_py(native<ManagerState>(self).inner.caching); }

// A nonzero object number from `value`, silently none otherwise.
std::optional<std::uint64_t> nonzero_objid(PyObject* value) {
  // Takes an int or an object with __index__; a float such as 3.0 fails here and counts as no
  // number.
  Ref idx = Ref::steal(PyNumber_Index(value));
  if (!idx) {
    // The failure is swallowed, so the exception must go too: returning a font id with one still
    // pending would break the call.
    PyErr_Clear();
    return std::nullopt;
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
  // The value -1 converts to is also the valid number 2**64 - 1, so only a pending exception tells
  // failure apart. Negative numbers and 2**64 or more end up here.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return v;
}

// An explicit objid is checked strictly and its errors reach the caller, while spec.objid is a
// lenient fallback. With spec.objid 12, get_font(7, spec) uses 7 without reading spec, and
// get_font(0, spec) uses 12. If neither gives a number, the core manager is asked with none.
PyObject* manager_get_font(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"objid", "spec"};
  PyObject* out[2];
  if (!parse_args("get_font", args, nargs, kwnames, names, 2, out)) return nullptr;
  std::optional<std::uint64_t> objid;
  if (out[0] != Py_None) {
    std::uint64_t v = 0;
    if (!extract_u64(out[0], "objid", v)) return nullptr;
    if (v != 0) objid = v;
  }
  if (!objid) {
    Ref attr = Ref::steal(PyObject_GetAttrString(out[1], "objid"));
    if (attr) {
      objid = nonzero_objid(attr.get());
    } else {
      // Drops whatever the lookup raised, an error from a property included, not just a missing
      // attribute.
      PyErr_Clear();
    }
  }
  auto& st = native<ManagerState>(self);
  // Taken after the arguments are read, because reading spec.objid may run Python code that calls
  // get_font on this same manager; with the borrow already held, that inner call would be refused.
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  std::uint64_t id = st.inner.get_font(objid);
  return PyLong_FromUnsignedLongLong(id);
}

PyGetSetDef manager_getset[] = {
    {"caching", manager_caching, nullptr, "Whether get_font remembers the id of each font object (bool).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef manager_methods[] = {
    {"get_font", MARLVEN_FASTCALL(manager_get_font), METH_FASTCALL | METH_KEYWORDS,
     "get_font($self, objid, spec)\n--\n\nThe font id for a font object number (or spec.objid).\n\n"
     "With caching on, one object number always gets the same id; otherwise, or with no number,\n"
     "each call gets a new one. Ids count up from 1.\n\n"
     "Args:\n"
     "    objid: the font's object number (int), or None or 0 to use spec.objid.\n"
     "    spec: the font's dictionary or reference; only its objid attribute is read, when it has one.\n\n"
     "Returns:\n"
     "    The font id (int).\n\n"
     "Raises:\n"
     "    TypeError: objid is neither an int nor None.\n"
     "    OverflowError: objid is negative or does not fit in 64 bits.\n"
     "    RuntimeError: the manager is in use by another thread (\"Already borrowed\")."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* make_manager_type() {
  return make_native_type<ManagerState>({
      .name = "_marlven.PDFResourceManager",
      .doc = "PDFResourceManager(caching=True)\n--\n\n"
             "PDF resource manager - kept for API compatibility; fonts are loaded "
             "per page by the native interpreter.\n\n"
             "Args:\n"
             "    caching: remember the id of each font object number (default True).\n\n"
             "Raises:\n"
             "    TypeError: caching is not a bool.",
      .new_fn = &manager_new,
      .methods = manager_methods,
      .getset = manager_getset,
  });
}

}  // namespace

bool register_resource_manager(PyObject* module) {
  // Built on the first registration and reused by later ones in the process.
  static PyTypeObject* t = make_manager_type();
  return module_add_type(module, "PDFResourceManager", t);
}

}  // namespace marlven::py
