// Binding area: page and table streams.
#include "areas.hpp"
#include "table_stream_py.hpp"

namespace marlven::py {

bool register_stream(PyObject* module) { return register_table_stream(module); }

}  // namespace marlven::py
