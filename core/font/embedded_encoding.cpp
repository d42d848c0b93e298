#include "font/embedded_encoding.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include FT_TRUETYPE_IDS_H

#include <cstring>
#include <string>
#include <string_view>

namespace marlven {

namespace {

// Sets `code` to the text of `glyph` (encoding_glyph_text: the glyph list,
// then TeX's names); ".notdef" and unknown names leave the code unmapped.
bool set_glyph(EncodingMap& map, std::uint32_t code, std::string_view glyph) {
  if (code > 255 || glyph.empty() || glyph == ".notdef") return false;
  auto text = encoding_glyph_text(glyph);
  if (!text || text->empty()) return false;
  map.set(static_cast<std::uint8_t>(code), std::move(*text));
  return true;
}

// ------------------------------------------------------------- Type 1

// A PostScript token of the cleartext part, as far as the encoding needs:
// names (with the slash dropped), integers, structural bytes and words.
struct PsToken {
  enum Kind { End, Name, Int, Word, Open, Close, ArrayOpen, ArrayClose, Other } kind = End;
  std::string_view text;
  std::int64_t value = 0;

  static PsToken of(Kind k, std::string_view text = {}) {
    PsToken t;
    t.kind = k;
    t.text = text;
    return t;
  }
};

bool is_ps_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }
bool is_ps_delim(std::uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

class PsScanner {
 public:
  explicit PsScanner(std::string_view text) : s_(text) {}

  PsToken next() {
    skip_space_and_comments();
    if (pos_ >= s_.size()) return PsToken{};
    const auto c = static_cast<std::uint8_t>(s_[pos_]);
    switch (c) {
      case '{':
        ++pos_;
        return PsToken::of(PsToken::Open);
      case '}':
        ++pos_;
        return PsToken::of(PsToken::Close);
      case '[':
        ++pos_;
        return PsToken::of(PsToken::ArrayOpen);
      case ']':
        ++pos_;
        return PsToken::of(PsToken::ArrayClose);
      case '(':
        skip_string();
        return PsToken::of(PsToken::Other);
      case '<':
        skip_until('>');
        return PsToken::of(PsToken::Other);
      case ')':
      case '>':
        ++pos_;
        return PsToken::of(PsToken::Other);
      case '/': {
        ++pos_;
        return PsToken::of(PsToken::Name, word());
      }
      default:
        break;
    }
    PsToken t = PsToken::of(PsToken::Word, word());
    std::size_t i = t.text.size() > 0 && (t.text[0] == '-' || t.text[0] == '+') ? 1 : 0;
    if (i < t.text.size() && t.text.size() - i <= 9) {
      std::int64_t v = 0;
      bool digits = true;
      for (std::size_t k = i; k < t.text.size() && digits; ++k) {
        digits = t.text[k] >= '0' && t.text[k] <= '9';
        v = v * 10 + (t.text[k] - '0');
      }
      if (digits) {
        t.kind = PsToken::Int;
        t.value = t.text[0] == '-' ? -v : v;
      }
    }
    return t;
  }

 private:
  void skip_space_and_comments() {
    while (pos_ < s_.size()) {
      const auto c = static_cast<std::uint8_t>(s_[pos_]);
      if (is_ps_space(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }
  std::string_view word() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !is_ps_space(static_cast<std::uint8_t>(s_[pos_])) &&
           !is_ps_delim(static_cast<std::uint8_t>(s_[pos_]))) {
      ++pos_;
    }
    // A lone delimiter that starts no token of its own is taken as a word
    // of one byte, so that the scanner always moves on.
    if (pos_ == start && pos_ < s_.size() && s_[pos_] != '/') ++pos_;
    return s_.substr(start, pos_ - start);
  }
  void skip_string() {
    std::size_t depth = 0;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '\\') {
        ++pos_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return;
      }
    }
  }
  void skip_until(char close) {
    while (pos_ < s_.size() && s_[pos_] != close) ++pos_;
    if (pos_ < s_.size()) ++pos_;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// The cleartext part of a Type 1 program: up to "eexec", after the
// segment header when the program is stored in segments.
std::string_view type1_cleartext(ByteView program) {
  std::string_view text(reinterpret_cast<const char*>(program.data()), program.size());
  if (text.size() >= 6 && static_cast<std::uint8_t>(text[0]) == 0x80 && text[1] == 1) {
    const std::size_t len = static_cast<std::uint8_t>(text[2]) | (static_cast<std::uint8_t>(text[3]) << 8) |
                            (static_cast<std::uint8_t>(text[4]) << 16) |
                            (static_cast<std::size_t>(static_cast<std::uint8_t>(text[5])) << 24);
    text = text.substr(6, len);
  }
  if (std::size_t e = text.find("eexec"); e != std::string_view::npos) text = text.substr(0, e);
  return text;
}

std::optional<EncodingMap> type1_encoding(ByteView program) {
  const std::string_view clear = type1_cleartext(program);
  PsScanner scan(clear);
  PsToken t;
  do {
    t = scan.next();
  } while (t.kind != PsToken::End && !(t.kind == PsToken::Name && t.text == "Encoding"));
  if (t.kind == PsToken::End) return std::nullopt;

  EncodingMap map;
  t = scan.next();
  if (t.kind == PsToken::ArrayOpen) {
    // "/Encoding [/a /b ...] def": names in code order.
    std::uint32_t code = 0;
    for (t = scan.next(); t.kind != PsToken::End && t.kind != PsToken::ArrayClose && code <= 255; t = scan.next()) {
      if (t.kind == PsToken::Name) set_glyph(map, code++, t.text);
    }
  } else if (t.kind == PsToken::Int) {
    // "/Encoding 256 array ... dup <code> /<glyph> put ... readonly def";
    // a procedure that fills the array with .notdef comes first in many
    // fonts, and its words are skipped with it.
    PsToken prev2, prev1;
    std::size_t depth = 0;
    for (t = scan.next(); t.kind != PsToken::End; t = scan.next()) {
      if (t.kind == PsToken::Open) {
        ++depth;
      } else if (t.kind == PsToken::Close) {
        if (depth) --depth;
      } else if (depth == 0 && t.kind == PsToken::Word) {
        if (t.text == "def") break;
        if (t.text == "put" && prev2.kind == PsToken::Int && prev1.kind == PsToken::Name && prev2.value >= 0) {
          set_glyph(map, static_cast<std::uint32_t>(std::min<std::int64_t>(prev2.value, 256)), prev1.text);
        }
      }
      prev2 = prev1;
      prev1 = t;
    }
  }
  // A name (StandardEncoding, or any other) gives nothing of its own.
  if (map.empty()) return std::nullopt;
  return map;
}

// ------------------------------------------------------------- CFF

// FreeType's library and face, released in reverse order.
struct FtFace {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ~FtFace() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

std::optional<EncodingMap> cff_encoding(ByteView program) {
  if (program.empty()) return std::nullopt;
  FtFace ft;
  if (FT_Init_FreeType(&ft.lib) != 0) return std::nullopt;
  if (FT_New_Memory_Face(ft.lib, program.data(), static_cast<FT_Long>(program.size()), 0, &ft.face) != 0) {
    ft.face = nullptr;
    return std::nullopt;
  }
  FT_Bool cid_keyed = 0;
  if (FT_Get_CID_Is_Internally_CID_Keyed(ft.face, &cid_keyed) == 0 && cid_keyed) return std::nullopt;
  if (!FT_HAS_GLYPH_NAMES(ft.face)) return std::nullopt;
  // The program's own encoding is the charmap on the Adobe platform: the
  // standard one adds nothing, the expert and custom ones are read.
  FT_CharMap own = nullptr;
  for (FT_Int i = 0; i < ft.face->num_charmaps; ++i) {
    FT_CharMap cm = ft.face->charmaps[i];
    if (cm->platform_id != TT_PLATFORM_ADOBE) continue;
    if (cm->encoding == FT_ENCODING_ADOBE_STANDARD) return std::nullopt;
    if (cm->encoding == FT_ENCODING_ADOBE_CUSTOM || cm->encoding == FT_ENCODING_ADOBE_EXPERT) own = cm;
  }
  if (!own || FT_Set_Charmap(ft.face, own) != 0) return std::nullopt;
  EncodingMap map;
  char name[128];
  for (FT_ULong code = 0; code < 256; ++code) {
    const FT_UInt gid = FT_Get_Char_Index(ft.face, code);
    if (gid == 0) continue;
    if (FT_Get_Glyph_Name(ft.face, gid, name, sizeof name) != 0) continue;
    set_glyph(map, static_cast<std::uint32_t>(code), std::string_view(name, ::strnlen(name, sizeof name)));
  }
  if (map.empty()) return std::nullopt;
  return map;
}

}  // namespace

std::optional<EncodingMap> embedded_encoding(EmbeddedProgram kind, ByteView program) {
  return kind == EmbeddedProgram::Type1 ? type1_encoding(program) : cff_encoding(program);
}

}  // namespace marlven
