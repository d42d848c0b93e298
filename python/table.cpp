// Binding area: extraction and table functions.
#include "areas.hpp"
#include "document/repair.hpp"
#include "extract.hpp"
#include "parsers.hpp"

namespace marlven::py {

namespace {

// Reads the argument into a C++ value first, so the repair itself needs no Python object; a failed
// parse or read returns null before any repair starts.
PyObject* py_repair_pdf(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"data"};
  PyObject* out[1];
  if (!parse_args("repair_pdf", args, nargs, kwnames, names, 1, out)) return nullptr;
  auto input = read_bytes_and_path(out[0]);
  if (!input) return nullptr;
  Bytes repaired;
  {
    // The inner scope ends the unlocked stretch before to_py_bytes, which creates a Python object
    // and so needs the interpreter lock held again.
    AllowThreads unlocked;
    repaired = repair::repair_bytes(input->data);
  }
  return to_py_bytes(repaired);
}

PyMethodDef repair_def[] = {
    {"repair_pdf", MARLVEN_FASTCALL(py_repair_pdf), METH_FASTCALL | METH_KEYWORDS,
     "repair_pdf(data)\n--\n\nRepair a PDF and return the repaired bytes."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool register_table(PyObject* module) {
  // Short-circuits: when register_extract fails, repair_pdf is not added.
  return register_extract(module) && module_add_functions(module, repair_def);
}

}  // namespace marlven::py
