// layout_time [--repeat R] FILE...: the time layout analysis takes on every
// page of each file, apart from interpretation, for benchmarks.
//
// Each page is interpreted into the page aggregator without layout
// parameters (what an extraction without analysis does), then the recorded
// page is analysed twice from copies: boxes_flow 0.5 (hierarchical) and
// boxes_flow None (simple order). Per file one JSON line:
//   {"file", "pages", "chars", "interpret_s", "flow_s", "simple_s",
//    "box_candidates", "group_pushes", "max_page_bytes", "max_page_pushes",
//    "max_page_boxes", "max_page_flow_s", "budget_pages"}
// each time the best of R runs over all pages, the counts summed over pages;
// max_page_bytes the largest page as its arena measured it (recording and
// layout objects, the bytes kMaxPageBytes bounds); max_page_pushes the most
// grouping pushes of one page and max_page_boxes that page's boxes;
// max_page_flow_s the slowest page's boxes_flow analysis; budget_pages the
// page numbers whose grouping reached its budget.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/process.hpp"
#include "layout/analysis/pipeline.hpp"
#include "model/limits.hpp"

using namespace marlven;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct FileRun {
  double interpret = 0, flow = 0, simple = 0;
  std::size_t chars = 0, candidates = 0, pushes = 0, max_page_bytes = 0;
  std::size_t max_page_pushes = 0, max_page_boxes = 0;
  double max_page_flow = 0;
  std::vector<std::size_t> budget_pages;
};

// One pass over the pages of `doc`; false when a page cannot be loaded.
bool run_once(const PDFDocument& doc, FileRun& out) {
  PageArena arena;
  LAParams flow;
  flow.boxes_flow = 0.5;
  LAParams simple;
  simple.boxes_flow.reset();
  for (std::size_t i = 0; i < doc.page_count(); ++i) {
    arena.reset();
    auto t0 = Clock::now();
    auto page = PDFPage::get_page_by_index(doc, i);
    if (!page) return false;
    PDFPageAggregator aggregator(std::nullopt, static_cast<std::int32_t>(i + 1), arena);
    PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
    auto raw = process_page(*page, aggregator, rsrcmgr, doc);
    if (!raw) return false;
    out.interpret += seconds_since(t0);
    out.max_page_bytes = std::max(out.max_page_bytes, arena.page_bytes());
    for (const bool hierarchical : {true, false}) {
      LTPage copy = *raw;  // copied outside the timed part
      LayoutStats stats;
      t0 = Clock::now();
      analyze(copy, hierarchical ? flow : simple, &stats);
      const double took = seconds_since(t0);
      (hierarchical ? out.flow : out.simple) += took;
      if (hierarchical) {
        out.chars += stats.chars;
        out.candidates += stats.box_candidates;
        out.pushes += stats.group_pushes;
        out.max_page_flow = std::max(out.max_page_flow, took);
        if (stats.group_pushes > out.max_page_pushes) {
          out.max_page_pushes = stats.group_pushes;
          out.max_page_boxes = stats.boxes;
        }
        if (stats.group_budget_hit) out.budget_pages.push_back(i + 1);
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 1;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: layout_time [--repeat R] FILE...\n");
    return 2;
  }
  int status = 0;
  for (const char* file : files) {
    auto doc = PDFDocument::open_file(file, "", kDefaultObjectCacheCapacity);
    if (!doc) {
      std::fprintf(stderr, "layout_time: cannot open %s: %s\n", file, doc.error().message().c_str());
      status = 1;
      continue;
    }
    FileRun best;
    bool ok = true;
    for (int r = 0; r < repeat && ok; ++r) {
      FileRun run;
      ok = run_once(**doc, run);
      if (r == 0) {
        best = run;
      } else {
        best.interpret = std::min(best.interpret, run.interpret);
        best.flow = std::min(best.flow, run.flow);
        best.simple = std::min(best.simple, run.simple);
        best.max_page_flow = std::min(best.max_page_flow, run.max_page_flow);
      }
    }
    if (!ok) {
      std::fprintf(stderr, "layout_time: a page of %s failed\n", file);
      status = 1;
      continue;
    }
    std::string budget_pages;
    for (std::size_t p : best.budget_pages) budget_pages += (budget_pages.empty() ? "" : ", ") + std::to_string(p);
    std::printf(
        "{\"file\": \"%s\", \"pages\": %zu, \"chars\": %zu, \"interpret_s\": %.6f, \"flow_s\": %.6f, "
        "\"simple_s\": %.6f, \"box_candidates\": %zu, \"group_pushes\": %zu, \"max_page_bytes\": %zu, "
        "\"max_page_pushes\": %zu, \"max_page_boxes\": %zu, \"max_page_flow_s\": %.6f, \"budget_pages\": [%s]}\n",
        file, (*doc)->page_count(), best.chars, best.interpret, best.flow, best.simple, best.candidates, best.pushes,
        best.max_page_bytes, best.max_page_pushes, best.max_page_boxes, best.max_page_flow, budget_pages.c_str());
  }
  return status;
}
