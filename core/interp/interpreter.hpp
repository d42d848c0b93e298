// The page interpreter: sets a page up (page box, page transformation,
// user unit), runs its content streams through the content parser and
// dispatches every operator to its handler, reporting what the page draws
// to one device. It is a template over the device type, so every device
// call is bound at build time and a device operation left empty costs
// nothing. The handlers live in ops/: text (text_ops.hpp), graphics state,
// paths and colours (graphics_ops.hpp), XObjects, forms and inline images
// (xobject_ops.hpp), marked content (marked_content_ops.hpp).
//
// process_page never fails and always completes: begin_page and end_page,
// begin_figure and end_figure come in pairs whatever the content holds.
// Work is linear in the content plus bounded budgets (model/limits.hpp):
// q nests at most kMaxGraphicsStateDepth deep, forms at most kMaxFormDepth,
// and a page spends at most kMaxPageContentBytes of content (its content
// streams decoded one at a time until the bound is spent, the stream that
// crosses it run up to it, and every form run counted) and
// kMaxPageResourceEntries resource lookups, past which forms are skipped.
// Content left out at any of these is told to the device (add_notice), so
// the page's result carries a notice of it; so is a path cut at its memory
// bound, which leaves the rest of the page whole.
//
// Memory: the contents a page decodes (its own and its forms') and the
// values its content parser holds are taken from the thread's memory meter
// of the moment the interpreter is made (the call's budget on a call's
// worker, utils/memory_meter.hpp) while the page holds them; a page may wait
// there, before it decodes, holding no lock. The contents hold a share of
// the meter, so it lives as long as anything views them. The paths it builds are
// counted by its device (PDFDevice::path_room) and held to kMaxPathBytes.
//
// Threading: an interpreter, its device and its resources belong to one
// worker thread for one page run; the document and its font cache are
// shared and lock inside.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/document.hpp"
#include "document/page.hpp"
#include "interp/content_parser.hpp"
#include "interp/device.hpp"
#include "interp/ops/operands.hpp"
#include "interp/resource_manager.hpp"
#include "interp/resources.hpp"
#include "interp/selected_fonts.hpp"
#include "model/graphics_state.hpp"
#include "model/limits.hpp"
#include "model/notice.hpp"
#include "utils/matrix.hpp"
#include "utils/memory_meter.hpp"

namespace marlven {

// What a page run cost and what its limits turned away; read by tests and
// the benchmark.
struct InterpreterStats {
  std::uint64_t content_bytes = 0;     // content interpreted, forms charged at least kFormRunMinCharge
  std::uint64_t resource_entries = 0;  // resource names looked up for the first time in a content
  std::uint64_t bytes_read = 0;        // bytes the content lexer examined
  std::uint64_t operators = 0;         // operators dispatched
  std::uint64_t forms_run = 0;
  std::uint64_t forms_skipped_recursive = 0;  // drawn inside a run of the same form object
  std::uint64_t forms_skipped_depth = 0;      // past kMaxFormDepth
  std::uint64_t forms_skipped_budget = 0;     // after the page budget was spent (either part)
  std::uint64_t forms_skipped_entries = 0;    // of those, with the content budget left but the entries spent
  std::uint64_t states_not_saved = 0;         // q past kMaxGraphicsStateDepth
};

// The page's box with its corners ordered, and the page ctm: the rotation
// moving the box to the origin, then the user unit (a unit that is not
// finite and positive counts as 1).
Rect page_box(const PDFPage& page) noexcept;
Matrix page_ctm(const Rect& box, std::int64_t rotate, double user_unit) noexcept;

template <PageDevice D>
class PDFPageInterpreter {
 public:
  PDFPageInterpreter(PDFResourceManager& rsrcmgr, D& device)
      : rsrcmgr_(&rsrcmgr), device_(&device), meter_(current_memory_meter()) {}
  PDFPageInterpreter(const PDFPageInterpreter&) = delete;
  PDFPageInterpreter& operator=(const PDFPageInterpreter&) = delete;

  // Interprets one page into the device. `doc` may be null: the page's
  // stored contents are then all there is, and references stay unresolved.
  void process_page(const PDFPage& page, const PDFDocument* doc);
  // Runs content streams against the current state (tests drive
  // interpretation through this after set_resources).
  void execute(std::vector<SharedBytes> streams);
  // Makes `dict` the current resources (fonts, XObjects, property lists).
  // `objid`: the object holding the dictionary (0: none), `entry` its
  // entry that the dictionary is (empty: the object itself; see Resources).
  void init_resources(std::shared_ptr<const PdfDict> dict, std::uint32_t objid = 0, std::string_view entry = {});
  // Resets the state for a page or a form: no saved states, `ctm` (sent to
  // the device), default text and graphics state, no path.
  void init_state(const Matrix& ctm);

  const InterpreterStats& stats() const noexcept { return stats_; }
  const Matrix& ctm() const noexcept { return ctm_; }
  const PDFTextState& textstate() const noexcept { return textstate_; }
  const PDFGraphicState& graphicstate() const noexcept { return graphicstate_; }
  std::size_t gstack_depth() const noexcept { return gstack_.size(); }
  // Fonts built by the resources of this page run (not found in a cache).
  std::size_t fonts_built() const noexcept { return fonts_built_ + (resources_ ? resources_->fonts_built() : 0); }

 private:
  // A saved graphics state (q). The path is not part of it.
  struct SavedState {
    Matrix ctm;
    PDFTextState text;
    PDFGraphicState graphics;
  };
  // What a form run replaces and gives back afterwards.
  struct InterpreterState {
    std::vector<SavedState> gstack;
    std::size_t unsaved_q;
    Matrix ctm;
    PDFTextState text;
    PDFGraphicState graphics;
    std::vector<PathSegment> curpath;
    std::optional<Point> current_point;
    std::unique_ptr<Resources> resources;
    bool path_cut = false;
    std::size_t marks_open = 0;
  };

  void dispatch_operator(const Keyword& kw, OperandStack& ops);
  // The page budget part that is spent, content first; none while both
  // have room.
  std::optional<NoticeKind> budget_spent() const noexcept;
  // Tells the device of every limit that left content out.
  void note_limits();
  // The page's content budget left (kMaxPageContentBytes less what ran).
  std::uint64_t content_left() const noexcept {
    return kMaxPageContentBytes - std::min(stats_.content_bytes, kMaxPageContentBytes);
  }
  void retire_resources();
  void note_unreadable_resources(const PDFPage& page);

  // text_ops.hpp
  void do_Tf(OperandStack& ops);
  // Makes `font` the text font (or, null, keeps the one in use); `unread`
  // says why a null font cannot be read, told when text is shown in its
  // place.
  void select_font(const SharedFont& font, const PageNotice* unread);
  void do_Td(OperandStack& ops, bool set_leading);
  void do_Tm(OperandStack& ops);
  void do_T_star() noexcept;
  void show(std::span<const PDFTextSeqItem> seq);
  void show_string(Bytes& s);
  void show_text_array(PSArray& items);
  void do_quote(OperandStack& ops);
  void do_doublequote(OperandStack& ops);

  // graphics_ops.hpp
  void do_q();
  void do_gs(OperandStack& ops);
  void do_Q();
  void do_cm(OperandStack& ops);
  void do_d(OperandStack& ops);
  void do_curve(OperandStack& ops, KeywordKind kind);
  void do_re(OperandStack& ops);
  void paint_path(bool stroke, bool fill, bool evenodd);
  void close_path() { add_segment(PathClose{}); }
  // Appends to the current path. When its storage must grow it doubles,
  // the room asked for first (grow_path); a path refused room stops
  // growing: its later segments are dropped until it is painted or ended.
  void add_segment(const PathSegment& segment) {
    if (curpath_.size() == curpath_.capacity() && !grow_path()) return;
    curpath_.push_back(segment);
  }
  // Takes twice the current path's room, once kMaxPathBytes and then the
  // device (PDFDevice::path_room) allow it, counting the old storage until
  // it is freed; false (the path is cut) otherwise. The device is asked
  // before the room is taken, so that a page that must wait for the call's
  // budget waits before it allocates.
  bool grow_path();
  // Empties the current path (painted, ended by n, or the page over); its
  // room is given back past kPathKeptSegments, or with `all`.
  void clear_path(bool all = false);
  // The interpreter's paths hold room for `segments` fewer segments.
  void give_back_path_room(std::size_t segments);
  void set_color(bool stroking, std::string_view space, Color color);

  // xobject_ops.hpp
  void do_Do(OperandStack& ops);
  void do_form(const std::string& name, const std::shared_ptr<const PDFStream>& form);
  void do_image(const std::string& name, const PDFStream& stream);
  void do_inline_image(InlineImage& image);
  InterpreterState snapshot_state();
  void restore_state(InterpreterState saved);

  // marked_content_ops.hpp
  void do_BMC(OperandStack& ops);
  void do_BDC(OperandStack& ops);
  void do_EMC();
  PDFStackDict props_from_token(const std::optional<PSToken>& token);

  PDFResourceManager* rsrcmgr_;
  D* device_;
  SharedMeter meter_;
  const PDFDocument* doc_ = nullptr;
  // What held the page's content short: its bound, or a stream's decode
  // limit.
  ContentCuts content_cuts_;
  std::unique_ptr<PageRunCaches> caches_;
  std::unique_ptr<Resources> resources_;
  // The fonts and font names the text states point at, for the page run.
  SelectedFonts selected_;
  // Why the font the last Tf (or gs) named cannot be read
  // (Resources::unreadable_font), until text is shown in its place; none
  // when the font was found or the page was told already. The causes told
  // on this page (kind and cause text).
  std::optional<PageNotice> unread_font_;
  std::unordered_set<std::string> unread_fonts_told_;

  std::vector<SavedState> gstack_;
  std::size_t unsaved_q_ = 0;  // q past the depth limit, matched by Q that restore nothing
  Matrix ctm_ = MATRIX_IDENTITY;
  PDFTextState textstate_;
  PDFGraphicState graphicstate_;
  std::vector<PathSegment> curpath_;
  std::optional<Point> current_point_;
  // Segments of room held by the current path and the paths of the
  // contents that forms interrupted; whether the current path was cut.
  std::size_t path_room_ = 0;
  bool path_cut_ = false;

  // Marked-content sequences opened and not yet closed in the content
  // running; a form's run starts with none, so an EMC of a form cannot
  // close a sequence of the content that draws it.
  std::size_t marks_open_ = 0;
  // The /ActualText span in effect (the outermost one open), the form depth
  // it opened at (xobj_stack_'s size) and the marks_open_ its BDC made: the
  // EMC that brings marks_open_ below that at the same depth ends it, and so
  // does the end of the form it opened in, or of the page.
  std::optional<ActualTextSpan> actual_text_;
  std::size_t actual_text_depth_ = 0;
  std::size_t actual_text_mark_ = 0;

  std::size_t inline_image_id_ = 0;
  // The storage of the last TJ's sequence, reused by the next.
  std::vector<PDFTextSeqItem> seq_scratch_;
  // The fonts with show notices (PDFCIDFont::show_notices) that text was
  // shown in on this page, held so that their addresses stay theirs.
  std::vector<std::shared_ptr<const PDFCIDFont>> show_noticed_;
  // The forms running, outermost first: each form's object (number and
  // generation), or its resource name when it has no object number.
  struct FormFrame {
    std::optional<std::uint32_t> objid;
    std::uint32_t genno = 0;
    std::string name;
    bool same_form(const PDFStream& s, std::string_view n) const noexcept {
      if (objid || s.objid) return objid == s.objid && genno == s.genno.value_or(0);
      return name == n;
    }
  };
  std::vector<FormFrame> xobj_stack_;
  // Entries loaded and fonts built by resources already dropped.
  std::uint64_t retired_entries_ = 0;
  std::size_t fonts_built_ = 0;
  InterpreterStats stats_;
  // The objects of forms' /Resources found unreadable on this page, each
  // told once however often its forms run.
  std::unordered_set<std::uint32_t> lost_form_resources_;
};

// ---------------------------------------------------------------- frame

template <PageDevice D>
void PDFPageInterpreter<D>::process_page(const PDFPage& page, const PDFDocument* doc) {
  doc_ = doc;
  stats_ = InterpreterStats{};
  // The last run's resources let go of their fonts in its own caches.
  resources_.reset();
  retired_entries_ = 0;
  fonts_built_ = 0;
  lost_form_resources_.clear();
  xobj_stack_.clear();
  caches_ = std::make_unique<PageRunCaches>(doc, rsrcmgr_->caching, rsrcmgr_->cmaps, rsrcmgr_->max_page_font_bytes);
  // The last page's states go (init_state below), and what they held.
  textstate_ = PDFTextState{};
  gstack_.clear();
  selected_.clear();
  show_noticed_.clear();
  marks_open_ = 0;
  actual_text_.reset();
  unread_font_.reset();
  unread_fonts_told_.clear();
  const Rect box = page_box(page);
  const Matrix ctm = page_ctm(box, page.rotate, page.user_unit);
  device_->begin_page(page.pageid, box, ctm);
  init_resources(page.resources.shared(), page.resources.objid());
  note_unreadable_resources(page);
  init_state(ctm);
  std::vector<SharedBytes> streams;
  content_cuts_ = ContentCuts{};
  if (!page.contents.empty()) {
    streams.reserve(page.contents.size());
    // The page outlives the run: its contents are viewed, not copied.
    for (const Bytes& c : page.contents) streams.push_back(SharedBytes::view(nullptr, c.data(), c.size()));
    content_cuts_ = page.contents_cuts;
  } else if (doc) {
    // Decoded within the page's content bound, taken from the meter as
    // they are decoded (may wait there), and given back when the run lets
    // them go.
    PageContents decoded = PDFPage::decode_contents(page.attrs, *doc, meter_.get());
    content_cuts_ = decoded.cuts;
    streams.reserve(decoded.streams.size());
    for (Bytes& c : decoded.streams) {
      std::shared_ptr<const Bytes> held = metered_bytes(std::move(c), meter_);
      const std::uint8_t* data = held->data();
      const std::size_t size = held->size();
      streams.push_back(SharedBytes::view(std::move(held), data, size));
    }
  }
  execute(std::move(streams));
  // A path never painted is dropped with its room before the page is laid
  // out.
  clear_path(true);
  retire_resources();
  note_limits();
  device_->end_page(page.pageid);
}

template <PageDevice D>
void PDFPageInterpreter<D>::note_limits() {
  if (stats_.forms_skipped_depth != 0) device_->add_notice(PageNotice{NoticeKind::FormDepth, 0, kMaxFormDepth});
  if (content_cuts_.stream_cut) {
    device_->add_notice(PageNotice{NoticeKind::ContentStreamCut, 0, kMaxDecodedStreamBytes});
  }
  if (content_cuts_.bound_reached || stats_.forms_skipped_budget > stats_.forms_skipped_entries) {
    device_->add_notice(PageNotice{NoticeKind::ContentBudget, 0, kMaxPageContentBytes});
  }
  if (stats_.forms_skipped_entries != 0)
    device_->add_notice(PageNotice{NoticeKind::ResourceBudget, 0, kMaxPageResourceEntries});
  if (caches_ && caches_->bare_fonts() != 0) {
    device_->add_notice(
        PageNotice{NoticeKind::PageFontBytes, 0, caches_->max_font_bytes(), caches_->first_bare_font()});
  }
}

// A page whose /Resources is a reference to an object that cannot be
// read has none: the fonts its content names are told of as lost with it.
template <PageDevice D>
void PDFPageInterpreter<D>::note_unreadable_resources(const PDFPage& page) {
  if (!doc_ || !page.resources.empty()) return;
  const PDFObject* value = page.attrs.get("Resources");
  const PDFObjRef* ref = value ? value->if_ref() : nullptr;
  if (!ref) return;
  auto r = doc_->resolve_shared(*value);
  if (r && object_dict(**r)) return;
  resources_->set_unreadable(ref->objid, r ? std::string("not a dictionary") : notice_reason(r.error(), ref->objid));
}

template <PageDevice D>
void PDFPageInterpreter<D>::retire_resources() {
  if (!resources_) return;
  retired_entries_ += resources_->entries_loaded();
  fonts_built_ += resources_->fonts_built();
  resources_.reset();
}

template <PageDevice D>
void PDFPageInterpreter<D>::init_resources(std::shared_ptr<const PdfDict> dict, std::uint32_t objid,
                                           std::string_view entry) {
  retire_resources();
  if (!caches_)
    caches_ = std::make_unique<PageRunCaches>(doc_, rsrcmgr_->caching, rsrcmgr_->cmaps, rsrcmgr_->max_page_font_bytes);
  resources_ = std::make_unique<Resources>(std::move(dict), doc_, caches_.get(), objid, entry);
}

template <PageDevice D>
void PDFPageInterpreter<D>::init_state(const Matrix& ctm) {
  gstack_.clear();
  unsaved_q_ = 0;
  ctm_ = ctm;
  device_->set_ctm(ctm_);
  textstate_ = PDFTextState{};
  graphicstate_ = PDFGraphicState{};
  clear_path();
}

template <PageDevice D>
std::optional<NoticeKind> PDFPageInterpreter<D>::budget_spent() const noexcept {
  if (stats_.content_bytes >= kMaxPageContentBytes) return NoticeKind::ContentBudget;
  const std::uint64_t entries = retired_entries_ + (resources_ ? resources_->entries_loaded() : 0);
  if (entries >= kMaxPageResourceEntries) return NoticeKind::ResourceBudget;
  return std::nullopt;
}

template <PageDevice D>
void PDFPageInterpreter<D>::execute(std::vector<SharedBytes> streams) {
  std::size_t total = 0;
  for (const SharedBytes& s : streams) total += s.size();
  if (total == 0) return;
  // Content past the page's budget is not run: the stream crossing it runs
  // up to it.
  if (const std::uint64_t left = content_left(); total > left) {
    content_cuts_.bound_reached = true;
    std::uint64_t keep = left;
    std::size_t kept = 0;
    for (; kept < streams.size() && keep != 0; ++kept) {
      if (streams[kept].size() > keep) streams[kept] = streams[kept].slice(0, static_cast<std::size_t>(keep));
      keep -= streams[kept].size();
    }
    streams.resize(kept);
    total = static_cast<std::size_t>(left);
    if (total == 0) return;
  }
  stats_.content_bytes += total;
  PDFContentParser parser(std::move(streams), meter_.get());
  // Each operator reads its operands where the parser queued them.
  ContentOperation op;
  while (parser.next_operation(op)) {
    if (op.keyword) {
      ++stats_.operators;
      dispatch_operator(*op.keyword, op.operands);
    } else {
      do_inline_image(*op.image);
    }
  }
  stats_.bytes_read += parser.stats().bytes_read;
}

template <PageDevice D>
void PDFPageInterpreter<D>::dispatch_operator(const Keyword& kw, OperandStack& ops) {
  using K = KeywordKind;
  const std::size_t n = ops.size();
  switch (kw.kind()) {
    // Graphics state.
    case K::Qq:
      do_q();
      break;
    case K::Q:
      do_Q();
      break;
    case K::Cm:
      do_cm(ops);
      break;
    case K::Ww:
      if (auto w = pop_number(ops)) graphicstate_.linewidth = *w * std::hypot(ctm_.a, ctm_.b);
      break;
    case K::J:
      if (auto v = pop_int(ops)) graphicstate_.linecap = *v;
      break;
    case K::Jj:
      if (auto v = pop_int(ops)) graphicstate_.linejoin = *v;
      break;
    case K::M:
      if (auto v = pop_number(ops)) graphicstate_.miterlimit = *v;
      break;
    case K::D:
      if (n >= 2) do_d(ops);
      break;
    case K::Ri:
      if (auto v = pop_name(ops)) graphicstate_.intent = state_name(*v);
      break;
    case K::I:
      if (auto v = pop_number(ops)) graphicstate_.flatness = *v;
      break;
    case K::Gs:
      do_gs(ops);
      break;
    // Path construction.
    case K::Mm:
      if (auto p = pop_point(ops)) {
        add_segment(PathMoveTo{p->x, p->y});
        current_point_ = *p;
      }
      break;
    case K::L:
      if (auto p = pop_point(ops)) {
        add_segment(PathLineTo{p->x, p->y});
        current_point_ = *p;
      }
      break;
    case K::C:
    case K::V:
    case K::Y:
      do_curve(ops, kw.kind());
      break;
    case K::H:
      close_path();
      break;
    case K::Re:
      do_re(ops);
      break;
    // Path painting.
    case K::S:
      paint_path(true, false, false);
      break;
    case K::Ss:
      close_path();
      paint_path(true, false, false);
      break;
    case K::F:
    case K::Ff:
      paint_path(false, true, false);
      break;
    case K::FStar:
      paint_path(false, true, true);
      break;
    case K::B:
      paint_path(true, true, false);
      break;
    case K::BStar:
      paint_path(true, true, true);
      break;
    case K::Bb:
      close_path();
      paint_path(true, true, false);
      break;
    case K::BbStar:
      close_path();
      paint_path(true, true, true);
      break;
    case K::N:
      clear_path();
      break;
    // Colour.
    case K::G:
      if (auto g = pop_number(ops)) set_color(true, "DeviceGray", Color::gray(*g));
      break;
    case K::Gg:
      if (auto g = pop_number(ops)) set_color(false, "DeviceGray", Color::gray(*g));
      break;
    case K::RG:
    case K::Rg:
      if (n >= 3) {
        const double b = pop_number_or_zero(ops), g = pop_number_or_zero(ops), r = pop_number_or_zero(ops);
        set_color(kw.kind() == K::RG, "DeviceRGB", Color::rgb(r, g, b));
      }
      break;
    case K::K:
    case K::Kk:
      if (n >= 4) {
        const double k = pop_number_or_zero(ops), y = pop_number_or_zero(ops), m = pop_number_or_zero(ops),
                     c = pop_number_or_zero(ops);
        set_color(kw.kind() == K::K, "DeviceCMYK", Color::cmyk(c, m, y, k));
      }
      break;
    case K::SC:
    case K::SCN:
      if (auto c = parse_color_components(ops)) graphicstate_.scolor = std::move(*c);
      break;
    case K::Sc:
    case K::Scn:
      if (auto c = parse_color_components(ops)) graphicstate_.ncolor = std::move(*c);
      break;
    // Text.
    case K::BT:
      textstate_.reset();
      break;
    case K::Tc:
      if (auto v = pop_number(ops)) textstate_.charspace = *v;
      break;
    case K::Tw:
      if (auto v = pop_number(ops)) textstate_.wordspace = *v;
      break;
    case K::Tz:
      if (auto v = pop_number(ops)) textstate_.scaling = *v;
      break;
    case K::TL:
      if (auto v = pop_number(ops)) textstate_.leading = -*v;
      break;
    case K::Tf:
      do_Tf(ops);
      break;
    case K::Tr:
      if (auto v = pop_int(ops)) textstate_.render = *v;
      break;
    case K::Ts:
      if (auto v = pop_number(ops)) textstate_.rise = *v;
      break;
    case K::Td:
      do_Td(ops, false);
      break;
    case K::TD:
      do_Td(ops, true);
      break;
    case K::Tm:
      do_Tm(ops);
      break;
    case K::TStar:
      do_T_star();
      break;
    case K::Tj:
      if (Bytes* s = pop_string_in_place(ops)) show_string(*s);
      break;
    case K::TJ:
      if (PSArray* items = pop_array_in_place(ops)) show_text_array(*items);
      break;
    case K::Quote:
      do_quote(ops);
      break;
    case K::DoubleQuote:
      do_doublequote(ops);
      break;
    // XObjects and marked content.
    case K::Do:
      do_Do(ops);
      break;
    case K::BMC:
      do_BMC(ops);
      break;
    case K::BDC:
      do_BDC(ops);
      break;
    case K::EMC:
      do_EMC();
      break;
    default:
      break;  // no handler: ET, W, W*, CS, cs, sh, MP, DP, d0, d1, BX, EX and every other word
  }
}

}  // namespace marlven

#include "interp/ops/graphics_ops.hpp"
#include "interp/ops/marked_content_ops.hpp"
#include "interp/ops/text_ops.hpp"
#include "interp/ops/xobject_ops.hpp"
