/*
 * Turns the bytes of a binary CMap file into a CMap or a UnicodeMap, and gives none as soon as a
 * check fails. The two load functions run the same chain: record the JSON file's size and tail,
 * map the binary, then hand the mapped bytes and that record to a parser. Both parsers reach the
 * bytes through section(), which matches the header against the record and bounds the slice it
 * returns. They then check the contents of that slice before building a result from it.
 */
#include "font/cmap_binary.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "model/limits.hpp"
#include "model/utf8.hpp"
#include "utils/regular_file.hpp"

namespace marlven {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJsonSuffix = ".json.gz";

// A read-only mapping of a whole regular file, unmapped on destruction.
class Mapping {
 public:
  static std::optional<Mapping> open(const fs::path& path, std::size_t max_bytes) {
    auto file = RegularFile::open(path.string());
    // mmap refuses a length of zero, so an empty file is turned away here along with one above the
    // caller's limit.
    if (!file || file->size() == 0 || file->size() > max_bytes) return std::nullopt;
    const auto size = static_cast<std::size_t>(file->size());
    // The mapping stays valid after its descriptor is closed, so it can outlive `file`, which goes
    // at the end of this function.
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->fd(), 0);
    if (p == MAP_FAILED) return std::nullopt;
    return Mapping(static_cast<const std::uint8_t*>(p), size);
  }
  // The moved-from object is left with a null pointer, which its destructor skips, so each mapping
  // is unmapped once.
  Mapping(Mapping&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Mapping& operator=(Mapping&&) = delete;
  ~Mapping() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

 private:
  Mapping(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace

std::optional<fs::path> cmap_binary_path(const fs::path& json_gz) {
  std::string s = json_gz.string();
  if (!s.ends_with(kJsonSuffix)) return std::nullopt;
  // Cuts the whole suffix, not just ".gz": "a/H.json.gz" becomes "a/H.bin".
  s.resize(s.size() - kJsonSuffix.size());
  return fs::path(s + ".bin");
}

std::optional<CMapBinarySource> cmap_binary_source(const fs::path& json_gz) {
  auto file = RegularFile::open(json_gz.string());
  // A file shorter than the tail has no record; this also keeps the subtraction below from
  // wrapping under zero.
  if (!file || file->size() < sizeof(CMapBinarySource::tail)) return std::nullopt;
  CMapBinarySource source;
  source.size = file->size();
  const auto at = static_cast<off_t>(source.size - sizeof(source.tail));
  // A short read counts as a failure, since a partly filled tail would not describe the file.
  if (::pread(file->fd(), source.tail, sizeof(source.tail), at) != static_cast<ssize_t>(sizeof(source.tail)))
    return std::nullopt;
  return source;
}

namespace cmap_binary {

std::optional<std::span<const std::uint8_t>> section(std::span<const std::uint8_t> data, std::uint32_t kind,
                                                     std::uint32_t sections, const CMapBinarySource& source,
                                                     std::uint32_t index, std::uint32_t* flags) {
  // The header and the full section table must fit before a field is loaded: with 4 sections that
  // is 40 + 4 * 16 = 104 bytes. The loads below rely on this check alone.
  if (data.size() < kHeaderBytes + std::size_t{sections} * kSectionEntryBytes) return std::nullopt;
  const std::uint8_t* p = data.data();
  if (std::memcmp(p, kMagic, sizeof(kMagic)) != 0 || load_u32(p + 8) != kind) return std::nullopt;
  if (load_u64(p + 16) != source.size || std::memcmp(p + 24, source.tail, sizeof(source.tail)) != 0)
    return std::nullopt;
  if (load_u32(p + 32) != sections || index >= sections) return std::nullopt;
  if (flags) *flags = load_u32(p + 12);
  const std::uint8_t* entry = p + kHeaderBytes + std::size_t{index} * kSectionEntryBytes;
  const std::uint64_t offset = load_u64(entry);
  const std::uint64_t size = load_u64(entry + 8);
  // Comparing with the room left after `offset` avoids the sum offset + size, which could wrap in
  // 64 bits. With 100 bytes of data, offset 96 and size 8, only 4 bytes remain and the section is
  // refused.
  if (offset > data.size() || size > data.size() - offset) return std::nullopt;
  return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

}  // namespace cmap_binary

std::optional<CMap> parse_cmap_binary(std::span<const std::uint8_t> data, const CMapBinarySource& source,
                                      const std::string& name) {
  using namespace cmap_binary;
  // Flags: 0 when the JSON had no boolean IS_VERTICAL, else 2 (false) or 3
  // (true). Sections: the codes of 1, 2, 3 and 4 bytes, each n, n codes
  // (big-endian values) strictly ascending, n CIDs.
  std::uint32_t flags = 0;
  std::span<const std::uint8_t> lists[4];
  // First pass: all four lists are checked before the CMap exists, so the second pass can read
  // them without further tests.
  for (std::uint32_t len = 1; len <= 4; ++len) {
    const auto s = section(data, kCodeToCid, 4, source, len - 1, &flags);
    if (!s || s->size() < 4) return std::nullopt;
    const std::uint64_t n = load_u32(s->data());
    // `n` is held in 64 bits so that 8 * n cannot wrap for a large count. The size must match
    // exactly; trailing bytes are refused too.
    if (s->size() != 4 + 8 * n) return std::nullopt;
    const std::uint8_t* codes = s->data() + 4;
    // One past the largest code of this length: 256 for one byte, 65536 for two. For four bytes it
    // is 2^32, which needs the 64-bit type and which no loaded code can reach.
    const std::uint64_t limit = len == 4 ? std::uint64_t{1} << 32 : std::uint64_t{1} << (8 * len);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint32_t code = load_u32(codes + 4 * i);
      if (code >= limit || (i > 0 && code <= load_u32(codes + 4 * (i - 1)))) return std::nullopt;
    }
    lists[len - 1] = *s;
  }
  if (flags != 0 && flags != 2 && flags != 3) return std::nullopt;
  const bool vertical = flags == 0 ? CMapDB::is_vertical(name) : flags == 3;
  CMap cmap;
  cmap.set_attr("CMapName", name);
  if (vertical) {
    cmap.set_vertical(true);
    cmap.set_attr("WMode", "1");
  }
  for (std::uint32_t len = 1; len <= 4; ++len) {
    const std::uint8_t* p = lists[len - 1].data();
    const std::uint32_t n = load_u32(p);
    const std::uint8_t* codes = p + 4;
    const std::uint8_t* cids = codes + 4 * std::size_t{n};
    std::uint8_t code[4];
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t v = load_u32(codes + 4 * std::size_t{i});
      // Splits the value into bytes, highest first: 0x8140 with length 2 gives 0x81 (shift 8),
      // then 0x40 (shift 0).
      for (std::uint32_t k = 0; k < len; ++k) code[k] = static_cast<std::uint8_t>(v >> (8 * (len - 1 - k)));
      cmap.add_code2cid(ByteView(code, len), load_u32(cids + 4 * std::size_t{i}));
    }
  }
  return cmap;
}

std::optional<CMap> load_cmap_binary(const fs::path& bin, const fs::path& json_gz, const std::string& name) {
  const auto source = cmap_binary_source(json_gz);
  if (!source) return std::nullopt;
  const auto mapping = Mapping::open(bin, kMaxCMapBinaryBytes);
  if (!mapping) return std::nullopt;
  return parse_cmap_binary(mapping->bytes(), *source, name);
}

std::optional<SortedCidTexts> read_unicode_binary(std::span<const std::uint8_t> data, const CMapBinarySource& source,
                                                  bool vertical) {
  using namespace cmap_binary;
  // A mode's section: n, n CIDs ascending, n + 1 text offsets from 0 up to
  // the text's size, then the text.
  const auto s = section(data, kCidToText, 2, source, vertical ? 1 : 0);
  // Even an empty table has its count and one offset, 8 bytes together.
  if (!s || s->size() < 8) return std::nullopt;
  const std::uint8_t* p = s->data();
  const std::uint64_t n = load_u32(p);
  // The arrays take 8 + 8 * n bytes, and dividing keeps the test free of overflow. A section of 30
  // bytes allows n up to 22 / 8 = 2; with n = 2 the text is the last 6 bytes. This bound also
  // limits the resizes below.
  if (n > (s->size() - 8) / 8) return std::nullopt;
  const std::uint8_t* cids = p + 4;
  const std::uint8_t* offsets = cids + 4 * n;
  const std::string_view text(reinterpret_cast<const char*>(offsets + 4 * (n + 1)), s->size() - (4 + 8 * n + 4));
  // Text i runs from offset i to offset i + 1, so pinning both ends leaves no byte of the text
  // outside the entries.
  if (load_u32(offsets) != 0 || load_u32(offsets + 4 * n) != text.size()) return std::nullopt;
  SortedCidTexts out;
  out.cids.resize(n);
  out.offsets.resize(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    out.cids[i] = load_u32(cids + 4 * i);
    if (i > 0 && out.cids[i] <= out.cids[i - 1]) return std::nullopt;
  }
  // Every offset is checked (never below the one before, so at most the
  // text's size) before any text is read.
  for (std::size_t i = 0; i <= n; ++i) {
    out.offsets[i] = load_u32(offsets + 4 * i);
    if (i > 0 && out.offsets[i] < out.offsets[i - 1]) return std::nullopt;
  }
  // The texts cover the text end to end: each is valid UTF-8 when the
  // whole is and each starts where a character does (not on a
  // continuation byte). What is checked is the copy kept.
  out.text.assign(text);
  if (!is_valid_utf8(out.text)) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t at = out.offsets[i];
    // Empty texts at the end start at the text's size, where there is no byte to look at. For the
    // bytes C3 A9, one character, an offset of 1 lands on A9, whose top bits are 10, and the table
    // is refused.
    if (at < out.text.size() && (static_cast<unsigned char>(out.text[at]) & 0xC0) == 0x80) return std::nullopt;
  }
  return out;
}

std::optional<UnicodeMap> load_unicode_binary(const fs::path& bin, const fs::path& json_gz, std::string_view collection,
                                              bool vertical) {
  const auto source = cmap_binary_source(json_gz);
  if (!source) return std::nullopt;
  const auto mapping = Mapping::open(bin, kMaxCMapBinaryBytes);
  if (!mapping) return std::nullopt;
  // The entries are copies owned by the result, so they remain usable once the mapping is released
  // on return.
  auto entries = read_unicode_binary(mapping->bytes(), *source, vertical);
  if (!entries) return std::nullopt;
  UnicodeMap map;
  map.attrs.emplace("CMapName", std::string(collection));
  if (vertical) {
    map.set_vertical(true);
    map.attrs.emplace("WMode", std::string("1"));
  }
  map.set_sorted_entries(std::move(*entries));
  return map;
}

}  // namespace marlven
