// Binding area: image export.
#include "areas.hpp"

namespace marlven::py {

bool register_image(PyObject* /*module*/) { return true; }

}  // namespace marlven::py
