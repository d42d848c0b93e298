// Binding area: the text and page extraction functions, added to the
// module by register_table before the table functions.
#pragma once

#include "binding.hpp"

namespace marlven::py {

bool register_extract(PyObject* module);

}  // namespace marlven::py
