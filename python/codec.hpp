// Binding area: decoders and ciphers. `py_unpad_aes` is registered by the
// utility area, in its own order.
#pragma once

#include "binding.hpp"

namespace marlven::py {

// unpad_aes(data): `data` without valid trailing AES padding, else unchanged.
PyObject* py_unpad_aes(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames);
// Its method definition, for module_add_function.
PyMethodDef* unpad_aes_method();

}  // namespace marlven::py
