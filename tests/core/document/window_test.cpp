// Parsing an object within the span the cross-reference sections give it,
// and past it when that fails.
#include <gtest/gtest.h>

#include "document/document.hpp"
#include "document/page.hpp"
#include "pdf_builder.hpp"

namespace marlven {
namespace {

using testing::open_text;
using testing::PdfBuilder;

TEST(ObjectWindow, ObjectsCutByAMisplacedOffsetStillParse) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Note (a long note that runs on) /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  std::string text = b.finish();
  // Point object 2's entry into the middle of object 1's dictionary: object
  // 1's window now ends inside it, so only the retry past it can read it.
  const std::size_t inside = text.find("long note");
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", inside);
  const std::size_t at = text.find("0000000000 65535 f \n") + 20 + 20;  // the entry of object 2
  text.replace(at, 20, entry);

  auto doc = open_text(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  auto one = (*doc)->getobj(1);
  ASSERT_TRUE(one.has_value()) << one.error().message();
  ASSERT_NE(one->if_dict(), nullptr);
  EXPECT_EQ(*one->if_dict()->get("Note")->if_string(),
            Bytes(std::begin("a long note that runs on"), std::end("a long note that runs on") - 1));
  // Object 2 itself is found by its header.
  auto two = (*doc)->getobj(2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two->if_dict()->get("Type"), PDFObject::name("Pages"));
  EXPECT_TRUE((*doc)->xref_recovered());
}

TEST(ObjectWindow, ManyObjectsThatNeverEndAreReadInTheirOwnSpans) {
  // Thousands of objects each opening a string that is never closed: every
  // lookup fails, and the retries past the windows stop once their budget
  // is spent, whether the objects come from a table or from a scan.
  PdfBuilder b;
  constexpr std::uint32_t kCount = 4000;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  for (std::uint32_t id = 3; id < kCount; ++id) b.obj(id, "<< /Type /Page /Parent 2 0 R /T (never closed >>");
  const std::string with_table = b.finish();
  const std::string scanned = with_table.substr(0, with_table.rfind("xref"));

  for (const std::string* text : {&with_table, &scanned}) {
    auto doc = open_text(*text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    std::size_t failures = 0;
    for (std::uint32_t id = 3; id < kCount; ++id) failures += !(*doc)->getobj(id).has_value();
    EXPECT_EQ(failures, kCount - 3);
    EXPECT_TRUE((*doc)->getobj(1).has_value());
  }
}

}  // namespace
}  // namespace marlven
