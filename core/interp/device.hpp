// The interface through which the page interpreter reports what a page
// draws. It is bound at build time: the interpreter is a template over the
// device type and calls these operations directly, so there are no virtual
// calls. A device derives from PDFDevice and hides the operations it needs;
// the rest keep their empty defaults.
//
// Arguments are lent for the call: a device copies what it keeps. Only
// render_string may change what it is given (text placement moves the pen
// in the text state's `linematrix`). No operation fails, and only
// path_room answers; devices take whatever the interpreter hands them,
// including NaN and infinite numbers, empty paths and unmatched end_figure
// / end_tag.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>

#include "model/graphics_state.hpp"
#include "model/notice.hpp"
#include "model/objects.hpp"
#include "parser/lexer.hpp"
#include "utils/matrix.hpp"

namespace marlven {

class PDFDevice {
 public:
  // The current transformation matrix changed (page set-up, cm, Q, the
  // state restored after a form XObject).
  void set_ctm(const Matrix& /*ctm*/) {}
  // A page starts: the page box the interpreter chose and its initial ctm.
  // `pageid` is the page object's id; no device of this system uses it.
  void begin_page(std::uint32_t /*pageid*/, const Rect& /*mediabox*/, const Matrix& /*ctm*/) {}
  void end_page(std::uint32_t /*pageid*/) {}
  // A form XObject, image XObject or inline image starts; `bbox` is the
  // form's box as recorded, `matrix` its matrix.
  void begin_figure(std::string_view /*name*/, const Rect& /*bbox*/, const Matrix& /*matrix*/) {}
  // The innermost figure ends.
  void end_figure(std::string_view /*name*/) {}
  // The current path is painted. Segments are in the user space of the
  // moment; devices apply their current transformation.
  void paint_path(const PDFGraphicState& /*gs*/, bool /*stroke*/, bool /*fill*/, bool /*evenodd*/,
                  std::span<const PathSegment> /*path*/) {}
  // The interpreter is about to take room for `segments` more path
  // segments (a path's storage grows; the storage it replaces still counts
  // until path_freed gives it back). False refuses the room: that path then
  // stops growing. A layout device counts the room against its page's bound
  // and charges it to its call's memory budget, and may wait there; the
  // interpreter holds no lock and builds nothing shared at this point.
  bool path_room(std::size_t /*segments*/) { return true; }
  // The interpreter gave back room for `segments` segments.
  void path_freed(std::size_t /*segments*/) {}
  // An image is drawn inside the figure just begun.
  void render_image(std::string_view /*name*/, const PDFStream& /*stream*/) {}
  // A text-showing operator ran. Layout devices ignore `ncs` and take the
  // colour spaces from the graphics state.
  void render_string(PDFTextState& /*textstate*/, std::span<const PDFTextSeqItem> /*seq*/, const PDFColorSpace& /*ncs*/,
                     const PDFGraphicState& /*gs*/) {}
  // BMC / BDC; `props` is null when the operator carried no properties.
  void begin_tag(const PSLiteral& /*tag*/, const PDFStackDict* /*props*/) {}
  // EMC.
  void end_tag() {}
  // A marked-content point; the page interpreter never issues it.
  void do_tag(const PSLiteral& /*tag*/, const PDFStackDict* /*props*/) {}
  // The page met a limit its result must report: content the interpreter
  // left out (forms past the depth or a budget), or something the page uses
  // (a font's cut ToUnicode map, its unreadable CMap data file). The notice
  // (its page number left 0) goes with the page being drawn, once however
  // often it comes; devices that produce no page result ignore it.
  void add_notice(const PageNotice& /*notice*/) {}
};

// What the interpreter requires of its device type.
template <class D>
concept PageDevice = std::derived_from<D, PDFDevice> &&
                     requires(D& d, PDFTextState& ts, const PDFGraphicState& gs, const PDFColorSpace& cs,
                              const PDFStream& stream, const PSLiteral& tag) {
                       d.set_ctm(Matrix{});
                       d.begin_page(std::uint32_t{0}, Rect{}, Matrix{});
                       d.end_page(std::uint32_t{0});
                       d.begin_figure(std::string_view{}, Rect{}, Matrix{});
                       d.end_figure(std::string_view{});
                       d.paint_path(gs, false, false, false, std::span<const PathSegment>{});
                       d.render_image(std::string_view{}, stream);
                       d.render_string(ts, std::span<const PDFTextSeqItem>{}, cs, gs);
                       d.begin_tag(tag, static_cast<const PDFStackDict*>(nullptr));
                       d.end_tag();
                       d.do_tag(tag, static_cast<const PDFStackDict*>(nullptr));
                       d.add_notice(PageNotice{});
                     };

}  // namespace marlven
