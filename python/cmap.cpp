// Binding area, fonts and CMaps: the CMap classes CMap, IdentityCMap and
// IdentityCMapByte, and UnicodeMap. CMapDB builds them from data files
// (cmapdb.cpp); PDFCIDFont hands out its CMap through dyn_cmap_to_py.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "areas.hpp"
#include "font.hpp"
#include "font/unicode_map.hpp"

namespace marlven::py {
namespace {

using font_detail::set_item;

// ---------------------------------------------------------------- helpers

PyObject* cids_to_tuple(const std::vector<std::uint32_t>& cids) {
  // The new tuple starts with null slots, which its deallocation tolerates, so a failure halfway
  // can simply drop it.
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(cids.size())));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < cids.size(); ++i) {
    PyObject* v = PyLong_FromUnsignedLong(cids[i]);
    if (!v) return nullptr;
    // This macro takes over the reference to v, so v is not released here. It is only valid while
    // the tuple is new and no other code has seen it.
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), v);
  }
  return tuple.release();
}

// A dict attribute built on first access and then always returned. The
// dict is built without holding the lock (building runs Python code, which
// may let another thread in); the first dict stored wins.
struct DictCache {
  std::mutex lock;
  // Null until a build succeeds, and null again after take().
  Ref value;

  // A failed build stores nothing, so the next access tries again. If two threads both find the
  // cache empty, each builds a dict; the first to store wins, and the other thread returns that
  // stored dict and drops its own.
  template <class Build>
  PyObject* get(Build build) {
    {
      std::lock_guard<std::mutex> g(lock);
      // The new reference is made under the lock, so a concurrent take() cannot release the dict
      // between the test and the return.
      if (value) return Py_NewRef(value.get());
    }
    Ref fresh = Ref::steal(build());
    if (!fresh) return nullptr;
    // Declared after fresh, so it is destroyed first: a losing dict is released only once the
    // mutex is free.
    std::lock_guard<std::mutex> g(lock);
    if (!value) value = fresh;
    return Py_NewRef(value.get());
  }
  // The dict handed out is Python's to change and can lead back to its
  // owner: owners take part in garbage collection through these.
  int traverse(visitproc visit, void* arg) const {
    // Py_VISIT skips null and returns from this function itself when the visitor gives a nonzero
    // result, so the final return is reached only when the visit may go on.
    Py_VISIT(value.get());
    return 0;
  }
  // Moves the dict out (for tp_clear); the caller drops it after.
  Ref take() {
    std::lock_guard<std::mutex> g(lock);
    // Dropping a dict can run finalizers that come back to this cache, and the mutex is not
    // recursive. Handing the dict to the caller moves that drop outside the lock.
    return std::move(value);
  }
};

// The dict is a copy, so changes made to it from Python do not reach the map's own attributes.
PyObject* attrs_dict(const std::map<std::string, std::string>& attrs) {
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (const auto& [k, v] : attrs) {
    if (!set_item(d.get(), to_py_str(k), to_py_str(v))) return nullptr;
  }
  return d.release();
}

// The name comes from the C++ attributes, not from the dict handed to Python, so editing that dict
// leaves the repr alone. A map named H shows as "<CMap: H>", one without a name as "<CMap: ?>".
PyObject* repr_with_name(const char* cls, const std::map<std::string, std::string>& attrs) {
  auto it = attrs.find("CMapName");
  std::string text = std::string("<") + cls + ": " + (it != attrs.end() ? it->second : std::string("?")) + ">";
  return to_py_str(text);
}

// ---------------------------------------------------------------- CMap

struct CMapState {
  // The caches hold mutexes, so this state can be neither copied nor moved. It has to be
  // constructed in place, from the map alone.
  explicit CMapState(CMap c) : inner(std::move(c)) {}
  // Decoding and the repr read this map; the two dicts are copies derived from it for Python.
  CMap inner;
  DictCache attrs;
  DictCache code2cid;
};

// Holds no Python objects, so its type needs no traverse or clear. Without a cache it can also be
// copied, which identity_new relies on.
struct IdentityState {
  IdentityCMap inner;
};
struct IdentityByteState {
  IdentityCMapByte inner;
};

// The instance owns a reference to its type, which the collector must be told about as well. The
// constructed test covers a collection that reaches the object before its state exists.
int cmap_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  auto* n = Native<CMapState>::cast(self);
  if (!n->constructed) return 0;
  if (int r = n->value().attrs.traverse(visit, arg)) return r;
  return n->value().code2cid.traverse(visit, arg);
}

// Breaks cycles such as a map stored inside its own attrs dict. Both dicts are moved out before
// either is dropped at the end of the block, so a finalizer that looks at the object finds empty
// caches. A later access builds a new dict from the inner map.
int cmap_clear(PyObject* self) {
  auto* n = Native<CMapState>::cast(self);
  if (n->constructed) {
    Ref attrs = n->value().attrs.take();
    Ref code2cid = n->value().code2cid.take();
  }
  return 0;
}

// Stores `cid` under the nested keys of `code` (one dict level per byte).
bool insert_code2cid(PyObject* root, const Bytes& code, std::uint32_t cid) {
  // An empty code has no key to store under and counts as success; it must not reach code.back()
  // below, which is undefined for an empty container.
  if (code.empty()) return true;
  PyObject* node = root;  // borrowed
  // Walks all bytes but the last, creating missing levels. Code 81 40 (hex) makes or finds the
  // dict at root[129], and the CID is then stored there under 64. A one-byte code skips the loop
  // and goes directly into root.
  for (std::size_t i = 0; i + 1 < code.size(); ++i) {
    Ref key = Ref::steal(PyLong_FromLong(code[i]));
    if (!key) return false;
    PyObject* child = PyDict_GetItemWithError(node, key.get());  // borrowed
    if (!child) {
      // The lookup gives null both for a missing key and for an error; only the pending exception
      // tells them apart.
      if (PyErr_Occurred()) return false;
      Ref fresh = Ref::steal(PyDict_New());
      if (!fresh || PyDict_SetItem(node, key.get(), fresh.get()) != 0) return false;
      // The parent dict now holds its own reference, so child stays valid after fresh is released
      // at the end of this block.
      child = fresh.get();
    } else if (!PyDict_Check(child)) {
      // Reached when a shorter code already put an int at this key: with 81 mapped to a CID, code
      // 81 40 finds that number where it needs a dict.
      PyErr_Format(PyExc_TypeError, "expected dict, got %s", Py_TYPE(child)->tp_name);
      return false;
    }
    node = child;
  }
  return set_item(node, PyLong_FromLong(code.back()), PyLong_FromUnsignedLong(cid));
}

// Ranges are inserted after the explicit mappings, and a later store under the same key replaces
// the earlier one. A code present in both therefore shows the range's CID.
PyObject* build_code2cid(const CMap& cmap) {
  Ref root = Ref::steal(PyDict_New());
  if (!root) return nullptr;
  for (const auto& [code, cid] : cmap.explicit_mappings()) {
    if (!insert_code2cid(root.get(), code, cid)) return nullptr;
  }
  for (const CidRange& r : cmap.ranges()) {
    if (r.start.size() == 1 && r.end.size() == 1) {
      // The counter is wider than a byte on purpose: an 8-bit one would wrap from 255 to 0 and
      // never pass an end of FF. For a range 20 to 7E (hex) starting at CID 1, byte 41 gets 1 +
      // (65 - 32) = 34.
      for (unsigned b = r.start[0]; b <= r.end[0]; ++b) {
        if (!insert_code2cid(root.get(), Bytes{static_cast<std::uint8_t>(b)}, r.cid_start + (b - r.start[0])))
          return nullptr;
      }
    } else if (r.start.size() == 2 && r.end.size() == 2) {
      // Joining the bytes into one number lets a range run across a change of high byte. From 81FE
      // to 8201 (hex), v goes from 33278 to 33281 and yields 81FE, 81FF, 8200 and 8201, with CIDs
      // cid_start + 0 to + 3. A start above the end inserts nothing.
      const std::uint32_t s = (std::uint32_t(r.start[0]) << 8) | r.start[1];
      const std::uint32_t e = (std::uint32_t(r.end[0]) << 8) | r.end[1];
      for (std::uint32_t v = s; v <= e; ++v) {
        Bytes code{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        if (!insert_code2cid(root.get(), code, r.cid_start + (v - s))) return nullptr;
      }
    } else if (!insert_code2cid(root.get(), r.start, r.cid_start)) {
      return nullptr;
    }
  }
  return root.release();
}

PyObject* cmap_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // C++ has no zero-length arrays, so one unused slot stands behind the empty span. With no
    // parameter names and no slots, any argument is refused.
    PyObject* none[1];
    if (!parse_tuple_args("CMap", args, kwargs, {}, 0, std::span<PyObject*>(none, 0))) return nullptr;
    return make_native<CMapState>(type, CMap());
  });
}

// The builder reads inner while the cache's lock is free, so inner must not change once the object
// is visible to Python.
PyObject* cmap_attrs(PyObject* self, void*) {
  return guarded([&] {
    auto& s = native<CMapState>(self);
    return s.attrs.get([&] { return attrs_dict(s.inner.attrs); });
  });
}

// Built only on demand because ranges are expanded in full: a single range 0000 to FFFF becomes
// 65536 entries in 256 inner dicts. Decoding works from inner and does not need this table.
PyObject* cmap_code2cid(PyObject* self, void*) {
  return guarded([&] {
    auto& s = native<CMapState>(self);
    return s.code2cid.get([&] { return build_code2cid(s.inner); });
  });
}

// Shared by the decode methods of the three CMap classes. The callback gets the input bytes and an
// empty vector to fill, and runs before this function returns, so it may capture its caller's
// locals by reference.
template <class Decode>
PyObject* decode_call(const char* label, FastArgs args, Py_ssize_t nargs, PyObject* kwnames, Decode decode) {
  static const char* const names[] = {"data"};
  PyObject* out[1];
  if (!parse_args("decode", args, nargs, kwnames, names, 1, out)) return nullptr;
  auto bytes = bytes_from_py(out[0], label);
  if (!bytes) return nullptr;
  std::vector<std::uint32_t> cids;
  decode(*bytes, cids);
  return cids_to_tuple(cids);
}

PyObject* cmap_decode(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  return decode_call("CMap.decode", args, nargs, kwnames, [&](const Bytes& b, std::vector<std::uint32_t>& out) {
    native<CMapState>(self).inner.decode_into(b, out);
  });
}

PyObject* cmap_repr(PyObject* self) {
  return guarded([&] { return repr_with_name("CMap", native<CMapState>(self).inner.attrs); });
}

// The null setters make both attributes read-only, but the dicts they return can still be changed,
// and such changes show up on the next access.
PyGetSetDef cmap_getset[] = {
    {"attrs", cmap_attrs, nullptr,
     "The map's attributes (CMapName, Registry, ...) as a dict of str to str.\n\n"
     "Built on first access; the same dict is returned after that.",
     nullptr},
    {"code2cid", cmap_code2cid, nullptr,
     "The code to CID table as nested dicts, one level per code byte.\n\n"
     "Keys are byte values (int); the last level maps to the int CID. Built on first access;\n"
     "the same dict is returned after that.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef cmap_methods[] = {
    {"decode", MARLVEN_FASTCALL(cmap_decode), kFast,
     "decode($self, data)\n--\n\n"
     "Decode a string of character codes into CIDs.\n\n"
     "Args:\n"
     "    data: the codes, any bytes-like object of unsigned bytes.\n\n"
     "Returns:\n"
     "    A tuple of int CIDs in code order; bytes that form no code are skipped.\n\n"
     "Raises:\n"
     "    TypeError: data is not bytes-like."},
    {nullptr, nullptr, 0, nullptr},
};

// The static makes the type once, on the first call, so objects created from Python and from C++
// share it. Traverse and clear are registered together because the state can own dicts that refer
// back to the object.
PyTypeObject* cmap_type() {
  static PyTypeObject* t = make_native_type<CMapState>({
      .name = "_marlven.CMap",
      .doc = "CMap()\n--\n\nA code to CID map.\n\n"
             "CMap() makes an empty map; CMapDB.get_cmap and PDFCIDFont.cmap give loaded ones.\n"
             "Takes no arguments (TypeError if given any).",
      .new_fn = &cmap_new,
      .traverse = &cmap_traverse,
      .clear = &cmap_clear,
      .repr = &cmap_repr,
      .methods = cmap_methods,
      .getset = cmap_getset,
  });
  return t;
}

template <class State>
PyObject* identity_new(PyTypeObject* type, PyObject* args, PyObject* kwargs, const char* name) {
  static const char* const names[] = {"vertical"};
  PyObject* out[1];
  // No argument is required, so out[0] is null when vertical is left out and the default false
  // stays.
  if (!parse_tuple_args(name, args, kwargs, names, 0, out)) return nullptr;
  bool vertical = false;
  if (out[0] && !extract_bool(out[0], "vertical", vertical)) return nullptr;
  State s;
  s.inner.vertical = vertical;
  return make_native<State>(type, s);
}

PyObject* identity_cmap_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] { return identity_new<IdentityState>(type, args, kwargs, "IdentityCMap"); });
}
PyObject* identity_cmap_byte_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] { return identity_new<IdentityByteState>(type, args, kwargs, "IdentityCMapByte"); });
}

// The bytes 00 41 01 02 (hex) give the two CIDs 65 and 258.
PyObject* identity_cmap_decode(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  return decode_call("IdentityCMap.decode", args, nargs, kwnames, [&](const Bytes& b, std::vector<std::uint32_t>& out) {
    native<IdentityState>(self).inner.decode_into(b, out);
  });
}
// Here the bytes 00 41 01 02 (hex) give four CIDs: 0, 65, 1 and 2.
PyObject* identity_cmap_byte_decode(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  return decode_call("IdentityCMapByte.decode", args, nargs, kwnames,
                     [&](const Bytes& b, std::vector<std::uint32_t>& out) {
                       native<IdentityByteState>(self).inner.decode_into(b, out);
                     });
}

PyMethodDef identity_cmap_methods[] = {
    {"decode", MARLVEN_FASTCALL(identity_cmap_decode), kFast,
     "decode($self, data)\n--\n\n"
     "Decode big-endian two-byte codes into CIDs equal to the codes.\n\n"
     "Args:\n"
     "    data: the codes, any bytes-like object of unsigned bytes; a trailing odd byte is dropped.\n\n"
     "Returns:\n"
     "    A tuple of int CIDs.\n\n"
     "Raises:\n"
     "    TypeError: data is not bytes-like."},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef identity_cmap_byte_methods[] = {
    {"decode", MARLVEN_FASTCALL(identity_cmap_byte_decode), kFast,
     "decode($self, data)\n--\n\n"
     "Decode one-byte codes into CIDs equal to the byte values.\n\n"
     "Args:\n"
     "    data: the codes, any bytes-like object of unsigned bytes.\n\n"
     "Returns:\n"
     "    A tuple of int CIDs, one per byte.\n\n"
     "Raises:\n"
     "    TypeError: data is not bytes-like."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* identity_cmap_type() {
  static PyTypeObject* t = make_native_type<IdentityState>({
      .name = "_marlven.IdentityCMap",
      .doc = "IdentityCMap(vertical=False)\n--\n\nTwo bytes per code, CID = code.\n\n"
             "Args:\n"
             "    vertical: whether the map is for vertical writing (default False).\n\n"
             "Raises:\n"
             "    TypeError: vertical is not a bool.",
      .new_fn = &identity_cmap_new,
      .methods = identity_cmap_methods,
  });
  return t;
}

PyTypeObject* identity_cmap_byte_type() {
  static PyTypeObject* t = make_native_type<IdentityByteState>({
      .name = "_marlven.IdentityCMapByte",
      .doc = "IdentityCMapByte(vertical=False)\n--\n\nOne byte per code, CID = byte.\n\n"
             "Args:\n"
             "    vertical: whether the map is for vertical writing (default False).\n\n"
             "Raises:\n"
             "    TypeError: vertical is not a bool.",
      .new_fn = &identity_cmap_byte_new,
      .methods = identity_cmap_byte_methods,
  });
  return t;
}

// ---------------------------------------------------------------- UnicodeMap

struct UnicodeMapState {
  UnicodeMapState(UnicodeMap m, std::map<std::uint32_t, std::string> t) : inner(std::move(m)), table(std::move(t)) {}
  // get_unichr answers from this map, while the cid2unichr dict is built from the table below.
  // Whoever creates the state must give both the same entries, or the two views disagree.
  UnicodeMap inner;
  // The entries loaded from a data file (the cid2unichr attribute).
  std::map<std::uint32_t, std::string> table;
  DictCache cid2unichr;
};

int unicode_map_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  auto* n = Native<UnicodeMapState>::cast(self);
  return n->constructed ? n->value().cid2unichr.traverse(visit, arg) : 0;
}

int unicode_map_clear(PyObject* self) {
  auto* n = Native<UnicodeMapState>::cast(self);
  // The Ref lives only for this statement, so the dict is dropped here, after take() has already
  // released the lock.
  if (n->constructed) Ref cid2unichr = n->value().cid2unichr.take();
  return 0;
}

PyObject* unicode_map_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* none[1];
    if (!parse_tuple_args("UnicodeMap", args, kwargs, {}, 0, std::span<PyObject*>(none, 0))) return nullptr;
    return make_native<UnicodeMapState>(type, UnicodeMap(), std::map<std::uint32_t, std::string>());
  });
}

PyObject* unicode_map_get_unichr(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"cid"};
  PyObject* out[1];
  if (!parse_args("get_unichr", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::uint32_t cid = 0;
  if (!extract_u32(out[0], "cid", cid)) return nullptr;
  // An empty optional means no entry and becomes None; an entry whose text is empty still returns
  // an empty str. A negative or oversized CID was refused above instead of being wrapped to
  // another CID.
  auto text = native<UnicodeMapState>(self).inner.get_unichr(cid);
  return text ? to_py_str(*text) : none();
}

PyObject* unicode_map_cid2unichr(PyObject* self, void*) {
  return guarded([&] {
    auto& s = native<UnicodeMapState>(self);
    // The explicit return type is needed because the lambda returns both nullptr and an object
    // pointer, which would not deduce to one type.
    return s.cid2unichr.get([&]() -> PyObject* {
      Ref d = Ref::steal(PyDict_New());
      if (!d) return nullptr;
      // The table is ordered by key and a dict keeps insertion order, so the fresh dict lists its
      // CIDs in ascending order.
      for (const auto& [cid, text] : s.table) {
        if (!set_item(d.get(), PyLong_FromUnsignedLong(cid), to_py_str(text))) return nullptr;
      }
      return d.release();
    });
  });
}

PyObject* unicode_map_repr(PyObject* self) {
  return guarded([&] { return repr_with_name("UnicodeMap", native<UnicodeMapState>(self).inner.attrs); });
}

PyGetSetDef unicode_map_getset[] = {
    {"cid2unichr", unicode_map_cid2unichr, nullptr,
     "The entries loaded from the map's data file as a dict of int CID to str.\n\n"
     "Built on first access; the same dict is returned after that.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef unicode_map_methods[] = {
    {"get_unichr", MARLVEN_FASTCALL(unicode_map_get_unichr), kFast,
     "get_unichr($self, cid)\n--\n\n"
     "The text of one CID.\n\n"
     "Args:\n"
     "    cid: the CID, an int from 0 to 2**32 - 1.\n\n"
     "Returns:\n"
     "    The str the CID stands for, or None when the map has no entry for it.\n\n"
     "Raises:\n"
     "    TypeError: cid is not an int.\n"
     "    OverflowError: cid is negative or too large."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* unicode_map_type() {
  static PyTypeObject* t = make_native_type<UnicodeMapState>({
      .name = "_marlven.UnicodeMap",
      .doc = "UnicodeMap()\n--\n\nA CID to text map.\n\n"
             "UnicodeMap() makes an empty map; CMapDB.get_unicode_map gives loaded ones.\n"
             "Takes no arguments (TypeError if given any).",
      .new_fn = &unicode_map_new,
      .traverse = &unicode_map_traverse,
      .clear = &unicode_map_clear,
      .repr = &unicode_map_repr,
      .methods = unicode_map_methods,
      .getset = unicode_map_getset,
  });
  return t;
}

}  // namespace

// Gives C++ callers the same type as CMap() in Python; the map is taken by value and moved into
// the new object.
PyObject* cmap_to_py(CMap cmap) { return make_native<CMapState>(cmap_type(), std::move(cmap)); }

PyObject* identity_cmap_to_py(IdentityCMap cmap) {
  return make_native<IdentityState>(identity_cmap_type(), IdentityState{cmap});
}

PyObject* identity_cmap_byte_to_py(IdentityCMapByte cmap) {
  return make_native<IdentityByteState>(identity_cmap_byte_type(), IdentityByteState{cmap});
}

// The map and the table must describe the same entries; CMapDB fills the map from the table before
// moving both in here.
PyObject* unicode_map_to_py(UnicodeMap map, std::map<std::uint32_t, std::string> table) {
  return make_native<UnicodeMapState>(unicode_map_type(), std::move(map), std::move(table));
}

// Each call copies the map into a new Python object with caches of its own, so two results for the
// same font do not share their dicts.
PyObject* dyn_cmap_to_py(const DynCMap& cmap) {
  if (const CMap* c = cmap.if_cmap()) return cmap_to_py(*c);
  if (auto* id = std::get_if<IdentityCMap>(&cmap.variant())) return identity_cmap_to_py(*id);
  // The last alternative is assumed here, and std::get throws if the variant holds something else.
  // A new kind of CMap needs its own branch above.
  return identity_cmap_byte_to_py(std::get<IdentityCMapByte>(cmap.variant()));
}

// The chain stops at the first type that cannot be added, and the remaining ones are then not
// registered.
bool register_cmaps(PyObject* module) {
  return module_add_type(module, "CMap", cmap_type()) &&
         module_add_type(module, "IdentityCMap", identity_cmap_type()) &&
         module_add_type(module, "IdentityCMapByte", identity_cmap_byte_type()) &&
         module_add_type(module, "UnicodeMap", unicode_map_type());
}

}  // namespace marlven::py
