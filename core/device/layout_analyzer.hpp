// The recording core of the page devices: PDFLayoutAnalyzer and the
// structs it shares with the devices built on it.
//
// PDFLayoutAnalyzer keeps the page's open containers, the figure stack, the
// marked-content stack and the current transformation, and records
// characters (text placement, glyph_placement.cpp), paths, images and
// figures into the worker's page arena. The devices over it:
// - PDFPageAggregator (page_aggregator.hpp) turns each finished page into
//   an LTPage (and runs layout analysis on it when it holds layout
//   parameters);
// - PDFTableCollector (table_collector.hpp) keeps the recorded ArenaPage
//   for table extraction.
//
// Devices take whatever the interpreter hands them: NaN and infinite
// numbers, empty paths, unmatched end_figure and end_tag, items outside a
// page. Nothing here fails on input. A page records at most kMaxPageItems
// units and kMaxPageBytes bytes as its arena measures them (model/limits.hpp);
// past either nothing more is recorded or laid out, text placement still
// moves the pen, `limit_reached` says so and the page ends with a notice of
// it.
//
// A device, its analyzer and its arena context belong to one worker thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arena/page_arena.hpp"
#include "layout/layout.hpp"
#include "layout/params.hpp"
#include "model/graphics_state.hpp"
#include "model/notice.hpp"
#include "model/objects.hpp"
#include "utils/matrix.hpp"

namespace marlven {

class PDFFont;
class ImageWriter;

// One path element as the analyzer works on it: operator character and
// coordinates ('m' and 'l' two, 'c' six, 'h' none).
struct PathOp {
  char op = 0;
  std::uint8_t ncoords = 0;
  std::array<double, 6> coords{};
};

// MoveTo -> ('m', [x, y]), LineTo -> ('l', [x, y]), CurveTo -> ('c', [x1 ..
// y3]), ClosePath -> ('h', []); appended to `out` (cleared first).
void path_segments_to_path_ops(std::span<const PathSegment> path, std::vector<PathOp>& out);

struct FigureState {
  StrKey name = kNoKey;
  Rect bbox;      // exactly as given to begin_figure
  Matrix matrix;  // the figure's matrix then the ctm
};

struct MarkedContentState {
  StrKey tag = kNoKey;
  std::optional<std::int32_t> mcid;
  // The mcid in effect when this entry opened: in effect again once it ends.
  std::optional<std::int32_t> outer_mcid;
};

// The arguments of a glyph drawn without a font.
struct FallbackCharRender {
  Matrix char_matrix;
  double fontsize = 0;
  double scaling = 0;  // already divided by 100
  double rise = 0;
  std::uint32_t cid = 0;
  std::optional<std::string_view> fallback_fontname;
};

class PDFLayoutAnalyzer {
 public:
  PDFLayoutAnalyzer(std::optional<LAParams> laparams, std::int32_t pageno, PageArena& arena,
                    std::shared_ptr<ImageWriter> image_writer = nullptr);

  void set_ctm(const Matrix& ctm) noexcept { ctm_ = ctm; }
  const Matrix& ctm() const noexcept { return ctm_; }

  // Opens the page container, sized (0, 0, |X1 - X0|, |Y1 - Y0|) from the
  // mediabox mapped through `ctm`; clears the marked-content stack and the
  // item count. An open container left from before is discarded.
  void begin_page(const Rect& mediabox, const Matrix& ctm);
  // Closes the page into an ArenaPage (rotate 0.0, with the item-limit
  // notice when the limit was reached, then the interpreter's notices in
  // the order noted) and advances `pageno`;
  // none without an open page. A figure still open is the internal fault
  // std::logic_error "stack not empty".
  std::optional<ArenaPage> end_page_arena();
  // For a device that keeps its pages as recorded (end_page_arena) and
  // never materialises them: the recording then need not leave room for
  // the layout objects its items would become.
  void set_recording_only(bool recording_only) noexcept { recording_only_ = recording_only; }
  // Puts `notice` (numbered with this page) on the open page, once however
  // often it comes; end_page_arena adds it to the page's notices.
  void add_notice(PageNotice notice);
  // end_page_arena, materialised into an LTPage through the arena context.
  // With `top_chars`, the page's top-level characters are built in that
  // list instead of the page's items (materialize_split).
  std::optional<LTPage> end_page(std::vector<LTChar>* top_chars = nullptr);

  // `bbox` is read as (x, y, w, h); see the .cpp.
  void begin_figure(std::string_view name, const Rect& bbox, const Matrix& matrix);
  void end_figure();

  // Records the path as a line, a rectangle or a curve (several sub-paths
  // each on their own); see the .cpp.
  void paint_path(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd, std::span<const PathOp> path);
  // Room for `segments` more segments of the interpreter's paths, counted
  // with the copies painting them makes against the page's recording share
  // (PageArena::charge_path); may wait. False when the page cannot hold
  // them: the interpreter then cuts the path (a PathCut notice), and the
  // recording goes on.
  bool path_room(std::size_t segments) noexcept;
  // Gives the room back; the copies painting made go with it.
  void path_freed(std::size_t segments) noexcept;
  // paint_path of the segments converted by path_segments_to_path_ops.
  void paint_segments(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd,
                      std::span<const PathSegment> path);
  void render_image(std::string_view name, const PDFStream& stream);

  void begin_tag(std::string_view tag, const PDFStackDict* props);
  void end_tag() noexcept {
    if (marked_content_.empty()) return;
    mcid_ = marked_content_.back().outer_mcid;
    marked_content_.pop_back();
  }
  // The mcid of the innermost marked-content entry that has one.
  std::optional<std::int32_t> current_mcid() const noexcept { return mcid_; }
  // The innermost entry's tag key (kNoKey with none open).
  StrKey current_tag() const noexcept { return marked_content_.empty() ? kNoKey : marked_content_.back().tag; }

  // Records one glyph of `font` at the char matrix and returns its advance
  // (text placement, glyph_placement.cpp).
  double render_char(const Matrix& m, const PDFFont& font, double fontsize, double scaling, double rise,
                     std::uint32_t cid, const PDFGraphicState& gs);
  // The same with the font's name already interned (`fontname_key`).
  double render_char_keyed(const Matrix& m, const PDFFont& font, StrKey fontname_key, double fontsize, double scaling,
                           double rise, std::uint32_t cid, const PDFGraphicState& gs);
  // The interned name of `font` ("unknown" without one). A font met is
  // held (shared_from_this), so its address cannot be reused by another
  // while remembered.
  StrKey font_key(const PDFCIDFont* font);

  const std::optional<LAParams>& laparams() const noexcept { return laparams_; }
  std::int32_t pageno() const noexcept { return pageno_; }
  // True when the current (or last) page reached its item limit or its
  // byte bound and items were dropped (not recorded, or recorded but not
  // laid out); the page then ends with an ItemLimit or PageBytes notice.
  bool limit_reached() const noexcept { return limit_reached_; }
  // The units a page may record: kMaxPageItems unless set lower (tests
  // reach the limit on small pages this way).
  std::size_t item_limit() const noexcept { return item_limit_; }
  void set_item_limit(std::size_t units) noexcept { item_limit_ = units; }
  std::size_t recorded_units() const noexcept { return units_; }
  // For a reader of text alone (the text path): end_page with a character
  // store builds no line, rectangle, curve or image, though each is still
  // recorded, counted and charged as before, so limits, cuts and notices
  // fall where they fall with them. Characters and figures are built as
  // always.
  void set_text_only(bool text_only) noexcept { text_only_ = text_only; }
  ArenaContext& arena() noexcept { return arena_; }
  const std::shared_ptr<ImageWriter>& image_writer() const noexcept { return image_writer_; }

  // Scratch buffers text placement reuses between calls.
  std::vector<std::uint32_t>& cid_scratch() noexcept { return cids_; }

 private:
  friend double render_char_without_font(PDFLayoutAnalyzer&, const PDFGraphicState&, const FallbackCharRender&);
  friend void render_text_sequence(PDFLayoutAnalyzer&, PDFTextState&, std::span<const PDFTextSeqItem>,
                                   const PDFGraphicState&);

  // What text placement remembers of one font for the page: the font
  // (held, so its address is its own while remembered), its interned name
  // and the interned texts of its character ids below 256 (kNoKey until
  // first met).
  struct FontGlyphs {
    std::shared_ptr<const PDFCIDFont> font;
    StrKey name = kNoKey;
    std::array<StrKey, 256> text{};
  };
  // The interned texts of character ids from 256 up, by font index in
  // fonts_ and id: open addressing over (index + 1) << 32 | id, 0 empty.
  // It holds at most one entry per recorded glyph.
  struct WideGlyphs {
    std::vector<std::uint64_t> ids;
    std::vector<StrKey> texts;
    std::size_t count = 0;
    // The slot of `id`: its entry, or the empty slot where it goes.
    std::size_t slot(std::uint64_t id) const noexcept;
    void insert(std::uint64_t id, StrKey text);
    void clear() noexcept {
      ids.clear();
      texts.clear();
      count = 0;
    }
  };
  // The text key of `cid` in the font at `cur_font_`, remembered.
  StrKey known_glyph_text(const PDFFont& font, std::uint32_t cid);
  // The interned text of `cid` in `font` ("(cid:N)" without Unicode text).
  StrKey glyph_text(const PDFFont& font, std::uint32_t cid);
  // A glyph's text key, and whether the glyph is a later one of an
  // /ActualText span (ArenaChar::continues_span).
  struct GlyphText {
    StrKey text = kNoKey;
    bool continues_span = false;
  };
  // The text of a glyph recorded in the /ActualText span `span_`: all of
  // the span's text for its first glyph; the empty text, marked as
  // continuing the span, after. The span's text is charged as that many
  // characters would be (the glyph that carries it counts as one of them):
  // past the page's bound the glyph gets the empty text and nothing more is
  // recorded.
  GlyphText span_glyph_text();

  // Charges `units` against the page's limit, for one item about to be
  // recorded; false (and the limit marked reached) when they do not fit or
  // nothing is open to receive them.
  bool admit(std::size_t units) noexcept;
  // The same for `chars` characters no item of their own holds (the text
  // of an /ActualText span past the glyph that carries it), charged as
  // many recorded characters would be: a unit, the least layout and the
  // recording of one each (a page of spans is cut near where a page of as
  // many characters is).
  bool admit_text(std::size_t chars) noexcept;
  // admit's check for `items` items of `units` units in all, `stand_in`
  // bytes of them held by no item.
  bool admit_items(std::size_t units, std::size_t items, std::size_t stand_in) noexcept;
  void add_item(const ArenaItem& item) { cur_item_->add(arena_.bump(), item); }
  void paint_single(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd, ColorId scolor, ColorId ncolor,
                    std::span<const PathOp> path);
  // The id of `c`, remembering the last colour of each slot so that a run
  // of items in one colour costs no lookup.
  ColorId color_id(const Color& c, int slot);
  StrKey cached_key(std::string_view text, int slot);
  // A character with the colours, colour-space names and marked content
  // of the moment, its own fields left to fill.
  ArenaChar styled_char(const PDFGraphicState& gs);
  // Appends the glyph with the colours, colour-space names and marked
  // content of the moment; admit() must have allowed it.
  void record_char(const Rect& bbox, GlyphText text, StrKey fontname, double size, bool upright, double adv,
                   const Matrix& m, const PDFGraphicState& gs);

  std::int32_t pageno_;
  std::optional<LAParams> laparams_;
  std::vector<ArenaContainer> stack_;
  std::vector<FigureState> figure_stack_;
  std::optional<ArenaContainer> cur_item_;
  Matrix ctm_ = MATRIX_IDENTITY;
  std::shared_ptr<ImageWriter> image_writer_;
  ArenaContext arena_;
  std::vector<MarkedContentState> marked_content_;

  std::size_t units_ = 0;
  std::size_t admitted_ = 0;        // items admitted on the open page (admit_text's characters too)
  std::size_t stand_in_bytes_ = 0;  // recording admit_text's characters would hold
  bool recording_only_ = false;     // set_recording_only
  std::size_t item_limit_;
  bool limit_reached_ = false;
  bool bytes_reached_ = false;  // the cut came from the byte bound
  bool text_only_ = false;      // set_text_only
  PageNotices used_notices_;    // add_notice's, for the open page

  // Remembered lookups: the last colour components and id per slot (0
  // stroking, 1 non-stroking), the last texts and keys per slot (0 font
  // name, 1 stroking and 2 non-stroking colour-space name), the last font.
  std::vector<double> color_scratch_;
  std::vector<double> last_color_[2];
  ColorId last_color_id_[2] = {0, 0};
  bool has_last_color_[2] = {false, false};
  std::string last_text_[3];
  StrKey last_key_[3] = {kNoKey, kNoKey, kNoKey};
  // The fonts met on the page, the last one used at `cur_font_` (none
  // when it is fonts_.size()): a glyph seen before costs no text lookup.
  std::vector<FontGlyphs> fonts_;
  std::size_t cur_font_ = 0;
  WideGlyphs wide_glyphs_;
  std::optional<std::int32_t> mcid_;  // current_mcid(), kept up to date
  // The /ActualText span of the text being placed (render_text_sequence),
  // or null.
  ActualTextSpan* span_ = nullptr;
  std::vector<std::uint32_t> cids_;
  std::vector<PathOp> ops_;
  std::vector<Point> pts_;
};

// Lays out the glyphs of a text-showing operand from the text state (font,
// size, spacing, scaling, rise, text matrix), starting the pen at
// `textstate.linematrix` and storing the pen position after the last item
// there. Render modes 3 and 7 record nothing and leave the pen.
void render_text_sequence(PDFLayoutAnalyzer& analyzer, PDFTextState& textstate, std::span<const PDFTextSeqItem> seq,
                          const PDFGraphicState& gs);

// Records one glyph of a text state without a font and returns its advance.
double render_char_without_font(PDFLayoutAnalyzer& analyzer, const PDFGraphicState& gs, const FallbackCharRender& args);

}  // namespace marlven
