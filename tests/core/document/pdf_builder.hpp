// Builds small PDF files for the document tests: numbered objects, a
// classic cross-reference table or a cross-reference stream, and helpers
// for compressed stream data.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "document/document.hpp"

namespace marlven {

// Readable failure output for the document tests.
inline void PrintTo(const PdfError& e, std::ostream* os) { *os << "PdfError(" << e.message() << ")"; }
inline void PrintTo(const PDFObject& o, std::ostream* os) {
  *os << o.type_name();
  if (const Bytes* s = o.if_string()) *os << "(" << std::string(s->begin(), s->end()) << ")";
  if (const std::int64_t* i = o.if_int()) *os << "(" << *i << ")";
  if (const std::string* n = o.if_name()) *os << "(/" << *n << ")";
}

}  // namespace marlven

namespace marlven::testing {

inline std::string zlib_compress(const std::string& data) {
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  std::string out(len, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(len);
  return out;
}

// `total` zero bytes, zlib-compressed a megabyte at a time (about a
// thousandfold smaller): input past a decode limit without holding it.
inline std::string zlib_zeros(std::size_t total) {
  z_stream zs{};
  deflateInit(&zs, 1);
  const std::string zeros(std::size_t{1} << 20, '\0');
  std::string compressed;
  char buf[1 << 16];
  for (std::size_t fed = 0; fed < total; fed += zeros.size()) {
    const std::size_t n = std::min(zeros.size(), total - fed);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(n);
    const int flush = fed + n >= total ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      compressed.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return compressed;
}

// Encoders for the filters tests store data under.
inline std::string ahx_encode(const std::string& in) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
    if (i % 32 == 31) out += '\n';  // white space between digits is skipped
  }
  return out + ">";
}

inline std::string a85_encode(const std::string& in) {
  std::string out = "<~";
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, in.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
    if (n == 4 && v == 0) {
      out += 'z';
      continue;
    }
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    out.append(group, n + 1);
  }
  return out + "~>";
}

// Literal runs of up to 128 bytes, and repeats for runs of equal bytes.
inline std::string rl_encode(const std::string& in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 3) {
      out += static_cast<char>(257 - run);
      out += in[i];
      i += run;
      continue;
    }
    const std::size_t n = std::min<std::size_t>(128, in.size() - i);
    out += static_cast<char>(n - 1);
    out.append(in, i, n);
    i += n;
  }
  return out + '\x80';
}

// "<< dict /Length n >>\nstream\n" data "\nendstream"
inline std::string stream_body(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

inline std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

class PdfBuilder {
 public:
  PdfBuilder() : out_("%PDF-1.7\n") {}
  // A file with `head` (a mail header, say) before "%PDF-"; offsets count
  // from the file's first byte, so they are right for the whole file.
  explicit PdfBuilder(const std::string& head) : out_(head + "%PDF-1.7\n") {}

  // Appends "id gen obj\n body\nendobj\n" and records its offset.
  PdfBuilder& obj(std::uint32_t id, const std::string& body, std::uint32_t gen = 0) {
    offsets_[id] = {out_.size(), gen};
    out_ += std::to_string(id) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
    return *this;
  }
  PdfBuilder& raw(const std::string& text) {
    out_ += text;
    return *this;
  }
  std::size_t size() const { return out_.size(); }
  std::size_t offset_of(std::uint32_t id) const { return offsets_.at(id).first; }

  // A classic table over every object added, one subsection from 0, then
  // the trailer and startxref.
  std::string finish(const std::string& trailer = "/Root 1 0 R") {
    std::uint32_t max_id = offsets_.empty() ? 0 : offsets_.rbegin()->first;
    const std::size_t xref_at = out_.size();
    out_ += "xref\n0 " + std::to_string(max_id + 1) + "\n0000000000 65535 f \n";
    for (std::uint32_t id = 1; id <= max_id; ++id) {
      char line[32];
      auto it = offsets_.find(id);
      if (it == offsets_.end()) {
        std::snprintf(line, sizeof line, "%010u %05u f \n", 0u, 0u);
      } else {
        std::snprintf(line, sizeof line, "%010zu %05u n \n", it->second.first, it->second.second);
      }
      out_ += line;
    }
    out_ += "trailer\n<< /Size " + std::to_string(max_id + 1) + " " + trailer + " >>\nstartxref\n" +
            std::to_string(xref_at) + "\n%%EOF\n";
    return out_;
  }

  // Ends the file with "startxref <offset>" only (the caller wrote the
  // cross-reference section itself).
  std::string finish_at(std::size_t xref_offset) {
    out_ += "startxref\n" + std::to_string(xref_offset) + "\n%%EOF\n";
    return out_;
  }

  const std::string& text() const { return out_; }

 private:
  std::string out_;
  std::map<std::uint32_t, std::pair<std::size_t, std::uint32_t>> offsets_;
};

// One entry of a cross-reference stream with widths [1 w2 w3].
inline std::string xref_entry(std::uint8_t type, std::uint64_t f2, std::size_t w2, std::uint64_t f3, std::size_t w3) {
  std::string e(1, static_cast<char>(type));
  for (std::size_t i = w2; i-- > 0;) e += static_cast<char>((f2 >> (8 * i)) & 0xFF);
  for (std::size_t i = w3; i-- > 0;) e += static_cast<char>((f3 >> (8 * i)) & 0xFF);
  return e;
}

inline Result<PDFDocument::Ptr> open_text(const std::string& text, std::size_t cache = kDefaultObjectCacheCapacity,
                                          std::string_view password = "") {
  return PDFDocument::new_with_cache(as_bytes(text), password, cache);
}

// A one-page document: catalog 1, pages 2, page 3 with the given extra
// page entries, content stream 4.
inline std::string one_page_pdf(const std::string& page_extra = "/MediaBox [0 0 612 792]",
                                const std::string& catalog_extra = "") {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + page_extra + " >>");
  b.obj(4, stream_body("", "BT ET"));
  return b.finish();
}

// Catalog 1, pages 2 with `pages` kids 100.., each page in object stream
// 10 + (page % streams); each stream inflates to about `pad` bytes. Each
// stream's Flate data is stored without its last `cut` bytes.
inline std::string object_stream_pages(std::size_t pages, std::size_t streams, std::size_t pad, std::size_t cut = 0) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t p = 0; p < pages; ++p) kids += std::to_string(100 + p) + " 0 R ";
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  std::string rows;
  std::vector<std::size_t> index_in_stream(pages);
  for (std::size_t s = 0; s < streams; ++s) {
    std::string header;
    std::string body;
    std::size_t n = 0;
    for (std::size_t p = s; p < pages; p += streams) {
      header += std::to_string(100 + p) + " " + std::to_string(body.size()) + " ";
      body += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\n";
      index_in_stream[p] = n++;
    }
    header += "\n";
    std::string data = zlib_compress(header + body + std::string(pad, ' '));
    data.resize(data.size() - std::min(cut, data.size()));
    b.obj(static_cast<std::uint32_t>(10 + s), stream_body("/Type /ObjStm /N " + std::to_string(n) + " /First " +
                                                              std::to_string(header.size()) + " /Filter /FlateDecode",
                                                          data));
  }
  const std::uint32_t size = static_cast<std::uint32_t>(100 + pages + 1);
  const std::size_t at = b.size();
  for (std::uint32_t id = 0; id < size; ++id) {
    if (id == 1 || id == 2 || (id >= 10 && id < 10 + streams)) {
      rows += xref_entry(1, b.offset_of(id), 4, 0, 2);
    } else if (id >= 100 && id < 100 + pages) {
      rows += xref_entry(2, 10 + (id - 100) % streams, 4, index_in_stream[id - 100], 2);
    } else if (id == size - 1) {
      rows += xref_entry(1, at, 4, 0, 2);
    } else {
      rows += xref_entry(0, 0, 4, 0, 2);
    }
  }
  b.obj(size - 1, stream_body("/Type /XRef /W [1 4 2] /Size " + std::to_string(size) + " /Root 1 0 R", rows));
  return b.finish_at(at);
}

// The smallest page that shows `text`: catalog 1, pages 2, page 3,
// content stream 4, font 5.
inline std::map<std::uint32_t, std::string> text_page_objects(const std::string& text = "Potato") {
  return {
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
       ">> >>"},
      {4, stream_body("", "BT /F1 24 Tf 72 720 Td (" + text + ") Tj ET")},
      {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
  };
}

// A classic file of `objs` whose table records, for each object, what
// `entry(objid, offset)` gives (the true offset when it is empty).
inline std::string classic_pdf(const std::map<std::uint32_t, std::string>& objs,
                               const std::function<std::size_t(std::uint32_t, std::size_t)>& entry = {}) {
  std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::map<std::uint32_t, std::size_t> offsets;
  for (const auto& [id, body] : objs) {
    offsets[id] = out.size();
    out += std::to_string(id) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::uint32_t size = objs.rbegin()->first + 1;
  const std::size_t xref_at = out.size();
  out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  for (std::uint32_t id = 1; id < size; ++id) {
    char line[32];
    if (auto it = offsets.find(id); it != offsets.end()) {
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", entry ? entry(id, it->second) : it->second);
    } else {
      std::snprintf(line, sizeof line, "%010u 00000 f \n", 0u);
    }
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref_at) +
         "\n%%EOF\n";
  return out;
}

// PDF 1.5: every object of `objs` but the streams packed into object stream
// 10, then cross-reference stream 11 (its rows under /Predictor 2 or 12
// when asked, else as they are) with `xref_extra` in its dictionary; no
// "trailer" keyword.
inline std::string packed_pdf(const std::map<std::uint32_t, std::string>& objs, int predictor = 0,
                              const std::string& xref_extra = "/Root 1 0 R") {
  std::string out = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
  std::map<std::uint32_t, std::size_t> offsets;
  std::vector<std::uint32_t> inner;
  for (const auto& [id, body] : objs) {
    if (body.find("stream") == std::string::npos) {
      inner.push_back(id);
      continue;
    }
    offsets[id] = out.size();
    out += std::to_string(id) + " 0 obj\n" + body + "\nendobj\n";
  }
  std::string head;
  std::string data;
  for (std::uint32_t id : inner) {
    head += std::to_string(id) + " " + std::to_string(data.size()) + " ";
    data += objs.at(id) + "\n";
  }
  offsets[10] = out.size();
  out += "10 0 obj\n" +
         stream_body("/Type /ObjStm /N " + std::to_string(inner.size()) + " /First " + std::to_string(head.size()),
                     head + data) +
         "\nendobj\n";
  const std::size_t xref_at = out.size();
  offsets[11] = xref_at;
  std::vector<std::string> rows;
  for (std::uint32_t id = 0; id < 12; ++id) {
    const auto in = std::find(inner.begin(), inner.end(), id);
    if (id == 0) {
      rows.push_back(xref_entry(0, 0, 2, 255, 1));
    } else if (in != inner.end()) {
      rows.push_back(xref_entry(2, 10, 2, static_cast<std::uint64_t>(in - inner.begin()), 1));
    } else if (offsets.contains(id)) {
      rows.push_back(xref_entry(1, offsets[id], 2, 0, 1));
    } else {
      rows.push_back(xref_entry(0, 0, 2, 0, 1));
    }
  }
  std::string encoded;
  std::string parms;
  std::string above(4, '\0');
  for (const std::string& row : rows) {
    if (predictor == 2) {
      encoded += row[0];
      for (std::size_t i = 1; i < 4; ++i) encoded += static_cast<char>(row[i] - row[i - 1]);
    } else if (predictor == 12) {
      encoded += '\x02';
      for (std::size_t i = 0; i < 4; ++i) encoded += static_cast<char>(row[i] - above[i]);
      above = row;
    } else {
      encoded += row;
    }
  }
  if (predictor != 0) parms = " /DecodeParms << /Predictor " + std::to_string(predictor) + " /Columns 4 >>";
  out += "11 0 obj\n" +
         stream_body("/Type /XRef /Size 12 /W [1 2 1] " + xref_extra + " /Filter /FlateDecode" + parms,
                     zlib_compress(encoded)) +
         "\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

}  // namespace marlven::testing
