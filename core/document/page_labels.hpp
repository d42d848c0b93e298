// Page labels: the label texts of a document's pages from its PageLabels
// number tree, page by page.
#pragma once

#include <cstddef>
#include <cstdint>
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

using LabelRange = std::pair<std::int64_t, PdfDict>;

class PageLabels {
 public:
  // The label of the next page, or none once page_count labels were given.
  std::optional<std::string> next();

  // The ranges of a number tree node and its descendants, stably sorted.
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
  std::optional<std::string> style_;
  std::string prefix_;
  std::size_t page_count_ = 0;
};

}  // namespace marlven
