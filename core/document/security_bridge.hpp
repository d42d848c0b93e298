// The document's calls into the security handler, kept in one place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "model/bytes.hpp"
#include "model/error.hpp"
#include "model/objects.hpp"

namespace marlven {

class PDFSecurityHandler;

namespace detail {

// The handler's decryption of one string (attrs null) or stream body.
Bytes security_decrypt(const PDFSecurityHandler& handler, std::uint32_t objid, std::uint32_t genno, ByteView data,
                       const PdfDict* attrs);

// Builds the handler for an /Encrypt dictionary, or none when the
// dictionary asks for no encryption.
Result<std::shared_ptr<const PDFSecurityHandler>> security_create(
    const PdfDict& encrypt, std::span<const Bytes> doc_id, std::string_view password,
    const std::function<std::optional<PDFObject>(PDFObjRef)>& resolve);

}  // namespace detail
}  // namespace marlven
