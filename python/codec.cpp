// Binding area: decoders and ciphers.
#include "areas.hpp"

namespace marlven::py {

bool register_codec(PyObject* /*module*/) { return true; }

}  // namespace marlven::py
