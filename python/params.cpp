// Binding area: LAParams.
#include "areas.hpp"

namespace marlven::py {

bool register_params(PyObject* /*module*/) { return true; }

}  // namespace marlven::py
