// Binding area: documents, pages, parsers and the document constants.
#include "areas.hpp"
#include "convert.hpp"
#include "parsers.hpp"

namespace marlven::py {

bool register_document(PyObject* module) {
  return module_add_type(module, "PSLiteral", psliteral_type()) &&
         module_add_type(module, "PSKeyword", pskeyword_type()) &&
         module_add_type(module, "PSBaseParser", psbaseparser_type()) &&
         module_add_type(module, "PSStackParser", psstackparser_type()) &&
         module_add_type(module, "PDFParser", pdfparser_type()) &&  //
         add_parser_functions(module);
}

}  // namespace marlven::py
