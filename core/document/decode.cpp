// Stream decoding (decryption, a lone FlateDecode with salvage of damaged
// data, PNG predictors) and the cache of simple-font encodings.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "document/document.hpp"
#include "document/security_bridge.hpp"

namespace marlven {

namespace {

constexpr std::size_t kInflateInputChunk = 32 * 1024;
constexpr std::size_t kSalvageWindow = 4096;

enum class InflateStatus { Ok, Failed, Limit };

// Inflates a whole zlib stream into `out`, never past kMaxDecodedStreamBytes.
InflateStatus inflate_all(ByteView in, Bytes& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return InflateStatus::Failed;
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  out.clear();
  std::size_t produced = 0;
  std::size_t in_pos = 0;
  out.resize(std::min<std::size_t>(std::max<std::size_t>(in.size() * 4, 1024), kMaxDecodedStreamBytes));
  while (true) {
    if (zs.avail_in == 0 && in_pos < in.size()) {
      const std::size_t chunk = std::min(kInflateInputChunk, in.size() - in_pos);
      zs.next_in = const_cast<Bytef*>(in.data() + in_pos);
      zs.avail_in = static_cast<uInt>(chunk);
      in_pos += chunk;
    }
    if (produced == out.size()) {
      if (out.size() >= kMaxDecodedStreamBytes) {
        out.resize(produced);
        return InflateStatus::Limit;
      }
      out.resize(std::min(out.size() * 2, kMaxDecodedStreamBytes));
    }
    const std::size_t space = std::min<std::size_t>(out.size() - produced, UINT_MAX);
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(space);
    const int ret = inflate(&zs, Z_NO_FLUSH);
    produced += space - zs.avail_out;
    if (ret == Z_STREAM_END) {
      out.resize(produced);
      return InflateStatus::Ok;
    }
    const bool input_done = zs.avail_in == 0 && in_pos == in.size();
    if (ret == Z_BUF_ERROR) {
      if (input_done) return InflateStatus::Failed;
      continue;
    }
    if (ret != Z_OK) return InflateStatus::Failed;
    if (input_done && zs.avail_out != 0) return InflateStatus::Failed;
  }
}

// Inflates as much of a damaged zlib stream as possible, step by step.
Bytes decompress_corrupted(ByteView in) {
  Bytes out;
  out.reserve(in.size() > kMaxDecodedStreamBytes / 2 ? kMaxDecodedStreamBytes : in.size() * 2);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return out;
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  std::size_t pos = 0;
  while (pos < in.size() && out.size() < kMaxDecodedStreamBytes) {
    const std::size_t old = out.size();
    const std::size_t window = std::min(kSalvageWindow, kMaxDecodedStreamBytes - old);
    out.resize(old + window);
    const std::size_t avail = std::min<std::size_t>(in.size() - pos, 1u << 30);
    zs.next_in = const_cast<Bytef*>(in.data() + pos);
    zs.avail_in = static_cast<uInt>(avail);
    zs.next_out = out.data() + old;
    zs.avail_out = static_cast<uInt>(window);
    const int ret = inflate(&zs, Z_NO_FLUSH);
    const std::size_t consumed = avail - zs.avail_in;
    const std::size_t produced = window - zs.avail_out;
    out.resize(old + produced);
    // A step that only flushed pending output consumed nothing but made
    // progress; skip a byte only when nothing moved at all.
    if (consumed > 0) {
      pos += consumed;
    } else if (produced == 0) {
      pos += 1;
    }
    if (ret == Z_STREAM_END || (ret != Z_OK && ret != Z_BUF_ERROR)) break;
  }
  return out;
}

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + int{b} - int{c};
  const int pa = std::abs(p - int{a});
  const int pb = std::abs(p - int{b});
  const int pc = std::abs(p - int{c});
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// PNG row filters; `data` is replaced by the decoded rows. Parameters that
// are not positive, or rows whose size overflows, leave the data as it is.
void apply_png_predictor(Bytes& data, std::int64_t colors, std::int64_t bpc, std::int64_t columns) {
  if (colors <= 0 || bpc <= 0 || columns <= 0) return;
  std::uint64_t bits_pp = 0;
  std::uint64_t row_bits = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(colors), static_cast<std::uint64_t>(bpc), &bits_pp)) return;
  if (__builtin_mul_overflow(bits_pp, static_cast<std::uint64_t>(columns), &row_bits)) return;
  const std::uint64_t row_bytes64 = row_bits / 8 + (row_bits % 8 != 0 ? 1 : 0);
  const std::size_t bpp = static_cast<std::size_t>(std::max<std::uint64_t>(1, bits_pp / 8));
  if (row_bytes64 >= data.size()) {
    data.clear();  // not even one whole row
    return;
  }
  const auto row_bytes = static_cast<std::size_t>(row_bytes64);
  const std::size_t stride = row_bytes + 1;
  const std::size_t rows = data.size() / stride;
  Bytes out(rows * row_bytes);
  Bytes prev_zero(row_bytes, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* in = data.data() + r * stride;
    const std::uint8_t type = in[0];
    const std::uint8_t* raw = in + 1;
    std::uint8_t* cur = out.data() + r * row_bytes;
    const std::uint8_t* up = r == 0 ? prev_zero.data() : out.data() + (r - 1) * row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const std::uint8_t left = i >= bpp ? cur[i - bpp] : 0;
      const std::uint8_t upper_left = i >= bpp ? up[i - bpp] : 0;
      std::uint8_t v = raw[i];
      switch (type) {
        case 1:
          v = static_cast<std::uint8_t>(v + left);
          break;
        case 2:
          v = static_cast<std::uint8_t>(v + up[i]);
          break;
        case 3:
          v = static_cast<std::uint8_t>(v + ((unsigned{left} + unsigned{up[i]}) / 2));
          break;
        case 4:
          v = static_cast<std::uint8_t>(v + paeth(left, up[i], upper_left));
          break;
        default:
          break;
      }
      cur[i] = v;
    }
  }
  data = std::move(out);
}

}  // namespace

Result<Bytes> PDFDocument::decode_stream(const PDFStream& stream) const {
  return decode_stream_with_objid(stream, stream.objid.value_or(0), stream.genno.value_or(0));
}

Result<Bytes> PDFDocument::decode_stream_with_objid(const PDFStream& stream, std::uint32_t objid,
                                                    std::uint32_t genno) const {
  if (!stream.rawdata_is_decrypted() && security_handler_) {
    Bytes decrypted =
        detail::security_decrypt(*security_handler_, objid, genno, stream.get_rawdata(), &stream.attrs);
    return apply_filters(std::move(decrypted), stream);
  }
  bool unchanged = false;
  Bytes out = apply_filters_view(stream.get_rawdata(), stream, &unchanged);
  if (unchanged) {
    const ByteView raw = stream.get_rawdata();
    return Bytes(raw.begin(), raw.end());
  }
  return out;
}

Result<Bytes> PDFDocument::apply_filters(Bytes bytes, const PDFStream& stream) const {
  bool unchanged = false;
  Bytes out = apply_filters_view(bytes, stream, &unchanged);
  if (unchanged) return bytes;
  return out;
}

Bytes PDFDocument::apply_filters_view(ByteView bytes, const PDFStream& stream, bool* unchanged) const {
  *unchanged = false;
  // A value with its reference followed (left as it is when that fails);
  // arrays element by element.
  auto resolved = [&](const PDFObject& v) -> PDFObject {
    auto follow = [&](const PDFObject& o) -> PDFObject {
      if (!o.if_ref()) return o;
      auto r = resolve_internal(o);
      return r ? std::move(*r) : o;
    };
    PDFObject out = follow(v);
    if (PdfArray* arr = out.if_array()) {
      for (PDFObject& e : *arr) e = follow(e);
    }
    return out;
  };

  const PDFObject* filter = stream.get("Filter");
  if (filter == nullptr) {
    *unchanged = true;
    return {};
  }
  const PDFObject f = resolved(*filter);
  bool flate = false;
  if (const std::string* name = f.if_name()) {
    flate = *name == "FlateDecode";
  } else if (const PdfArray* arr = f.if_array(); arr && arr->size() == 1) {
    const std::string* name = (*arr)[0].if_name();
    flate = name && *name == "FlateDecode";
  }
  if (!flate) {
    *unchanged = true;
    return {};
  }

  Bytes out;
  if (inflate_all(bytes, out) == InflateStatus::Failed) out = decompress_corrupted(bytes);

  const PDFObject* parms_obj = stream.get("DecodeParms");
  if (parms_obj == nullptr) return out;
  const PDFObject parms_value = resolved(*parms_obj);
  const PdfDict* parms = parms_value.if_dict();
  if (parms == nullptr) {
    if (const PdfArray* arr = parms_value.if_array(); arr && !arr->empty()) parms = (*arr)[0].if_dict();
  }
  if (parms == nullptr) return out;
  auto int_of = [&](std::string_view key, std::int64_t def) {
    const PDFObject* v = parms->get(key);
    return v && v->if_int() ? *v->if_int() : def;
  };
  const PDFObject* predictor = parms->get("Predictor");
  if (predictor == nullptr || !predictor->if_int() || *predictor->if_int() < 10) return out;
  apply_png_predictor(out, int_of("Colors", 1), int_of("BitsPerComponent", 8), int_of("Columns", 1));
  return out;
}

SharedEncoding PDFDocument::get_or_build_font_encoding(std::uint32_t objid, const PDFObject& encoding) const {
  {
    std::lock_guard lock(font_encoding_mutex_);
    if (auto it = font_encoding_cache_.find(objid); it != font_encoding_cache_.end()) return it->second;
  }
  EncodingMap built;
  if (const std::string* name = encoding.if_name()) {
    built = EncodingDB::get_encoding(*name);
  } else if (const PdfDict* dict = encoding.if_dict()) {
    std::string base = "StandardEncoding";
    if (const PDFObject* b = dict->get("BaseEncoding"); b && b->if_name()) base = *b->if_name();
    std::vector<DiffEntry> diffs;
    if (const PDFObject* d = dict->get("Differences"); d && d->if_array()) {
      for (const PDFObject& e : *d->if_array()) {
        if (const std::int64_t* code = e.if_int()) {
          if (*code >= 0 && *code <= 255) diffs.push_back(DiffEntry::code(static_cast<std::uint8_t>(*code)));
        } else if (const std::string* glyph = e.if_name()) {
          diffs.push_back(DiffEntry::name(*glyph));
        }
      }
    }
    built = EncodingDB::get_encoding(base, &diffs);
  } else {
    return nullptr;
  }
  auto shared = std::make_shared<const EncodingMap>(std::move(built));
  {
    std::lock_guard lock(font_encoding_mutex_);
    font_encoding_cache_[objid] = shared;
  }
  return shared;
}

}  // namespace marlven
