#include "parser/pdf_parser.hpp"

#include <string>
#include <utility>

namespace marlven {

TokenResult PDFParser::next() {
  if (lookahead_.empty()) return base_.next_token();
  TokenResult out{std::in_place, std::in_place, std::size_t{0}, std::move(lookahead_.back())};
  lookahead_.pop_back();
  return out;
}

Result<std::optional<PSToken>> PDFParser::next_token() {
  auto t = next();
  if (!t) return fail(std::move(t.error()));
  if (!*t) return std::optional<PSToken>{};
  return std::optional<PSToken>(std::move((*t)->token));
}

// An integer may start an indirect reference "objid genno R". Whatever was
// read beyond the integer is pushed back, in order, when it does not.
PDFObject PDFParser::int_or_ref(std::int64_t n) {
  auto second = next();
  if (!second || !*second) return PDFObject(n);  // an error here is dropped
  const std::int64_t* g = (*second)->token.if_int();
  if (!g) {
    push_back(std::move((*second)->token));
    return PDFObject(n);
  }
  const std::int64_t genno = *g;
  auto third = next();
  if (third && *third) {
    if ((*third)->token.is_keyword(KeywordKind::R)) {
      // Object and generation numbers keep their low 32 bits.
      return PDFObject(PDFObjRef{static_cast<std::uint32_t>(static_cast<std::uint64_t>(n)),
                                 static_cast<std::uint32_t>(static_cast<std::uint64_t>(genno))});
    }
    push_back(std::move((*third)->token));
  }
  push_back(PSToken(genno));
  return PDFObject(n);
}

bool PDFParser::convert(PSToken& token, PDFObject& out) {
  auto& v = token.variant();
  auto& o = out.variant();
  switch (token.kind()) {
    case PSToken::Kind::Int:
      out = int_or_ref(std::get<std::int64_t>(v));
      return true;
    case PSToken::Kind::Real:
      o.emplace<double>(std::get<double>(v));
      return true;
    case PSToken::Kind::Bool:
      o.emplace<bool>(std::get<bool>(v));
      return true;
    case PSToken::Kind::String:
      o.emplace<Bytes>(std::move(std::get<Bytes>(v)));
      return true;
    case PSToken::Kind::Literal:
      o.emplace<PdfName>(std::get<PSLiteral>(v).take_name());
      return true;
    case PSToken::Kind::Keyword: {
      const Keyword& kw = std::get<Keyword>(v);
      switch (kw.kind()) {
        case KeywordKind::True:
          o.emplace<bool>(true);
          return true;
        case KeywordKind::False:
          o.emplace<bool>(false);
          return true;
        case KeywordKind::Null:
          o.emplace<std::monostate>();
          return true;
        case KeywordKind::Unknown:
          // A bare word in a malformed file reads as a name.
          o.emplace<PdfName>(name_from_bytes(kw.as_bytes()));
          return true;
        default:
          error_ = PdfError::token(tell(), "unexpected keyword: " + std::string(kw.kind_name()));
          return false;
      }
    }
    case PSToken::Kind::Array:
    case PSToken::Kind::Dict:
      break;
  }
  error_ = PdfError::token(tell(), "unexpected compound token");
  return false;
}

Result<PDFObject> PDFParser::parse_object() {
  // Nesting is handled with the explicit stack frames_, so the depth of the
  // input never reaches the native stack.
  frames_.clear();
  auto failed = [this](PdfError e) -> Result<PDFObject> {
    frames_.clear();
    return fail(std::move(e));
  };

  PDFObject value;
  while (true) {
    auto next_tok = next();
    if (!next_tok) return failed(std::move(next_tok.error()));
    if (!*next_tok) return failed(PdfError::unexpected_eof());
    PSToken& token = (*next_tok)->token;

    bool have_value = false;
    if (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.is_dict && !f.have_key) {
        if (token.is_keyword(KeywordKind::DictEnd)) {
          value = PdfDict::from_entries(std::move(f.entries));
          frames_.pop_back();
          have_value = true;
        } else if (auto* lit = std::get_if<PSLiteral>(&token.variant())) {
          f.key = lit->take_name();
          f.have_key = true;
          continue;
        } else {
          return failed(PdfError::token(tell(), "expected name as dict key"));
        }
      } else if (!f.is_dict && token.is_keyword(KeywordKind::ArrayEnd)) {
        value = std::move(f.items);
        frames_.pop_back();
        have_value = true;
      }
    }

    if (!have_value) {
      const bool opens_array = token.is_keyword(KeywordKind::ArrayStart);
      if (opens_array || token.is_keyword(KeywordKind::DictStart)) {
        if (frames_.size() >= kMaxNestingDepth) return failed(PdfError::token(tell(), "nesting too deep"));
        Frame& f = frames_.emplace_back();
        f.is_dict = !opens_array;
        continue;
      }
      if (!convert(token, value)) {
        PdfError e = std::move(*error_);
        error_.reset();
        return failed(std::move(e));
      }
    }

    if (frames_.empty()) return value;
    Frame& f = frames_.back();
    if (f.is_dict) {
      PdfDictEntry& e = f.entries.emplace_back();
      e.first = std::move(f.key);
      e.second = std::move(value);
      f.key.clear();
      f.have_key = false;
    } else {
      f.items.push_back(std::move(value));
    }
  }
}

}  // namespace marlven
