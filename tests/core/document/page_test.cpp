// Pages: attributes of a built page, inheritance, the page tree walk with
// its fallback scan, content streams, the page index and the page cache.
#include <gtest/gtest.h>

#include "document/document.hpp"
#include "parser/pdf_parser.hpp"
#include "pdf_builder.hpp"

namespace marlven {
namespace {

using testing::as_string;
using testing::open_text;
using testing::PdfBuilder;
using testing::stream_body;

PdfDict dict_of(const std::string& text) {
  auto obj = PDFParser::from_bytes(as_bytes(text)).parse_object();
  EXPECT_TRUE(obj.has_value());
  return *obj->if_dict();
}

TEST(PageAttributes, FromAttrs) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(5, "[0 0 100 200.5]");
  b.obj(6, "<< /Font << /F1 7 0 R >> >>");
  b.obj(7, "90");
  auto doc = open_text(b.finish());
  ASSERT_TRUE(doc.has_value());
  const PDFDocument& d = **doc;

  struct Case {
    std::string attrs;
    std::int64_t rotate;
    double user_unit;
  };
  const Case rotations[] = {
      {"/Rotate -90", 270, 1.0},
      {"/Rotate 450", 90, 1.0},
      {"/Rotate -450", -90, 1.0},
      {"/Rotate 720", 0, 1.0},
      {"/Rotate 90.0", 0, 1.0},
      {"/Rotate 7 0 R", 0, 1.0},
      {"/Rotate 9223372036854775807", (INT64_MIN + 359) % 360, 1.0},
      {"/UserUnit 2", 0, 2.0},
      {"/UserUnit /Big", 0, 1.0},
      {"/UserUnit -0.5", 0, -0.5},
  };
  for (const Case& c : rotations) {
    SCOPED_TRACE(c.attrs);
    auto page = PDFPage::from_attrs(3, dict_of("<< /MediaBox [0 0 10 10] " + c.attrs + " >>"),
                                    PageLabel{std::make_shared<const std::string>("L"), 'D', 2}, d);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->rotate, c.rotate);
    EXPECT_EQ(page->user_unit, c.user_unit);
    ASSERT_TRUE(page->label.has_value());
    EXPECT_EQ(page->label->text(), "L2");
    EXPECT_EQ(page->pageid, 3u);
  }

  const PdfError missing = PdfError::syntax("MediaBox missing or malformed");
  for (const char* bad : {"", "/MediaBox [0 0 612]", "/MediaBox [0 0 7 0 R 1]", "/MediaBox [0 0 (a) 1]",
                          "/MediaBox 99 0 R", "/MediaBox 7 0 R"}) {
    SCOPED_TRACE(bad);
    auto page = PDFPage::from_attrs(3, dict_of(std::string("<< ") + bad + " >>"), std::nullopt, d);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), missing);
  }

  auto page = PDFPage::from_attrs(
      3,
      dict_of("<< /MediaBox 5 0 R /CropBox [1 2 3 4 5] /TrimBox [1 2 3 4 5] /BleedBox [612 792 0 0] "
              "/ArtBox [1 2 3 4] /Resources 6 0 R /Annots 8 0 R >>"),
      std::nullopt, d);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->mediabox, (PageBox{0, 0, 100, 200.5}));
  EXPECT_EQ(page->cropbox, page->mediabox);
  EXPECT_FALSE(page->trimbox.has_value());
  EXPECT_EQ(page->bleedbox, (PageBox{612, 792, 0, 0}));  // kept as stored
  EXPECT_EQ(page->artbox, (PageBox{1, 2, 3, 4}));
  EXPECT_TRUE(page->resources.contains("Font"));
  EXPECT_EQ(page->annots, PDFObject(PDFObjRef{8, 0}));
  EXPECT_TRUE(page->contents.empty());
  for (const char* res : {"/Resources 99 0 R", "/Resources 7 0 R", ""}) {
    auto p = PDFPage::from_attrs(3, dict_of(std::string("<< /MediaBox [0 0 1 1] ") + res + " >>"), std::nullopt, d);
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->resources.empty()) << res;
  }
}

// Walks every page of the iterator: the page ids, or -1 for an error item.
std::vector<std::int64_t> walk(const PDFDocument& doc, std::vector<PDFPage>* pages = nullptr) {
  std::vector<std::int64_t> out;
  PageIterator it = PDFPage::create_pages(doc);
  while (auto item = it.next()) {
    if (*item) {
      out.push_back((*item)->pageid);
      if (pages) pages->push_back(std::move(**item));
    } else {
      out.push_back(-1);
    }
  }
  return out;
}

TEST(PageTree, InheritanceAndOrder) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R /MediaBox [0 0 5 5] >>");
  b.obj(2, "<< /Type /Pages /Kids [10 0 R 3 0 R 11 0 R 12 0 R] /Rotate 90 /Resources << /R 1 >> >>");
  b.obj(3,
        "<< /type /Pages /Kids [13 14 0 R << /Type /Page /MediaBox [0 0 1 1] >> /Name 2 0 R] /Rotate 180 "
        "/MediaBox [0 0 30 30] >>");
  b.obj(10, "<< /Type /Page >>");
  b.obj(11, "<< /Type /Page /Rotate 0 /MediaBox [0 0 11 11] >>");
  b.obj(12, "<< /Type /Page /Parent 2 0 R >>");
  b.obj(13, "<< /Type /Page >>");
  b.obj(14, "<< /type /Page /Resources << /Own 1 >> >>");
  auto doc = open_text(b.finish());
  ASSERT_TRUE(doc.has_value());
  std::vector<PDFPage> pages;
  EXPECT_EQ(walk(**doc, &pages), (std::vector<std::int64_t>{10, 13, 14, 11, 12}));
  ASSERT_EQ(pages.size(), 5u);
  struct Want {
    std::int64_t rotate;
    double width;
    bool root_resources;
  };
  const Want want[] = {{90, 5, true}, {180, 30, true}, {180, 30, false}, {0, 11, true}, {90, 5, true}};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pages[i].rotate, want[i].rotate);
    EXPECT_EQ((*pages[i].mediabox)[2], want[i].width);
    EXPECT_EQ(pages[i].resources.contains("R"), want[i].root_resources);
  }
  // The index agrees with the walk, and builds the same pages by position.
  const PageIndex& index = (*doc)->page_index();
  ASSERT_EQ(index.len(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    auto page = PDFPage::get_page_by_index(**doc, i);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->pageid, pages[i].pageid);
    EXPECT_EQ(page->rotate, pages[i].rotate);
    EXPECT_EQ(page->mediabox, pages[i].mediabox);
  }
  auto boxes = (*doc)->page_mediaboxes();
  ASSERT_TRUE(boxes.has_value());
  EXPECT_EQ((*boxes)[1], (PageBox{0, 0, 30, 30}));
  EXPECT_EQ(PDFPage::get_page_by_index(**doc, 5).error(), PdfError::invalid_argument("page index out of range"));
}

TEST(PageTree, FallbackScan) {
  struct Case {
    const char* name;
    std::string catalog;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      // Pages given directly, missing, or a tree whose nodes do not load:
      // every /Type /Page object in ascending number, without inheritance.
      {"direct Pages", "<< /Type /Catalog /Pages << /Type /Pages /Kids [20 0 R] >> >>", {-1, 20, 21}},
      {"no Pages", "<< /Type /Catalog >>", {-1, 20, 21}},
      {"unloadable tree", "<< /Type /Catalog /Pages 99 0 R >>", {-1, 20, 21}},
      // A tree whose single page fails ends after that error (neither its
      // own box nor its parent's is usable).
      {"failing tree page", "<< /Type /Catalog /Pages 4 0 R >>", {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b;
    b.obj(1, c.catalog);
    b.obj(4, "<< /Type /Pages /Kids [5 0 R] /MediaBox [0 0 9] >>");
    b.obj(5, "<< /type /Page /MediaBox [1 2] >>");
    b.obj(19, "<< /Type /Page >>");
    b.obj(20, "<< /Type /Page /MediaBox [0 0 20 20] >>");
    b.obj(21, "<< /Type /Page /MediaBox [0 0 21 21] /Parent 4 0 R >>");
    auto doc = open_text(b.finish());
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(walk(**doc), c.want);
    const std::size_t indexed = (*doc)->page_index().len();
    EXPECT_EQ(indexed, c.want.size() == 1 ? 1u : 3u);
  }
}

TEST(PageTree, NodesWrittenAsStreams) {
  // A page (or a Pages node) written as a stream: its dictionary is the
  // node's, in the tree walk, the page index and the search for pages
  // alike; its data means nothing.
  struct Case {
    const char* name;
    std::string catalog;
    std::string pages;
  };
  const Case cases[] = {
      {"page tree", "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {"Pages node as a stream", "<< /Type /Catalog /Pages 2 0 R >>",
       stream_body("/Type /Pages /Kids [3 0 R] /Count 1", "")},
      {"search for page objects", "<< /Type /Catalog >>", "<< /Type /Pages /Kids [] /Count 0 >>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b;
    b.obj(1, c.catalog);
    b.obj(2, c.pages);
    b.obj(3, stream_body("/Type /Page /Parent 2 0 R /MediaBox [0 0 200 130] /Contents 4 0 R", "q Q"));
    b.obj(4, stream_body("", "BT ET"));
    auto doc = open_text(b.finish());
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(walk(**doc), std::vector<std::int64_t>{3});
    ASSERT_EQ((*doc)->page_index().len(), 1u);
    auto page = PDFPage::get_page_by_index(**doc, 0);
    ASSERT_TRUE(page.has_value()) << page.error().message();
    EXPECT_EQ(page->mediabox, (PageBox{0, 0, 200, 130}));
    std::string content;
    for (const auto& bytes : PDFPage::decode_contents(page->attrs, **doc).streams) content += as_string(bytes);
    EXPECT_EQ(content, "BT ET");
    auto boxes = (*doc)->page_mediaboxes();
    ASSERT_TRUE(boxes.has_value());
    EXPECT_EQ(*boxes, std::vector<PageBox>{(PageBox{0, 0, 200, 130})});
  }
}

TEST(PageTree, CyclesAndDepth) {
  // A node that lists a kid twice and its own ancestor yields each page once.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R 3 0 R 4 0 R] /MediaBox [0 0 1 1] >>");
  b.obj(3, "<< /Type /Page >>");
  b.obj(4, "<< /Type /Pages /Kids [2 0 R 5 0 R 3 0 R] >>");
  b.obj(5, "<< /Type /Page >>");
  auto doc = open_text(b.finish());
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(walk(**doc), (std::vector<std::int64_t>{3, 5}));

  // A chain of Pages nodes far deeper than any real tree ends cleanly.
  PdfBuilder deep;
  deep.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  constexpr std::uint32_t kDepth = 1500;
  for (std::uint32_t id = 2; id < 2 + kDepth; ++id) {
    deep.obj(id, "<< /Type /Pages /Kids [" + std::to_string(id + 1) + " 0 R] /MediaBox [0 0 1 1] >>");
  }
  deep.obj(2 + kDepth, "<< /Type /Page >>");
  auto deep_doc = open_text(deep.finish(), 0);
  ASSERT_TRUE(deep_doc.has_value());
  // The page sits below the depth bound, so the tree yields nothing and the
  // scan finds it without inherited attributes.
  EXPECT_EQ(walk(**deep_doc), (std::vector<std::int64_t>{-1}));
  EXPECT_EQ((*deep_doc)->page_index().len(), 1u);
}

TEST(PageContents, StreamsInOrder) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /MediaBox [0 0 1 1] >>");
  b.obj(3, "<< /Type /Page /Contents [6 0 R 99 0 R 8 0 R 9 0 R] >>");
  b.obj(4, "<< /Type /Page /Contents << /Length 0 >> >>");
  b.obj(5, "<< /Type /Page /Contents 7 0 R >>");
  b.obj(6, stream_body("", "first"));
  b.obj(7, stream_body("/Filter /FlateDecode", testing::zlib_compress("packed")));
  b.obj(8, stream_body("", "second"));
  b.obj(9, "(not a stream)");
  auto doc = open_text(b.finish());
  ASSERT_TRUE(doc.has_value());
  std::vector<PDFPage> pages;
  walk(**doc, &pages);
  ASSERT_EQ(pages.size(), 3u);
  auto c0 = PDFPage::decode_contents(pages[0].attrs, **doc).streams;
  ASSERT_EQ(c0.size(), 2u);
  EXPECT_EQ(as_string(c0[0]), "first");
  EXPECT_EQ(as_string(c0[1]), "second");
  EXPECT_TRUE(PDFPage::decode_contents(pages[1].attrs, **doc).streams.empty());
  auto c2 = PDFPage::decode_contents(pages[2].attrs, **doc).streams;
  ASSERT_EQ(c2.size(), 1u);
  EXPECT_EQ(as_string(c2[0]), "packed");
}

TEST(PageIndexTest, MediaboxesAndErrors) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] >>");
  b.obj(3, "<< /Type /Page /MediaBox [0 0 3 3] >>");
  b.obj(4, "<< /Type /Page >>");
  b.obj(5, "<< /Type /Page /MediaBox [0 0 5 5] >>");
  auto doc = open_text(b.finish());
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)->page_index().len(), 3u);
  EXPECT_EQ((*doc)->page_mediaboxes().error(), PdfError::syntax("page index 1: MediaBox missing or malformed"));
  EXPECT_TRUE((*doc)->get_page_cached(0).has_value());
  EXPECT_EQ((*doc)->get_page_cached(1).error(), PdfError::syntax("page index 1: MediaBox missing or malformed"));
  EXPECT_EQ((*doc)->get_page_cached(3).error(), PdfError::invalid_argument("page index out of range"));
  EXPECT_EQ((*doc)->page_cache_size(), 1u);
  // A cache hit hands out the same shared page.
  EXPECT_EQ(*(*doc)->get_page_cached(0), *(*doc)->get_page_cached(0));
}

// The stand-in of a page that cannot be loaded, by index and from the
// walk alike: empty, numbered by its tree entry's object, boxed by the
// nearest usable MediaBox above it, else US Letter. An unreadable page
// names its damage, not a missing object.
TEST(PageStandIn, NearestUsableInheritedBoxElseLetter) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /MediaBox [0 0 300 400] >>");
  b.obj(3, "<< /Type /Pages /Kids [4 0 R 5 0 R] /MediaBox /Bad >>");
  b.obj(4, "<< /Type /Page /MediaBox [0 0 3 3] >>");
  b.obj(5, "<< /Type /Page /MediaBox [0 0 5 5 >>");  // unreadable: the array ends at >>
  b.obj(6, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  auto doc = open_text(b.finish());
  ASSERT_TRUE(doc.has_value());
  const auto loaded = PDFPage::get_page_by_index(**doc, 1);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), ErrorKind::SyntaxError);
  EXPECT_TRUE(
      loaded.error().text().starts_with("page index 1: page object 5 cannot be read: invalid token at position "))
      << loaded.error().text();
  EXPECT_TRUE(loaded.error().text().ends_with(": unexpected keyword: DictEnd")) << loaded.error().text();

  const PDFPage by_index = PDFPage::stand_in_by_index(**doc, 1);
  EXPECT_EQ(by_index.pageid, 5u);
  EXPECT_EQ(by_index.mediabox, (PageBox{0, 0, 300, 400}));  // /Bad skipped
  EXPECT_EQ(by_index.cropbox, by_index.mediabox);
  EXPECT_EQ(by_index.rotate, 0);
  EXPECT_TRUE(by_index.attrs.empty());
  EXPECT_TRUE(by_index.resources.empty());
  EXPECT_TRUE(PDFPage::decode_contents(by_index.attrs, **doc).streams.empty());

  PageIterator it = PDFPage::create_pages(**doc);
  ASSERT_TRUE(it.next()->has_value());
  const auto walked = it.next();
  ASSERT_TRUE(walked && !walked->has_value());
  EXPECT_EQ(walked->error(), loaded.error());

  // What a batch call processes there: that stand-in, with the cause.
  const PageOrStandIn batch = PDFPage::get_page_or_stand_in(**doc, 1);
  EXPECT_FALSE(batch.content_kept);
  EXPECT_EQ(batch.cause, loaded.error());
  EXPECT_EQ(batch.page.pageid, 5u);
  EXPECT_EQ(batch.page.mediabox, by_index.mediabox);
  EXPECT_TRUE(batch.page.attrs.empty());

  // Without a usable box above it: US Letter.
  EXPECT_EQ(PDFPage::stand_in(5, nullptr, **doc).mediabox, kStandInPageBox);
  EXPECT_EQ(kStandInPageBox, (PageBox{0, 0, 612, 792}));
}

// A page whose dictionary reads but whose MediaBox cannot be used keeps
// its content in a batch call, read with the stand-in's box (the nearest
// usable one above it, else US Letter); one-page loads still fail. A sound
// page comes as get_page_by_index builds it, without a cause.
TEST(PageStandIn, BadBoxKeepsTheContent) {
  struct Case {
    const char* what;
    const char* own;     // the page's MediaBox entry
    const char* parent;  // the Pages node's
    PageBox box;         // what the page is read with
    bool kept;
  };
  const PageBox letter = kStandInPageBox;
  const Case cases[] = {
      {"sound", "/MediaBox [0 0 200 300]", "", {0, 0, 200, 300}, false},
      {"exponent", "/MediaBox [0 0 1e2 792]", "", letter, true},
      {"three_numbers", "/MediaBox [0 0 612]", "", letter, true},
      {"five_numbers", "/MediaBox [0 0 612 792 0]", "", letter, true},
      {"six_numbers", "/MediaBox [0 0 612 792 0 0]", "", letter, true},
      {"a_name", "/MediaBox [0 0 612 /x]", "", letter, true},
      {"nan", "/MediaBox [0 0 nan 792]", "", letter, true},
      {"missing", "", "", letter, true},
      {"reference_to_a_name", "/MediaBox 9 0 R", "/MediaBox /Bad", letter, true},
      // A usable box above it is the page's own, as in one-page loads.
      {"inherited", "/MediaBox [0 0 612]", "/MediaBox [0 0 300 400]", {0, 0, 300, 400}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, std::string("<< /Type /Pages /Kids [3 0 R] /Count 1 ") + c.parent + " >>");
    b.obj(3, std::string("<< /Type /Page /Parent 2 0 R /Rotate 90 /Resources << /Font << >> >> /Contents 4 0 R ") +
                 c.own + " >>");
    b.obj(4, stream_body("", "BT ET"));
    b.obj(9, "/Name");
    auto doc = open_text(b.finish());
    ASSERT_TRUE(doc.has_value());
    const PageOrStandIn got = PDFPage::get_page_or_stand_in(**doc, 0);
    EXPECT_EQ(got.content_kept, c.kept);
    EXPECT_EQ(got.page.mediabox, c.box);
    EXPECT_EQ(got.page.cropbox, c.box);
    EXPECT_EQ(got.page.pageid, 3u);
    EXPECT_EQ(got.page.rotate, 90);
    EXPECT_TRUE(got.page.resources.contains("Font"));
    EXPECT_EQ(PDFPage::decode_contents(got.page.attrs, **doc).streams.size(), 1u);
    const auto single = PDFPage::get_page_by_index(**doc, 0);
    if (c.kept) {
      EXPECT_EQ(got.cause, PdfError::syntax("page index 0: MediaBox missing or malformed"));
      ASSERT_FALSE(single.has_value());
      EXPECT_EQ(single.error(), *got.cause);
    } else {
      EXPECT_FALSE(got.cause.has_value());
      ASSERT_TRUE(single.has_value());
      EXPECT_EQ(single->mediabox, got.page.mediabox);
    }
  }
}

TEST(PageCacheTest, LeastRecentlyUsedOrder) {
  auto page = std::make_shared<const PDFPage>();
  {
    PageCache cache(64);
    for (std::size_t p = 0; p <= 64; ++p) cache.insert(p, page);
    EXPECT_EQ(cache.get(0), nullptr);
    EXPECT_NE(cache.get(1), nullptr);
    EXPECT_EQ(cache.size(), 64u);
  }
  {
    PageCache cache(64);
    for (std::size_t p = 0; p < 64; ++p) cache.insert(p, page);
    EXPECT_NE(cache.get(0), nullptr);
    cache.insert(64, page);
    EXPECT_NE(cache.get(0), nullptr);
    EXPECT_EQ(cache.get(1), nullptr);
  }
  {
    PageCache cache(0);
    cache.insert(0, page);
    EXPECT_EQ(cache.get(0), nullptr);
    EXPECT_EQ(cache.size(), 0u);
  }
  {
    // Replacing a position makes it the newest.
    PageCache cache(2);
    auto other = std::make_shared<const PDFPage>();
    cache.insert(0, page);
    cache.insert(1, page);
    cache.insert(0, other);
    cache.insert(2, page);
    EXPECT_EQ(cache.get(0), other);
    EXPECT_EQ(cache.get(1), nullptr);
  }
}

}  // namespace
}  // namespace marlven
