#include "device/layout_analyzer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "image/export.hpp"
#include "layout/materialize.hpp"
#include "model/limits.hpp"

namespace marlven {

namespace {

// Low 32 bits of a 64-bit integer as a signed 32-bit number (modular, no
// undefined conversion).
std::int32_t low32(std::int64_t v) noexcept { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// |a - b| < 1e-6; false when either is NaN.
bool approx(double a, double b) noexcept { return std::fabs(a - b) < 1e-6; }

bool same_point(Point a, Point b) noexcept { return a.x == b.x && a.y == b.y; }

}  // namespace

void path_segments_to_path_ops(std::span<const PathSegment> path, std::vector<PathOp>& out) {
  out.clear();
  out.reserve(path.size());
  for (const PathSegment& s : path) {
    PathOp op;
    if (const auto* m = std::get_if<PathMoveTo>(&s)) {
      op.op = 'm';
      op.ncoords = 2;
      op.coords[0] = m->x;
      op.coords[1] = m->y;
    } else if (const auto* l = std::get_if<PathLineTo>(&s)) {
      op.op = 'l';
      op.ncoords = 2;
      op.coords[0] = l->x;
      op.coords[1] = l->y;
    } else if (const auto* c = std::get_if<PathCurveTo>(&s)) {
      op.op = 'c';
      op.ncoords = 6;
      op.coords = {c->x1, c->y1, c->x2, c->y2, c->x3, c->y3};
    } else {
      op.op = 'h';
    }
    out.push_back(op);
  }
}

// ---------------------------------------------------------------- analyzer

PDFLayoutAnalyzer::PDFLayoutAnalyzer(std::optional<LAParams> laparams, std::int32_t pageno, PageArena& arena,
                                     std::shared_ptr<ImageWriter> image_writer)
    : pageno_(pageno),
      laparams_(std::move(laparams)),
      image_writer_(std::move(image_writer)),
      arena_(arena),
      item_limit_(kMaxPageItems) {}

bool PDFLayoutAnalyzer::admit(std::size_t units) noexcept { return admit_items(units, 1, 0); }

bool PDFLayoutAnalyzer::admit_text(std::size_t chars) noexcept {
  // A recorded item holds up to twice its size in the list that grows by
  // doubling to hold it.
  return admit_items(chars, chars, chars * 2 * sizeof(ArenaItem));
}

bool PDFLayoutAnalyzer::admit_items(std::size_t units, std::size_t items, std::size_t stand_in) noexcept {
  if (!cur_item_ || limit_reached_) return false;
  if (units > item_limit_ || units > item_limit_ - units_) {
    limit_reached_ = true;
    return false;
  }
  // The recording may take a share of the page's bytes: its items become
  // layout objects larger than their recorded size. Two more costs are
  // counted before they are met, so that the recording stops while what it
  // holds can still be laid out whole: the growth of the list the item
  // joins (a doubling that would pass the bound is not made), and the
  // least the layout objects of the items recorded so far, this one
  // included, will hold (one LTItem each, charged twice as end_page
  // charges it). A larger page then keeps the items of a smaller one that
  // fits, never fewer: where the cut falls depends only on what came
  // before it. A page kept as recorded (set_recording_only) is never laid
  // out and leaves no such room. Characters that stand in no item of their
  // own count the recording they would hold too (`stand_in`).
  PageArena& arena = arena_.arena();
  const std::size_t limit = arena.page_limit();
  const std::size_t share = limit / kPageRecordingShare;
  const std::size_t growth = cur_item_->items.growth_bytes(arena_.bump()) + stand_in;
  const std::size_t layout_floor = recording_only_ ? 0 : 2 * sizeof(LTItem) * (admitted_ + items);
  const bool synced = arena.sync_bytes(share);
  const std::size_t held = arena.page_bytes() + stand_in_bytes_;
  if (!synced || held > share || growth > share - held || growth + layout_floor > limit - held) {
    limit_reached_ = true;
    bytes_reached_ = true;
    return false;
  }
  units_ += units;
  admitted_ += items;
  stand_in_bytes_ += stand_in;
  return true;
}

void PDFLayoutAnalyzer::begin_page(const Rect& mediabox, const Matrix& ctm) {
  const Rect b = apply_matrix_rect(ctm, mediabox);
  marked_content_.clear();
  mcid_.reset();
  units_ = 0;
  admitted_ = 0;
  stand_in_bytes_ = 0;
  limit_reached_ = false;
  bytes_reached_ = false;
  used_notices_.clear();
  cur_item_ = ArenaContainer::new_in(Rect{0, 0, std::fabs(b.x0 - b.x1), std::fabs(b.y0 - b.y1)});
}

std::optional<ArenaPage> PDFLayoutAnalyzer::end_page_arena() {
  if (!stack_.empty()) throw std::logic_error("stack not empty");
  if (!cur_item_) return std::nullopt;
  ArenaPage page{pageno_, cur_item_->bbox, 0.0, cur_item_->items.span(), {}};
  if (bytes_reached_) {
    page.notices.push_back(PageNotice{NoticeKind::PageBytes, pageno_, arena_.arena().page_limit()});
  } else if (limit_reached_) {
    page.notices.push_back(PageNotice{NoticeKind::ItemLimit, pageno_, item_limit_});
  }
  page.notices.insert(page.notices.end(), std::make_move_iterator(used_notices_.begin()),
                      std::make_move_iterator(used_notices_.end()));
  used_notices_.clear();
  cur_item_.reset();
  pageno_ = low32(std::int64_t{pageno_} + 1);
  return page;
}

void PDFLayoutAnalyzer::add_notice(PageNotice notice) {
  if (!cur_item_) return;
  notice.page = pageno_;
  add_notice_once(used_notices_, std::move(notice));
}

std::optional<LTPage> PDFLayoutAnalyzer::end_page(std::vector<LTChar>* top_chars) {
  std::optional<ArenaPage> page = end_page_arena();
  if (!page) return std::nullopt;
  // Layout objects count twice against the page's bound: analysis regroups
  // every item beside the flat list. Past the bound the rest of the
  // recording is not laid out, as past the item limit.
  PageArena& arena = arena_.arena();
  const bool cut_before = bytes_reached_;
  const auto charge = [&](std::size_t bytes) {
    if (arena.charge_layout(2 * bytes, arena.page_limit())) return true;
    limit_reached_ = true;
    bytes_reached_ = true;
    return false;
  };
  LTPage out = top_chars != nullptr ? materialize_split(*page, arena_, *top_chars, charge, text_only_)
                                    : materialize(*page, arena_, charge);
  if (bytes_reached_ && !cut_before) {
    out.notices.push_back(PageNotice{NoticeKind::PageBytes, page->pageid, arena.page_limit()});
  }
  return out;
}

void PDFLayoutAnalyzer::begin_figure(std::string_view name, const Rect& bbox, const Matrix& matrix) {
  if (cur_item_) stack_.push_back(*cur_item_);
  const Matrix m = mult_matrix(matrix, ctm_);
  // bbox is (x, y, w, h): the far corner is (x + w, y + h).
  const Rect box = apply_matrix_rect(m, Rect{bbox.x0, bbox.y0, bbox.x0 + bbox.x1, bbox.y0 + bbox.y1});
  figure_stack_.push_back(FigureState{arena_.intern(name), bbox, m});
  cur_item_ = ArenaContainer::new_in(box);
}

void PDFLayoutAnalyzer::end_figure() {
  if (!cur_item_) return;
  const ArenaContainer fig = *cur_item_;
  cur_item_.reset();
  std::optional<FigureState> state;
  std::optional<ArenaContainer> saved;
  if (!figure_stack_.empty()) {
    state = figure_stack_.back();
    figure_stack_.pop_back();
  }
  if (!stack_.empty()) {
    saved = stack_.back();
    stack_.pop_back();
  }
  if (!state || !saved) return;  // unmatched: the figure and its items are dropped
  cur_item_ = *saved;
  if (admit(1)) add_item(ArenaFigure{state->name, state->bbox, state->matrix, fig.items.span()});
}

void PDFLayoutAnalyzer::begin_tag(std::string_view tag, const PDFStackDict* props) {
  std::optional<std::int32_t> mcid;
  if (props) {
    if (auto it = props->find("MCID"); it != props->end())
      if (const std::int64_t* v = it->second.if_int()) mcid = low32(*v);
  }
  marked_content_.push_back(MarkedContentState{arena_.intern(tag), mcid, mcid_});
  if (mcid) mcid_ = mcid;
}

namespace {

// Whether the components of a device colour are bit-identical to `last`
// (patterns: false, they go the long way through to_vec_into).
bool same_device_color(const Color& c, const std::vector<double>& last) noexcept {
  const auto eq = [&](std::initializer_list<double> v) {
    return last.size() == v.size() && std::memcmp(last.data(), std::data(v), v.size() * sizeof(double)) == 0;
  };
  switch (c.variant().index()) {
    case 0:
      return eq({std::get<0>(c.variant()).g});
    case 1: {
      const auto& r = std::get<1>(c.variant());
      return eq({r.r, r.g, r.b});
    }
    case 2: {
      const auto& k = std::get<2>(c.variant());
      return eq({k.c, k.m, k.y, k.k});
    }
    default:
      return false;
  }
}

}  // namespace

ColorId PDFLayoutAnalyzer::color_id(const Color& c, int slot) {
  std::vector<double>& last = last_color_[slot];
  if (has_last_color_[slot] && same_device_color(c, last)) return last_color_id_[slot];
  c.to_vec_into(color_scratch_);
  if (has_last_color_[slot] && last.size() == color_scratch_.size() &&
      (last.empty() || std::memcmp(last.data(), color_scratch_.data(), last.size() * sizeof(double)) == 0))
    return last_color_id_[slot];
  last_color_id_[slot] = arena_.intern_color(color_scratch_);
  last.assign(color_scratch_.begin(), color_scratch_.end());
  has_last_color_[slot] = true;
  return last_color_id_[slot];
}

StrKey PDFLayoutAnalyzer::cached_key(std::string_view text, int slot) {
  if (last_key_[slot] != kNoKey && last_text_[slot] == text) return last_key_[slot];
  last_key_[slot] = arena_.intern(text);
  last_text_[slot].assign(text);
  return last_key_[slot];
}

// ---------------------------------------------------------------- paths

void PDFLayoutAnalyzer::paint_path(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd,
                                   std::span<const PathOp> path) {
  if (path.empty() || path[0].op != 'm') return;
  if (!cur_item_ || limit_reached_) return;  // nothing could be recorded
  // Stroking colour first, then non-stroking; once for all sub-paths.
  const ColorId scolor = color_id(gs.scolor, 0);
  const ColorId ncolor = color_id(gs.ncolor, 1);
  std::size_t moves = 0;
  for (const PathOp& op : path) moves += op.op == 'm';
  if (moves == 1) {
    paint_single(gs, stroke, fill, evenodd, scolor, ncolor, path);
    return;
  }
  // Each sub-path is an 'm' followed by at least one other element (the
  // matches of "m[^m]+", found left to right); an 'm' directly followed by
  // another 'm' and a trailing 'm' belong to none and are dropped. A scan by
  // hand: a regular-expression engine would recurse per element.
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i].op != 'm') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < path.size() && path[j].op != 'm') ++j;
    if (j > i + 1) paint_single(gs, stroke, fill, evenodd, scolor, ncolor, path.subspan(i, j - i));
    i = j;
  }
}

void PDFLayoutAnalyzer::paint_single(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd, ColorId scolor,
                                     ColorId ncolor, std::span<const PathOp> path) {
  // The item and one per element (its point and original-path entry).
  if (!admit(1 + path.size())) return;

  // End points through the ctm; 'h' ends where the first element ends.
  pts_.clear();
  const auto end_point = [](const PathOp& op) {
    return op.ncoords >= 2 ? Point{op.coords[op.ncoords - 2], op.coords[op.ncoords - 1]} : Point{};
  };
  const Point first = end_point(path[0]);
  for (const PathOp& op : path) pts_.push_back(apply_matrix_pt(ctm_, op.op == 'h' ? first : end_point(op)));

  // The original path: every element with its coordinates in (x, y) pairs
  // through the ctm, before the shape is simplified.
  BumpRegion& store = arena_.store();
  ArenaPathOp* orig = store.allocate_array<ArenaPathOp>(path.size());
  for (std::size_t k = 0; k < path.size(); ++k) {
    ArenaPathOp o;
    o.op = path[k].op;
    o.npts = static_cast<std::uint8_t>(std::min<std::size_t>(path[k].ncoords / 2, 3));
    for (std::uint8_t p = 0; p < o.npts; ++p)
      o.pts[p] = apply_matrix_pt(ctm_, Point{path[k].coords[2 * p], path[k].coords[2 * p + 1]});
    orig[k] = o;
  }

  // A closing "lh" whose line already returns to the start becomes "h".
  std::size_t n = path.size();
  bool closed_by_h = path[n - 1].op == 'h';
  const auto shape_is = [&](std::string_view s) {
    if (s.size() != n) return false;
    for (std::size_t k = 0; k < n; ++k) {
      const char op = (k == n - 1 && closed_by_h) ? 'h' : path[k].op;
      if (op != s[k]) return false;
    }
    return true;
  };
  if (n >= 4 && path[n - 2].op == 'l' && path[n - 1].op == 'h' && same_point(pts_[0], pts_[n - 2])) {
    // the 'l' at n - 2 now stands for the closing 'h'
    pts_.pop_back();
    n -= 1;
    closed_by_h = true;
  }

  ArenaShape s;
  s.linewidth = gs.linewidth;
  s.stroke = stroke;
  s.fill = fill;
  s.evenodd = evenodd;
  s.stroking_color = scolor;
  s.non_stroking_color = ncolor;
  s.original_path = std::span<const ArenaPathOp>(orig, path.size());
  if (gs.dash) s.dashing_style = ArenaDash{store.copy(std::span<const double>(gs.dash->pattern)), gs.dash->phase};
  s.mcid = current_mcid();
  s.tag = current_tag();

  if (shape_is("ml") || shape_is("mlh")) {
    add_item(ArenaLine{s, pts_[0], pts_[1]});
    return;
  }
  if ((shape_is("mlllh") || shape_is("mllll")) && pts_.size() >= 5 && same_point(pts_[4], pts_[0])) {
    const auto [x0, y0] = pts_[0];
    const auto [x1, y1] = pts_[1];
    const auto [x2, y2] = pts_[2];
    const auto [x3, y3] = pts_[3];
    if ((approx(x0, x1) && approx(y1, y2) && approx(x2, x3) && approx(y3, y0)) ||
        (approx(y0, y1) && approx(x1, x2) && approx(y2, y3) && approx(x3, x0))) {
      add_item(ArenaRect{s, Rect{x0, y0, x2, y2}});
      return;
    }
  }
  add_item(ArenaCurve{s, store.copy(std::span<const Point>(pts_))});
}

namespace {
// What one segment of a painted path holds while it is recorded: the
// interpreter's segment, the device's operation and its point.
constexpr std::size_t kPathScratchBytes = sizeof(PathSegment) + sizeof(PathOp) + sizeof(Point);
}  // namespace

bool PDFLayoutAnalyzer::path_room(std::size_t segments) noexcept {
  PageArena& arena = arena_.arena();
  return segments <= arena.page_limit() / kPathScratchBytes &&
         arena.charge_path(segments * kPathScratchBytes, arena.page_limit() / kPageRecordingShare);
}

void PDFLayoutAnalyzer::path_freed(std::size_t segments) noexcept {
  PageArena& arena = arena_.arena();
  arena.release_path(segments * kPathScratchBytes);
  if (ops_.capacity() * kPathScratchBytes > arena.path_bytes()) {
    std::vector<PathOp>().swap(ops_);
    std::vector<Point>().swap(pts_);
  }
}

void PDFLayoutAnalyzer::paint_segments(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd,
                                       std::span<const PathSegment> path) {
  if (!cur_item_ || limit_reached_) return;
  // The interpreter's path and the copies made of it here were counted
  // against the page's bound as the path grew (path_room, per segment of
  // room for both), so a page of one huge path never holds more here.
  path_segments_to_path_ops(path, ops_);
  paint_path(gs, stroke, fill, evenodd, ops_);
}

// ---------------------------------------------------------------- images

void PDFLayoutAnalyzer::render_image(std::string_view name, const PDFStream& stream) {
  if (stack_.empty()) return;  // only inside a figure
  const PDFObject* cs = stream.get_any({"ColorSpace", "CS"});
  const PdfArray* cs_array = cs ? cs->if_array() : nullptr;
  if (!admit(1 + (cs_array ? cs_array->size() : 0))) return;

  ArenaImage img;
  img.bbox = cur_item_->bbox;
  if (const PDFObject* w = stream.get_any({"Width", "W"}))
    if (const std::int64_t* v = w->if_int()) img.width = low32(*v);
  if (const PDFObject* h = stream.get_any({"Height", "H"}))
    if (const std::int64_t* v = h->if_int()) img.height = low32(*v);
  if (const PDFObject* m = stream.get_any({"ImageMask", "IM"}))
    if (const bool* v = m->if_bool()) img.imagemask = *v;
  img.bits = 1;
  if (const PDFObject* b = stream.get_any({"BitsPerComponent", "BPC"}))
    if (const std::int64_t* v = b->if_int()) img.bits = low32(*v);
  img.name = arena_.intern(name);
  if (cs) {
    if (const std::string* one = cs->if_name()) {
      img.colorspace = arena_.store().copy(std::span<const StrKey>(std::array<StrKey, 1>{arena_.intern(*one)}));
    } else if (cs_array) {
      StrKey* keys = arena_.store().allocate_array<StrKey>(cs_array->size());
      std::size_t n = 0;
      for (const PDFObject& e : *cs_array)
        if (const std::string* nm = e.if_name()) keys[n++] = arena_.intern(*nm);
      img.colorspace = std::span<const StrKey>(keys, n);
    }
  }
  // The image is exported as well when the call asked for files; a failed
  // export leaves the recording as it is, the page told of it.
  if (image_writer_) {
    std::vector<std::string> names;
    if (const std::string* one = cs ? cs->if_name() : nullptr) {
      names.push_back(*one);
    } else if (cs_array) {
      names.reserve(cs_array->size());
      for (const PDFObject& e : *cs_array)
        if (const std::string* nm = e.if_name()) names.push_back(*nm);
    }
    PageNotices told;
    (void)image_writer_->export_for_page(name, stream, img.width, img.height, img.bits, names, pageno_, told);
    for (PageNotice& n : told) add_notice(std::move(n));
  }
  add_item(img);
}

}  // namespace marlven
