// Bytes into a page's characters, edges, explicit lines and table settings,
// through extract_tables_from_objects: any input must return (no crash, no
// hang, bounded memory), whatever NaN, infinite or huge numbers it holds.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "layout/table/edges.hpp"
#include "layout/table/finder.hpp"

using namespace marlven::table;

namespace {

struct Reader : marlven::fuzz::FuzzInput {
  // Mostly a coordinate on a 4-unit lattice (so edges meet), else raw bits.
  double num() {
    // The lattice runs 0, 4, up to 436, so its points stay inside the 440 by 440 page box set
    // below; tag 112 gives 2 * 4 = 8.
    return number(220, [](std::uint8_t tag) { return static_cast<double>(tag % 110) * 4.0; });
  }
  double tol() {
    // Tags below 200 give a whole tolerance from 0 to 7 (13 gives 5); the others draw a further
    // number, which may be huge or NaN.
    const std::uint8_t tag = byte();
    return tag < 200 ? static_cast<double>(tag % 8) : num();
  }
};

struct Arena {
  std::vector<std::string> texts{"a", " ", "\u05D0", "\uFB03", ",", "", "\u0627", "7"};
  // The modulo makes every key valid: with eight texts, key 9 resolves to the space at index 1.
  // The view points into texts, so the Arena must outlive its use.
  std::string_view resolve(std::uint32_t key) const { return texts[key % texts.size()]; }
};

const char* kStrategies[] = {"lines", "lines_strict", "text", "other"};
const TextDir kDirs[] = {TextDir::Ttb, TextDir::Btt, TextDir::Ltr, TextDir::Rtl};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{{data, size}};
  TableSettings s;
  const std::uint8_t flags = r.byte();
  // Bits 0-1 pick the vertical strategy and bits 2-3 the horizontal one: flags 6 means "text" and
  // "lines_strict".
  s.vertical_strategy = kStrategies[flags & 3];
  s.horizontal_strategy = kStrategies[(flags >> 2) & 3];
  s.text_settings.layout = flags & 16;
  s.text_settings.use_text_flow = flags & 32;
  s.text_settings.keep_blank_chars = flags & 64;
  s.text_settings.horizontal_ltr = !(flags & 128);
  const std::uint8_t dirs = r.byte();
  s.text_settings.line_dir = kDirs[dirs & 3];
  s.text_settings.char_dir = kDirs[(dirs >> 2) & 3];
  if (dirs & 16) s.text_settings.x_tolerance_ratio = r.tol();
  if (dirs & 32) s.text_settings.split_at_punctuation = ",";
  // Without this bit the settings keep their default tolerances and no input is spent on them. The
  // order of reads is the input format, so reordering them changes what saved inputs mean.
  if (dirs & 64) {
    s.snap_x_tolerance = r.tol();
    s.snap_y_tolerance = r.tol();
    s.join_x_tolerance = r.tol();
    s.join_y_tolerance = r.tol();
    s.intersection_x_tolerance = r.tol();
    s.intersection_y_tolerance = r.tol();
    s.edge_min_length = r.tol();
    s.text_settings.x_tolerance = r.tol();
    s.text_settings.y_tolerance = r.tol();
  }
  s.min_words_vertical = r.byte() % 4;
  s.min_words_horizontal = r.byte() % 4;

  // Bit 0 also takes part in the vertical strategy, so the last field is true only with
  // "lines_strict" or "other".
  PageGeometry geom{{0, 0, 440, 440}, {0, 0, 440, 440}, 0, (flags & 1) != 0};
  std::vector<CharObj> chars;
  std::vector<EdgeObj> edges;
  while (r.more()) {
    const std::uint8_t op = r.byte();
    // The remainder picks the object, with characters twice as likely, while bits 3 to 5 of the
    // same byte are its options. Op 12 is a character (12 % 6 = 0) with bit 3 set, so its width is
    // read and its height stays 8.
    switch (op % 6) {
      case 0:
      case 1: {
        CharObj c;
        c.text = r.byte();
        c.x0 = r.num();
        c.top = r.num();
        c.x1 = c.x0 + (op & 8 ? r.num() : 4.0);
        c.bottom = c.top + (op & 16 ? r.num() : 8.0);
        c.width = c.x1 - c.x0;
        c.height = c.bottom - c.top;
        c.doctop = c.top;
        c.size = c.height;
        c.upright = !(op & 32);
        chars.push_back(c);
        break;
      }
      case 2: {
        const double x = r.num(), a = r.num(), b = r.num();
        // The ends are not sorted, so the length may be negative: a = 40 and b = 8 give -32.
        edges.push_back(EdgeObj{x, x, a, b, 0, b - a, Orientation::Vertical, edge_type::kLine});
        break;
      }
      case 3: {
        const double y = r.num(), a = r.num(), b = r.num();
        edges.push_back(EdgeObj{a, b, y, y, b - a, 0, Orientation::Horizontal, edge_type::kLine});
        break;
      }
      case 4: {
        const double v = r.num();
        (op & 8 ? s.explicit_vertical_lines : s.explicit_horizontal_lines).push_back(v);
        break;
      }
      default: {
        // Braces fix the order of the four reads from left to right, which plain call arguments
        // would not. The corners may come out inverted.
        const BBox b{r.num(), r.num(), r.num(), r.num()};
        if (op & 8) {
          s.explicit_vertical_lines.push_back(b);
        } else {
          for (const EdgeObj& e : rect_to_edges(b)) edges.push_back(e);
        }
        break;
      }
    }
  }
  Arena arena;
  (void)extract_tables_from_objects(std::move(chars), std::move(edges), geom, s, ArenaLookup::of(arena));
  return 0;
}
