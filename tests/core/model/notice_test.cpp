#include "model/notice.hpp"

#include <gtest/gtest.h>

using namespace marlven;

namespace {

// Every kind names its limit with the value (or what it met), and the page
// when known; the layout budgets and an unusable CMap data file (whose data
// came from elsewhere) leave the result usable.
TEST(PageNotice, MessagesNameThePageAndTheLimit) {
  struct Case {
    PageNotice notice;
    const char* text;
    bool usable;
  } cases[] = {
      {{NoticeKind::ItemLimit, 3, 2097152},
       "page 3: recording stopped at the item limit (2097152 items); the rest of the page is not in the result",
       false},
      {{NoticeKind::PageBytes, 2, 536870912},
       "page 2: the page reached its memory bound (536870912 bytes); the rest of the page is not in the result",
       false},
      {{NoticeKind::BoxSearchBudget, 4, 100},
       "page 4: text box search budget spent (100 candidate lines); later lines form boxes of their own",
       true},
      {{NoticeKind::GroupingBudget, 5, 200},
       "page 5: text grouping budget spent (200 queue pushes); the text boxes form one flat group",
       true},
      {{NoticeKind::TableIntersectionPairs, 0, 1048576},
       "more than 1048576 intersection pairs; the page's tables were not searched",
       false},
      {{NoticeKind::TableSearchWork, 9, 268435456},
       "page 9: table search work budget spent (268435456 units); the page's tables were not extracted",
       false},
      {{NoticeKind::ToUnicodeCut, 2, 1048576, "Bomb"},
       "page 2: the ToUnicode map of font Bomb was cut at 1048576 entries; codes past the cut have no text from it",
       false},
      {{NoticeKind::CMapDataUnreadable, 1, 0, "failed to open /x/H.json.gz: not a regular file"},
       "page 1: CMap data file not used: failed to open /x/H.json.gz: not a regular file",
       true},
      {{NoticeKind::FormDepth, 1, 64},
       "page 1: forms nested more than 64 deep were skipped; their content is not in the result",
       false},
      {{NoticeKind::ContentBudget, 2, 268435456},
       "page 2: content budget spent (268435456 bytes); later forms were skipped and their content is not in the "
       "result",
       false},
      {{NoticeKind::ResourceBudget, 3, 262144},
       "page 3: resource lookup budget spent (262144 entries); later forms were skipped and their content is not in "
       "the result",
       false},
      {{NoticeKind::ImageNameClash, 4, 1048576, "Im1"},
       "page 4: image Im1 was not written: 1048576 file names in a row were taken in the output folder",
       false},
      {{NoticeKind::PageFontBytes, 5, 268435456, "ABCDEF+Mincho"},
       "page 5: the page's fonts reached their memory bound (268435456 bytes); font ABCDEF+Mincho and later ones "
       "have no widths or ToUnicode map, their text and spacing may be wrong",
       false},
      // The cause names the page index; no page number is put before it.
      {{NoticeKind::PageNotLoaded, 2, 0, "page index 1: MediaBox missing or malformed; an empty page ..."},
       "page index 1: MediaBox missing or malformed; an empty page ...",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.notice.message(), c.text);
    EXPECT_EQ(c.notice.result_usable(), c.usable) << c.text;
  }
}

}  // namespace
