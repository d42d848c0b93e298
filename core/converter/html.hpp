// HTMLConverter: analysed pages as one HTML document on a byte writer.
//
// Every drawn thing is an absolutely positioned span, div or img whose
// pixel position comes from PDF coordinates; pages stack downwards with a
// running offset and a margin between them. Two maps from item kind to
// colour name decide which frames and labels are drawn: the defaults give
// a plain text rendering, the debug maps coloured frames around lines,
// boxes, groups and figures. Layout mode "exact" places each character
// outside text boxes at its own position; any other mode writes text
// boxes as positioned blocks holding their text.
//
// Every text and attribute value (texts, font families, image names,
// colour names, the codec) passes the HTML markup rule of utils/markup.hpp
// and is escaped, so nothing from the file or the caller breaks the markup.
// Numbers are integers from floats (truncated, saturated, NaN 0).
//
// A page is formatted into one buffer and handed over in one write_all;
// the footer's page links are written in pieces of at most
// kMarkupChunkBytes. Write errors are discarded. Figures and groups are
// walked with explicit stacks. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "converter/markup.hpp"
#include "converter/writer.hpp"
#include "layout/layout.hpp"
#include "layout/params.hpp"
#include "model/limits.hpp"

namespace marlven {

using HtmlColorMap = std::map<std::string, std::string, std::less<>>;

// "curve" black, "page" gray.
HtmlColorMap html_default_rect_colors();
// "char" black.
HtmlColorMap html_default_text_colors();
// The defaults plus "figure" yellow, "textline" magenta, "textbox" cyan,
// "textgroup" red.
HtmlColorMap html_debug_rect_colors();
// The default plus "textbox" blue.
HtmlColorMap html_debug_text_colors();

// The options and running state of an HTML rendering, and its formatting.
struct HtmlFormatter {
  std::int32_t pageno = 1;
  double scale = 1.0;
  double fontscale = 1.0;
  bool exact = false;  // layout mode "exact"
  bool showpageno = true;
  std::int32_t pagemargin = 50;
  HtmlColorMap rect_colors = html_default_rect_colors();
  HtmlColorMap text_colors = html_default_text_colors();
  double yoffset = 50.0;

  // The head, with the codec in the meta element when it is not empty.
  static std::string header(std::string_view codec);
  // Appends the page to `out` and advances the offset and page counter.
  void render_page(std::string& out, const LTPage& page);
  // The footer: "<div ...>Page: " + links 1 .. pageno - 1 + "</div>\n" +
  // "</body></html>\n", handed to `sink` in pieces of at most about
  // kMarkupChunkBytes.
  void footer(const std::function<void(std::string_view)>& sink) const;

 private:
  void place_rect(std::string& out, std::string_view kind, double x, double y, double w, double h) const;
  void place_border(std::string& out, std::string_view kind, const LTComponent& box) const;
  void place_text(std::string& out, std::string_view kind, std::string_view text, double x, double y,
                  double size) const;
  void begin_div(std::string& out, std::string_view kind, std::string_view wmode, double x, double y, double w,
                 double h) const;
  void render_leaf(std::string& out, const LTItem& item) const;
  void show_group(std::string& out, const LTTextGroup& root) const;
};

template <ByteWriter W>
class HTMLConverter {
 public:
  // Writes the head at once.
  HTMLConverter(W outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams)
      : outfp_(std::move(outfp)), codec_(std::move(codec)), laparams_(std::move(laparams)) {
    fmt_.pageno = pageno;
    write(HtmlFormatter::header(codec_));
  }
  // The same; a positive `debug` selects the debug colour maps.
  static HTMLConverter with_debug(W outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams,
                                  std::int32_t debug) {
    HTMLConverter c(std::move(outfp), std::move(codec), pageno, std::move(laparams));
    if (debug > 0) {
      c.fmt_.rect_colors = html_debug_rect_colors();
      c.fmt_.text_colors = html_debug_text_colors();
    }
    return c;
  }

  void set_layoutmode(std::string_view mode) { fmt_.exact = mode == "exact"; }
  void set_showpageno(bool v) noexcept { fmt_.showpageno = v; }
  void set_pagemargin(std::int32_t v) noexcept { fmt_.pagemargin = v; }
  void set_scale(double v) noexcept { fmt_.scale = v; }
  void set_fontscale(double v) noexcept { fmt_.fontscale = v; }
  void set_rect_colors(HtmlColorMap m) { fmt_.rect_colors = std::move(m); }
  void set_text_colors(HtmlColorMap m) { fmt_.text_colors = std::move(m); }
  const HtmlFormatter& state() const noexcept { return fmt_; }

  void receive_layout(LTPage ltpage) { render_page(ltpage); }
  void render_page(const LTPage& page) {
    buffer_.clear();
    fmt_.render_page(buffer_, page);
    write(buffer_);
  }
  void write_footer() {
    fmt_.footer([this](std::string_view piece) { write(piece); });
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
  HtmlFormatter fmt_;
  std::string buffer_;
};

}  // namespace marlven
