#include "model/notice.hpp"

#include <gtest/gtest.h>

using namespace marlven;

namespace {

// Every kind names its limit with the value, and the page when known;
// only the layout budgets leave the result usable.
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.notice.message(), c.text);
    EXPECT_EQ(c.notice.result_usable(), c.usable) << c.text;
  }
}

}  // namespace
