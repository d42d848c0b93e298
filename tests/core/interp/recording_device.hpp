// A page device that logs every call as one line of text, so that
// interpreter tests compare whole call sequences with golden logs.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "interp/device.hpp"
#include "utils/text.hpp"

namespace marlven::testing {

// Zero prints as 0 whatever its sign.
inline std::string fmt(double v) { return format_float_display(v == 0 ? 0.0 : v); }
inline std::string fmt(const Matrix& m) {
  return fmt(m.a) + " " + fmt(m.b) + " " + fmt(m.c) + " " + fmt(m.d) + " " + fmt(m.e) + " " + fmt(m.f);
}
inline std::string fmt(const Rect& r) { return fmt(r.x0) + " " + fmt(r.y0) + " " + fmt(r.x1) + " " + fmt(r.y1); }

// Nested arrays and dictionaries recurse through this overload. Name and string bytes are copied
// as they are, without escapes, so a golden log shows exactly what the value holds.
inline std::string fmt(const PDFStackValue& v) {
  switch (v.kind()) {
    case PDFStackValue::Kind::Int:
      return std::to_string(*v.if_int());
    case PDFStackValue::Kind::Real:
      return fmt(std::get<double>(v.variant()));
    case PDFStackValue::Kind::Bool:
      return std::get<bool>(v.variant()) ? "true" : "false";
    case PDFStackValue::Kind::Name:
      return "/" + std::get<std::string>(v.variant());
    case PDFStackValue::Kind::String: {
      const Bytes& b = std::get<Bytes>(v.variant());
      return "(" + std::string(b.begin(), b.end()) + ")";
    }
    case PDFStackValue::Kind::Array: {
      std::string s = "[";
      // The text is longer than the opening bracket only after an element has been added, so the
      // space goes between elements: two names A and B give [/A /B], and an empty array gives [].
      for (const PDFStackValue& e : *v.if_array()) s += (s.size() > 1 ? " " : "") + fmt(e);
      return s + "]";
    }
    case PDFStackValue::Kind::Dict: {
      // Sorting the keys makes the text independent of the order the dictionary iterates in:
      // entries b then a print as {a:... b:...}.
      std::vector<std::string> keys;
      for (const auto& [k, e] : *v.if_dict()) keys.push_back(k);
      std::sort(keys.begin(), keys.end());
      std::string s = "{";
      for (const std::string& k : keys) s += (s.size() > 1 ? " " : "") + k + ":" + fmt(v.if_dict()->at(k));
      return s + "}";
    }
  }
  return "?";
}

// Tries one type after another. Unlike the stack value overload, dictionary entries keep their
// iteration order, and an empty dictionary prints as << >>. A value no test matches, such as a
// stream or a reference, shows only its type name.
inline std::string fmt(const PDFObject& o) {
  if (const std::int64_t* i = o.if_int()) return std::to_string(*i);
  if (const double* r = o.if_real()) return fmt(*r);
  if (const std::string* n = o.if_name()) return "/" + *n;
  if (const bool* b = o.if_bool()) return *b ? "true" : "false";
  if (const Bytes* s = o.if_string()) return "(" + std::string(s->begin(), s->end()) + ")";
  if (const PdfArray* a = o.if_array()) {
    std::string s = "[";
    for (const PDFObject& e : *a) s += (s.size() > 1 ? " " : "") + fmt(e);
    return s + "]";
  }
  if (const PdfDict* d = o.if_dict()) {
    std::string s = "<<";
    for (const auto& e : *d) s += " /" + e.first + " " + fmt(e.second);
    return s + " >>";
  }
  if (o.is_null()) return "null";
  return o.type_name().data();
}

// PDFPageInterpreter takes the device type as a template argument, so with this class it calls the
// methods declared here. Nothing clears the log or the notices: a device used for several pages
// gathers them all in order.
class RecordingDevice : public PDFDevice {
 public:
  std::vector<std::string> log;

  void set_ctm(const Matrix& ctm) { log.push_back("set_ctm " + fmt(ctm)); }
  // The page number is left out of the log, here and in end_page.
  void begin_page(std::uint32_t, const Rect& box, const Matrix& ctm) {
    log.push_back("begin_page " + fmt(box) + " | " + fmt(ctm));
  }
  void end_page(std::uint32_t) { log.push_back("end_page"); }
  void begin_figure(std::string_view name, const Rect& bbox, const Matrix& m) {
    log.push_back("begin_figure " + std::string(name) + " " + fmt(bbox) + " | " + fmt(m));
  }
  void end_figure(std::string_view name) { log.push_back("end_figure " + std::string(name)); }
  // The flags fill three fixed places: a plain stroke gives S-- and an even-odd fill gives -FE. Of
  // the graphics state only the line width is logged, so a change of colour does not show in this
  // line.
  void paint_path(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd, std::span<const PathSegment> path) {
    std::string s = "paint_path ";
    s += stroke ? "S" : "-";
    s += fill ? "F" : "-";
    s += evenodd ? "E" : "-";
    for (const PathSegment& seg : path) {
      if (auto* m = std::get_if<PathMoveTo>(&seg)) s += " m " + fmt(m->x) + " " + fmt(m->y);
      if (auto* l = std::get_if<PathLineTo>(&seg)) s += " l " + fmt(l->x) + " " + fmt(l->y);
      if (auto* c = std::get_if<PathCurveTo>(&seg)) {
        s += " c " + fmt(c->x1) + " " + fmt(c->y1) + " " + fmt(c->x2) + " " + fmt(c->y2) + " " + fmt(c->x3) + " " +
             fmt(c->y3);
      }
      if (std::holds_alternative<PathClose>(seg)) s += " h";
    }
    s += " | w " + fmt(gs.linewidth);
    log.push_back(s);
  }
  // Logs the attributes but only the byte count of the data, so images that differ just in their
  // bytes give the same line.
  void render_image(std::string_view name, const PDFStream& stream) {
    log.push_back("render_image " + std::string(name) + " " + fmt(PDFObject(stream.attrs)) + " data " +
                  std::to_string(stream.rawdata.size()));
  }
  void render_string(PDFTextState& ts, std::span<const PDFTextSeqItem> seq, const PDFColorSpace&,
                     const PDFGraphicState&) {
    // A missing font name prints as a dash, while nofont marks a null font pointer; the two are
    // independent.
    std::string s = "render_string " + std::string(ts.fontname.value_or("-")) + " " + fmt(ts.fontsize) +
                    (ts.font ? "" : " nofont") + " tm " + fmt(ts.matrix) + " lm " + fmt(ts.linematrix.x) + " " +
                    fmt(ts.linematrix.y) + " [";
    bool first = true;
    for (const PDFTextSeqItem& it : seq) {
      s += first ? "" : " ";
      first = false;
      if (auto* n = std::get_if<TextSeqNumber>(&it)) s += fmt(n->value);
      if (auto* b = std::get_if<TextSeqBytes>(&it)) s += "(" + std::string(b->bytes.begin(), b->bytes.end()) + ")";
    }
    // Logged before the pen moves, so lm is where this string starts.
    log.push_back(s + "]");
    // Like the layout devices, move the pen: one unit per string byte.
    for (const PDFTextSeqItem& it : seq) {
      // Numbers in the sequence do not move the pen: (ab) -100 (c) adds 3 to x, which the next
      // string shown with this text state starts from.
      if (auto* b = std::get_if<TextSeqBytes>(&it)) ts.linematrix.x += static_cast<double>(b->bytes.size());
    }
  }
  void begin_tag(const PSLiteral& tag, const PDFStackDict* props) {
    // Null properties add nothing, whereas an empty dictionary adds {}.
    log.push_back("begin_tag " + tag.name() + (props ? " " + fmt(PDFStackValue::dict(*props)) : ""));
  }
  void end_tag() { log.push_back("end_tag"); }
  // Kept apart from the call log, whose golden sequences end with the
  // page's last drawing call and end_page.
  void add_notice(const PageNotice& n) {
    limits.emplace_back(n.kind, n.limit);
    notices.push_back(n);
  }
  // Filled together with notices, so equal indexes name the same notice; this one lets a test
  // compare kind and limit alone.
  std::vector<std::pair<NoticeKind, std::uint64_t>> limits;
  std::vector<PageNotice> notices;
};

}  // namespace marlven::testing
