// Binding area: utility functions and Plane.
#include "areas.hpp"
#include "codec.hpp"

namespace marlven::py {

bool register_utils(PyObject* module) { return module_add_function(module, unpad_aes_method()); }

}  // namespace marlven::py
