// Marked-content operators of the page interpreter. BMC and BDC open a
// sequence on the device, EMC closes one, and the device matches them. The
// interpreter itself keeps only what /ActualText needs: how many sequences
// the content running has open, and the span whose text stands for the
// glyphs shown in it (PDFTextState::actual_text).
#pragma once

#include "utils/text.hpp"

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
  // Of nested spans the outermost gives the text.
  if (!actual_text_) {
    if (auto it = props.find("ActualText"); it != props.end()) {
      if (const Bytes* text = std::get_if<Bytes>(&it->second.variant())) {
        actual_text_.emplace(ActualTextSpan{make_compat_str(decode_text(*text, Utf8Mark::Read)), false});
        actual_text_depth_ = xobj_stack_.size();
        actual_text_mark_ = marks_open_;
      }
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
