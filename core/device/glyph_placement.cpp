// Text placement: a text-showing operand becomes positioned, coloured,
// tagged characters recorded in the analyzer's open container, and the pen
// position after it goes back into the text state.
//
// Per glyph, the only work besides arithmetic is the font's lookups and the
// interning of the glyph's text; the font name, colour-space names and
// colours are remembered from the previous glyph and cost a comparison when
// unchanged.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "device/layout_analyzer.hpp"
#include "font/pdffont.hpp"
#include "model/limits.hpp"
#include "utils/text.hpp"

namespace marlven {

namespace {

// "(cid:N)", the text of a glyph without Unicode text.
std::string_view cid_text(std::uint32_t cid, char (&buf)[24]) noexcept {
  std::memcpy(buf, "(cid:", 5);
  char* end = std::to_chars(buf + 5, buf + sizeof buf - 1, cid).ptr;
  *end++ = ')';
  return std::string_view(buf, static_cast<std::size_t>(end - buf));
}

// The deepest a character box reaches below the baseline, as a share of
// the em. A text font's Descent is well above it; a symbol font's
// descriptor may give the depth of its tallest symbols instead (-0.96),
// which would hang its one-em boxes below the line of the text around them.
constexpr double kDeepestBoxDescent = -0.5;

// a * d * scaling > 0 and b * c <= 0; false when a product is NaN.
bool is_upright(const Matrix& m, double scaling) noexcept { return m.a * m.d * scaling > 0 && m.b * m.c <= 0; }

}  // namespace

StrKey PDFLayoutAnalyzer::font_key(const PDFCIDFont* font) {
  if (cur_font_ < fonts_.size() && fonts_[cur_font_].font.get() == font) return fonts_[cur_font_].name;
  for (std::size_t i = 0; i < fonts_.size(); ++i) {
    if (fonts_[i].font.get() == font) {
      cur_font_ = i;
      return fonts_[i].name;
    }
  }
  if (fonts_.size() >= kGlyphTextFonts) {
    fonts_.clear();
    wide_glyphs_.clear();
  }
  const std::optional<std::string> name = font ? font->fontname() : std::nullopt;
  FontGlyphs& added = fonts_.emplace_back();
  if (font) added.font = font->shared_from_this();
  added.name = arena_.intern(name ? std::string_view(*name) : std::string_view("unknown"));
  cur_font_ = fonts_.size() - 1;
  return added.name;
}

StrKey PDFLayoutAnalyzer::glyph_text(const PDFFont& font, std::uint32_t cid) {
  if (const std::optional<std::string> u = font.to_unichr(cid)) return arena_.intern(*u);
  char buf[24];
  return arena_.intern(cid_text(cid, buf));
}

PDFLayoutAnalyzer::GlyphText PDFLayoutAnalyzer::span_glyph_text() {
  if (span_->placed) return {arena_.intern(std::string_view()), true};
  span_->placed = true;
  // A page of spans is cut where a page of as much text is: a short string
  // may name a long /ActualText at every span it opens.
  const std::size_t chars = count_chars(*span_->text);
  if (chars > 1 && !admit_text(chars - 1)) return {arena_.intern(std::string_view()), false};
  return {arena_.intern(*span_->text), false};
}

std::size_t PDFLayoutAnalyzer::WideGlyphs::slot(std::uint64_t id) const noexcept {
  const std::size_t mask = ids.size() - 1;
  std::size_t i = static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  while (ids[i] != 0 && ids[i] != id) i = (i + 1) & mask;
  return i;
}

void PDFLayoutAnalyzer::WideGlyphs::insert(std::uint64_t id, StrKey text) {
  if (2 * (count + 1) > ids.size()) {
    // Doubled (from 64) and filled again; at most half the slots are used.
    std::vector<std::uint64_t> old_ids(std::max<std::size_t>(64, 2 * ids.size()), 0);
    std::vector<StrKey> old_texts(old_ids.size(), kNoKey);
    old_ids.swap(ids);
    old_texts.swap(texts);
    for (std::size_t i = 0; i < old_ids.size(); ++i) {
      if (old_ids[i] == 0) continue;
      const std::size_t at = slot(old_ids[i]);
      ids[at] = old_ids[i];
      texts[at] = old_texts[i];
    }
  }
  const std::size_t at = slot(id);
  if (ids[at] == 0) ++count;
  ids[at] = id;
  texts[at] = text;
}

StrKey PDFLayoutAnalyzer::known_glyph_text(const PDFFont& font, std::uint32_t cid) {
  if (cid < 256) {
    StrKey& known = fonts_[cur_font_].text[cid];
    if (known == kNoKey) known = glyph_text(font, cid);
    return known;
  }
  const std::uint64_t id = (std::uint64_t{cur_font_} + 1) << 32 | cid;
  if (!wide_glyphs_.ids.empty()) {
    const std::size_t at = wide_glyphs_.slot(id);
    if (wide_glyphs_.ids[at] == id) return wide_glyphs_.texts[at];
  }
  const StrKey text = glyph_text(font, cid);
  wide_glyphs_.insert(id, text);
  return text;
}

ArenaChar PDFLayoutAnalyzer::styled_char(const PDFGraphicState& gs) {
  ArenaChar c;
  c.mcid = current_mcid();
  c.tag = current_tag();
  c.ncolor = color_id(gs.ncolor, 1);
  c.scolor = color_id(gs.scolor, 0);
  c.ncs_name = cached_key(gs.ncs.name, 2);
  c.scs_name = cached_key(gs.scs.name, 1);
  return c;
}

void PDFLayoutAnalyzer::record_char(const Rect& bbox, GlyphText text, StrKey fontname, double size, bool upright,
                                    double adv, const Matrix& m, const PDFGraphicState& gs) {
  ArenaChar c = styled_char(gs);
  c.bbox = bbox;
  c.text = text.text;
  c.continues_span = text.continues_span;
  c.fontname = fontname;
  c.size = size;
  c.upright = upright;
  c.adv = adv;
  c.matrix = m;
  add_item(c);
}

double PDFLayoutAnalyzer::render_char(const Matrix& m, const PDFFont& font, double fontsize, double scaling,
                                      double rise, std::uint32_t cid, const PDFGraphicState& gs) {
  const std::optional<std::string> name = font.fontname();
  const StrKey key = cached_key(name ? std::string_view(*name) : std::string_view("unknown"), 0);
  return render_char_keyed(m, font, key, fontsize, scaling, rise, cid, gs);
}

double PDFLayoutAnalyzer::render_char_keyed(const Matrix& m, const PDFFont& font, StrKey fontname_key, double fontsize,
                                            double scaling, double rise, std::uint32_t cid, const PDFGraphicState& gs) {
  const double adv = font.char_width(cid) * fontsize * scaling;
  if (!admit(1)) return adv;  // the pen still moves

  const GlyphText text =
      span_ ? span_glyph_text()
            : GlyphText{cur_font_ < fonts_.size() && fonts_[cur_font_].font.get() == &font ? known_glyph_text(font, cid)
                                                                                           : glyph_text(font, cid)};

  const bool vertical = font.is_vertical();
  Rect box;
  bool placed = false;
  if (vertical) {
    const CharDisp disp = font.char_disp(cid);
    if (const auto* v = std::get_if<CharDispVertical>(&disp)) {
      const double vx = v->vx ? *v->vx * fontsize * 0.001 : fontsize * 0.5;
      const double vy = (1000 - v->vy) * fontsize * 0.001;
      box = Rect{-vx, vy + rise + adv, -vx + fontsize, vy + rise};
      placed = true;
    }
  }
  if (!placed) {
    const double descent = std::max(font.get_descent(), kDeepestBoxDescent) * fontsize;
    box = Rect{0, descent + rise, adv, descent + rise + fontsize};
  }
  const Rect bbox = apply_matrix_rect(m, box);
  const double size = vertical ? bbox.x1 - bbox.x0 : bbox.y1 - bbox.y0;
  record_char(bbox, text, fontname_key, size, is_upright(m, scaling), adv, m, gs);
  return adv;
}

double render_char_without_font(PDFLayoutAnalyzer& analyzer, const PDFGraphicState& gs,
                                const FallbackCharRender& args) {
  const double adv = args.fontsize * args.scaling * 0.6;
  if (!analyzer.admit(1)) return adv;
  char buf[24];
  std::string_view text;
  if (args.cid >= 32 && args.cid <= 126) {
    buf[0] = static_cast<char>(args.cid);
    text = std::string_view(buf, 1);
  } else {
    text = cid_text(args.cid, buf);
  }
  const PDFLayoutAnalyzer::GlyphText text_key =
      analyzer.span_ ? analyzer.span_glyph_text() : PDFLayoutAnalyzer::GlyphText{analyzer.arena_.intern(text)};
  const StrKey font_key = analyzer.cached_key(args.fallback_fontname.value_or("unknown"), 0);
  const Rect bbox = apply_matrix_rect(args.char_matrix,
                                      Rect{0, args.rise - 0.25 * args.fontsize, adv, args.rise + 0.75 * args.fontsize});
  analyzer.record_char(bbox, text_key, font_key, bbox.y1 - bbox.y0, is_upright(args.char_matrix, args.scaling), adv,
                       args.char_matrix, gs);
  return adv;
}

void render_text_sequence(PDFLayoutAnalyzer& analyzer, PDFTextState& textstate, std::span<const PDFTextSeqItem> seq,
                          const PDFGraphicState& gs) {
  // Every render mode places its characters, invisible ones (3, 7) too:
  // a scanned page's recognised text is drawn so, and the pen moves over
  // them as over visible text.
  const Matrix matrix = mult_matrix(textstate.matrix, analyzer.ctm());
  const double fontsize = textstate.fontsize;
  const double scaling = textstate.scaling * 0.01;
  const double charspace = textstate.charspace * scaling;
  const double wordspace = textstate.wordspace * scaling;
  const double rise = textstate.rise;
  const double dxscale = 0.001 * fontsize * scaling;
  double x = textstate.linematrix.x;
  double y = textstate.linematrix.y;
  const PDFCIDFont* font = textstate.font;
  const bool vertical = font != nullptr && font->is_vertical();
  const StrKey fontname_key = font ? analyzer.font_key(font) : kNoKey;
  bool needcharspace = false;
  std::vector<std::uint32_t>& cids = analyzer.cid_scratch();
  // Glyphs shown in an /ActualText span give the span's text, not their own.
  analyzer.span_ = textstate.actual_text;

  // A horizontal font's glyphs share everything but their text, advance
  // and place: the box's vertical extent, the uprightness and the style of
  // the moment are taken once, the style at the first glyph recorded (so
  // that nothing is interned for a string of which nothing is recorded).
  const bool horizontal = font != nullptr && !vertical;
  const double box_y0 = horizontal ? std::max(font->get_descent(), kDeepestBoxDescent) * fontsize + rise : 0;
  const double box_y1 = box_y0 + fontsize;
  const bool upright = is_upright(matrix, scaling);
  StrKey* known_text = horizontal ? analyzer.fonts_[analyzer.cur_font_].text.data() : nullptr;
  ArenaItem styled;
  bool styled_ready = false;

  for (const PDFTextSeqItem& item : seq) {
    if (const auto* n = std::get_if<TextSeqNumber>(&item)) {
      (vertical ? y : x) -= n->value * dxscale;
      needcharspace = true;
      continue;
    }
    const Bytes& bytes = std::get<TextSeqBytes>(item).bytes;
    if (font) {
      cids.clear();  // decode_into appends
      font->decode_into(bytes, cids);
    } else {
      cids.assign(bytes.begin(), bytes.end());
    }
    for (const std::uint32_t cid : cids) {
      if (needcharspace) (vertical ? y : x) += charspace;
      // The text matrix with its translation moved to the pen.
      const Point at = apply_matrix_pt(matrix, Point{x, y});
      const Matrix char_matrix{matrix.a, matrix.b, matrix.c, matrix.d, at.x, at.y};
      double adv;
      if (horizontal) {
        adv = font->char_width(cid) * fontsize * scaling;
        if (analyzer.admit(1)) {
          PDFLayoutAnalyzer::GlyphText text = analyzer.span_
                                                  ? analyzer.span_glyph_text()
                                                  : PDFLayoutAnalyzer::GlyphText{cid < 256 ? known_text[cid] : kNoKey};
          if (text.text == kNoKey) text.text = analyzer.known_glyph_text(*font, cid);
          if (!styled_ready) {
            ArenaChar proto = analyzer.styled_char(gs);
            proto.fontname = fontname_key;
            proto.upright = upright;
            styled = proto;
            styled_ready = true;
          }
          const Rect bbox = apply_matrix_rect(char_matrix, Rect{0, box_y0, adv, box_y1});
          ArenaChar& c =
              *std::get_if<ArenaChar>(&analyzer.cur_item_->items.push_back_ref(analyzer.arena_.bump(), styled));
          c.bbox = bbox;
          c.text = text.text;
          c.continues_span = text.continues_span;
          c.size = bbox.y1 - bbox.y0;
          c.adv = adv;
          c.matrix = char_matrix;
        }
      } else if (font) {
        adv = analyzer.render_char_keyed(char_matrix, *font, fontname_key, fontsize, scaling, rise, cid, gs);
      } else {
        adv = render_char_without_font(
            analyzer, gs, FallbackCharRender{char_matrix, fontsize, scaling, rise, cid, textstate.fontname});
      }
      (vertical ? y : x) += adv;
      if (cid == 32 && wordspace != 0) (vertical ? y : x) += wordspace;
      needcharspace = true;
    }
  }
  textstate.linematrix = Point{x, y};
  analyzer.span_ = nullptr;
}

}  // namespace marlven
