#include "parser/pdf_parser.hpp"

#include <iterator>
#include <string>
#include <utility>

#include "model/limits.hpp"
#include "utils/text.hpp"

namespace marlven {

namespace {

// An array or dictionary being read.
struct Frame {
  bool is_dict = false;
  bool have_key = false;
  std::string key;
  PdfArray items;
  std::vector<PdfDictEntry> entries;
};

// The open arrays and dictionaries of the object this thread is parsing,
// outermost first. The vectors keep their storage from one object to the
// next (within kParseScratchFrames and kParseScratchValues): a container
// grows here and is copied out once at its exact size, so parsing
// allocates only what the returned object holds. Allocating and freeing
// the growing vectors of every object was a large share of resolving a
// document, and more so across threads.
thread_local std::vector<Frame> t_frames;

// Empties a frame for its next use, freeing storage past the kept bounds.
void reset_frame(Frame& f, bool keep_storage) {
  f.have_key = false;
  f.key.clear();
  f.items.clear();
  f.entries.clear();
  if (!keep_storage || f.items.capacity() > kParseScratchValues) PdfArray().swap(f.items);
  if (!keep_storage || f.entries.capacity() > kParseScratchValues) std::vector<PdfDictEntry>().swap(f.entries);
}

// Lends this thread's frames to one parse_object call and takes them back,
// emptied, when it returns. A call nested in another on the same thread
// (none is today) would simply start with no frames of its own.
class BorrowedFrames {
 public:
  BorrowedFrames() : frames_(std::exchange(t_frames, {})) {}
  BorrowedFrames(const BorrowedFrames&) = delete;
  BorrowedFrames& operator=(const BorrowedFrames&) = delete;
  ~BorrowedFrames() {
    while (depth_ > 0) pop();
    if (frames_.size() > kParseScratchFrames) frames_.resize(kParseScratchFrames);
    t_frames = std::move(frames_);
  }

  std::size_t depth() const noexcept { return depth_; }
  bool empty() const noexcept { return depth_ == 0; }
  Frame& top() noexcept { return frames_[depth_ - 1]; }
  Frame& push(bool is_dict) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.is_dict = is_dict;
    return f;
  }
  void pop() {
    --depth_;
    reset_frame(frames_[depth_], depth_ < kParseScratchFrames);
  }

 private:
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
};

// A token that a lenient reader drops where a dictionary expects a key:
// a plain value or a bare word, never a keyword that opens or closes a
// structure or marks the file's own layout (obj, stream, xref, ...). An
// array or dictionary there is read whole and dropped (parse_object).
bool stray_in_dict(const PSToken& token) {
  switch (token.kind()) {
    case PSToken::Kind::Int:
    case PSToken::Kind::Real:
    case PSToken::Kind::Bool:
    case PSToken::Kind::String:
      return true;
    case PSToken::Kind::Keyword:
      switch (std::get<Keyword>(token.variant()).kind()) {
        case KeywordKind::ArrayStart:
        case KeywordKind::ArrayEnd:
        case KeywordKind::DictStart:
        case KeywordKind::DictEnd:
        case KeywordKind::BraceOpen:
        case KeywordKind::BraceClose:
        case KeywordKind::Obj:
        case KeywordKind::EndObj:
        case KeywordKind::Stream:
        case KeywordKind::EndStream:
        case KeywordKind::Xref:
        case KeywordKind::Trailer:
        case KeywordKind::StartXref:
          return false;
        default:
          return true;
      }
    default:
      return false;
  }
}

}  // namespace

PSToken PDFParser::pop_lookahead() {
  if (!overflow_.empty()) {
    PSToken t = std::move(overflow_.back());
    overflow_.pop_back();
    return t;
  }
  return std::move(inline_[--inline_count_]);
}

TokenResult PDFParser::next() {
  if (!has_lookahead()) return base_.next_token();
  return TokenResult{std::in_place, std::in_place, std::size_t{0}, pop_lookahead()};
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

namespace {
const std::string& value_bound_text() {
  // Never destroyed: the core registers no destructors to run at exit.
  static const std::string& text =
      *new std::string("more than " + format_grouped(kMaxParsedObjectValues) + " values (parsed-object bound)");
  return text;
}
}  // namespace

PdfError PDFParser::value_bound_error() {
  return PdfError::resource_exhausted(value_bound_text()).because(ErrorReason::ValueBound);
}

bool PDFParser::is_value_bound_error(const PdfError& error) { return error.reason() == ErrorReason::ValueBound; }

Result<PDFObject> PDFParser::parse_object() {
  // Nesting is handled with an explicit stack of frames, so the depth of the
  // input never reaches the native stack.
  BorrowedFrames frames;
  PDFObject value;
  // Values placed in the open arrays and dictionaries so far, nested ones
  // and stray ones a lenient dictionary drops included.
  std::size_t values = 0;
  while (true) {
    auto next_tok = next();
    if (!next_tok) return fail(std::move(next_tok.error()));
    if (!*next_tok) return fail(PdfError::unexpected_eof());
    PSToken& token = (*next_tok)->token;

    bool have_value = false;
    if (!frames.empty()) {
      Frame& f = frames.top();
      if (f.is_dict && !f.have_key) {
        if (token.is_keyword(KeywordKind::DictEnd)) {
          value = PdfDict::from_moved_entries(f.entries);
          frames.pop();
          have_value = true;
        } else if (auto* lit = std::get_if<PSLiteral>(&token.variant())) {
          f.key = lit->take_name();
          f.have_key = true;
          continue;
        } else if (lenient_ && stray_in_dict(token)) {
          continue;
        } else if (lenient_ &&
                   (token.is_keyword(KeywordKind::ArrayStart) || token.is_keyword(KeywordKind::DictStart))) {
          // A stray array or dictionary: read in full below, then dropped
          // as it ends, still without a key.
        } else {
          return fail(PdfError::token(tell(), "expected name as dict key"));
        }
      } else if (!f.is_dict && token.is_keyword(KeywordKind::ArrayEnd)) {
        value = PdfArray(std::make_move_iterator(f.items.begin()), std::make_move_iterator(f.items.end()));
        frames.pop();
        have_value = true;
      }
    }

    if (!have_value) {
      const bool opens_array = token.is_keyword(KeywordKind::ArrayStart);
      if (opens_array || token.is_keyword(KeywordKind::DictStart)) {
        if (frames.depth() >= kMaxNestingDepth) return fail(PdfError::token(tell(), "nesting too deep"));
        frames.push(!opens_array);
        continue;
      }
      if (!convert(token, value)) {
        PdfError e = std::move(*error_);
        error_.reset();
        return fail(std::move(e));
      }
    }

    if (frames.empty()) return value;
    if (++values > kMaxParsedObjectValues) return fail(value_bound_error());
    Frame& f = frames.top();
    if (f.is_dict && !f.have_key) continue;  // a stray array or dictionary ends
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
