// The content parser's restart done the slow, literal way, for tests and
// the fuzz target to compare the real parser with: after every lexing
// error reading restarts exactly one byte past the last accepted token (or
// the last restart point), and every unclosed string is read out to the
// end again. Quadratic on hostile input; never use it outside tests.
#pragma once

#include <optional>
#include <string>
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
        ++pos_;
        lexer_.set_pos(pos_);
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
  return x.dict == y.dict && std::equal(x.data.span().begin(), x.data.span().end(), y.data.span().begin(),
                                        y.data.span().end());
}

// Every token of a parser, up to the end.
template <class Parser>
std::vector<PositionedContentToken> drain(Parser& p) {
  std::vector<PositionedContentToken> out;
  while (auto t = p.next_with_pos()) out.push_back(std::move(*t));
  return out;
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
