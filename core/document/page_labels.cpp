// Page labels from the catalog's PageLabels number tree.
#include "document/page_labels.hpp"

#include <algorithm>
#include <unordered_set>

#include "document/document.hpp"

namespace marlven {

std::string format_roman(std::uint32_t value) {
  if (value > kMaxRomanValue) return std::to_string(value);
  static constexpr std::pair<std::uint32_t, const char*> kNumerals[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  for (const auto& [n, letters] : kNumerals) {
    while (value >= n) {
      out += letters;
      value -= n;
    }
  }
  return out;
}

std::string format_alpha(std::uint32_t value) {
  if (value == 0) return {};
  std::string out;
  std::uint64_t v = value;
  while (true) {
    out.insert(out.begin(), static_cast<char>('a' + (v - 1) % 26));
    if (v - 1 < 26) break;
    v = (v - 1) / 26;
  }
  return out;
}

namespace {

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool valid_utf8(const Bytes& b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (b.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

struct TreeReader {
  const PDFDocument& doc;
  std::unordered_set<std::uint32_t> seen;  // node objects already read

  Result<std::vector<LabelRange>> read(const PdfDict& node, std::size_t depth) {
    if (depth > kMaxNumberTreeDepth) return fail(PdfError::syntax("number tree nested too deeply"));
    std::vector<LabelRange> out;
    if (const PDFObject* nums = node.get("Nums")) {
      auto resolved = doc.resolve_shared(*nums);
      if (!resolved) return fail(std::move(resolved.error()));
      const PdfArray* arr = (*resolved)->if_array();
      if (arr == nullptr) return fail(PdfError::type("array", (*resolved)->type_name()));
      for (std::size_t i = 0; i + 1 < arr->size(); i += 2) {
        const std::int64_t* key = (*arr)[i].if_int();
        if (key == nullptr) return fail(PdfError::type("int", (*arr)[i].type_name()));
        auto value = doc.resolve_shared((*arr)[i + 1]);
        if (!value) return fail(std::move(value.error()));
        const PdfDict* dict = (*value)->if_dict();
        out.emplace_back(*key, dict ? *dict : PdfDict{});
      }
    }
    if (const PDFObject* kids = node.get("Kids")) {
      auto resolved = doc.resolve_shared(*kids);
      if (!resolved) return fail(std::move(resolved.error()));
      const PdfArray* arr = (*resolved)->if_array();
      if (arr == nullptr) return fail(PdfError::type("array", (*resolved)->type_name()));
      for (const PDFObject& kid : *arr) {
        // A node listed twice (or leading back to an ancestor) is read once.
        if (const PDFObjRef* ref = kid.if_ref(); ref && !seen.insert(ref->objid).second) continue;
        auto kid_obj = doc.resolve_shared(kid);
        if (!kid_obj) return fail(std::move(kid_obj.error()));
        const PdfDict* dict = (*kid_obj)->if_dict();
        if (dict == nullptr) return fail(PdfError::type("dict", (*kid_obj)->type_name()));
        auto ranges = read(*dict, depth + 1);
        if (!ranges) return fail(std::move(ranges.error()));
        for (auto& r : *ranges) out.push_back(std::move(r));
      }
    }
    std::stable_sort(out.begin(), out.end(), [](const LabelRange& a, const LabelRange& b) { return a.first < b.first; });
    return out;
  }
};

}  // namespace

Result<std::vector<LabelRange>> PageLabels::parse_number_tree(const PDFDocument& doc, const PdfDict& node) {
  TreeReader reader{doc, {}};
  return reader.read(node, 0);
}

PageLabels::PageLabels(const PDFDocument& doc, std::vector<LabelRange> ranges, std::size_t page_count)
    : doc_(&doc), ranges_(std::move(ranges)), page_count_(page_count) {
  init_range(0);
}

void PageLabels::init_range(std::size_t i) {
  if (i >= ranges_.size()) return;
  range_idx_ = i;
  const auto& [start, dict] = ranges_[i];
  current_page_ = start;
  style_.reset();
  if (const PDFObject* s = dict.get("S"); s && s->if_name()) style_ = *s->if_name();
  prefix_.clear();
  if (const PDFObject* p = dict.get("P"); p && p->if_string() && valid_utf8(*p->if_string())) {
    prefix_.assign(p->if_string()->begin(), p->if_string()->end());
  }
  current_value_ = 1;
  if (const PDFObject* st = dict.get("St"); st && st->if_int()) current_value_ = *st->if_int();
  range_end_.reset();
  if (i + 1 < ranges_.size()) range_end_ = ranges_[i + 1].first;
}

std::optional<std::string> PageLabels::next() {
  if (static_cast<std::uint64_t>(current_page_) >= page_count_) return std::nullopt;
  if (range_end_ && current_page_ >= *range_end_) init_range(range_idx_ + 1);
  std::string number;
  if (style_ && style_->size() == 1) {
    const auto low32 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(current_value_));
    switch ((*style_)[0]) {
      case 'D':
        number = std::to_string(current_value_);
        break;
      case 'R':
        number = upper(format_roman(low32));
        break;
      case 'r':
        number = format_roman(low32);
        break;
      case 'A':
        number = upper(format_alpha(low32));
        break;
      case 'a':
        number = format_alpha(low32);
        break;
      default:
        break;
    }
  }
  std::string label = prefix_ + number;
  current_value_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(current_value_) + 1);
  current_page_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(current_page_) + 1);
  return label;
}

}  // namespace marlven
