// Pieces shared by the handlers of the standard security handler.
#pragma once

#include <optional>

#include "model/objects.hpp"

namespace marlven::security {

// Decrypts AES-CBC data laid out as a 16-byte IV followed by whole blocks and
// removes its padding. An IV alone gives empty data; data of any other shape
// is not AES data and gives no value.
std::optional<Bytes> decrypt_aes_cbc(ByteView key, ByteView data);

// Whether a stream dictionary has /Type /Metadata.
bool is_metadata_stream(const PdfDict* attrs);

}  // namespace marlven::security
