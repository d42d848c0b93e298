/*
 * Exercises PageArena and the conversion of a page recorded in it into an LTPage tree. Strings and
 * colours are interned to keys and ids, while dash arrays, paths and item lists are laid out in
 * the arena's bump region. The items recorded there hold those keys, ids and spans, and
 * materialize or materialize_split resolves them through the ArenaContext that recorded them. Two
 * orders matter throughout: a nested container is filled before a figure takes its span, and a
 * context must have ended before the arena is reset.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "arena/page_arena.hpp"
#include "layout/materialize.hpp"
#include "model/limits.hpp"

using namespace marlven;

namespace {

// Sets the exact bit pattern, which lets the colour cases below choose NaNs that differ in payload
// alone.
double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

// The empty string must get a key of its own, distinct from kNoKey, so that an empty name can be
// told from an absent one. Interning goes by content: a literal and a std::string with the same
// characters share a key.
TEST(PageArena, InternGivesStableNonZeroKeys) {
  PageArena a;
  const StrKey k1 = a.intern("Helvetica");
  const StrKey k2 = a.intern("");
  const StrKey k3 = a.intern(std::string("Helvetica"));
  EXPECT_NE(k1, kNoKey);
  EXPECT_NE(k2, kNoKey);
  EXPECT_NE(k1, k2);
  EXPECT_EQ(k1, k3);
  EXPECT_EQ(a.resolve(k1), "Helvetica");
  EXPECT_EQ(a.resolve(k2), "");
  // Many strings: the index grows and every key still resolves.
  std::vector<StrKey> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back(a.intern("s" + std::to_string(i)));
  for (int i = 0; i < 5000; ++i) {
    EXPECT_EQ(a.resolve(keys[i]), "s" + std::to_string(i));
    // Interning again after all 5000 insertions must find the old entry; an index that lost
    // entries while growing would hand out a second key here.
    EXPECT_EQ(a.intern("s" + std::to_string(i)), keys[i]);
  }
}

// Two colours interned one after the other into a fresh arena, and whether they must end up with
// one id.
struct ColorCase {
  const char* what;
  std::vector<double> first;
  std::vector<double> second;
  bool same;
};

class ColorIds : public ::testing::TestWithParam<ColorCase> {};

// Identity goes by bit pattern and length, not by ==. Under ==, 0.0 and -0.0 would merge, and a
// NaN would get a new id each time it was interned.
TEST_P(ColorIds, SameIdExactlyForIdenticalBits) {
  const ColorCase& c = GetParam();
  PageArena a;
  const ColorId i1 = a.intern_color(c.first);
  const ColorId i2 = a.intern_color(c.second);
  EXPECT_EQ(i1, 0u);
  EXPECT_EQ(i1 == i2, c.same);
  EXPECT_EQ(i2, c.same ? 0u : 1u);  // dense, in first-use order
  // Stops the test on a wrong length, since the loop below indexes both sequences by the expected
  // size.
  ASSERT_EQ(a.color(i2).size(), c.second.size());
  // Compares the bits, because == would fail for equal NaNs and would accept 0.0 where -0.0 was
  // stored.
  for (std::size_t k = 0; k < c.second.size(); ++k)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.color(i2)[k]), std::bit_cast<std::uint64_t>(c.second[k]));
}

// Both are NaNs and differ just in their low payload bits, so a comparison that treats all NaNs
// alike would fail the other_nan_bits case.
const double kNaN1 = from_bits(0x7ff8000000000001ULL);
const double kNaN2 = from_bits(0x7ff8000000000002ULL);

// The last argument turns the what field into the test name, so each text must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ColorIds,
                         ::testing::Values(ColorCase{"zero_vs_negative_zero", {0.0}, {-0.0}, false},
                                           ColorCase{"rgb_twice", {1, 0, 0}, {1, 0, 0}, true},
                                           ColorCase{"same_nan_bits", {kNaN1}, {kNaN1}, true},
                                           ColorCase{"other_nan_bits", {kNaN1}, {kNaN2}, false},
                                           ColorCase{"empty_twice", {}, {}, true},
                                           ColorCase{"empty_vs_gray", {}, {0.0}, false},
                                           ColorCase{"prefix_differs_in_length", {0.5}, {0.5, 0.5}, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(PageArena, ResetStartsKeysAndIdsAgainAndKeepsOneChunk) {
  PageArena a;
  a.intern_color(std::vector<double>{0.25});
  // This colour gets id 1 here. Interned again after the reset it must get id 0, which shows that
  // the numbering restarts and the old entry is gone.
  a.intern_color(std::vector<double>{0.5});
  a.intern("x");
  {
    // The inner scope ends the context before the reset that has to succeed; while it lives, reset
    // throws.
    ArenaContext ctx = a.context();
    // 100000 blocks of 64 bytes are 6.4 MB, enough to push the region well past the 1 MiB checked
    // below.
    for (int i = 0; i < 100000; ++i) ctx.bump().allocate(64, 8);
    EXPECT_THROW(a.reset(), std::logic_error);  // a device still records
  }
  EXPECT_GT(a.bump_capacity(), std::size_t{1} << 20);
  a.reset();
  EXPECT_EQ(a.color_count(), 0u);
  EXPECT_EQ(a.string_count(), 0u);
  EXPECT_EQ(a.intern_color(std::vector<double>{0.5}), 0u);
  EXPECT_EQ(a.resolve(a.intern("y")), "y");
  // Only the newest chunk survives, and only within its bound.
  EXPECT_LE(a.bump_capacity(), kArenaKeptChunkBytes);
  a.reset();
  const std::size_t kept = a.bump_capacity();
  // Each temporary context ends with its statement, so none is left open. The ten blocks need 640
  // bytes in total.
  for (int i = 0; i < 10; ++i) a.context().bump().allocate(64, 8);
  EXPECT_EQ(a.bump_capacity(), kept);  // a small page reuses the kept chunk
}

// A list growing through many chunks keeps its values; alone in its region
// it holds only its newest chunk (each one it outgrew is freed), while one
// that shares its chunk leaves its old storage to the region. Either way a
// push adds to the region no more than growth_bytes said it would.
TEST(ArenaList, GrowthFreesTheChunkOnlyOfAListAloneInIt) {
  // Runs once with the list alone in its region and once with other allocations mixed in.
  for (const bool shared : {false, true}) {
    BumpRegion region;
    ArenaList<std::uint64_t> list;
    constexpr std::uint64_t kCount = 100000;  // 800 kB: chunks of 64 kB to 1 MB
    for (std::uint64_t i = 0; i < kCount; ++i) {
      // The first foreign block comes at i = 0, before the list has any storage, and another
      // follows every 1000 pushes, so the list's chunks hold more than the list.
      if (shared && i % 1000 == 0) region.allocate(8, 8);
      const std::size_t before = region.capacity();
      // Has to be asked before the push, as the answer depends on the list's size and the room
      // left at that moment.
      const std::size_t growth = list.growth_bytes(region);
      list.push_back(region, i);
      // Written as a sum because capacity may fall when an outgrown chunk is freed; the unsigned
      // difference would then wrap to a huge value.
      ASSERT_LE(region.capacity(), before + growth) << i;
    }
    ASSERT_EQ(list.size(), kCount);
    for (std::uint64_t i = 0; i < kCount; ++i) ASSERT_EQ(list[i], i);
    if (shared) {
      EXPECT_GT(region.chunk_count(), 1u);
    } else {
      EXPECT_EQ(region.chunk_count(), 1u);
      // The values take 800 kB, so the bound is 1.6 MB: the one chunk left may be at most twice
      // what the list needs.
      EXPECT_LE(region.capacity(), 2 * kCount * sizeof(std::uint64_t));
    }
  }
}

TEST(PageArena, LookupGivesTheSameThroughArenaAndContext) {
  PageArena a;
  ArenaContext ctx = a.context();
  const StrKey k = ctx.intern("F1");
  const ColorId c = ctx.intern_color(std::vector<double>{0.1, 0.2, 0.3});
  const ArenaLookup& via_arena = a;
  const ArenaLookup& via_ctx = ctx;
  EXPECT_EQ(via_arena.resolve(k), via_ctx.resolve(k));
  EXPECT_EQ(via_arena.resolve(k), "F1");
  // Equal data pointers show that both lookups read the same stored components, not equal copies.
  EXPECT_EQ(via_arena.color(c).data(), via_ctx.color(c).data());
}

// A small recorded page: a char, a figure holding a line and an
// image, then a rect.
TEST(Materialize, KeepsOrderKindsAndFields) {
  PageArena a;
  ArenaContext ctx = a.context();
  BumpRegion& bump = ctx.bump();
  const ColorId black = ctx.intern_color(std::vector<double>{0.0});
  const ColorId red = ctx.intern_color(std::vector<double>{1.0, 0.0, 0.0});

  ArenaChar ch;
  ch.bbox = {1, 2, 3, 4};
  ch.text = ctx.intern("A");
  ch.fontname = ctx.intern("Helv");
  ch.size = 10;
  ch.upright = true;
  ch.adv = 6;
  ch.matrix = {10, 0, 0, 10, 1, 2};
  ch.mcid = 7;
  ch.tag = ctx.intern("P");
  ch.ncs_name = ctx.intern("DeviceRGB");  // only the non-stroking name
  ch.ncolor = red;
  ch.scolor = black;

  ArenaLine line;
  line.shape.linewidth = 2;
  line.shape.stroke = true;
  line.shape.stroking_color = red;
  line.shape.non_stroking_color = black;
  const double dash[] = {3, 1};
  line.shape.dashing_style = ArenaDash{bump.copy(std::span<const double>(dash)), 0.5};
  line.p0 = {0, 0};
  line.p1 = {5, 5};

  ArenaImage img;
  img.name = ctx.intern("Im1");
  img.bbox = {0, 0, 10, 10};
  // The other dimension stays unset, so srcsize must come out as 4 and nullopt rather than 4 and
  // 0.
  img.width = 4;
  img.bits = 8;
  const StrKey cs[] = {ctx.intern("Indexed"), ctx.intern("DeviceRGB")};
  img.colorspace = bump.copy(std::span<const StrKey>(cs));

  // The figure is filled first because ArenaFigure below takes a span of its items, and a span
  // does not see items added later.
  ArenaContainer fig = ArenaContainer::new_in({});
  fig.add(bump, line);
  fig.add(bump, img);

  ArenaRect rect;
  rect.bbox = {10, 20, 30, 40};
  // Each operation gives its letter, its number of points and then the points: 'm' has one, 'h'
  // has none. The count decides how many points the built path holds.
  const ArenaPathOp ops[] = {{'m', 1, {{10, 20}}}, {'h', 0, {}}};
  rect.shape.original_path = bump.copy(std::span<const ArenaPathOp>(ops));

  ArenaContainer page = ArenaContainer::new_in({0, 0, 100, 200});
  page.add(bump, ch);
  page.add(bump, ArenaFigure{ctx.intern("Fm1"), {10, 10, 20, 20}, MATRIX_IDENTITY, fig.items.span()});
  page.add(bump, rect);

  const LTPage lt = materialize(ArenaPage{3, page.bbox, 0.0, page.items.span(), {}}, ctx);
  EXPECT_EQ(lt.pageid, 3);
  EXPECT_EQ(lt.bbox(), (Rect{0, 0, 100, 200}));
  ASSERT_EQ(lt.container.items.size(), 3u);

  const auto& c = std::get<LTChar>(lt.container.items[0]);
  EXPECT_EQ(c.text, "A");
  EXPECT_EQ(c.fontname, "Helv");
  EXPECT_EQ(c.mcid, 7);
  EXPECT_EQ(c.tag, "P");
  EXPECT_EQ(c.ncs, "DeviceRGB");
  // The stroking colour space was not recorded, so it stays absent even though the stroking colour
  // itself is set.
  EXPECT_EQ(c.scs, std::nullopt);
  EXPECT_EQ(c.non_stroking_color, (ColorComponents{1, 0, 0}));
  EXPECT_EQ(c.stroking_color, (ColorComponents{0}));
  EXPECT_EQ(c.matrix, (Matrix{10, 0, 0, 10, 1, 2}));

  const auto& f = *std::get<OwnedPtr<LTFigure>>(lt.container.items[1]);
  EXPECT_EQ(f.name, "Fm1");
  EXPECT_EQ(f.bbox(), (Rect{10, 10, 30, 30}));  // (x, y, w, h)
  ASSERT_EQ(f.container.items.size(), 2u);
  const auto& l = std::get<LTLine>(f.container.items[0]);
  EXPECT_EQ(l.p1(), (Point{5, 5}));
  EXPECT_EQ(l.curve.original_path, std::nullopt);
  EXPECT_EQ(l.curve.dashing_style, (DashPattern{{3, 1}, 0.5}));
  const auto& im = std::get<LTImage>(f.container.items[1]);
  EXPECT_EQ(im.colorspace, (std::vector<std::string>{"Indexed", "DeviceRGB"}));
  EXPECT_EQ(im.srcsize.first, 4);
  EXPECT_EQ(im.srcsize.second, std::nullopt);

  const auto& r = std::get<LTRect>(lt.container.items[2]);
  // The corners are derived from the box {10, 20, 30, 40}, going round from (x0, y0) through (x1,
  // y0) and (x1, y1) to (x0, y1), without repeating the first.
  EXPECT_EQ(r.curve.pts, (std::vector<Point>{{10, 20}, {30, 20}, {30, 40}, {10, 40}}));
  ASSERT_TRUE(r.curve.original_path.has_value());
  EXPECT_EQ(r.curve.original_path->at(0).points, (InlineVector<Point, 3>{{10, 20}}));
  EXPECT_TRUE(r.curve.original_path->at(1).points.empty());
  EXPECT_EQ(r.curve.dashing_style, std::nullopt);
}

// Text-only materialisation builds characters and figures alone, yet
// charges every line, rectangle, curve and image the bytes it would hold
// when built, in the same order: the cut of a page falls at the same item.
TEST(Materialize, TextOnlyChargesWhatTheItemsWouldHold) {
  PageArena a;
  ArenaContext ctx = a.context();
  BumpRegion& bump = ctx.bump();
  // The first colour interned has id 0, which is also what characters that set no colour refer to.
  const ColorId black = ctx.intern_color(std::vector<double>{0.0});
  const double dash[] = {3, 1};
  const ArenaPathOp ops[] = {{'m', 1, {{1, 2}}}, {'c', 3, {{1, 2}, {3, 4}, {5, 6}}}, {'l', 1, {{7, 8}}}};
  const Point pts[] = {{1, 2}, {5, 6}, {7, 8}};
  auto shape = [&](bool with_path, bool dashed) {
    ArenaShape s;
    s.stroking_color = black;
    s.non_stroking_color = black;
    if (with_path) s.original_path = bump.copy(std::span<const ArenaPathOp>(ops));
    if (dashed) s.dashing_style = ArenaDash{bump.copy(std::span<const double>(dash)), 0.5};
    return s;
  };
  ArenaChar ch;
  ch.text = ctx.intern("x");
  ch.fontname = ctx.intern("Helv");
  // Characters whose text or colours leave the inline room: a text of 16
  // to 29 bytes takes a heap block larger than itself, a colour of five
  // components a block of its own.
  ArenaChar wide = ch;
  wide.text = ctx.intern("a text of twenty bytes");
  wide.ncolor = ctx.intern_color(std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5});
  wide.scolor = black;
  wide.mcid = 7;
  wide.tag = ctx.intern("Span");
  ArenaChar long_text = ch;
  long_text.text = ctx.intern("a text longer than the two heap blocks before it");
  long_text.scolor = wide.ncolor;
  // The count ncs picks how many of the two colour space names are recorded; 0 gives an empty
  // list.
  auto image = [&](const char* name, std::size_t ncs) {
    ArenaImage img;
    img.name = ctx.intern(name);
    const StrKey cs[] = {ctx.intern("Indexed"), ctx.intern("DeviceRGB")};
    img.colorspace = bump.copy(std::span<const StrKey>(cs, ncs));
    return img;
  };
  ArenaContainer fig = ArenaContainer::new_in({});
  fig.add(bump, ch);
  fig.add(bump, wide);
  fig.add(bump, image("Im1", 2));
  fig.add(bump, image("An image name longer than the inline room", 0));
  // The names of 15 and 16 characters lie on either side of the inline room, so an error of one in
  // the charge for a heap block shows up here.
  fig.add(bump, image("Exactly15 chars", 1));
  fig.add(bump, image("Exactly16 chars.", 1));
  fig.add(bump, ArenaCurve{shape(true, true), bump.copy(std::span<const Point>(pts))});
  ArenaContainer page = ArenaContainer::new_in({0, 0, 100, 100});
  page.add(bump, ch);
  page.add(bump, ArenaLine{shape(true, false), {0, 0}, {1, 1}});
  page.add(bump, ArenaLine{shape(false, false), {0, 0}, {1, 1}});
  page.add(bump, ArenaRect{shape(true, true), {0, 0, 1, 1}});
  page.add(bump, ArenaCurve{shape(true, false), bump.copy(std::span<const Point>(pts))});
  page.add(bump, ArenaCurve{shape(false, true), bump.copy(std::span<const Point>(pts, 2))});
  page.add(bump, ArenaFigure{ctx.intern("Fm1"), {0, 0, 1, 1}, MATRIX_IDENTITY, fig.items.span()});
  page.add(bump, ch);
  page.add(bump, wide);
  page.add(bump, long_text);
  // Both modes read this one recording, so a difference between them can come from text_only
  // alone.
  const ArenaPage recorded{1, page.bbox, 0.0, page.items.span(), {}};

  auto run = [&](bool text_only, std::vector<std::size_t>& charges, std::vector<LTChar>& chars) {
    return materialize_split(
        recorded, ctx, chars,
        [&](std::size_t bytes) {
          // Notes the amount and grants it, so a run goes through the whole page and leaves its
          // charges in order.
          charges.push_back(bytes);
          return true;
        },
        text_only);
  };
  std::vector<std::size_t> built_charges, text_charges;
  std::vector<LTChar> built_chars, text_chars;
  const LTPage built = run(false, built_charges, built_chars);
  const LTPage text = run(true, text_charges, text_chars);
  EXPECT_EQ(text_charges, built_charges);
  // One charge per item, the figure included: 10 on the page and 7 inside the figure.
  EXPECT_EQ(built_charges.size(), 17u);
  // The characters directly on the page go to the separate list: ch twice, wide and long_text. Of
  // the page's 10 items that leaves 6 in the full tree, and just the figure in the text-only one.
  // Characters inside the figure stay in it.
  ASSERT_EQ(text_chars.size(), 4u);
  ASSERT_EQ(built_chars.size(), 4u);
  EXPECT_EQ(built.container.items.size(), 6u);
  ASSERT_EQ(text.container.items.size(), 1u);
  const auto& f = *std::get<OwnedPtr<LTFigure>>(text.container.items[0]);
  ASSERT_EQ(f.container.items.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<LTChar>(f.container.items[0]));
  // Text-only characters carry what text layout reads and nothing of their
  // style: no font name, colours, colour spaces, tag or marked-content id.
  for (std::size_t i = 0; i < text_chars.size(); ++i) {
    const LTChar& t = text_chars[i];
    const LTChar& b = built_chars[i];
    EXPECT_EQ(t.text, b.text) << i;
    EXPECT_EQ(t.bbox(), b.bbox()) << i;
    EXPECT_EQ(t.size, b.size) << i;
    EXPECT_EQ(t.adv, b.adv) << i;
    EXPECT_EQ(t.matrix, b.matrix) << i;
    EXPECT_EQ(t.upright, b.upright) << i;
    EXPECT_EQ(std::string_view(t.fontname), "") << i;
    EXPECT_FALSE(t.non_stroking_color.has_value()) << i;
    EXPECT_FALSE(t.stroking_color.has_value()) << i;
    EXPECT_FALSE(t.mcid.has_value()) << i;
    EXPECT_FALSE(t.tag.has_value()) << i;
  }
  // Index 2 is wide, whose id was recorded. The full build keeps it, so its absence from the
  // text-only characters is the mode's doing.
  EXPECT_EQ(built_chars[2].mcid, 7);
  EXPECT_EQ(std::get<LTChar>(f.container.items[1]).text, "a text of twenty bytes");

  // Cut by the charge at the same item: a refusal ends both runs alike.
  for (std::size_t stop = 0; stop < built_charges.size(); ++stop) {
    std::size_t calls[2] = {0, 0};
    std::vector<LTChar> c0, c1;
    for (int t = 0; t < 2; ++t) {
      std::vector<LTChar>& chars = t == 0 ? c0 : c1;
      // Grants the first stop charges and refuses the next; stop = 0 refuses the very first. As
      // stop is below the 17 charges of a full run, the refusal is reached each time. The calls
      // must also match in number, so neither mode may ask more often than the other after it.
      materialize_split(
          recorded, ctx, chars, [&](std::size_t) { return calls[t]++ < stop; }, t == 1);
    }
    EXPECT_EQ(calls[0], calls[1]) << stop;
    EXPECT_EQ(c0.size(), c1.size()) << stop;
  }
}

// Characters naming one font, at top level and inside a figure, share one
// copy of the name; another font gets its own.
TEST(Materialize, CharactersShareTheirFontName) {
  PageArena a;
  ArenaContext ctx = a.context();
  BumpRegion& bump = ctx.bump();
  // The characters below set no colour and so refer to id 0, which has to exist before they are
  // materialised.
  ctx.intern_color(std::vector<double>{0.0});
  auto char_in = [&](const char* font) {
    ArenaChar ch;
    ch.text = ctx.intern("x");
    ch.fontname = ctx.intern(font);
    return ch;
  };
  ArenaContainer fig = ArenaContainer::new_in({});
  fig.add(bump, char_in("Helv"));
  ArenaContainer page = ArenaContainer::new_in({0, 0, 100, 100});
  page.add(bump, char_in("Helv"));
  page.add(bump, char_in("Times"));
  // The figure stands between the top-level characters, so the last one checks that sharing still
  // holds after a nested container was built.
  page.add(bump, ArenaFigure{ctx.intern("Fm1"), {0, 0, 1, 1}, MATRIX_IDENTITY, fig.items.span()});
  page.add(bump, char_in("Helv"));

  const LTPage lt = materialize(ArenaPage{1, page.bbox, 0.0, page.items.span(), {}}, ctx);
  ASSERT_EQ(lt.container.items.size(), 4u);
  const auto& helv = std::get<LTChar>(lt.container.items[0]).fontname;
  const auto& times = std::get<LTChar>(lt.container.items[1]).fontname;
  const auto& in_figure = std::get<LTChar>(std::get<OwnedPtr<LTFigure>>(lt.container.items[2])->container.items[0]);
  const auto& last = std::get<LTChar>(lt.container.items[3]).fontname;
  EXPECT_EQ(helv, "Helv");
  EXPECT_EQ(times, "Times");
  // Tests identity of storage; equal text alone would also hold for separate copies.
  EXPECT_TRUE(in_figure.fontname.same_block(helv));
  EXPECT_TRUE(last.same_block(helv));
  EXPECT_FALSE(times.same_block(helv));
}

// Figures nested far deeper than any stack allows materialise and free.
TEST(Materialize, DeepFigureNestingUsesNoStack) {
  PageArena a;
  ArenaContext ctx = a.context();
  const StrKey name = ctx.intern("X");
  ctx.intern_color(std::vector<double>{0.0});  // id 0, which the characters name
  std::span<const ArenaItem> inner;
  // Builds from the inside out: each round wraps the previous items in a new figure, the first one
  // around an empty span.
  for (int i = 0; i < 200000; ++i) {
    ArenaContainer c = ArenaContainer::new_in({});
    // Every other level has a character too, added before the figure, so the figure is the last
    // item at each level and the walk below can follow back().
    if (i % 2 == 0) c.add(ctx.bump(), ArenaChar{});
    c.add(ctx.bump(), ArenaFigure{name, {0, 0, 1, 1}, MATRIX_IDENTITY, inner});
    // The container object ends with this round, but its items lie in the region, so the span
    // stays good for the next one.
    inner = c.items.span();
  }
  // The tree is destroyed when the test ends, so freeing it must manage without recursion per
  // level just as building it does.
  LTPage p = materialize(ArenaPage{1, {}, 0, inner, {}}, ctx);
  std::size_t depth = 0;
  const LTLayoutContainer* cur = &p.container;
  // Walks down in a loop, as recursion here would itself need a stack frame per level. It ends at
  // the innermost figure, which is empty, after counting all 200000.
  while (!cur->items.empty()) {
    const auto* f = std::get_if<OwnedPtr<LTFigure>>(&cur->items.back());
    if (!f) break;
    cur = &(*f)->container;
    ++depth;
  }
  EXPECT_EQ(depth, 200000u);
}

}  // namespace
