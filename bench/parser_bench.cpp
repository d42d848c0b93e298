// Throughput of the tokenizer over page content and of the object parser
// over object data, both generated here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "parser/lexer.hpp"
#include "parser/pdf_parser.hpp"

using namespace marlven;

namespace {

// Gives 0.00 to 799.99 with two decimals for reals, or a whole number from 0 to 999. Callers put a
// minus sign in front where they want a negative.
std::string num(std::mt19937& rng, bool real) {
  char buf[32];
  if (real) {
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(rng() % 80000) / 100.0);
  } else {
    std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(rng() % 1000));
  }
  return buf;
}

// Text, paths, colours, graphics state and marked content in about the
// proportions of ordinary page content.
const std::string& content_stream() {
  // Built on the first call and kept for the life of the program, so the library can run a
  // benchmark function several times without generating the text again.
  static const std::string data = [] {
    std::mt19937 rng(42);
    // The later entries take the harder paths of string reading: balanced nested parentheses,
    // escaped parentheses and an octal escape.
    const char* words[] = {"The quick brown fox", "jumps over",    "the lazy dog.", "Lorem ipsum dolor",
                           "sit amet,",           "(nested) text", "x\\(y\\)",      "caf\\351"};
    std::string s;
    // Size is tested only between blocks, so the text ends after a complete one, slightly above 8
    // MiB.
    while (s.size() < (8u << 20)) {
      s += "BT\n/F" + std::to_string(rng() % 9) + " " + num(rng, false) + " Tf\n";
      s += "1 0 0 1 " + num(rng, true) + " " + num(rng, true) + " Tm\n";
      for (int i = 0; i < 4; ++i) {
        s += "(" + std::string(words[rng() % 8]) + ") Tj\n";
        // A TJ array mixes strings with negative and real numbers, so the tokenizer changes
        // between token kinds within a few bytes.
        s += "[(" + std::string(words[rng() % 8]) + ") -" + num(rng, false) + " (W) " + num(rng, true) + " (ord)] TJ\n";
        s += num(rng, true) + " -" + num(rng, true) + " Td\n";
      }
      s += "<00410042004300440045> Tj\nET\n";
      s += "q " + num(rng, true) + " 0 0 " + num(rng, true) + " " + num(rng, true) + " " + num(rng, true) + " cm\n";
      s += num(rng, true) + " " + num(rng, true) + " m " + num(rng, true) + " " + num(rng, true) + " l\n";
      s += num(rng, true) + " " + num(rng, true) + " " + num(rng, true) + " " + num(rng, true) + " " + num(rng, true) +
           " " + num(rng, true) + " c h S\n";
      s += num(rng, true) + " " + num(rng, true) + " " + num(rng, true) + " " + num(rng, true) + " re f*\n";
      s += "0.2 0.4 0.6 rg 1 w 0 J [3 2] 0 d /GS1 gs\n";
      s += "/Span <</MCID " + num(rng, false) + ">> BDC EMC Q\n";
    }
    return s;
  }();
  return data;
}

// Dictionaries, arrays and references as found in a file's objects.
const std::string& object_data() {
  static const std::string data = [] {
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < (8u << 20)) {
      // References such as 12 0 R are dense here because they cost an object parser extra work:
      // the first integer cannot be told from a plain number until what follows is read.
      s += "<< /Type /Page /Parent " + num(rng, false) + " 0 R /MediaBox [0 0 612 792] /Contents [" + num(rng, false) +
           " 0 R " + num(rng, false) + " 0 R] /Resources << /Font << /F1 " + num(rng, false) + " 0 R /F2 " +
           num(rng, false) + " 0 R >> /ProcSet [/PDF /Text /ImageB] >> " + "/Annots [" + num(rng, false) + " 0 R " +
           num(rng, false) + " 0 R] /Rotate 0 >>\n";
      s += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 40 /Widths [278 278 "
           "355 556 556 889 667 191 333] /Encoding /WinAnsiEncoding >>\n";
      s += "[" + num(rng, false) + " 0 R /XYZ " + num(rng, true) + " " + num(rng, true) + " null]\n";
      s += "<< /Title (Chapter " + num(rng, false) + ") /Dest <0123456789ABCDEF> /Count -3 >>\n";
    }
    return s;
  }();
  return data;
}

void BM_TokenizeContentStream(benchmark::State& state) {
  const std::string& data = content_stream();
  // Summed over the passes and never reset, since the rate counter divides the total by the
  // elapsed time.
  std::size_t tokens = 0;
  for (auto _ : state) {
    // A parser is read to its end, so each pass needs a new one.
    PSBaseParser p(as_bytes(data));
    while (true) {
      auto t = p.next_token();
      // The result has two layers: the outer is false on failure, the inner when no token is left.
      // The outer must be tested first, as it is dereferenced for the second test.
      if (!t || !*t) break;
      benchmark::DoNotOptimize(*t);
      ++tokens;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TokenizeContentStream)->Unit(benchmark::kMillisecond);

void BM_ParseObjects(benchmark::State& state) {
  const std::string& data = object_data();
  std::size_t objects = 0;
  for (auto _ : state) {
    PDFParser p(as_bytes(data));
    while (true) {
      auto o = p.parse_object();
      // There is a single layer here, so the end of the data and a failed parse both leave through
      // this break.
      if (!o) break;
      benchmark::DoNotOptimize(*o);
      ++objects;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["objects"] = benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseObjects)->Unit(benchmark::kMillisecond);

void BM_StackParser(benchmark::State& state) {
  // Uses the same text as BM_ParseObjects, so the byte rates of the two parsers can be compared
  // directly.
  const std::string& data = object_data();
  for (auto _ : state) {
    PSStackParser p(as_bytes(data));
    while (true) {
      auto o = p.next_object();
      if (!o || !*o) break;
      benchmark::DoNotOptimize(*o);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_StackParser)->Unit(benchmark::kMillisecond);

}  // namespace
