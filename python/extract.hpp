// Binding area: the text and page extraction functions (extract.cpp), and
// the reading of their `page_numbers` argument, which the stream functions
// share.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "binding.hpp"

namespace marlven::py {

// The `page_numbers` argument of the extraction and stream functions: None
// (or an omitted argument, null) leaves `out` empty; a sequence (not a str)
// of non-negative ints fills it. False with TypeError / OverflowError
// naming "page_numbers" otherwise.
bool extract_page_numbers(PyObject* obj, std::optional<std::vector<std::size_t>>& out);

}  // namespace marlven::py
