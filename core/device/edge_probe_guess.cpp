#include "device/edge_probe_guess.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace marlven::table {

namespace {

enum CharClass : std::uint8_t { kRegular, kWhite, kDelimiter };

constexpr std::array<CharClass, 256> kClasses = [] {
  std::array<CharClass, 256> t{};
  for (unsigned char c : std::string_view(" \n\r\t\f", 5)) t[c] = kWhite;
  t[0] = kWhite;
  for (unsigned char c : std::string_view("()<>[]{}/%")) t[c] = kDelimiter;
  return t;
}();

bool is_white(std::uint8_t c) noexcept { return kClasses[c] == kWhite; }
bool is_regular(std::uint8_t c) noexcept { return kClasses[c] == kRegular; }

// Steps over the content tokens of one stream; `pending` (a path with a
// line or curve under construction) carries over into the next stream.
class Scan {
 public:
  Scan(const PdfDict& resources, const PDFDocument& doc) : resources_(resources), doc_(doc) {}

  bool run(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
      const std::uint8_t c = s[i];
      if (is_white(c)) {
        ++i;
      } else if (c == '%') {
        while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
      } else if (c == '(') {
        i = skip_string(s, i + 1);
      } else if (c == '<') {
        if (i + 1 < n && s[i + 1] == '<') {
          i += 2;
        } else {
          while (i < n && s[i] != '>') ++i;
          ++i;
        }
      } else if (c == '/') {
        const std::size_t start = ++i;
        while (i < n && is_regular(s[i])) ++i;
        name_ = std::string_view(reinterpret_cast<const char*>(s.data()) + start, i - start);
      } else if (!is_regular(c)) {
        ++i;
      } else {
        const std::size_t start = i;
        while (i < n && is_regular(s[i])) ++i;
        // Numbers, the most common tokens, and operators longer than two
        // characters change nothing here.
        if (i - start > 2 || !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) continue;
        const std::string_view op(reinterpret_cast<const char*>(s.data()) + start, i - start);
        if (op == "BI") {
          i = skip_inline_image(s, i);
        } else if (operator_suggests_edges(op)) {
          return true;
        }
      }
    }
    return false;
  }

 private:
  bool operator_suggests_edges(std::string_view op) {
    if (op == "l" || op == "c" || op == "v" || op == "y" || op == "re") {
      pending_ = true;
    } else if (op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" || op == "b" ||
               op == "b*") {
      if (pending_) return true;
    } else if (op == "n") {
      pending_ = false;
    } else if (op == "Do") {
      return is_form(name_);
    }
    return false;
  }

  // Whether `name` in the resources' XObject dictionary is a form. The
  // dictionary is resolved once per scan, however many Do it meets.
  bool is_form(std::string_view name) {
    if (!xobjects_resolved_) {
      xobjects_resolved_ = true;
      if (const PDFObject* entry = resources_.get("XObject")) {
        if (auto dict = doc_.resolve_shared(*entry); dict && (*dict)->if_dict()) xobjects_ = std::move(*dict);
      }
    }
    if (!xobjects_) return false;
    const PDFObject* entry = xobjects_->if_dict()->get(name);
    if (entry == nullptr) return false;
    auto xobject = doc_.resolve_shared(*entry);
    if (!xobject || !(*xobject)->if_stream()) return false;
    const PDFObject* subtype = (*xobject)->if_stream()->attrs.get("Subtype");
    const std::string* kind = subtype ? subtype->if_name() : nullptr;
    return kind != nullptr && *kind == "Form";
  }

  // Past the ')' closing a string that opened before `i`.
  static std::size_t skip_string(std::span<const std::uint8_t> s, std::size_t i) {
    int depth = 1;
    while (i < s.size() && depth > 0) {
      if (s[i] == '\\') {
        i += 2;
        continue;
      }
      if (s[i] == '(') ++depth;
      if (s[i] == ')') --depth;
      ++i;
    }
    return i;
  }

  // Past the "EI" (between white space) that ends the image data after the
  // "ID" following `i`; the end of the stream when there is none.
  static std::size_t skip_inline_image(std::span<const std::uint8_t> s, std::size_t i) {
    const std::string_view text(reinterpret_cast<const char*>(s.data()), s.size());
    const std::size_t id = text.find("ID", i);
    if (id == std::string_view::npos) return s.size();
    for (std::size_t at = text.find("EI", id + 2); at != std::string_view::npos; at = text.find("EI", at + 2)) {
      const bool before = is_white(s[at - 1]);
      const bool after = at + 2 == s.size() || is_white(s[at + 2]);
      if (before && after) return at + 2;
    }
    return s.size();
  }

  const PdfDict& resources_;
  const PDFDocument& doc_;
  std::string_view name_;
  bool pending_ = false;
  bool xobjects_resolved_ = false;
  SharedObject xobjects_;  // null without an XObject dictionary
};

}  // namespace

bool content_suggests_edges(std::span<const Bytes> contents, const PdfDict& resources, const PDFDocument& doc) {
  Scan scan(resources, doc);
  for (const Bytes& stream : contents) {
    if (scan.run(stream)) return true;
  }
  return false;
}

}  // namespace marlven::table
