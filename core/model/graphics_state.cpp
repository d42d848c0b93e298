#include "model/graphics_state.hpp"

#include <stdexcept>

#include <unicode/uchar.h>

#include "model/float_text.hpp"
#include "model/utf8.hpp"

namespace marlven {

// ---------------------------------------------------------------- colours

ColorPatternUncolored::ColorPatternUncolored(Color base_, std::string name_)
    : base(std::make_unique<Color>(std::move(base_))), name(std::move(name_)) {}

// Copies the chain of bases link by link: a nested uncoloured pattern is
// built as an empty shell whose base the next round fills in.
ColorPatternUncolored::ColorPatternUncolored(const ColorPatternUncolored& other) : name(other.name) {
  const Color* src = other.base.get();
  std::unique_ptr<Color>* dst = &base;
  while (src != nullptr) {
    const auto* nested = std::get_if<ColorPatternUncolored>(&src->variant());
    if (nested == nullptr) {
      *dst = std::make_unique<Color>(*src);  // a leaf colour: no nesting left
      break;
    }
    ColorPatternUncolored shell;
    shell.name = nested->name;
    *dst = std::make_unique<Color>(std::move(shell));
    dst = &std::get<ColorPatternUncolored>((*dst)->variant()).base;
    src = nested->base.get();
  }
}

ColorPatternUncolored& ColorPatternUncolored::operator=(const ColorPatternUncolored& other) {
  if (this != &other) *this = ColorPatternUncolored(other);
  return *this;
}

ColorPatternUncolored& ColorPatternUncolored::operator=(ColorPatternUncolored&& other) noexcept {
  if (this != &other) {
    ColorPatternUncolored old(std::move(*this));  // freed iteratively by its destructor
    base = std::move(other.base);
    name = std::move(other.name);
  }
  return *this;
}

// Unlinks the chain before each node dies, so every node is destroyed with
// an empty base.
ColorPatternUncolored::~ColorPatternUncolored() {
  std::unique_ptr<Color> next = std::move(base);
  while (next) {
    auto* nested = std::get_if<ColorPatternUncolored>(&next->variant());
    if (nested == nullptr) break;
    std::unique_ptr<Color> after = std::move(nested->base);
    next = std::move(after);
  }
}

bool operator==(const ColorPatternUncolored& a, const ColorPatternUncolored& b) {
  const ColorPatternUncolored* x = &a;
  const ColorPatternUncolored* y = &b;
  for (;;) {
    if (x->name != y->name) return false;
    if (!x->base || !y->base) return !x->base && !y->base;
    const auto* nx = std::get_if<ColorPatternUncolored>(&x->base->variant());
    const auto* ny = std::get_if<ColorPatternUncolored>(&y->base->variant());
    if (nx == nullptr || ny == nullptr) return nx == ny && x->base->variant() == y->base->variant();
    x = nx;
    y = ny;
  }
}

bool operator==(const Color& a, const Color& b) { return a.v_ == b.v_; }

void Color::to_vec_into(std::vector<double>& out) const {
  out.clear();
  const Color* c = this;
  // Follow uncoloured patterns down to the colour that carries components.
  while (const auto* pu = std::get_if<ColorPatternUncolored>(&c->v_)) {
    if (!pu->base) return;
    c = pu->base.get();
  }
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ColorGray>) {
          out.push_back(v.g);
        } else if constexpr (std::is_same_v<T, ColorRgb>) {
          out.insert(out.end(), {v.r, v.g, v.b});
        } else if constexpr (std::is_same_v<T, ColorCmyk>) {
          out.insert(out.end(), {v.c, v.m, v.y, v.k});
        }
      },
      c->v_);
}

std::vector<double> Color::to_vec() const {
  std::vector<double> out;
  to_vec_into(out);
  return out;
}

// ---------------------------------------------------------------- colour spaces

const ColorSpaceTable& predefined_colorspace() {
  // Initialised once, safely against concurrent first use, never changed
  // afterwards, and never destroyed: worker threads still running while the
  // process exits may read it after static destructors have begun.
  static const ColorSpaceTable& table = *[] {
    auto* t = new ColorSpaceTable;
    for (const auto& [name, n] : {std::pair<const char*, std::size_t>{"DeviceGray", 1},
                                  {"CalRGB", 3},
                                  {"CalGray", 1},
                                  {"Lab", 3},
                                  {"DeviceRGB", 3},
                                  {"DeviceCMYK", 4},
                                  {"Separation", 1},
                                  {"Indexed", 1},
                                  {"Pattern", 1}}) {
      t->emplace(name, PDFColorSpace{name, n});
    }
    return t;
  }();
  return table;
}

const PDFColorSpace* find_predefined_colorspace(std::string_view name) {
  const auto& table = predefined_colorspace();
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

namespace {

const PDFColorSpace& device_gray() {
  const PDFColorSpace* cs = find_predefined_colorspace("DeviceGray");
  if (cs == nullptr) throw std::logic_error("DeviceGray must exist");
  return *cs;
}

}  // namespace

PDFGraphicState::PDFGraphicState() : scs(device_gray()), ncs(device_gray()) {}

// ---------------------------------------------------------------- stack values

// Copies the tree top-down: each container is first built with default
// elements (or keys), then the pairs (source, destination) of its children
// are queued. Element addresses are stable once a container is filled.
PDFStackValue::PDFStackValue(const PDFStackValue& other) : v_(std::int64_t{0}) {
  std::vector<std::pair<const PDFStackValue*, PDFStackValue*>> work;
  work.emplace_back(&other, this);
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    if (const auto* arr = src->if_array()) {
      auto& out = dst->v_.emplace<PDFStackArray>(arr->size());
      for (std::size_t i = 0; i < arr->size(); ++i) work.emplace_back(&(*arr)[i], &out[i]);
    } else if (const auto* dict = src->if_dict()) {
      auto& out = dst->v_.emplace<PDFStackDict>();
      out.reserve(dict->size());
      for (const auto& [key, value] : *dict) work.emplace_back(&value, &out[key]);
    } else {
      dst->v_ = src->v_;  // a scalar, text or bytes: no nesting
    }
  }
}

PDFStackValue& PDFStackValue::operator=(const PDFStackValue& other) {
  if (this != &other) *this = PDFStackValue(other);
  return *this;
}

PDFStackValue& PDFStackValue::operator=(PDFStackValue&& other) noexcept {
  if (this != &other) {
    release_children();
    v_ = std::move(other.v_);
  }
  return *this;
}

PDFStackValue::~PDFStackValue() { release_children(); }

void PDFStackValue::release_children() noexcept {
  if (v_.index() < 5) return;
  // Children are moved into one flat list; each is emptied the same way
  // before it dies, so no destructor ever meets a nested container.
  std::vector<PDFStackValue> pending;
  auto drain = [&pending](Variant& v) {
    if (auto* arr = std::get_if<PDFStackArray>(&v)) {
      for (auto& c : *arr)
        if (c.v_.index() >= 5) pending.push_back(std::move(c));
      arr->clear();
    } else if (auto* dict = std::get_if<PDFStackDict>(&v)) {
      for (auto& kv : *dict)
        if (kv.second.v_.index() >= 5) pending.push_back(std::move(kv.second));
      dict->clear();
    }
  };
  try {
    drain(v_);
    while (!pending.empty()) {
      Variant v = std::move(pending.back().v_);
      pending.pop_back();
      drain(v);
    }
  } catch (...) {
    // Out of memory for the work list: let the remaining values go the
    // recursive way rather than leak them.
  }
}

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    UChar32 cp;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    U8_NEXT(p, i, text.size(), cp);
    if (cp < 0) cp = 0xFFFD;  // ill-formed UTF-8 shows as the replacement character
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    bool printable = cp >= 0x20 && cp < 0x7F;
    if (!printable && cp >= 0x80) {
      const auto type = static_cast<UCharCategory>(u_charType(cp));
      printable = type != U_CONTROL_CHAR && type != U_FORMAT_CHAR && type != U_UNASSIGNED &&
                  type != U_PRIVATE_USE_CHAR && type != U_SURROGATE && type != U_LINE_SEPARATOR &&
                  type != U_PARAGRAPH_SEPARATOR && type != U_SPACE_SEPARATOR &&
                  !u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND);
    }
    if (printable) {
      append_utf8(out, static_cast<char32_t>(cp));
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u{";
      int shift = 20;
      while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
      for (; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
      out.push_back('}');
    }
  }
  out.push_back('"');
}

namespace {

// One open container of the debug-text walk: the value and how far its
// children have been written.
struct DebugFrame {
  const PDFStackValue* value;
  std::size_t index = 0;              // arrays
  PDFStackDict::const_iterator it{};  // dictionaries
};

// Writes "Kind(" and, for scalars, the payload and ")". Returns true when
// the value is a container whose children still have to be written.
bool open_value(std::string& out, const PDFStackValue& v) {
  static constexpr const char* kNames[] = {"Int", "Real", "Bool", "Name", "String", "Array", "Dict"};
  out += kNames[static_cast<int>(v.kind())];
  out.push_back('(');
  const auto& var = v.variant();
  switch (v.kind()) {
    case PDFStackValue::Kind::Int:
      out += std::to_string(std::get<std::int64_t>(var));
      break;
    case PDFStackValue::Kind::Real:
      out += format_float_debug(std::get<double>(var));
      break;
    case PDFStackValue::Kind::Bool:
      out += std::get<bool>(var) ? "true" : "false";
      break;
    case PDFStackValue::Kind::Name:
      append_debug_quoted(out, std::get<std::string>(var));
      break;
    case PDFStackValue::Kind::String: {
      out.push_back('[');
      bool first = true;
      for (std::uint8_t b : std::get<Bytes>(var)) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(b);
      }
      out.push_back(']');
      break;
    }
    case PDFStackValue::Kind::Array:
      out.push_back('[');
      return true;
    case PDFStackValue::Kind::Dict:
      out.push_back('{');
      return true;
  }
  out.push_back(')');
  return false;
}

}  // namespace

void PDFStackValue::append_debug_text(std::string& out) const {
  std::vector<DebugFrame> stack;
  auto push = [&](const PDFStackValue& v) {
    if (!open_value(out, v)) return;
    DebugFrame f{&v};
    if (const auto* d = v.if_dict()) f.it = d->begin();
    stack.push_back(f);
  };
  push(*this);
  while (!stack.empty()) {
    DebugFrame& f = stack.back();
    const PDFStackValue* child = nullptr;
    if (const auto* arr = f.value->if_array()) {
      if (f.index < arr->size()) {
        if (f.index > 0) out += ", ";
        child = &(*arr)[f.index++];
      } else {
        out += "])";
      }
    } else {
      const auto* dict = f.value->if_dict();
      if (f.it != dict->end()) {
        if (f.index++ > 0) out += ", ";
        append_debug_quoted(out, f.it->first);
        out += ": ";
        child = &f.it->second;
        ++f.it;
      } else {
        out += "})";
      }
    }
    if (child == nullptr) {
      stack.pop_back();
    } else {
      push(*child);  // may reallocate `stack`; `f` is not used after this
    }
  }
}

std::string PDFStackValue::debug_text() const {
  std::string out;
  append_debug_text(out);
  return out;
}

}  // namespace marlven
