#include "document/security_bridge.hpp"

#if __has_include("document/security_handler.hpp")
#include "document/security_handler.hpp"
#define MARLVEN_HAVE_SECURITY_HANDLER 1
#endif

namespace marlven::detail {

#ifdef MARLVEN_HAVE_SECURITY_HANDLER

Bytes security_decrypt(const PDFSecurityHandler& handler, std::uint32_t objid, std::uint32_t genno, ByteView data,
                       const PdfDict* attrs) {
  return handler.decrypt(objid, genno, data, attrs);
}

Result<std::shared_ptr<const PDFSecurityHandler>> security_create(
    const PdfDict& encrypt, std::span<const Bytes> doc_id, std::string_view password,
    const std::function<std::optional<PDFObject>(PDFObjRef)>& resolve) {
  return create_security_handler(encrypt, doc_id, password, resolve);
}

#else

Bytes security_decrypt(const PDFSecurityHandler&, std::uint32_t, std::uint32_t, ByteView data, const PdfDict*) {
  return Bytes(data.begin(), data.end());
}

Result<std::shared_ptr<const PDFSecurityHandler>> security_create(
    const PdfDict& encrypt, std::span<const Bytes>, std::string_view,
    const std::function<std::optional<PDFObject>(PDFObjRef)>&) {
  if (encrypt.empty()) return std::shared_ptr<const PDFSecurityHandler>{};
  return fail(PdfError::encryption("Unsupported encryption"));
}

#endif

}  // namespace marlven::detail
