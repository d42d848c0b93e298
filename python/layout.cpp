// Binding area: layout and converter classes.
#include "areas.hpp"

namespace marlven::py {

bool register_layout(PyObject* /*module*/) { return true; }

}  // namespace marlven::py
