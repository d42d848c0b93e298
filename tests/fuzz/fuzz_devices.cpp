// Drives the page devices (aggregator, table collector, edge probe) with a
// script of device events decoded from the input, and materialises what the
// collector recorded. Any number may be NaN, infinite or huge; figures and
// tags may be unmatched; items may come outside pages. Like the
// interpreter, the script closes its open figures before a page begins or
// ends (an end_page with a figure open is the caller's fault).
//
// Input: a sequence of operations, each an opcode byte (mod 12) and its
// operands. A number is one tag byte: below 0xF8 the value tag - 100;
// 0xF8 a big-endian 16-bit signed integer follows; 0xF9 eight bytes of a raw
// double; 0xFA NaN; 0xFB +inf; 0xFC -inf; 0xFD a 16-bit signed integer
// divided by 1000; anything else 0.
//   0 begin_page  rect(4 numbers) matrix(6)
//   1 end_page
//   2 begin_figure  name-byte rect matrix
//   3 end_figure
//   4 set_ctm  matrix
//   5 paint_path  flags-byte count-byte segments; a segment is a kind byte
//     (m l c h by value mod 4) and its numbers; count 255 instead reads a
//     16-bit repeat r and one (m, l) pair painted r * 16 times over
//   6 render_string  font-byte (none, simple, Identity-H, Identity-V) size
//     charspace wordspace scaling rise render-byte matrix pen(2) count-byte
//     items; an item is a kind byte (even: number, odd: length byte and bytes)
//   7 render_image  name-byte then Width, Height, BPC, ImageMask, ColorSpace
//     each as a kind byte (bit 4: the abbreviated key) and its value
//   8 begin_tag  name-byte props-kind (none, MCID 8-byte integer, MCID real,
//     empty) [value]
//   9 end_tag
//  10 graphics state  which-byte (ncolor, scolor, dash, linewidth, colour
//     spaces) and its values; colour kinds gray, rgb, cmyk, coloured pattern,
//     uncoloured pattern over a chain of (depth-byte mod 16) nested
//     bases
//  11 close every figure and end the page
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "device/edge_probe.hpp"
#include "device/page_aggregator.hpp"
#include "device/table_collector.hpp"
#include "font/pdffont.hpp"
#include "layout/materialize.hpp"

using namespace marlven;

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  bool more() const { return pos < size; }
  std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
  std::int16_t i16() { return static_cast<std::int16_t>(static_cast<std::uint16_t>(byte() << 8 | byte())); }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | byte();
    return v;
  }
  double num() {
    const std::uint8_t t = byte();
    if (t < 0xF8) return static_cast<double>(t) - 100;
    switch (t) {
      case 0xF8:
        return i16();
      case 0xF9:
        return std::bit_cast<double>(u64());
      case 0xFA:
        return std::numeric_limits<double>::quiet_NaN();
      case 0xFB:
        return std::numeric_limits<double>::infinity();
      case 0xFC:
        return -std::numeric_limits<double>::infinity();
      case 0xFD:
        return i16() / 1000.0;
      default:
        return 0;
    }
  }
  Rect rect() { return Rect{num(), num(), num(), num()}; }
  Matrix matrix() { return Matrix{num(), num(), num(), num(), num(), num()}; }
};

PdfDict dict(std::initializer_list<std::pair<const char*, PDFObject>> items) {
  PdfDict d;
  for (const auto& [k, v] : items) d.set(k, v);
  return d;
}

struct Fonts {
  std::shared_ptr<const PDFCIDFont> simple = PDFCIDFont::create(
      dict({{"BaseFont", PDFObject::name("Mock")},
            {"FirstChar", PDFObject(32)},
            {"Widths", PDFObject(PdfArray{PDFObject(250), PDFObject(0), PDFObject(-500), PDFObject(600)})}}));
  std::shared_ptr<const PDFCIDFont> horizontal = PDFCIDFont::new_with_ttf_and_cid2unicode(
      dict({{"Encoding", PDFObject::name("Identity-H")}}), std::nullopt, std::nullopt, true, std::nullopt, nullptr);
  std::shared_ptr<const PDFCIDFont> vertical = PDFCIDFont::new_with_ttf_and_cid2unicode(
      dict({{"Encoding", PDFObject::name("Identity-V")}, {"DW2", PDFObject(PdfArray{PDFObject(0), PDFObject(0)})}}),
      std::nullopt, std::nullopt, true, std::nullopt, nullptr);
};

Color read_color(Reader& in) {
  switch (in.byte() % 5) {
    case 0:
      return Color::gray(in.num());
    case 1:
      return Color::rgb(in.num(), in.num(), in.num());
    case 2:
      return Color::cmyk(in.num(), in.num(), in.num(), in.num());
    case 3:
      return Color::pattern_colored("P");
    default: {
      Color c = Color::gray(in.num());
      for (int depth = in.byte() % 16; depth > 0; --depth) c = Color::pattern_uncolored(std::move(c), "P");
      return c;
    }
  }
}

PathSegment read_segment(Reader& in) {
  switch (in.byte() % 4) {
    case 0:
      return PathMoveTo{in.num(), in.num()};
    case 1:
      return PathLineTo{in.num(), in.num()};
    case 2:
      return PathCurveTo{in.num(), in.num(), in.num(), in.num(), in.num(), in.num()};
    default:
      return PathClose{};
  }
}

PDFObject read_image_value(Reader& in, std::uint8_t kind) {
  switch (kind % 4) {
    case 1:
      return PDFObject(static_cast<std::int64_t>(in.u64()));
    case 2:
      return PDFObject(in.num());
    default:
      return PDFObject::name("DeviceRGB");
  }
}

PDFStream read_image(Reader& in) {
  PdfDict d;
  static const char* const keys[][2] = {{"Width", "W"}, {"Height", "H"}, {"BitsPerComponent", "BPC"}};
  for (const auto& k : keys) {
    const std::uint8_t kind = in.byte();
    if (kind % 4 == 0) continue;
    d.set(k[(kind >> 4) & 1], read_image_value(in, kind));
  }
  if (const std::uint8_t kind = in.byte(); kind % 4 != 0)
    d.set((kind & 0x10) ? "IM" : "ImageMask", kind % 4 == 3 ? PDFObject(1) : PDFObject(kind % 4 == 1));
  if (const std::uint8_t kind = in.byte(); kind % 4 != 0) {
    PDFObject cs = kind % 4 == 1   ? PDFObject::name("DeviceGray")
                   : kind % 4 == 2 ? PDFObject(PdfArray{PDFObject::name("Indexed"), PDFObject::name("DeviceRGB"),
                                                        PDFObject(255), PDFObject::string("\x01")})
                                   : PDFObject(7);
    d.set((kind & 0x10) ? "CS" : "ColorSpace", std::move(cs));
  }
  return PDFStream(std::move(d), Bytes{});
}

class Script {
 public:
  explicit Script(PageArena& arena) : agg_(LAParams{}, 1, arena), tables_(std::nullopt, 1, arena) {}

  void run(Reader& in) {
    std::size_t big_budget = std::size_t{1} << 20;  // repeated path segments per input
    while (in.more()) {
      switch (in.byte() % 12) {
        case 0: {
          close_figures();
          const Rect box = in.rect();
          const Matrix ctm = in.matrix();
          each([&](auto& d) { d.begin_page(0, box, ctm); });
          break;
        }
        case 1:
          end_page();
          break;
        case 2: {
          const std::string name = "Fm" + std::to_string(in.byte());
          const Rect box = in.rect();
          const Matrix m = in.matrix();
          each([&](auto& d) { d.begin_figure(name, box, m); });
          ++open_figures_;
          break;
        }
        case 3:
          each([](auto& d) { d.end_figure("x"); });
          if (open_figures_ > 0) --open_figures_;
          break;
        case 4: {
          const Matrix m = in.matrix();
          each([&](auto& d) { d.set_ctm(m); });
          break;
        }
        case 5: {
          const std::uint8_t flags = in.byte();
          const std::uint8_t n = in.byte();
          path_.clear();
          if (n == 255) {
            const std::size_t reps =
                std::min<std::size_t>(static_cast<std::uint16_t>(in.i16()) * std::size_t{16}, big_budget);
            big_budget -= reps;
            const PathSegment a = read_segment(in), b = read_segment(in);
            for (std::size_t i = 0; i < reps; ++i) {
              path_.push_back(a);
              path_.push_back(b);
            }
          } else {
            for (int i = 0; i < n; ++i) path_.push_back(read_segment(in));
          }
          each([&](auto& d) { d.paint_path(gs_, flags & 1, flags & 2, flags & 4, path_); });
          break;
        }
        case 6:
          render_string(in);
          break;
        case 7: {
          const std::string name = "Im" + std::to_string(in.byte());
          const PDFStream s = read_image(in);
          each([&](auto& d) { d.render_image(name, s); });
          break;
        }
        case 8: {
          const PSLiteral tag("T" + std::to_string(in.byte()));
          PDFStackDict props;
          const std::uint8_t kind = in.byte() % 4;
          if (kind == 1) props.emplace("MCID", PDFStackValue::integer(static_cast<std::int64_t>(in.u64())));
          if (kind == 2) props.emplace("MCID", PDFStackValue::real(in.num()));
          each([&](auto& d) { d.begin_tag(tag, kind == 0 ? nullptr : &props); });
          break;
        }
        case 9:
          each([](auto& d) { d.end_tag(); });
          break;
        case 10:
          set_state(in);
          break;
        default:
          end_page();
          break;
      }
    }
    end_page();
  }

 private:
  template <class F>
  void each(F&& f) {
    f(agg_);
    f(tables_);
    f(probe_);
  }

  void close_figures() {
    for (; open_figures_ > 0; --open_figures_) each([](auto& d) { d.end_figure("x"); });
  }

  void end_page() {
    close_figures();
    each([](auto& d) { d.end_page(0); });
    if (auto page = tables_.take_result()) {
      const LTPage lt = materialize(*page, tables_.lookup());
      if (lt.container.items.size() != page->items.size()) std::abort();
    }
  }

  void render_string(Reader& in) {
    PDFTextState ts;
    switch (in.byte() % 4) {
      case 1:
        ts.font = fonts_.simple.get();
        break;
      case 2:
        ts.font = fonts_.horizontal.get();
        break;
      case 3:
        ts.font = fonts_.vertical.get();
        break;
      default:
        ts.fontname = "F0";
        break;
    }
    ts.fontsize = in.num();
    ts.charspace = in.num();
    ts.wordspace = in.num();
    ts.scaling = in.num();
    ts.rise = in.num();
    ts.render = in.byte() % 8;
    ts.matrix = in.matrix();
    ts.linematrix = Point{in.num(), in.num()};
    std::vector<PDFTextSeqItem> seq;
    for (int n = in.byte() % 16; n > 0; --n) {
      if (in.byte() % 2 == 0) {
        seq.push_back(TextSeqNumber{in.num()});
      } else {
        Bytes b(in.byte() % 32);
        for (auto& x : b) x = in.byte();
        seq.push_back(TextSeqBytes{std::move(b)});
      }
    }
    const PDFTextState before = ts;
    PDFTextState ts2 = ts, ts3 = ts;
    agg_.render_string(ts, seq, PDFColorSpace{}, gs_);
    tables_.render_string(ts2, seq, PDFColorSpace{}, gs_);
    probe_.render_string(ts3, seq, PDFColorSpace{}, gs_);
    // Both recording devices move the pen alike; the probe leaves it.
    if (std::memcmp(&ts.linematrix, &ts2.linematrix, sizeof(Point)) != 0) std::abort();
    if (std::memcmp(&ts3.linematrix, &before.linematrix, sizeof(Point)) != 0) std::abort();
  }

  void set_state(Reader& in) {
    switch (in.byte() % 5) {
      case 0:
        gs_.ncolor = read_color(in);
        break;
      case 1:
        gs_.scolor = read_color(in);
        break;
      case 2: {
        DashPattern d;
        for (int n = in.byte() % 8; n > 0; --n) d.pattern.push_back(in.num());
        d.phase = in.num();
        gs_.dash = std::move(d);
        break;
      }
      case 3:
        gs_.linewidth = in.num();
        break;
      default:
        gs_.ncs = PDFColorSpace{"CS" + std::to_string(in.byte()), 1};
        gs_.scs = PDFColorSpace{"", 0};
        break;
    }
  }

  Fonts fonts_;
  PDFGraphicState gs_;
  PDFPageAggregator agg_;
  PDFTableCollector tables_;
  PDFEdgeProbe probe_;
  std::size_t open_figures_ = 0;
  std::vector<PathSegment> path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PageArena arena;
  {
    Reader in{data, size};
    Script script(arena);
    script.run(in);
  }
  arena.reset();
  return 0;
}
