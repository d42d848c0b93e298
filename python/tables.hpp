// Table results as Python values, shared by the table functions and the
// table stream.
#pragma once

#include "binding.hpp"
#include "layout/table/types.hpp"

namespace marlven::py {

// A page's tables as a list of tables, each a list of rows, each a list of
// cells: a str, or None where the grid has no cell. New reference, or null
// with the exception set.
PyObject* page_tables_to_py(const table::PageTables& tables);

}  // namespace marlven::py
