// Binding area: CMaps, encodings and fonts.
#include "areas.hpp"

namespace marlven::py {

bool register_font(PyObject* /*module*/) { return true; }

}  // namespace marlven::py
