// Page labels from the catalog's PageLabels number tree.
#include "document/page_labels.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "document/document.hpp"
#include "utils/text.hpp"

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

// A label prefix as text, read as a PDF text string: UTF-16BE after its
// byte-order mark; UTF-8 (its mark dropped) when the bytes are valid UTF-8;
// PDFDocEncoding otherwise.
std::string decode_prefix(const Bytes& bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return decode_text(bytes);
  std::string_view text = as_chars(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (is_valid_utf8(text)) return std::string(text);
  return decode_text(bytes);
}

// The style, first number and prefix a label dictionary gives its range.
LabelRange range_of(const PdfDict& dict) {
  LabelRange range;
  if (const PDFObject* s = dict.get("S"); s && s->if_name() && s->if_name()->size() == 1) {
    range.style = (*s->if_name())[0];
  }
  if (const PDFObject* p = dict.get("P"); p && p->if_string() && !p->if_string()->empty()) {
    range.prefix = std::make_shared<const std::string>(decode_prefix(*p->if_string()));
  }
  if (const PDFObject* st = dict.get("St"); st && st->if_int()) range.first = *st->if_int();
  return range;
}

// Reads a label tree into ranges, within kMaxNumberTreeWork nodes and
// entries. Each indirect object is resolved once per read and held until
// its end, so the label dictionaries inside keep their addresses: a
// dictionary met again (through a shared Nums array or Kids array) gives
// back the range read the first time, its prefix decoded and stored once.
struct TreeReader {
  explicit TreeReader(const PDFDocument& d) : doc(d) {}

  const PDFDocument& doc;
  std::unordered_set<std::uint32_t> seen;  // node objects already read
  std::unordered_map<std::uint32_t, std::shared_ptr<const PDFObject>> held;
  // Keyed by the dictionary's address (the held object that contains it).
  std::unordered_map<const PDFObject*, LabelRange> labels;
  std::vector<LabelRange> out;
  std::size_t work = 0;

  Result<void> count_work() {
    if (++work > kMaxNumberTreeWork) {
      return fail(
          PdfError::syntax("number tree too large: over " + std::to_string(kMaxNumberTreeWork) + " nodes and entries"));
    }
    return {};
  }

  // The object itself when direct, else what its reference leads to (held).
  Result<const PDFObject*> follow(const PDFObject& obj) {
    const PDFObjRef* ref = obj.if_ref();
    if (ref == nullptr) return &obj;
    if (auto it = held.find(ref->objid); it != held.end()) return it->second.get();
    auto resolved = doc.resolve_shared(obj);
    if (!resolved) return fail(std::move(resolved.error()));
    return held.emplace(ref->objid, std::move(*resolved)).first->second.get();
  }

  Result<LabelRange> label_range(const PDFObject& value) {
    auto target = follow(value);
    if (!target) return fail(std::move(target.error()));
    if (auto it = labels.find(*target); it != labels.end()) return it->second;
    const PdfDict* dict = (*target)->if_dict();
    LabelRange range = dict ? range_of(*dict) : LabelRange{};
    labels.emplace(*target, range);
    return range;
  }

  Result<void> read(const PdfDict& node, std::size_t depth) {
    if (depth > kMaxNumberTreeDepth) return fail(PdfError::syntax("number tree nested too deeply"));
    if (auto w = count_work(); !w) return w;
    if (const PDFObject* nums = node.get("Nums")) {
      auto resolved = follow(*nums);
      if (!resolved) return fail(std::move(resolved.error()));
      const PdfArray* arr = (*resolved)->if_array();
      if (arr == nullptr) return fail(PdfError::type("array", (*resolved)->type_name()));
      for (std::size_t i = 0; i + 1 < arr->size(); i += 2) {
        if (auto w = count_work(); !w) return w;
        const std::int64_t* key = (*arr)[i].if_int();
        if (key == nullptr) return fail(PdfError::type("int", (*arr)[i].type_name()));
        auto range = label_range((*arr)[i + 1]);
        if (!range) return fail(std::move(range.error()));
        range->start = *key;
        out.push_back(std::move(*range));
      }
    }
    if (const PDFObject* kids = node.get("Kids")) {
      auto resolved = follow(*kids);
      if (!resolved) return fail(std::move(resolved.error()));
      const PdfArray* arr = (*resolved)->if_array();
      if (arr == nullptr) return fail(PdfError::type("array", (*resolved)->type_name()));
      for (const PDFObject& kid : *arr) {
        // A node listed twice (or leading back to an ancestor) is read once.
        if (const PDFObjRef* ref = kid.if_ref(); ref && !seen.insert(ref->objid).second) continue;
        auto kid_obj = follow(kid);
        if (!kid_obj) return fail(std::move(kid_obj.error()));
        const PdfDict* dict = (*kid_obj)->if_dict();
        if (dict == nullptr) return fail(PdfError::type("dict", (*kid_obj)->type_name()));
        if (auto r = read(*dict, depth + 1); !r) return r;
      }
    }
    return {};
  }
};

}  // namespace

std::string format_label_number(char style, std::int64_t value) {
  const auto low32 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
  switch (style) {
    case 'D':
      return std::to_string(value);
    case 'R':
      return upper(format_roman(low32));
    case 'r':
      return format_roman(low32);
    case 'A':
      return upper(format_alpha(low32));
    case 'a':
      return format_alpha(low32);
    default:
      return {};
  }
}

std::string PageLabel::text() const {
  std::string number = format_label_number(style, value);
  if (!prefix) return number;
  std::string out;
  out.reserve(prefix->size() + number.size());
  out += *prefix;
  out += number;
  return out;
}

Result<std::vector<LabelRange>> PageLabels::parse_number_tree(const PDFDocument& doc, const PdfDict& node) {
  TreeReader reader(doc);
  if (auto r = reader.read(node, 0); !r) return fail(std::move(r.error()));
  // One stable sort of the ranges in the order collected (each node's own
  // Nums, then its kids' ranges) orders them as sorting every node would.
  std::stable_sort(reader.out.begin(), reader.out.end(),
                   [](const LabelRange& a, const LabelRange& b) { return a.start < b.start; });
  return std::move(reader.out);
}

PageLabels::PageLabels(const PDFDocument& doc, std::vector<LabelRange> ranges, std::size_t page_count)
    : doc_(&doc), ranges_(std::move(ranges)), page_count_(page_count) {
  init_range(0);
}

void PageLabels::init_range(std::size_t i) {
  if (i >= ranges_.size()) return;
  range_idx_ = i;
  const LabelRange& range = ranges_[i];
  current_page_ = range.start;
  style_ = range.style;
  prefix_ = range.prefix;
  current_value_ = range.first;
  range_end_.reset();
  if (i + 1 < ranges_.size()) range_end_ = ranges_[i + 1].start;
}

std::optional<PageLabel> PageLabels::next_label() {
  if (static_cast<std::uint64_t>(current_page_) >= page_count_) return std::nullopt;
  if (range_end_ && current_page_ >= *range_end_) init_range(range_idx_ + 1);
  PageLabel label{prefix_, style_, current_value_};
  current_value_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(current_value_) + 1);
  current_page_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(current_page_) + 1);
  return label;
}

std::optional<std::string> PageLabels::next() {
  auto label = next_label();
  if (!label) return std::nullopt;
  return label->text();
}

}  // namespace marlven
