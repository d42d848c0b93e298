// Binding area: the LAParams class, and the conversion every layout-taking
// function and converter uses to turn its `laparams` argument into the core
// record.
#pragma once

#include <optional>

#include "binding.hpp"
#include "layout/params.hpp"

namespace marlven::py {

// The class LAParams (created on first use).
PyTypeObject* laparams_type();

// A converted `laparams` argument: the checked core record (none for a
// None argument) and a shared borrow of the Python object, held for as long
// as this value lives, so that assignments to the object from other threads
// are refused with RuntimeError "Already borrowed" for the whole call, also
// while the interpreter lock is released. Destroy it with the lock held.
struct LAParamsArg {
  std::optional<LAParams> params;
  Ref object;                // keeps the flag below alive
  BorrowFlag::Guard borrow;  // released before `object`
};

// Converts `obj` (may be null: an omitted argument, like None). Anything but
// None or an LAParams raises TypeError "argument '{name}': ..."; a
// boxes_flow that is NaN or outside [-1, +1] raises the internal-failure
// exception with "boxes_flow should be None, or a number between -1 and
// +1". The record is a copy: later changes to the object do not reach it.
std::optional<LAParamsArg> laparams_from_py(PyObject* obj, const char* name);

}  // namespace marlven::py
