// dump_chars FILE [PAGES] [--time]: interprets pages into the page
// aggregator (no layout analysis) and prints what they hold, for checking
// the interpreter against other readers and for benchmarks.
//
// Per character one line, tab-separated:
//   page  text  font  size  x0,y0,x1,y1  ox,oy  upright  mcid
// (origin = the glyph matrix's e and f; mcid "-" when none), and per page
//   # page N chars C paths P images I figures F
// PAGES is a comma-separated list of 1-based pages and ranges ("1,3-5");
// all pages by default. --time prints only the per-page lines with the
// milliseconds each page took, and the characters are not printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arena/page_arena.hpp"
#include "device/page_aggregator.hpp"
#include "document/document.hpp"
#include "document/page.hpp"
#include "interp/interpreter.hpp"
#include "interp/resource_manager.hpp"

using namespace marlven;

namespace {

struct Counts {
  std::size_t chars = 0, paths = 0, images = 0, figures = 0;
};

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

void walk(const std::vector<LTItem>& items, std::size_t pageno, Counts& n, bool print) {
  // Figures nest; an explicit stack keeps hostile nesting off the native stack.
  std::vector<const std::vector<LTItem>*> stack{&items};
  std::vector<std::size_t> index{0};
  while (!stack.empty()) {
    const std::vector<LTItem>& list = *stack.back();
    std::size_t& i = index.back();
    if (i >= list.size()) {
      stack.pop_back();
      index.pop_back();
      continue;
    }
    const LTItem& item = list[i++];
    if (const LTChar* c = std::get_if<LTChar>(&item)) {
      ++n.chars;
      if (print) {
        const LTComponent& b = c->component;
        std::printf("%zu\t%s\t%s\t%.3f\t%.3f,%.3f,%.3f,%.3f\t%.3f,%.3f\t%d\t", pageno, escape(c->text).c_str(),
                    escape(c->fontname.str()).c_str(), c->size, b.x0, b.y0, b.x1, b.y1, c->matrix.e, c->matrix.f,
                    c->upright ? 1 : 0);
        if (c->mcid) {
          std::printf("%d\n", *c->mcid);
        } else {
          std::printf("-\n");
        }
      }
    } else if (std::holds_alternative<LTCurve>(item) || std::holds_alternative<LTLine>(item) ||
               std::holds_alternative<LTRect>(item)) {
      ++n.paths;
    } else if (std::holds_alternative<LTImage>(item)) {
      ++n.images;
    } else if (const auto* f = std::get_if<OwnedPtr<LTFigure>>(&item)) {
      ++n.figures;
      stack.push_back(&(*f)->container.items);
      index.push_back(0);
    }
  }
}

// "1,3-5" as 0-based positions below `count`.
std::vector<std::size_t> parse_pages(const char* spec, std::size_t count) {
  std::vector<std::size_t> out;
  std::string s(spec);
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t comma = s.find(',', pos);
    if (comma == std::string::npos) comma = s.size();
    const std::string part = s.substr(pos, comma - pos);
    if (!part.empty()) {
      const std::size_t dash = part.find('-');
      const std::size_t a = std::strtoul(part.c_str(), nullptr, 10);
      const std::size_t b = dash == std::string::npos ? a : std::strtoul(part.c_str() + dash + 1, nullptr, 10);
      for (std::size_t p = a; p <= b && p <= count; ++p) {
        if (p >= 1) out.push_back(p - 1);
      }
    }
    pos = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  const char* pages_spec = nullptr;
  bool timing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--time") == 0) {
      timing = true;
    } else if (!file) {
      file = argv[i];
    } else {
      pages_spec = argv[i];
    }
  }
  if (!file) {
    std::fprintf(stderr, "usage: dump_chars FILE [PAGES] [--time]\n");
    return 2;
  }
  auto doc = PDFDocument::open_file(file, "", kDefaultObjectCacheCapacity);
  if (!doc) {
    std::fprintf(stderr, "dump_chars: cannot open %s: %s\n", file, doc.error().message().c_str());
    return 1;
  }
  const std::size_t count = (*doc)->page_count();
  std::vector<std::size_t> positions;
  if (pages_spec) {
    positions = parse_pages(pages_spec, count);
  } else {
    for (std::size_t p = 0; p < count; ++p) positions.push_back(p);
  }
  PageArena arena;
  double total_ms = 0;
  for (std::size_t pos : positions) {
    const auto t0 = std::chrono::steady_clock::now();
    auto page = PDFPage::get_page_by_index(**doc, pos);
    if (!page) {
      std::printf("# page %zu error %s\n", pos + 1, page.error().message().c_str());
      continue;
    }
    arena.reset();
    PDFResourceManager rsrcmgr;
    PDFPageAggregator device(std::nullopt, static_cast<std::int32_t>(pos + 1), arena);
    PDFPageInterpreter<PDFPageAggregator> interp(rsrcmgr, device);
    interp.process_page(*page, doc->get());
    Counts n;
    walk(device.get_result().container.items, pos + 1, n, !timing);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    total_ms += ms;
    std::printf("# page %zu chars %zu paths %zu images %zu figures %zu", pos + 1, n.chars, n.paths, n.images,
                n.figures);
    if (timing) std::printf(" ms %.3f", ms);
    std::printf("\n");
  }
  if (timing) std::printf("# total ms %.3f pages %zu\n", total_ms, positions.size());
  return 0;
}
