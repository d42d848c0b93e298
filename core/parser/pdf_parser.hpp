// Reads complete PDF objects (numbers, names, strings, arrays,
// dictionaries and indirect references) from bytes.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/bytes.hpp"
#include "model/error.hpp"
#include "model/objects.hpp"
#include "parser/lexer.hpp"

namespace marlven {

class PDFParser {
 public:
  // Over borrowed bytes (such as a range of a document's file bytes); the
  // caller keeps them alive for the parser's whole life. Nothing is copied.
  explicit PDFParser(ByteView data) noexcept : base_(data) {}
  // Over shared bytes, kept alive by the parser.
  explicit PDFParser(SharedBytes data) noexcept : base_(std::move(data)) {}
  // Over a private copy of `bytes`.
  static PDFParser from_bytes(ByteView bytes) { return PDFParser(SharedBytes::copy_of(bytes)); }

  // The next complete object. The end of the input where an object is
  // required gives UnexpectedEof; nesting deeper than kMaxNestingDepth is
  // refused with a TokenError; an object of more than
  // kMaxParsedObjectValues values fails with value_bound_error() as soon
  // as the value past the bound is read.
  Result<PDFObject> parse_object();

  // The failure of an object past kMaxParsedObjectValues: ResourceExhausted,
  // "more than 4,194,304 values (parsed-object bound)". The document names
  // the object in front of the text.
  static PdfError value_bound_error();
  static bool is_value_bound_error(const PdfError& error);

  // Reading a document's objects, damage is taken in stride: an integer
  // too large for 64 bits reads as a real, and where a dictionary expects
  // a key, a stray number, string, bare word (the "e10" of "1e10", read
  // as 1 then e10), array or dictionary is skipped, so the dictionary keeps
  // its other entries; keywords of the file's layout (obj, stream, xref,
  // ...) still fail it.
  // Off by default: the parser then fails on both.
  void set_lenient(bool on) noexcept {
    lenient_ = on;
    base_.set_long_ints_as_reals(on);
  }

  // The next token, taken from the pushed-back tokens first (the one pushed
  // last comes first); none at the end of the input.
  Result<std::optional<PSToken>> next_token();
  // Pushes a token back; it is read again before any further input.
  void push_back(PSToken token) {
    if (inline_count_ < kInlineLookahead && overflow_.empty()) {
      inline_[inline_count_++] = std::move(token);
    } else {
      overflow_.push_back(std::move(token));
    }
  }

  // The tokenizer's read position. Pushed-back tokens were consumed from the
  // input already and lie before it.
  std::size_t tell() const noexcept { return base_.tell(); }
  // Moves the read position and drops every pushed-back token.
  void set_pos(std::size_t pos) noexcept {
    base_.set_pos(pos);
    inline_count_ = 0;
    overflow_.clear();
  }
  // The bytes from the read position to the end.
  ByteView remaining() const noexcept { return base_.remaining(); }

  PSBaseParser& base() noexcept { return base_; }
  const PSBaseParser& base() const noexcept { return base_; }

 private:
  // The next token with a meaningless offset: the tokenizer's result is
  // passed on as it is, without moving the token out of it.
  TokenResult next();
  PDFObject int_or_ref(std::int64_t n);
  // Converts a token that opens no array or dictionary into `out`; on
  // failure stores the error in error_ and returns false.
  bool convert(PSToken& token, PDFObject& out);

  bool has_lookahead() const noexcept { return inline_count_ != 0 || !overflow_.empty(); }
  // The token pushed back last, removed.
  PSToken pop_lookahead();

  PSBaseParser base_;
  // Pushed-back tokens, a stack: the first kInlineLookahead in place (all an
  // indirect reference's look-ahead needs, so that parsing an object takes
  // no allocation for it), any further ones above them in overflow_.
  static constexpr std::size_t kInlineLookahead = 2;
  std::array<PSToken, kInlineLookahead> inline_;
  std::size_t inline_count_ = 0;
  std::vector<PSToken> overflow_;
  std::optional<PdfError> error_;
  bool lenient_ = false;
};

}  // namespace marlven
