// The content parser's restart done the slow, literal way, for tests and
// the fuzz target to compare the real parser with: after every lexing
// error reading restarts exactly one byte past the last accepted token (or
// the last restart point), stepping over the text of every comment the
// failed read skipped (a comment is never read again from inside), and
// every unclosed string is read out to the end again. Quadratic on hostile
// input; never use it outside tests.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interp/content_parser.hpp"

namespace marlven::testing {

class LiteralContentParser {
 public:
  explicit LiteralContentParser(std::vector<SharedBytes> streams) : lexer_(std::move(streams)) {
    lexer_.set_remember_unclosed_strings(false);
  }

  std::optional<PositionedContentToken> next_with_pos() {
    while (true) {
      if (assembler_.has_pending()) return assembler_.take_pending();
      if (done_) return std::nullopt;
      auto r = lexer_.next_token();
      if (!r) {
        step_past_failure();
        continue;
      }
      if (!*r) {
        done_ = true;
        assembler_.finish();
        continue;
      }
      const std::size_t before = pos_;
      pos_ = lexer_.tell();
      if (pos_ <= before && before < lexer_.total_len()) pos_ = before + 1;
      lexer_.set_pos(pos_);
      if (assembler_.accept(std::move(**r), lexer_)) pos_ = lexer_.tell();
    }
  }

 private:
  // One byte on from pos_, and on over any comment text between pos_ and
  // the token the last read failed on.
  void step_past_failure() {
    const std::size_t failed = lexer_.token_start();
    std::vector<std::pair<std::size_t, std::size_t>> texts;  // [after '%', end of line)
    for (std::size_t i = pos_; i < failed; ++i) {
      if (lexer_.cursor().byte_at(i) != '%') continue;
      std::size_t j = i + 1;
      while (j < failed && lexer_.cursor().byte_at(j) != '\r' && lexer_.cursor().byte_at(j) != '\n') ++j;
      texts.emplace_back(i + 1, j);
      i = j;
    }
    ++pos_;
    for (const auto& [begin, end] : texts) {
      if (pos_ >= begin && pos_ < end) pos_ = end;
    }
    lexer_.set_pos(pos_);
  }

  SegmentedContentLexer lexer_;
  ContentAssembler assembler_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

inline bool same_token(const PositionedContentToken& a, const PositionedContentToken& b) {
  if (a.pos != b.pos || a.token.kind() != b.token.kind()) return false;
  if (auto* x = a.token.if_operand()) return *x == *b.token.if_operand();
  if (auto* x = a.token.if_keyword()) return *x == *b.token.if_keyword();
  const InlineImage& x = *a.token.if_inline_image();
  const InlineImage& y = *b.token.if_inline_image();
  return x.dict == y.dict &&
         std::equal(x.data.span().begin(), x.data.span().end(), y.data.span().begin(), y.data.span().end());
}

// Every token of a parser, up to the end.
template <class Parser>
std::vector<PositionedContentToken> drain(Parser& p) {
  std::vector<PositionedContentToken> out;
  while (auto t = p.next_with_pos()) out.push_back(std::move(*t));
  return out;
}

// Where reading `streams` one operation at a time (operands read in place)
// departs from `tokens`, the same content read token by token: the index
// of the first operation that differs, or none when every operator comes
// with the operands handed out just before it and every inline image
// alone (operands left at the end are not an operation).
inline std::optional<std::size_t> operations_differ(std::vector<SharedBytes> streams,
                                                    const std::vector<PositionedContentToken>& tokens) {
  PDFContentParser parser(std::move(streams));
  ContentOperation op;
  std::size_t n = 0;
  std::size_t at = 0;  // the first token of the next operation
  while (parser.next_operation(op)) {
    std::size_t k = at;
    while (k < tokens.size() && tokens[k].token.if_operand()) ++k;
    if (k == tokens.size()) return n;
    const ContentToken& t = tokens[k].token;
    if (op.keyword) {
      if (!t.if_keyword() || !(*t.if_keyword() == *op.keyword) || op.operands.size() != k - at) return n;
      for (std::size_t i = 0; i < op.operands.size(); ++i) {
        if (!(op.operands[i] == *tokens[at + i].token.if_operand())) return n;
      }
    } else {
      const InlineImage* image = t.if_inline_image();
      if (!image || k != at || !op.operands.empty() || !(image->dict == op.image->dict) ||
          !std::equal(image->data.span().begin(), image->data.span().end(), op.image->data.span().begin(),
                      op.image->data.span().end())) {
        return n;
      }
    }
    at = k + 1;
    ++n;
  }
  // Only operands may follow the last operation.
  for (std::size_t k = at; k < tokens.size(); ++k) {
    if (!tokens[k].token.if_operand()) return n;
  }
  return std::nullopt;
}

// Views of `parts` without copies (the caller keeps them alive).
inline std::vector<SharedBytes> views(const std::vector<std::string>& parts) {
  std::vector<SharedBytes> out;
  for (const auto& s : parts) {
    out.push_back(SharedBytes::view(nullptr, reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  return out;
}

}  // namespace marlven::testing
