/*
 * Groups content tokens into operands followed by their operator, or into an inline image, handed
 * out one at a time. The parser's fill loop has the lexer push tokens into the assembler, which
 * nests containers on a context stack and queues finished operands. While the assembler is
 * draining, operands leave from operands_head_ on, then the tail (operator or image); accept
 * refuses new tokens until that is over. Weights move with the values from stack to queue, so
 * held() can limit what is kept and drive the budget meter.
 */
#include "interp/content_parser.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string_view>

#include "interp/content_lexer_fast.hpp"
#include "model/limits.hpp"

namespace marlven {

namespace {

bool is_name(const PSToken* t, std::string_view a, std::string_view b) {
  // A null token, meaning no filter, matches neither name, so callers need no test of their own.
  const PSLiteral* l = t ? t->if_literal() : nullptr;
  return l && (l->name() == a || l->name() == b);
}

// The image's first filter: the name, or the first element of an array.
const PSToken* first_filter(const PSDict& dict) {
  // F wins when both keys are present. The result points into `dict`, so it must be used before
  // the dictionary is moved or changed.
  const PSToken* f = dict.get("F");
  if (!f) f = dict.get("Filter");
  if (f && f->if_array()) {
    const PSArray& a = *f->if_array();
    return a.empty() ? nullptr : &a.front();
  }
  return f;
}

// A dictionary from alternating keys and values: a name takes the item
// after it as its value (a later duplicate wins), any other key is dropped
// on its own, a last name without a value is dropped.
template <class Items, class TokenOf>
PSDict build_dict(Items& items, TokenOf token_of) {
  // Values are moved out of `items`, and the caller disposes of the emptied tokens. In `/A 1 2
  // /B`, A takes 1, the 2 is skipped as no name, and B has nothing after it. In `/A /B 3`, B is
  // the value of A and the 3 is skipped.
  std::vector<PSDictEntry> entries;
  entries.reserve(items.size() / 2);
  std::size_t k = 0;
  while (k < items.size()) {
    const PSLiteral* key = token_of(items[k]).if_literal();
    if (!key) {
      ++k;
      continue;
    }
    if (k + 1 >= items.size()) break;
    entries.emplace_back(key->name(), std::move(token_of(items[k + 1])));
    k += 2;
  }
  return PSDict::from_entries(std::move(entries));
}

}  // namespace

// ---------------------------------------------------------------------------
// Operand queue

void OperandQueue::grow() {
  const std::size_t room = capacity_ == 0 ? kGrowFrom : 2 * capacity_;
  // Allocating before any member changes leaves the queue intact if it throws. The storage is raw:
  // only the first size_ slots hold live objects, so each is constructed in the new block and
  // destroyed in the old one.
  QueuedOperand* moved = std::allocator<QueuedOperand>().allocate(room);
  for (std::size_t i = 0; i < size_; ++i) {
    std::construct_at(moved + i, std::move(data_[i]));
    std::destroy_at(data_ + i);
  }
  if (data_) std::allocator<QueuedOperand>().deallocate(data_, capacity_);
  data_ = moved;
  capacity_ = room;
}

void OperandQueue::erase_front(std::size_t n) noexcept {
  // `n` must not exceed size_. With 5 operands and n = 2, slots 2 to 4 move to 0 to 2, then the
  // moved-from slots 3 and 4 are destroyed.
  std::move(data_ + n, data_ + size_, data_);
  for (std::size_t i = size_ - n; i < size_; ++i) std::destroy_at(data_ + i);
  size_ -= n;
}

// ---------------------------------------------------------------------------
// Assembler

// take_word tells the brackets and the inline-image words from operators by
// their place among the kinds.
static_assert(static_cast<int>(KeywordKind::ArrayStart) == 0 && static_cast<int>(KeywordKind::ArrayEnd) == 1 &&
              static_cast<int>(KeywordKind::DictStart) == 2 && static_cast<int>(KeywordKind::DictEnd) == 3 &&
              static_cast<int>(KeywordKind::BraceOpen) == 4 && static_cast<int>(KeywordKind::BraceClose) == 5);
static_assert(static_cast<int>(KeywordKind::ID) == static_cast<int>(KeywordKind::BI) + 1 &&
              static_cast<int>(KeywordKind::EI) == static_cast<int>(KeywordKind::BI) + 2);

template <class Emit>
void ContentAssembler::take_next(Emit&& emit) {
  // Call this only while something is pending: with neither operand nor tail left, the last branch
  // would hand out image_ as it stands.
  if (operands_head_ < operands_.size()) {
    QueuedOperand& o = operands_[operands_head_++];
    emit(o.pos, std::move(o.token));
    // Without a tail the last operand ends the drain. With one, draining_ stays set and the next
    // call hands the tail out.
    if (operands_head_ == operands_.size() && tail_ == Tail::None) {
      clear_operands();
      draining_ = false;
    }
    return;
  }
  if (tail_ == Tail::Operator) {
    emit(tail_pos_, std::move(operator_));
  } else {
    emit(tail_pos_, std::move(image_));
  }
  release_tail();
  clear_operands();
  draining_ = false;
}

PositionedContentToken ContentAssembler::take_pending() {
  std::optional<PositionedContentToken> out;
  take_pending(out);
  // take_next calls its emitter exactly once, so `out` is filled here.
  return std::move(*out);
}

void ContentAssembler::take_pending(std::optional<PositionedContentToken>& out) {
  take_next([&out](std::size_t pos, auto&& token) { out.emplace(pos, std::in_place, std::move(token)); });
}

void ContentAssembler::take_pending(std::optional<ContentToken>& out) {
  take_next([&out](std::size_t, auto&& token) { out.emplace(std::move(token)); });
}

void ContentAssembler::drain_operands() {
  // Even with no operand waiting, dropped slots may remain before operands_head_, and the clearing
  // removes them.
  draining_ = operands_head_ < operands_.size();
  if (!draining_) clear_operands();
}

void ContentAssembler::drop_oldest_operand() noexcept {
  // The slot's weight leaves the total now, but the slot itself stays behind operands_head_ with
  // an empty token. Slots are shifted out only once kMaxContentOperands of them have piled up, so
  // one shift is spread over many drops.
  operand_held_ -= operands_[operands_head_].weight;
  buffers_.reclaim(operands_[operands_head_].token);
  operands_[operands_head_].token = PSToken();
  ++operands_head_;
  ++stats_.operands_dropped;
  if (operands_head_ >= kMaxContentOperands) {
    operands_.erase_front(operands_head_);
    operands_head_ = 0;
  }
}

void ContentAssembler::push_operand(std::size_t pos, PSToken&& token, std::size_t weight) {
  // Between BI and ID the operands are the image's dictionary, bounded by
  // the held values; otherwise only the newest wait for their operator.
  if (!in_inline_dict_) make_operand_room();
  operands_.emplace_back(pos, weight, std::move(token));
  operand_held_ += weight;
}

void ContentAssembler::place(std::size_t pos, PSToken&& token, std::size_t weight) {
  if (!contexts_.empty()) {
    Context& c = contexts_.back();
    // Only the container's own weight grows here. The callers, held_value and close, keep
    // context_held_ in step.
    c.items.push_back(std::move(token));
    c.weight += weight;
    return;
  }
  push_operand(pos, std::move(token), weight);
}

void ContentAssembler::open(std::size_t pos, ContextKind kind) {
  // Inside a dropped container, openers are merely counted, so that its closer can be told from
  // the closers of what it contains.
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return;
  }
  if (contexts_.size() >= kMaxNestingDepth || held() >= kMaxContentHeldValues) {
    skip_depth_ = 1;
    ++stats_.values_dropped;
    return;
  }
  // A container weighs 1 by itself, before its items, so even empty ones count towards the limit
  // on held values.
  contexts_.push_back(Context{kind, pos, 1, buffers_.take_array()});
  ++context_held_;
}

void ContentAssembler::close(ContextKind kind) {
  if (skip_depth_ > 0) {
    --skip_depth_;  // any closer ends one level of the dropped container
    return;
  }
  if (contexts_.empty()) return;
  Context c = std::move(contexts_.back());
  contexts_.pop_back();
  // The weight goes back to context_held_ below if a parent remains, else place moves it to
  // operand_held_. For `[1 [2 3]]`, closing the inner array takes 5 to 2 and back to 5; closing
  // the outer one leaves 0 here and adds 5 to the operands.
  context_held_ -= c.weight;
  if (c.kind != kind) {  // a mismatched closer drops the container
    buffers_.give(std::move(c.items));
    return;
  }
  PSToken value;
  if (kind == ContextKind::Dict) {
    // The dictionary takes its values out of the items, so the array buffer can be reused. An
    // array or procedure keeps the buffer as its own payload.
    value = PSToken(build_dict(c.items, [](PSToken& t) -> PSToken& { return t; }));
    buffers_.give(std::move(c.items));
  } else {
    value = PSToken(std::move(c.items));
  }
  if (!contexts_.empty()) context_held_ += c.weight;
  place(c.pos, std::move(value), c.weight);
}

void ContentAssembler::release_tail_slow() noexcept {
  // A known operator holds no bytes of its own and can stay in operator_ until the next one
  // replaces it.
  if (tail_ == Tail::Image) {
    image_ = InlineImage();
  } else if (tail_ == Tail::Operator && operator_.is_unknown()) {
    operator_ = Keyword();  // an unknown word's bytes are not kept
  }
  tail_ = Tail::None;
}

void ContentAssembler::inline_image(std::size_t pos, SegmentedContentLexer& lexer) {
  // The dictionary ends at ID. The span starts at operands_head_ to leave out slots already
  // dropped, and the operands may be cleared only after build_dict has moved the values out.
  in_inline_dict_ = false;
  std::span<QueuedOperand> items(operands_.data() + operands_head_, operands_.size() - operands_head_);
  InlineImage image;
  image.dict = build_dict(items, [](QueuedOperand& o) -> PSToken& { return o.token; });
  clear_operands();
  const PSToken* filter = first_filter(image.dict);
  const bool ascii85 = is_name(filter, "A85", "ASCII85Decode");
  const bool ascii = ascii85 || is_name(filter, "AHx", "ASCIIHexDecode");
  static constexpr std::uint8_t kEI[] = {'E', 'I'};
  static constexpr std::uint8_t kA85End[] = {'~', '>'};
  // This relies on the lexer standing right after ID, which holds because it moves past a word
  // before handing it on. Only the first filter matters, as it is the one that describes the bytes
  // in the stream.
  image.data = lexer.read_inline_data(ascii85 ? ByteView(kA85End) : ByteView(kEI),
                                      ascii ? InlineDataStart::SkipAllWhitespace : InlineDataStart::SkipOneWhitespace);
  image_ = std::move(image);
  tail_pos_ = pos;
  tail_ = Tail::Image;
  // The operand queue is empty by now, so the image is the next thing handed out, at the position
  // of its ID.
  draining_ = true;
}

bool ContentAssembler::word(std::size_t pos, Keyword&& word, SegmentedContentLexer& lexer) {
  // Returns true only when an ID has read an inline image. Brackets come before the skip test
  // because open and close must keep counting levels inside a dropped container.
  switch (word.kind()) {
    case KeywordKind::ArrayStart:
      open(pos, ContextKind::Array);
      return false;
    case KeywordKind::DictStart:
      open(pos, ContextKind::Dict);
      return false;
    case KeywordKind::BraceOpen:
      open(pos, ContextKind::Proc);
      return false;
    case KeywordKind::ArrayEnd:
      close(ContextKind::Array);
      return false;
    case KeywordKind::DictEnd:
      close(ContextKind::Dict);
      return false;
    case KeywordKind::BraceClose:
      close(ContextKind::Proc);
      return false;
    case KeywordKind::BI:
      in_inline_dict_ = true;
      clear_operands();
      return false;
    case KeywordKind::EI:
      // read_inline_data consumes an EI that serves as its marker. ASCII85 data ends at `~>`
      // instead, so the EI after it arrives here as a word and is ignored.
      return false;
    case KeywordKind::ID:
      // Without a BI before it, ID is treated like any other word.
      if (in_inline_dict_) {
        inline_image(pos, lexer);
        return true;
      }
      break;
    default:
      break;
  }
  if (skip_depth_ > 0) {
    ++stats_.values_dropped;
    return false;
  }
  // Inside a container or an inline image's dictionary a word is a value, not an operator, and
  // must not release the waiting operands.
  if (!contexts_.empty() || in_inline_dict_) {
    held_value(pos, PSToken(std::move(word)));
    return false;
  }
  operator_word(pos, std::move(word));
  return false;
}

void ContentAssembler::held_value(std::size_t pos, PSToken&& token) {
  // Past the limit single values are dropped while the open containers stay open, so later closers
  // still match.
  if (held() >= kMaxContentHeldValues) {
    ++stats_.values_dropped;
    return;
  }
  // Only values in a container are counted here; for the others push_operand adds the weight to
  // operand_held_.
  if (!contexts_.empty()) ++context_held_;
  place(pos, std::move(token), 1);
}

bool ContentAssembler::accept(PositionedToken&& t, SegmentedContentLexer& lexer) {
  // The operands being handed out still sit in the operand queue.
  if (draining_) throw std::logic_error("ContentAssembler::accept while tokens are pending");
  // Words go first, even while skipping, since brackets among them change the skip depth.
  if (Keyword* kw = std::get_if<Keyword>(&t.token.variant())) return word(t.pos, std::move(*kw), lexer);
  if (skip_depth_ > 0) {
    ++stats_.values_dropped;
    return false;
  }
  if (!contexts_.empty() || in_inline_dict_) {
    held_value(t.pos, std::move(t.token));
    return false;
  }
  push_operand(t.pos, std::move(t.token), 1);
  return false;
}

// Inlined into the lexer's reader: an operand costs a few stores.
template <class T, class... Args>
__attribute__((always_inline)) inline void ContentAssembler::take(std::size_t pos, SegmentedContentLexer& lexer,
                                                                  std::in_place_type_t<T> type, Args&&... args) {
  if constexpr (std::is_same_v<T, Keyword>) {
    take_word(pos, lexer, std::forward<Args>(args)...);
  } else if (skip_depth_ == 0 && contexts_.empty() && !in_inline_dict_) [[likely]] {
    // An operand waiting for its operator: most tokens.
    make_operand_room();
    // The token is built in its queue slot from the lexer's arguments, with no PSToken in between.
    // A plain operand weighs 1, as it does through accept.
    operands_.emplace_back(pos, 1, type, std::forward<Args>(args)...);
    ++operand_held_;
  } else {
    accept(PositionedToken(pos, type, std::forward<Args>(args)...), lexer);
  }
}

void ContentAssembler::finish() {
  // Operands left without an operator are still handed out, whereas containers still open at the
  // end are discarded with their items.
  drain_operands();
  contexts_.clear();
  context_held_ = 0;
  skip_depth_ = 0;
}

// ---------------------------------------------------------------------------
// Parser

std::vector<SharedBytes> PDFContentParser::wrap(std::vector<Bytes> streams) {
  // Each stream keeps its own buffer, in the given order, as the lexer treats stream boundaries
  // specially.
  std::vector<SharedBytes> out;
  out.reserve(streams.size());
  for (auto& s : streams) out.push_back(SharedBytes::from_vector(std::move(s)));
  return out;
}

namespace {
// What one held value is counted as: its token and the room of a fresh
// string buffer (numbers and names weigh less, longer strings more).
constexpr std::size_t kHeldValueBytes = sizeof(PSToken) + kContentFreshStringBytes;
}  // namespace

namespace {

// Hands each token the lexer reads straight to the assembler, which builds
// it where it keeps it.
struct ToAssembler {
  ContentAssembler& assembler;
  SegmentedContentLexer& lexer;

  template <class T, class... Args>
  __attribute__((always_inline)) void operator()(std::size_t pos, std::in_place_type_t<T> type, Args&&... args) {
    // The lexer goes along because an ID word makes the assembler read the image data from it.
    assembler.take(pos, lexer, type, std::forward<Args>(args)...);
  }
  void operator()(PositionedToken&& token) { assembler.accept(std::move(token), lexer); }
};

}  // namespace

void PDFContentParser::meter_held() noexcept {
  const std::size_t weight = assembler_.held() * kHeldValueBytes;
  // The budget is charged or repaid only once the weight has moved by a full kBudgetChargeStep
  // from what is metered, so small swings cost no call to the meter.
  if (weight >= metered_ + kBudgetChargeStep) {
    if (!meter_->take(weight - metered_)) {
      // Nobody reads what the page makes: it is no longer counted.
      meter_->give_back(metered_);
      metered_ = 0;
      meter_ = nullptr;
      return;
    }
    metered_ = weight;
  } else if (metered_ >= weight + kBudgetChargeStep) {
    meter_->give_back(metered_ - weight);
    metered_ = weight;
  }
  // Both bounds restate the tests above as counts of held values, so fill compares integers only.
  // With a step of 100 and 30 bytes a value, nothing metered gives an upper bound of 129 / 30 = 4,
  // since 4 values weigh 120 and 3 only 90. With 120 metered the lower bound is 20 / 30 + 1 = 1,
  // so only an empty assembler repays.
  meter_above_ = (metered_ + kBudgetChargeStep + kHeldValueBytes - 1) / kHeldValueBytes;
  meter_below_ = metered_ >= kBudgetChargeStep ? (metered_ - kBudgetChargeStep) / kHeldValueBytes + 1 : 0;
}

bool PDFContentParser::fill() {
  while (true) {
    // Pending tokens must go out before another is read, since accept throws while draining. This
    // also comes before the done_ test, so that the operands finish() leaves are still delivered.
    if (assembler_.has_pending()) return true;
    if (meter_) {
      const std::size_t held = assembler_.held();
      if (held >= meter_above_ || held < meter_below_) meter_held();
    }
    if (done_) return false;
    ToAssembler sink{assembler_, lexer_};
    const auto status = lexer_.read_token_to(sink, &assembler_.buffers());
    if (status == SegmentedContentLexer::ReadStatus::Error) {
      ++assembler_.stats().restarts;
      // pos_ is still where the failed read began, as next_restart expects. If an unclosed string
      // opens at 10, reading resumes at 11, inside it.
      pos_ = lexer_.next_restart(pos_);
      lexer_.set_pos(pos_);
      continue;
    }
    if (status == SegmentedContentLexer::ReadStatus::End) {
      // The loop goes round once more: leftover operands make it return true, otherwise done_
      // makes it return false.
      done_ = true;
      assembler_.finish();
      continue;
    }
    // The lexer is past the token (and past an inline image's data).
    const std::size_t before = pos_;
    pos_ = lexer_.tell();
    // Without this step the same empty word would be read forever.
    if (pos_ <= before && before < lexer_.total_len()) {
      // Only the empty word of a stray ')' consumes nothing.
      pos_ = before + 1;
      lexer_.set_pos(pos_);
    }
  }
}

}  // namespace marlven
