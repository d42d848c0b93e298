// Marked-content operators of the page interpreter. BMC and BDC open a
// sequence on the device, EMC closes one, and the device matches them. The
// interpreter itself keeps only what /ActualText needs: how many sequences
// the content running has open, and the span whose text stands for the
// glyphs shown in it (PDFTextState::actual_text).
#pragma once

namespace marlven {

template <PageDevice D>
void PDFPageInterpreter<D>::do_BMC(OperandStack& ops) {
  std::optional<std::string> name = pop_name(ops);
  if (!name) return;
  const PSLiteral tag(std::move(*name));
  ++marks_open_;
  device_->begin_tag(tag, nullptr);
}

// BDC: the property list is the top operand, the tag the one below.
template <PageDevice D>
void PDFPageInterpreter<D>::do_BDC(OperandStack& ops) {
  std::optional<PSToken> props_token;
  if (!ops.empty()) {
    props_token = std::move(ops.back());
    ops.pop_back();
  }
  std::optional<std::string> name = pop_name(ops);
  if (!name) return;
  const PSLiteral tag(std::move(*name));
  const PDFStackDict props = props_from_token(props_token);
  ++marks_open_;
  // Of nested spans the outermost gives the text. A property list named
  // in the resources has its text decoded once, however many spans name
  // it.
  if (!actual_text_) {
    std::shared_ptr<const std::string> text;
    if (const PSLiteral* named = props_token ? props_token->if_literal() : nullptr) {
      text = resources_->actual_text(named->name());
    } else if (auto it = props.find("ActualText"); it != props.end()) {
      if (const Bytes* bytes = std::get_if<Bytes>(&it->second.variant())) {
        text = std::make_shared<const std::string>(actual_text_of(*bytes));
      }
    }
    if (text) {
      actual_text_.emplace(ActualTextSpan{std::move(text), false});
      actual_text_depth_ = xobj_stack_.size();
      actual_text_mark_ = marks_open_;
    }
  }
  device_->begin_tag(tag, &props);
}

// EMC closes the innermost sequence the content running opened (none: it
// closes nothing here); the device is told in every case.
template <PageDevice D>
void PDFPageInterpreter<D>::do_EMC() {
  if (marks_open_ != 0) {
    if (actual_text_ && actual_text_mark_ == marks_open_ && actual_text_depth_ == xobj_stack_.size()) {
      actual_text_.reset();
    }
    --marks_open_;
  }
  device_->end_tag();
}

// An inline dictionary, or a name looked up in the resources' Properties
// (only that entry is resolved and converted); anything else gives an
// empty map.
template <PageDevice D>
PDFStackDict PDFPageInterpreter<D>::props_from_token(const std::optional<PSToken>& token) {
  if (!token) return {};
  if (const PSDict* d = token->if_dict()) return props_from_dict_token(*d);
  if (const PSLiteral* lit = token->if_literal()) {
    const PDFObject* entry = resources_->property_list(lit->name());
    if (!entry) return {};
    std::optional<PDFStackValue> v = pdfobject_to_stackvalue(*entry, doc_);
    if (v && v->kind() == PDFStackValue::Kind::Dict) return std::get<PDFStackDict>(std::move(v->variant()));
  }
  return {};
}

}  // namespace marlven
