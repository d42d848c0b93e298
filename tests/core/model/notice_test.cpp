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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.notice.message(), c.text);
    EXPECT_EQ(c.notice.result_usable(), c.usable) << c.text;
  }
}

}  // namespace
