/*
 * Forwards decryption and handler creation unchanged to the security handler, so callers can work
 * with a forward declaration of PDFSecurityHandler. Errors and a null handler from creation pass
 * through as they come.
 */
#include "document/security_bridge.hpp"

#include "document/security_handler.hpp"

namespace marlven::detail {

Bytes security_decrypt(const PDFSecurityHandler& handler, std::uint32_t objid, std::uint32_t genno, ByteView data,
                       const PdfDict* attrs) {
  return handler.decrypt(objid, genno, data, attrs);
}

Result<std::shared_ptr<const PDFSecurityHandler>> security_create(
    const PdfDict& encrypt, std::span<const Bytes> doc_id, std::string_view password,
    const std::function<std::optional<PDFObject>(PDFObjRef)>& resolve) {
  return create_security_handler(encrypt, doc_id, password, resolve);
}

}  // namespace marlven::detail
