// Renders a page built from the input through the text, XML, HTML and hOCR
// converters into memory, and checks that every output is UTF-8 and that
// XML and hOCR carry no character XML forbids, whatever texts, names,
// numbers and nesting the page holds.
//
// Layout: a flags byte (bit 0: stripcontrol, bit 1: HTML exact mode, bit 2:
// HTML debug colours), then operations until the input ends, each an op
// byte (taken modulo 9) and its operands:
//   0 character: a text field, a font-name field, four numbers, a size;
//   1 annotation: a text field;
//   2 open figure: a name field, four numbers;
//   3 close the innermost figure;
//   4 text line: a count byte of characters (each a text field), four numbers;
//   5 text box: a count byte of lines as in 4, each with a text field;
//   6 shapes: a curve, a line and a rectangle from four numbers, an image
//     named by a field;
//   7 deep figures: a count (two bytes), doubled, of figures nested around
//     one character;
//   8 deep groups: a count, doubled, of groups nested around one box.
// A field is a length byte and that many bytes (any bytes: invalid UTF-8
// too). A number is one byte below 200 (a small value) or 200 and above
// followed by the eight bytes of any double.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "converter/hocr.hpp"
#include "converter/html.hpp"
#include "converter/markup.hpp"
#include "converter/text.hpp"
#include "converter/xml.hpp"
#include "fuzz_input.hpp"
#include "utils/text.hpp"

using namespace marlven;

namespace {

struct Reader : fuzz::FuzzInput {
  double number() {
    return FuzzInput::number(200, [](std::uint8_t tag) { return static_cast<double>(tag) * 4 - 100; });
  }
  std::string field() {
    const std::size_t n = byte();
    std::string out;
    for (std::size_t i = 0; i < n && more(); ++i) out.push_back(static_cast<char>(byte()));
    return out;
  }
  Rect rect() { return {number(), number(), number(), number()}; }
};

LTChar make_char(Reader& in) {
  std::string text = in.field();
  std::string font = in.field();
  const Rect r = in.rect();
  return LTCharBuilder::new_(r, std::move(text), std::move(font), in.number()).build();
}

LTTextLineHorizontal make_line(Reader& in) {
  LTTextLineHorizontal line = LTTextLineHorizontal::new_(0.1);
  const std::size_t n = in.byte() % 16;
  for (std::size_t i = 0; i < n; ++i) {
    line.add_element(LTCharBuilder::new_({i * 5.0, 0, i * 5.0 + 5, 10}, in.field(), "F", 10).build());
    if (i % 3 == 2) line.add_element(LTAnno::new_(" "));
  }
  line.add_element(LTAnno::new_("\n"));
  line.set_bbox(in.rect());
  return line;
}

// Every figure still open, innermost last; the page holds the outermost.
struct Builder {
  LTPage page = LTPage::new_(1, {0, 0, 612, 792}, 0);
  std::vector<std::unique_ptr<LTFigure>> open;

  void add(LTItem item) {
    if (open.empty()) {
      page.add(std::move(item));
    } else {
      open.back()->add(std::move(item));
    }
  }
  void close() {
    std::unique_ptr<LTFigure> f = std::move(open.back());
    open.pop_back();
    add(OwnedPtr<LTFigure>(std::move(f)));
  }
};

void check_utf8(const std::string& out) {
  if (!is_valid_utf8(out)) std::abort();
}

// No character the format forbids.
void check_chars(const std::string& out, MarkupRule rule) {
  check_utf8(out);
  const auto* p = reinterpret_cast<const unsigned char*>(out.data());
  for (std::size_t i = 0; i < out.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8_decode_one(p + i, out.size() - i, cp);
    if (len == 0 || markup_forbidden(cp, rule)) std::abort();
    i += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{{data, size}};
  const std::uint8_t flags = in.byte();
  Builder b;
  while (in.more()) {
    switch (in.byte() % 9) {
      case 0:
        b.add(make_char(in));
        break;
      case 1:
        b.add(LTAnno::new_(in.field()));
        break;
      case 2: {
        std::string name = in.field();
        const Rect r = in.rect();
        b.open.push_back(std::make_unique<LTFigure>(LTFigure::new_(std::move(name), r, MATRIX_IDENTITY)));
        break;
      }
      case 3:
        if (!b.open.empty()) b.close();
        break;
      case 4:
        b.add(TextLineType(make_line(in)));
        break;
      case 5: {
        LTTextBoxHorizontal box = LTTextBoxHorizontal::new_();
        const std::size_t n = in.byte() % 8;
        for (std::size_t i = 0; i < n; ++i) box.add(make_line(in));
        box.index = static_cast<std::int32_t>(in.byte());
        b.add(TextBoxType(std::move(box)));
        break;
      }
      case 6: {
        const Rect r = in.rect();
        b.add(LTCurve::new_(in.number(), {{r.x0, r.y0}, {r.x1, r.y1}}, true, false, false, {}, {}));
        b.add(LTLine::new_(in.number(), {r.x0, r.y0}, {r.x1, r.y1}, true, false, false, {}, {}));
        b.add(LTRect::new_(in.number(), r, true, false, false, {}, {}));
        b.add(LTImage::new_(in.field(), r, {}, false, 8, {}));
        break;
      }
      case 7: {
        const std::size_t depth = in.count() * 2;
        LTItem inner = make_char(in);
        for (std::size_t i = 0; i < depth; ++i) {
          auto fig = std::make_unique<LTFigure>(LTFigure::new_("F", {0, 0, 1, 1}, MATRIX_IDENTITY));
          fig->add(std::move(inner));
          inner = OwnedPtr<LTFigure>(std::move(fig));
        }
        b.add(std::move(inner));
        break;
      }
      case 8: {
        const std::size_t depth = in.count() * 2;
        LTTextBoxHorizontal box = LTTextBoxHorizontal::new_();
        box.add(make_line(in));
        LTTextGroup g = LTTextGroup::new_({TextGroupElement(std::move(box))}, false);
        for (std::size_t i = 0; i < depth; ++i) {
          std::vector<TextGroupElement> v;
          v.emplace_back(std::move(g));
          g = LTTextGroup::new_(std::move(v), false);
        }
        if (!b.page.container.groups) b.page.container.groups.emplace();
        b.page.container.groups->push_back(std::move(g));
        break;
      }
    }
  }
  while (!b.open.empty()) b.close();
  const LTPage& page = b.page;

  TextConverter<MemoryWriter> text(MemoryWriter(), "utf-8", 1, std::nullopt, true);
  text.receive_layout(page);

  XMLConverter<MemoryWriter> xml(MemoryWriter(), "utf-8", 1, std::nullopt);
  xml.set_stripcontrol(flags & 1);
  xml.render_page(page);
  xml.write_footer();
  check_chars(xml.writer().buffer(), MarkupRule::XmlReplace);

  auto html = HTMLConverter<MemoryWriter>::with_debug(MemoryWriter(), "utf-8", 1, std::nullopt, flags & 4 ? 1 : 0);
  html.set_layoutmode(flags & 2 ? "exact" : "normal");
  html.render_page(page);
  html.write_footer();
  check_chars(html.writer().buffer(), MarkupRule::Html);

  HOCRConverter<MemoryWriter> hocr(MemoryWriter(), "utf-8", 1, std::nullopt);
  hocr.set_stripcontrol(flags & 1);
  hocr.render_page(page);
  hocr.write_footer();
  check_chars(hocr.writer().buffer(), MarkupRule::XmlReplace);
  return 0;
}
