// Batch page extraction with images: files numbered in page order whatever
// the number of workers, and a broken selected page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "api/images.hpp"
#include "document/pdf_builder.hpp"
#include "model/limits.hpp"

namespace marlven {
namespace {

namespace fs = std::filesystem;
using testing::PdfBuilder;
using testing::stream_body;

// One page per image name, each drawing its own 1 x 1 grey image; the page
// at `broken` has no MediaBox.
std::string image_pages(const std::vector<std::string>& names, int broken = -1) {
  PdfBuilder b;
  std::string kids;
  for (std::size_t i = 0; i < names.size(); ++i) kids += std::to_string(10 + 3 * i) + " 0 R ";
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(names.size()) + " >>");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto id = static_cast<std::uint32_t>(10 + 3 * i);
    const std::string box = static_cast<int>(i) == broken ? "" : "/MediaBox [0 0 10 10] ";
    b.obj(id, "<< /Type /Page /Parent 2 0 R " + box + "/Resources << /XObject << /" + names[i] + " " +
                  std::to_string(id + 2) + " 0 R >> >> /Contents " + std::to_string(id + 1) + " 0 R >>");
    b.obj(id + 1, stream_body("", "q 10 0 0 10 0 0 cm /" + names[i] + " Do Q"));
    b.obj(id + 2, stream_body("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                              "/ColorSpace /DeviceGray",
                              std::string(1, static_cast<char>('a' + i))));
  }
  return b.finish();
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
  // A broken selected page ends the call with its error.
  auto broken = testing::open_text(image_pages(names, 3));
  ASSERT_TRUE(broken.has_value());
  ExtractOptions all;
  all.page_numbers = std::vector<std::size_t>{0, 1, 2, 3, 4};
  auto failed = extract_pages_with_images_with_threads(**broken, all, (base / "broken").string(), 4);
  EXPECT_FALSE(failed.has_value());
  fs::remove_all(base);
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
