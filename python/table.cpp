// Binding area: extraction and table functions.
#include "areas.hpp"

namespace marlven::py {

bool register_table(PyObject* /*module*/) { return true; }

}  // namespace marlven::py
