// Text operators of the page interpreter (BT, Tc, Tw, Tz, TL, Tr and Ts
// are handled in the dispatcher itself). The interpreter places no glyph:
// it hands each shown string to the device, which moves the pen in the
// text state's `linematrix`.
#pragma once

namespace marlven {

// Tf: the font is built at the first Tf of its name (through the page
// run's font cache); an unknown name keeps the previous font under the new
// name and size. The page run holds the font and the name (selected_), the
// text state points at them.
template <PageDevice D>
void PDFPageInterpreter<D>::do_Tf(OperandStack& ops) {
  if (ops.size() < 2) return;
  const double size = pop_number(ops).value_or(12.0);
  const std::string name = pop_name(ops).value_or(std::string());
  const SharedFont font = resources_->font(name);
  select_font(font, font ? nullptr : resources_->unreadable_font(name));
  textstate_.fontname = selected_.name(state_name_view(name));
  textstate_.fontsize = size;
}

template <PageDevice D>
void PDFPageInterpreter<D>::select_font(const SharedFont& font, const PageNotice* unread) {
  if (font) {
    // The font's notices go with every page that selects it, whether it
    // was built here or taken from a cache; selecting the font in effect
    // again tells nothing new.
    if (font.get() != textstate_.font) {
      for (const PageNotice& n : font->notices()) device_->add_notice(n);
      textstate_.font = selected_.hold(font);
    }
    unread_font_.reset();
  } else if (unread) {
    // The previous font stays in use; the page is told once per cause,
    // when text is shown in its place.
    if (!unread_fonts_told_.contains(static_cast<char>(unread->kind) + unread->cause_text())) unread_font_ = *unread;
  }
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
  // What a font tells the pages that show text in it goes with each such
  // page, once.
  if (const PDFCIDFont* font = textstate_.font; font && !font->show_notices().empty()) {
    if (std::none_of(show_noticed_.begin(), show_noticed_.end(), [font](const auto& f) { return f.get() == font; })) {
      show_noticed_.push_back(font->shared_from_this());
      for (const PageNotice& n : font->show_notices()) device_->add_notice(n);
    }
  }
  if (unread_font_) [[unlikely]] {
    unread_fonts_told_.insert(static_cast<char>(unread_font_->kind) + unread_font_->cause_text());
    device_->add_notice(*unread_font_);
    unread_font_.reset();
  }
  textstate_.actual_text = actual_text_ ? &*actual_text_ : nullptr;
  device_->render_string(textstate_, seq, graphicstate_.ncs, graphicstate_);
}

// One string shown. Its bytes are lent to the device and moved back: the
// operand keeps its buffer for the parser to reuse.
template <PageDevice D>
void PDFPageInterpreter<D>::show_string(Bytes& s) {
  PDFTextSeqItem item{TextSeqBytes{std::move(s)}};
  show(std::span<const PDFTextSeqItem>(&item, 1));
  s = std::move(std::get<TextSeqBytes>(item).bytes);
}

// TJ: the array's numbers and strings in order, other items left out. The
// strings are moved into the sequence for the call and back into the array
// afterwards, and the sequence's storage is kept for the next TJ (unless
// an outsized array made it large).
template <PageDevice D>
void PDFPageInterpreter<D>::show_text_array(PSArray& items) {
  std::vector<PDFTextSeqItem> seq = std::move(seq_scratch_);  // a device may run text itself
  seq.clear();
  seq.reserve(items.size());
  for (PSToken& e : items) {
    if (auto n = token_number(e)) {
      seq.emplace_back(TextSeqNumber{*n});
    } else if (Bytes* b = std::get_if<Bytes>(&e.variant())) {
      seq.emplace_back(TextSeqBytes{std::move(*b)});
    }
  }
  show(seq);
  std::size_t k = 0;
  for (PSToken& e : items) {
    if (token_number(e)) {
      ++k;
    } else if (Bytes* b = std::get_if<Bytes>(&e.variant())) {
      *b = std::move(std::get<TextSeqBytes>(seq[k++]).bytes);
    }
  }
  seq.clear();
  if (seq.capacity() <= kContentSpareArrayItems) seq_scratch_ = std::move(seq);
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_quote(OperandStack& ops) {
  Bytes* s = pop_string_in_place(ops);
  if (!s) return;
  do_T_star();
  show_string(*s);
}

template <PageDevice D>
void PDFPageInterpreter<D>::do_doublequote(OperandStack& ops) {
  if (ops.size() < 3) return;
  Bytes* s = pop_string_in_place(ops);
  const double ac = pop_number_or_zero(ops);
  const double aw = pop_number_or_zero(ops);
  textstate_.wordspace = aw;
  textstate_.charspace = ac;
  do_T_star();
  Bytes none;
  show_string(s ? *s : none);
}

}  // namespace marlven
