// The NumberTree class: the (key, value) pairs of a number tree given as
// Python objects, its references resolved through their `resolve()`.
#include <unordered_set>
#include <vector>

#include "areas.hpp"
#include "convert.hpp"
#include "model/limits.hpp"

namespace marlven::py {

namespace {

using TreeObject = Native<Ref>;

// 1 when `obj` has the attribute, 0 when not, -1 with an exception set.
int has_attr(PyObject* obj, const char* name) {
  Ref value = Ref::steal(PyObject_GetAttrString(obj, name));
  if (value) return 1;
  // Other exceptions, such as one raised by a property getter, stay set and end the caller's work.
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return 0;
  }
  return -1;
}

// 1 when `obj` looks like an indirect reference (has objid and resolve).
int is_pdf_obj_ref(PyObject* obj) {
  int a = has_attr(obj, "objid");
  if (a <= 0) return a;
  return has_attr(obj, "resolve");
}

// Follows "resolve" while the object is reference-like. A failing call, an
// object met again in the chain or too long a chain give None. Null with an
// exception only when the reference check itself raises.
Ref resolve_pdf_obj(Ref obj) {
  std::vector<Ref> seen;
  for (int step = 0;; ++step) {
    int ref = is_pdf_obj_ref(obj.get());
    if (ref < 0) return Ref();
    // Tested before the step limit, so a chain that reaches a plain object after exactly
    // kMaxPyResolveSteps calls still gives that object.
    if (ref == 0) return obj;
    if (step >= kMaxPyResolveSteps) return Ref::borrow(Py_None);
    // Compares identity, not equality. `seen` owns its objects, so the address of a freed one
    // cannot be reused and mistaken for a repeat. An object whose resolve() returns itself is
    // caught at step 1, after one call.
    for (const Ref& s : seen) {
      if (s.get() == obj.get()) return Ref::borrow(Py_None);
    }
    seen.push_back(obj);
    Ref next = Ref::steal(PyObject_CallMethod(obj.get(), "resolve", nullptr));
    if (!next) {
      PyErr_Clear();
      return Ref::borrow(Py_None);
    }
    obj = std::move(next);
  }
}

// A 64-bit value of `obj`, or none (no exception) when it does not convert.
std::optional<std::int64_t> as_i64(PyObject* obj) {
  long long v = PyLong_AsLongLong(obj);
  // -1 is also a legal key, so the pending exception tells the two apart. An int too large for 64
  // bits ends here as well.
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

using Pairs = std::vector<std::pair<std::int64_t, Ref>>;

// The value of `key` in `node` resolved, or an empty Ref (no exception)
// when the dict lacks it; null with an exception on failure.
bool dict_entry(PyObject* dict, const char* key, Ref& out) {
  PyObject* v = PyDict_GetItemString(dict, key);  // borrowed
  out = Ref();
  // A missing key is success with `out` empty, so callers check the return value first and `out`
  // second.
  if (!v) return !PyErr_Occurred();
  // `v` is only borrowed from the dict, and resolve() may run Python code that removes the entry,
  // so a Ref holds it first.
  out = resolve_pdf_obj(Ref::borrow(v));
  return static_cast<bool>(out);
}

// Appends the pairs of one node and its subtree to `pairs`, depth first. False means an exception
// is set and `pairs` may be partly filled; true also covers a node that was skipped. `visited` and
// `work` are shared by the whole walk, while `depth` is 0 at the root.
bool walk(PyObject* node, std::unordered_set<std::int64_t>& visited, Pairs& pairs, int depth, std::size_t& work) {
  if (depth > kMaxPyNumberTreeDepth) {
    raise(PyExc_ValueError, "number tree nested too deeply");
    return false;
  }
  // Nodes and stored pairs draw on one budget: a root with three kids of two pairs each uses 4 + 6
  // = 10. Repeated kids cost too, as they are counted before the check below. A dict that contains
  // itself directly has no objid to remember, so this and the depth limit end it.
  if (++work > kMaxPyNumberTreeWork) {
    raise(PyExc_ValueError, "number tree too large");
    return false;
  }
  int ref = is_pdf_obj_ref(node);
  if (ref < 0) return false;
  if (ref) {
    Ref objid = Ref::steal(PyObject_GetAttrString(node, "objid"));
    if (!objid) return false;
    if (auto id = as_i64(objid.get())) {
      // Marked before its kids are read, so a kid pointing back to a reference already walked ends
      // here without error. A node whose objid does not convert is walked unmarked.
      if (!visited.insert(*id).second) return true;
    }
  }
  Ref resolved = resolve_pdf_obj(Ref::borrow(node));
  if (!resolved) return false;
  // A reference that failed to resolve arrives as None and is passed over, so its siblings are
  // still read.
  if (!PyDict_Check(resolved.get())) return true;
  PyObject* dict = resolved.get();

  Ref nums;
  if (!dict_entry(dict, "Nums", nums)) return false;
  if (nums) {
    int seq = is_sequence(nums.get());
    if (seq < 0) return false;
    if (seq) {
      Py_ssize_t n = PySequence_Size(nums.get());
      // An unreadable length makes Nums count as empty; for Kids below it ends the walk.
      if (n < 0) {
        PyErr_Clear();
        n = 0;
      }
      // A last key without a value is ignored: with n = 5 the pairs at 0 and 2 are read and item 4
      // is left out.
      for (Py_ssize_t i = 0; i + 1 < n; i += 2) {
        Ref k = Ref::steal(PySequence_GetItem(nums.get(), i));
        if (!k) return false;
        // Only the key is resolved; the value is stored as found, possibly still a reference.
        Ref key = resolve_pdf_obj(std::move(k));
        if (!key) return false;
        auto value_key = as_i64(key.get());
        if (!value_key) continue;
        Ref value = Ref::steal(PySequence_GetItem(nums.get(), i + 1));
        if (!value) return false;
        if (++work > kMaxPyNumberTreeWork) {
          raise(PyExc_ValueError, "number tree too large");
          return false;
        }
        pairs.emplace_back(*value_key, std::move(value));
      }
    }
  }

  Ref kids;
  if (!dict_entry(dict, "Kids", kids)) return false;
  if (kids) {
    int seq = is_sequence(kids.get());
    if (seq < 0) return false;
    if (seq) {
      Py_ssize_t n = PySequence_Size(kids.get());
      if (n < 0) return false;
      for (Py_ssize_t i = 0; i < n; ++i) {
        Ref kid = Ref::steal(PySequence_GetItem(kids.get(), i));
        if (!kid || !walk(kid.get(), visited, pairs, depth + 1, work)) return false;
      }
    }
  }
  return true;
}

std::optional<Pairs> parse_number_tree(PyObject* self) {
  Ref root = native<Ref>(self);
  std::unordered_set<std::int64_t> visited;
  Pairs pairs;
  std::size_t work = 0;
  // After tree_clear the Ref is empty; None then stands in and, being no dict, gives no pairs.
  if (!walk(root ? root.get() : Py_None, visited, pairs, 0, work)) return std::nullopt;
  return pairs;
}

PyObject* tree_values(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    auto pairs = parse_number_tree(self);
    if (!pairs) return nullptr;
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(pairs->size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < pairs->size(); ++i) {
      PyObject* t = Py_BuildValue("(LO)", static_cast<long long>((*pairs)[i].first), (*pairs)[i].second.get());
      if (!t) return nullptr;
      // Takes over the reference to `t`, so it is not released here.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), t);
    }
    return list.release();
  });
}

PyObject* tree_lookup(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"key"};
  PyObject* out[1];
  if (!parse_args("lookup", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::int64_t key = 0;
  // The key is checked before the tree is read, so a bad one raises without calling any resolve().
  if (!extract_i64(out[0], "key", key)) return nullptr;
  auto pairs = parse_number_tree(self);
  if (!pairs) return nullptr;
  for (const auto& [k, v] : *pairs) {
    if (k == key) return Py_NewRef(v.get());
    // Relies on ascending keys: with 0, 5, 3 in the tree, a lookup of 3 stops at 5 and gives None.
    // Of equal keys the first wins.
    if (k > key) break;
  }
  Py_RETURN_NONE;
}

PyObject* tree_iter(PyObject* self) {
  // The iterator runs over a list built now, so later changes to the tree do not show in it.
  Ref values = Ref::steal(tree_values(self, nullptr));
  if (!values) return nullptr;
  return PyObject_GetIter(values.get());
}

PyObject* tree_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"obj"};
    PyObject* out[1];
    if (!parse_tuple_args("NumberTree", args, kwargs, names, 1, out)) return nullptr;
    return make_native<Ref>(type, Ref::borrow(out[0]));
  });
}

int tree_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  auto* n = TreeObject::cast(self);
  if (n->constructed) Py_VISIT(n->value().get());
  return 0;
}

int tree_clear(PyObject* self) {
  auto* n = TreeObject::cast(self);
  // Moved out first, so the field is already empty if dropping the object runs Python code that
  // reaches this tree again.
  if (n->constructed) Ref dropped = std::move(n->value());
  return 0;
}

PyGetSetDef tree_getset[] = {
    {"values", tree_values, nullptr,
     "The (key, value) pairs of the tree, read anew on each access.\n\n"
     "Nums entries of every node, kids in order, with references resolved; keys that are not ints\n"
     "are skipped, a kid met twice is read once. A list of (int, object) tuples. Raises ValueError\n"
     "when the tree is nested too deeply or too large, and whatever a node's attribute lookup raises.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef tree_methods[] = {
    {"lookup", MARLVEN_FASTCALL(tree_lookup), METH_FASTCALL | METH_KEYWORDS,
     "lookup($self, key)\n--\n\nThe value stored for `key`, or None.\n\n"
     "Reads the tree as values does and scans its pairs in order, stopping past the key.\n\n"
     "Args:\n"
     "    key: the number to look up (int).\n\n"
     "Returns:\n"
     "    The stored value as given (not resolved), or None.\n\n"
     "Raises:\n"
     "    TypeError: key is not an int.\n"
     "    OverflowError: key does not fit in 64 bits.\n"
     "    ValueError: the tree is nested too deeply or too large."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* make_tree_type() {
  return make_native_type<Ref>({
      .name = "_marlven.NumberTree",
      .doc = "NumberTree(obj)\n--\n\nNumber tree for PDF name/number trees.\n\n"
             "Iterating yields the (key, value) pairs of values.\n\n"
             "Args:\n"
             "    obj: the root node: a dict with Nums and/or Kids, or a reference to one (anything\n"
             "        with objid and resolve()); read lazily, on each access.",
      .new_fn = &tree_new,
      .traverse = &tree_traverse,
      .clear = &tree_clear,
      .iter = &tree_iter,
      .methods = tree_methods,
      .getset = tree_getset,
  });
}

}  // namespace

bool register_number_tree(PyObject* module) {
  static PyTypeObject* t = make_tree_type();
  return module_add_type(module, "NumberTree", t);
}

}  // namespace marlven::py
