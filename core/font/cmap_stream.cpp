#include "font/cmap_stream.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "font/cmap_tokens.hpp"

namespace marlven {

namespace {

using namespace cmap_tokens;

// Reads the entries of the code-to-CID blocks as their operands arrive
// (at most three wait for their entry to complete), and the header's
// usecmap, WMode and CMapName from the operands outside them.
class CidEntryReader {
 public:
  CidEntryReader(ByteView data, std::size_t max_entries, CMapStreamContent& out)
      : data_(data), max_entries_(max_entries), out_(out) {}

  Block open_block() const noexcept { return open_; }
  void open(Block b) {
    open_ = b;
    count_ = 0;
  }
  void finish(bool) {
    open_ = Block::None;
    count_ = 0;
  }

  void push(const Operand& op) {
    window_[count_++] = op;
    while (count_ > 0 && step()) {}
  }

  void outside(const Operand& op) {
    using K = Operand::Kind;
    if (op.kind == K::Word) {
      const std::string_view word = text(op);
      if (word == "usecmap" && last_[1].kind == K::Name) {
        out_.usecmap = std::string(text(last_[1]));
      } else if (word == "def" && last_[0].kind == K::Name) {
        const std::string_view key = text(last_[0]);
        if (key == "WMode" && last_[1].kind == K::Int) {
          out_.vertical = last_[1].number == 1;
        } else if (key == "CMapName" && last_[1].kind == K::Name) {
          out_.name = std::string(text(last_[1]));
        }
      }
    }
    last_[0] = last_[1];
    last_[1] = op;
  }

 private:
  std::string_view text(const Operand& op) const {
    return std::string_view(reinterpret_cast<const char*>(data_.data() + op.at), op.len);
  }
  // A code as written: 1 to 4 bytes.
  bool code(const Operand& op, Bytes& out) const {
    const std::uint8_t* p = data_.data() + op.at;
    if (!hex_bytes_valid(p, op.len)) return false;
    hex_bytes(p, op.len, out);
    return !out.empty() && out.size() <= 4;
  }
  bool admit() {
    if (out_.entries >= max_entries_) {
      out_.cut = true;
      return false;
    }
    ++out_.entries;
    return true;
  }
  void drop(std::size_t k) {
    for (std::size_t i = k; i < count_; ++i) window_[i - k] = window_[i];
    count_ -= k;
  }
  // Reads or skips the entry at the start of the window; false when it
  // needs operands not read yet.
  bool step();

  ByteView data_;
  std::size_t max_entries_;
  CMapStreamContent& out_;
  Block open_ = Block::None;
  std::array<Operand, 3> window_{};
  std::size_t count_ = 0;
  // The last two operands outside the blocks, the later one last.
  std::array<Operand, 2> last_{};
  Bytes lo_, hi_;
};

bool CidEntryReader::step() {
  using K = Operand::Kind;
  // The shape of the open block's entries: two codes (codespacerange),
  // a code and a CID (cidchar, notdefchar), two codes and a CID (cidrange,
  // notdefrange).
  std::size_t codes = 0;
  bool has_cid = false;
  switch (open_) {
    case Block::CodespaceRange:
      codes = 2;
      break;
    case Block::CidChar:
    case Block::NotdefChar:
      codes = 1;
      has_cid = true;
      break;
    case Block::CidRange:
    case Block::NotdefRange:
      codes = 2;
      has_cid = true;
      break;
    case Block::None:
    case Block::BfChar:  // text, not CIDs: not read here
    case Block::BfRange:
      count_ = 0;
      return false;
  }
  const std::size_t size = codes + (has_cid ? 1 : 0);
  for (std::size_t i = 0; i < count_ && i < size; ++i) {
    const K want = i < codes ? K::Hex : K::Int;
    if (window_[i].kind != want) {
      drop(1);
      return true;
    }
  }
  if (count_ < size) return false;
  std::optional<std::uint32_t> cid = has_cid ? operand_u32(window_[codes]) : std::optional<std::uint32_t>(0);
  const bool read = code(window_[0], lo_) && (codes == 1 || code(window_[1], hi_)) && cid;
  drop(size);
  if (!read || !admit()) return true;
  switch (open_) {
    case Block::CodespaceRange:
      out_.cmap.add_codespace_range(lo_, hi_);
      break;
    case Block::CidChar:
      out_.cmap.add_code2cid(lo_, *cid);
      ++out_.mappings;
      break;
    case Block::CidRange:
      out_.cmap.add_cid_range(lo_, hi_, *cid);
      ++out_.mappings;
      break;
    case Block::NotdefChar:
      out_.cmap.add_notdef_range(lo_, lo_, *cid);
      break;
    case Block::NotdefRange:
      out_.cmap.add_notdef_range(lo_, hi_, *cid);
      break;
    default:
      break;
  }
  return true;
}

std::optional<std::string> name_text(const PDFObject* o) {
  if (const std::string* n = o ? o->if_name() : nullptr) return *n;
  return std::nullopt;
}

// Reads one CMap of a chain and, through it, the CMaps it uses.
class ChainReader {
 public:
  ChainReader(const EmbeddedCMapSource& source, EmbeddedCMap& out) : source_(source), out_(out) {}

  // The CMap of `stream` (object `objid`, 0: direct) at `depth` (1: the
  // font's own); null when it and its parents map nothing. `decoded` is
  // false when its bytes could not be had.
  std::shared_ptr<const CMap> read(const PDFStream& stream, std::uint32_t objid, std::size_t depth, bool& decoded);

 private:
  // The CMap a stream's /UseCMap or usecmap names, or null. `objid` is
  // the stream's object (0: direct).
  std::shared_ptr<const CMap> parent(const PDFStream& stream, std::uint32_t objid,
                                     const std::optional<std::string>& operator_name, std::size_t depth);

  const EmbeddedCMapSource& source_;
  EmbeddedCMap& out_;
  std::vector<std::uint32_t> chain_;  // objects of the embedded CMaps read
  std::size_t entries_ = 0;           // over the chain
};

std::shared_ptr<const CMap> ChainReader::read(const PDFStream& stream, std::uint32_t objid, std::size_t depth,
                                              bool& decoded) {
  if (objid != 0) chain_.push_back(objid);
  const std::optional<Bytes> bytes = source_.bytes ? source_.bytes(stream) : std::nullopt;
  decoded = bytes.has_value();
  CMapStreamContent content =
      read_cmap_stream(bytes ? ByteView(*bytes) : ByteView(), kMaxEmbeddedCMapEntries - entries_);
  entries_ += content.entries;
  out_.cut = out_.cut || content.cut;
  if (depth == 1) out_.name = content.name;
  std::shared_ptr<const CMap> used = parent(stream, objid, content.usecmap, depth);
  if (content.mappings == 0 && !used) return nullptr;
  CMap& cmap = content.cmap;
  if (const std::optional<std::string> name = name_text(stream.get("CMapName"))) {
    cmap.set_attr("CMapName", *name);
  } else if (content.name) {
    cmap.set_attr("CMapName", *content.name);
  }
  const PDFObject* wmode = stream.get("WMode");
  if (const std::int64_t* w = wmode ? wmode->if_int() : nullptr) {
    cmap.set_vertical(*w == 1);
  } else if (content.vertical) {
    cmap.set_vertical(*content.vertical);
  } else if (used) {
    cmap.set_vertical(used->is_vertical());
  }
  if (used) cmap.set_parent(std::move(used));
  cmap.build_index();
  out_.bytes += cmap.bytes();
  return std::make_shared<const CMap>(std::move(cmap));
}

std::shared_ptr<const CMap> ChainReader::parent(const PDFStream& stream, std::uint32_t objid,
                                                const std::optional<std::string>& operator_name, std::size_t depth) {
  std::optional<std::string> name = operator_name;
  const PDFObject* use = stream.get("UseCMap");
  if (use) name = name_text(use);
  if (depth >= kMaxUseCMapDepth) {
    // The CMap it uses is not read: its codes are missing from the chain.
    if (name || (use && (use->if_stream() || use->if_ref()))) {
      out_.too_deep = true;
      out_.too_deep_object = objid;
    }
    return nullptr;
  }
  if (name) {
    const std::optional<DynCMap> known = predefined_cmap(*name, source_.cmaps, &out_.failures);
    return known ? known->as_cmap() : nullptr;
  }
  if (!use) return nullptr;
  std::optional<PDFStream> resolved;
  const PDFStream* used = use->if_stream();
  std::uint32_t used_objid = 0;
  if (const PDFObjRef* ref = use->if_ref()) {
    used_objid = ref->objid;
    if (std::find(chain_.begin(), chain_.end(), used_objid) != chain_.end()) return nullptr;  // a loop
    if (source_.resolve) resolved = source_.resolve(*ref);
    used = resolved ? &*resolved : nullptr;
  }
  if (!used) return nullptr;
  bool decoded = false;
  return read(*used, used_objid, depth + 1, decoded);
}

}  // namespace

CMapStreamContent read_cmap_stream(ByteView data, std::size_t max_entries) {
  CMapStreamContent out;
  CidEntryReader entries(data, max_entries, out);
  std::uint64_t scanned = 0;
  Tokenizer<CidEntryReader>(data, entries, true, scanned).run();
  out.cmap.build_index();
  return out;
}

std::optional<Bytes> held_stream_bytes(const PDFStream& stream) {
  if (const Bytes* d = stream.get_data()) return *d;
  const ByteView raw = stream.get_rawdata();
  return Bytes(raw.begin(), raw.end());
}

EmbeddedCMap read_embedded_cmap(const PDFStream& stream, std::uint32_t objid, const EmbeddedCMapSource& source) {
  EmbeddedCMap out;
  ChainReader chain(source, out);
  bool decoded = false;
  out.cmap = chain.read(stream, objid, 1, decoded);
  if (!out.cmap) out.failure = decoded ? "maps no code" : "cannot be decoded";
  if (out.name) out.bytes += out.name->capacity();
  return out;
}

std::optional<UnicodeMap> code_text_by_cid(const CMap& cmap, const UnicodeMap& by_code, bool* too_many) {
  if (too_many) *too_many = false;
  // The codes to visit: those of each entry and range, of the CMap and of
  // every CMap it uses, that the ToUnicode map gives text to (no other
  // code can give its CID text); each is decoded by the whole chain.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> mapped = by_code.entry_runs();
  struct Span {
    std::uint32_t first, last;
    std::size_t len;
  };
  std::vector<Span> spans;
  std::uint64_t codes = 0;
  // Whether every entry and range maps its codes to themselves: then so
  // does decoding, through whichever entry reads a code.
  bool identity = true;
  auto add = [&](const Bytes& start, const Bytes& end, std::uint32_t cid) {
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    if (!CMap::len_bounds(start, end, lo, hi)) return;
    identity = identity && cid == lo;
    auto it = std::lower_bound(
        mapped.begin(), mapped.end(), lo,
        [](const std::pair<std::uint32_t, std::uint32_t>& run, std::uint32_t code) { return run.second < code; });
    for (; it != mapped.end() && it->first <= hi && codes <= kMaxEmbeddedCMapTextCodes; ++it) {
      const std::uint32_t first = std::max(lo, it->first);
      const std::uint32_t last = std::min(hi, it->second);
      spans.push_back(Span{first, last, start.size()});
      codes += std::uint64_t{last} - first + 1;
    }
  };
  for (const CMap* level = &cmap; level; level = level->parent().get()) {
    for (const auto& [code, cid] : level->explicit_mappings()) add(code, code, cid);
    for (const CidRange& r : level->ranges()) add(r.start, r.end, r.cid_start);
  }
  if (identity) return std::nullopt;
  if (codes > kMaxEmbeddedCMapTextCodes) {
    if (too_many) *too_many = true;
    return std::nullopt;
  }
  UnicodeMap out;
  std::unordered_set<std::uint32_t> given;
  std::uint8_t bytes[4];
  for (const Span& s : spans) {
    for (std::uint64_t v = s.first; v <= s.last; ++v) {
      for (std::size_t i = 0; i < s.len; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * (s.len - 1 - i)));
      const auto m = cmap.match(bytes, s.len);
      if (!m || m->first != s.len || given.contains(m->second)) continue;
      if (std::optional<std::string> text = by_code.get_unichr(static_cast<std::uint32_t>(v))) {
        given.insert(m->second);
        out.add_cid2unichr(m->second, std::move(*text));
      }
    }
  }
  out.build_index();
  return out;
}

}  // namespace marlven
