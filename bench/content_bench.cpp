// Throughput of the content lexer and parser together: every token of the
// page content handed out as the interpreter pulls it. Over the decoded
// content of every page of the corpus's text/ and fonts_layout/ (the
// streams of a page kept apart, as the interpreter reads them), and over
// one large generated stream. The aim is at least 300 MB/s on the
// interpreter's path (operations, operands read in place); the lexer alone
// and the token path that moves every operand out are measured beside it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "document/page.hpp"
#include "interp/content_parser.hpp"
#include "model/limits.hpp"

using namespace marlven;

namespace {

std::vector<std::vector<SharedBytes>> corpus_pages() {
  std::vector<std::vector<SharedBytes>> pages;
  for (const char* folder : {"text", "fonts_layout"}) {
    const std::filesystem::path dir = std::filesystem::path(MARLVEN_CORPUS_DIR) / folder;
    if (!std::filesystem::exists(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".pdf") continue;
      auto doc = PDFDocument::open_file(entry.path().string(), "", kDefaultObjectCacheCapacity);
      if (!doc) continue;
      for (std::size_t i = 0; i < (*doc)->page_count(); ++i) {
        auto page = PDFPage::get_page_by_index(**doc, i);
        if (!page) continue;
        std::vector<SharedBytes> streams;
        for (auto& s : PDFPage::decode_contents(page->attrs, **doc).streams)
          streams.push_back(SharedBytes::from_vector(std::move(s)));
        pages.push_back(std::move(streams));
      }
    }
  }
  return pages;
}

std::vector<SharedBytes> generated_content() {
  std::mt19937 rng(42);
  auto num = [&](bool real) {
    char buf[32];
    if (real) {
      std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(rng() % 80000) / 100.0);
    } else {
      std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(rng() % 1000));
    }
    return std::string(buf);
  };
  std::string s;
  while (s.size() < (16u << 20)) {
    s += "BT\n/F" + num(false) + " " + num(false) + " Tf\n1 0 0 1 " + num(true) + " " + num(true) + " Tm\n";
    for (int i = 0; i < 4; ++i) {
      s += "[(The quick) -" + num(false) + " (brown fox) " + num(true) + " (jumps)] TJ\n";
      s += num(true) + " -" + num(true) + " Td (over the lazy dog) Tj\n";
    }
    s += "ET\nq " + num(true) + " 0 0 " + num(true) + " " + num(true) + " " + num(true) + " cm\n";
    s += num(true) + " " + num(true) + " m " + num(true) + " " + num(true) + " l S\n";
    s += num(true) + " " + num(true) + " " + num(true) + " " + num(true) + " re f* Q\n";
    s += "/P <</MCID " + num(false) + ">> BDC 0.2 0.4 0.6 rg [3 2] 0 d /GS1 gs EMC\n";
  }
  return {SharedBytes::copy_of(as_bytes(s))};
}

// As the interpreter reads: one operation at a time, operands in place.
std::size_t parse(const std::vector<SharedBytes>& streams) {
  PDFContentParser parser{std::vector<SharedBytes>(streams)};
  std::size_t n = 0;
  ContentOperation op;
  while (parser.next_operation(op)) n += op.keyword != nullptr;
  return n;
}

// The lexer alone: every token read and dropped, string buffers reused as
// the parser reuses them.
std::size_t lex(const std::vector<SharedBytes>& streams) {
  SegmentedContentLexer lexer{std::vector<SharedBytes>(streams)};
  TokenBuffers spare;
  std::size_t n = 0;
  while (true) {
    std::optional<PositionedToken> t;
    const auto status = lexer.read_token(t, &spare);
    if (status == SegmentedContentLexer::ReadStatus::End) break;
    if (status == SegmentedContentLexer::ReadStatus::Error) {
      lexer.set_pos(lexer.next_restart(lexer.token_start()));
      continue;
    }
    ++n;
    spare.reclaim(t->token);
  }
  return n;
}

// Token by token, every operand moved out (the tests' path).
std::size_t parse_tokens(const std::vector<SharedBytes>& streams) {
  PDFContentParser parser{std::vector<SharedBytes>(streams)};
  std::size_t n = 0;
  while (auto t = parser.next()) n += t->kind() == ContentToken::Kind::Keyword;
  return n;
}

// Runs `run` over every corpus page per iteration, counting the pages'
// content bytes as processed.
template <class Run>
void corpus_bench(benchmark::State& state, Run run) {
  static const auto pages = corpus_pages();
  std::size_t bytes = 0;
  for (const auto& p : pages)
    for (const auto& s : p) bytes += s.size();
  if (bytes == 0) {
    state.SkipWithError("no corpus");
    return;
  }
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& p : pages) n += run(p);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ContentParseCorpus(benchmark::State& state) { corpus_bench(state, parse); }
BENCHMARK(BM_ContentParseCorpus)->Unit(benchmark::kMillisecond);

void BM_ContentLexCorpus(benchmark::State& state) { corpus_bench(state, lex); }
BENCHMARK(BM_ContentLexCorpus)->Unit(benchmark::kMillisecond);

void BM_ContentTokensCorpus(benchmark::State& state) { corpus_bench(state, parse_tokens); }
BENCHMARK(BM_ContentTokensCorpus)->Unit(benchmark::kMillisecond);

void BM_ContentParseGenerated(benchmark::State& state) {
  static const auto content = generated_content();
  for (auto _ : state) benchmark::DoNotOptimize(parse(content));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content[0].size()));
}
BENCHMARK(BM_ContentParseGenerated)->Unit(benchmark::kMillisecond);

}  // namespace
