// Text operators of the page interpreter (BT, Tc, Tw, Tz, TL, Tr and Ts
// are handled in the dispatcher itself). The interpreter places no glyph:
// it hands each shown string to the device, which moves the pen in the
// text state's `linematrix`.
#pragma once

namespace marlven {

// Tf: the font is built at the first Tf of its name (through the page
// run's font cache); an unknown name keeps the previous font under the new
// name and size.
template <PageDevice D>
void PDFPageInterpreter<D>::do_Tf(OperandStack& ops) {
  if (ops.size() < 2) return;
  const double size = pop_number(ops).value_or(12.0);
  const std::string name = pop_name(ops).value_or(std::string());
  if (SharedFont font = resources_->font(name)) textstate_.font = std::move(font);
  textstate_.fontname = state_name(name);
  textstate_.fontsize = size;
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_Td(OperandStack& ops, bool set_leading) {
  const std::optional<Point> p = pop_point(ops);
  if (!p) return;
  if (set_leading) textstate_.leading = p->y;
  textstate_.matrix = translate_matrix(textstate_.matrix, *p);
  textstate_.linematrix = Point{0.0, 0.0};
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_Tm(OperandStack& ops) {
  const std::optional<Matrix> m = pop_matrix(ops);
  if (!m) return;
  textstate_.matrix = *m;
  textstate_.linematrix = Point{0.0, 0.0};
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_T_star() noexcept {
  textstate_.matrix = translate_matrix(textstate_.matrix, Point{0.0, textstate_.leading});
  textstate_.linematrix = Point{0.0, 0.0};
}

template <PageDevice D>
void PDFPageInterpreter<D>::show(std::span<const PDFTextSeqItem> seq) {
  device_->render_string(textstate_, seq, graphicstate_.ncs, graphicstate_);
}

template <PageDevice D>
void PDFPageInterpreter<D>::show_bytes(Bytes s) {
  const PDFTextSeqItem item{TextSeqBytes{std::move(s)}};
  show(std::span<const PDFTextSeqItem>(&item, 1));
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_quote(OperandStack& ops) {
  std::optional<Bytes> s = pop_string(ops);
  if (!s) return;
  do_T_star();
  show_bytes(std::move(*s));
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_doublequote(OperandStack& ops) {
  if (ops.size() < 3) return;
  Bytes s = pop_string(ops).value_or(Bytes());
  const double ac = pop_number_or_zero(ops);
  const double aw = pop_number_or_zero(ops);
  textstate_.wordspace = aw;
  textstate_.charspace = ac;
  do_T_star();
  show_bytes(std::move(s));
}

}  // namespace marlven
