// The content lexer's fast path: whole tokens read straight out of the
// current stream's bytes, with next_token as the fallback, each handed to a
// sink that builds it where it is kept. A template, so that the content
// parser's sink (the operand queue) is inlined into the reader; include it
// where read_token_to is called.
#pragma once

#include <type_traits>

#include "interp/content_lexer.hpp"
#include "interp/content_lexer_internal.hpp"

namespace marlven {

// ---------------------------------------------------------------------------
// Tokens inside one stream

// Mirrors next_token and its readers byte for byte, over the rest of the
// current stream only: whenever a decision needs a byte at or past the
// stream's end (a token running on into the next stream, a word whose end
// depends on what starts the next one, an escape or a marker split by the
// boundary), it gives up and next_token reads the token from its first byte
// (the blanks and comments before it stay skipped, and counted once). Failing
// reads (unclosed strings, a sign and a period alone) give up as well, so
// recovery stays with next_token.
//
// Inlined into read_token_to, its only caller: the call and the saving of
// registers around it cost as much as a short token.
template <class Sink>
__attribute__((always_inline)) inline bool SegmentedContentLexer::read_in_segment(Sink& sink, TokenBuffers* spare) {
  using namespace content_bytes;
  const ByteView seg = cursor_.current_slice();
  std::size_t i = 0;
  while (true) {
    const std::uint8_t* p = seg.data();
    const std::size_t n = seg.size();
    if (i >= n) {
      consume(i);  // blanks and whole comments up to the stream's end
      return false;
    }
    const std::uint8_t c = p[i];
    if (white(c)) {
      ++i;
    } else if (c == '%') {
      std::size_t j = i + 1;
      while (j < n && p[j] != '\r' && p[j] != '\n') ++j;
      if (j >= n) {
        consume(i);  // next_token reads this comment on into the next stream
        return false;
      }
      i = j + 1;
    } else {
      break;
    }
  }
  const std::uint8_t* p = seg.data() + i;  // the token's first byte
  const std::size_t n = seg.size() - i;
  const std::size_t start = 0;
  const std::size_t pos = cursor_.tell() + i;  // the token lies in this stream

  // The token ends at `past`: the lexer moves past it, then hands it to the
  // sink (which may read on, as an inline image's data is read).
  auto emit = [&](std::size_t past, auto type, auto&&... args) __attribute__((always_inline)) {
    token_start_ = pos;
    consume(i + past);  // the blanks and the token at once
    sink(pos, type, std::forward<decltype(args)>(args)...);
    return true;
  };

  auto keyword = [&]() __attribute__((always_inline)) {
    std::size_t j = start;
    while (j < n && !word_end(p[j])) ++j;
    if (j >= n) return false;  // the word's end depends on the next stream
    const ByteView word(p + start, j - start);
    switch (const KeywordKind k = keyword_kind_from_bytes(word)) {
      case KeywordKind::True:
        return emit(j, std::in_place_type<bool>, true);
      case KeywordKind::False:
        return emit(j, std::in_place_type<bool>, false);
      case KeywordKind::Unknown:
        return emit(j, std::in_place_type<Keyword>, Keyword::unknown(Bytes(word.begin(), word.end())));
      default:
        return emit(j, std::in_place_type<Keyword>, k);
    }
  };
  auto number = [&]() __attribute__((always_inline)) {
    std::size_t j = start;
    bool negative = false;
    if (p[j] == '+' || p[j] == '-') {
      negative = p[j] == '-';
      ++j;
    }
    const std::size_t int_start = j;
    std::uint64_t ip = 0;  // exact up to 18 digits
    j = read_digits(p, j, n, ip);
    if (j >= n) return false;
    const std::size_t int_digits = j - int_start;
    if (p[j] != '.') {
      if (int_digits == 0) return false;
      const ByteView text(p + int_start, int_digits);
      if (int_digits <= 18) {
        return emit(j, std::in_place_type<std::int64_t>, static_cast<std::int64_t>(negative ? ~ip + 1 : ip));
      }
      if (auto fits = fitting_int(text, negative)) return emit(j, std::in_place_type<std::int64_t>, *fits);
      const double v = decimal_text_value(text);  // beyond 64 bits: a real
      return emit(j, std::in_place_type<double>, negative ? -v : v);
    }
    ++j;
    const std::size_t frac_start = j;
    std::uint64_t fp = 0;
    j = read_digits(p, j, n, fp);
    if (j >= n) return false;
    const std::size_t frac_digits = j - frac_start;
    if (int_digits + frac_digits == 0) return false;  // "invalid number"
    const double v = int_digits <= 18 && frac_digits <= 18 ? short_decimal_value(ip, fp, frac_digits)
                                                           : decimal_text_value(ByteView(p + int_start, j - int_start));
    return emit(j, std::in_place_type<double>, negative ? -v : v);
  };

  // Reads the token and hands it on (true), or gives up (false).
  auto token = [&]() __attribute__((always_inline)) {
    const std::uint8_t c = p[start];
    const bool has_next = start + 1 < n;
    switch (c) {
      case '/': {
        std::size_t j = start + 1;
        while (j < n && !(kClass[p[j]] & chars::kNameStop)) ++j;
        if (j >= n || !word_end(p[j])) return false;  // escapes, non-ASCII or the stream's end
        return emit(j, std::in_place_type<PSLiteral>, std::string(as_chars(ByteView(p + start + 1, j - start - 1))));
      }
      case '(': {
        if (remember_unclosed_ && known_unclosed(pos)) return false;
        Bytes bytes = spare ? spare->take_bytes() : Bytes();
        // Giving up hands the buffer back.
        auto give_up = [&]() {
          if (spare) spare->give(std::move(bytes));
          return false;
        };
        std::size_t depth = 1;
        std::size_t j = start + 1;
        while (true) {
          const std::size_t k = find_class(ByteView(p, n), j, chars::kStringSpecial);
          if (k >= n) return give_up();
          bytes.insert(bytes.end(), p + j, p + k);
          const std::uint8_t d = p[k];
          j = k + 1;
          if (d == '(') {
            ++depth;
            bytes.push_back(d);
            continue;
          }
          if (d == ')') {
            if (--depth == 0) break;
            bytes.push_back(d);
            continue;
          }
          if (j >= n) return give_up();
          const std::uint8_t e = p[j++];
          switch (e) {
            case '\n':
              break;
            case '\r':
              if (j >= n) return give_up();
              if (p[j] == '\n') ++j;
              break;
            default:
              if (octal(e)) {
                unsigned v = e - '0';
                for (int m = 0; m < 2; ++m) {
                  if (j >= n) return give_up();
                  if (!octal(p[j])) break;
                  v = v * 8 + (p[j++] - '0');
                }
                bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
              } else {
                bytes.push_back(chars::escaped_byte(e));
              }
              break;
          }
        }
        return emit(j, std::in_place_type<Bytes>, std::move(bytes));
      }
      case '<': {
        if (!has_next) return false;
        if (p[start + 1] == '<') {
          return emit(start + 2, std::in_place_type<Keyword>, KeywordKind::DictStart);
        }
        if (remember_unclosed_ && unclosed_hex_ == pos) return false;
        Bytes bytes = spare ? spare->take_bytes() : Bytes();
        int high = -1;
        std::size_t j = start + 1;
        for (; j < n; ++j) {
          const int v = chars::kHexDigit[p[j]];
          if (v >= 0) {
            if (high < 0) {
              high = v;
            } else {
              bytes.push_back(static_cast<std::uint8_t>(high << 4 | v));
              high = -1;
            }
          } else if (!white(p[j])) {
            break;
          }
        }
        if (j >= n) {
          if (spare) spare->give(std::move(bytes));
          return false;
        }
        if (high >= 0) bytes.push_back(static_cast<std::uint8_t>(high << 4));
        if (p[j] == '>') ++j;
        return emit(j, std::in_place_type<Bytes>, std::move(bytes));
      }
      case '>':
        if (!has_next) return false;
        if (p[start + 1] == '>') return emit(start + 2, std::in_place_type<Keyword>, KeywordKind::DictEnd);
        return emit(start + 1, std::in_place_type<Keyword>, Keyword::unknown(Bytes{'>'}));
      case '[':
      case ']':
      case '{':
      case '}':
        return emit(start + 1, std::in_place_type<Keyword>,
                    c == '['   ? KeywordKind::ArrayStart
                    : c == ']' ? KeywordKind::ArrayEnd
                    : c == '{' ? KeywordKind::BraceOpen
                               : KeywordKind::BraceClose);
      case '+':
      case '-':
        if (!has_next) return false;
        return (digit(p[start + 1]) || p[start + 1] == '.') ? number() : keyword();
      case '.':
        if (!has_next) return false;
        return digit(p[start + 1]) ? number() : keyword();
      default:
        return digit(c) ? number() : keyword();
    }
  };
  if (token()) return true;
  // The blanks and comments skipped are consumed whatever happens to the
  // token: giving up must not leave next_token to skip them again (a run of
  // comment lines before each failing token would be read once per
  // failure). next_token skips the same bytes, so nothing else changes.
  consume(i);
  return false;
}

// Inlined into its caller's loop (the content parser's): one call per token
// would cost as much as reading a short one.
template <class Sink>
__attribute__((always_inline)) inline SegmentedContentLexer::ReadStatus SegmentedContentLexer::read_token_to(
    Sink& sink, TokenBuffers* spare) {
  if (read_in_segment(sink, spare)) return ReadStatus::Token;
  auto r = next_token();
  if (!r) return ReadStatus::Error;
  if (!*r) return ReadStatus::End;
  sink(std::move(**r));
  return ReadStatus::Token;
}

}  // namespace marlven
