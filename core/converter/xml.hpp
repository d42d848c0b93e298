// XMLConverter: analysed pages as one XML document on a byte writer.
//
// The document is an XML declaration, a `pages` root and one `page` element
// per page holding every item in order (characters with font, size and box;
// lines, rectangles, curves, images, figures, text lines and boxes) and,
// when analysis built a box hierarchy, a `layout` element with it. The
// characters of a text line are written in display order.
//
// Every text and attribute value passes the markup rule of utils/markup.hpp
// (characters XML forbids removed under `stripcontrol`, else U+FFFD), so
// the output parses whatever the page holds. A codec that is not an
// encoding name is left out of the declaration.
//
// A page is formatted into one buffer and handed to the writer in one
// write_all; write errors are discarded (utils/byte_writer.hpp). Figures and
// groups nested however deep are walked with explicit stacks. The owner
// writes the closing "</pages>\n" (write_footer). One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "converter/markup.hpp"
#include "converter/writer.hpp"
#include "layout/layout.hpp"
#include "layout/params.hpp"

namespace marlven {

// "<?xml version=\"1.0\" encoding=\"{codec}\" ?>\n<pages>\n"; without the
// encoding attribute when the codec is empty or no encoding name.
std::string xml_header(std::string_view codec);

// Appends the `page` element of `page` to `out`.
void render_xml_page(std::string& out, const LTPage& page, MarkupRule rule);

// Appends the elements of one text line in display order (see xml.cpp);
// right-to-left runs of a horizontal line drawn leftwards keep the order
// drawn, as in the line's get_text().
void render_xml_textline_elements(std::string& out, std::span<const TextLineElement> elements, bool horizontal,
                                  MarkupRule rule);

template <ByteWriter W>
class XMLConverter {
 public:
  // Writes the header at once.
  XMLConverter(W outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams)
      : outfp_(std::move(outfp)), codec_(std::move(codec)), pageno_(pageno), laparams_(std::move(laparams)) {
    write(xml_header(codec_));
  }

  bool stripcontrol() const noexcept { return stripcontrol_; }
  void set_stripcontrol(bool v) noexcept { stripcontrol_ = v; }

  void receive_layout(LTPage ltpage) { render_page(ltpage); }
  // Writes the page's element; the page is only read.
  void render_page(const LTPage& page) {
    buffer_.clear();
    render_xml_page(buffer_, page, xml_rule(stripcontrol_));
    write(buffer_);
  }
  // The closing tag of the root.
  void write_footer() { write("</pages>\n"); }
  // Hands `text` to the writer as it is (nothing for an empty text).
  void write(std::string_view text) {
    if (!text.empty()) (void)outfp_.write_all(as_bytes(text));
  }
  void flush() { (void)outfp_.flush(); }

  W& writer() noexcept { return outfp_; }
  const std::string& codec() const noexcept { return codec_; }
  std::int32_t pageno() const noexcept { return pageno_; }
  const std::optional<LAParams>& laparams() const noexcept { return laparams_; }

 private:
  W outfp_;
  std::string codec_;
  std::int32_t pageno_;
  std::optional<LAParams> laparams_;
  bool stripcontrol_ = false;
  std::string buffer_;  // the page being formatted; keeps its capacity
};

}  // namespace marlven
