// Binding area: utility functions and Plane.
#include "areas.hpp"

namespace marlven::py {

bool register_utils(PyObject* /*module*/) { return true; }

}  // namespace marlven::py
