// Reads complete PDF objects (numbers, names, strings, arrays,
// dictionaries and indirect references) from bytes.
#pragma once

#include <cstddef>
#include <optional>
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
  // refused with a TokenError.
  Result<PDFObject> parse_object();

  // The next token, taken from the pushed-back tokens first (the one pushed
  // last comes first); none at the end of the input.
  Result<std::optional<PSToken>> next_token();
  // Pushes a token back; it is read again before any further input.
  void push_back(PSToken token) { lookahead_.push_back(std::move(token)); }

  // The tokenizer's read position. Pushed-back tokens were consumed from the
  // input already and lie before it.
  std::size_t tell() const noexcept { return base_.tell(); }
  // Moves the read position and drops every pushed-back token.
  void set_pos(std::size_t pos) noexcept {
    base_.set_pos(pos);
    lookahead_.clear();
  }
  // The bytes from the read position to the end.
  ByteView remaining() const noexcept { return base_.remaining(); }

  PSBaseParser& base() noexcept { return base_; }
  const PSBaseParser& base() const noexcept { return base_; }

 private:
  Result<PDFObject> int_or_ref(std::int64_t n);
  Result<PDFObject> convert(PSToken& token);

  PSBaseParser base_;
  std::vector<PSToken> lookahead_;
};

}  // namespace marlven
