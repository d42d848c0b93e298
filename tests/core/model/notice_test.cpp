#include "model/notice.hpp"

#include "model/notice_digest.hpp"

#include <gtest/gtest.h>

using namespace marlven;

namespace {

// Every kind names its limit with the value (or what it met), the page
// when known and the object when it names one; the layout budgets, an
// unusable CMap data file (whose data came from elsewhere) and a cut path
// (the rest of the page kept) leave the result usable.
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
       "page 2: content budget spent (268435456 bytes); the page's content past it, later forms included, is not in "
       "the result",
       false},
      {{NoticeKind::ResourceBudget, 3, 262144},
       "page 3: resource lookup budget spent (262144 entries); later forms were skipped and their content is not in "
       "the result",
       false},
      {{NoticeKind::ImageNameClash, 4, 1048576, "Im1"},
       "page 4: image Im1 was not written: 1048576 file names in a row were taken in the output folder",
       false},
      {{NoticeKind::ImageNotWritten, 4, 0, "Im2 was not written: decode error: FlateDecode error: invalid distance"},
       "page 4: image Im2 was not written: decode error: FlateDecode error: invalid distance",
       false},
      {{NoticeKind::ImageSamplesShort, 4, 64, "Im3 has 10"},
       "page 4: image Im3 has 10 of the 64 bytes of samples its size needs; it was written from those (a BMP "
       "padded with zero rows)",
       true},
      {{NoticeKind::FormResourcesUnreadable, 4, 0, "/Fm0: its resources\x01 cannot be read: not a dictionary", 9},
       "page 4: form /Fm0: its resources (object 9) cannot be read: not a dictionary; it runs with the resources of "
       "the content that draws it",
       true},
      {{NoticeKind::PageFontBytes, 5, 268435456, "ABCDEF+Mincho"},
       "page 5: the page's fonts reached their memory bound (268435456 bytes); font ABCDEF+Mincho and later ones "
       "have no widths or ToUnicode map, their text and spacing may be wrong",
       false},
      {{NoticeKind::PageNotLoaded, 2, 0, "MediaBox missing or malformed; an empty page ..."},
       "page 2: MediaBox missing or malformed; an empty page ...",
       false},
      {{NoticeKind::PageNotLoaded, 2, 0, "cannot be read: bad; an empty page ...", 11},
       "page 2: page object 11 cannot be read: bad; an empty page ...",
       false},
      {{NoticeKind::ContentStreamCut, 7, 268435456},
       "page 7: a content stream was cut at 268,435,456 decoded bytes (decode limit); the rest of the page's content "
       "is not in the result",
       false},
      {{NoticeKind::PathCut, 1, 1048576},
       "page 1: a path was cut at 1,048,576 segments (memory bound); the rest of the page is kept",
       true},
      {{NoticeKind::PathCut, 1, 512},
       "page 1: a path was cut at 512 segments (memory bound); the rest of the page is kept",
       true},
      {{NoticeKind::FontUnreadable, 3, 0, "/F1\x01 cannot be read: PDF object not found\x02", 12},
       "page 3: font /F1 (object 12) cannot be read: PDF object not found: 12; its text is shown in the font in use "
       "before it or, with none, as its codes: a printable ASCII code as its character, any other as (cid:<code>)",
       true},
      {{NoticeKind::EmbeddedCMapUnread, 2, 0, "/F1\x01: its embedded CMap maps no code; its codes give no text", 7},
       "page 2: font /F1 (object 7): its embedded CMap maps no code; its codes give no text",
       true},
      {{NoticeKind::EmbeddedCMapCut, 2, 100, "/F1\x01", 7},
       "page 2: font /F1 (object 7): its embedded CMap was cut at 100 entries; codes past the cut are not read",
       false},
      {{NoticeKind::EncodingIgnored, 1, 0, "/F2\x01: its /Encoding is a stream", 8},
       "page 1: font /F2 (object 8): its /Encoding is a stream, not an encoding; its text is read as without one",
       true},
      {{NoticeKind::ResourcesUnreadable, 4, 0,
        "resources\x01 cannot be read: PDF object not found\x02; its text\x03 in /F1\x03", 8},
       "page 4: resources (object 8) cannot be read: PDF object not found: 8; its text in /F1 is shown in the font in "
       "use before it or, with none, as its codes: a printable ASCII code as its character, any other as (cid:<code>)",
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.notice.message(), c.text);
    EXPECT_EQ(c.notice.result_usable(), c.usable) << c.text;
  }
}

// A notice's cause is its text without the page and the object: what the
// same limit or failure on different pages shares.
TEST(PageNotice, CauseTextLeavesThePageAndTheObjectOut) {
  EXPECT_EQ(PageNotice(NoticeKind::FormDepth, 7, 64).cause_text(),
            "forms nested more than 64 deep were skipped; their content is not in the result");
  EXPECT_EQ(PageNotice(NoticeKind::PageNotLoaded, 3, 0, "MediaBox missing or malformed; x").cause_text(),
            "MediaBox missing or malformed; x");
  EXPECT_EQ(PageNotice(NoticeKind::PageNotLoaded, 3, 0, "cannot be read: bad; x", 12).cause_text(),
            PageNotice(NoticeKind::PageNotLoaded, 4, 0, "cannot be read: bad; x", 13).cause_text());
  EXPECT_EQ(PageNotice(NoticeKind::PageNotLoaded, 3, 0, "cannot be read: bad; x", 12).cause_text(),
            "page objects cannot be read: bad; x");
  // A detail's marks: the object and the error's number where they stand
  // in the message, out of the cause with the page's own text.
  const PageNotice lost(NoticeKind::ResourcesUnreadable, 4, 0,
                        "resources\x01 cannot be read: PDF object not found\x02; its text\x03 in /F1\x03", 8);
  EXPECT_EQ(lost.cause_text(),
            "resources cannot be read: PDF object not found; its text" + std::string(kShownWithoutFont));
}

// Why an object cannot be read: a lookup error naming the object by its
// number leaves the number to the notice's field; other numbers, other
// errors and marks met in the file's own text stay text.
TEST(PageNotice, ReasonsKeepTheirNumbersOutOfTheCause) {
  struct Case {
    PdfError error;
    std::uint32_t object;
    const char* message;
    const char* cause;
  } cases[] = {
      {PdfError::object_not_found(12), 12, "font /F (object 12) cannot be read: PDF object not found: 12",
       "font /F cannot be read: PDF object not found"},
      {PdfError::object_not_found(13), 12, "font /F (object 12) cannot be read: PDF object not found: 13",
       "font /F cannot be read: PDF object not found: 13"},
      {PdfError::syntax("bad \x01\x02\x03"), 12, "font /F (object 12) cannot be read: PDF syntax error: bad ???",
       "font /F cannot be read: PDF syntax error: bad ???"},
  };
  const std::string shown = "; its text" + std::string(kShownWithoutFont);
  for (const Case& c : cases) {
    const PageNotice n(NoticeKind::FontUnreadable, 0, 0,
                       with_object_mark("/F", c.object) + " cannot be read: " + notice_reason(c.error, c.object),
                       c.object);
    EXPECT_EQ(n.message(), c.message + shown);
    EXPECT_EQ(n.cause_text(), c.cause + shown);
  }
  // No object: no mark, nothing to spell out.
  EXPECT_EQ(with_object_mark("/F", 0), "/F");
}

std::vector<std::string> digest_of(const PageNotices& notices) {
  NoticeDigest d;
  d.add(notices);
  return d.lines();
}

// One line per cause: a cause on one page keeps that page's message, one on
// several pages names the count and the first pages; causes keep the order
// they were first met in.
TEST(NoticeDigest, OneLinePerCause) {
  const std::string depth = "forms nested more than 64 deep were skipped; their content is not in the result";
  const std::string cmap = "CMap data file not used: failed to parse /x/H.json.gz";
  auto cmap_on = [](std::int32_t page) {
    return PageNotice(NoticeKind::CMapDataUnreadable, page, 0, "failed to parse /x/H.json.gz");
  };
  auto depth_on = [](std::int32_t page) { return PageNotice(NoticeKind::FormDepth, page, 64); };
  auto not_loaded = [](std::int32_t page) {
    return PageNotice(NoticeKind::PageNotLoaded, page, 0, "MediaBox missing or malformed");
  };
  // Every page object unreadable in the same way, each its own object.
  auto unreadable = [](std::int32_t page) {
    return PageNotice(NoticeKind::PageNotLoaded, page, 0, "cannot be read: bad", static_cast<std::uint32_t>(page + 9));
  };

  EXPECT_EQ(digest_of({}), std::vector<std::string>{});
  EXPECT_EQ(digest_of({depth_on(4)}), std::vector<std::string>{"page 4: " + depth});
  // The same page twice is one page.
  EXPECT_EQ(digest_of({cmap_on(2), cmap_on(2)}), std::vector<std::string>{"page 2: " + cmap});
  EXPECT_EQ(digest_of({cmap_on(2), cmap_on(3)}), std::vector<std::string>{cmap + " (on 2 pages: 2, 3)"});

  PageNotices forty;
  for (std::int32_t p = 1; p <= 40; ++p) forty.push_back(cmap_on(p));
  EXPECT_EQ(digest_of(forty), std::vector<std::string>{cmap + " (on 40 pages: 1, 2, 3, 4, 5, ...)"});
  forty.resize(5);
  EXPECT_EQ(digest_of(forty), std::vector<std::string>{cmap + " (on 5 pages: 1, 2, 3, 4, 5)"});

  // Kinds and texts apart; first-met order.
  EXPECT_EQ(digest_of({depth_on(1), cmap_on(1), not_loaded(2), depth_on(3), not_loaded(9), cmap_on(1)}),
            (std::vector<std::string>{depth + " (on 2 pages: 1, 3)", "page 1: " + cmap,
                                      "MediaBox missing or malformed (on 2 pages: 2, 9)"}));
  EXPECT_EQ(digest_of({not_loaded(3)}), std::vector<std::string>{"page 3: MediaBox missing or malformed"});
  // Notices naming their own objects are one cause; the merged line names
  // the first object, a page alone its own.
  PageNotices objects;
  for (std::int32_t p = 1; p <= 1000; ++p) objects.push_back(unreadable(p));
  EXPECT_EQ(digest_of(objects), std::vector<std::string>{"page objects cannot be read: bad (on 1000 pages: 1, 2, 3, "
                                                         "4, 5, ...; first object 10)"});
  EXPECT_EQ(digest_of({unreadable(2)}), std::vector<std::string>{"page 2: page object 11 cannot be read: bad"});
  // Different limits are different causes.
  EXPECT_EQ(digest_of({PageNotice(NoticeKind::ItemLimit, 1, 10), PageNotice(NoticeKind::ItemLimit, 2, 20)}).size(), 2u);
  // A notice that names no page: its message as it is.
  EXPECT_EQ(digest_of({depth_on(0), depth_on(0)}), std::vector<std::string>{depth});
  // Font notices of pages each with a font object of its own: one cause.
  auto cmap_unread = [](std::int32_t page) {
    return PageNotice(NoticeKind::EmbeddedCMapUnread, page, 0, "/F1\x01: its embedded CMap maps no code",
                      static_cast<std::uint32_t>(4 * page));
  };
  EXPECT_EQ(digest_of({cmap_unread(1), cmap_unread(2), cmap_unread(3)}),
            std::vector<std::string>{"font /F1: its embedded CMap maps no code (on 3 pages: 1, 2, 3; first object 4)"});
  EXPECT_EQ(digest_of({cmap_unread(2)}),
            std::vector<std::string>{"page 2: font /F1 (object 8): its embedded CMap maps no code"});
}

}  // namespace
