// Binding area: the text and page extraction functions, added to the
// module by register_table before the table functions.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "binding.hpp"

namespace marlven::py {

bool register_extract(PyObject* module);

// The `page_numbers` argument of the extraction and stream functions: None
// (or an omitted argument, null) leaves `out` empty; a sequence (not a str)
// of non-negative ints fills it. False with TypeError / OverflowError
// naming "page_numbers" otherwise.
bool extract_page_numbers(PyObject* obj, std::optional<std::vector<std::size_t>>& out);

}  // namespace marlven::py
