// Batch page extraction with images: files numbered in page order whatever
// the number of workers, a broken selected page, and the notices of the
// output budget, of the name clash bound and of images left out or short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "api/images.hpp"
#include "api/process.hpp"
#include "arena/page_arena.hpp"
#include "device/page_aggregator.hpp"
#include "document/pdf_builder.hpp"
#include "image/export.hpp"
#include "interp/resource_manager.hpp"
#include "model/limits.hpp"

namespace marlven {
namespace {

namespace fs = std::filesystem;
using testing::PdfBuilder;
using testing::stream_body;

// One page per image name, each drawing its own 1 x 1 grey image; the page
// at `broken` has no MediaBox.
std::string image_pages(const std::vector<std::string>& names, int broken = -1, bool unreadable = false) {
  PdfBuilder b;
  std::string kids;
  for (std::size_t i = 0; i < names.size(); ++i) kids += std::to_string(10 + 3 * i) + " 0 R ";
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(names.size()) + " >>");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto id = static_cast<std::uint32_t>(10 + 3 * i);
    const bool bad = static_cast<int>(i) == broken;
    const std::string box = !bad ? "/MediaBox [0 0 10 10] " : unreadable ? "/MediaBox [0 0 10 10 " : "";
    b.obj(id, "<< /Type /Page /Parent 2 0 R " + box + "/Resources << /XObject << /" + names[i] + " " +
                  std::to_string(id + 2) + " 0 R >> >> /Contents " + std::to_string(id + 1) + " 0 R >>");
    b.obj(id + 1, stream_body("", "q 10 0 0 10 0 0 cm /" + names[i] + " Do Q"));
    b.obj(id + 2, stream_body("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                              "/ColorSpace /DeviceGray",
                              std::string(1, static_cast<char>('a' + i))));
  }
  return b.finish();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> listing(const fs::path& d) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(d)) out.insert(e.path().filename().string());
  return out;
}

TEST(PagesWithImages, NumberedInPageOrderOnAnyPool) {
  const std::vector<std::string> names = {"A", "B", "C", "D", "E", "F", "G", "H"};
  auto doc = testing::open_text(image_pages(names));
  ASSERT_TRUE(doc.has_value());
  const fs::path base = fs::temp_directory_path() / ("marlven-pages-images-" + std::to_string(::getpid()));
  fs::remove_all(base);
  std::set<std::string> expected;
  for (std::size_t i = 0; i < names.size(); ++i) expected.insert(names[i] + "_" + std::to_string(i + 1) + ".bmp");
  for (std::size_t threads : {1, 3, 8}) {
    const fs::path dir = base / std::to_string(threads);
    auto pages = extract_pages_with_images_with_threads(**doc, ExtractOptions{}, dir.string(), threads);
    ASSERT_TRUE(pages.has_value()) << pages.error().message();
    EXPECT_EQ(pages->pages.size(), names.size());
    EXPECT_TRUE(pages->notices.empty());
    EXPECT_EQ(listing(dir), expected) << threads << " threads";
  }
  // A second run into a folder adds files: each taken name is stepped
  // over, the numbers still increasing in page order.
  auto again = extract_pages_with_images_with_threads(**doc, ExtractOptions{}, (base / "1").string(), 3);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  std::set<std::string> both = expected;
  for (std::size_t i = 0; i < names.size(); ++i) both.insert(names[i] + "_" + std::to_string(i + 2) + ".bmp");
  EXPECT_EQ(listing(base / "1"), both);
  // A selected page whose dictionary cannot be read is an empty stand-in
  // with a notice; one without a MediaBox keeps its content (and its
  // image) under the stand-in's box. The other pages and their images
  // come back, numbered in page order.
  for (const bool unreadable : {true, false}) {
    SCOPED_TRACE(unreadable ? "unreadable" : "no MediaBox");
    auto broken = testing::open_text(image_pages(names, 3, unreadable));
    ASSERT_TRUE(broken.has_value());
    ExtractOptions all;
    all.page_numbers = std::vector<std::size_t>{0, 1, 2, 3, 4};
    const fs::path dir = base / (unreadable ? "unreadable" : "no_box");
    auto stood = extract_pages_with_images_with_threads(**broken, all, dir.string(), 4);
    ASSERT_TRUE(stood.has_value()) << stood.error().message();
    ASSERT_EQ(stood->pages.size(), 5u);
    const LTPage& damaged = stood->pages[3];
    EXPECT_EQ(damaged.pageid, 4);
    EXPECT_EQ(damaged.container.items.empty(), unreadable);
    EXPECT_EQ(damaged.rotate, 0.0);
    EXPECT_EQ(damaged.box().x1, 612.0);
    EXPECT_EQ(damaged.box().y1, 792.0);
    ASSERT_EQ(damaged.notices.size(), 1u);
    EXPECT_EQ(damaged.notices[0].kind, NoticeKind::PageNotLoaded);
    for (std::size_t i : {0, 1, 2, 4}) EXPECT_TRUE(stood->pages[i].notices.empty()) << i;
    EXPECT_EQ(listing(dir), unreadable
                                ? (std::set<std::string>{"A_1.bmp", "B_2.bmp", "C_3.bmp", "E_4.bmp"})
                                : (std::set<std::string>{"A_1.bmp", "B_2.bmp", "C_3.bmp", "D_4.bmp", "E_5.bmp"}));
  }
  fs::remove_all(base);
}

// An image that finds every name up to the clash bound taken is left out,
// and its page says so; the next image of the call goes on numbering.
TEST(PagesWithImages, NameClashBoundLeavesANotice) {
  const std::vector<std::string> names = {"A", "B"};
  auto doc = testing::open_text(image_pages(names));
  ASSERT_TRUE(doc.has_value());
  const fs::path dir = fs::temp_directory_path() / ("marlven-images-clash-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A_1 .. A_4 taken: with a bound of 4, A (numbers 1 to 4) gives up, and
  // B takes number 5. One name fewer and A would find 4 free.
  for (int i = 1; i <= 4; ++i)
    ::close(::open((dir / ("A_" + std::to_string(i) + ".bmp")).c_str(), O_CREAT | O_WRONLY, 0644));
  auto r = extract_pages_with_images_with_threads(**doc, ExtractOptions{}, dir.string(), 2, kMaxImageExportBytes, 4);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->pages.size(), 2u);
  ASSERT_EQ(r->pages[0].notices.size(), 1u);
  const PageNotice& n = r->pages[0].notices[0];
  EXPECT_EQ(n, PageNotice(NoticeKind::ImageNameClash, 1, 4, "A"));
  EXPECT_EQ(n.message(), "page 1: image A was not written: 4 file names in a row were taken in the output folder");
  EXPECT_FALSE(n.result_usable());
  EXPECT_TRUE(r->pages[1].notices.empty());
  std::set<std::string> files = listing(dir);
  EXPECT_EQ(files, (std::set<std::string>{"A_1.bmp", "A_2.bmp", "A_3.bmp", "A_4.bmp", "B_5.bmp"}));
  EXPECT_EQ(fs::file_size(dir / "B_5.bmp"), 1082u);
  // With three names taken the same bound leaves room for both.
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (int i = 1; i <= 3; ++i)
    ::close(::open((dir / ("A_" + std::to_string(i) + ".bmp")).c_str(), O_CREAT | O_WRONLY, 0644));
  auto fits = extract_pages_with_images_with_threads(**doc, ExtractOptions{}, dir.string(), 2, kMaxImageExportBytes, 4);
  ASSERT_TRUE(fits.has_value());
  EXPECT_TRUE(fits->pages[0].notices.empty());
  EXPECT_EQ(fs::file_size(dir / "A_4.bmp"), 1082u);
  EXPECT_EQ(fs::file_size(dir / "B_5.bmp"), 1082u);
  fs::remove_all(dir);
}

// No image a page draws is left out, or written from short samples,
// without its page saying so; JPEG data under a Flate layer, longer than
// the samples its size counts, is written whole, and samples with a tail
// are written from the bytes the image needs.
TEST(PagesWithImages, ImagesLeftOutOrShortAreTold) {
  const std::string jpeg = "\xff\xd8" + std::string(100, 'j');
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /XObject << /Bad 5 0 R /Short 6 0 R "
        "/Jpeg 7 0 R /Tail 8 0 R >> >> /Contents 4 0 R >>");
  b.obj(4, stream_body("", "q 10 0 0 10 0 0 cm /Bad Do /Short Do /Jpeg Do /Tail Do Q"));
  const std::string grey = "/Type /XObject /Subtype /Image /BitsPerComponent 8 /ColorSpace /DeviceGray ";
  const std::string cmyk = "/Type /XObject /Subtype /Image /BitsPerComponent 8 /ColorSpace /DeviceCMYK ";
  b.obj(5, stream_body(grey + "/Width 2 /Height 2 /Filter /FlateDecode", "\x78\x9c\xff\xff\xff\xff"));
  b.obj(6, stream_body(grey + "/Width 4 /Height 4", "abc"));
  b.obj(7, stream_body(grey + "/Width 2 /Height 2 /Filter [/FlateDecode /DCTDecode]", testing::zlib_compress(jpeg)));
  b.obj(8, stream_body(cmyk + "/Width 2 /Height 1 /Filter /FlateDecode", testing::zlib_compress("abcdefgh\n")));
  auto doc = testing::open_text(b.finish());
  ASSERT_TRUE(doc.has_value());
  const fs::path dir = fs::temp_directory_path() / ("marlven-images-told-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto r = extract_pages_with_images_with_threads(**doc, ExtractOptions{}, dir.string(), 2);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->pages.size(), 1u);
  EXPECT_EQ(listing(dir), (std::set<std::string>{"Short_1.bmp", "Jpeg_2.jpg", "Tail_3.bin"}));
  EXPECT_EQ(slurp(dir / "Jpeg_2.jpg"), jpeg);
  EXPECT_EQ(slurp(dir / "Tail_3.bin"), "abcdefgh");
  const PageNotices& notices = r->pages[0].notices;
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].message(),
            "page 1: image Bad was not written: decode error: FlateDecode error: invalid block type");
  EXPECT_FALSE(notices[0].result_usable());
  EXPECT_EQ(notices[1].message(),
            "page 1: image Short has 3 of the 16 bytes of samples its size needs; it was written from those (a BMP "
            "padded with zero rows)");
  EXPECT_TRUE(notices[1].result_usable());

  // A page device given a writer of its own exports as it draws, and
  // tells the same.
  auto page = PDFPage::get_page_by_index(**doc, 0);
  ASSERT_TRUE(page.has_value());
  auto writer = ImageWriter::create(dir / "direct");
  ASSERT_TRUE(writer.has_value());
  PageArena arena;
  PDFResourceManager rsrcmgr;
  PDFPageAggregator aggregator = PDFPageAggregator::new_with_imagewriter(
      std::nullopt, 1, std::make_shared<ImageWriter>(std::move(*writer)), arena);
  auto direct = process_page(*page, aggregator, rsrcmgr, **doc);
  ASSERT_TRUE(direct.has_value()) << direct.error().message();
  EXPECT_EQ(direct->notices, notices);
  EXPECT_EQ(listing(dir / "direct"), (std::set<std::string>{"Short_1.bmp", "Jpeg_2.jpg", "Tail_3.bin"}));
  fs::remove_all(dir);
}

// Past the call's output budget no further image is written; the pages
// come back and a notice names the budget.
TEST(PagesWithImages, OutputBudgetLeavesANotice) {
  const std::vector<std::string> names = {"A", "B", "C", "D", "E", "F", "G", "H"};
  auto doc = testing::open_text(image_pages(names));
  ASSERT_TRUE(doc.has_value());
  const fs::path dir = fs::temp_directory_path() / ("marlven-images-budget-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const std::uint64_t one = 1078 + 4;  // a 1 x 1 grey BMP
  auto r = extract_pages_with_images_with_threads(**doc, ExtractOptions{}, dir.string(), 4, 3 * one + 10);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->pages.size(), names.size());
  EXPECT_EQ(listing(dir), (std::set<std::string>{"A_1.bmp", "B_2.bmp", "C_3.bmp"}));
  ASSERT_EQ(r->notices.size(), 1u);
  EXPECT_EQ(r->notices[0], "image output budget of 3256 bytes spent: 5 images not written");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace marlven
