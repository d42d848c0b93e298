// The content parser: turns a page's (or a form XObject's) decoded content
// streams into what the page interpreter executes: operands, operators and
// inline images. It never fails; whatever it reads, malformed or hostile,
// it recovers from by itself and always reaches the end of the content in
// time linear in its length.
//
// What the caller receives, in order: for each operator its operands as
// Operand tokens (oldest first) followed by the Keyword; for each inline
// image one InlineImage; at the end of the content any operands not
// followed by an operator. The interpreter reads the same content one
// operation at a time instead (next_operation): an operator with its
// operands read in place where they wait, or an inline image. Never a structural keyword ([ ] << >> { }),
// never BI or EI, and ID only outside an inline-image dictionary. Every
// other word at top level is an operator, content operators and any other
// word alike (null, file-syntax and PostScript words, Unknown words
// including the empty one). The position of a token is its first byte: for
// an array, dictionary or procedure its opening bracket, for an inline
// image its ID keyword.
//
// Recovery and limits:
//  - A lexing error (an unclosed string, a sign and a period without digits)
//    restarts reading just past the last accepted token, skipping offsets
//    that would run into the same failure; a comment met on the way ends at
//    its end of line and is never read again (its text never becomes
//    tokens), and an unclosed string is read again from inside.
//  - A closer with no open container is ignored; a closer of the wrong kind
//    drops the innermost container with its items; containers still open at
//    the end are dropped. A container opened deeper than kMaxNestingDepth is
//    dropped whole with everything in it.
//  - Only the newest kMaxContentOperands operands wait for an operator.
//    Open containers, an inline image's dictionary and the operands hold at
//    most kMaxContentHeldValues values together; past it items are dropped
//    and a container opened is dropped whole.
//  - Between BI and ID every top-level token, operators included, belongs
//    to the image's dictionary (a BI never followed by ID turns the rest of
//    the content into operands, handed out at the end). After ID one
//    whitespace byte is skipped (all of it for ASCIIHex and ASCII85 data)
//    and the data runs to "EI" (or "~>" for ASCII85) followed by
//    whitespace, less one end of line before it.
//
// A parser belongs to one content execution on one thread and is consumed
// by iteration; the streams are shared, read in place and never copied.
// Given a memory meter, it takes from it what the values it holds weigh
// (a long TJ array holds up to kMaxContentHeldValues of them), in steps of
// kBudgetChargeStep, as they grow and before the next value is read, and
// gives it back as they are let go; it may wait there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "interp/content_lexer.hpp"
#include "model/limits.hpp"
#include "parser/lexer.hpp"
#include "utils/memory_meter.hpp"

namespace marlven {

// An inline image: its dictionary (keys as written, abbreviations not
// expanded) and its raw data, a view of the content stream when the data
// lies in one.
struct InlineImage {
  PSDict dict;
  SharedBytes data;
};

// An operand waiting in the parser's queue for its operator.
struct QueuedOperand {
  QueuedOperand(std::size_t p, std::size_t w, PSToken&& t) : pos(p), weight(w), token(std::move(t)) {}
  // The token built in place from `args`.
  template <class T, class... Args>
  QueuedOperand(std::size_t p, std::size_t w, std::in_place_type_t<T> type, Args&&... args)
      : pos(p), weight(w), token(type, std::forward<Args>(args)...) {}
  std::size_t pos;     // its first byte
  std::size_t weight;  // values it holds: itself and its items, nested ones counted
  PSToken token;
};

// The parser's operand queue: a vector of operands whose append is always
// inlined into the parser's loop (a token costs a few stores) and whose
// clear passes over numbers and booleans, most operands, which own nothing.
class OperandQueue {
 public:
  OperandQueue() noexcept = default;
  OperandQueue(const OperandQueue&) = delete;
  OperandQueue& operator=(const OperandQueue&) = delete;
  ~OperandQueue() {
    clear();
    if (data_) std::allocator<QueuedOperand>().deallocate(data_, capacity_);
  }

  std::size_t size() const noexcept { return size_; }
  QueuedOperand* data() noexcept { return data_; }
  QueuedOperand& operator[](std::size_t i) noexcept { return data_[i]; }

  template <class... Args>
  __attribute__((always_inline)) void emplace_back(Args&&... args) {
    if (size_ == capacity_) [[unlikely]]
      grow();
    std::construct_at(data_ + size_, std::forward<Args>(args)...);
    ++size_;
  }
  void clear() noexcept {
    static_assert(PSToken::Kind::Int < PSToken::Kind::Bool && PSToken::Kind::Real < PSToken::Kind::Bool,
                  "the kinds up to Bool hold plain values");
    for (std::size_t i = 0; i < size_; ++i) {
      if (data_[i].token.kind() > PSToken::Kind::Bool) std::destroy_at(data_ + i);
    }
    size_ = 0;
  }
  // Removes the first `n` operands.
  void erase_front(std::size_t n) noexcept;

 private:
  // Twice the room (at least kGrowFrom operands), the operands moved over.
  void grow();
  static constexpr std::size_t kGrowFrom = 16;

  QueuedOperand* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// An operator's operands where they wait in the parser's queue, oldest
// first, used as a stack: back() is the newest operand and pop_back() takes
// it off the view. The tokens stay in the queue (a handler may move a
// payload out of one) until the parser reads on.
class OperandStack {
 public:
  OperandStack() noexcept = default;
  OperandStack(QueuedOperand* first, std::size_t count) noexcept : first_(first), size_(count) {}

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  PSToken& operator[](std::size_t i) noexcept { return first_[i].token; }
  const PSToken& operator[](std::size_t i) const noexcept { return first_[i].token; }
  PSToken& back() noexcept { return first_[size_ - 1].token; }
  const PSToken& back() const noexcept { return first_[size_ - 1].token; }
  void pop_back() noexcept { --size_; }

 private:
  QueuedOperand* first_ = nullptr;
  std::size_t size_ = 0;
};

// One operation of content as the interpreter executes it: an operator
// with its operands, or an inline image.
struct ContentOperation {
  const marlven::Keyword* keyword = nullptr;  // the operator; null for an inline image
  marlven::InlineImage* image = nullptr;      // the inline image; null for an operator
  OperandStack operands;                      // the operator's operands (none for an image)
};

// One item of content as the token-by-token readers receive it.
class ContentToken {
 public:
  enum class Kind : std::uint8_t { Operand = 0, Keyword, InlineImage };
  using Variant = std::variant<PSToken, marlven::Keyword, marlven::InlineImage>;

  ContentToken(const PSToken& operand) : v_(operand) {}
  ContentToken(PSToken&& operand) : v_(std::move(operand)) {}
  ContentToken(marlven::Keyword op) : v_(std::move(op)) {}
  ContentToken(marlven::InlineImage image) : v_(std::move(image)) {}

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  // An operand: a number, boolean, name, string, array (procedures too) or
  // dictionary; a keyword token only among the operands of an unfinished
  // inline-image dictionary handed out at the end.
  const PSToken* if_operand() const noexcept { return std::get_if<PSToken>(&v_); }
  PSToken* if_operand() noexcept { return std::get_if<PSToken>(&v_); }
  // An operator.
  const marlven::Keyword* if_keyword() const noexcept { return std::get_if<marlven::Keyword>(&v_); }
  const marlven::InlineImage* if_inline_image() const noexcept { return std::get_if<marlven::InlineImage>(&v_); }
  marlven::InlineImage* if_inline_image() noexcept { return std::get_if<marlven::InlineImage>(&v_); }

  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }

 private:
  Variant v_;
};

struct PositionedContentToken {
  PositionedContentToken(std::size_t p, ContentToken t) : pos(p), token(std::move(t)) {}
  // The token built in place from `args`.
  template <class... Args>
  PositionedContentToken(std::size_t p, std::in_place_t, Args&&... args) : pos(p), token(std::forward<Args>(args)...) {}

  std::size_t pos = 0;
  ContentToken token;
};

// What a parse cost and what its limits dropped, for tests and benchmarks.
struct ContentParseStats {
  std::uint64_t bytes_read = 0;        // bytes the lexer examined, re-reads included
  std::uint64_t restarts = 0;          // lexing errors recovered from
  std::uint64_t operands_dropped = 0;  // pushed out by newer operands
  std::uint64_t values_dropped = 0;    // items and containers over the depth or value bounds
};

// Builds content tokens out of lexer tokens: containers, operands held for
// their operator, inline images. The content parser drives it; it is public
// so that other drivers of a lexer (the tests' reference parser) assemble
// exactly alike.
class ContentAssembler {
 public:
  // Takes one token the lexer accepted, while nothing is pending. On ID
  // inside an inline-image dictionary it reads the image data through
  // `lexer` and returns true: reading then goes on from the lexer's
  // position.
  bool accept(PositionedToken&& token, SegmentedContentLexer& lexer);
  // The parser's path, the same as accept for a token whose payload is a T
  // built from `args`: an operand is built straight in the operand queue.
  // The lexer has moved past the token (ID reads the image data on from
  // there). Defined with the parser, its only caller.
  template <class T, class... Args>
  void take(std::size_t pos, SegmentedContentLexer& lexer, std::in_place_type_t<T> type, Args&&... args);
  // The end of the content: waiting operands become pending.
  void finish();

  // What accept or finish completed (an operator's operands and the
  // operator, an inline image, the last operands) is handed out, in order,
  // before the next token is accepted. The operands are handed straight
  // out of the operand queue: no token is moved twice.
  bool has_pending() const noexcept { return draining_; }
  PositionedContentToken take_pending();
  // The same, built straight in `out` (the parser's path: no token moved
  // through a temporary).
  void take_pending(std::optional<PositionedContentToken>& out);
  void take_pending(std::optional<ContentToken>& out);
  // The interpreter's path: what is pending read as one operation, in
  // place (true), or false when only operands are pending (those left at
  // the end of the content). Valid until release_pending.
  bool peek_operation(ContentOperation& out) noexcept {
    if (tail_ == Tail::Operator) [[likely]] {
      out.keyword = &operator_;
      out.image = nullptr;
      out.operands = OperandStack(operands_.data() + operands_head_, operands_.size() - operands_head_);
      return true;
    }
    if (tail_ == Tail::None) return false;
    out.keyword = nullptr;
    out.image = &image_;
    out.operands = OperandStack();
    return true;
  }
  // Drops everything pending; reading then goes on. The buffers of the
  // operands' strings and arrays go back to buffers().
  void release_pending() noexcept {
    for (std::size_t i = operands_head_; i < operands_.size(); ++i) buffers_.reclaim(operands_[i].token);
    release_tail();
    clear_operands();
    draining_ = false;
  }
  // Where the assembler takes arrays from and gives dropped operands'
  // buffers back; the parser's lexer builds strings out of it as well.
  TokenBuffers& buffers() noexcept { return buffers_; }
  ContentParseStats& stats() noexcept { return stats_; }
  const ContentParseStats& stats() const noexcept { return stats_; }
  // Values held in open containers, an inline image's dictionary and the
  // operands.
  std::size_t held() const noexcept { return context_held_ + operand_held_; }

 private:
  enum class ContextKind : std::uint8_t { Array, Dict, Proc };
  struct Context {
    ContextKind kind;
    std::size_t pos;
    std::size_t weight;  // values held: itself and every item, nested ones counted
    PSArray items;
  };
  void open(std::size_t pos, ContextKind kind);
  void close(ContextKind kind);
  // A finished value at top level or in the innermost container.
  void place(std::size_t pos, PSToken&& token, std::size_t weight);
  void push_operand(std::size_t pos, PSToken&& token, std::size_t weight);
  // Makes room for one more operand waiting for its operator (outside an
  // inline image's dictionary): the oldest of kMaxContentOperands is dropped.
  __attribute__((always_inline)) void make_operand_room() noexcept {
    if (operands_.size() - operands_head_ >= kMaxContentOperands) drop_oldest_operand();
  }
  void drop_oldest_operand() noexcept;
  // A word: brackets open and close containers, BI and ID delimit an inline
  // image, any other word is an operator at top level and a value inside a
  // container or an inline image's dictionary. True after an inline image.
  bool word(std::size_t pos, Keyword&& word, SegmentedContentLexer& lexer);
  // A value inside a container or an inline image's dictionary.
  void held_value(std::size_t pos, PSToken&& token);
  // The word of kind `kind` just read (a named kind, never True or False):
  // an operator at top level, the common case, is set at once; anything
  // else goes through word().
  __attribute__((always_inline)) void take_word(std::size_t pos, SegmentedContentLexer& lexer, KeywordKind kind) {
    const auto k = static_cast<std::uint8_t>(kind);
    const bool bracket = k <= static_cast<std::uint8_t>(KeywordKind::BraceClose);
    const bool image =
        k >= static_cast<std::uint8_t>(KeywordKind::BI) && k <= static_cast<std::uint8_t>(KeywordKind::EI);
    if (!bracket && !image && skip_depth_ == 0 && contexts_.empty() && !in_inline_dict_) [[likely]] {
      operator_word(pos, kind);
      return;
    }
    word(pos, Keyword(kind), lexer);
  }
  void take_word(std::size_t pos, SegmentedContentLexer& lexer, Keyword&& kw) { word(pos, std::move(kw), lexer); }
  __attribute__((always_inline)) void operator_word(std::size_t pos, Keyword&& word) {
    operator_ = std::move(word);
    tail_pos_ = pos;
    tail_ = Tail::Operator;
    draining_ = true;
  }
  // Drops what follows the operands.
  void release_tail() noexcept {
    if (tail_ == Tail::Operator && !operator_.is_unknown()) [[likely]] {
      tail_ = Tail::None;
      return;
    }
    release_tail_slow();
  }
  // An image, or an unknown word whose bytes are let go.
  void release_tail_slow() noexcept;
  void inline_image(std::size_t pos, SegmentedContentLexer& lexer);
  void clear_operands() noexcept {
    operands_.clear();
    operands_head_ = 0;
    operand_held_ = 0;
  }
  // Starts handing out the waiting operands (at the end of the content).
  void drain_operands();
  // Hands the next pending item to `emit(pos, token)`.
  template <class Emit>
  void take_next(Emit&& emit);

  std::vector<Context> contexts_;
  OperandQueue operands_;  // live (or, while draining, still to hand out) from operands_head_ on
  std::size_t operands_head_ = 0;
  // What is handed out after the operands: an operator or an inline image.
  enum class Tail : std::uint8_t { None, Operator, Image };
  Tail tail_ = Tail::None;
  std::size_t tail_pos_ = 0;
  Keyword operator_;   // the operator while tail_ is Operator
  InlineImage image_;  // the image while tail_ is Image
  bool draining_ = false;
  std::size_t context_held_ = 0;
  std::size_t operand_held_ = 0;
  std::size_t skip_depth_ = 0;  // > 0 while inside a dropped container
  bool in_inline_dict_ = false;
  ContentParseStats stats_;
  TokenBuffers buffers_;
};

class PDFContentParser {
 public:
  // Over the decoded streams of one content, in order; empty ones take no
  // room. The buffers are shared, not copied. `meter`: see above.
  explicit PDFContentParser(std::vector<SharedBytes> streams, MemoryMeter* meter = nullptr)
      : lexer_(std::move(streams)), meter_(meter) {}
  // Takes the byte vectors over (moved, not copied).
  explicit PDFContentParser(std::vector<Bytes> streams) : lexer_(wrap(std::move(streams))) {}
  PDFContentParser(const PDFContentParser&) = delete;
  PDFContentParser& operator=(const PDFContentParser&) = delete;
  ~PDFContentParser() {
    if (meter_) meter_->give_back(metered_);
  }

  // The next token with its position; none once the content is exhausted
  // (and on every later call).
  std::optional<PositionedContentToken> next_with_pos() {
    std::optional<PositionedContentToken> out;
    if (fill()) assembler_.take_pending(out);
    return out;
  }
  // The same without the position: how the interpreter pulls its tokens.
  std::optional<ContentToken> next() {
    std::optional<ContentToken> out;
    if (fill()) assembler_.take_pending(out);
    return out;
  }
  // How the interpreter reads: the next operator with its operands, or the
  // next inline image, read where they wait (no operand is moved out of the
  // queue); false once the content is exhausted. Operands that no operator
  // follows are dropped. `out` is valid until the next call; a parser is
  // read either this way or token by token, not both.
  bool next_operation(ContentOperation& out) {
    while (true) {
      if (assembler_.has_pending()) assembler_.release_pending();
      if (!fill()) return false;
      if (assembler_.peek_operation(out)) return true;
    }
  }

  ContentParseStats stats() const noexcept {
    ContentParseStats s = assembler_.stats();
    s.bytes_read = lexer_.bytes_read();
    return s;
  }

 private:
  static std::vector<SharedBytes> wrap(std::vector<Bytes> streams);
  // Reads on until something is pending; false once the content is exhausted.
  bool fill();
  // Brings what the meter counts within a step of what the held values
  // weigh, and sets the counts of held values at which it is called next.
  void meter_held() noexcept;

  SegmentedContentLexer lexer_;
  ContentAssembler assembler_;
  std::size_t pos_ = 0;  // after the last accepted token, or the last restart point
  bool done_ = false;
  MemoryMeter* meter_ = nullptr;
  std::size_t metered_ = 0;  // bytes the meter counts for the held values
  // meter_held runs when the held values reach `meter_above_` or fall below
  // `meter_below_`: one comparison per token on ordinary content.
  std::size_t meter_above_ = 0;
  std::size_t meter_below_ = 0;
};

}  // namespace marlven
