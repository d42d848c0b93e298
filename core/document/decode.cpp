// Stream decoding (decryption, then the stream's chain of non-image filters
// through core/codec) and the cache of simple-font encodings.
#include <algorithm>
#include <vector>

#include "codec/filter_chain.hpp"
#include "codec/output_buffer.hpp"
#include "document/document.hpp"
#include "document/security_bridge.hpp"

namespace marlven {

namespace {

// The error of a chain the reader does not decode for a caller that needs
// decoded bytes.
PdfError not_decoded(std::string_view filter) {
  return PdfError::decode("filter /" + std::string(filter) + " is not supported")
      .because(ErrorReason::FilterNotDecoded);
}

}  // namespace

Result<Bytes> PDFDocument::decode_stream(const PDFStream& stream, MemoryMeter* meter) const {
  return decode_stream_with_objid(stream, stream.objid.value_or(0), stream.genno.value_or(0), meter);
}

Result<Bytes> PDFDocument::decode_stream_with_objid(const PDFStream& stream, std::uint32_t objid, std::uint32_t genno,
                                                    MemoryMeter* meter) const {
  return decode_stream_limited(stream, objid, genno, kMaxDecodedStreamBytes, meter);
}

Result<Bytes> PDFDocument::stream_data_whole(const PDFStream& stream) const {
  bool cut = false;
  auto data = decode_stream_limited(stream, stream.objid.value_or(0), stream.genno.value_or(0), kMaxDecodedStreamBytes,
                                    nullptr, &cut, UndecodedChain::Stored);
  if (data && cut) return fail(output_limit_error(kMaxDecodedStreamBytes));
  return data;
}

Result<PDFDocument::BoundedData> PDFDocument::decode_stream_bounded(const PDFStream& stream, std::size_t limit,
                                                                    MemoryMeter* meter) const {
  limit = std::min(limit, kMaxDecodedStreamBytes);
  BoundedData out;
  Result<Bytes> data =
      decode_stream_limited(stream, stream.objid.value_or(0), stream.genno.value_or(0), limit, meter, &out.cut);
  if (!data) return fail(std::move(data.error()));
  out.bytes = std::move(*data);
  // Data without filters is as long as it is stored.
  if (out.bytes.size() > limit) {
    out.bytes.resize(limit);
    out.cut = true;
  }
  // A buffer grown by doubling may hold up to twice its data: what the
  // caller keeps (a page's contents, a form's for its runs) is trimmed to
  // its size once the room left over is worth a copy.
  const std::size_t size = out.bytes.size();
  const std::size_t held = out.bytes.capacity();
  if (held - size >= kTrimDecodedSlackBytes && held - size > size / 8) {
    if (meter && !meter->take(size)) return out;
    out.bytes.shrink_to_fit();
    if (meter) meter->give_back(held + size - out.bytes.capacity());
  }
  return out;
}

Result<Bytes> PDFDocument::decode_stream_limited(const PDFStream& stream, std::uint32_t objid, std::uint32_t genno,
                                                 std::size_t limit, MemoryMeter* meter, bool* cut,
                                                 UndecodedChain undecoded) const {
  limit = std::min(limit, kMaxDecodedStreamBytes);
  const ByteView raw = stream.get_rawdata();
  if (!stream.rawdata_is_decrypted() && security_handler_) {
    // Decryption gives at most the stored bytes; the count is settled to
    // what it gave.
    if (meter && !meter->take(raw.size())) return fail(meter_refused_error());
    Bytes decrypted = detail::security_decrypt(*security_handler_, objid, genno, raw, &stream.attrs);
    if (meter) {
      if (decrypted.capacity() > raw.size() && !meter->take(decrypted.capacity() - raw.size())) {
        meter->give_back(raw.size());
        return fail(meter_refused_error());
      }
      if (decrypted.capacity() < raw.size()) meter->give_back(raw.size() - decrypted.capacity());
    }
    return apply_filters_decrypted(std::move(decrypted), stream, meter, limit, cut, undecoded);
  }
  bool unchanged = false;
  auto out = apply_filters_view(raw, stream, &unchanged, limit, meter, cut, undecoded);
  if (out && unchanged) {
    if (meter && !meter->take(raw.size())) return fail(meter_refused_error());
    return Bytes(raw.begin(), raw.end());
  }
  return out;
}

Result<Bytes> PDFDocument::apply_filters(Bytes bytes, const PDFStream& stream, MemoryMeter* meter, std::size_t limit,
                                         bool* cut) const {
  return apply_filters_decrypted(std::move(bytes), stream, meter, limit, cut, UndecodedChain::LeftOut);
}

Result<Bytes> PDFDocument::apply_filters_decrypted(Bytes bytes, const PDFStream& stream, MemoryMeter* meter,
                                                   std::size_t limit, bool* cut, UndecodedChain undecoded) const {
  bool unchanged = false;
  auto out = apply_filters_view(bytes, stream, &unchanged, limit, meter, cut, undecoded);
  if (out && unchanged) return bytes;
  if (meter) meter->give_back(bytes.capacity());
  return out;
}

Result<Bytes> PDFDocument::apply_filters_view(ByteView bytes, const PDFStream& stream, bool* unchanged,
                                              std::size_t limit, MemoryMeter* meter, bool* cut,
                                              UndecodedChain undecoded) const {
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
    return Bytes{};
  }
  const PDFObject f = resolved(*filter);
  const PDFObject* parms_obj = stream.get("DecodeParms");
  const PDFObject parms_value = parms_obj != nullptr ? resolved(*parms_obj) : PDFObject();
  const PdfArray* parms_array = parms_value.if_array();
  // The parameters of step i: the i-th element of an array, or a lone
  // dictionary for every step (only LZW and Flate read any).
  auto parms_of = [&](std::size_t i) -> const PdfDict* {
    if (parms_array != nullptr) return i < parms_array->size() ? (*parms_array)[i].if_dict() : nullptr;
    return parms_value.if_dict();
  };

  // A /Crypt step's work is the security handler's, done before the
  // filters run: it is passed over. An array element that is not a name
  // names no filter the reader could run: the steps before it are kept,
  // and the chain is not decoded.
  std::vector<FilterStep> steps;
  bool nameless = false;
  if (const std::string* name = f.if_name()) {
    if (*name != "Crypt") steps.push_back({*name, parms_of(0)});
  } else if (const PdfArray* arr = f.if_array()) {
    steps.reserve(arr->size());
    for (std::size_t i = 0; i < arr->size() && !nameless; ++i) {
      const std::string* name = (*arr)[i].if_name();
      if (name == nullptr) {
        nameless = true;
      } else if (*name != "Crypt") {
        steps.push_back({*name, parms_of(i)});
      }
    }
  }
  // No step left (/Filter [], null, a lone /Crypt, or a value that is
  // neither a name nor an array): the data is as stored.
  if (steps.empty() && !nameless) {
    *unchanged = true;
    return Bytes{};
  }
  const std::size_t decodable = decodable_prefix(steps);
  if (decodable != steps.size() || nameless) {
    // A chain holding a filter the reader does not know, or an image
    // filter (image data is decoded by image export alone), gives no data
    // to the readers that need decoded bytes (contents, forms, fonts,
    // CMaps, object and cross-reference streams), and the document names
    // the filter. A caller handing the bytes on gets them as stored.
    const std::uint32_t objid = stream.file_objid != 0 ? stream.file_objid : stream.objid.value_or(0);
    if (undecoded == UndecodedChain::Stored) {
      // Bytes handed on as stored are decoded elsewhere when their filters
      // are image filters: only a filter nobody knows is worth a word.
      const auto unknown = std::find_if(steps.begin(), steps.end(), [](const FilterStep& step) {
        return filter_kind(step.name) == FilterKind::Unknown;
      });
      if (objid != 0 && unknown != steps.end()) {
        stream_notes_.unsupported_filter(objid, unknown->name);
      } else if (objid != 0 && nameless) {
        stream_notes_.nameless_filter(objid);
      }
      *unchanged = true;
      return Bytes{};
    }
    if (decodable == steps.size()) {
      if (objid != 0) stream_notes_.nameless_filter(objid);
      return fail(
          PdfError::decode("a filter that is not a name is not supported").because(ErrorReason::FilterNotDecoded));
    }
    const std::string_view name = steps[decodable].name;
    if (objid != 0) stream_notes_.unsupported_filter(objid, name);
    return fail(not_decoded(name));
  }
  FilterChainStats stats;
  auto out = decode_filter_chain(bytes, steps, limit, &stats, ChainPolicy::Document, meter);
  inflate_passes_.fetch_add(stats.inflate_passes, std::memory_order_relaxed);
  if (cut != nullptr && stats.cut) *cut = true;
  return out;
}

SharedEncoding PDFDocument::get_or_build_font_encoding(std::uint32_t objid, const PDFObject& encoding,
                                                       DiffNames names) const {
  const std::uint64_t key = std::uint64_t{objid} * 2 + static_cast<std::uint64_t>(names);
  {
    std::lock_guard lock(font_encoding_mutex_);
    if (auto it = font_encoding_cache_.find(key); it != font_encoding_cache_.end()) return it->second;
  }
  EncodingMap built;
  if (const std::string* name = encoding.if_name()) {
    built = EncodingDB::get_encoding(*name);
  } else if (const PdfDict* dict = object_dict(encoding)) {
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
    built = EncodingDB::get_encoding(base, &diffs, names);
  } else {
    return nullptr;
  }
  auto shared = std::make_shared<const EncodingMap>(std::move(built));
  {
    std::lock_guard lock(font_encoding_mutex_);
    font_encoding_cache_[key] = shared;
  }
  return shared;
}

}  // namespace marlven
