// Binding area: the text and page extraction functions, added to the
// module by register_table before the table functions.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "binding.hpp"

namespace marlven::py {

bool register_extract(PyObject* module);

// A `page_numbers` argument: None (or omitted) leaves `out` absent; a
// sequence (not a str) of non-negative ints fills it; anything else raises
// the argument error naming "page_numbers".
bool extract_page_numbers(PyObject* obj, std::optional<std::vector<std::size_t>>& out);

}  // namespace marlven::py
