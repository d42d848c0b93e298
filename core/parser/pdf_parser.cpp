#include "parser/pdf_parser.hpp"

#include <string>
#include <utility>

namespace marlven {

Result<std::optional<PSToken>> PDFParser::next_token() {
  if (!lookahead_.empty()) {
    PSToken t = std::move(lookahead_.back());
    lookahead_.pop_back();
    return std::optional<PSToken>(std::move(t));
  }
  auto next = base_.next_token();
  if (!next) return fail(std::move(next.error()));
  if (!*next) return std::optional<PSToken>{};
  return std::optional<PSToken>(std::move((*next)->token));
}

// An integer may start an indirect reference "objid genno R". Whatever was
// read beyond the integer is pushed back, in order, when it does not.
Result<PDFObject> PDFParser::int_or_ref(std::int64_t n) {
  auto second = next_token();
  if (!second || !*second) return PDFObject(n);  // an error here is dropped
  const std::int64_t* g = (*second)->if_int();
  if (!g) {
    push_back(std::move(**second));
    return PDFObject(n);
  }
  const std::int64_t genno = *g;
  auto third = next_token();
  if (third && *third) {
    if ((*third)->is_keyword(KeywordKind::R)) {
      // Object and generation numbers keep their low 32 bits.
      return PDFObject(PDFObjRef{static_cast<std::uint32_t>(static_cast<std::uint64_t>(n)),
                                 static_cast<std::uint32_t>(static_cast<std::uint64_t>(genno))});
    }
    push_back(std::move(**third));
  }
  push_back(PSToken(genno));
  return PDFObject(n);
}

// Converts a token that is not the start of an array or dictionary.
Result<PDFObject> PDFParser::convert(PSToken& token) {
  auto& v = token.variant();
  switch (token.kind()) {
    case PSToken::Kind::Int:
      return int_or_ref(std::get<std::int64_t>(v));
    case PSToken::Kind::Real:
      return PDFObject(std::get<double>(v));
    case PSToken::Kind::Bool:
      return PDFObject(std::get<bool>(v));
    case PSToken::Kind::String:
      return PDFObject(std::move(std::get<Bytes>(v)));
    case PSToken::Kind::Literal:
      return PDFObject(PdfName{std::get<PSLiteral>(v).name()});
    case PSToken::Kind::Keyword: {
      const Keyword& kw = std::get<Keyword>(v);
      switch (kw.kind()) {
        case KeywordKind::True:
          return PDFObject(true);
        case KeywordKind::False:
          return PDFObject(false);
        case KeywordKind::Null:
          return PDFObject();
        case KeywordKind::Unknown:
          // A bare word in a malformed file reads as a name.
          return PDFObject(PdfName{name_from_bytes(kw.as_bytes())});
        default:
          return fail(PdfError::token(tell(), "unexpected keyword: " + std::string(kw.kind_name())));
      }
    }
    case PSToken::Kind::Array:
    case PSToken::Kind::Dict:
      break;
  }
  return fail(PdfError::token(tell(), "unexpected compound token"));
}

Result<PDFObject> PDFParser::parse_object() {
  // Open arrays and dictionaries, innermost last. Nesting is handled with
  // this explicit stack, so the depth of the input never reaches the native
  // stack.
  struct Frame {
    bool is_dict = false;
    bool have_key = false;
    std::string key;
    PdfArray items;
    std::vector<PdfDictEntry> entries;
  };
  std::vector<Frame> frames;

  while (true) {
    auto next = next_token();
    if (!next) return fail(std::move(next.error()));
    if (!*next) return fail(PdfError::unexpected_eof());
    PSToken& token = **next;

    std::optional<PDFObject> value;
    if (!frames.empty()) {
      Frame& f = frames.back();
      if (f.is_dict && !f.have_key) {
        if (token.is_keyword(KeywordKind::DictEnd)) {
          value.emplace(PdfDict::from_entries(std::move(f.entries)));
          frames.pop_back();
        } else if (auto* lit = std::get_if<PSLiteral>(&token.variant())) {
          f.key = lit->name();
          f.have_key = true;
          continue;
        } else {
          return fail(PdfError::token(tell(), "expected name as dict key"));
        }
      } else if (!f.is_dict && token.is_keyword(KeywordKind::ArrayEnd)) {
        value.emplace(std::move(f.items));
        frames.pop_back();
      }
    }

    if (!value) {
      const bool opens_array = token.is_keyword(KeywordKind::ArrayStart);
      if (opens_array || token.is_keyword(KeywordKind::DictStart)) {
        if (frames.size() >= kMaxNestingDepth) return fail(PdfError::token(tell(), "nesting too deep"));
        frames.emplace_back().is_dict = !opens_array;
        continue;
      }
      auto converted = convert(token);
      if (!converted) return fail(std::move(converted.error()));
      value.emplace(std::move(*converted));
    }

    if (frames.empty()) return std::move(*value);
    Frame& f = frames.back();
    if (f.is_dict) {
      f.entries.emplace_back(std::move(f.key), std::move(*value));
      f.key.clear();
      f.have_key = false;
    } else {
      f.items.push_back(std::move(*value));
    }
  }
}

}  // namespace marlven
