#include "interp/resources.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document/pdf_builder.hpp"

namespace marlven {
namespace {

using testing::PdfBuilder;
using testing::stream_body;

// A name as the content lexer gives it.
std::string_view name(std::string_view s) { return s; }

std::string tounicode_cmap(const std::string& range, const std::string& code, const std::string& text) {
  return "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n1 begincodespacerange\n" + range +
         "\nendcodespacerange\n1 beginbfchar\n<" + code + "> <" + text + ">\nendbfchar\nendcmap\nend\nend\n";
}

// A Type 1 program whose cleartext encoding follows TeX's text fonts.
std::string type1_program() {
  return "%!PS-AdobeFont-1.0: CMR10\n/FontName /CMR10 def\n/Encoding 256 array\n"
         "0 1 255 {1 index exch /.notdef put} for\n"
         "dup 11 /ff put\ndup 12 /fi put\ndup 92 /quotedblleft put\ndup 123 /endash put\nreadonly def\n"
         "currentdict end\ncurrentfile eexec\n\x01\x02\x03";
}

std::string read_fixture(const std::string& file) {
  std::ifstream in(std::string(MARLVEN_SOURCE_DIR) + "/tests/core/data/fonts/" + file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Resources 10 of a document holding the fonts, images and property lists
// of the cases below.
std::string resources_pdf() {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources 10 0 R >>");
  b.obj(10,
        "<< /Font 11 0 R /XObject << /Im1 20 0 R /Im#e9 21 0 R /Num 5 >> "
        "/Properties << /P#e9 << /MCID 7 >> /P1 30 0 R >> >>");
  b.obj(11,
        "<< /F1 12 0 R /F2 12 0 R /Bad 5 /FT0 13 0 R /FT0b 14 0 R /Low 15 0 R /F#e9 16 0 R "
        "/Direct << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /Dif 17 0 R "
        "/G#c3#a9 12 0 R /T1 50 0 R /T1d 53 0 R /T1w 54 0 R /T1b 55 0 R /T1u 56 0 R /CFF 58 0 R /T1r 59 0 R "
        "/CFFs 62 0 R /T1f 65 0 R /T1e 67 0 R /CFFu 69 0 R /Sym 70 0 R /Zd 71 0 R /SymE 73 0 R /Gone 99 0 R "
        "/NotDict 75 0 R /FS 77 0 R /ES 78 0 R /T1s 80 0 R /CFFd 81 0 R /SymD 83 0 R >>");
  b.obj(12, "<< /Type /Font /Subtype /Type1 >>");
  b.obj(13, "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [] >>");
  b.obj(14, "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode 40 0 R /DescendantFonts [41 0 R] >>");
  b.obj(15, "<< /Type /Font /Subtype /type0 /BaseFont /Helvetica >>");
  b.obj(16, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.obj(17, "<< /Type /Font /Subtype /Type1 /Encoding 18 0 R >>");
  b.obj(18, "<< /Differences [65 /B] >>");
  b.obj(20, stream_body("/Subtype /Image /Width 1 /Height 1 /Filter [/FlateDecode /jbig2decode] "
                        "/DecodeParms [null << /JBIG2Globals 22 0 R >>]",
                        "x"));
  b.obj(21, stream_body("/Subtype /Image /Width 2 /Height 2", "xxxx"));
  b.obj(22, stream_body("", "globals"));
  b.obj(30, "<< /MCID 3 >>");
  b.obj(40, stream_body("", tounicode_cmap("<0000> <FFFF>", "0041", "0058")));
  b.obj(41, "<< /Type /Font /Subtype /CIDFontType2 /ToUnicode 42 0 R >>");
  b.obj(42, stream_body("", tounicode_cmap("<0000> <FFFF>", "0041", "0059")));
  const std::string descriptor_t1 = "/FontDescriptor << /FontName /CMR10 /FontFile 52 0 R >>";
  b.obj(50, "<< /Type /Font /Subtype /Type1 /BaseFont /CMR10 " + descriptor_t1 + " >>");
  b.obj(52, stream_body("/Length1 120", type1_program()));
  b.obj(53, "<< /Subtype /Type1 /Encoding << /Differences [12 /A] >> " + descriptor_t1 + " >>");
  b.obj(54, "<< /Subtype /Type1 /Encoding /WinAnsiEncoding " + descriptor_t1 + " >>");
  b.obj(55, "<< /Subtype /Type1 /Encoding << /BaseEncoding /StandardEncoding /Differences [12 /A] >> " + descriptor_t1 +
                " >>");
  b.obj(56, "<< /Subtype /Type1 /ToUnicode 57 0 R " + descriptor_t1 + " >>");
  b.obj(57, stream_body("", tounicode_cmap("<00> <FF>", "0B", "005A")));
  b.obj(58, "<< /Subtype /Type1 /FontDescriptor 61 0 R >>");
  b.obj(59, "<< /Subtype /Type1 /Encoding 60 0 R " + descriptor_t1 + " >>");
  b.obj(60, "<< /Differences [12 /A] >>");
  b.obj(61, "<< /FontName /TestCFF /FontFile3 63 0 R >>");
  b.obj(62, "<< /Subtype /Type1 /FontDescriptor << /FontFile3 64 0 R >> >>");
  b.obj(63, stream_body("/Subtype /Type1C", read_fixture("custom_encoding.cff")));
  b.obj(64, stream_body("/Subtype /Type1C", read_fixture("standard_encoding.cff")));
  // A ToUnicode that maps every code from FirstChar to LastChar, one that
  // maps nothing, and a partial one over a CFF program.
  b.obj(65,
        "<< /Subtype /Type1 /FirstChar 11 /LastChar 12 /Widths [500 500] /ToUnicode 66 0 R " + descriptor_t1 + " >>");
  b.obj(66, stream_body("",
                        "1 begincodespacerange <00> <FF> endcodespacerange\n"
                        "1 beginbfrange <0B> <0C> <0058> endbfrange\n"));
  b.obj(67, "<< /Subtype /Type1 /ToUnicode 68 0 R " + descriptor_t1 + " >>");
  b.obj(68, stream_body("", "begincmap 1 begincodespacerange <00> <FF> endcodespacerange endcmap"));
  b.obj(69, "<< /Subtype /Type1 /ToUnicode 57 0 R /FontDescriptor 61 0 R >>");
  // Symbolic standard fonts: not embedded (one with Differences by
  // reference), and embedded.
  b.obj(70, "<< /Subtype /Type1 /BaseFont /Symbol >>");
  b.obj(71, "<< /Subtype /TrueType /BaseFont /ABCDEF+ZapfDingbats,Bold /Encoding 72 0 R >>");
  b.obj(72, "<< /Differences [65 /a35] >>");
  b.obj(73, "<< /Subtype /TrueType /BaseFont /Symbol /FontDescriptor << /FontFile2 74 0 R >> >>");
  b.obj(74, stream_body("", "not a font program"));
  b.obj(75, "42");
  b.obj(76, "<< /Font << /Direct << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
  // Dictionaries written as streams, read by their dictionary: a font, an
  // /Encoding (over StandardEncoding, and over a program's built-in
  // encoding), a descriptor with a program, one with a program for Symbol.
  b.obj(77, stream_body("/Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /B] >>", ""));
  b.obj(78, "<< /Subtype /Type1 /Encoding 79 0 R >>");
  b.obj(79, stream_body("/Differences [65 /B]", "ignored"));
  b.obj(80, "<< /Subtype /Type1 /Encoding 79 0 R " + descriptor_t1 + " >>");
  b.obj(81, "<< /Subtype /Type1 /FontDescriptor 82 0 R >>");
  b.obj(82, stream_body("/FontName /TestCFF /FontFile3 63 0 R", ""));
  b.obj(83, "<< /Subtype /TrueType /BaseFont /Symbol /FontDescriptor 84 0 R >>");
  b.obj(84, stream_body("/FontFile2 74 0 R", ""));
  return b.finish();
}

// A document whose object 10 is the resource dictionary the tests read.
class ResourceDictTest : public ::testing::Test {
 protected:
  void open(const std::string& pdf) {
    auto opened = testing::open_text(pdf);
    ASSERT_TRUE(opened.has_value());
    doc = *opened;
    auto obj = doc->getobj_shared(10);
    ASSERT_TRUE(obj.has_value());
    holder = *obj;
    dict = std::shared_ptr<const PdfDict>(holder, holder->if_dict());
    ASSERT_TRUE(dict);
  }
  PDFDocument::Ptr doc;
  SharedObject holder;
  std::shared_ptr<const PdfDict> dict;
};

class ResourcesTest : public ResourceDictTest {
 protected:
  void SetUp() override { open(resources_pdf()); }
};

constexpr const char* kNoFont = "<no font>";

struct FontCase {
  const char* label;
  std::string name;
  std::uint32_t code;
  std::optional<std::string> text;  // kNoFont: the name finds no font
};

class FontLookup : public ResourcesTest, public ::testing::WithParamInterface<FontCase> {};

TEST_P(FontLookup, TextOfACode) {
  const FontCase& c = GetParam();
  PageRunCaches caches(doc.get(), true);
  Resources res(dict, doc.get(), &caches);
  SharedFont font = res.font(name(c.name));
  if (c.text == kNoFont) {
    EXPECT_EQ(font, nullptr);
    return;
  }
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->to_unichr(c.code), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FontLookup,
    ::testing::Values(
        FontCase{"standard", "F1", 'A', "A"}, FontCase{"not_a_dictionary", "Bad", 'A', kNoFont},
        FontCase{"missing", "F9", 'A', kNoFont},
        // A Type0 font without descendants is still built, as a composite font.
        FontCase{"type0_no_descendant", "FT0", 0x41, std::nullopt},
        // The Type0 font's ToUnicode wins over its descendant's.
        FontCase{"type0_tounicode", "FT0b", 0x41, "X"},
        // Subtype compares case-sensitively: a simple font.
        FontCase{"lower_case_type0", "Low", 'A', "A"}, FontCase{"direct_dictionary", "Direct", 'A', "A"},
        FontCase{"encoding_reference", "Dif", 'A', "B"},
        // Names match on their bytes: the content lexer gives /F#e9 as
        // "F\uFFFD" and /G#c3#a9 as "G\u00E9"; "F\u00E9" is /F#c3#a9.
        FontCase{"latin1_name", "F\uFFFD", 'A', "A"}, FontCase{"utf8_name", "G\u00E9", 'A', "A"},
        FontCase{"utf8_spelling_of_latin1", "F\u00E9", 'A', kNoFont},
        // The built-in encoding of the embedded program is the base...
        FontCase{"type1_builtin_ligature", "T1", 12, "\uFB01"}, FontCase{"type1_builtin_quote", "T1", 92, "\u201C"},
        FontCase{"type1_builtin_unassigned", "T1", 'A', "A"},
        FontCase{"type1_builtin_replaces_standard", "T1", '{', "\u2013"},
        FontCase{"type1_differences_on_top", "T1d", 12, "A"}, FontCase{"type1_differences_base", "T1d", 11, "\uFB00"},
        FontCase{"type1_encoding_reference", "T1r", 12, "A"}, FontCase{"type1_reference_base", "T1r", 123, "\u2013"},
        FontCase{"cff_builtin", "CFF", 92, "\u201C"}, FontCase{"cff_builtin_dash", "CFF", 124, "\u2014"},
        FontCase{"cff_standard", "CFFs", 'A', "A"},
        // ...except where the font names its encoding or maps to Unicode.
        FontCase{"named_encoding", "T1w", 0x93, "\u201C"},
        FontCase{"named_encoding_no_builtin", "T1w", 11, std::nullopt},
        FontCase{"base_encoding", "T1b", 11, std::nullopt}, FontCase{"base_encoding_differences", "T1b", 12, "A"},
        // A ToUnicode map overrides the program's encoding code by code;
        // the codes it leaves out keep the program's text.
        FontCase{"tounicode", "T1u", 11, "Z"}, FontCase{"tounicode_leaves_out", "T1u", 12, "\uFB01"},
        FontCase{"tounicode_leaves_out_dash", "T1u", 123, "\u2013"}, FontCase{"cff_tounicode", "CFFu", 11, "Z"},
        FontCase{"cff_tounicode_leaves_out", "CFFu", 92, "\u201C"},
        // One that maps every declared code leaves the program unread:
        // a code outside FirstChar..LastChar keeps StandardEncoding.
        FontCase{"tounicode_covers", "T1f", 12, "Y"}, FontCase{"tounicode_covers_rest", "T1f", 92, "\\"},
        // One that maps nothing counts as absent.
        FontCase{"tounicode_empty", "T1e", 12, "\uFB01"},
        // Symbol and Zapf Dingbats not embedded: their own encoding is the
        // base, also under Differences given by reference.
        FontCase{"symbol_builtin", "Sym", 0xD9, "\u2227"}, FontCase{"dingbats_differences", "Zd", 65, "\u2605"},
        FontCase{"dingbats_differences_base", "Zd", 0x34, "\u2714"}, FontCase{"symbol_embedded", "SymE", 'A', "A"},
        FontCase{"unreadable_object", "Gone", 'A', kNoFont},
        FontCase{"object_not_a_dictionary", "NotDict", 'A', kNoFont},
        // Written as streams, read by their dictionaries.
        FontCase{"font_as_stream", "FS", 'A', "B"}, FontCase{"encoding_as_stream", "ES", 'A', "B"},
        FontCase{"encoding_as_stream_over_builtin", "T1s", 'A', "B"},
        FontCase{"encoding_as_stream_builtin_base", "T1s", 12, "\uFB01"},
        FontCase{"descriptor_as_stream", "CFFd", 92, "\u201C"},
        FontCase{"symbol_descriptor_as_stream_embedded", "SymD", 'A', "A"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ResourcesTest, ProgramIsReadOnlyWhenToUnicodeLeavesDeclaredCodesOut) {
  const PdfDict& fonts = *(*doc->getobj_shared(11))->if_dict();
  const std::size_t program = type1_program().size();
  struct Case {
    const char* name;
    bool reads_program;
  };
  for (const Case& c : {Case{"T1u", true}, Case{"T1f", false}, Case{"T1e", true}, Case{"T1", true}}) {
    SCOPED_TRACE(c.name);
    SharedObject font_obj = *doc->resolve_shared(*fonts.get(c.name));
    const PdfDict& spec = *font_obj->if_dict();
    const BuiltFont built = build_font(c.name, spec, doc.get());
    EXPECT_EQ(built.program_bytes, c.reads_program ? program : 0u);
    // The font's weight is what it holds, not what was read for it.
    EXPECT_EQ(built.weight, built.font->own_bytes());
    // Without built-in encodings nothing is read, whatever the ToUnicode.
    EXPECT_EQ(build_font(c.name, spec, doc.get(), false).program_bytes, 0u);
  }
}

TEST_F(ResourcesTest, FontsAreBuiltAtFirstLookupOncePerObjectAndName) {
  PageRunCaches caches(doc.get(), false);
  Resources res(dict, doc.get(), &caches);
  SharedFont f1 = res.font(name("F1"));
  EXPECT_EQ(res.font(name("F1")), f1);
  EXPECT_EQ(res.fonts_built(), 1u);
  EXPECT_EQ(res.entries_loaded(), 1u);
  // The same object under another name is another font: it is named
  // after its resource.
  SharedFont f2 = res.font(name("F2"));
  EXPECT_NE(f2, f1);
  EXPECT_EQ(f1->fontname(), "F1");
  EXPECT_EQ(f2->fontname(), "F2");
  EXPECT_EQ(res.fonts_built(), 2u);
  // A failed lookup is remembered too.
  EXPECT_EQ(res.font(name("Bad")), nullptr);
  EXPECT_EQ(res.font(name("Bad")), nullptr);
  EXPECT_EQ(res.entries_loaded(), 3u);
}

// A font entry whose object cannot be read says why, with the object in
// the notice's field (out of its cause); an entry that is not a
// reference, or no entry at all, has nothing to say.
TEST_F(ResourcesTest, UnreadableFontObjectsSayWhy) {
  PageRunCaches caches(doc.get(), true);
  Resources res(dict, doc.get(), &caches);
  for (const char* n : {"Gone", "NotDict", "Bad", "F9", "F1"}) res.font(n);
  const std::string shown = "; its text" + std::string(kShownWithoutFont);
  const PageNotice* gone = res.unreadable_font("Gone");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->message(), "font /Gone (object 99) cannot be read: PDF object not found: 99" + shown);
  EXPECT_EQ(gone->cause_text(), "font /Gone cannot be read: PDF object not found" + shown);
  EXPECT_EQ(gone->object, 99u);
  ASSERT_NE(res.unreadable_font("NotDict"), nullptr);
  EXPECT_EQ(res.unreadable_font("NotDict")->message(),
            "font /NotDict (object 75) cannot be read: not a dictionary" + shown);
  for (const char* n : {"Bad", "F9", "F1", "Never"}) EXPECT_EQ(res.unreadable_font(n), nullptr) << n;
}

TEST_F(ResourcesTest, FontCacheSpansPageRunsOnlyWithCaching) {
  for (bool caching : {true, false}) {
    SCOPED_TRACE(caching);
    const std::size_t before = doc->font_cache().insertions();
    PageRunCaches page1(doc.get(), caching);
    Resources page_res(dict, doc.get(), &page1);
    SharedFont font = page_res.font(name("T1"));
    // A form of the same page run names the same object: no new build.
    Resources form_res(dict, doc.get(), &page1);
    EXPECT_EQ(form_res.font(name("T1")), font);
    EXPECT_EQ(form_res.fonts_built(), 0u);
    // The next page run shares it only through the document's cache.
    PageRunCaches page2(doc.get(), caching);
    Resources next(dict, doc.get(), &page2);
    EXPECT_EQ(next.font(name("T1")) == font, caching);
    EXPECT_EQ(next.fonts_built(), caching ? 0u : 1u);
    EXPECT_EQ(doc->font_cache().insertions() - before, caching ? 1u : 0u);
  }
  // A font written directly in a /Font written directly in a dictionary
  // no object holds has no object to share by.
  const SharedObject direct_obj = *doc->getobj_shared(76);
  const auto direct_dict = std::shared_ptr<const PdfDict>(direct_obj, direct_obj->if_dict());
  PageRunCaches caches(doc.get(), true);
  Resources a(direct_dict, doc.get(), &caches), b(direct_dict, doc.get(), &caches);
  EXPECT_NE(a.font(name("Direct")), b.font(name("Direct")));
  // Read from an object (pages sharing their /Resources), it is shared by
  // that object, across page runs too, and by no other object.
  Resources c(direct_dict, doc.get(), &caches, 76), d(direct_dict, doc.get(), &caches, 76);
  const SharedFont direct = c.font(name("Direct"));
  EXPECT_EQ(d.font(name("Direct")), direct);
  EXPECT_EQ(d.fonts_built(), 0u);
  PageRunCaches next_run(doc.get(), true);
  Resources e(direct_dict, doc.get(), &next_run, 76), f(direct_dict, doc.get(), &next_run, 77);
  EXPECT_EQ(e.font(name("Direct")), direct);
  EXPECT_NE(f.font(name("Direct")), direct);
  // A /Font that is an object of its own holds its fonts, whatever holds it.
  Resources g(dict, doc.get(), &caches), h(dict, doc.get(), &next_run);
  const SharedFont held_by_font_map = g.font(name("Direct"));
  EXPECT_EQ(h.font(name("Direct")), held_by_font_map);
  EXPECT_EQ(h.fonts_built(), 0u);
}

// A font written directly where no object holds it reads its /Widths into
// a table: the font holds the table, not a copy of the array. Entries no
// font can look up are not read, so a /Widths of a million entries leaves
// a font light enough for the font cache.
TEST(DirectFonts, HoldTheirWidthsAsATableUpToTheLastCode) {
  std::string widths;
  for (int i = 0; i < 1000000; ++i) widths += "600 ";
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "<< /Font << /Wide << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /Widths [" + widths +
               "] >> >> >>");
  auto doc = testing::open_text(b.finish());
  ASSERT_TRUE(doc.has_value());
  const SharedObject obj = *(*doc)->getobj_shared(3);
  PageRunCaches caches(doc->get(), true);
  Resources res(std::shared_ptr<const PdfDict>(obj, obj->if_dict()), doc->get(), &caches);
  const SharedFont font = res.font(name("Wide"));
  ASSERT_TRUE(font);
  EXPECT_DOUBLE_EQ(font->char_width('A'), 0.6);
  std::size_t bytes = font->own_bytes();
  for (const PDFCIDFont::SharedTable& t : font->shared_tables()) bytes += t.bytes;
  EXPECT_LT(bytes, std::size_t{4} << 20);
}

// A font written directly is filed by the nearest object holding it and
// its place there, wherever it is written: in /Font, in an ExtGState's
// /Font (the ExtGState written in the resources, an object of its own, or
// its /Font array an object), in a form's resources written in its stream
// dictionary. Every content that reads it, on every page run, then takes
// the one font; no two places share one. Resources no object holds build
// their own, but for the fonts an object inside them holds.
TEST(DirectFonts, AreFiledByTheirHolderAndPlace) {
  // A font whose width of 'A' tells where it was written.
  const auto font = [](int width) {
    return "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /Widths [" + std::to_string(width) +
           "] >>";
  };
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(10, "<< /Font << /F1 " + font(100) + " >> /ExtGState << /G1 << /Font [" + font(200) +
                " 12] >> /G2 11 0 R /G3 << /Font 12 0 R >> >> >>");
  b.obj(11, "<< /Font [" + font(300) + " 10] >>");
  b.obj(12, "[" + font(400) + " 9]");
  b.obj(13, stream_body("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /Font << /F1 " + font(500) +
                            " >> /ExtGState << /G1 << /Font [" + font(600) + " 8] >> >> >>",
                        ""));
  auto opened = testing::open_text(b.finish());
  ASSERT_TRUE(opened.has_value());
  const PDFDocument::Ptr doc = *opened;
  const SharedObject resources = *doc->getobj_shared(10);
  const SharedObject form = *doc->getobj_shared(13);
  const auto page_dict = std::shared_ptr<const PdfDict>(resources, resources->if_dict());
  const auto form_dict = std::shared_ptr<const PdfDict>(form, form->if_stream()->get("Resources")->if_dict());
  struct Case {
    const char* what;
    std::shared_ptr<const PdfDict> dict;
    std::uint32_t objid;
    const char* entry;
    bool gs;  // found by an ExtGState name, else by a /Font name
    const char* name;
    double width;
    bool held_inside;  // by an object inside the resources
  } cases[] = {
      {"/Font of a resources object", page_dict, 10, "", false, "F1", 0.1, false},
      {"ExtGState written in it", page_dict, 10, "", true, "G1", 0.2, false},
      {"ExtGState object", page_dict, 10, "", true, "G2", 0.3, true},
      {"ExtGState's /Font an object", page_dict, 10, "", true, "G3", 0.4, true},
      {"/Font of a form's own resources", form_dict, 13, "Resources", false, "F1", 0.5, false},
      {"ExtGState of a form's own resources", form_dict, 13, "Resources", true, "G1", 0.6, false},
  };
  const auto lookup = [](Resources& res, const Case& c) {
    return c.gs ? res.gstate_font(c.name).font : res.font(c.name);
  };
  std::vector<SharedFont> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two page runs, each running the content twice.
    PageRunCaches run1(doc.get(), true), run2(doc.get(), true);
    Resources a(c.dict, doc.get(), &run1, c.objid, c.entry), b2(c.dict, doc.get(), &run1, c.objid, c.entry);
    Resources d(c.dict, doc.get(), &run2, c.objid, c.entry);
    const SharedFont first = lookup(a, c);
    ASSERT_NE(first, nullptr);
    EXPECT_DOUBLE_EQ(first->char_width('A'), c.width);
    EXPECT_EQ(lookup(b2, c), first);
    EXPECT_EQ(lookup(d, c), first);
    EXPECT_EQ(a.fonts_built() + b2.fonts_built() + d.fonts_built(), 1u);
    EXPECT_EQ(std::find(seen.begin(), seen.end(), first), seen.end()) << "shared with another place";
    seen.push_back(first);
    // Resources no object holds.
    PageRunCaches run3(doc.get(), true);
    Resources e(c.dict, doc.get(), &run3), f(c.dict, doc.get(), &run3);
    const SharedFont own = lookup(e, c);
    EXPECT_DOUBLE_EQ(own->char_width('A'), c.width);
    EXPECT_EQ(lookup(f, c) == own, c.held_inside);
  }
}

// A font's widths are read one way whoever reads them: the font from its
// own dictionary, or its builder into tables shared by the object holding
// the arrays (or kept by the font alone). /W first, /Widths when /W gives
// no width; /W and /W2 up to kMaxFontCid, /Widths for its first
// kMaxWidthsArrayEntries entries.
TEST(FontWidths, OneReadingForTheFontAndItsBuilder) {
  std::string long_array = "[";
  for (int i = 0; i < 100000; ++i) long_array += "600 ";
  long_array += "]";
  struct Case {
    const char* what;
    std::string entries;
    std::vector<std::pair<std::uint32_t, double>> widths;  // CID, width in text space
  } cases[] = {
      {"/W", "/W [1 [700 800]]", {{1, 0.7}, {2, 0.8}, {3, 1.0}}},
      {"/W empty: /Widths", "/W [] /Widths [250] /FirstChar 1", {{1, 0.25}, {2, 1.0}}},
      {"/W without a width: /Widths", "/W [5] /Widths [250] /FirstChar 1", {{1, 0.25}}},
      {"/W over /Widths", "/W [1 [700]] /Widths [250] /FirstChar 1", {{1, 0.7}}},
      {"/W range past the bound", "/W [65534 4294967295 500]", {{65534, 0.5}, {65535, 0.5}, {65536, 1.0}}},
      {"long /W array", "/W [0 " + long_array + "]", {{0, 0.6}, {65535, 0.6}, {65536, 1.0}, {99999, 1.0}}},
      {"long /Widths", "/FirstChar 0 /Widths " + long_array, {{0, 0.6}, {65535, 0.6}, {65536, 1.0}}},
      {"neither", "/FirstChar 0", {{0, 1.0}}},
  };
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  std::uint32_t objid = 10;
  for (const Case& c : cases) b.obj(objid++, "<< /Type /Font /Subtype /Type1 " + c.entries + " >>");
  auto opened = testing::open_text(b.finish());
  ASSERT_TRUE(opened.has_value());
  const PDFDocument::Ptr doc = *opened;
  objid = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SharedObject obj = *doc->getobj_shared(objid);
    const PdfDict& spec = *obj->if_dict();
    const SharedFont own = PDFCIDFont::create(spec);
    const SharedFont shared = build_font("F", spec, doc.get(), true, nullptr, false, objid++).font;
    const SharedFont alone = build_font("F", spec, doc.get()).font;
    EXPECT_EQ(shared->widths(), own->widths());
    EXPECT_EQ(alone->widths(), own->widths());
    EXPECT_LE(own->widths().size(), std::uint64_t{kMaxWidthsArrayEntries});
    for (const auto& [cid, width] : c.widths) {
      EXPECT_DOUBLE_EQ(own->char_width(cid), width) << cid;
      EXPECT_DOUBLE_EQ(shared->char_width(cid), width) << cid;
    }
  }
}

TEST_F(ResourcesTest, ThreadsSharingTheFontCacheGetTheSameText) {
  static constexpr const char* kNames[] = {"F1", "F2", "FT0b", "Dif", "T1", "T1d", "CFF", "T1u", "F\uFFFD", "G\u00E9"};
  // Every font's text for every byte code, on one page run of `d`.
  auto texts = [](const PDFDocument& d) {
    SharedObject obj = *d.getobj_shared(10);
    PageRunCaches caches(&d, true);
    Resources res(std::shared_ptr<const PdfDict>(obj, obj->if_dict()), &d, &caches);
    std::vector<std::optional<std::string>> out;
    for (const char* n : kNames) {
      SharedFont font = res.font(name(n));
      for (std::uint32_t code = 0; code < 256; ++code) out.push_back(font->to_unichr(code));
    }
    return out;
  };
  const auto expected = texts(*doc);
  // Eight threads on a fresh document race to build and file the same
  // fonts, then read them from the filled cache.
  auto fresh = testing::open_text(resources_pdf());
  ASSERT_TRUE(fresh.has_value());
  const PDFDocument& shared = **fresh;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::vector<std::optional<std::string>>> results(8);
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&r, &texts, &shared] { r = texts(shared); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
  }
  EXPECT_EQ(shared.font_cache().size(), std::size(kNames));
}

TEST_F(ResourcesTest, EncodingReferenceSharesTheDocumentsMap) {
  PageRunCaches caches1(doc.get(), false), caches2(doc.get(), false);
  Resources r1(dict, doc.get(), &caches1), r2(dict, doc.get(), &caches2);
  SharedFont a = r1.font(name("Dif")), b = r2.font(name("Dif"));
  ASSERT_NE(a, b);
  EXPECT_EQ(a->cid2unicode(), b->cid2unicode());
  EXPECT_NE(a->cid2unicode(), nullptr);
}

TEST_F(ResourcesTest, WithoutADocumentReferencesAreMissing) {
  Resources res(dict, nullptr, nullptr);
  EXPECT_EQ(res.font(name("F1")), nullptr);
  EXPECT_EQ(res.xobject(name("Im1")), nullptr);
  EXPECT_EQ(res.property_list(name("P1")), nullptr);
  EXPECT_NE(res.property_list(name("P\uFFFD")), nullptr);
  // A stream given directly keeps its DecodeParms as they are.
  PdfDict parms_holder;
  PDFStream image(PdfDict::from_entries({{"Filter", PDFObject::name("JBIG2Decode")},
                                         {"DecodeParms", PdfDict::from_entries({{"JBIG2Globals", PDFObjRef{22, 0}}})}}),
                  Bytes{1});
  auto direct =
      std::make_shared<const PdfDict>(PdfDict::from_entries({{"XObject", PdfDict::from_entries({{"I", image}})}}));
  Resources direct_res(direct, nullptr, nullptr);
  ASSERT_NE(direct_res.xobject(name("I")), nullptr);
  EXPECT_EQ(*direct_res.xobject(name("I")), image);
  EXPECT_EQ(Resources(nullptr, nullptr, nullptr).dict().size(), 0u);
}

TEST_F(ResourcesTest, XObjectsAndPropertyListsByNameBytes) {
  Resources res(dict, doc.get(), nullptr);
  const PDFStream* im = res.xobject(name("Im1"));
  ASSERT_NE(im, nullptr);
  // The globals reference is replaced by the stream; the null stays.
  const PdfArray* parms = im->get("DecodeParms")->if_array();
  ASSERT_NE(parms, nullptr);
  ASSERT_EQ(parms->size(), 2u);
  EXPECT_TRUE((*parms)[0].is_null());
  const PDFObject* globals = (*parms)[1].if_dict()->get("JBIG2Globals");
  ASSERT_NE(globals->if_stream(), nullptr);
  EXPECT_EQ(as_chars(globals->if_stream()->get_rawdata()), "globals");
  EXPECT_EQ(res.xobject(name("Im1")), im);
  EXPECT_EQ(im->objid, 20u);

  ASSERT_NE(res.xobject(name("Im\uFFFD")), nullptr);
  EXPECT_EQ(res.xobject(name("Im\u00E9")), nullptr);
  EXPECT_EQ(res.xobject(name("Num")), nullptr);
  const PDFObject* p = res.property_list(name("P\uFFFD"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p->if_dict()->get("MCID")->if_int(), 7);
  const PDFObject* p1 = res.property_list(name("P1"));
  ASSERT_NE(p1, nullptr);
  EXPECT_EQ(*p1->if_dict()->get("MCID")->if_int(), 3);
  EXPECT_EQ(res.property_list(name("P2")), nullptr);
  EXPECT_EQ(res.entries_loaded(), 7u);
}

TEST(ResourceHelpers, Jbig2FilterTest) {
  const auto with_filter = [](PDFObject filter) {
    return PDFStream(PdfDict::from_entries({{"Filter", std::move(filter)}}), Bytes{});
  };
  EXPECT_TRUE(stream_has_jbig2_filter(with_filter(PDFObject::name("JBIG2Decode"))));
  EXPECT_TRUE(stream_has_jbig2_filter(with_filter(PdfArray{PDFObject(1), PDFObject::name("jbig2DECODE")})));
  EXPECT_FALSE(stream_has_jbig2_filter(with_filter(PDFObject::name("JBIG2"))));
  EXPECT_FALSE(stream_has_jbig2_filter(with_filter(PDFObject::string("JBIG2Decode"))));
  EXPECT_FALSE(stream_has_jbig2_filter(PDFStream()));
}

std::size_t count_nodes(const PDFObject& o) {
  std::size_t n = 1;
  if (const PdfArray* a = o.if_array()) {
    for (const PDFObject& e : *a) n += count_nodes(e);
  }
  if (const PdfDict* d = o.if_dict()) {
    for (const auto& e : *d) n += count_nodes(e.second);
  }
  return n;
}

TEST(ResourceHelpers, DecodeParmsWalksAreBounded) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  // A cycle, and a chain of arrays each naming the next twice: 2^60 nodes
  // unbounded.
  b.obj(5, "[5 0 R << /JBIG2Globals 6 0 R >>]");
  b.obj(6, stream_body("", "g"));
  for (std::uint32_t i = 10; i < 70; ++i) {
    b.obj(i, "[" + std::to_string(i + 1) + " 0 R " + std::to_string(i + 1) + " 0 R]");
  }
  b.obj(70, "<< /JBIG2Globals 6 0 R >>");
  std::string refs, big;
  for (int i = 0; i < 200; ++i) refs += "81 0 R ";
  for (int i = 0; i < 100; ++i) big += "[1 2] ";
  b.obj(80, "[" + refs + "]");
  b.obj(81, "[" + big + "]");
  auto doc = testing::open_text(b.finish());
  ASSERT_TRUE(doc.has_value());

  PDFObject cycle = resolve_decode_parms(PDFObjRef{5, 0}, **doc);
  const PdfArray* arr = cycle.if_array();
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ((*arr)[0], PDFObject(PDFObjRef{5, 0}));  // the way back stays a reference
  EXPECT_NE((*arr)[1].if_dict()->get("JBIG2Globals")->if_stream(), nullptr);

  PDFObject wide = resolve_decode_parms(PDFObjRef{10, 0}, **doc);
  EXPECT_LE(count_nodes(wide), kMaxDecodeParmsNodes);
  // One large object named many times is copied only while the copies fit.
  PDFObject many = resolve_decode_parms(PDFObjRef{80, 0}, **doc);
  EXPECT_LE(count_nodes(many), kMaxDecodeParmsNodes);
  EXPECT_GT(count_nodes(many), 400u);  // a copy fits, the rest stay references
  // Unresolvable references stay.
  EXPECT_EQ(resolve_decode_parms(PDFObjRef{99, 0}, **doc), PDFObject(PDFObjRef{99, 0}));
}

// ---------------------------------------------------------------- tables built from shared objects

std::string numbers(int n, int from) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::to_string(from + i) + " ";
  return out;
}

// Fonts naming shared objects: a /Widths array (5), a /W array (6), a
// ToUnicode stream (7); and a font with tables of its own (Own).
std::string shared_tables_pdf() {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources 10 0 R >>");
  b.obj(5, "[" + numbers(300, 100) + "]");
  b.obj(6, "[0 [" + numbers(300, 100) + "]]");
  b.obj(7, stream_body("", tounicode_cmap("<0000> <FFFF>", "0041", "0058")));
  b.obj(8, stream_body("", tounicode_cmap("<00> <FF>", "41", "005A")));
  b.obj(10,
        "<< /Font << /A 11 0 R /B 12 0 R /C 13 0 R /T 14 0 R /U 15 0 R /Own 17 0 R /N1 18 0 R /N2 18 0 R "
        "/D1 19 0 R /D2 20 0 R /J1 23 0 R /J2 24 0 R /X1 26 0 R /X2 27 0 R >> >>");
  const std::string simple = "<< /Type /Font /Subtype /Type1 /FirstChar 32 /Widths 5 0 R /ToUnicode 7 0 R >>";
  b.obj(11, simple);
  b.obj(12, simple);
  b.obj(13, "<< /Type /Font /Subtype /Type1 /FirstChar 0 /Widths 5 0 R >>");
  const std::string type0 =
      "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode 7 0 R /DescendantFonts [16 0 R] >>";
  b.obj(14, type0);
  b.obj(15, type0);
  b.obj(16, "<< /Type /Font /Subtype /CIDFontType2 /W 6 0 R >>");
  b.obj(17, "<< /Type /Font /Subtype /Type1 /FirstChar 0 /Widths [" + numbers(300, 100) + "] /ToUnicode 8 0 R >>");
  // Arrays written in the dictionaries: a font named twice (18); Type0
  // fonts sharing a descendant object (21), and a DescendantFonts array
  // object (25); a Type0 font (26) whose descendant is written inside it,
  // itself the descendant of another (27), which reads 26's own /W.
  b.obj(18, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /Widths [" + numbers(300, 100) + "] >>");
  const std::string shared_descendant = "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts ";
  b.obj(19, shared_descendant + "[21 0 R] >>");
  b.obj(20, shared_descendant + "[21 0 R] >>");
  b.obj(21, "<< /Type /Font /Subtype /CIDFontType2 /W [0 [" + numbers(300, 100) + "]] >>");
  b.obj(23, shared_descendant + "25 0 R >>");
  b.obj(24, shared_descendant + "25 0 R >>");
  b.obj(25, "[<< /Type /Font /Subtype /CIDFontType2 /W [0 [" + numbers(300, 200) + "]] >>]");
  b.obj(26, shared_descendant + "[<< /Subtype /CIDFontType2 /W [0 [100]] >>] /W [0 [900]] >>");
  b.obj(27, shared_descendant + "[26 0 R] >>");
  return b.finish();
}

class SharedTablesTest : public ResourceDictTest {
 protected:
  void SetUp() override { open(shared_tables_pdf()); }
  static const UnicodeMap* tounicode_map(const SharedFont& f) {
    const auto* m =
        f->unicode_map() ? std::get_if<std::shared_ptr<const UnicodeMap>>(&f->unicode_map()->variant()) : nullptr;
    return m ? m->get() : nullptr;
  }
};

// Fonts built from one array or one stream hold one table, across page
// runs that build their own fonts; a table is built per object and per
// value of the font its reading depends on (FirstChar for /Widths, the
// highest code for ToUnicode).
TEST_F(SharedTablesTest, FontsNamingOneObjectShareItsTable) {
  PageRunCaches run1(doc.get(), false), run2(doc.get(), false);
  Resources r1(dict, doc.get(), &run1), r2(dict, doc.get(), &run2);
  SharedFont a = r1.font("A"), b = r1.font("B"), a2 = r2.font("A"), c = r1.font("C"), t = r1.font("T"),
             u = r2.font("U");
  ASSERT_TRUE(a && b && a2 && c && t && u);
  EXPECT_NE(a, a2);
  EXPECT_EQ(&a->widths(), &b->widths());
  EXPECT_EQ(&a->widths(), &a2->widths());
  EXPECT_EQ(a->widths().size(), 300u);
  EXPECT_NE(&a->widths(), &c->widths());
  EXPECT_DOUBLE_EQ(a->char_width(32), 0.1);
  EXPECT_DOUBLE_EQ(c->char_width(0), 0.1);
  EXPECT_EQ(&t->widths(), &u->widths());
  EXPECT_DOUBLE_EQ(t->char_width(299), 0.399);

  ASSERT_NE(tounicode_map(a), nullptr);
  EXPECT_EQ(tounicode_map(a), tounicode_map(b));
  EXPECT_EQ(tounicode_map(a), tounicode_map(a2));
  EXPECT_EQ(tounicode_map(t), tounicode_map(u));
  EXPECT_NE(tounicode_map(a), tounicode_map(t));  // one-byte codes against two-byte ones
  EXPECT_EQ(a->to_unichr(0x41), "X");
  EXPECT_EQ(t->to_unichr(0x41), "X");
  EXPECT_TRUE(a->has_tounicode());
  EXPECT_EQ(a->shared_tables().size(), 2u);
  // Widths for FirstChar 32 and 0, one W array, ToUnicode for 0xFF and
  // 0xFFFF, and the descendant T and U share.
  EXPECT_EQ(doc->font_tables().builds(), 6u);
}

// Worker threads of one document, each on its own page run, build the
// same fonts at once: each table is built once and every font holds it.
TEST_F(SharedTablesTest, ThreadsBuildEachTableOnce) {
  constexpr int kThreads = 8;
  std::vector<std::vector<SharedFont>> fonts(kThreads);
  std::vector<std::thread> threads;
  for (auto& mine : fonts) {
    threads.emplace_back([&mine, this] {
      PageRunCaches run(doc.get(), false);
      Resources res(dict, doc.get(), &run);
      for (const char* n : {"A", "B", "T", "U"}) mine.push_back(res.font(n));
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& mine : fonts) {
    ASSERT_EQ(mine.size(), 4u);
    EXPECT_EQ(&mine[0]->widths(), &fonts[0][0]->widths());
    EXPECT_EQ(&mine[2]->widths(), &fonts[0][2]->widths());
    EXPECT_EQ(tounicode_map(mine[1]), tounicode_map(fonts[0][0]));
    EXPECT_EQ(tounicode_map(mine[3]), tounicode_map(fonts[0][2]));
  }
  // The tables above, and the descendant T and U share.
  EXPECT_EQ(doc->font_tables().builds(), 5u);
}

// What a page's fonts hold is counted once per font and once per shared
// table, from the first content that finds a font to the end of the page
// run (the interpreter holds every font it selects until then). A font
// that would take the page past its bound is built bare for that page run,
// without widths or ToUnicode map; other page runs with room build it
// whole.
TEST_F(SharedTablesTest, PageFontBoundBuildsLaterFontsBare) {
  std::size_t a_bytes = 0, ab_bytes = 0;
  {
    PageRunCaches run(doc.get(), true);
    Resources res(dict, doc.get(), &run);
    res.font("A");
    a_bytes = run.font_bytes();
    SharedFont b = res.font("B");
    ab_bytes = run.font_bytes();
    // B shares both of A's tables: only its own bytes are added.
    EXPECT_EQ(ab_bytes - a_bytes, b->own_bytes());
    {
      Resources form(dict, doc.get(), &run);
      form.font("B");
      EXPECT_EQ(run.font_bytes(), ab_bytes);
    }
    EXPECT_EQ(run.font_bytes(), ab_bytes);
  }
  PageRunCaches run(doc.get(), true, nullptr, ab_bytes + 64);
  {
    Resources res(dict, doc.get(), &run);
    SharedFont a = res.font("A"), b = res.font("B"), own = res.font("Own");
    EXPECT_EQ(a->widths().size(), 300u);
    EXPECT_EQ(b->to_unichr(0x41), "X");
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->widths().empty());
    EXPECT_FALSE(own->has_tounicode());
    EXPECT_EQ(own->to_unichr(0x41), "A");  // StandardEncoding, not the ToUnicode's Z
    EXPECT_DOUBLE_EQ(own->char_width(0), 1.0);
    EXPECT_EQ(res.font("Own"), own);
    EXPECT_EQ(run.bare_fonts(), 1u);
    EXPECT_EQ(run.first_bare_font(), "Own");
    EXPECT_LE(run.font_bytes(), ab_bytes + 64 + own->own_bytes());
  }
  // The contents that found them are gone; the page still holds them.
  EXPECT_GE(run.font_bytes(), ab_bytes);
  {
    Resources form(dict, doc.get(), &run);
    EXPECT_EQ(form.font("Own")->widths().size(), 0u) << "still past the bound";
  }
  // The bare font was this page run's alone: the document's cache and the
  // next page run have the whole font.
  PageRunCaches next(doc.get(), true);
  Resources res(dict, doc.get(), &next);
  SharedFont own = res.font("Own");
  EXPECT_EQ(own->widths().size(), 300u);
  EXPECT_EQ(own->to_unichr(0x41), "Z");
  EXPECT_EQ(next.bare_fonts(), 0u);
}

// Fonts naming one embedded CMap stream share the CMap read from it (with
// the stream it uses, read once too); a page run out of room builds the
// font bare, reading its codes by the stream's CMapName.
class EmbeddedCMapTest : public ResourceDictTest {
 protected:
  void SetUp() override {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources 10 0 R >>");
    b.obj(5, stream_body("/Type /CMap /CMapName /Test-H /UseCMap 6 0 R",
                         "begincodespacerange <00> <FF> endcodespacerange begincidrange <20> <7E> 1 endcidrange"));
    b.obj(6, stream_body("/Type /CMap /CMapName /Base-H", "begincidchar <0041> 65 endcidchar"));
    b.obj(10, "<< /Font << /A 11 0 R /B 12 0 R >> >>");
    const std::string type0 =
        "<< /Type /Font /Subtype /Type0 /Encoding 5 0 R /DescendantFonts [<< /Subtype /CIDFontType2 >>] >>";
    b.obj(11, type0);
    b.obj(12, type0);
    open(b.finish());
  }
};

TEST_F(EmbeddedCMapTest, FontsNamingOneStreamShareItsCMap) {
  PageRunCaches run1(doc.get(), false), run2(doc.get(), false);
  Resources r1(dict, doc.get(), &run1), r2(dict, doc.get(), &run2);
  SharedFont a = r1.font("A"), b = r1.font("B"), a2 = r2.font("A");
  ASSERT_TRUE(a && b && a2);
  ASSERT_NE(a->cmap().if_cmap(), nullptr);
  EXPECT_EQ(a->cmap().if_cmap(), b->cmap().if_cmap());
  EXPECT_EQ(a->cmap().if_cmap(), a2->cmap().if_cmap());
  EXPECT_EQ(a->decode(as_bytes(std::string("\x20\x41\x00\x41", 4))), (std::vector<std::uint32_t>{1, 34, 65}));
  EXPECT_EQ(doc->font_tables().builds(), 1u);
  EXPECT_EQ(a->shared_tables().size(), 1u);
  EXPECT_TRUE(a->show_notices().empty());

  PageRunCaches tight(doc.get(), false, nullptr, 1);
  Resources r3(dict, doc.get(), &tight);
  SharedFont bare = r3.font("A");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->decode(as_bytes(std::string("\x20\x41"))), std::vector<std::uint32_t>{});
  EXPECT_TRUE(bare->show_notices().empty());
  EXPECT_EQ(tight.bare_fonts(), 1u);
}

// Width arrays written in a dictionary are shared as those given by
// reference are, keyed by the object that holds them; one font object
// named under several names is one font when it has a name of its own.
TEST_F(SharedTablesTest, InlineArraysAreSharedByTheObjectHoldingThem) {
  PageRunCaches run1(doc.get(), false), run2(doc.get(), false);
  Resources r1(dict, doc.get(), &run1), r2(dict, doc.get(), &run2);
  SharedFont n1 = r1.font("N1"), n2 = r1.font("N2"), n1b = r2.font("N1");
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(r1.fonts_built(), 1u);
  EXPECT_EQ(n1->fontname(), "Helvetica");
  EXPECT_NE(n1b, n1);
  EXPECT_EQ(&n1b->widths(), &n1->widths());
  EXPECT_EQ(n1->widths().size(), 300u);

  SharedFont d1 = r1.font("D1"), d2 = r2.font("D2"), j1 = r1.font("J1"), j2 = r2.font("J2");
  EXPECT_EQ(&d1->widths(), &d2->widths());
  EXPECT_EQ(&j1->widths(), &j2->widths());
  EXPECT_NE(&d1->widths(), &j1->widths());
  EXPECT_DOUBLE_EQ(d1->char_width(299), 0.399);
  EXPECT_DOUBLE_EQ(j2->char_width(299), 0.499);

  // Object 26 holds two arrays: its descendant's, and its own.
  SharedFont x1 = r1.font("X1"), x2 = r1.font("X2");
  EXPECT_DOUBLE_EQ(x1->char_width(0), 0.1);
  EXPECT_DOUBLE_EQ(x2->char_width(0), 0.9);
  // Five width tables, and the descendant objects 21 and 26, each read
  // once for the fonts naming them (kept while one of them lives).
  EXPECT_EQ(doc->font_tables().builds(), 7u);
  EXPECT_EQ(d1->shared_tables().size(), 1u);
}

// Once a font did not fit in the page's bound, every later font new to
// the page is built bare at once: no table of its own is built for it.
TEST_F(SharedTablesTest, FontsPastThePageBoundAreNotBuiltWhole) {
  PageRunCaches run(doc.get(), true, nullptr, 1);
  Resources res(dict, doc.get(), &run);
  SharedFont a = res.font("A");
  EXPECT_TRUE(a->widths().empty());
  const std::size_t builds = doc->font_tables().builds();
  EXPECT_EQ(builds, 2u);  // A's widths and ToUnicode, built for the whole font that did not fit
  for (const char* n : {"N1", "D1", "X1"}) {
    SharedFont f = res.font(n);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->widths().empty()) << n;
  }
  // D1's descendant object is read once for the bare fonts; no widths.
  EXPECT_EQ(doc->font_tables().builds(), builds + 1);
  EXPECT_EQ(run.bare_fonts(), 4u);
  EXPECT_EQ(run.first_bare_font(), "A");
}

TEST(FontCacheTest, EvictsLeastRecentlyUsedByCountAndWeight) {
  FontCache cache(2, 100);
  auto font = [] { return PDFCIDFont::create(PdfDict()); };
  SharedFont a = font(), b = font(), c = font();
  cache.insert(1, "F", a, 10);
  cache.insert(2, "F", b, 10);
  EXPECT_EQ(cache.get(1, "F"), a);  // 1 is now the most recent
  cache.insert(3, "F", c, 10);
  EXPECT_EQ(cache.get(2, "F"), nullptr);
  EXPECT_EQ(cache.get(1, "F"), a);
  EXPECT_EQ(cache.get(1, "G"), nullptr);
  cache.insert(4, "F", b, 85);  // over the count: 3 goes, the weight is 95
  EXPECT_EQ(cache.get(3, "F"), nullptr);
  EXPECT_EQ(cache.weight(), 95u);
  cache.insert(5, "F", c, 20);  // over the weight: 1 and 4 go
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.weight(), 20u);
  cache.insert(6, "F", a, 101);  // heavier than the whole bound: not kept
  EXPECT_EQ(cache.get(6, "F"), nullptr);
  cache.insert(5, "F", a, 5);  // replaces
  EXPECT_EQ(cache.get(5, "F"), a);
  EXPECT_EQ(cache.weight(), 5u);
  EXPECT_EQ(cache.insertions(), 6u);
}

TEST(FormContentCacheTest, DecodesEachFormOncePerPageRun) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(2, stream_body("/Filter /FlateDecode", testing::zlib_compress(std::string(100, 'a'))));
  b.obj(3, stream_body("/Filter /FlateDecode", "not zlib"));
  b.obj(4, stream_body("", std::string(60, 'b')));
  auto opened = testing::open_text(b.finish());
  ASSERT_TRUE(opened.has_value());
  const PDFDocument& doc = **opened;
  auto stream = [&](std::uint32_t id) {
    PDFStream s = *doc.getobj(id)->if_stream();
    s.set_objid(id, 0);
    return s;
  };
  const PDFStream s2 = stream(2), s3 = stream(3), s4 = stream(4);

  FormContentCache cache(8, 150);
  auto c2 = cache.content(s2, &doc).bytes;
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(c2->size(), 100u);
  EXPECT_EQ(cache.content(s2, &doc).bytes, c2);
  EXPECT_EQ(cache.decodes(), 1u);
  // Damaged data is decoded once too, whatever it gives.
  auto c3 = cache.content(s3, &doc).bytes;
  EXPECT_EQ(cache.content(s3, &doc).bytes, c3);
  EXPECT_EQ(cache.decodes(), 2u);
  // Over the byte bound the least recently used content goes.
  (void)cache.content(s4, &doc);
  EXPECT_LE(cache.bytes(), 150u);
  (void)cache.content(s2, &doc);
  EXPECT_EQ(cache.decodes(), 4u);
  EXPECT_EQ(cache.bytes_decoded(), 260u + (c3 ? c3->size() : 0u));
  // A stream of no object is decoded every time.
  PDFStream loose(PdfDict(), Bytes{'q'});
  (void)cache.content(loose, nullptr);
  (void)cache.content(loose, nullptr);
  EXPECT_EQ(cache.decodes(), 6u);
}

// A content decoded short of its data keeps its cut in the cache: a later
// run of the same form, given a larger limit, reads the same bytes and is
// told of the cut too. The limit it was held to says which cut.
TEST(FormContentCacheTest, KeepsTheCutWithTheContent) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(2, stream_body("", std::string(100, 'a')));
  b.obj(3, stream_body("/Filter /FlateDecode", testing::zlib_compress(std::string(100, 'a'))));
  auto opened = testing::open_text(b.finish());
  ASSERT_TRUE(opened.has_value());
  const PDFDocument& doc = **opened;
  struct Case {
    std::size_t first_limit;
    std::size_t size;
    bool bound_reached;
  };
  const Case cases[] = {{40, 40, true}, {100, 100, false}, {kMaxDecodedStreamBytes, 100, false}};
  for (const std::uint32_t id : {2u, 3u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(id) + " " + std::to_string(c.first_limit));
      PDFStream s = *doc.getobj(id)->if_stream();
      s.set_objid(id, 0);
      FormContentCache cache(8, 1000);
      const FormContentCache::Content first = cache.content(s, &doc, nullptr, c.first_limit);
      const FormContentCache::Content again = cache.content(s, &doc, nullptr, kMaxDecodedStreamBytes);
      EXPECT_EQ(cache.decodes(), 1u);
      for (const FormContentCache::Content& got : {first, again}) {
        ASSERT_NE(got.bytes, nullptr);
        EXPECT_EQ(got.bytes, first.bytes);
        EXPECT_EQ(got.bytes->size(), c.size);
        EXPECT_EQ(got.cuts.bound_reached, c.bound_reached);
        EXPECT_FALSE(got.cuts.stream_cut);
      }
    }
  }
}

}  // namespace
}  // namespace marlven
