// Decoder for two-dimensional (Group 4) CCITT fax data: every line is coded
// against the line above it. One-dimensional lines, EOL codes and byte
// alignment are not supported. Pixels are 1 for white and 0 for black.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/output_buffer.hpp"
#include "model/limits.hpp"

namespace marlven {

namespace ccitt {
struct Tree;
}

enum class CcittParseState : std::uint8_t { Mode, Horiz1, Horiz2, Uncompressed };

struct CompletedLine {
  std::vector<std::int8_t> bits;
  std::size_t y = 0;
};

class CCITTG4Parser {
 public:
  static constexpr std::size_t kMaxWidth = kMaxCcittWidth;

  // Receives each completed line as it is made; returning false stops the
  // current feed.
  using LineSink = std::function<bool(std::size_t y, std::span<const std::int8_t> bits)>;

  // A reset parser for lines of `width` pixels, 1 to kMaxWidth; otherwise
  // InvalidArgument.
  static Result<CCITTG4Parser> create(std::size_t width, bool bytealign = false);

  // Back to the first line: all-white lines, colour white, position -1,
  // mode codes expected, no completed lines kept.
  void reset();

  // Decodes the bits of `data` (most significant first). Completed lines go
  // to `sink` when one is given, else they collect for take_completed_lines.
  // An end-of-facsimile code stops reading the rest of `data`. Fails only on
  // parser state made inconsistent through the setters below.
  Result<void> feedbytes(ByteView data);
  Result<void> feedbytes(ByteView data, const LineSink& sink);

  // The single coding steps. Each checks the state first (see `check_state`).
  Result<void> do_vertical(std::int32_t dx);
  Result<void> do_pass();
  Result<void> do_horizontal(std::size_t n1, std::size_t n2);
  Result<void> do_uncompressed(std::string_view bits);
  // Completes the line when the position has reached its end.
  void flush_line();
  // Makes the current line the reference line and starts a new white line.
  void reset_line();

  // The pixels before the current position as '0' and '1' characters; empty
  // while the position is -1 or 0.
  Result<std::string> get_bits() const;

  // The completed lines collected so far, as (y, bits); the list is emptied.
  std::vector<CompletedLine> take_completed_lines();

  // Raw state, readable and settable without checks; the steps above refuse
  // to run on state that does not fit together.
  std::size_t width() const noexcept { return width_; }
  bool bytealign() const noexcept { return bytealign_; }
  std::int8_t color() const noexcept { return color_; }
  void set_color(std::int8_t c) noexcept { color_ = c; }
  std::int64_t curpos() const noexcept { return curpos_; }
  void set_curpos(std::int64_t p) noexcept { curpos_ = p; }
  const std::vector<std::int8_t>& curline() const noexcept { return curline_; }
  void set_curline(std::vector<std::int8_t> bits) {
    curline_ = std::move(bits);
    curline_checked_ = false;
  }
  const std::vector<std::int8_t>& refline() const noexcept { return refline_; }
  std::size_t y() const noexcept { return y_; }
  CcittParseState state() const noexcept { return state_; }

  // Ok when the position lies in -1 .. width, the colour is 0 or 1, both
  // lines are `width` long and the current line holds only 0 and 1.
  Result<void> check_state() const;

 private:
  CCITTG4Parser() = default;
  std::size_t find_b1() const noexcept;
  std::size_t find_b2(std::size_t from) const noexcept;
  void paint(std::size_t from, std::size_t to, std::int8_t value) noexcept;

  std::size_t width_ = 0;
  bool bytealign_ = false;
  std::vector<std::int8_t> curline_;
  std::vector<std::int8_t> refline_;
  std::int64_t curpos_ = -1;
  std::int8_t color_ = 1;
  std::size_t y_ = 0;
  CcittParseState state_ = CcittParseState::Mode;
  const ccitt::Tree* tree_ = nullptr;
  std::int32_t node_ = 0;
  std::size_t n1_ = 0;
  std::size_t n2_ = 0;
  std::vector<CompletedLine> completed_;
  const LineSink* sink_ = nullptr;
  bool stop_ = false;
  // Whether curline_ is known to hold only 0 and 1.
  mutable bool curline_checked_ = true;
};

// Packs decoded lines into bytes, most significant bit first, 1 bits for
// white unless `reversed`; each line is padded to whole bytes.
class CCITTFaxDecoder {
 public:
  static Result<CCITTFaxDecoder> create(std::size_t width, bool bytealign = false, bool reversed = false,
                                        OutputLimit limit = {});

  // Decodes `data` and appends every line completed. Fails when the output
  // would pass the limit (it keeps the lines appended before) or on
  // inconsistent parser state.
  Result<void> feedbytes(ByteView data);
  // Appends one line of pixels (non-zero = set bit before reversal); `y` is
  // not used.
  Result<void> output_line(std::size_t y, std::span<const std::int8_t> bits);
  // A copy of all output so far; the decoder stays usable.
  Bytes close() const { return buf_; }

  CCITTG4Parser& parser() noexcept { return parser_; }
  bool reversed() const noexcept { return reversed_; }

 private:
  CCITTFaxDecoder(CCITTG4Parser parser, bool reversed, OutputLimit limit)
      : parser_(std::move(parser)), reversed_(reversed), limit_(limit) {}
  CCITTG4Parser parser_;
  Bytes buf_;
  bool reversed_ = false;
  OutputLimit limit_;
};

// Decodes a whole Group 4 image of `width` pixels per line into packed rows.
Result<Bytes> ccittg4decode(ByteView data, std::size_t width, bool reversed = false, OutputLimit limit = {});

}  // namespace marlven
