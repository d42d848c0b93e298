// Graphics-state, path and colour operators of the page interpreter (the
// one-operand setters are handled in the dispatcher itself). Path
// coordinates are kept as written; the device maps them through the ctm it
// last received.
#pragma once

namespace marlven {

// q: saves ctm, text and graphics state. Past kMaxGraphicsStateDepth the q
// saves nothing and is only counted, so that its Q restores nothing.
template <PageDevice D>
void PDFPageInterpreter<D>::do_q() {
  if (gstack_.size() >= kMaxGraphicsStateDepth) {
    ++unsaved_q_;
    ++stats_.states_not_saved;
    return;
  }
  gstack_.push_back(SavedState{ctm_, textstate_, graphicstate_});
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_Q() {
  if (unsaved_q_ > 0) {
    --unsaved_q_;
    return;
  }
  if (gstack_.empty()) return;
  SavedState s = std::move(gstack_.back());
  gstack_.pop_back();
  ctm_ = s.ctm;
  textstate_ = std::move(s.text);
  graphicstate_ = std::move(s.graphics);
  device_->set_ctm(ctm_);
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_cm(OperandStack& ops) {
  const std::optional<Matrix> m = pop_matrix(ops);
  if (!m) return;
  ctm_ = mult_matrix(*m, ctm_);
  device_->set_ctm(ctm_);
}

// d: the dash array keeps at most kMaxDashArrayLength numbers.
template <PageDevice D>
void PDFPageInterpreter<D>::do_d(OperandStack& ops) {
  const double phase = pop_number_or_zero(ops);
  std::vector<double> array = pop_array(ops).value_or(std::vector<double>());
  if (array.size() > kMaxDashArrayLength) {
    array.resize(kMaxDashArrayLength);
    array.shrink_to_fit();
  }
  graphicstate_.dash = DashPattern{std::move(array), phase};
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_curve(OperandStack& ops, KeywordKind kind) {
  if (kind == KeywordKind::C) {
    if (ops.size() < 6) return;
    const double y3 = pop_number_or_zero(ops), x3 = pop_number_or_zero(ops), y2 = pop_number_or_zero(ops),
                 x2 = pop_number_or_zero(ops), y1 = pop_number_or_zero(ops), x1 = pop_number_or_zero(ops);
    add_segment(PathCurveTo{x1, y1, x2, y2, x3, y3});
    current_point_ = Point{x3, y3};
    return;
  }
  if (ops.size() < 4) return;
  const double y3 = pop_number_or_zero(ops), x3 = pop_number_or_zero(ops), b = pop_number_or_zero(ops),
               a = pop_number_or_zero(ops);
  if (kind == KeywordKind::V) {
    const Point c = current_point_.value_or(Point{0.0, 0.0});
    add_segment(PathCurveTo{c.x, c.y, a, b, x3, y3});
  } else {
    add_segment(PathCurveTo{a, b, x3, y3, x3, y3});
  }
  current_point_ = Point{x3, y3};
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_re(OperandStack& ops) {
  if (ops.size() < 4) return;
  const double h = pop_number_or_zero(ops), w = pop_number_or_zero(ops), y = pop_number_or_zero(ops),
               x = pop_number_or_zero(ops);
  add_segment(PathMoveTo{x, y});
  add_segment(PathLineTo{x + w, y});
  add_segment(PathLineTo{x + w, y + h});
  add_segment(PathLineTo{x, y + h});
  add_segment(PathClose{});
  current_point_ = Point{x, y};
}

template <PageDevice D>
void PDFPageInterpreter<D>::paint_path(bool stroke, bool fill, bool evenodd) {
  device_->paint_path(graphicstate_, stroke, fill, evenodd, std::span<const PathSegment>(curpath_));
  clear_path();
}

template <PageDevice D>
bool PDFPageInterpreter<D>::grow_path() {
  if (path_cut_) return false;
  const std::size_t held = curpath_.capacity();
  const std::size_t room = std::max<std::size_t>(16, held * 2);
  if (room > kMaxPathBytes / sizeof(PathSegment) - std::min(path_room_, kMaxPathBytes / sizeof(PathSegment)) ||
      !device_->path_room(room)) {
    path_cut_ = true;
    // The path stops here; the page goes on whole.
    device_->add_notice(PageNotice{NoticeKind::PathCut, 0, curpath_.size()});
    return false;
  }
  path_room_ += room;
  curpath_.reserve(room);
  give_back_path_room(held);
  return true;
}

template <PageDevice D>
void PDFPageInterpreter<D>::clear_path(bool all) {
  curpath_.clear();
  current_point_.reset();
  path_cut_ = false;
  if (curpath_.capacity() > (all ? 0 : kPathKeptSegments)) {
    const std::size_t held = curpath_.capacity();
    std::vector<PathSegment>().swap(curpath_);
    give_back_path_room(held);
  }
}

template <PageDevice D>
void PDFPageInterpreter<D>::give_back_path_room(std::size_t segments) {
  if (segments == 0) return;
  path_room_ -= std::min(segments, path_room_);
  device_->path_freed(segments);
}

// G, g, RG, rg, K, k: the colour and its predefined device colour space.
template <PageDevice D>
void PDFPageInterpreter<D>::set_color(bool stroking, std::string_view space, Color color) {
  const PDFColorSpace* cs = find_predefined_colorspace(space);
  if (stroking) {
    if (cs && graphicstate_.scs.name != cs->name) graphicstate_.scs = *cs;
    graphicstate_.scolor = std::move(color);
  } else {
    if (cs && graphicstate_.ncs.name != cs->name) graphicstate_.ncs = *cs;
    graphicstate_.ncolor = std::move(color);
  }
}

// gs: of the ExtGState's parameters only /Font is applied, as Tf applies
// its font and size (text state, so q/Q restore them and a later Tf
// replaces them); an ExtGState without a usable /Font changes nothing.
template <PageDevice D>
void PDFPageInterpreter<D>::do_gs(OperandStack& ops) {
  const std::optional<std::string> name = pop_name(ops);
  if (!name) return;
  const Resources::GStateFont& state = resources_->gstate_font(*name);
  if (!state.size) return;
  select_font(state.font, state.unreadable);
  textstate_.fontname = selected_.name(state_name_view(*name));
  textstate_.fontsize = *state.size;
}

}  // namespace marlven
