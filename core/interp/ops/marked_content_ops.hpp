// Marked-content operators of the page interpreter. The interpreter keeps
// no marked-content state: BMC and BDC open a sequence on the device, EMC
// closes one, and the device matches them.
#pragma once

namespace marlven {

template <PageDevice D>
void PDFPageInterpreter<D>::do_BMC(OperandStack& ops) {
  std::optional<std::string> name = pop_name(ops);
  if (!name) return;
  const PSLiteral tag(std::move(*name));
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
  device_->begin_tag(tag, &props);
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
