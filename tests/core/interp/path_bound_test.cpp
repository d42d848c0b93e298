// The storage of the paths a page builds is bounded like the page's other
// bytes: the interpreter asks its device for room before it takes it
// (counting the old storage until it is freed) and stops growing a path the
// device refuses, dropping that path's later segments while the page goes
// on, and tells the device of the cut (a PathCut notice naming the segments
// the path kept); a layout device counts the room against its page's bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../document/pdf_builder.hpp"
#include "arena/memory_budget.hpp"
#include "arena/page_arena.hpp"
#include "device/page_aggregator.hpp"
#include "interp/interpreter.hpp"
#include "support/layout_walk.hpp"

namespace marlven::testing {
namespace {

// A device that allows paths `allowed` segments of room in all, and keeps
// what it was asked and what it painted.
struct RoomDevice : PDFDevice {
  std::size_t allowed = 0;
  std::size_t held = 0;
  std::size_t most_held = 0;
  std::size_t refusals = 0;
  std::vector<std::size_t> painted;  // segments of each painted path
  std::vector<PageNotice> notices;
  std::size_t texts = 0;

  bool path_room(std::size_t segments) {
    if (segments > allowed - held) {
      ++refusals;
      return false;
    }
    held += segments;
    most_held = std::max(most_held, held);
    return true;
  }
  void path_freed(std::size_t segments) {
    ASSERT_LE(segments, held);
    held -= segments;
  }
  void paint_path(const PDFGraphicState&, bool, bool, bool, std::span<const PathSegment> path) {
    painted.push_back(path.size());
  }
  void render_string(PDFTextState&, std::span<const PDFTextSeqItem>, const PDFColorSpace&, const PDFGraphicState&) {
    ++texts;
  }
  void add_notice(const PageNotice& n) { notices.push_back(n); }
};

std::string lines(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "1 1 l ";
  return out;
}

std::string page_pdf(const std::string& content, const std::string& form = "") {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3,
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
        "/XObject << /X 6 0 R >> >> >>");
  b.obj(4, stream_body("", content));
  b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.obj(6, stream_body("/Subtype /Form /BBox [0 0 10 10]", form));
  return b.finish();
}

template <class Device>
void run_page(const std::string& pdf, Device& dev) {
  auto doc = open_text(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  auto page = PDFPage::get_page_by_index(**doc, 0);
  ASSERT_TRUE(page);
  PDFResourceManager rsrcmgr;
  PDFPageInterpreter<Device> interp(rsrcmgr, dev);
  interp.process_page(*page, doc->get());
}

struct RoomCase {
  const char* what;
  std::string content;
  std::string form;
  std::vector<std::size_t> painted;
  std::size_t texts;
  std::vector<std::size_t> cut_at;  // segments each cut path kept
};

class PathRoom : public ::testing::TestWithParam<RoomCase> {};

// Room for 48 segments: a path grows to 16, then to 32 (48 held while the
// 16 are copied), and is refused 64.
TEST_P(PathRoom, PathsStopAtTheRefusedRoomAndThePageGoesOn) {
  const RoomCase& c = GetParam();
  RoomDevice dev;
  dev.allowed = 48;
  run_page(page_pdf(c.content, c.form), dev);
  EXPECT_EQ(dev.painted, c.painted);
  EXPECT_EQ(dev.texts, c.texts);
  EXPECT_LE(dev.most_held, dev.allowed);
  EXPECT_EQ(dev.held, 0u);  // every room given back by the end of the page
  // Each cut path is told once, with what it kept; nothing else is.
  PageNotices cuts;
  for (std::size_t k : c.cut_at) cuts.emplace_back(NoticeKind::PathCut, 0, k);
  EXPECT_EQ(dev.notices, cuts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathRoom,
    ::testing::Values(
        RoomCase{"within", "0 0 m " + lines(30) + "S", "", {31}, 0, {}},
        // The rest of the path is dropped; the next path starts afresh.
        RoomCase{"cut_then_whole", "0 0 m " + lines(100) + "S 0 0 m " + lines(20) + "S", "", {32, 21}, 0, {32}},
        // An unpainted path's room goes back with n; text after it is shown.
        RoomCase{"unpainted", "0 0 m " + lines(100) + "n 0 0 m 1 1 l S BT /F1 9 Tf (end) Tj ET", "", {2}, 1, {32}},
        // A form runs with a path of its own beside the held one (16 + 32
        // of room): its path is cut at 16, and the page's path painted
        // after the form keeps its 20 segments.
        RoomCase{"form", "0 0 m " + lines(19) + "/X Do S", "0 0 m " + lines(100) + "S", {16, 20}, 0, {16}},
        // Left unpainted at the end of the page.
        RoomCase{"left_open", "0 0 m " + lines(100), "", {}, 0, {32}}),
    [](const auto& info) { return std::string(info.param.what); });

// The interpreter holds its paths to kMaxPathBytes whatever the device:
// one that allows everything still sees the room given back.
TEST(PathRoom, DefaultDeviceRoomIsBalanced) {
  RoomDevice dev;
  dev.allowed = SIZE_MAX;
  run_page(page_pdf("0 0 m " + lines(5000) + "n 0 0 m " + lines(10) + "S"), dev);
  EXPECT_EQ(dev.painted, (std::vector<std::size_t>{11}));
  EXPECT_EQ(dev.refusals, 0u);
  EXPECT_EQ(dev.held, 0u);
  EXPECT_GE(dev.most_held, 5001u);
}

// One page's unpainted path of many segments under a narrow page bound: the
// path counts against the page's recording share before its room is taken,
// stops there, and the page ends with a PathCut notice, its text whole.
// Painted, the cut path is recorded as far as it got.
TEST(PathBound, LayoutDeviceCountsPathsAgainstThePageBound) {
  const std::size_t limit = std::size_t{16} << 20;
  for (const char* paint : {"n", "W n", "S"}) {
    SCOPED_TRACE(paint);
    const auto shared = std::make_shared<MemoryBudget>(std::size_t{1} << 40);
    const MemoryBudget& budget = *shared;
    const ScopedMemoryBudget scope(shared);
    PageArena arena;
    arena.set_page_limit(limit);
    std::optional<PDFPageAggregator> dev(std::in_place, std::nullopt, 1, arena);
    run_page(page_pdf("0 0 m " + lines(400000) + paint + " BT /F1 9 Tf 10 10 Td (end) Tj ET"), *dev);
    const LTPage page = dev->take_result();
    dev.reset();
    // Cut where its room doubled past the share: at a power of two.
    ASSERT_EQ(page.notices.size(), 1u);
    const PageNotice& cut = page.notices[0];
    EXPECT_EQ(cut.kind, NoticeKind::PathCut);
    EXPECT_EQ(cut.page, 1);
    EXPECT_TRUE(cut.limit >= 16 && cut.limit < 400000 && (cut.limit & (cut.limit - 1)) == 0) << cut.limit;
    EXPECT_TRUE(cut.result_usable());
    std::string text;
    std::size_t shapes = 0;
    for_each_item(page.container.items, [&](const LTItem& item) {
      if (const auto* ch = std::get_if<LTChar>(&item)) text += ch->get_text();
      shapes += std::holds_alternative<LTCurve>(item);
    });
    EXPECT_EQ(text, "end");
    EXPECT_EQ(shapes, std::string(paint) == "S" ? 1u : 0u);
    // The page never held more than its bound, paths included.
    EXPECT_LE(budget.peak(), limit);
    EXPECT_EQ(arena.path_bytes(), 0u);
    arena.reset();
    EXPECT_EQ(budget.charged(), 0u);
  }
  // Under the default bound the same path of a few hundred thousand
  // segments is whole and tells of no limit.
  PageArena arena;
  PDFPageAggregator dev(std::nullopt, 1, arena);
  run_page(page_pdf("0 0 m " + lines(400000) + "n BT /F1 9 Tf 10 10 Td (end) Tj ET"), dev);
  EXPECT_TRUE(dev.take_result().notices.empty());
}

}  // namespace
}  // namespace marlven::testing
