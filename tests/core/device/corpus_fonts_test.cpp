// Text placement with fonts built from real font dictionaries of corpus
// files: glyphs advance by the widths their dictionaries give.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device/page_aggregator.hpp"
#include "document/document.hpp"
#include "font/pdffont.hpp"
#include "model/limits.hpp"

using namespace marlven;

namespace {

// Holds its own copy of the dictionary, since the resolved object it is read from ends with the
// search loop.
struct CorpusFont {
  PdfDict spec;  // the dictionary the font is built from
  bool is_type0;
};

// The first font of page 0 whose Subtype is `subtype`, as the interpreter
// prepares it: a Type0 font's descendant with the parent's Encoding, and
// Widths, W and FontDescriptor resolved one level.
std::optional<CorpusFont> first_font(const PDFDocument& doc, std::string_view subtype) {
  auto page = doc.get_page_cached(0);
  if (!page) return std::nullopt;
  const PDFObject* fonts_obj = (*page)->resources.get("Font");
  if (!fonts_obj) return std::nullopt;
  auto fonts = doc.resolve(*fonts_obj);
  if (!fonts || !fonts->if_dict()) return std::nullopt;
  for (const auto& entry : *fonts->if_dict()) {
    auto f = doc.resolve(entry.second);
    // An entry that fails to resolve or is not a dictionary is passed over, so one bad font does
    // not end the search.
    if (!f || !f->if_dict()) continue;
    const PdfDict& font = *f->if_dict();
    const PDFObject* st = font.get("Subtype");
    if (!st || !st->if_name() || *st->if_name() != subtype) continue;
    CorpusFont out{font, subtype == "Type0"};
    if (out.is_type0) {
      auto arr = doc.resolve(*font.get("DescendantFonts"));
      auto d = doc.resolve(arr->if_array()->at(0));
      out.spec = *d->if_dict();
      // The parent's Encoding is set after the descendant's dictionary replaces spec; set earlier,
      // it would be overwritten.
      if (const PDFObject* enc = font.get("Encoding")) out.spec.set("Encoding", *enc);
    }
    // Only references are replaced, so the tests can read Widths as an array directly. If one does
    // not resolve, the reference stays. References inside the arrays are left as they are.
    for (const char* key : {"Widths", "W", "FontDescriptor"})
      if (const PDFObject* v = out.spec.get(key); v && v->if_ref())
        if (auto r = doc.resolve(*v)) out.spec.set(key, *r);
    return out;
  }
  return std::nullopt;
}

Result<PDFDocument::Ptr> open(const char* rel) {
  return PDFDocument::open_file((std::filesystem::path(MARLVEN_CORPUS_DIR) / rel).string(), "",
                                kDefaultObjectCacheCapacity);
}

// Draws text at size 10 on a page with no layout parameters, so the items stay characters in
// drawing order. pen receives the text position after the last glyph. The text state holds a bare
// font pointer, so the caller keeps font alive during the call.
std::vector<LTChar> place(const std::shared_ptr<const PDFCIDFont>& font, const Bytes& text, Point& pen) {
  PageArena arena;
  PDFPageAggregator dev(std::nullopt, 1, arena);
  dev.begin_page(0, Rect{0, 0, 612, 792}, MATRIX_IDENTITY);
  PDFTextState ts;
  ts.font = font.get();
  ts.fontsize = 10;
  const std::vector<PDFTextSeqItem> seq{TextSeqBytes{text}};
  dev.render_string(ts, seq, PDFColorSpace{}, PDFGraphicState());
  dev.end_page(0);
  std::vector<LTChar> out;
  // The characters are copied out before the device and arena go. std::get throws if the page
  // holds any other kind of item.
  for (const LTItem& it : dev.get_result().container.items) out.push_back(std::get<LTChar>(it));
  pen = ts.linematrix;
  return out;
}

TEST(CorpusFonts, TrueTypeSubsetAdvancesByItsWidths) {
  auto doc = open("text/riscv-privileged-asciidoctor-221p.pdf");
  if (!doc) GTEST_SKIP() << "corpus file missing";
  auto cf = first_font(**doc, "TrueType");
  ASSERT_TRUE(cf.has_value());
  const PdfArray& widths = *cf->spec.get("Widths")->if_array();
  const std::int64_t first = *cf->spec.get("FirstChar")->if_int();
  ASSERT_FALSE(widths.empty());
  auto font = PDFCIDFont::new_with_ttf_and_cid2unicode(cf->spec, std::nullopt, std::nullopt, false, "F1", nullptr);
  // Every code the Widths array covers, up to 40 of them.
  Bytes codes;
  // Codes are single bytes, hence the stop at 256.
  for (std::int64_t c = first; c < first + static_cast<std::int64_t>(widths.size()) && codes.size() < 40 && c < 256;
       ++c)
    codes.push_back(static_cast<std::uint8_t>(c));
  Point pen;
  const auto chars = place(font, codes, pen);
  ASSERT_EQ(chars.size(), codes.size());
  double x = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // Widths[0] belongs to FirstChar: with FirstChar 32, code 65 reads entry 33.
    const PDFObject& w = widths[codes[i] - first];
    const double want = (w.if_int() ? static_cast<double>(*w.if_int()) : *w.if_real());
    // A zero in Widths counts as no width and gives way to the font's default.
    const double width = want != 0 ? want * 0.01 : font->default_width() * 0.01;  // 0.001 x size 10
    EXPECT_DOUBLE_EQ(chars[i].matrix.e, x) << "code " << int(codes[i]);
    EXPECT_NEAR(chars[i].adv, width, 1e-12) << "code " << int(codes[i]);
    // Adds the reported advance, not the expected width, so that x rounds the way the pen does and
    // can be compared exactly.
    x += chars[i].adv;
  }
  EXPECT_DOUBLE_EQ(pen.x, x);
}

TEST(CorpusFonts, IdentityVerticalPlacesDownward) {
  auto doc = open("cjk/jp-Identity-V-vertical.pdf");
  if (!doc) GTEST_SKIP() << "corpus file missing";
  auto cf = first_font(**doc, "Type0");
  ASSERT_TRUE(cf.has_value());
  auto font = PDFCIDFont::new_with_ttf_and_cid2unicode(cf->spec, std::nullopt, std::nullopt, true, "F1", nullptr);
  ASSERT_TRUE(font->is_vertical());
  // The vertical advance is DW2's second number (default -1000).
  double w1y = -1000;
  // The numbers in DW2 may be integers or reals. At size 10, -1000 moves the pen by -10.
  if (const PDFObject* dw2 = cf->spec.get("DW2"); dw2 && dw2->if_array() && dw2->if_array()->size() >= 2) {
    const PDFObject& v = dw2->if_array()->at(1);
    w1y = v.if_int() ? static_cast<double>(*v.if_int()) : *v.if_real();
  }
  Point pen;
  // Six bytes make three two-byte codes: 0x0010, 0x0420 and 0x0003.
  const auto chars = place(font, Bytes{0x00, 0x10, 0x04, 0x20, 0x00, 0x03}, pen);
  ASSERT_EQ(chars.size(), 3u);
  double y = 0;
  for (const LTChar& c : chars) {
    EXPECT_DOUBLE_EQ(c.matrix.f, y);
    EXPECT_DOUBLE_EQ(c.matrix.e, 0);
    if (!cf->spec.get("W")) {
      EXPECT_DOUBLE_EQ(c.adv, w1y * 0.01);
    }
    EXPECT_DOUBLE_EQ(c.size, c.x1() - c.x0());  // a vertical glyph's size is its width
    y += c.adv;
  }
  EXPECT_LT(y, 0);  // the pen went down the column
  EXPECT_DOUBLE_EQ(pen.y, y);
  EXPECT_DOUBLE_EQ(pen.x, 0);
}

}  // namespace
