// Builds an /Encrypt dictionary from the input and opens it, then decrypts
// the rest of the input as a string and as a stream.
//
// Layout: byte 0 = V, byte 1 = R, byte 2 = Length / 8, byte 3 = flags, then
// length-prefixed fields O, U, OE, UE, ID, password, data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "document/security_handler.hpp"

namespace {
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  marlven::Bytes field() {
    if (n == 0) return {};
    std::size_t len = *p++;
    --n;
    if (len == 255 && n >= 2) {  // long field: two more length bytes
      len = static_cast<std::size_t>(p[0]) << 8 | p[1];
      p += 2;
      n -= 2;
    }
    len = std::min(len, n);
    marlven::Bytes out(p, p + len);
    p += len;
    n -= len;
    return out;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlven;
  if (size < 4) return 0;
  Reader r{data + 4, size - 4};
  const std::uint8_t flags = data[3];
  PdfDict enc;
  enc.set("V", PDFObject(std::int64_t{data[0] % 7}));
  enc.set("R", PDFObject(std::int64_t{data[1] % 8}));
  if (flags & 1) enc.set("Length", PDFObject(std::int64_t{data[2]} * 8));
  enc.set("O", PDFObject(r.field()));
  enc.set("U", PDFObject(r.field()));
  enc.set("OE", PDFObject(r.field()));
  enc.set("UE", PDFObject(r.field()));
  enc.set("P", PDFObject(std::int64_t{-4}));
  if (flags & 2) enc.set("EncryptMetadata", PDFObject(false));
  static const char* kMethods[] = {"None", "V2", "AESV2", "AESV3"};
  PdfDict filter;
  filter.set("CFM", PDFObject::name(kMethods[(flags >> 2) & 3]));
  PdfDict cf;
  cf.set("StdCF", PDFObject(std::move(filter)));
  enc.set("CF", PDFObject(std::move(cf)));
  enc.set("StmF", PDFObject::name((flags & 16) ? "StdCF" : "Identity"));
  enc.set("StrF", PDFObject::name((flags & 32) ? "StdCF" : "Identity"));
  const std::vector<Bytes> ids{r.field()};
  const Bytes pw = r.field();
  const Bytes body = r.field();
  auto h = create_security_handler(enc, ids, std::string(pw.begin(), pw.end()));
  if (!h || !*h) return 0;
  (void)(*h)->decrypt_string(1, 0, body);
  PdfDict attrs;
  if (flags & 64) attrs.set("Type", PDFObject::name("Metadata"));
  (void)(*h)->decrypt_stream(2, 0, body, attrs);
  return 0;
}
