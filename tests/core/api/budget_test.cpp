// The call's memory budget holds while pages run, on every parallel path
// (batch text, page stream, batch tables, table stream, pages with images):
// with a budget far below what the pages hold together, the most charged at
// once follows the budget and one page, not the number of workers, and the
// results are those of one worker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/high_level.hpp"
#include "api/images.hpp"
#include "api/stream.hpp"
#include "api/table_stream.hpp"
#include "api/tables.hpp"
#include "converter/text.hpp"
#include "converter/writer.hpp"
#include "document/pdf_builder.hpp"
#include "support/eventually.hpp"

namespace marlven {
namespace {

using testing::eventually;

namespace fs = std::filesystem;
using testing::PdfBuilder;
using testing::stream_body;

constexpr std::size_t kPages = 8;

// `pages` pages, each a ruled 2 x 2 grid with a word per cell and then
// `lines` lines of 40 characters naming the page: some MB of recording and
// layout objects per page, which a budget of 1 MiB cannot hold twice.
std::string dense_pdf(std::size_t pages, std::size_t lines) {
  PdfBuilder b;
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < pages; ++i) {
    const auto id = static_cast<std::uint32_t>(10 + 2 * i);
    const std::string page = std::to_string(i);
    std::string content =
        "1 w 50 600 m 350 600 l S 50 650 m 350 650 l S 50 700 m 350 700 l S "
        "50 600 m 50 700 l S 200 600 m 200 700 l S 350 600 m 350 700 l S "
        "BT /F1 10 Tf 60 675 Td (a" +
        page +
        ") Tj 150 0 Td (b) Tj -150 -50 Td (c) Tj 150 0 Td (d) Tj ET "
        "BT /F1 6 Tf 7 TL 20 580 Td ";
    for (std::size_t l = 0; l < lines; ++l) {
      content += "(page " + page + " line " + std::to_string(l) + " abcdefghijklmnopqrstuvw) ' ";
    }
    content += "ET";
    b.obj(id,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
          "/Contents " +
              std::to_string(id + 1) + " 0 R >>");
    b.obj(id + 1, stream_body("", content));
  }
  return b.finish();
}

std::string pages_text(const std::vector<LTPage>& pages) {
  TextConverter<MemoryWriter> converter(MemoryWriter(), "utf-8", 1, LAParams{}, false);
  for (const LTPage& p : pages) converter.render_page(p);
  return converter.writer().take();
}

std::string tables_text(const std::vector<table::PageTables>& pages) {
  std::string out;
  for (const table::PageTables& tables : pages) {
    for (const table::TableRows& rows : tables) {
      for (const auto& row : rows) {
        for (const auto& cell : row) out += (cell ? *cell : std::string("<none>")) + "|";
        out += "\n";
      }
      out += "--\n";
    }
    out += "==\n";
  }
  return out;
}

table::PageGeometry full_page() { return table::PageGeometry{{0, 0, 612, 792}, {0, 0, 612, 792}, 0, false}; }

// One parallel path: its result on `threads` workers as text, or the error.
using Path = std::function<std::string(const PDFDocument::Ptr&, ExtractOptions, std::size_t threads)>;

struct PathCase {
  const char* name;
  Path run;
};

std::string error_text(const PdfError& e) { return "error: " + e.message(); }

const PathCase kPaths[] = {
    {"batch_text",
     [](const PDFDocument::Ptr& doc, ExtractOptions o, std::size_t threads) {
       auto r = extract_text_with_threads(*doc, std::move(o), threads);
       return r ? *r : error_text(r.error());
     }},
    {"page_stream",
     [](const PDFDocument::Ptr& doc, ExtractOptions o, std::size_t threads) {
       auto r = extract_pages_with_document(doc, std::move(o), threads);
       return r ? pages_text(*r) : error_text(r.error());
     }},
    {"batch_tables",
     [](const PDFDocument::Ptr& doc, ExtractOptions o, std::size_t threads) {
       auto r = extract_tables_with_threads(*doc, std::move(o), {}, std::vector(kPages, full_page()), threads);
       return r ? tables_text(*r) : error_text(r.error());
     }},
    {"table_stream",
     [](const PDFDocument::Ptr& doc, ExtractOptions o, std::size_t threads) {
       auto s = extract_tables_stream_from_doc_with_geometries(doc, std::move(o), {}, std::vector(kPages, full_page()),
                                                               threads);
       if (!s) return error_text(s.error());
       std::vector<table::PageTables> pages;
       while (auto t = s->next()) {
         if (!*t) return error_text(t->error());
         pages.push_back(std::move(**t));
       }
       return tables_text(pages);
     }},
    {"pages_with_images",
     [](const PDFDocument::Ptr& doc, ExtractOptions o, std::size_t threads) {
       const fs::path dir = fs::temp_directory_path() / ("marlven-budget-" + std::to_string(::getpid()));
       auto r = extract_pages_with_images_with_threads(*doc, std::move(o), dir.string(), threads);
       fs::remove_all(dir);
       return r ? pages_text(r->pages) : error_text(r.error());
     }},
};

class BudgetPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(BudgetPaths, PeakFollowsTheBudgetNotTheWorkers) {
  const PathCase& path = GetParam();
  auto doc = testing::open_text(dense_pdf(kPages, 400));
  ASSERT_TRUE(doc.has_value());

  // One worker with room for everything: the reference result, and the
  // most one page holds.
  ExtractOptions alone;
  alone.memory_budget = std::make_shared<MemoryBudget>(std::size_t{1} << 40);
  const std::string want = path.run(*doc, alone, 1);
  ASSERT_EQ(want.rfind("error", 0), std::string::npos) << want;
  const std::size_t page = alone.memory_budget->peak();
  ASSERT_GT(page, std::size_t{2} << 20);

  // Two workers reuse their arenas from page to page; eight take one page
  // each, as many as there are pages.
  const std::size_t limit = std::size_t{1} << 20;
  for (const std::size_t workers : {2u, 8u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    ExtractOptions narrow;
    narrow.memory_budget = std::make_shared<MemoryBudget>(limit);
    EXPECT_EQ(path.run(*doc, narrow, workers), want);
    const MemoryBudget& b = *narrow.memory_budget;
    // The oldest page grows to its end over the budget; every other page
    // is held at its first charge past the budget (a few hundred kB on a
    // fresh arena, the chunk a reused arena kept from its last page), and
    // a page's bytes leave the budget before it ends. Eight pages at once
    // would hold eight times `page`.
    EXPECT_LE(b.peak(), limit + 2 * page) << "one page: " << page;
    // A stream's last workers may still be letting go of their arenas.
    EXPECT_TRUE(eventually([&] { return b.running() == 0 && b.charged() == 0; }));
    EXPECT_EQ(b.waiting(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, BudgetPaths, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// Pages whose memory lies outside their arena: `pages` pages sharing one
// content stream (Flate, a few kB) that decodes to `content`, drawn as the
// page's contents or as the content of a form the page draws.
std::string shared_content_pdf(std::size_t pages, const std::string& content, bool in_form) {
  PdfBuilder b;
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.obj(4, stream_body("/Filter /FlateDecode", testing::zlib_compress(content)));
  b.obj(5, stream_body("/Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode /Resources << /Font << /F1 3 0 R >> >>",
                       testing::zlib_compress(content)));
  b.obj(6, stream_body("", "/X Do"));
  for (std::size_t i = 0; i < pages; ++i) {
    b.obj(static_cast<std::uint32_t>(10 + i),
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
          "/XObject << /X 5 0 R >> >> /Contents " +
              std::string(in_form ? "6" : "4") + " 0 R >>");
  }
  return b.finish();
}

// The content is made when the case runs: a case is copied into every
// combination gtest registers, in every test process, whichever test it runs.
struct HeavyCase {
  const char* name;
  std::string (*content)();
  bool in_form;
  std::size_t held;  // what a page holds outside its arena, at least
};

const std::size_t kDecoded = std::size_t{8} << 20;

// One TJ of this many numbers: each held value counts some hundred bytes.
const std::size_t kTextArrayItems = 60000;

std::string text_array_content() {
  std::string tj = "BT /F1 10 Tf 10 10 Td [(t)";
  for (std::size_t i = 0; i < kTextArrayItems; ++i) tj += " -1";
  return tj + "] TJ ET";
}

const HeavyCase kHeavy[] = {
    {"contents", [] { return "BT /F1 10 Tf 10 10 Td (c) Tj ET" + std::string(kDecoded, ' '); }, false, kDecoded},
    {"form_contents", [] { return "BT /F1 10 Tf 10 10 Td (f) Tj ET" + std::string(kDecoded, ' '); }, true, kDecoded},
    {"text_array", text_array_content, false, kTextArrayItems * 64},
};

class HeavyPages : public ::testing::TestWithParam<std::tuple<PathCase, HeavyCase>> {};

// Eight pages each decoding megabytes of content, or holding a long TJ
// array, on eight workers with a budget of 1 MiB: what they hold is charged
// before it is taken, so the most charged at once follows the budget and
// one page, and the result is that of one worker.
TEST_P(HeavyPages, ChargedWhileHeldAndBoundedByTheBudget) {
  const auto& [path, heavy] = GetParam();
  auto doc = testing::open_text(shared_content_pdf(kPages, heavy.content(), heavy.in_form));
  ASSERT_TRUE(doc.has_value());
  ExtractOptions alone;
  alone.memory_budget = std::make_shared<MemoryBudget>(std::size_t{1} << 40);
  const std::string want = path.run(*doc, alone, 1);
  ASSERT_EQ(want.rfind("error", 0), std::string::npos) << want;
  const std::size_t page = alone.memory_budget->peak();
  // Charged while the page holds it: one page at a time on one worker.
  EXPECT_GE(page, heavy.held);
  EXPECT_LT(page, 4 * heavy.held);

  const std::size_t limit = std::size_t{1} << 20;
  ExtractOptions narrow;
  narrow.memory_budget = std::make_shared<MemoryBudget>(limit);
  EXPECT_EQ(path.run(*doc, narrow, kPages), want);
  const MemoryBudget& b = *narrow.memory_budget;
  EXPECT_LE(b.peak(), limit + 2 * page) << "one page: " << page;
  EXPECT_TRUE(eventually([&] { return b.running() == 0 && b.charged() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(AllPaths, HeavyPages,
                         ::testing::Combine(::testing::ValuesIn(kPaths), ::testing::ValuesIn(kHeavy)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace marlven
