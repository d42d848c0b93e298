// Binding area: documents, pages and parsers.
#include "areas.hpp"

namespace marlven::py {

bool register_document(PyObject* /*module*/) { return true; }

}  // namespace marlven::py
