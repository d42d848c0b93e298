// Binding area: the table stream class and its function, added by the
// stream registration after the asynchronous page streams.
#pragma once

#include "binding.hpp"

namespace marlven::py {

// Adds the class "PyTableStream" and extract_tables_stream_from_document.
bool register_table_stream(PyObject* module);

}  // namespace marlven::py
