/*
 * Turns an /Encrypt dictionary and a password into a handler that decrypts strings and streams.
 * create_security_handler replaces indirect references by their values, then picks a handler class
 * from V and R. For V2 and V4, create reads the parameters, derives a file key from the password
 * and keeps it only if it matches /U. After that decrypt_if_changed hashes the file key with the
 * object and generation numbers into a key for each object, and gives nullopt where nothing was
 * decrypted. The file key must therefore be set before a handler is handed out.
 */
#include "document/security_handler.hpp"

#include <algorithm>
#include <array>

#include "codec/aes.hpp"
#include "codec/arcfour.hpp"
#include "codec/hash.hpp"
#include "document/saslprep.hpp"
#include "document/security_constants.hpp"
#include "document/security_internal.hpp"
#include "utils/text.hpp"

namespace marlven {

// ---------------------------------------------------------------------------
// Readers of the /Encrypt dictionary

namespace {
PdfError missing(std::string_view key) { return PdfError::encryption("Missing " + std::string(key) + " in /Encrypt"); }
}  // namespace

// An absent key gives the "Missing" error, while a value of another type gives the error from
// as_int.
Result<std::int64_t> get_int(const PdfDict& dict, std::string_view key) {
  const PDFObject* v = dict.get(key);
  if (v == nullptr) return fail(missing(key));
  return v->as_int();
}

Result<std::uint32_t> get_uint32(const PdfDict& dict, std::string_view key) {
  auto v = get_int(dict, key);
  if (!v) return fail(v.error());
  // Keeps the low 32 bits, so /P written as -4 or as 4294967292 gives the same 0xFFFFFFFC. The key
  // hash takes in these bits, so both spellings must agree.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v));
}

Result<Bytes> get_bytes(const PdfDict& dict, std::string_view key) {
  const PDFObject* v = dict.get(key);
  if (v == nullptr) return fail(missing(key));
  auto s = v->as_string();
  if (!s) return fail(s.error());
  return s->get();
}

// Unlike get_int, a value of the wrong type counts as absent and gives the default; the other
// _default readers do the same.
std::int64_t get_int_default(const PdfDict& dict, std::string_view key, std::int64_t def) {
  const PDFObject* v = dict.get(key);
  const std::int64_t* i = v ? v->if_int() : nullptr;
  return i ? *i : def;
}

bool get_bool_default(const PdfDict& dict, std::string_view key, bool def) {
  const PDFObject* v = dict.get(key);
  const bool* b = v ? v->if_bool() : nullptr;
  return b ? *b : def;
}

std::string get_name_default(const PdfDict& dict, std::string_view key, std::string_view def) {
  const PDFObject* v = dict.get(key);
  const std::string* n = v ? v->if_name() : nullptr;
  return n ? *n : std::string(def);
}

std::optional<PdfDict> get_dict(const PdfDict& dict, std::string_view key) {
  const PDFObject* v = dict.get(key);
  const PdfDict* d = v ? v->if_dict() : nullptr;
  if (d == nullptr) return std::nullopt;
  return *d;
}

// A missing /StrF or /StmF means Identity, so that kind of data stays as it is. Without /CF any
// other filter name fails in resolve_crypt_method, even if the document never uses it.
Result<CryptFilters> read_crypt_filters(const PdfDict& encrypt) {
  const PdfDict cf = get_dict(encrypt, "CF").value_or(PdfDict{});
  auto strf = resolve_crypt_method(cf, get_name_default(encrypt, "StrF", "Identity"));
  if (!strf) return fail(strf.error());
  auto stmf = resolve_crypt_method(cf, get_name_default(encrypt, "StmF", "Identity"));
  if (!stmf) return fail(stmf.error());
  return CryptFilters{*strf, *stmf};
}

Result<CryptMethod> resolve_crypt_method(const PdfDict& cf, std::string_view name) {
  // Decided before /CF is searched, so an entry there called Identity has no effect.
  if (name == "Identity") return CryptMethod::Identity;
  const PDFObject* filter = cf.get(name);
  const PdfDict* fd = filter ? filter->if_dict() : nullptr;
  if (fd == nullptr) return fail(PdfError::encryption("Crypt filter '" + std::string(name) + "' not found in CF"));
  // A filter without /CFM reads as None and so ends up as Identity instead of failing.
  const std::string method = get_name_default(*fd, "CFM", "None");
  if (method == "V2") return CryptMethod::V2;
  if (method == "AESV2") return CryptMethod::AESV2;
  if (method == "AESV3") return CryptMethod::AESV3;
  if (method == "None") return CryptMethod::Identity;
  return fail(PdfError::encryption("Unknown crypt filter method: " + method));
}

// ---------------------------------------------------------------------------
// Shared by all handlers

namespace security {

// AES data: a 16-byte IV, then whole blocks. Anything else is left as it is.
std::optional<Bytes> decrypt_aes_cbc(const AesDecryptPool& pool, ByteView key, ByteView data) {
  if (data.size() < kAesBlockSize) return std::nullopt;
  // An IV with no blocks after it is an empty plaintext, which differs from nullopt: the caller
  // gets zero bytes, not the 16 it passed in.
  if (data.size() == kAesBlockSize) return Bytes{};
  // 48 bytes pass as an IV and two blocks; 40 bytes leave 24 after the IV, which is no multiple of
  // 16.
  if ((data.size() - kAesBlockSize) % kAesBlockSize != 0) return std::nullopt;
  const ByteView body = data.subspan(kAesBlockSize);
  Bytes out(body.size());
  // An empty key selects the pool overload that takes no key argument.
  const auto ok = key.empty() ? pool.decrypt(data.first(kAesBlockSize), body, out.data())
                              : pool.decrypt(key, data.first(kAesBlockSize), body, out.data());
  if (!ok) return std::nullopt;
  // Padding sits at the tail, so shortening the buffer removes it without a second copy.
  out.resize(unpad_aes(out).size());
  return out;
}

bool is_metadata_stream(const PdfDict* attrs) {
  if (attrs == nullptr) return false;
  const PDFObject* type = attrs->get("Type");
  const std::string* name = type ? type->if_name() : nullptr;
  return name != nullptr && *name == "Metadata";
}

}  // namespace security

// ---------------------------------------------------------------------------
// Revisions 2 to 4: RC4 key derivation (ISO 32000-1, Algorithms 2 to 7)

namespace {

// Inputs of the key derivation. read_rc4_params fills the values taken from the file, but each
// create must set `n` (and V4 the marker) before calling authenticate, because both change the
// resulting key. `n` may not pass 16, the size of an MD5 digest and of the XOR buffers.
struct Rc4Params {
  std::int64_t r = 0;
  std::size_t n = 5;  // file key length in bytes, 5 to 16
  Bytes o;
  Bytes u;
  std::uint32_t p = 0;
  Bytes docid;
  bool add_metadata_marker = false;  // V4 with /EncryptMetadata false
};

constexpr std::size_t kMaxRc4Password = 32;

ByteView password_prefix(std::string_view password) {
  return as_bytes(password.substr(0, std::min(password.size(), kMaxRc4Password)));
}

// Fills up to 32 bytes from the start of the padding string: a 6-byte password is followed by its
// first 26 bytes, and an empty password becomes the whole padding. Longer input is cut at 32.
std::array<std::uint8_t, 32> pad_password(ByteView password) {
  std::array<std::uint8_t, 32> out;
  const std::size_t n = std::min(password.size(), kMaxRc4Password);
  std::copy_n(password.begin(), n, out.begin());
  std::copy_n(security::kPasswordPadding.begin(), 32 - n, out.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

// RC4 with a key of 1 to 256 bytes, which every caller here guarantees.
Bytes rc4(ByteView key, ByteView data) {
  auto cipher = Arcfour::create(key);
  if (!cipher) return Bytes(data.begin(), data.end());
  return cipher->process(data);
}

// XORs every byte of `key` with `i` into `out`.
ByteView xor_key(ByteView key, std::uint8_t i, std::array<std::uint8_t, 16>& out) {
  for (std::size_t k = 0; k < key.size(); ++k) out[k] = static_cast<std::uint8_t>(key[k] ^ i);
  return ByteView(out.data(), key.size());
}

// The order of the hashed pieces is fixed by the format; changing it gives a key that opens no
// file. Nothing here tells whether the password was right, which is left to verify_encryption_key.
Bytes compute_encryption_key(const Rc4Params& prm, ByteView password) {
  const auto padded = pad_password(password);
  // Little-endian whatever the host: 0xFFFFFFFC is hashed as FC FF FF FF.
  const std::array<std::uint8_t, 4> p_le = {static_cast<std::uint8_t>(prm.p), static_cast<std::uint8_t>(prm.p >> 8),
                                            static_cast<std::uint8_t>(prm.p >> 16),
                                            static_cast<std::uint8_t>(prm.p >> 24)};
  static constexpr std::array<std::uint8_t, 4> kNoMetadata = {0xFF, 0xFF, 0xFF, 0xFF};
  Md5Digest hash = md5({padded, prm.o, p_le, prm.docid, prm.add_metadata_marker ? ByteView(kNoMetadata) : ByteView()});
  if (prm.r >= 3)
    for (int k = 0; k < 50; ++k) hash = md5({ByteView(hash.data(), prm.n)});
  return Bytes(hash.begin(), hash.begin() + static_cast<std::ptrdiff_t>(prm.n));
}

// Recomputes /U from the key and compares. Revision 2 encrypts the padding string once and needs
// all 32 bytes to match. Later revisions encrypt an MD5 of padding and document ID 20 times, first
// with the plain key and then with it XORed with 1 to 19.
bool verify_encryption_key(const Rc4Params& prm, ByteView key) {
  if (prm.r == 2) {
    const Bytes u = rc4(key, security::kPasswordPadding);
    return prm.u.size() == 32 && std::equal(u.begin(), u.end(), prm.u.begin());
  }
  // Only 16 bytes are compared below, since the rest of /U is arbitrary filler in these revisions;
  // a shorter /U counts as a failed password, not as an error.
  if (prm.u.size() < 16) return false;
  const Md5Digest seed = md5({security::kPasswordPadding, prm.docid});
  Bytes x = rc4(key, seed);
  std::array<std::uint8_t, 16> k;
  for (std::uint8_t i = 1; i <= 19; ++i) x = rc4(xor_key(key, i, k), x);
  return std::equal(x.begin(), x.begin() + 16, prm.u.begin());
}

std::optional<Bytes> authenticate_user_password(const Rc4Params& prm, ByteView password) {
  Bytes key = compute_encryption_key(prm, password);
  if (verify_encryption_key(prm, key)) return key;
  return std::nullopt;
}

// /O holds the padded user password encrypted under a key made from the owner password. Decrypting
// it and running the user check on the result gives the same file key as the user password would;
// a wrong owner password yields garbage that fails that check.
std::optional<Bytes> authenticate_owner_password(const Rc4Params& prm, ByteView password) {
  const auto padded = pad_password(password);
  Md5Digest hash = md5({padded});
  Bytes user_password;
  if (prm.r == 2) {
    user_password = rc4(ByteView(hash.data(), 5), prm.o);
  } else {
    // Here all 16 digest bytes go into each round, unlike in compute_encryption_key; the cut to
    // `n` comes afterwards.
    for (int k = 0; k < 50; ++k) hash = md5({hash});
    const ByteView key(hash.data(), prm.n);
    user_password = prm.o;
    std::array<std::uint8_t, 16> k;
    // RC4 is its own inverse, so the 20 passes used for encryption, run with the same XORed keys,
    // remove it again. The last pass has `i` at 0 and uses the plain key.
    for (int i = 19; i >= 0; --i) user_password = rc4(xor_key(key, static_cast<std::uint8_t>(i), k), user_password);
  }
  // The padding needs no stripping: pad_password takes 32 bytes as they are, so the padding is
  // already in place.
  return authenticate_user_password(prm,
                                    ByteView(user_password).first(std::min(user_password.size(), kMaxRc4Password)));
}

// The PDFDocEncoding bytes of UTF-8 text, or none when the text is not
// UTF-8 or holds a character the encoding lacks.
std::optional<std::string> to_pdf_doc_encoding(std::string_view text) {
  std::u32string wide;
  // Must succeed before any lookup, as `wide` is only partly filled when decoding fails.
  if (!decode_utf8(text, wide)) return std::nullopt;
  const auto& table = pdf_doc_encoding();
  std::string out;
  out.reserve(wide.size());
  for (char32_t cp : wide) {
    // A byte that stands for its own code point is taken first (this also
    // keeps U+0000, which the undefined codes map to, at byte 0).
    const auto* hit =
        cp < table.size() && table[cp] == cp ? table.begin() + cp : std::find(table.begin(), table.end(), cp);
    if (hit == table.end()) return std::nullopt;
    // The table is indexed by byte, so the position of the hit is the encoded byte. U+20AC is not
    // at its own index and is found by the search, at 0xA0.
    out.push_back(static_cast<char>(hit - table.begin()));
  }
  return out;
}

Result<Bytes> authenticate(const Rc4Params& prm, std::string_view password) {
  const auto attempt = [&prm](std::string_view text) -> std::optional<Bytes> {
    // The cut to 32 bytes is made for each encoding separately, so a long non-ASCII password may
    // keep more characters on the second try.
    const ByteView pw = password_prefix(text);
    // The user check goes first; the owner check costs a further derivation and ends in the same
    // user check.
    if (auto key = authenticate_user_password(prm, pw)) return key;
    return authenticate_owner_password(prm, pw);
  };
  // Passwords are taken as UTF-8 first; the writers of these revisions
  // mostly hash PDFDocEncoding bytes, so a non-ASCII password that fails as
  // UTF-8 is tried again in that encoding.
  if (auto key = attempt(password)) return std::move(*key);
  // An ASCII password normally converts to the same bytes, and the comparison then skips a second
  // round of hashing that could only fail again.
  if (auto doc_bytes = to_pdf_doc_encoding(password); doc_bytes && *doc_bytes != password) {
    if (auto key = attempt(*doc_bytes)) return std::move(*key);
  }
  return fail(PdfError::encryption("Incorrect password"));
}

// The per-object key input: file key, 3 bytes of objid, 2 of genno.
std::size_t object_key_input(ByteView key, std::uint32_t objid, std::uint32_t genno,
                             std::array<std::uint8_t, 21>& buf) {
  // The buffer has room for 16 + 3 + 2 bytes, so the file key may not be longer than 16. The
  // numbers go in low byte first: objid 0x012345 becomes 45 23 01, and higher bits are dropped.
  std::copy(key.begin(), key.end(), buf.begin());
  std::size_t n = key.size();
  buf[n++] = static_cast<std::uint8_t>(objid);
  buf[n++] = static_cast<std::uint8_t>(objid >> 8);
  buf[n++] = static_cast<std::uint8_t>(objid >> 16);
  buf[n++] = static_cast<std::uint8_t>(genno);
  buf[n++] = static_cast<std::uint8_t>(genno >> 8);
  return n;
}

Bytes decrypt_rc4(ByteView key, std::uint32_t objid, std::uint32_t genno, ByteView data) {
  std::array<std::uint8_t, 21> buf;
  const std::size_t n = object_key_input(key, objid, genno, buf);
  const Md5Digest hash = md5({ByteView(buf.data(), n)});
  // The object key is five bytes longer than the file key, up to the 16 a digest has: a 5-byte
  // file key gives 10 bytes, a 16-byte one gives 16.
  return rc4(ByteView(hash.data(), std::min<std::size_t>(key.size() + 5, 16)), data);
}

std::optional<Bytes> decrypt_aes128(const AesDecryptPool& pool, ByteView key, std::uint32_t objid, std::uint32_t genno,
                                    ByteView data) {
  if (data.size() < kAesBlockSize) return std::nullopt;
  std::array<std::uint8_t, 21> buf;
  const std::size_t n = object_key_input(key, objid, genno, buf);
  // The salt separates AES object keys from the RC4 keys of the same object. The whole 16-byte
  // digest is used, as AES-128 needs.
  const Md5Digest object_key = md5({ByteView(buf.data(), n), security::kAesSalt});
  return security::decrypt_aes_cbc(pool, object_key, data);
}

std::string str(std::int64_t v) { return std::to_string(v); }

// Reads /O, /U and /P (in this order) and takes the first /ID string.
Result<Rc4Params> read_rc4_params(const PdfDict& encrypt, std::span<const Bytes> doc_id, std::int64_t r) {
  Rc4Params prm;
  prm.r = r;
  auto o = get_bytes(encrypt, "O");
  if (!o) return fail(o.error());
  auto u = get_bytes(encrypt, "U");
  if (!u) return fail(u.error());
  auto p = get_uint32(encrypt, "P");
  if (!p) return fail(p.error());
  prm.o = std::move(*o);
  prm.u = std::move(*u);
  prm.p = *p;
  // Without an /ID the field stays empty and adds nothing to the hashes, so such files can still
  // be opened.
  if (!doc_id.empty()) prm.docid = doc_id.front();
  return prm;
}

}  // namespace

// ---------------------------------------------------------------------------
// V2

Result<std::unique_ptr<PDFStandardSecurityHandlerV2>> PDFStandardSecurityHandlerV2::create(
    const PdfDict& encrypt, std::span<const Bytes> doc_id, std::string_view password) {
  auto r = get_int(encrypt, "R");
  if (!r) return fail(r.error());
  const std::int64_t length = get_int_default(encrypt, "Length", 40);
  auto prm = read_rc4_params(encrypt, doc_id, *r);
  if (!prm) return fail(prm.error());
  // Checked after the parameters are read, so a missing /O, /U or /P is reported ahead of an
  // unsupported revision.
  if (*r != 2 && *r != 3) return fail(PdfError::encryption("Unsupported revision: R=" + str(*r)));

  std::unique_ptr<PDFStandardSecurityHandlerV2> h(new PDFStandardSecurityHandlerV2());
  h->r_ = *r;
  // Caps the key at 16 bytes, which the digest and buffers of the key code need: a Length of 256
  // is treated as 128.
  h->length_ = std::min<std::int64_t>(length, 128);
  if (*r == 2) {
    // Revision 2 has a fixed 40-bit key, whatever /Length says.
    prm->n = 5;
  } else {
    // Keys shorter than 40 bits are outside the format (and one under 8 bits
    // could not key RC4 at all).
    if (h->length_ < 40) return fail(PdfError::encryption("Unsupported key length: Length=" + str(length)));
    // Whole bytes only: 128 gives 16, and 44 gives 5.
    prm->n = static_cast<std::size_t>(h->length_ / 8);
  }
  auto key = authenticate(*prm, password);
  if (!key) return fail(key.error());
  h->key_ = std::move(*key);
  return h;
}

// There are no crypt filters in this version, so the attributes are ignored: strings, streams and
// metadata all go through RC4, and the result is never nullopt.
std::optional<Bytes> PDFStandardSecurityHandlerV2::decrypt_if_changed(std::uint32_t objid, std::uint32_t genno,
                                                                      ByteView data, const PdfDict*) const {
  return decrypt_rc4(key_, objid, genno, data);
}

// ---------------------------------------------------------------------------
// V4

Result<std::unique_ptr<PDFStandardSecurityHandlerV4>> PDFStandardSecurityHandlerV4::create(
    const PdfDict& encrypt, std::span<const Bytes> doc_id, std::string_view password) {
  auto r = get_int(encrypt, "R");
  if (!r) return fail(r.error());
  if (*r != 4) return fail(PdfError::encryption("V4 handler requires R=4, got R=" + str(*r)));
  auto prm = read_rc4_params(encrypt, doc_id, *r);
  if (!prm) return fail(prm.error());
  auto filters = read_crypt_filters(encrypt);
  if (!filters) return fail(filters.error());

  std::unique_ptr<PDFStandardSecurityHandlerV4> h(new PDFStandardSecurityHandlerV4());
  h->strf_ = filters->strf;
  h->stmf_ = filters->stmf;
  h->encrypt_metadata_ = get_bool_default(encrypt, "EncryptMetadata", true);
  // Both fields must be set before authenticate. The key is 16 bytes without looking at /Length,
  // and /EncryptMetadata false changes the hash, so a wrong marker would make the right password
  // fail.
  prm->n = 16;
  prm->add_metadata_marker = !h->encrypt_metadata_;
  auto key = authenticate(*prm, password);
  if (!key) return fail(key.error());
  h->key_ = std::move(*key);
  return h;
}

std::optional<Bytes> PDFStandardSecurityHandlerV4::decrypt_if_changed(std::uint32_t objid, std::uint32_t genno,
                                                                      ByteView data, const PdfDict* attrs) const {
  // Comes before the filter choice, because such a stream is stored in plain form even when /StmF
  // names a cipher.
  if (!encrypt_metadata_ && security::is_metadata_stream(attrs)) return std::nullopt;
  // Null attributes mark a string, so a stream must be passed with its dictionary, even an empty
  // one, to get the stream filter.
  switch (attrs != nullptr ? stmf_ : strf_) {
    case CryptMethod::V2:
      return decrypt_rc4(key_, objid, genno, data);
    case CryptMethod::AESV2:
      return decrypt_aes128(aes_, key_, objid, genno, data);
    case CryptMethod::Identity:
    case CryptMethod::AESV3:
      break;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Handler selection

namespace {

// Follows a reference to another reference up to a fixed number of hops, so a loop such as 5 to 6
// to 5 ends. An unresolvable reference or one still open at the limit becomes a null object, not
// an error.
PDFObject resolve_value(const PDFObject& value, const ObjectResolver& resolve) {
  PDFObject cur = value;
  for (int hops = 0; hops < kMaxSecurityRefChain; ++hops) {
    const PDFObjRef* ref = cur.if_ref();
    if (ref == nullptr) return cur;
    std::optional<PDFObject> next = resolve(*ref);
    if (!next) return PDFObject();
    cur = std::move(*next);
  }
  // The last permitted hop may have reached a direct value, which still counts.
  return cur.if_ref() ? PDFObject() : cur;
}

// Resolves the entries of `dict`, and those of the dictionaries nested in it
// down to `depth` more levels (/CF, its filters and their entries).
void resolve_entries(PdfDict& dict, const ObjectResolver& resolve, int depth) {
  for (auto& entry : dict) {
    // Resolved before descending, so a dictionary stored behind a reference is walked too.
    if (entry.second.is(ObjKind::Ref)) entry.second = resolve_value(entry.second, resolve);
    // Starting at 2, the outer call resolves /CF itself, depth 1 a filter such as StdCF, and depth
    // 0 that filter's /CFM. The count also bounds the recursion.
    if (depth > 0)
      if (PdfDict* inner = entry.second.if_dict()) resolve_entries(*inner, resolve, depth - 1);
  }
}

}  // namespace

Result<std::shared_ptr<const PDFSecurityHandler>> create_security_handler(const PdfDict& encrypt,
                                                                          std::span<const Bytes> doc_id,
                                                                          std::string_view password,
                                                                          const ObjectResolver& resolve) {
  // A null pointer inside a successful result means no encryption, so callers must test the
  // pointer as well as the result.
  if (encrypt.empty()) return std::shared_ptr<const PDFSecurityHandler>();
  std::optional<PdfDict> resolved;
  if (resolve) {
    // Works on a copy, since the caller's dictionary is const. The readers above do not follow
    // references themselves, so without this step an indirect /O or /CFM would not be seen as its
    // value.
    resolved = encrypt;
    resolve_entries(*resolved, resolve, 2);
  }
  const PdfDict& dict = resolved ? *resolved : encrypt;

  // An absent /V becomes 0, which matches no pair below and ends in the unsupported error.
  const std::int64_t v = get_int_default(dict, "V", 0);
  auto r = get_int(dict, "R");
  if (!r) return fail(r.error());
  // The create functions return unique_ptrs of different classes; this turns each into a shared
  // pointer to the const base and passes errors on.
  auto wrap = [](auto handler) -> Result<std::shared_ptr<const PDFSecurityHandler>> {
    if (!handler) return fail(handler.error());
    return std::shared_ptr<const PDFSecurityHandler>(std::move(*handler));
  };
  // V and R must match as a pair: V=2 with R=2 is refused although both values occur in accepted
  // pairs.
  if ((v == 1 && *r == 2) || (v == 2 && *r == 3))
    return wrap(PDFStandardSecurityHandlerV2::create(dict, doc_id, password));
  if (v == 4 && *r == 4) return wrap(PDFStandardSecurityHandlerV4::create(dict, doc_id, password));
  if (v == 5 && (*r == 5 || *r == 6)) return wrap(PDFStandardSecurityHandlerV5::create(dict, doc_id, password));
  return fail(PdfError::encryption("Unsupported encryption: V=" + str(v) + ", R=" + str(*r)));
}

}  // namespace marlven
