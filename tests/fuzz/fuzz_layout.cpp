// Runs the layout analysis pipeline over a page of character boxes built
// from the input, twice, and checks that both runs agree and that every
// character comes out in exactly one line.
//
// Layout: a flags byte (bit 0: hierarchical mode, bit 1: detect_vertical,
// bits 2-4: boxes_flow among -1, -0.5, 0, 0.5, 1), then line_overlap,
// char_margin, line_margin and word_margin as numbers, then operations until
// the input ends, each an op byte and its operands:
//   0 one character: four numbers;
//   1 comb: a count (two bytes) of boxes in a row whose gaps grow by one;
//   2 stacked: a count of one-character lines on top of each other;
//   3 dense: a count of boxes overlapping heavily, a seed byte;
//   4 column: a count of characters stacked downwards (vertical text);
//   5 text: a count of characters in words and lines.
// A number is one byte below 200 (a small value, negative and zero
// included) or 200 and above followed by the eight bytes of any double.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "layout/analysis/pipeline.hpp"

using namespace marlven;

namespace {

struct Reader : fuzz::FuzzInput {
  double number() {
    return FuzzInput::number(200, [](std::uint8_t tag) { return (static_cast<double>(tag % 64) - 8) * 0.25; });
  }
};

// Enough for every hostile shape to reach quadratic work (a column or comb
// of 3,000 boxes, stacked lines past a thousand), few enough that one input
// stays fast under the sanitizers.
constexpr std::size_t kMaxChars = 3000;

void add(LTPage& page, std::size_t& n, const Rect& r) {
  if (n >= kMaxChars) return;
  page.add(LTChar::with_colors_matrix(r, n % 7 == 6 ? " " : "x", "F", 10, true, 5, MATRIX_IDENTITY, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt));
  ++n;
}

void put(std::string& out, double v) {
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}

void put_box(std::string& out, const LTComponent& c) {
  put(out, c.x0);
  put(out, c.y0);
  put(out, c.x1);
  put(out, c.y1);
}

// Everything the analysis decided, as bytes; counts the characters in lines.
std::string digest(const LTPage& page, std::size_t& chars) {
  std::string out;
  auto line = [&](const auto& l) {
    put_box(out, l.component);
    for (const auto& e : l.elements) {
      if (std::holds_alternative<LTChar>(e)) ++chars;
      out += element_text(e);
    }
  };
  for (const LTItem& it : page.container.items) {
    if (const auto* b = std::get_if<TextBoxType>(&it)) {
      std::visit(
          [&](const auto& box) {
            put_box(out, box.component);
            out += std::to_string(box.index);
            for (const auto& l : box.lines) line(l);
          },
          *b);
    } else if (const auto* l = std::get_if<TextLineType>(&it)) {
      std::visit(line, *l);
    } else {
      out += "?";
    }
  }
  if (page.container.groups) {
    for (const LTTextGroup& g : *page.container.groups) {
      put_box(out, g.component);
      for (const TextBoxType& b : g.collect_textboxes()) put_box(out, box_of(b));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{{data, size}};
  const std::uint8_t flags = in.byte();
  LAParams p;
  constexpr double kFlows[] = {-1, -0.5, 0, 0.5, 1};
  p.boxes_flow = kFlows[(flags >> 2 & 7) % 5];
  if ((flags & 1) == 0) p.boxes_flow.reset();
  p.detect_vertical = (flags & 2) != 0;
  p.line_overlap = in.number();
  p.char_margin = in.number();
  p.line_margin = in.number();
  p.word_margin = in.number();
  LTPage page = LTPage::new_(1, {0, 0, 612, 792}, 0);
  std::size_t n = 0;
  while (in.more() && n < kMaxChars) {
    const std::uint8_t op = in.byte() % 6;
    if (op == 0) {
      add(page, n, Rect{in.number(), in.number(), in.number(), in.number()});
      continue;
    }
    const std::size_t k = in.count();
    if (op == 1) {
      for (std::size_t i = 0; i < k; ++i) {
        const double x = i * 10.0 + i * (i + 1) / 2.0;
        add(page, n, {x, 0, x + 10, 10});
      }
    } else if (op == 2) {
      for (std::size_t i = 0; i < k; ++i) add(page, n, {0, 0, 5, 10});
    } else if (op == 3) {
      std::uint32_t s = in.byte() + 1u;
      for (std::size_t i = 0; i < k; ++i) {
        s = s * 1103515245u + 12345u;
        const double x = (s >> 16) % 40, y = (s >> 8) % 40;
        add(page, n, {x, y, x + 30 + (s % 30), y + 30 + (s >> 24) % 30});
      }
    } else if (op == 4) {
      for (std::size_t i = 0; i < k; ++i) add(page, n, {100, 700 - 12.0 * i, 110, 710 - 12.0 * i});
    } else {
      for (std::size_t i = 0; i < k; ++i) {
        const double x = 50 + (i % 60) * 6.0 + (i % 60) / 6 * 3.0, y = 750 - (i / 60) * 12.0;
        add(page, n, {x, y, x + 6, y + 10});
      }
    }
  }
  LTPage again = page;
  analyze(page, p);
  analyze(again, p);
  std::size_t c1 = 0, c2 = 0;
  if (digest(page, c1) != digest(again, c2)) std::abort();
  if (c1 != n) std::abort();  // each character in exactly one line
  if (p.boxes_flow && page.container.groups) {
    std::int32_t next = 0;
    for (const LTItem& it : page.container.items) {
      if (const auto* b = std::get_if<TextBoxType>(&it)) {
        if (std::visit([](const auto& x) { return x.index; }, *b) != next++) std::abort();
      }
    }
  }
  return 0;
}
