// The characters of the text corpus that no font maps to Unicode (shown as
// "(cid:N)"), counted with and without the built-in encodings of embedded
// Type 1 and CFF programs: the encodings must only ever add text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "document/page.hpp"
#include "interp/resources.hpp"
#include "parser/lexer.hpp"
#include "support/corpus.hpp"

namespace marlven {
namespace {

namespace fs = std::filesystem;

using testing::corpus_dir;

struct Counts {
  std::size_t shown = 0;     // character codes shown with a simple font
  std::size_t unmapped = 0;  // of which the font maps none to text
  std::size_t changed = 0;   // mapped to another text than without
};

// The codes a page's own content streams show, per font resource name:
// every byte of every string operand of Tj, TJ, ' and " (simple fonts use
// one byte per code). Forms are not entered.
std::map<std::string, std::vector<std::uint8_t>> shown_codes(const std::vector<Bytes>& contents) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (const Bytes& content : contents) {
    PSBaseParser lexer{ByteView(content)};
    std::string font;
    std::optional<std::string> last_name;
    std::vector<PositionedToken> held;
    held.reserve(64);
    while (true) {
      auto t = lexer.next_token();
      if (!t) continue;
      if (!*t) break;
      const PSToken& tok = (*t)->token;
      if (const PSLiteral* l = tok.if_literal()) {
        last_name = l->name();
      } else if (tok.if_string()) {
        held.push_back(std::move(**t));
        continue;
      } else if (const Keyword* kw = tok.if_keyword()) {
        const KeywordKind k = kw->kind();
        if (k == KeywordKind::ArrayStart || k == KeywordKind::ArrayEnd) continue;
        if (k == KeywordKind::Tf && last_name) font = *last_name;
        if (k == KeywordKind::Tj || k == KeywordKind::TJ || k == KeywordKind::Quote || k == KeywordKind::DoubleQuote) {
          auto& codes = out[font];
          for (const PositionedToken& h : held) {
            const Bytes& b = *h.token.if_string();
            codes.insert(codes.end(), b.begin(), b.end());
          }
        }
        held.clear();
      }
    }
  }
  return out;
}

// Counts over the first pages of one file, with fonts built with or
// without the built-in encodings.
std::pair<Counts, Counts> count_file(const fs::path& path, std::size_t max_pages) {
  std::pair<Counts, Counts> out;
  auto doc = PDFDocument::open_file(path.string(), "", kDefaultObjectCacheCapacity);
  if (!doc) return out;
  auto pages = PDFPage::create_pages(**doc);
  for (std::size_t n = 0; n < max_pages; ++n) {
    auto page = pages.next();
    if (!page) break;
    if (!*page) continue;
    const PDFPage& p = **page;
    auto codes = shown_codes(PDFPage::decode_contents(p.attrs, **doc).streams);
    auto dict = std::make_shared<const PdfDict>(p.resources);
    Resources res(dict, doc->get(), nullptr);
    for (const auto& [name, shown] : codes) {
      SharedFont with = res.font(name);
      if (!with || !with->cid2unicode()) continue;  // composite fonts are not affected
      // The same dictionary built the old way.
      const PdfDict* fonts = nullptr;
      SharedObject holder, font_holder;
      if (const PDFObject* f = p.resources.get("Font")) {
        holder = *(*doc)->resolve_shared(*f);
        fonts = holder->if_dict();
      }
      const PDFObject* entry = fonts ? fonts->get(name) : nullptr;
      if (!entry) continue;
      auto resolved = (*doc)->resolve_shared(*entry);
      if (!resolved || !(*resolved)->if_dict()) continue;
      SharedFont without = build_font(name, *(*resolved)->if_dict(), doc->get(), false).font;
      for (std::uint8_t c : shown) {
        ++out.first.shown;
        ++out.second.shown;
        if (!without->to_unichr(c)) ++out.first.unmapped;
        if (!with->to_unichr(c)) ++out.second.unmapped;
        if (with->to_unichr(c) != without->to_unichr(c)) ++out.second.changed;
      }
    }
  }
  return out;
}

TEST(BuiltinEncodingCorpus, EmbeddedEncodingsOnlyAddText) {
  const fs::path dir = corpus_dir() / "text";
  if (!fs::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".pdf") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  // Enough pages per file for every font of the documents to appear, few
  // enough for the sanitizer builds.
  const std::size_t max_pages = std::getenv("MARLVEN_ALL_PAGES") ? SIZE_MAX : 40;
  Counts before, after;
  for (const fs::path& f : files) {
    auto [b, a] = count_file(f, max_pages);
    std::cout << f.filename().string() << ": " << b.shown << " codes, unmapped " << b.unmapped << " -> " << a.unmapped
              << ", text changed " << a.changed << "\n";
    EXPECT_LE(a.unmapped, b.unmapped) << f;
    before.shown += b.shown;
    before.unmapped += b.unmapped;
    after.unmapped += a.unmapped;
    after.changed += a.changed;
  }
  std::cout << "total: " << before.shown << " codes, unmapped " << before.unmapped << " -> " << after.unmapped
            << ", text changed " << after.changed << "\n";
  EXPECT_LT(after.unmapped, before.unmapped);
}

}  // namespace
}  // namespace marlven
