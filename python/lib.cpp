// Module initialisation of _marlven.
#include "areas.hpp"
#include "os_errors.hpp"

namespace marlven::py {
namespace {

// The project version, from the top CMakeLists.txt.
constexpr const char* kVersion = MARLVEN_VERSION;

// Every registration, in the order of the module's names.
bool make_def(PyObject* module) {
  return module_add(module, "__version__", PyUnicode_FromString(kVersion)) &&  //
         register_params(module) &&                                            //
         register_casting(module) &&                                           //
         register_codec(module) &&                                             //
         register_resource_manager(module) &&                                  //
         register_parsers(module) &&                                           //
         register_document(module) &&                                          //
         register_pdfstream(module) &&                                         //
         register_page(module) &&                                              //
         register_number_tree(module) &&                                       //
         register_parser_functions(module) &&                                  //
         register_document_constants(module) &&                                //
         register_cmaps(module) &&                                             //
         register_cmapdb(module) &&                                            //
         register_fonts(module) &&                                             //
         register_image_writer(module) &&                                      //
         register_layout(module) &&                                            //
         register_converters(module) &&                                        //
         register_page_streams(module) &&                                      //
         register_table_stream(module) &&                                      //
         register_extract(module) &&                                           //
         register_tables(module) &&                                            //
         register_repair(module) &&                                            //
         register_utils(module) &&                                             //
         register_unpad_aes(module) &&                                         //
         register_plane(module) &&                                             //
         register_internal_failure(module) &&                                  //
         register_os_errors(module);                                           // these two join no __all__
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_marlven",
    "Python module for marlven PDF library.",
    -1,  // one module per process; it keeps process-wide state
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module of this process and the interpreter that created it. Never
// released: process-wide objects hang off it until exit.
PyObject* g_module = nullptr;
PyInterpreterState* g_interp = nullptr;

PyObject* init() {
  PyInterpreterState* interp = PyInterpreterState_Get();
  if (g_module) {
    if (interp != g_interp) {
      PyErr_SetString(PyExc_ImportError,
                      "_marlven does not support being imported in more than one interpreter per process");
      return nullptr;
    }
    return Py_NewRef(g_module);
  }
  Ref module = Ref::steal(PyModule_Create(&module_def));
  if (!module) return nullptr;
#ifdef Py_GIL_DISABLED
  // The module relies on the interpreter lock.
  if (PyUnstable_Module_SetGIL(module.get(), Py_MOD_GIL_USED) != 0) return nullptr;
#endif
  if (!make_def(module.get())) return nullptr;
  // Threads this module lets into Python must be kept out before the
  // interpreter starts ending them at exit.
  if (!register_exit_hook()) return nullptr;
  g_module = Py_NewRef(module.get());
  g_interp = interp;
  return module.release();
}

}  // namespace
}  // namespace marlven::py

extern "C" PyMODINIT_FUNC PyInit__marlven(void) {
  return marlven::py::guarded([] { return marlven::py::init(); });
}
