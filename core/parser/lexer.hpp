// The PostScript-style tokenizer shared by every syntax reader of the
// library, its token type, the keyword set, and the stack parser that
// assembles arrays, dictionaries and procedures out of tokens.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/bytes.hpp"
#include "model/error.hpp"
#include "model/limits.hpp"

namespace marlven {

// Every operator and PostScript word the library knows, with its spelling:
// X(kind, spelling). The order is fixed; a kind's index is its position here.
// clang-format off
#define MARLVEN_KEYWORDS(X)                                                                                     \
  X(ArrayStart, "[") X(ArrayEnd, "]") X(DictStart, "<<") X(DictEnd, ">>") X(BraceOpen, "{") X(BraceClose, "}") \
  X(True, "true") X(False, "false") X(Null, "null") X(Obj, "obj") X(EndObj, "endobj") X(R, "R")                \
  X(Stream, "stream") X(EndStream, "endstream") X(Xref, "xref") X(Trailer, "trailer")                          \
  X(StartXref, "startxref") X(Q, "Q") X(Qq, "q") X(Cm, "cm") X(Ww, "w") X(J, "J") X(Jj, "j") X(M, "M")          \
  X(D, "d") X(Ri, "ri") X(I, "i") X(Gs, "gs") X(Mm, "m") X(L, "l") X(C, "c") X(V, "v") X(Y, "y") X(H, "h")      \
  X(Re, "re") X(S, "S") X(Ss, "s") X(F, "F") X(Ff, "f") X(FStar, "f*") X(B, "B") X(BStar, "B*") X(Bb, "b")      \
  X(BbStar, "b*") X(N, "n") X(WClip, "W") X(WStar, "W*") X(BT, "BT") X(ET, "ET") X(Tc, "Tc") X(Tw, "Tw")        \
  X(Tz, "Tz") X(TL, "TL") X(Tf, "Tf") X(Tr, "Tr") X(Ts, "Ts") X(Td, "Td") X(TD, "TD") X(Tm, "Tm")               \
  X(TStar, "T*") X(Tj, "Tj") X(TJ, "TJ") X(Quote, "'") X(DoubleQuote, "\"") X(CS, "CS") X(Cs, "cs")            \
  X(SC, "SC") X(SCN, "SCN") X(Sc, "sc") X(Scn, "scn") X(G, "G") X(Gg, "g") X(RG, "RG") X(Rg, "rg") X(K, "K")    \
  X(Kk, "k") X(Do, "Do") X(BI, "BI") X(ID, "ID") X(EI, "EI") X(MP, "MP") X(DP, "DP") X(BMC, "BMC")             \
  X(BDC, "BDC") X(EMC, "EMC") X(Sh, "sh") X(D0, "d0") X(D1, "d1") X(BX, "BX") X(EX, "EX")                      \
  X(BeginCMap, "begincmap") X(EndCMap, "endcmap") X(UseCMap, "usecmap")                                        \
  X(BeginCodeSpaceRange, "begincodespacerange") X(EndCodeSpaceRange, "endcodespacerange")                      \
  X(BeginBfChar, "beginbfchar") X(EndBfChar, "endbfchar") X(BeginBfRange, "beginbfrange")                      \
  X(EndBfRange, "endbfrange") X(BeginCidChar, "begincidchar") X(EndCidChar, "endcidchar")                      \
  X(BeginCidRange, "begincidrange") X(EndCidRange, "endcidrange") X(BeginNotDefChar, "beginnotdefchar")        \
  X(EndNotDefChar, "endnotdefchar") X(BeginNotDefRange, "beginnotdefrange")                                    \
  X(EndNotDefRange, "endnotdefrange") X(Begin, "begin") X(End, "end") X(Def, "def") X(Bind, "bind")            \
  X(Dup, "dup") X(Exch, "exch") X(Pop, "pop") X(Index, "index") X(Roll, "roll") X(Copy, "copy")                \
  X(Clear, "clear") X(Count, "count") X(Dict, "dict") X(Get, "get") X(Put, "put") X(Known, "known")            \
  X(Where, "where") X(CurrentDict, "currentdict") X(If, "if") X(IfElse, "ifelse") X(For, "for")                \
  X(Loop, "loop") X(Repeat, "repeat") X(Exit, "exit") X(Exec, "exec") X(Array, "array")                        \
  X(PsString, "string") X(Length, "length") X(GetInterval, "getinterval") X(PutInterval, "putinterval")        \
  X(Aload, "aload") X(Astore, "astore") X(DefineFont, "definefont") X(FindFont, "findfont")                    \
  X(MakeFont, "makefont") X(ScaleFont, "scalefont") X(SetFont, "setfont") X(CurrentFont, "currentfont")        \
  X(FontDirectory, "FontDirectory") X(Eexec, "eexec") X(CurrentFile, "currentfile")                            \
  X(CloseFile, "closefile") X(ReadOnly, "readonly") X(ExecuteOnly, "executeonly") X(NoAccess, "noaccess")      \
  X(Mark, "mark") X(CountToMark, "counttomark") X(ClearToMark, "cleartomark") X(Load, "load")                  \
  X(Store, "store") X(Save, "save") X(Restore, "restore") X(SetGlobal, "setglobal")
// clang-format on

enum class KeywordKind : std::uint8_t {
#define MARLVEN_KEYWORD_ENUM(kind, spelling) kind,
  MARLVEN_KEYWORDS(MARLVEN_KEYWORD_ENUM)
#undef MARLVEN_KEYWORD_ENUM
      Unknown,
};

// Number of named kinds (every kind but Unknown).
inline constexpr std::size_t kNamedKeywordCount = static_cast<std::size_t>(KeywordKind::Unknown);

namespace keyword_lookup {

// The named kinds of one to three bytes (every content operator) are found
// inline, in a small open-addressing table keyed by the word's bytes packed
// little-endian with the length above them; longer words go to a table of
// their own. Both tables are built at compile time (lexer.cpp).
struct ShortSlot {
  std::uint32_t key = 0;  // 0 marks an empty slot
  KeywordKind kind = KeywordKind::Unknown;
};
inline constexpr std::size_t kShortSlotBits = 8;
inline constexpr std::size_t kShortSlotCount = std::size_t{1} << kShortSlotBits;
// Chosen so that every short word is found in at most two probes, nearly
// every common one in one (lexer.cpp checks the bound).
inline constexpr std::uint32_t kShortMultiplier = 0x07388d31;
extern const std::array<ShortSlot, kShortSlotCount> kShortSlots;

// The key of the n bytes at p, 1 <= n <= 3: for n = 1 and 2 the middle and
// last bytes land on bytes already there.
constexpr std::uint32_t short_key(const std::uint8_t* p, std::size_t n) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[n / 2]} << (8 * (n / 2)) | std::uint32_t{p[n - 1]} << (8 * (n - 1)) |
         static_cast<std::uint32_t>(n) << 24;
}
constexpr std::size_t short_slot(std::uint32_t key) noexcept {
  return static_cast<std::uint32_t>(key * kShortMultiplier) >> (32 - kShortSlotBits);
}
// The named kind of a word of any other length (none for the empty word).
KeywordKind long_keyword_kind(ByteView bytes) noexcept;

}  // namespace keyword_lookup

// The named kind spelled exactly `bytes`, or Unknown. Never allocates.
inline KeywordKind keyword_kind_from_bytes(ByteView bytes) noexcept {
  using namespace keyword_lookup;
  const std::size_t n = bytes.size();
  if (n - 1 >= 3) return long_keyword_kind(bytes);  // the empty word wraps round
  const std::uint32_t key = short_key(bytes.data(), n);
  for (std::size_t h = short_slot(key);; h = (h + 1) & (kShortSlotCount - 1)) {
    const ShortSlot& slot = kShortSlots[h];
    if (slot.key == key) return slot.kind;
    if (slot.key == 0) return KeywordKind::Unknown;
  }
}
// The spelling of a named kind; empty for Unknown.
std::string_view keyword_spelling(KeywordKind kind) noexcept;
// The kind's name as printed in diagnostics ("ArrayEnd", "TStar", "Unknown").
std::string_view keyword_kind_name(KeywordKind kind) noexcept;

// A bare word: one of the named kinds, or Unknown carrying its bytes.
class Keyword {
 public:
  using Kind = KeywordKind;
  using enum KeywordKind;

  Keyword() : kind_(KeywordKind::Unknown) {}
  // Named kinds convert implicitly, so `kw == Keyword::R` reads naturally.
  Keyword(KeywordKind kind) : kind_(kind) {}
  static Keyword unknown(Bytes bytes) {
    Keyword k;
    k.unknown_ = std::move(bytes);
    return k;
  }
  // Matches by length, then by bytes; allocates only for Unknown.
  static Keyword from_bytes(ByteView bytes);

  KeywordKind kind() const noexcept { return kind_; }
  bool is_unknown() const noexcept { return kind_ == KeywordKind::Unknown; }
  // The spelling of a named kind, or the carried bytes of Unknown.
  ByteView as_bytes() const noexcept;
  // The kind's name ("ArrayEnd", "Obj", ... or "Unknown").
  std::string_view kind_name() const noexcept { return keyword_kind_name(kind_); }

  friend bool operator==(const Keyword&, const Keyword&) = default;

 private:
  KeywordKind kind_;
  Bytes unknown_;
};

// Bytes to text, each byte becoming the character with the same code
// (U+0000-U+00FF), written as UTF-8.
std::string name_from_bytes(ByteView bytes);

// A name object: the text of a name without its slash.
class PSLiteral {
 public:
  PSLiteral() = default;
  explicit PSLiteral(std::string name) : name_(std::move(name)) {}
  const std::string& name() const noexcept { return name_; }
  // Moves the text out, leaving the literal empty.
  std::string take_name() noexcept { return std::move(name_); }
  friend bool operator==(const PSLiteral&, const PSLiteral&) = default;

 private:
  std::string name_;
};

class PSToken;
struct PSDictEntry;
using PSArray = std::vector<PSToken>;

// Map from text to token with unique keys (kept sorted by key).
class PSDict {
 public:
  using Entry = PSDictEntry;
  using const_iterator = std::vector<Entry>::const_iterator;

  PSDict();
  ~PSDict();
  PSDict(const PSDict&);
  PSDict(PSDict&&) noexcept;
  PSDict& operator=(const PSDict&);
  PSDict& operator=(PSDict&&) noexcept;
  // Builds from entries in input order; a key given twice keeps the later value.
  static PSDict from_entries(std::vector<Entry> entries);

  const PSToken* get(std::string_view key) const;
  std::size_t size() const noexcept;
  bool empty() const noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

  friend bool operator==(const PSDict&, const PSDict&);

 private:
  std::vector<Entry> entries_;
};

class PSToken {
 public:
  enum class Kind : std::uint8_t { Int = 0, Real, Bool, Literal, Keyword, String, Array, Dict };
  using Variant = std::variant<std::int64_t, double, bool, PSLiteral, marlven::Keyword, Bytes, PSArray, PSDict>;

  PSToken() : v_(std::int64_t{0}) {}
  PSToken(std::int64_t i) : v_(i) {}
  PSToken(int i) : v_(std::int64_t{i}) {}
  PSToken(double d) : v_(d) {}
  PSToken(bool b) : v_(b) {}
  PSToken(PSLiteral&& l) : v_(std::move(l)) {}
  PSToken(const PSLiteral& l) : v_(l) {}
  PSToken(marlven::Keyword&& k) : v_(std::move(k)) {}
  PSToken(const marlven::Keyword& k) : v_(k) {}
  PSToken(KeywordKind k) : v_(std::in_place_type<marlven::Keyword>, k) {}
  PSToken(Bytes&& s) : v_(std::move(s)) {}
  PSToken(const Bytes& s) : v_(s) {}
  PSToken(PSArray&& a) : v_(std::move(a)) {}
  PSToken(const PSArray& a) : v_(a) {}
  PSToken(PSDict&& d) : v_(std::move(d)) {}
  PSToken(const PSDict& d) : v_(d) {}
  // Builds the payload of type T in place from `args`.
  template <class T, class... Args>
  explicit PSToken(std::in_place_type_t<T> t, Args&&... args) : v_(t, std::forward<Args>(args)...) {}

  static PSToken literal(std::string name) { return PSToken(PSLiteral(std::move(name))); }
  static PSToken string(std::string_view bytes) { return PSToken(Bytes(bytes.begin(), bytes.end())); }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is(Kind k) const noexcept { return kind() == k; }
  // True when the token is the keyword of kind `k`.
  bool is_keyword(KeywordKind k) const noexcept {
    auto* kw = std::get_if<marlven::Keyword>(&v_);
    return kw && kw->kind() == k;
  }

  const std::int64_t* if_int() const noexcept { return std::get_if<std::int64_t>(&v_); }
  const double* if_real() const noexcept { return std::get_if<double>(&v_); }
  const bool* if_bool() const noexcept { return std::get_if<bool>(&v_); }
  const PSLiteral* if_literal() const noexcept { return std::get_if<PSLiteral>(&v_); }
  const marlven::Keyword* if_keyword() const noexcept { return std::get_if<marlven::Keyword>(&v_); }
  const Bytes* if_string() const noexcept { return std::get_if<Bytes>(&v_); }
  const PSArray* if_array() const noexcept { return std::get_if<PSArray>(&v_); }
  const PSDict* if_dict() const noexcept { return std::get_if<PSDict>(&v_); }

  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }

  friend bool operator==(const PSToken& a, const PSToken& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
};

struct PSDictEntry {
  std::string first;
  PSToken second;
  PSDictEntry() = default;
  PSDictEntry(std::string key, PSToken value) : first(std::move(key)), second(std::move(value)) {}
  friend bool operator==(const PSDictEntry&, const PSDictEntry&) = default;
};

inline PSDict::PSDict() = default;
inline PSDict::~PSDict() = default;
inline PSDict::PSDict(const PSDict&) = default;
inline PSDict::PSDict(PSDict&&) noexcept = default;
inline PSDict& PSDict::operator=(const PSDict&) = default;
inline PSDict& PSDict::operator=(PSDict&&) noexcept = default;
inline std::size_t PSDict::size() const noexcept { return entries_.size(); }
inline bool PSDict::empty() const noexcept { return entries_.empty(); }
inline PSDict::const_iterator PSDict::begin() const noexcept { return entries_.begin(); }
inline PSDict::const_iterator PSDict::end() const noexcept { return entries_.end(); }

// A token with the offset of its first byte.
struct PositionedToken {
  std::size_t pos = 0;
  PSToken token;

  PositionedToken() = default;
  // The token is built in place from `args`.
  template <class... Args>
  PositionedToken(std::size_t p, Args&&... args) : pos(p), token(std::forward<Args>(args)...) {}

  friend bool operator==(const PositionedToken&, const PositionedToken&) = default;
};

// A token, none at the end of the input, or an error.
using TokenResult = Result<std::optional<PositionedToken>>;

// The value of unsigned decimal text: digits with at most one '.' among
// them, no sign. This is the tokenizer's own conversion, shared with the
// content lexer so both read a number alike: an integer part that fits 63
// bits and at most 18 fraction digits give int + frac / 10^digits, longer
// text is converted correctly rounded (a huge integer part gives infinity).
double decimal_text_value(ByteView text) noexcept;
// The same conversion from parts already read: int_part + frac_part /
// 10^frac_digits, which is what decimal_text_value gives for text whose
// integer part has at most 18 digits and whose fraction has frac_digits
// digits, at most 18 (readers that accumulate the digits while scanning
// skip a second pass).
// int_part is below 2^63, frac_part below 10^frac_digits.
inline double short_decimal_value(std::uint64_t int_part, std::uint64_t frac_part, std::size_t frac_digits) noexcept {
  // 10^0 .. 10^18, all exactly representable.
  static constexpr double kPowers[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                         1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  // Below 2^63 the signed conversion (one instruction) rounds exactly as
  // the unsigned one (a branch and a few more) would.
  const double whole = static_cast<double>(static_cast<std::int64_t>(int_part));
  // A fraction of zeros (5.0, 12.) adds +0, which leaves `whole` as it is.
  if (frac_part == 0) return whole;
  return whole + static_cast<double>(static_cast<std::int64_t>(frac_part)) / kPowers[frac_digits];
}

// A hexadecimal string's bytes and the offset just after it.
struct HexString {
  Bytes bytes;
  std::size_t end = 0;
};

// Reads the hexadecimal string whose opening '<' is at `pos` in `data`
// (the byte there is taken to be the '<' without looking at it).
// Whitespace inside is skipped; '>' ends it and is consumed; any other byte
// that is not a hex digit ends it without being consumed. An odd last digit
// is the high half of a final byte. Fails with UnexpectedEof when the input
// ends first.
Result<HexString> decode_hex_string(ByteView data, std::size_t pos);

// The tokenizer. Reads forward from a byte offset; `set_pos` moves it.
// The input is either borrowed (the caller keeps it alive for the
// tokenizer's whole life) or shared (kept alive by the tokenizer).
class PSBaseParser {
 public:
  // Over borrowed bytes; no copy is made.
  explicit PSBaseParser(ByteView data) noexcept : data_(data) {}
  // Over shared bytes, kept alive by the tokenizer.
  explicit PSBaseParser(SharedBytes data) noexcept : data_(data.span()), owner_(std::move(data)) {}
  // Over a private copy of `bytes` (copied once).
  static PSBaseParser from_bytes(ByteView bytes) { return PSBaseParser(SharedBytes::copy_of(bytes)); }

  // The next token with the offset of its first byte; none at the end of
  // the input. After an error the tokenizer has moved past the offending
  // bytes, so a caller that skips errors always makes progress.
  TokenResult next_token();

  // Offset of the next unread byte.
  std::size_t tell() const noexcept { return pos_; }
  std::size_t pos() const noexcept { return pos_; }
  // Offset where the most recent token began.
  std::size_t token_pos() const noexcept { return token_pos_; }
  // Moves the read position (and the token start with it) to `pos`; an
  // offset past the end is allowed and reads as the end of the input.
  void set_pos(std::size_t pos) noexcept { pos_ = token_pos_ = pos; }
  // The bytes from the read position to the end.
  ByteView remaining() const noexcept { return pos_ < data_.size() ? data_.subspan(pos_) : ByteView{}; }
  // The whole input.
  ByteView data() const noexcept { return data_; }

  // With `on`, an integer too large for 64 bits reads as the nearest real
  // (infinite past the range of doubles) instead of failing with "invalid
  // int". Off by default.
  void set_long_ints_as_reals(bool on) noexcept { long_ints_as_reals_ = on; }

 private:
  // How a reader failed; the error itself is built only when needed.
  enum class Failure : std::uint8_t { None, Eof, InvalidNumber, InvalidInt };
  struct Number {
    bool is_real = false;
    std::int64_t int_value = 0;
    double real_value = 0.0;
  };
  // Each reader starts at pos_ (the token's first byte), stores the payload
  // in `out` (or returns it) and moves pos_ past the token.
  Failure read_number(Number& out);
  Failure read_literal_string(Bytes& out);
  Failure read_hex_string(Bytes& out);
  std::string read_name();
  // The named kind of the bare word at pos_, or Unknown; the word is the
  // bytes from its start to the new pos_.
  KeywordKind read_keyword();

  ByteView data_;
  SharedBytes owner_;  // empty when the input is borrowed
  std::size_t pos_ = 0;
  std::size_t token_pos_ = 0;
  bool long_ints_as_reals_ = false;
};

// Assembles arrays, dictionaries and { } procedures from the tokens of a
// PSBaseParser and hands out complete top-level objects. Keywords outside
// the brackets and unbalanced closing brackets are ignored.
class PSStackParser {
 public:
  explicit PSStackParser(ByteView data) noexcept : base_(data) {}
  explicit PSStackParser(SharedBytes data) noexcept : base_(std::move(data)) {}
  static PSStackParser from_bytes(ByteView bytes) { return PSStackParser(SharedBytes::copy_of(bytes)); }

  // The next complete top-level object with its offset; none at the end of
  // the input (operands of a context still open there are dropped).
  TokenResult next_object();

  enum class ContextKind : std::uint8_t { Array, Dict, Proc };
  // Opens a context whose opening token is at `pos`. Fails with a TokenError
  // beyond kMaxNestingDepth open contexts.
  Result<void> start_context(std::size_t pos, ContextKind kind);
  // Closes the innermost context when it has kind `kind`, pushing the built
  // token onto the enclosing stack; otherwise does nothing.
  void end_context(ContextKind kind);
  void push(std::size_t pos, PSToken token) { stack_.push_back({pos, std::move(token)}); }

  PSBaseParser& base() noexcept { return base_; }
  const PSBaseParser& base() const noexcept { return base_; }

 private:
  struct Context {
    std::size_t pos;
    ContextKind kind;
    std::vector<PositionedToken> saved;
  };

  PSBaseParser base_;
  std::vector<PositionedToken> stack_;
  std::vector<Context> context_;
  std::vector<PositionedToken> results_;
  std::size_t results_head_ = 0;  // results_ before this index were handed out
};

}  // namespace marlven
