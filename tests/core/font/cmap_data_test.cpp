// Fonts over the generated CMap data: predefined CMaps, collection text, the
// search and its path checks, the shared cache, and the CJK corpus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "api/high_level.hpp"
#include "font/cmap_data.hpp"
#include "font/pdffont.hpp"
#include "model/limits.hpp"
#include "model/utf8.hpp"

using namespace marlven;
namespace fs = std::filesystem;

namespace {

std::string u8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}
PDFObject N(const char* n) { return PDFObject::name(n); }
PDFObject S(const char* s) { return PDFObject::string(s); }
Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}
using V = std::vector<std::uint32_t>;

// Built on the first call and kept for the whole run. Threads may make that first call at once,
// since a static local is initialised by one of them while the others wait.
const CMapSearch& data() {
  static const CMapSearch search{{fs::path(MARLVEN_CMAP_DATA_DIR)}};
  return search;
}

// A null ordering leaves CIDSystemInfo out altogether, so the font names no collection and any
// text must come from its encoding or a ToUnicode map.
PdfDict font_spec(const char* encoding, const char* ordering) {
  PdfDict d;
  d.set("Encoding", N(encoding));
  if (ordering) {
    PdfDict info;
    info.set("Registry", S("Adobe"));
    info.set("Ordering", S(ordering));
    d.set("CIDSystemInfo", PDFObject(std::move(info)));
  }
  return d;
}

std::shared_ptr<const PDFCIDFont> type0(const PdfDict& spec, const CMapSearch* search,
                                        std::optional<ByteView> tounicode = {}) {
  return PDFCIDFont::new_with_ttf_and_cid2unicode(spec, tounicode, std::nullopt, true, std::nullopt, nullptr, search);
}

// Takes the same two steps as text extraction: codes to CIDs, then each CID to text. A CID without
// text leaves a marker such as "(cid:845)", so a missing mapping shows in the comparison instead
// of vanishing.
std::string text_of(const PDFCIDFont& font, ByteView code) {
  std::string out;
  for (std::uint32_t cid : font.decode(code)) out += font.to_unichr(cid).value_or("(cid:" + std::to_string(cid) + ")");
  return out;
}

// ASSERT_NE needs a function returning void, and on failure it leaves only this helper: the
// calling test runs on with the failure recorded.
void write_gz(const fs::path& path, std::string_view text) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);
}

// Each row runs bytes through the font twice, once for the CIDs and once for the text. In the
// 90ms-RKSJ-H row, 82 A0 61 is a two-byte code followed by a one-byte one, so three bytes give two
// CIDs, 843 and 296.
TEST(CMapDataFont, PredefinedCMapsDecodeWithTheirCollectionsText) {
  struct Case {
    const char* encoding;
    const char* ordering;
    Bytes in;
    V cids;
    std::string text;
    bool vertical;
  } cases[] = {
      // あ through four encodings of Adobe-Japan1 (843), one of them 3-byte.
      {"UniJIS-UCS2-H", "Japan1", B({0x30, 0x42}), V{843}, u8(0x3042), false},
      {"90ms-RKSJ-H", "Japan1", B({0x82, 0xA0, 0x61}), V{843, 296}, u8(0x3042) + "a", false},
      {"90ms-RKSJ-V", "Japan1", B({0x82, 0xA0}), V{843}, u8(0x3042), true},
      {"UniJIS-UTF8-H", "Japan1", B({0xE3, 0x81, 0x82}), V{843}, u8(0x3042), false},
      {"GBK-EUC-H", "GB1", B({0xD6, 0xD0}), V{4559}, u8(0x4E2D), false},
      {"KSCms-UHC-H", "Korea1", B({0xC7, 0xD1, 0xB1, 0xB9}), V{}, u8(0xD55C) + u8(0xAD6D), false},
      {"UniCNS-UTF16-H", "CNS1", B({0x4E, 0x2D}), V{}, u8(0x4E2D), false},
      // The vertical table: a vertical font gives the ordinary comma for the
      // vertical-form CID, a horizontal one the presentation form.
      {"Identity-V", "Japan1", B({0x1E, 0xCF}), V{7887}, u8(0x3001), true},
      {"Identity-H", "Japan1", B({0x1E, 0xCF}), V{7887}, u8(0xFE11), false},
      // No data for the name: today's reading.
      {"FOOV", "Japan1", B({0x30, 0x42}), V{}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    auto font = type0(font_spec(c.encoding, c.ordering), &data());
    // An empty list means the CIDs are not compared. The FOOV row is still held to its empty text,
    // which a CID without text would break by adding a marker.
    if (!c.cids.empty()) {
      EXPECT_EQ(font->decode(c.in), c.cids);
    }
    EXPECT_EQ(text_of(*font, c.in), c.text);
    EXPECT_EQ(font->is_vertical(), c.vertical);
  }
}

// Sets the order in which a font looks for text: its own ToUnicode map, then the collection's
// data, then the built-in approximation when there is no data.
TEST(CMapDataFont, ToUnicodeWinsAndDataReplacesTheApproximation) {
  const PdfDict spec = font_spec("UniJIS-UCS2-H", "Japan1");
  // 034B is 843, the CID of あ in this collection. Mapping it to X rather than あ tells the two
  // sources of text apart.
  const std::string tounicode = "1 beginbfchar\n<034B> <0058>\nendbfchar\n";
  auto with_tounicode = type0(spec, &data(), as_bytes(tounicode));
  // A CID the ToUnicode leaves out has no text: the collection is not asked.
  EXPECT_EQ(text_of(*with_tounicode, B({0x30, 0x42, 0x30, 0x44})), "X(cid:845)");

  // Without data (no search, or nothing found): the two-byte range and the
  // kana table.
  const CMapSearch empty{{fs::path("/nonexistent-cmap-dir")}};
  // The cast gives both list elements one type; a bare nullptr beside &empty would not let the
  // loop's list type be deduced.
  for (const CMapSearch* search : {static_cast<const CMapSearch*>(nullptr), &empty}) {
    auto font = type0(spec, search);
    // Without the CMap the two bytes themselves are the CID, 0x3042, where the real data gives
    // 843.
    EXPECT_EQ(font->decode(B({0x30, 0x42})), V{0x3042});
    EXPECT_EQ(font->to_unichr(0x2422), u8(0x3042));
  }
  // With data: the collection's text, not the kana table's.
  auto real = type0(spec, &data());
  EXPECT_EQ(real->to_unichr(843), u8(0x3042));
  EXPECT_NE(real->to_unichr(0x2422), u8(0x3042));

  // A ToUnicode CMap using the collection's UCS2 map gives its text for the
  // CIDs it does not list.
  const std::string uses = "/Adobe-Japan1-UCS2 usecmap\n1 beginbfchar\n<034B> <0058>\nendbfchar\n";
  // With no ordering given, only the usecmap line can bring in the collection's text. Identity-H
  // reads the codes as CIDs 843 and 845: the first is listed and gives X, the second comes from
  // the UCS2 map.
  auto layered = type0(font_spec("Identity-H", nullptr), &data(), as_bytes(uses));
  EXPECT_EQ(text_of(*layered, B({0x03, 0x4B, 0x03, 0x4D})), "X" + u8(0x3044));
}

// Builds two search folders with one file beside them, then checks in turn which names are found,
// what loading reports, and what the cache keeps of a failure.
TEST(CMapDataFiles, SearchKeepsFilesInsideTheirDirectory) {
  // The process id keeps test runs going on at the same time out of each other's folder; the
  // removal that follows clears what an earlier run with the same id may have left.
  const fs::path root = fs::temp_directory_path() / ("cmap-data-test-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  // The contents are good CMap data, so when the relative name, the absolute name and the link
  // below are refused, it is for where the file lies and not for what it holds.
  write_gz(root / "outside.json.gz", R"({"CODE2CID": {"65": 1}})");
  write_gz(root / "a" / "Dup.json.gz", R"({"CODE2CID": {"65": 1}})");
  write_gz(root / "b" / "Dup.json.gz", R"({"CODE2CID": {"65": 2}})");
  // Nested keys spell a two-byte code, 65 then 66, for CID 7. The vertical flag is set against the
  // -H in the name, so the writing mode checked below has to come from the data.
  write_gz(root / "b" / "Vert-H.json.gz", R"({"CODE2CID": {"65": {"66": 7}}, "IS_VERTICAL": true})");
  fs::create_symlink(root / "outside.json.gz", root / "a" / "Link.json.gz");
  std::ofstream(root / "a" / "Bad.json.gz") << "not gzip";
  write_gz(root / "a" / "NoTree.json.gz", R"({"X": 1})");
  write_gz(root / "a" / "BadKey.json.gz", R"({"CODE2CID": {"256": 1}})");
  const std::vector<fs::path> dirs{root / "a", root / "b"};

  // Both folders hold Dup and the first one listed wins. The expected path is made canonical
  // because the temporary folder may itself be reached through a link.
  EXPECT_EQ(find_cmap_file(dirs, "Dup"), fs::canonical(root / "a" / "Dup.json.gz"));
  EXPECT_EQ(find_cmap_file(dirs, "../outside"), std::nullopt);
  EXPECT_EQ(find_cmap_file(dirs, (root / "outside").string()), std::nullopt);
  EXPECT_EQ(find_cmap_file(dirs, "Link"), std::nullopt);
  EXPECT_EQ(find_cmap_file(dirs, "Missing"), std::nullopt);

  auto vert = load_cmap_file(*find_cmap_file(dirs, "Vert-H"), "Vert-H");
  ASSERT_TRUE(vert);
  EXPECT_TRUE(vert->is_vertical());
  EXPECT_EQ(vert->attrs.at("WMode"), "1");
  // Only the start of each message is compared, which leaves the parser's own detail after the
  // path free to change. Key 256 is the first value that does not fit a byte.
  struct Bad {
    const char* name;
    std::string message_start;
  } bad[] = {{"Bad", "failed to parse " + fs::canonical(root / "a" / "Bad.json.gz").string() + ": "},
             {"NoTree", "CODE2CID missing from CMap data"},
             {"BadKey", "CODE2CID key out of range: 256"}};
  for (const auto& b : bad) {
    auto r = load_cmap_file(*find_cmap_file(dirs, b.name), b.name);
    ASSERT_FALSE(r) << b.name;
    EXPECT_TRUE(r.error().message.starts_with(b.message_start)) << r.error().message;
  }

  // Fonts: a broken file is read as if it were missing, and remembered.
  const CMapSearch search{dirs};
  EXPECT_EQ(cached_predefined_cmap(search, "Bad"), nullptr);
  // The counter runs over the whole process, so it is read just before the second request and
  // compared with itself. An unchanged count shows that the null result was remembered and the
  // file not read again.
  const std::size_t loads = cmap_data_cache_loads();
  EXPECT_EQ(cached_predefined_cmap(search, "Bad"), nullptr);
  EXPECT_EQ(cmap_data_cache_loads(), loads);
  fs::remove_all(root);
}

// A data file that cannot be used (not a regular file, broken, too many
// values) does not hide a good file of a later folder: the font takes the
// later one and is told of each failure, every time it asks.
TEST(CMapDataFiles, UnusableFilesFallThroughToTheNextFolder) {
  const fs::path root = fs::temp_directory_path() / ("cmap-fall-test-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  // The expected start is followed by the path of the bad file. An empty one, as for NoTree, means
  // the failure begins with the path itself.
  struct Case {
    const char* name;
    std::string message_start;
  } cases[] = {
      {"Broken", "failed to parse "},
      {"Fifo", "failed to open "},
      {"Dir", "failed to open "},
      {"Many", "failed to parse "},
      {"NoTree", ""},
  };
  // The gzip layer is sound here and the JSON inside stops before its closing braces, so the
  // failure comes from parsing and not from unpacking.
  write_gz(root / "a" / "Broken.json.gz", R"({"CODE2CID": {"65": 1)");
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes: a loader
  // that opened it that way would hang this test.
  ASSERT_EQ(::mkfifo((root / "a" / "Fifo.json.gz").c_str(), 0600), 0);
  fs::create_directories(root / "a" / "Dir.json.gz");
  // The text is well-formed JSON with a CODE2CID tree, and the last {} closes the list without a
  // stray comma. The pairs alone hold more than kMaxCMapJsonMarks braces, so only the amount can
  // be the reason for refusing it.
  std::string many = R"({"CODE2CID": {}, "pad": [)";
  for (std::size_t i = 0; i < kMaxCMapJsonMarks / 2 + 1; ++i) many += "{},";
  many += "{}]}";
  write_gz(root / "a" / "Many.json.gz", many);
  write_gz(root / "a" / "NoTree.json.gz", R"({"X": 1})");
  // Every name gets a good copy in the second folder. Its CID 9 appears in none of the bad files,
  // so decoding to 9 proves which folder was used.
  for (const Case& c : cases) write_gz(root / "b" / (std::string(c.name) + ".json.gz"), R"({"CODE2CID": {"65": 9}})");
  const CMapSearch search{{root / "a", root / "b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bad = fs::canonical(root / "a" / (std::string(c.name) + ".json.gz"));
    // The second round repeats the request once a result is there to reuse, and must report the
    // failure again. The list is new in each round, so a size of one counts that call alone.
    for (int round = 0; round < 2; ++round) {
      CMapDataFailures failures;
      auto cmap = cached_predefined_cmap(search, c.name, &failures);
      ASSERT_NE(cmap, nullptr);
      V cids;
      cmap->decode_into(B({65}), cids);
      EXPECT_EQ(cids, V{9});
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_TRUE(failures[0].starts_with(c.message_start + bad.string())) << failures[0];
    }
  }
  // The font carries each failure as a notice that leaves the page usable.
  auto font = type0(font_spec("Broken", nullptr), &search);
  ASSERT_EQ(font->notices().size(), 1u);
  EXPECT_EQ(font->notices()[0].kind, NoticeKind::CMapDataUnreadable);
  EXPECT_TRUE(font->notices()[0].result_usable());
  fs::remove_all(root);
}

// Threads asking at once for a file not loaded yet share one load.
TEST(CMapDataFiles, OneLoadPerFileWhateverTheThreads) {
  const fs::path root = fs::temp_directory_path() / ("cmap-flight-test-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  // The tree holds 200 × 256 = 51,200 two-byte codes, to make the load last long enough for the
  // threads to overlap.
  std::string tree = R"({"CODE2CID": {)";
  for (int hi = 0; hi < 200; ++hi) {
    tree += (hi ? ",\"" : "\"") + std::to_string(hi) + "\": {";
    for (int lo = 0; lo < 256; ++lo) tree += (lo ? ",\"" : "\"") + std::to_string(lo) + "\": " + std::to_string(lo);
    tree += "}";
  }
  tree += "}}";
  write_gz(root / "Slow-H.json.gz", tree);
  const CMapSearch search{{root}};
  const std::size_t before = cmap_data_cache_loads();
  std::vector<std::shared_ptr<const CMap>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own slot of a vector that is already full size, so no lock is needed before the joins.
    threads.emplace_back([&, i] { got[i] = cached_predefined_cmap(search, "Slow-H"); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(cmap_data_cache_loads(), before + 1);
  // Without this check eight null pointers would compare equal and pass the loop below.
  ASSERT_NE(got[0], nullptr);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  fs::remove_all(root);
}

// Equal pointers show that the threads got one shared map and not equal copies. The walk over the
// data folder then asks for name after name to fill the cache, whose size may not pass
// kCMapDataCacheEntries.
TEST(CMapDataFiles, CacheSharesOneMapBetweenThreadsAndStaysBounded) {
  std::vector<std::shared_ptr<const CMap>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = cached_predefined_cmap(data(), "UniGB-UCS2-H"); });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  for (const auto& e : fs::directory_iterator(MARLVEN_CMAP_DATA_DIR)) {
    const std::string name = e.path().filename().string();
    // The eight characters cut from the name are ".json.gz", so "GBK-EUC-H.json.gz" is asked for
    // as "GBK-EUC-H".
    if (name.ends_with("-H.json.gz") && !name.starts_with("to-unicode-")) {
      (void)cached_predefined_cmap(data(), name.substr(0, name.size() - 8));
    }
  }
  EXPECT_LE(cmap_data_cache_size(), kCMapDataCacheEntries);
}

// Every CJK corpus file against the reference's characters
// (tools/gen_cjk_expectations.py).
std::u32string decode_escaped(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'u' || s[i + 1] == 'U')) {
      const std::size_t n = s[i + 1] == 'u' ? 4 : 8;
      out += static_cast<char32_t>(std::stoul(std::string(s.substr(i + 2, n)), nullptr, 16));
      i += 2 + n;
    } else {
      out += static_cast<char32_t>(static_cast<unsigned char>(s[i++]));
    }
  }
  return out;
}

// The lead byte alone sets the length and nothing is validated, so the input has to be proper
// UTF-8. For E3 81 82 the length is 3, the mask 0x0F leaves 3, and two shifts by six bits give
// 0xC1 and then 0x3042.
std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (int k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += n;
    // White space, the ideographic and en spaces included, is dropped because the comparison is
    // about characters and not layout.
    if (cp != U' ' && cp != U'\n' && cp != U'\t' && cp != U'\r' && cp != U'\f' && cp != 0x3000 && cp != 0x2002) {
      out += cp;
    }
  }
  return out;
}

// Each row gives a file, the least share of reference characters to find, the most "(cid:" markers
// allowed, and the escaped reference text.
TEST(CMapDataCorpus, CjkFilesGiveTheReferenceText) {
  const fs::path corpus(MARLVEN_CORPUS_DIR);
  if (!fs::is_directory(corpus / "cjk")) GTEST_SKIP() << "no corpus";
  std::ifstream in(fs::path(MARLVEN_SOURCE_DIR) / "tests/core/data/cjk_text_expectations.tsv");
  ASSERT_TRUE(in);
  std::string line;
  int files = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    // Empty columns are kept, the last one too, so a row with no reference text still has four.
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      cols.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    ASSERT_EQ(cols.size(), 4u) << line;
    SCOPED_TRACE(cols[0]);
    ++files;
    auto doc = PDFDocument::open_file((corpus / cols[0]).string(), "", kDefaultObjectCacheCapacity);
    ASSERT_TRUE(doc);
    ExtractOptions options;
    options.cmaps = std::make_shared<const CMapSearch>(data());
    auto text = extract_text_with_threads(**doc, std::move(options), 1);
    ASSERT_TRUE(text);
    const std::u32string reference = decode_escaped(cols[3]);
    std::size_t cids = 0;
    for (std::size_t at = text->find("(cid:"); at != std::string::npos; at = text->find("(cid:", at + 1)) ++cids;
    // A row without reference text only asks that the file opens and gives text; the same test
    // further down also avoids dividing by zero.
    if (!reference.empty()) {
      EXPECT_LE(cids, std::stoul(cols[2]));
    }
    // Characters are compared as a bag, without regard to order, and each one in the reference can
    // be matched once. For reference ああい and text あいい, two of three are found, a share of 0.67;
    // surplus text does not lower it.
    std::map<char32_t, long> want;
    for (char32_t c : reference) ++want[c];
    long found = 0;
    for (char32_t c : to_u32(*text)) {
      if (auto it = want.find(c); it != want.end() && it->second > 0) {
        --it->second;
        ++found;
      }
    }
    if (!reference.empty()) {
      EXPECT_GE(static_cast<double>(found) / static_cast<double>(reference.size()), std::stod(cols[1]));
    }
  }
  // Guards against an emptied or shortened table, which would otherwise pass with little or
  // nothing compared.
  EXPECT_GE(files, 12);
}

}  // namespace
