/*
 * Builds error values and turns them into display text. Each factory stores its kind with the
 * payload in a shared set of slots (a number, a text, a second text, a system error code) and
 * leaves the others empty. message() later switches on the kind and reads back the slots which
 * that kind's factory filled, so a factory and its case have to agree on where the payload sits.
 * The wording is put together only when asked for, so making an error costs no formatting.
 */
#include "model/error.hpp"

#include <cstdio>

namespace marlven {

PdfError PdfError::token(std::uint64_t pos, std::string msg) {
  return PdfError(ErrorKind::TokenError, pos, std::move(msg));
}
PdfError PdfError::unexpected_eof() { return PdfError(ErrorKind::UnexpectedEof, 0, {}); }
PdfError PdfError::unknown_glyph(std::string name) { return PdfError(ErrorKind::UnknownGlyph, 0, std::move(name)); }
PdfError PdfError::invalid_unicode(std::uint32_t code) { return PdfError(ErrorKind::InvalidUnicode, code, {}); }
// Both views are copied into owned strings, so the error may outlive the buffers the caller
// passed.
PdfError PdfError::type(std::string_view expected, std::string_view got) {
  return PdfError(ErrorKind::TypeError, 0, std::string(expected), std::string(got));
}
PdfError PdfError::key(std::string key) { return PdfError(ErrorKind::KeyError, 0, std::move(key)); }
// The one factory that fills the error code slot; both texts stay empty because the code supplies
// its own wording.
PdfError PdfError::io(std::error_code code) { return PdfError(ErrorKind::Io, 0, {}, {}, code); }
PdfError PdfError::object_not_found(std::uint32_t objid) { return PdfError(ErrorKind::ObjectNotFound, objid, {}); }
PdfError PdfError::no_valid_xref() { return PdfError(ErrorKind::NoValidXRef, 0, {}); }
PdfError PdfError::syntax(std::string text) { return PdfError(ErrorKind::SyntaxError, 0, std::move(text)); }
PdfError PdfError::no_page_labels() { return PdfError(ErrorKind::NoPageLabels, 0, {}); }
PdfError PdfError::not_initialized() { return PdfError(ErrorKind::NotInitialized, 0, {}); }
PdfError PdfError::decode(std::string text) { return PdfError(ErrorKind::DecodeError, 0, std::move(text)); }
PdfError PdfError::invalid_argument(std::string text) {
  return PdfError(ErrorKind::InvalidArgument, 0, std::move(text));
}
PdfError PdfError::saslprep(std::string text) { return PdfError(ErrorKind::SaslPrepError, 0, std::move(text)); }
PdfError PdfError::cmap_not_found(std::string name) { return PdfError(ErrorKind::CMapNotFound, 0, std::move(name)); }
PdfError PdfError::destination_not_found(std::string name) {
  return PdfError(ErrorKind::DestinationNotFound, 0, std::move(name));
}
PdfError PdfError::encryption(std::string text) { return PdfError(ErrorKind::EncryptionError, 0, std::move(text)); }
PdfError PdfError::resource_exhausted(std::string text) {
  return PdfError(ErrorKind::ResourceExhausted, 0, std::move(text));
}
PdfError PdfError::thread_start(std::string text) { return PdfError(ErrorKind::ThreadStart, 0, std::move(text)); }

// The switch has no default, which lets a compiler warn when a new kind lacks a case. A value
// outside the enumerators falls through to the empty string at the end.
std::string PdfError::message() const {
  switch (kind_) {
    case ErrorKind::TokenError:
      // token(17, "bad") reads "invalid token at position 17: bad".
      return "invalid token at position " + std::to_string(number_) + ": " + text_;
    case ErrorKind::UnexpectedEof:
      return "unexpected end of input";
    case ErrorKind::UnknownGlyph:
      return "unknown glyph name: " + text_;
    case ErrorKind::InvalidUnicode: {
      // Room enough: "0x", at most 16 hex digits for 64 bits and the terminator make 19 bytes. The
      // cast matches %llx on platforms where the 64-bit type is unsigned long. Code 55296 prints
      // as 0xd800, lower case and unpadded.
      char buf[24];
      std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(number_));
      return std::string("invalid unicode codepoint: ") + buf;
    }
    case ErrorKind::TypeError:
      return "type error: expected " + text_ + ", got " + got_;
    case ErrorKind::KeyError:
      return "key not found: " + text_;
    case ErrorKind::Io:
      // This text comes from the code's error category, so it can differ between platforms.
      return "io error: " + io_.message();
    case ErrorKind::ObjectNotFound:
      return "PDF object not found: " + std::to_string(number_);
    case ErrorKind::NoValidXRef:
      return "no valid xref table found";
    case ErrorKind::SyntaxError:
      return "PDF syntax error: " + text_;
    case ErrorKind::NoPageLabels:
      return "document has no page labels";
    case ErrorKind::NotInitialized:
      return "PDF document not initialized";
    case ErrorKind::DecodeError:
      return "decode error: " + text_;
    case ErrorKind::InvalidArgument:
      return "invalid argument: " + text_;
    case ErrorKind::SaslPrepError:
      return "SASLprep: " + text_;
    case ErrorKind::CMapNotFound:
      return "CMap not found: " + text_;
    case ErrorKind::DestinationNotFound:
      return "named destination not found: " + text_;
    case ErrorKind::EncryptionError:
      return "encryption error: " + text_;
    case ErrorKind::ResourceExhausted:
      return "resource exhausted: " + text_;
    case ErrorKind::ThreadStart:
      return "could not start a worker thread: " + text_;
  }
  return {};
}

}  // namespace marlven
