// The one error type of the core library. Every fallible operation returns
// Result<T>: either its value or a PdfError describing what went wrong.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace marlven {

// Kinds in their fixed order; the numeric value is the kind's index.
enum class ErrorKind : std::uint8_t {
  TokenError = 0,
  UnexpectedEof,
  UnknownGlyph,
  InvalidUnicode,
  TypeError,
  KeyError,
  Io,
  ObjectNotFound,
  NoValidXRef,
  SyntaxError,
  NoPageLabels,
  NotInitialized,
  DecodeError,
  InvalidArgument,
  SaslPrepError,
  CMapNotFound,
  DestinationNotFound,
  EncryptionError,
  ResourceExhausted,
  ThreadStart,
};

// Why an error was made, for the code that acts on its cause (looks
// elsewhere, keeps what was decoded, stops a retry) rather than only
// reporting it. Set where the error is made; the display text does not show
// it, so a reason never changes a pinned message.
enum class ErrorReason : std::uint8_t {
  None = 0,
  // A decoder's output would pass the limit it was given.
  OutputLimit,
  // The call's memory meter refused room: nobody reads the result.
  MeterRefused,
  // A parsed object holds more values than the parsed-object bound.
  ValueBound,
  // An object stream does not list the object asked for at its index.
  ObjStmMember,
  // An object stream was not decoded again: the document's budget for
  // decoding object streams again is spent.
  ObjStmBudget,
  // The stream's filters hold one the reader does not decode for this use
  // (an unknown name, or an image filter where decoded bytes are needed).
  FilterNotDecoded,
};

class PdfError {
 public:
  // Constructors, one per kind.
  static PdfError token(std::uint64_t pos, std::string msg);
  static PdfError unexpected_eof();
  static PdfError unknown_glyph(std::string name);
  static PdfError invalid_unicode(std::uint32_t code);
  static PdfError type(std::string_view expected, std::string_view got);
  static PdfError key(std::string key);
  static PdfError io(std::error_code code);
  static PdfError object_not_found(std::uint32_t objid);
  static PdfError no_valid_xref();
  static PdfError syntax(std::string text);
  static PdfError no_page_labels();
  static PdfError not_initialized();
  static PdfError decode(std::string text);
  static PdfError invalid_argument(std::string text);
  static PdfError saslprep(std::string text);
  static PdfError cmap_not_found(std::string name);
  static PdfError destination_not_found(std::string name);
  static PdfError encryption(std::string text);
  // Memory or a call's budget ran out; the text says which ("out of
  // memory", "... budget of N bytes spent").
  static PdfError resource_exhausted(std::string text);
  // The system refused to start a worker thread; the text is its reason.
  static PdfError thread_start(std::string text);

  ErrorKind kind() const noexcept { return kind_; }
  // TokenError: byte offset; InvalidUnicode: the code; ObjectNotFound: the number.
  std::uint64_t number() const noexcept { return number_; }
  // The kind's own text payload (TokenError's msg, KeyError's key, ...);
  // for TypeError the expected text. Empty for kinds without text.
  const std::string& text() const noexcept { return text_; }
  // TypeError only: the kind name that was found.
  const std::string& got() const noexcept { return got_; }
  std::error_code io_code() const noexcept { return io_; }
  // Why the error was made (None for most errors).
  ErrorReason reason() const noexcept { return reason_; }
  // This error with its reason set.
  PdfError because(ErrorReason reason) && {
    reason_ = reason;
    return std::move(*this);
  }

  // The display text: fixed wording per kind joined with the payload.
  std::string message() const;

  // Every field counts, the reason too: an error equals only one made the
  // same way for the same cause.
  friend bool operator==(const PdfError&, const PdfError&) = default;

 private:
  PdfError(ErrorKind kind, std::uint64_t number, std::string text, std::string got = {}, std::error_code io = {})
      : kind_(kind), number_(number), text_(std::move(text)), got_(std::move(got)), io_(io) {}

  ErrorKind kind_;
  std::uint64_t number_;
  std::string text_;
  std::string got_;
  std::error_code io_;
  ErrorReason reason_ = ErrorReason::None;
};

template <class T>
using Result = std::expected<T, PdfError>;

// A failed result holding `err`.
inline std::unexpected<PdfError> fail(PdfError err) { return std::unexpected<PdfError>(std::move(err)); }

}  // namespace marlven
