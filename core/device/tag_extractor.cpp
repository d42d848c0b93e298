/*
 * Builds opening and closing tags as strings. Names, keys and values all go through append_markup
 * under one rule, while the brackets, quotes and spaces around them are written raw.
 */
#include "device/tag_extractor.hpp"

#include <algorithm>

#include "utils/markup.hpp"

namespace marlven {

namespace {
constexpr MarkupRule kRule = MarkupRule::XmlReplace;
}

std::string format_begin_tag(std::string_view name, const PDFStackDict* props) {
  std::string out = "<";
  append_markup(out, name, kRule);
  if (props && !props->empty()) {
    // Pointers are sorted instead of entries, so no key or value is copied. They stay valid
    // because props is not changed here.
    std::vector<const PDFStackDict::value_type*> entries;
    entries.reserve(props->size());
    for (const auto& entry : *props) entries.push_back(&entry);
    // Keys are unique: byte order is total.
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    // One buffer serves all values; it must be cleared per entry, or values would run together.
    std::string value;
    for (const auto* entry : entries) {
      value.clear();
      entry->second.append_debug_text(value);
      out.push_back(' ');
      append_markup(out, entry->first, kRule);
      out.append("=\"");
      append_markup(out, value, kRule);
      out.push_back('"');
    }
  }
  out.push_back('>');
  return out;
}

std::string format_end_tag(std::string_view name) {
  std::string out = "</";
  append_markup(out, name, kRule);
  out.push_back('>');
  return out;
}

}  // namespace marlven
