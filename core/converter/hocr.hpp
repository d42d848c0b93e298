// HOCRConverter: analysed pages as an hOCR document (XHTML) on a byte
// writer. Pages, text blocks, lines and words are elements of the classes
// ocr_page, ocr_block, ocr_line and ocrx_word whose title carries a box in
// integer top-down page coordinates. Characters merge into words as they
// come: a word goes on while font name, baseline and size stay the same.
// A word's text is put into display order by itself, except the parts that
// lie in a right-to-left run its line drew leftwards (judged over the whole
// line, as the line's text judges it), which keep the order drawn.
//
// Element ids are XML ids, unique in a document whose pages have distinct
// page ids: "page_{pageid}" and "block_{pageid}_{index}" (a bare number
// would repeat: box indexes start at 0 on every page and meet page ids).
//
// A word still pending when its page ends is written before the page's
// closing tag, so it never lands in the next page. Every text and value
// (words, font names, annotation texts, the codec, named as the charset of
// the html element and of the Content-Type meta element) passes the XML markup
// rule of utils/markup.hpp (forbidden characters removed under
// `stripcontrol`, else U+FFFD) and is escaped. The font size is written
// in shortest form ("10.5") and the font name unquoted in the title, as
// readers of this format expect.
//
// A page is formatted into one buffer and handed over in one write_all;
// write errors are discarded. Figures and nested pages are walked with an
// explicit stack. One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/markup.hpp"
#include "converter/writer.hpp"
#include "layout/layout.hpp"
#include "layout/params.hpp"

namespace marlven {

struct HocrFormatter {
  std::int32_t pageno = 1;
  bool stripcontrol = false;
  Rect page_bbox{0, 0, 0, 0};
  bool within_chars = false;
  std::string working_text;
  Rect working_bbox{0, 0, 0, 0};
  std::string working_font;
  double working_size = 0;
  // Byte ranges of working_text that lie in right-to-left runs drawn
  // leftwards: the word keeps them in the order drawn (ascending).
  std::vector<ByteRange> working_kept;

  // The head: an XML declaration naming the codec when it is not empty
  // and not UTF-8, html start tag (with the codec as charset when not
  // empty), head element (its Content-Type meta naming the codec, UTF-8
  // when empty), body start tag.
  static std::string header(std::string_view codec);
  // Appends the page; its last word is written before its closing tag.
  void render_page(std::string& out, const LTPage& page);
  // Appends the pending word, if any, and the closing lines.
  void closing(std::string& out);

  // Appends a character to the word being built (see hocr.cpp); `kept`:
  // it lies in a right-to-left run of its line drawn leftwards.
  void process_char(std::string& out, const LTChar& c, bool kept = false);
  // Appends the pending word (if its text is not empty); none is pending
  // afterwards.
  void write_word(std::string& out);
  // Appends an annotation or whitespace text, sanitised and escaped.
  void write_text(std::string& out, std::string_view text) const;
  // "bbox x0 top x1 bottom" against the current page's top.
  void bbox_repr(std::string& out, double x0, double y0, double x1, double y1) const;

 private:
  MarkupRule rule() const noexcept { return xml_rule(stripcontrol); }
  void render_elements(std::string& out, std::span<const TextLineElement> elements, bool horizontal);
};

template <ByteWriter W>
class HOCRConverter {
 public:
  // Writes the head at once.
  HOCRConverter(W outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams)
      : outfp_(std::move(outfp)), codec_(std::move(codec)), laparams_(std::move(laparams)) {
    fmt_.pageno = pageno;
    write(HocrFormatter::header(codec_));
  }

  bool stripcontrol() const noexcept { return fmt_.stripcontrol; }
  void set_stripcontrol(bool v) noexcept { fmt_.stripcontrol = v; }
  const HocrFormatter& state() const noexcept { return fmt_; }

  void receive_layout(LTPage ltpage) { render_page(ltpage); }
  void render_page(const LTPage& page) {
    buffer_.clear();
    fmt_.render_page(buffer_, page);
    write(buffer_);
  }
  // The pending word (if any) and the closing lines of the document.
  void write_footer() {
    buffer_.clear();
    fmt_.closing(buffer_);
    write(buffer_);
  }
  void write(std::string_view text) {
    if (!text.empty()) (void)outfp_.write_all(as_bytes(text));
  }
  void flush() { (void)outfp_.flush(); }

  W& writer() noexcept { return outfp_; }
  std::int32_t pageno() const noexcept { return fmt_.pageno; }
  const std::optional<LAParams>& laparams() const noexcept { return laparams_; }

 private:
  W outfp_;
  std::string codec_;
  std::optional<LAParams> laparams_;
  HocrFormatter fmt_;
  std::string buffer_;
};

}  // namespace marlven
