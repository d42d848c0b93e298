// Binding area: page and table streams.
#include "areas.hpp"

namespace marlven::py {

bool register_stream(PyObject* /*module*/) { return true; }

}  // namespace marlven::py
