// Page labels: the label texts of a document's pages from its PageLabels
// number tree, page by page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/error.hpp"
#include "model/limits.hpp"
#include "model/objects.hpp"

namespace marlven {

class PDFDocument;

// Lower-case roman numerals; 0 gives the empty text; values above
// kMaxRomanValue give their decimal digits.
std::string format_roman(std::uint32_t value);
// Bijective base 26 in lower-case letters; 0 gives the empty text.
std::string format_alpha(std::uint32_t value);

// One range of the label tree: from page `start` on, each page's label is
// `prefix` followed by the number `first`, `first` + 1, ... in `style`.
struct LabelRange {
  std::int64_t start = 0;
  // The one-letter name of the numbering style (D, R, r, A, a, or another
  // letter, which numbers nothing); 0 for no style.
  char style = 0;
  std::int64_t first = 1;
  // Shared by every range and page label that shows it; null for none.
  std::shared_ptr<const std::string> prefix;
};

// The number part of a label: `value` in `style` (empty for no style).
std::string format_label_number(char style, std::int64_t value);

// The label of one page, kept small: its text is built when asked for, so a
// long prefix is held once however many pages show it.
struct PageLabel {
  std::shared_ptr<const std::string> prefix;
  char style = 0;
  std::int64_t value = 0;

  std::string text() const;
};

class PageLabels {
 public:
  // The label of the next page, or none once page_count labels were given.
  std::optional<PageLabel> next_label();
  // The same, as text.
  std::optional<std::string> next();

  // The ranges of a number tree node and its descendants, stably sorted by
  // start. A tree that takes more than kMaxNumberTreeWork nodes and entries
  // to read (shared subtrees and arrays count each time they are met) fails.
  static Result<std::vector<LabelRange>> parse_number_tree(const PDFDocument& doc, const PdfDict& node);

  std::size_t page_count() const noexcept { return page_count_; }
  const std::vector<LabelRange>& ranges() const noexcept { return ranges_; }

 private:
  friend class PDFDocument;
  PageLabels(const PDFDocument& doc, std::vector<LabelRange> ranges, std::size_t page_count);
  void init_range(std::size_t i);

  const PDFDocument* doc_;
  std::vector<LabelRange> ranges_;
  std::size_t range_idx_ = 0;
  std::int64_t current_value_ = 1;
  std::int64_t current_page_ = 0;
  std::optional<std::int64_t> range_end_;
  char style_ = 0;
  std::shared_ptr<const std::string> prefix_;
  std::size_t page_count_ = 0;
};

}  // namespace marlven
