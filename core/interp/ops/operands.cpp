/*
 * Turns the interpreter's loosely typed operands into the values its handlers work with. The pops
 * read the top token before removing it, so a handler calls them in the reverse of the order in
 * which the operands were written. The property converters walk a token or document object
 * recursively, dropping a nested item that does not convert and keeping the rest of its container.
 * Calls share no state beyond the stack passed in; one document object's conversion carries its
 * limits in an ObjectWalk.
 */
#include "interp/ops/operands.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "document/document.hpp"
#include "model/limits.hpp"
#include "utils/text.hpp"

namespace marlven {

std::optional<std::int32_t> pop_int(OperandStack& s) {
  if (s.empty()) return std::nullopt;
  std::optional<std::int32_t> v;
  if (const std::int64_t* i = s.back().if_int()) {
    // Going through unsigned types makes the narrowing wrap modulo 2^32: 4294967297 gives 1 and
    // 2147483648 gives -2147483648.
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i)));
  } else if (const double* r = s.back().if_real()) {
    const double x = *r;
    // NaN compares false with both bounds, so without this test it would reach the cast, which is
    // undefined for values int32 cannot hold.
    if (std::isnan(x)) {
      v = 0;
    } else if (x >= 2147483647.0) {
      v = std::numeric_limits<std::int32_t>::max();
    } else if (x <= -2147483648.0) {
      v = std::numeric_limits<std::int32_t>::min();
    } else {
      v = static_cast<std::int32_t>(x);  // truncates toward zero
    }
  }
  s.pop_back();
  return v;
}

std::optional<std::string> pop_name(OperandStack& s) {
  if (s.empty()) return std::nullopt;
  std::optional<std::string> v;
  PSToken& t = s.back();
  if (t.if_literal()) {
    v = std::get<PSLiteral>(t.variant()).take_name();
  } else if (const Keyword* k = t.if_keyword()) {
    const std::string_view chars = as_chars(k->as_bytes());
    if (is_valid_utf8(chars)) v = std::string(chars);
  }
  s.pop_back();
  return v;
}

Bytes* pop_string_in_place(OperandStack& s) noexcept {
  if (s.empty()) return nullptr;
  // The pointer is taken before the pop and used after it, which relies on pop_back leaving the
  // token alive. A stack that destroyed its elements would make it dangle.
  Bytes* b = std::get_if<Bytes>(&s.back().variant());
  s.pop_back();
  return b;
}

PSArray* pop_array_in_place(OperandStack& s) noexcept {
  if (s.empty()) return nullptr;
  PSArray* a = std::get_if<PSArray>(&s.back().variant());
  s.pop_back();
  return a;
}

std::optional<std::vector<double>> pop_array(OperandStack& s) {
  if (s.empty()) return std::nullopt;
  std::optional<std::vector<double>> v;
  if (const PSArray* a = s.back().if_array()) {
    // Created before the loop, so that an array without numbers gives an empty vector, distinct
    // from the nullopt of a non-array.
    v.emplace();
    for (const PSToken& e : *a) {
      if (auto n = token_number(e)) v->push_back(*n);
    }
  }
  s.pop_back();
  return v;
}

std::optional<Point> pop_point(OperandStack& s) {
  if (s.size() < 2) return std::nullopt;
  const std::optional<double> y = pop_number(s);
  // With `3 /a` on the stack, the name is already gone here and the 3 stays behind.
  if (!y) return std::nullopt;
  const std::optional<double> x = pop_number(s);
  if (!x) return std::nullopt;
  return Point{*x, *y};
}

std::optional<Matrix> pop_matrix(OperandStack& s) {
  if (s.size() < 6) return std::nullopt;
  double v[6];
  // Filled from the back because the last operand is on top: for `1 0 0 1 50 700`, 700 lands in
  // v[5] and 50 in v[4].
  for (int i = 5; i >= 0; --i) {
    const std::optional<double> n = pop_number(s);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// The stack is only read, and other tokens are skipped: `0.2 0.4 0.6 /P1` counts three numbers and
// gives Rgb. Two numbers match no colour space and give nothing.
std::optional<Color> parse_color_components(const OperandStack& tokens) {
  double c[4];
  std::size_t n = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (auto v = token_number(tokens[i])) {
      // Tested before the store, which keeps the index inside c.
      if (n == 4) return std::nullopt;  // five or more numbers
      c[n++] = *v;
    }
  }
  switch (n) {
    case 1:
      return Color::gray(c[0]);
    case 3:
      return Color::rgb(c[0], c[1], c[2]);
    case 4:
      return Color::cmyk(c[0], c[1], c[2], c[3]);
    default:
      return std::nullopt;
  }
}

std::string_view state_name_view(std::string_view name) noexcept {
  if (name.size() <= kMaxStateNameBytes) return name;
  // name[n] is the first byte cut off, and exists because the name is longer than the limit. With
  // a limit of 4, the bytes `a b c C3 A9` start at A9, step back to C3 and keep `abc`.
  std::size_t n = kMaxStateNameBytes;
  // Back off continuation bytes so that the cut keeps whole characters.
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

// ---------------------------------------------------------------- property values

namespace {

// `depth` counts the containers around the token. Just containers are refused at the bound, so
// with a bound of 2, `[[1]]` converts whole and `[[[1]]]` becomes `[[]]`.
std::optional<PDFStackValue> token_value(const PSToken& t, std::size_t depth) {
  switch (t.kind()) {
    case PSToken::Kind::Int:
      return PDFStackValue::integer(*t.if_int());
    case PSToken::Kind::Real:
      return PDFStackValue::real(*t.if_real());
    case PSToken::Kind::Bool:
      return PDFStackValue::boolean(*t.if_bool());
    case PSToken::Kind::Literal:
      return PDFStackValue::name(t.if_literal()->name());
    case PSToken::Kind::String:
      return PDFStackValue::string(*t.if_string());
    case PSToken::Kind::Array: {
      if (depth >= kMaxPropertyDepth) return std::nullopt;
      PDFStackArray out;
      for (const PSToken& e : *t.if_array()) {
        if (auto v = token_value(e, depth + 1)) out.push_back(std::move(*v));
      }
      return PDFStackValue::array(std::move(out));
    }
    case PSToken::Kind::Dict: {
      if (depth >= kMaxPropertyDepth) return std::nullopt;
      PDFStackDict out;
      for (const PSDictEntry& e : *t.if_dict()) {
        // A repeated key ends with its last value that converts; a later one that does not leaves
        // the earlier in place.
        if (auto v = token_value(e.second, depth + 1)) out.insert_or_assign(e.first, std::move(*v));
      }
      return PDFStackValue::dict(std::move(out));
    }
    case PSToken::Kind::Keyword:
      return std::nullopt;
  }
  return std::nullopt;
}

// One conversion of a document object: the references on the way in (for
// the cycle guard) and the values produced so far.
struct ObjectWalk {
  const PDFDocument* doc;
  std::vector<std::uint32_t> chain;  // object numbers being converted
  // Summed over the whole walk, since the depth bound alone would not limit a wide array or an
  // object referenced many times.
  std::size_t values = 0;
};

std::optional<PDFStackValue> object_value(const PDFObject& o, ObjectWalk& w, std::size_t depth) {
  // Once the count is spent, the enclosing loops still finish but add nothing, so the caller gets
  // shortened containers rather than no result. A container counts as well: `[1 2]` uses three.
  if (w.values >= kMaxPropertyValues) return std::nullopt;
  switch (o.kind()) {
    case ObjKind::Null:
    case ObjKind::Stream:
      return std::nullopt;
    case ObjKind::Bool:
      ++w.values;
      return PDFStackValue::boolean(*o.if_bool());
    case ObjKind::Int:
      ++w.values;
      return PDFStackValue::integer(*o.if_int());
    case ObjKind::Real:
      ++w.values;
      return PDFStackValue::real(*o.if_real());
    case ObjKind::Name:
      ++w.values;
      return PDFStackValue::name(*o.if_name());
    case ObjKind::String:
      ++w.values;
      return PDFStackValue::string(*o.if_string());
    case ObjKind::Array: {
      if (depth >= kMaxPropertyDepth) return std::nullopt;
      ++w.values;
      PDFStackArray out;
      for (const PDFObject& e : *o.if_array()) {
        if (auto v = object_value(e, w, depth + 1)) out.push_back(std::move(*v));
      }
      return PDFStackValue::array(std::move(out));
    }
    case ObjKind::Dict: {
      if (depth >= kMaxPropertyDepth) return std::nullopt;
      ++w.values;
      PDFStackDict out;
      for (const PdfDictEntry& e : *o.if_dict()) {
        if (auto v = object_value(e.second, w, depth + 1)) out.insert_or_assign(e.first, std::move(*v));
      }
      return PDFStackValue::dict(std::move(out));
    }
    case ObjKind::Ref: {
      // A reference uses up a level of depth but no value, so an array reached through one sits a
      // level deeper than the same array written directly.
      if (!w.doc || depth >= kMaxPropertyDepth) return std::nullopt;
      const std::uint32_t objid = o.if_ref()->objid;
      // The chain holds just the references still open, so `[5 0 R 5 0 R]` converts object 5
      // twice, while a `5 0 R` inside object 5 is dropped. The scan stays short, as each entry
      // took a level of depth.
      for (std::uint32_t id : w.chain) {
        if (id == objid) return std::nullopt;
      }
      std::uint32_t final_objid = 0;
      auto r = w.doc->resolve_shared(o, final_objid);
      if (!r || !*r) return std::nullopt;
      w.chain.push_back(objid);
      std::optional<PDFStackValue> v = object_value(**r, w, depth + 1);
      w.chain.pop_back();
      return v;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PDFStackValue> pstoken_to_stackvalue(const PSToken& token) { return token_value(token, 0); }

PDFStackDict props_from_dict_token(const PSDict& dict) {
  PDFStackDict out;
  for (const PSDictEntry& e : dict) {
    // Starts at 1 because the dictionary itself is level 0, which gives its entries the same bound
    // as in pstoken_to_stackvalue.
    if (auto v = token_value(e.second, 1)) out.insert_or_assign(e.first, std::move(*v));
  }
  return out;
}

std::optional<PDFStackValue> pdfobject_to_stackvalue(const PDFObject& obj, const PDFDocument* doc) {
  ObjectWalk w{doc, {}, 0};
  return object_value(obj, w, 0);
}

// ---------------------------------------------------------------- inline images

namespace {

// Keys alone are expanded, and one not listed passes through; abbreviated names among the values
// stay as written.
std::string_view expand_inline_key(std::string_view k) {
  if (k == "W") return "Width";
  if (k == "H") return "Height";
  if (k == "F") return "Filter";
  if (k == "BPC") return "BitsPerComponent";
  if (k == "CS") return "ColorSpace";
  if (k == "IM") return "ImageMask";
  if (k == "DP") return "DecodeParms";
  return k;
}

// Numbers, booleans, names and strings; nothing for the rest.
std::optional<PDFObject> inline_scalar(const PSToken& t) {
  switch (t.kind()) {
    case PSToken::Kind::Int:
      return PDFObject(*t.if_int());
    case PSToken::Kind::Real:
      return PDFObject(*t.if_real());
    case PSToken::Kind::Bool:
      return PDFObject(*t.if_bool());
    case PSToken::Kind::Literal:
      return PDFObject::name(t.if_literal()->name());
    case PSToken::Kind::String:
      return PDFObject(*t.if_string());
    default:
      return std::nullopt;
  }
}

}  // namespace

PdfDict inline_image_dict(const PSDict& dict) {
  std::vector<PdfDictEntry> entries;
  entries.reserve(dict.size());
  for (const PSDictEntry& e : dict) {
    PDFObject value;
    if (auto s = inline_scalar(e.second)) {
      value = std::move(*s);
    } else if (const PSArray* a = e.second.if_array()) {
      PdfArray out;
      for (const PSToken& item : *a) {
        // Other items are left out, so those after them move up a place.
        if (auto s2 = inline_scalar(item)) out.push_back(std::move(*s2));
      }
      value = PDFObject(std::move(out));
    } else if (const PSDict* d = e.second.if_dict()) {
      std::vector<PdfDictEntry> inner;
      // Here a value that is not a scalar keeps its key with null, and inner keys are not
      // expanded.
      for (const PSDictEntry& ie : *d) inner.emplace_back(ie.first, inline_scalar(ie.second).value_or(PDFObject()));
      value = PDFObject(PdfDict::from_entries(std::move(inner)));
    }
    entries.emplace_back(std::string(expand_inline_key(e.first)), std::move(value));
  }
  return PdfDict::from_entries(std::move(entries));
}

// ---------------------------------------------------------------- diagnostics

bool xobj_debug_enabled() noexcept {
  const char* v = std::getenv("MARLVEN_DEBUG_XOBJ");
  // The order matters: an empty value stops at v[0], before v[1] would read past its end.
  return v && v[0] == '1' && v[1] == '\0';
}

void xobj_debug_line(std::string_view prefix, std::string_view name, std::string_view suffix) {
  if (!xobj_debug_enabled()) return;
  std::string line;
  line.reserve(prefix.size() + name.size() + suffix.size() + 1);
  line.append(prefix).append(name).append(suffix).push_back('\n');
  // One write per line, so that lines of concurrent workers never mix.
  const char* p = line.data();
  std::size_t left = line.size();
  // write may take part of the line, so the loop goes on from where it stopped. An error, even an
  // interrupted call, drops the rest.
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace marlven
