/*
 * Gives callers a plain function over the inlined token reader: each token is stored in the
 * caller's optional through a small sink.
 */
#include "interp/content_lexer_fast.hpp"

namespace marlven {

namespace {

// Stores the token in an optional.
struct StoreToken {
  std::optional<PositionedToken>& out;

  template <class T, class... Args>
  void operator()(std::size_t pos, std::in_place_type_t<T> type, Args&&... args) {
    out.emplace(pos, type, std::forward<Args>(args)...);
  }
  void operator()(PositionedToken&& token) { out.emplace(std::move(token)); }
};

}  // namespace

SegmentedContentLexer::ReadStatus SegmentedContentLexer::read_token(std::optional<PositionedToken>& out,
                                                                    TokenBuffers* spare) {
  StoreToken sink{out};
  // At the end of input or on an error the sink is not called.
  return read_token_to(sink, spare);
}

}  // namespace marlven
