/*
 * Decodes two-dimensional CCITT fax data bit by bit, describing each line by its differences from
 * the line above. feedbytes walks a code tree chosen by the current state, and each leaf either
 * paints part of the current line or selects the next tree. When the position reaches the width,
 * flush_line delivers the line and makes it the reference for the next one. State, tree node, run
 * lengths and colour are kept between calls, so a code may be split across two inputs.
 * CCITTFaxDecoder packs the delivered lines into bits, and ccittg4decode runs it over a single
 * buffer.
 */
#include "codec/ccitt.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "codec/ccitt_tables.hpp"

namespace marlven {

using ccitt::Leaf;
using ccitt::ModeKind;
using ccitt::Tree;

namespace {

// Colours double as pixel values, so 1 - color gives the other colour and white packs to a 1 bit
// unless reversed.
constexpr std::int8_t kWhite = 1;
constexpr std::int8_t kBlack = 0;

const Tree& run_tree(std::int8_t color) { return color == kWhite ? ccitt::white_tree() : ccitt::black_tree(); }

PdfError bad_state(std::string what) { return PdfError::invalid_argument("CCITT parser state: " + what); }

std::size_t saturating_add(std::size_t a, std::size_t b) {
  // A wrapped unsigned sum is smaller than its operands. The clamped value is harmless because
  // do_horizontal cuts runs to the line.
  const std::size_t s = a + b;
  return s < a ? SIZE_MAX : s;
}

}  // namespace

Result<CCITTG4Parser> CCITTG4Parser::create(std::size_t width, bool bytealign) {
  if (width == 0) return fail(PdfError::invalid_argument("CCITT line width must be positive"));
  if (width > kMaxWidth)
    return fail(PdfError::invalid_argument("CCITT line width exceeds " + std::to_string(kMaxWidth) + " pixels"));
  CCITTG4Parser p;
  p.width_ = width;
  p.bytealign_ = bytealign;
  p.reset();
  return p;
}

void CCITTG4Parser::reset() {
  y_ = 0;
  curline_.assign(width_, kWhite);
  // The first line is coded against an imaginary all-white line.
  refline_.assign(width_, kWhite);
  curline_checked_ = true;
  color_ = kWhite;
  // -1 means just before the first pixel, which lets find_b1 treat pixel 0 as a possible change.
  curpos_ = -1;
  state_ = CcittParseState::Mode;
  tree_ = &ccitt::mode_tree();
  node_ = 0;
  n1_ = n2_ = 0;
  completed_.clear();
}

// The do_* methods index the lines by position and subtract it from the width, so they call this
// first to make sure that neither can go out of range.
Result<void> CCITTG4Parser::check_state() const {
  if (curline_.size() != width_)
    return fail(bad_state("current line has " + std::to_string(curline_.size()) + " pixels, width is " +
                          std::to_string(width_)));
  if (refline_.size() != width_) return fail(bad_state("reference line does not match the width"));
  if (curpos_ < -1 || curpos_ > static_cast<std::int64_t>(width_))
    return fail(bad_state("position " + std::to_string(curpos_) + " is outside the line"));
  if (color_ != kWhite && color_ != kBlack)
    return fail(bad_state("colour " + std::to_string(color_) + " is not 0 or 1"));
  // The pixel scan takes a pass over the whole line, so its success is remembered. Later painting
  // writes only 0 or 1 and leaves the flag true.
  if (!curline_checked_) {
    for (std::int8_t v : curline_)
      if (v != kWhite && v != kBlack) return fail(bad_state("pixel value " + std::to_string(v) + " is not 0 or 1"));
    curline_checked_ = true;
  }
  return {};
}

void CCITTG4Parser::paint(std::size_t from, std::size_t to, std::int8_t value) noexcept {
  to = std::min(to, width_);
  // An empty or reversed span paints nothing. memset works because a pixel is one byte.
  if (from < to) std::memset(curline_.data() + from, static_cast<unsigned char>(value), to - from);
}

// b1: the first changing element on the reference line right of the current
// position whose colour is the opposite of the current colour.
std::size_t CCITTG4Parser::find_b1() const noexcept {
  const std::int8_t* ref = refline_.data();
  std::size_t x = static_cast<std::size_t>(curpos_ + 1);
  if (x == 0) {
    // Pixel 0 has no left neighbour and is compared with an imaginary white one, so only a black
    // pixel under a white current colour is a change here.
    if (color_ == kWhite && ref[0] != color_) return 0;
    x = 1;
  }
  for (; x < width_; ++x)
    if (ref[x - 1] == color_ && ref[x] != color_) return x;
  // With no change left, the line end serves as one. For a reference line of white, white, black,
  // black, white and a white start at -1, b1 is 2 and b2 is 4.
  return width_;
}

// b2: the next changing element after b1.
std::size_t CCITTG4Parser::find_b2(std::size_t from) const noexcept {
  const std::int8_t* ref = refline_.data();
  std::size_t x = from;
  if (x == 0) {
    if (color_ == kBlack && ref[0] == color_) return 0;
    x = 1;
  }
  for (; x < width_; ++x)
    if (ref[x - 1] != color_ && ref[x] == color_) return x;
  return width_;
}

Result<void> CCITTG4Parser::do_vertical(std::int32_t dx) {
  if (auto ok = check_state(); !ok) return ok;
  const std::int64_t b1 = static_cast<std::int64_t>(find_b1());
  const std::int64_t w = static_cast<std::int64_t>(width_);
  std::int64_t x1 = b1 + dx;
  // A change before the line start can only come from damaged data: it ends
  // the line like one past the line end.
  if (x1 < 0 || x1 > w) x1 = w;
  const std::int64_t x0 = std::max<std::int64_t>(0, curpos_);
  // A negative offset can put the change left of the current position. With curpos_ 5, b1 6 and dx
  // -2, x1 is 4 and pixel 4 is repainted, hence the min and max.
  paint(static_cast<std::size_t>(std::min(x0, x1)), static_cast<std::size_t>(std::max(x0, x1)), color_);
  curpos_ = x1;
  // A vertical code ends a run, so the next one has the other colour.
  color_ = static_cast<std::int8_t>(1 - color_);
  return {};
}

Result<void> CCITTG4Parser::do_pass() {
  if (auto ok = check_state(); !ok) return ok;
  const std::size_t b1 = find_b1();
  const std::size_t b2 = find_b2(b1);
  const std::size_t x0 = static_cast<std::size_t>(std::max<std::int64_t>(0, curpos_));
  paint(x0, b2, color_);
  // The colour is kept, because the run goes on past b2 and a later code ends it.
  curpos_ = static_cast<std::int64_t>(b2);
  return {};
}

Result<void> CCITTG4Parser::do_horizontal(std::size_t n1, std::size_t n2) {
  if (auto ok = check_state(); !ok) return ok;
  std::size_t x = static_cast<std::size_t>(std::max<std::int64_t>(0, curpos_));
  // Both runs are cut to the space left: at x = 8 in a line of 10, runs of 5 and 3 paint 2 and 0
  // pixels.
  const std::size_t a = std::min(n1, width_ - x);
  paint(x, x + a, color_);
  x += a;
  const std::size_t b = std::min(n2, width_ - x);
  // Only the second run uses the other colour. color_ stays as it is, since the caller has already
  // flipped it twice.
  paint(x, x + b, static_cast<std::int8_t>(1 - color_));
  x += b;
  curpos_ = static_cast<std::int64_t>(x);
  return {};
}

Result<void> CCITTG4Parser::do_uncompressed(std::string_view bits) {
  if (auto ok = check_state(); !ok) return ok;
  for (char c : bits) {
    // Uncompressed pixels at the start of a line land from position 0 on.
    if (curpos_ < 0) curpos_ = 0;
    if (curpos_ >= static_cast<std::int64_t>(width_)) continue;
    curline_[static_cast<std::size_t>(curpos_)] = c == '1' ? kWhite : kBlack;
    ++curpos_;
    // One text may cross a line end, so the line is flushed after each pixel and the next pixel
    // starts the new line.
    flush_line();
    if (stop_) break;
  }
  return {};
}

void CCITTG4Parser::flush_line() {
  if (curpos_ < static_cast<std::int64_t>(width_)) return;
  if (sink_ != nullptr) {
    // The sink sees curline_ itself, which is overwritten right after, so it must copy what it
    // keeps. A refused line is still counted and becomes the reference.
    if (!(*sink_)(y_, curline_)) stop_ = true;
  } else {
    completed_.push_back(CompletedLine{curline_, y_});
  }
  ++y_;
  reset_line();
}

void CCITTG4Parser::reset_line() {
  // The copy must come before curline_ is cleared, or the next line would be read against white.
  refline_ = curline_;
  curline_.assign(width_, kWhite);
  curline_checked_ = true;
  color_ = kWhite;
  curpos_ = -1;
}

Result<std::string> CCITTG4Parser::get_bits() const {
  if (auto ok = check_state(); !ok) return fail(ok.error());
  std::string out;
  // Only pixels left of the current position are decided, so a line not yet begun gives an empty
  // string.
  if (curpos_ <= 0) return out;
  const auto n = static_cast<std::size_t>(curpos_);
  out.resize(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = curline_[k] == kWhite ? '1' : '0';
  return out;
}

std::vector<CompletedLine> CCITTG4Parser::take_completed_lines() { return std::exchange(completed_, {}); }

Result<void> CCITTG4Parser::feedbytes(ByteView data) { return feedbytes(data, LineSink{}); }

Result<void> CCITTG4Parser::feedbytes(ByteView data, const LineSink& sink) {
  if (auto ok = check_state(); !ok) return ok;
  // This points at the caller's object, so Unbind clears it on every way out.
  sink_ = sink ? &sink : nullptr;
  stop_ = false;
  struct Unbind {
    CCITTG4Parser* p;
    ~Unbind() { p->sink_ = nullptr; }
  } unbind{this};

  // The walk uses local copies, which each exit below writes back so that the next call resumes at
  // the same node.
  const Tree* tree = tree_;
  std::int32_t node = node_;
  auto go = [&](const Tree& t) {
    tree = &t;
    node = 0;
  };
  Result<void> result;
  for (const std::uint8_t byte : data) {
    for (int shift = 7; shift >= 0; --shift) {
      const int bit = (byte >> shift) & 1;
      // A slot of zero or more is an inner node; negative ones are either empty or a leaf.
      const std::int32_t slot = tree->nodes[static_cast<std::size_t>(node)].child[bit];
      if (slot >= 0) {
        node = slot;
        continue;
      }
      if (slot == Tree::kEmpty) continue;  // no code: drop the bit, stay
      const Leaf& leaf = tree->leaf(slot);
      switch (state_) {
        case CcittParseState::Mode: {
          // A leaf of another kind is ignored and the walk stays at its node, as in the other
          // states.
          if (leaf.kind != Leaf::Kind::Mode) break;
          switch (leaf.mode) {
            case ModeKind::Vertical:
              result = do_vertical(leaf.arg);
              flush_line();
              go(ccitt::mode_tree());
              break;
            case ModeKind::Horizontal:
              n1_ = 0;
              state_ = CcittParseState::Horiz1;
              go(run_tree(color_));
              break;
            case ModeKind::Pass:
              result = do_pass();
              flush_line();
              go(ccitt::mode_tree());
              break;
            case ModeKind::Uncompressed:
              state_ = CcittParseState::Uncompressed;
              go(ccitt::uncompressed_tree());
              break;
            case ModeKind::Extension:
              break;  // ignored: decoding continues from the node above
            // The end code stops decoding at once: the remaining bytes are not read and an
            // unfinished line is not delivered.
            case ModeKind::Eofb:
              tree_ = tree;
              node_ = node;
              return {};
          }
          break;
        }
        case CcittParseState::Horiz1:
          if (leaf.kind != Leaf::Kind::Run) break;
          n1_ = saturating_add(n1_, static_cast<std::size_t>(leaf.run));
          // Codes of 64 and up are partial and another of the same colour follows, until one below
          // 64 closes the run. A run of 138 arrives as 128 then 10, and one of exactly 128 ends
          // with a 0.
          if (leaf.run >= 64) {
            go(run_tree(color_));
          } else {
            n2_ = 0;
            state_ = CcittParseState::Horiz2;
            // The second run is read from the other colour's tree. The flip is undone before
            // do_horizontal, which expects the colour of the first run.
            color_ = static_cast<std::int8_t>(1 - color_);
            go(run_tree(color_));
          }
          break;
        case CcittParseState::Horiz2:
          if (leaf.kind != Leaf::Kind::Run) break;
          n2_ = saturating_add(n2_, static_cast<std::size_t>(leaf.run));
          if (leaf.run >= 64) {
            go(run_tree(color_));
          } else {
            state_ = CcittParseState::Mode;
            color_ = static_cast<std::int8_t>(1 - color_);
            result = do_horizontal(n1_, n2_);
            flush_line();
            go(ccitt::mode_tree());
          }
          break;
        case CcittParseState::Uncompressed:
          if (leaf.kind != Leaf::Kind::Uncompressed) break;
          // A leading T leaves uncompressed mode: the next character sets the colour to go on
          // with, and the rest are pixels. So T1 followed by 00 paints two black pixels and
          // continues in white.
          if (!leaf.text.empty() && leaf.text[0] == 'T') {
            state_ = CcittParseState::Mode;
            color_ = leaf.text[1] == '1' ? kWhite : kBlack;
            result = do_uncompressed(leaf.text.substr(2));
            go(ccitt::mode_tree());
          } else {
            result = do_uncompressed(leaf.text);
            go(ccitt::uncompressed_tree());
          }
          break;
      }
      // A refusing sink ends the call with success here, so the sink's owner must keep its own
      // error.
      if (!result || stop_) {
        tree_ = tree;
        node_ = node;
        return result;
      }
    }
  }
  tree_ = tree;
  node_ = node;
  return {};
}

Result<CCITTFaxDecoder> CCITTFaxDecoder::create(std::size_t width, bool bytealign, bool reversed, OutputLimit limit) {
  auto parser = CCITTG4Parser::create(width, bytealign);
  if (!parser) return fail(parser.error());
  return CCITTFaxDecoder(std::move(*parser), reversed, limit);
}

Result<void> CCITTFaxDecoder::output_line(std::size_t /*y*/, std::span<const std::int8_t> bits) {
  // Lines start on a byte boundary: 10 pixels take 2 bytes, and the 6 spare bits stay 0 even when
  // reversed.
  const std::size_t nbytes = bits.size() / 8 + (bits.size() % 8 != 0 ? 1 : 0);
  // Comparing with the room left avoids an overflowing sum, and checking first means a refused
  // line leaves buf_ unchanged.
  if (limit_ && (buf_.size() > *limit_ || nbytes > *limit_ - buf_.size())) return fail(output_limit_error(*limit_));
  const std::size_t start = buf_.size();
  buf_.resize(start + nbytes, 0);
  std::uint8_t* out = buf_.data() + start;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    const int p = reversed_ ? 1 - bits[i] : bits[i];
    // The leftmost pixel goes in the high bit, so pixel 10 sets 0x20 in the second byte.
    if (p != 0) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80u >> (i % 8)));
  }
  return {};
}

Result<void> CCITTFaxDecoder::feedbytes(ByteView data) {
  // The sink can only answer yes or no, so the reason for a refusal is kept here and returned
  // after the parser stops. Parser errors take precedence.
  Result<void> sink_result;
  const CCITTG4Parser::LineSink sink = [&](std::size_t y, std::span<const std::int8_t> bits) {
    sink_result = output_line(y, bits);
    return sink_result.has_value();
  };
  auto r = parser_.feedbytes(data, sink);
  if (!r) return r;
  return sink_result;
}

Result<Bytes> ccittg4decode(ByteView data, std::size_t width, bool reversed, OutputLimit limit) {
  auto dec = CCITTFaxDecoder::create(width, false, reversed, limit);
  if (!dec) return fail(dec.error());
  // On failure the lines decoded so far are dropped together with the decoder.
  if (auto r = dec->feedbytes(data); !r) return fail(r.error());
  return dec->close();
}

}  // namespace marlven
