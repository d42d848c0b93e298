// The tokenizer of page and form content. A page's decoded content streams
// are never joined: they stay separate shared buffers ("segments") and a
// cursor walks them as one continuous byte sequence, so a token, comment or
// run of whitespace may start in one stream and end in the next. Positions
// are offsets into that virtual concatenation (empty streams take no room).
//
// This is not PSBaseParser: content syntax has its own rules. Names decode
// as UTF-8, integers beyond 64 bits read as reals, a word that reaches the
// end of a stream ends there when the next stream starts a number, and
// inline-image data is read raw up to its end marker.
//
// A lexer belongs to one content parser on one thread; the segments are
// read-only and shared, nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/bytes.hpp"
#include "parser/lexer.hpp"

namespace marlven {

// NUL, TAB, LF, FF, CR and space.
bool is_content_whitespace(std::uint8_t c) noexcept;
// Whitespace or one of ( ) < > [ ] { } / %: what ends a word or a name.
bool is_keyword_end(std::uint8_t c) noexcept;
// The value of a hexadecimal digit (either case), or none.
std::optional<std::uint8_t> hex_value(std::uint8_t c) noexcept;
// A bare word as a token: "true" and "false" are booleans, anything else a
// Keyword (named or Unknown with the bytes).
PSToken token_from_bytes(ByteView bytes);
// The text of a name whose bytes (after # escapes) are `bytes`: the bytes
// themselves when they are valid UTF-8, else their lossy decoding (each
// maximal invalid sequence becomes U+FFFD). Resource lookups that must match
// content names apply this to the key's bytes.
std::string content_name_text(ByteView bytes);

// Position state over the segments.
class SegmentedCursor {
 public:
  // Takes the streams over; empty ones are dropped. No byte is copied.
  explicit SegmentedCursor(std::vector<SharedBytes> segments);

  std::size_t total_len() const noexcept { return total_len_; }
  std::size_t segment_count() const noexcept { return segments_.size(); }
  const std::vector<SharedBytes>& segments() const noexcept { return segments_; }

  bool at_end() const noexcept { return seg_index_ >= segments_.size(); }
  std::size_t tell() const noexcept { return seg_offset_ + seg_pos_; }
  // Moves to `pos`; at or past the total length the cursor is at the end.
  void set_pos(std::size_t pos) noexcept;
  // The rest of the current segment (empty at the end).
  ByteView current_slice() const noexcept { return ByteView(seg_data_ + seg_pos_, seg_size_ - seg_pos_); }
  std::optional<std::uint8_t> peek() const noexcept {
    if (at_end()) return std::nullopt;
    return seg_data_[seg_pos_];
  }
  // The byte `k` places ahead, across segments; none past the end.
  std::optional<std::uint8_t> peek_at(std::size_t k) const noexcept;
  // Moves `n` bytes on (stopping at the end); consuming exactly the rest of a
  // segment lands on the start of the next one.
  __attribute__((always_inline)) void advance(std::size_t n) noexcept {
    if (n < seg_size_ - seg_pos_) {
      seg_pos_ += n;  // within the current segment: nearly every token
      return;
    }
    advance_across(n);
  }
  // The byte under the cursor, which is then passed; none at the end.
  std::optional<std::uint8_t> advance_one() noexcept {
    auto c = peek();
    if (c) advance(1);
    return c;
  }
  // True when the bytes ahead equal `pattern` (across segments).
  bool match_bytes(ByteView pattern) const noexcept;
  // Index of the current segment (segment_count() at the end).
  std::size_t segment_index() const noexcept { return seg_index_; }
  // The byte at absolute position `pos`, which must be below total_len().
  std::uint8_t byte_at(std::size_t pos) const noexcept;
  // The bytes [begin, end): a view sharing the segment when they lie in one,
  // else a copy joined from the segments involved.
  SharedBytes range(std::size_t begin, std::size_t end) const;

 private:
  std::size_t segment_of(std::size_t pos) const noexcept;
  void advance_across(std::size_t n) noexcept;
  // Moves to the start of segment `index` (the end past the last one).
  void enter(std::size_t index) noexcept;

  std::vector<SharedBytes> segments_;
  std::vector<std::size_t> offsets_;  // start position of each segment
  std::size_t seg_index_ = 0;
  std::size_t seg_pos_ = 0;  // below the current segment's size unless at the end
  std::size_t total_len_ = 0;
  // The current segment's bytes and start position, kept beside its index
  // for the readers' hot path: no bytes and the total length at the end.
  const std::uint8_t* seg_data_ = nullptr;
  std::size_t seg_size_ = 0;
  std::size_t seg_offset_ = 0;
};

// Spare buffers for the payloads of content tokens: the bytes of strings
// and the items of arrays. The content parser hands a token's buffers back
// here once its operator has run, and the lexer and the assembler build the
// next strings and arrays in them, so the common content (strings shown,
// TJ arrays) reads without a heap allocation per token. The spares belong
// to the thread, not to one parser: every parser on a thread (the pages a
// worker reads one after another, the forms a page runs) draws on the same
// ones, so a page starts with the buffers the previous one left. What a
// thread keeps is bounded (kContentSpareStrings and the other bounds beside
// it); a buffer past them is freed. Buffers are taken and given back on one
// thread only.
class TokenBuffers {
 public:
  // Bound to the spares of the thread that constructs it: the buffers are
  // taken and given back there only.
  TokenBuffers() noexcept;
  TokenBuffers(const TokenBuffers&) = delete;
  TokenBuffers& operator=(const TokenBuffers&) = delete;

  // An empty string buffer with room: a spare one when the thread kept one,
  // else a new one of kContentFreshStringBytes.
  Bytes take_bytes() noexcept;
  // An empty array with room for a few items.
  PSArray take_array();
  void give(Bytes&& bytes) noexcept;
  // The array's top-level strings are kept as well; other items are freed.
  void give(PSArray&& items) noexcept;
  // The string or array payload of a token about to be dropped (the token
  // keeps an empty payload of the same kind). Numbers, names and keywords,
  // most operands, hold no buffer and cost a test.
  void reclaim(PSToken& token) noexcept {
    const PSToken::Kind k = token.kind();
    if (k == PSToken::Kind::String || k == PSToken::Kind::Array) reclaim_payload(token);
  }

  // What a thread keeps (defined with the buffers' code).
  struct Spares;

 private:
  void reclaim_payload(PSToken& token) noexcept;

  // The thread's spares, looked up once: a thread-local reached from a
  // shared library costs a call per access.
  Spares* spares_;
};

// How read_inline_data treats the whitespace after the ID keyword.
enum class InlineDataStart : std::uint8_t {
  // One whitespace byte separates ID from binary data; the bytes after it
  // are data even when they look like whitespace (an all-black image is NULs).
  SkipOneWhitespace,
  // ASCIIHex and ASCII85 data ignore whitespace: all of it is skipped.
  SkipAllWhitespace,
};

// Reads content tokens one at a time.
//
// next_token gives the next token with the position of its first byte,
// none at the end of the input, or one of two errors: UnexpectedEof for a
// literal or hexadecimal string still open at the end, TokenError "invalid
// number" (with the position) for a sign followed by a period and no digit.
// After an error the cursor is wherever the reader stopped; the content
// parser repositions it. Names, words, numbers with digits and inline data
// never fail, and there is no limit on the length of a token.
//
// Numbers: an integer that does not fit 64 bits with its sign
// (9223372036854775808, -9223372036854775809) reads as the real its text
// stands for, never wrapped; reals are converted like the object
// tokenizer's (decimal_text_value). A number needs no delimiter after it:
// 5abc is 5 then abc, 1.2.3 is 1.2 then .3.
class SegmentedContentLexer {
 public:
  explicit SegmentedContentLexer(std::vector<SharedBytes> segments) : cursor_(std::move(segments)) {}

  TokenResult next_token();

  enum class ReadStatus : std::uint8_t { Token, End, Error };
  // The same token as next_token, without wrapping it: the content
  // parser's hot path. Tokens lying inside one stream (nearly all) are read
  // straight from its bytes; a token, comment or whitespace run that
  // reaches the end of a stream and every failure are left to next_token.
  // On Token the token has been handed to `sink`, once the lexer has moved
  // past it (so the sink may read on, as for an inline image's data):
  // sink(pos, std::in_place_type<T>, args...) for a token whose payload is
  // a T built from `args` (T one of PSToken's payload types), or
  // sink(PositionedToken&&) for one next_token read. Strings read here are
  // built in buffers taken from `spare` when given. Defined in
  // content_lexer_fast.hpp.
  template <class Sink>
  ReadStatus read_token_to(Sink& sink, TokenBuffers* spare = nullptr);
  // read_token_to with the token stored in `out`, which must be empty.
  ReadStatus read_token(std::optional<PositionedToken>& out, TokenBuffers* spare = nullptr);
  std::size_t tell() const noexcept { return cursor_.tell(); }
  void set_pos(std::size_t pos) noexcept { cursor_.set_pos(pos); }
  std::size_t total_len() const noexcept { return cursor_.total_len(); }
  // Where the token that next_token last read (or failed on) begins.
  std::size_t token_start() const noexcept { return token_start_; }
  const SegmentedCursor& cursor() const noexcept { return cursor_; }

  // Where to read on after next_token, started at `from`, failed on the
  // token at token_start(): the byte after that token's first byte. Between
  // `from` and the failing token lie only whitespace and comments; a comment
  // runs to its end of line and its text never reads as tokens, so reading
  // from any offset there comes back to the same failure.
  std::size_t next_restart(std::size_t from) const noexcept;

  // The raw data of an inline image, read right after its ID keyword: the
  // whitespace after ID as `start` says, then every byte up to the two-byte
  // `marker` ("EI", or "~>" for ASCII85 data) where the byte after the marker
  // is whitespace or the end of the input (no whitespace is needed before
  // it). The marker and one whitespace byte after it are consumed. At most
  // one end of line (CRLF, LF or CR) before the marker is dropped: it
  // separates the data from EI, and anything before it is data. Without a
  // marker the data runs to the end. The data is a view of its stream when
  // it lies in one.
  SharedBytes read_inline_data(ByteView marker, InlineDataStart start);

  // Bytes examined by the readers so far (whitespace, comments, tokens,
  // inline data, and the one-pass scan of unclosed strings): the work the
  // lexer has done, for tests that bound it.
  std::uint64_t bytes_read() const noexcept { return bytes_read_; }

  // An unclosed literal string makes the parser restart inside it, and
  // every string opening there would scan to the end again. The first
  // failure scans the rest of the input once for the strings opening after
  // it that are unclosed as well; those then fail at once. Off, every
  // failure is read out in full (the slow reference the tests compare with).
  void set_remember_unclosed_strings(bool on) noexcept { remember_unclosed_ = on; }

 private:
  // Reads the next token when it and the whitespace before it lie in the
  // current stream and it reads without failure; false otherwise, and
  // next_token decides. Giving up, it has consumed the whitespace and whole
  // comments it skipped and nothing of the token.
  template <class Sink>
  bool read_in_segment(Sink& sink, TokenBuffers* spare);
  bool skip_whitespace();  // false at the end of input
  void skip_comment();
  std::string parse_literal();
  Result<Bytes> parse_string();
  Result<Bytes> parse_hex_string();
  TokenResult parse_number(std::size_t pos);
  PSToken parse_keyword();
  // Whether `tail`, a word that ends the current segment, joined with the
  // word bytes the next segments start with, is a known word.
  bool joins_known_word(ByteView tail) const;
  // Fills unclosed_ with the starts of the strings opening after the
  // unclosed string at `start` that never close either.
  void scan_unclosed_strings(std::size_t start);
  bool known_unclosed(std::size_t pos) const noexcept;
  __attribute__((always_inline)) void consume(std::size_t n) noexcept {
    bytes_read_ += n;
    cursor_.advance(n);
  }

  SegmentedCursor cursor_;
  std::size_t token_start_ = 0;
  std::uint64_t bytes_read_ = 0;
  bool remember_unclosed_ = true;
  // Starts (ascending) of strings known to be unclosed, valid for string
  // starts at or after unclosed_from_.
  std::vector<std::size_t> unclosed_;
  std::optional<std::size_t> unclosed_from_;
  // An unclosed hexadecimal string runs to the end over hex digits and
  // whitespace only, so no other one can open after it: its start.
  std::optional<std::size_t> unclosed_hex_;
};

}  // namespace marlven
