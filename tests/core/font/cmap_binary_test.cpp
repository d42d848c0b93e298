// The binary form of the packaged CMap data: every table read through it is
// the table read through its JSON; it is read only in the package's folder
// and only when made from the JSON beside it; damaged forms are passed over.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "font/cmap_binary.hpp"
#include "font/cmap_data.hpp"

using namespace marlven;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_gz(const fs::path& path, std::string_view text) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);
}

// The UnicodeMap cached_collection_unicode_map makes from the JSON table.
UnicodeMap unicode_from_json(const fs::path& json, const std::string& collection, bool vertical) {
  UnicodeMap map;
  map.attrs["CMapName"] = collection;
  if (vertical) {
    map.set_vertical(true);
    map.attrs["WMode"] = "1";
  }
  auto table = load_cid2unichr_file(json, vertical);
  EXPECT_TRUE(table.has_value()) << json;
  if (table) {
    for (auto& [cid, text] : *table) map.add_cid2unichr(cid, std::move(text));
  }
  return map;
}

void expect_same_cmap(const CMap& got, const CMap& want, const std::string& what) {
  EXPECT_EQ(got.attrs, want.attrs) << what;
  EXPECT_EQ(got.is_vertical(), want.is_vertical()) << what;
  EXPECT_EQ(got.explicit_mappings(), want.explicit_mappings()) << what;
  EXPECT_EQ(got.ranges(), want.ranges()) << what;
  EXPECT_EQ(got.max_cid(), want.max_cid()) << what;
}

// The binary's map holds the JSON's entries as a sorted table: the same
// attributes and entries, and the same answer for every CID from 0 past
// the last entry (the gaps between entries included) and the highest.
void expect_same_answers(const UnicodeMap& got, const UnicodeMap& want, const std::string& what) {
  EXPECT_EQ(got.attrs, want.attrs) << what;
  EXPECT_EQ(got.is_vertical(), want.is_vertical()) << what;
  EXPECT_TRUE(got.explicit_entries().empty()) << what;
  EXPECT_EQ(got.sorted_entries().size(), want.explicit_entries().size()) << what;
  std::uint32_t last = 0;
  for (const auto& [cid, text] : want.explicit_entries()) last = std::max(last, cid);
  std::size_t differing = 0;
  for (std::uint64_t cid = 0; cid <= std::uint64_t{last} + 2; ++cid) {
    bool got_nul = false, want_nul = false;
    const auto c = static_cast<std::uint32_t>(cid);
    if (got.get_unichr(c, &got_nul) != want.get_unichr(c, &want_nul) || got_nul != want_nul) ++differing;
  }
  EXPECT_EQ(differing, 0u) << what;
  EXPECT_EQ(got.get_unichr(0xFFFFFFFFu), std::nullopt) << what;
}

struct TempDir {
  fs::path root;
  explicit TempDir(const std::string& tag)
      : root(fs::temp_directory_path() / ("cmap-binary-" + tag + "-" + std::to_string(::getpid()))) {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~TempDir() { fs::remove_all(root); }
};

}  // namespace

// Every packaged table: the binary form gives the JSON's CMap (attributes,
// writing mode, every code) and, for both writing modes, a Unicode map
// that answers as the JSON's does.
TEST(CMapBinary, EveryPackagedTableSameAsItsJson) {
  const fs::path dir(MARLVEN_CMAP_DATA_DIR);
  std::size_t cmaps = 0, unicode = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string file = e.path().filename().string();
    if (!file.ends_with(".json.gz")) continue;
    const std::string name = file.substr(0, file.size() - 8);
    const auto bin = cmap_binary_path(e.path());
    ASSERT_TRUE(bin.has_value());
    ASSERT_TRUE(fs::exists(*bin)) << *bin;
    if (name.starts_with("to-unicode-")) {
      const std::string collection = name.substr(11);
      for (bool vertical : {false, true}) {
        auto got = load_unicode_binary(*bin, e.path(), collection, vertical);
        ASSERT_TRUE(got.has_value()) << name;
        const UnicodeMap want = unicode_from_json(e.path(), collection, vertical);
        EXPECT_GT(want.explicit_entries().size(), 1000u) << name;
        expect_same_answers(*got, want, name + (vertical ? " V" : " H"));
      }
      ++unicode;
    } else {
      auto got = load_cmap_binary(*bin, e.path(), name);
      ASSERT_TRUE(got.has_value()) << name;
      auto want = load_cmap_file(e.path(), name);
      ASSERT_TRUE(want.has_value()) << name;
      expect_same_cmap(*got, *want, name);
      ++cmaps;
    }
  }
  EXPECT_GT(cmaps, 150u);
  EXPECT_EQ(unicode, 5u);
}

// The binary is read in the package's folder only, and only when made from
// the JSON beside it: a binary standing for other data, beside a JSON file
// it records, shows which form was read.
TEST(CMapBinary, ReadOnlyInThePackageFolderWhenMadeFromTheJsonBesideIt) {
  TempDir tmp("where");
  const fs::path data(MARLVEN_CMAP_DATA_DIR);
  // A's binary is 90ms-RKSJ-H's, recorded as made from A's own JSON: read
  // as binary, A maps code 0x81 0x40 as 90ms-RKSJ-H does, not to 7.
  for (const char* sub : {"first", "package", "stale"}) {
    fs::create_directories(tmp.root / sub);
    write_gz(tmp.root / sub / "A-H.json.gz", R"({"CODE2CID": {"129": {"64": 7}}})");
  }
  const auto real = read_file(data / "90ms-RKSJ-H.bin");
  ASSERT_GT(real.size(), 40u);
  for (const char* sub : {"first", "package"}) {
    auto bin = real;
    const auto source = cmap_binary_source(tmp.root / sub / "A-H.json.gz");
    ASSERT_TRUE(source.has_value());
    for (int i = 0; i < 8; ++i) bin[16 + i] = static_cast<std::uint8_t>(source->size >> (8 * i));
    std::memcpy(bin.data() + 24, source->tail, 8);
    write_file(tmp.root / sub / "A-H.bin", bin);
  }
  write_file(tmp.root / "stale" / "A-H.bin", real);  // made from another JSON
  const auto cid_of_8140 = [](const CMap& cmap) {
    std::vector<std::uint32_t> cids;
    const std::uint8_t code[] = {0x81, 0x40};
    cmap.decode_into(ByteView(code, 2), cids);
    return cids;
  };
  const auto want_binary = cid_of_8140(*load_cmap_file(data / "90ms-RKSJ-H.json.gz", "90ms-RKSJ-H"));
  ASSERT_NE(want_binary, std::vector<std::uint32_t>{7});
  struct Case {
    const char* sub;
    std::size_t package_from;
    bool binary;
  };
  for (const Case& c :
       {Case{"first", static_cast<std::size_t>(-1), false}, Case{"package", 0, true}, Case{"stale", 0, false}}) {
    const CMapSearch search{{tmp.root / c.sub}, c.package_from};
    auto cmap = cached_predefined_cmap(search, "A-H");
    ASSERT_NE(cmap, nullptr) << c.sub;
    EXPECT_EQ(cid_of_8140(*cmap), c.binary ? want_binary : std::vector<std::uint32_t>{7}) << c.sub;
    EXPECT_EQ(cmap->attrs.at("CMapName"), "A-H");
  }
  // The first folder's file wins over the package's, read as JSON.
  const CMapSearch both{{tmp.root / "first", tmp.root / "package"}, 1};
  auto cmap = cached_predefined_cmap(both, "A-H");
  ASSERT_NE(cmap, nullptr);
  EXPECT_EQ(cid_of_8140(*cmap), std::vector<std::uint32_t>{7});
}

// Damaged binary forms of a real CMap and a real Unicode table, made from
// the JSON beside them: every truncation and a table of corrupted fields
// are refused whole (no entry used), and nothing reads out of bounds.
TEST(CMapBinary, DamagedFormsAreRefused) {
  const fs::path data(MARLVEN_CMAP_DATA_DIR);
  const auto cmap_bin = read_file(data / "UniJIS-UCS2-H.bin");
  const auto cmap_src = cmap_binary_source(data / "UniJIS-UCS2-H.json.gz");
  const auto uni_bin = read_file(data / "to-unicode-Adobe-Japan1.bin");
  const auto uni_src = cmap_binary_source(data / "to-unicode-Adobe-Japan1.json.gz");
  ASSERT_TRUE(cmap_src && uni_src);
  ASSERT_TRUE(parse_cmap_binary(cmap_bin, *cmap_src, "UniJIS-UCS2-H").has_value());
  const auto reads = [&](const std::vector<std::uint8_t>& bin, bool vertical) {
    const auto table = read_unicode_binary(bin, *uni_src, vertical);
    return table ? table->size() : 0;
  };
  ASSERT_GT(reads(uni_bin, false), 1000u);
  ASSERT_GT(reads(uni_bin, true), 1000u);
  for (std::size_t cut = 0; cut < cmap_bin.size(); cut += 1 + cut / 7) {
    const std::vector<std::uint8_t> part(cmap_bin.begin(), cmap_bin.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(parse_cmap_binary(part, *cmap_src, "UniJIS-UCS2-H").has_value()) << cut;
  }
  for (std::size_t cut = 0; cut < uni_bin.size(); cut += 1 + cut / 7) {
    const std::vector<std::uint8_t> part(uni_bin.begin(), uni_bin.begin() + static_cast<std::ptrdiff_t>(cut));
    // The horizontal mode comes first: a cut inside the vertical one
    // leaves the horizontal one whole.
    EXPECT_EQ(reads(part, true), 0u) << cut;
  }
  const auto u32_at = [](const std::vector<std::uint8_t>& b, std::size_t at) { return cmap_binary::load_u32(&b[at]); };
  const auto put = [](std::vector<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  // Section 1 (codes of two bytes) of the CMap; section 0 (H) of the table.
  const std::size_t two = static_cast<std::size_t>(cmap_binary::load_u64(&cmap_bin[40 + 16]));
  const std::size_t h = static_cast<std::size_t>(cmap_binary::load_u64(&uni_bin[40]));
  const std::uint32_t hn = u32_at(uni_bin, h);
  const std::size_t h_offsets = h + 4 + 4 * std::size_t{hn};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bin;
  };
  const Case cmap_cases[] = {
      {"magic", put(cmap_bin, 0, 0)},
      {"kind", put(cmap_bin, 8, cmap_binary::kCidToText)},
      {"flags", put(cmap_bin, 12, 1)},
      {"source size", put(cmap_bin, 16, u32_at(cmap_bin, 16) + 1)},
      {"source tail", put(cmap_bin, 24, u32_at(cmap_bin, 24) ^ 1)},
      {"section count", put(cmap_bin, 32, 5)},
      {"section offset past the end", put(cmap_bin, 40 + 16, 0xFFFFFFF0u)},
      {"count past the section", put(cmap_bin, two, u32_at(cmap_bin, two) + 1)},
      {"codes out of order", put(cmap_bin, two + 8, u32_at(cmap_bin, two + 4))},
      {"code too long for its length", put(cmap_bin, two + 4, 0x10000)},
  };
  for (const Case& c : cmap_cases) EXPECT_FALSE(parse_cmap_binary(c.bin, *cmap_src, "X").has_value()) << c.what;
  // The first text that starts with a character of several bytes.
  const std::size_t h_text = h_offsets + 4 * (std::size_t{hn} + 1);
  std::size_t wide = 0;
  while (wide < hn && uni_bin[h_text + u32_at(uni_bin, h_offsets + 4 * wide)] < 0x80) ++wide;
  ASSERT_LT(wide, hn);
  const Case uni_cases[] = {
      {"kind", put(uni_bin, 8, cmap_binary::kCodeToCid)},
      {"CIDs out of order", put(uni_bin, h + 8, u32_at(uni_bin, h + 4))},
      {"first offset", put(uni_bin, h_offsets, 1)},
      {"offsets decreasing", put(uni_bin, h_offsets + 8, 0)},
      // Checked before any text is read: the first text would run 4 GiB.
      {"an offset past the text, the next back within it", put(uni_bin, h_offsets + 4, 0xFFFFFF00u)},
      {"last offset", put(uni_bin, h_offsets + 4 * std::size_t{hn}, 0)},
      // Every byte still valid UTF-8 as a whole, but one text starts
      // inside a character and the one before ends inside it.
      {"an offset inside a character", put(uni_bin, h_offsets + 4 * wide, u32_at(uni_bin, h_offsets + 4 * wide) + 1)},
      {"count", put(uni_bin, h, hn + 1)},
  };
  for (const Case& c : uni_cases) EXPECT_EQ(reads(c.bin, false), 0u) << c.what;
  // A text that is not UTF-8.
  auto bad_text = uni_bin;
  bad_text[h_text] = 0xFF;
  EXPECT_EQ(reads(bad_text, false), 0u);
  EXPECT_GT(reads(bad_text, true), 1000u);  // the other mode is untouched
}
