/*
 * These tests open encrypted documents by password and compare the file key and the decrypted
 * bytes with known answers. The dictionaries come from two sources: recorded fixtures, turned from
 * JSON into PDF objects, and small ones built here for revisions 2 and 6, where the test picks the
 * key or derives it itself. Both go through create_security_handler, which checks the dictionary
 * and the password and hands back a shared handler for decrypting strings and streams. Further
 * tests pin the error messages, the handling of odd lengths and the use of one handler by several
 * threads.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <atomic>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "codec/aes.hpp"
#include "codec/arcfour.hpp"
#include "codec/hash.hpp"
#include "document/security_handler.hpp"

using namespace marlven;
using nlohmann::json;

namespace {

Bytes from_hex(const std::string& hex) {
  Bytes out;
  // Two digits make one byte, so "c4f0" gives C4 F0. An odd last digit is dropped, and a pair that
  // does not start with a hex digit makes std::stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}
std::string to_hex(ByteView b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    // The high half comes first, so 0xC4 prints as "c4", the lowercase form the fixtures are
    // compared in.
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The fixture's JSON form of PDF objects (see tools/gen_encrypt_fixtures.py).
PDFObject to_object(const json& v) {
  if (v.is_null()) return PDFObject();
  if (v.is_boolean()) return PDFObject(v.get<bool>());
  // Integers have to be tested before is_number(), which is true for them too; in the other order
  // every integer would become a real and fail where the handler wants an int.
  if (v.is_number_integer()) return PDFObject(v.get<std::int64_t>());
  if (v.is_number()) return PDFObject(v.get<double>());
  if (v.is_array()) {
    PdfArray a;
    for (const auto& x : v) a.push_back(to_object(x));
    return PDFObject(std::move(a));
  }
  // What is left is a JSON object whose key tells the PDF kind: "name", "str" in hex, "ref" as
  // [number, generation], or "dict". The last is not tested for, so an object with none of the
  // first three must have it.
  if (v.contains("name")) return PDFObject::name(v["name"].get<std::string>());
  if (v.contains("str")) return PDFObject(from_hex(v["str"].get<std::string>()));
  if (v.contains("ref"))
    return PDFObject(PDFObjRef{v["ref"][0].get<std::uint32_t>(), v["ref"][1].get<std::uint32_t>()});
  PdfDict d;
  for (const auto& [k, x] : v["dict"].items()) d.set(k, to_object(x));
  return PDFObject(std::move(d));
}

// One fixture: the raw JSON for the expectations, plus the parts that opening needs in PDF form.
// `objects` holds the indirect objects the /Encrypt dictionary may refer to, keyed by object and
// generation number.
struct FixtureFile {
  json fx;
  PdfDict encrypt;
  std::vector<Bytes> ids;
  std::map<std::pair<std::uint32_t, std::uint32_t>, PDFObject> objects;

  ObjectResolver resolver() const {
    // Without recorded objects the handler gets an empty resolver, the same situation as a caller
    // that passes none.
    if (objects.empty()) return {};
    // The lambda keeps a pointer to this fixture, so it is valid only while the fixture lives and
    // stays at the same address. An unknown reference gives nullopt, a known one a copy of the
    // object.
    return [this](PDFObjRef r) -> std::optional<PDFObject> {
      auto it = objects.find({r.objid, r.genno});
      if (it == objects.end()) return std::nullopt;
      return it->second;
    };
  }
  Result<std::shared_ptr<const PDFSecurityHandler>> open(const std::string& pw) const {
    return create_security_handler(encrypt, ids, pw, resolver());
  }
};

std::vector<FixtureFile> load_fixtures() {
  std::ifstream in(std::string(MARLVEN_SOURCE_DIR) + "/tests/core/data/encrypt/fixtures.json");
  std::vector<FixtureFile> out;
  // The file is read anew on each call, so a test may move fixtures out of the result. A missing
  // or malformed file makes the parser throw, which fails the test.
  for (const auto& f : json::parse(in)) {
    FixtureFile ff;
    ff.fx = f;
    // The converted object is a temporary that dies at the end of this statement, so the
    // dictionary is stored by value and no pointer into it is kept.
    ff.encrypt = *to_object(f["encrypt"]).if_dict();
    for (const auto& id : f["id"]) ff.ids.push_back(from_hex(id.get<std::string>()));
    for (const auto& [k, v] : f["objects"].items()) {
      std::uint32_t num = 0, gen = 0;
      // Keys are written as "number generation": "12 0" becomes {12, 0}, the pair that resolver()
      // looks up.
      std::sscanf(k.c_str(), "%u %u", &num, &gen);
      ff.objects[{num, gen}] = to_object(v);
    }
    out.push_back(std::move(ff));
  }
  return out;
}

PdfDict dict(std::initializer_list<std::pair<const char*, PDFObject>> entries) {
  PdfDict d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}

}  // namespace

// Every encrypted corpus file opens with its user and its owner password,
// yields the file key qpdf derives, refuses a wrong password, and decrypts
// strings and a stream to the bytes qpdf gives.
TEST(SecurityHandlerCorpus, MatchesReferenceDecryption) {
  for (const auto& f : load_fixtures()) {
    SCOPED_TRACE(f.fx["file"].get<std::string>());
    const std::string user = f.fx["user_password"];
    const std::string owner = f.fx["owner_password"];
    auto h = f.open(user);
    ASSERT_TRUE(h.has_value()) << h.error().message();
    // Success alone is not enough here: an empty /Encrypt dictionary also succeeds, but with a
    // null handler.
    ASSERT_TRUE(*h);
    // A fixture may record no key; the decrypted bytes below are then the only check on it.
    if (!f.fx["key"].is_null()) {
      EXPECT_EQ(to_hex((*h)->key()), f.fx["key"].get<std::string>());
    }
    // Both passwords unlock the same file key, so the owner's handler is compared with the user's
    // and needs no recorded value. An empty owner password in the fixture skips this part.
    if (!owner.empty()) {
      auto ho = f.open(owner);
      ASSERT_TRUE(ho.has_value()) << ho.error().message();
      EXPECT_EQ(to_hex((*ho)->key()), to_hex((*h)->key()));
    }
    auto wrong = f.open("definitely wrong");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "encryption error: Incorrect password");

    for (const auto& s : f.fx["strings"]) {
      const Bytes raw = from_hex(s["raw"]);
      // The object and generation numbers are passed along because the RC4 and AES-128 methods mix
      // them into the key of each object; with the wrong pair the output would be garbage.
      const Bytes out = (*h)->decrypt_string(s["objid"], s["genno"], raw);
      EXPECT_EQ(to_hex(out), s["plain"].get<std::string>()) << "string of object " << s["objid"];
    }
    for (const auto& s : f.fx["streams"]) {
      const Bytes raw = from_hex(s["raw"]);
      PdfDict attrs;
      // Only /Type is handed over, since it decides whether a stream counts as metadata, which may
      // be stored in clear.
      if (!s["type"].is_null()) attrs.set("Type", PDFObject::name(s["type"]));
      const Bytes out = (*h)->decrypt_stream(s["objid"], s["genno"], raw, attrs);
      EXPECT_EQ(to_hex(out), s["plain"].get<std::string>()) << "stream of object " << s["objid"];
    }
  }
}

TEST(SecurityHandlerCorpus, PasswordVariants) {
  std::map<std::string, FixtureFile> by_name;
  // std::move is only a cast, so the name is still read from `f` before the assignment empties it.
  for (auto& f : load_fixtures()) by_name[f.fx["file"]] = std::move(f);
  // SASLprep: the soft hyphen is dropped and the feminine ordinal becomes 'a'
  // under NFKC, so both spellings open the file.
  const auto& sasl = by_name.at("encrypted/aes256-r6-saslprep.pdf");
  EXPECT_TRUE(sasl.open("S\u00aaSL\u00adprep").has_value());
  EXPECT_TRUE(sasl.open("SaSLprep").has_value());
  // Revision 5 does not prepare passwords: a decomposed umlaut differs.
  const auto& r5 = by_name.at("encrypted/aes256-r5-utf8-password.pdf");
  // The composed form is the bytes C3 A4, the decomposed one 61 CC 88. They look alike but hash
  // differently when nothing normalises them.
  EXPECT_TRUE(r5.open("p\u00e4ssw\u00f6rt").has_value());
  EXPECT_FALSE(r5.open("pa\u0308ssw\u00f6rt").has_value());
  // Without a resolver the indirect entries cannot be read.
  const auto& ind = by_name.at("encrypted/aes256-r6-indirect-encrypt-entries.pdf");
  EXPECT_FALSE(create_security_handler(ind.encrypt, ind.ids, "").has_value());
  // The damaged-xref file carries its key in the later revision only.
  EXPECT_TRUE(by_name.at("encrypted/rc4-128-r3-damaged-xref.pdf").open("test").has_value());
}

// A password longer than 32 bytes counts with its first 32 bytes only.
TEST(SecurityHandlerRc4, LongPasswordIsCut) {
  // A revision 2 dictionary for a 32-byte password (which needs no padding):
  // /U is RC4(file key, padding string).
  const std::string pw(32, 'a');
  // Any 32 bytes will do for /O: the user check only feeds them into the MD5, and no owner
  // password is tried on purpose here.
  const Bytes o(32, 0x11);
  const Bytes docid = bytes_of("0123456789abcdef");
  // The /P value -3900 is 0xFFFFF0C4 as 32 bits, hashed with its low byte first. It has to agree
  // with the /P put in the dictionary below, or no password would open it.
  const std::array<std::uint8_t, 4> p_le = {0xC4, 0xF0, 0xFF, 0xFF};
  const Md5Digest h = md5({as_bytes(pw), o, p_le, docid});
  // Revision 2 uses a 40-bit key, the first 5 bytes of the digest. The view points into `h`, which
  // must outlive it.
  const ByteView key(h.data(), 5);
  static const std::uint8_t pad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                       0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                       0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
  const Bytes u = Arcfour::create(key)->process(ByteView(pad, 32));
  const PdfDict enc =
      dict({{"V", 1}, {"R", 2}, {"O", PDFObject(o)}, {"U", PDFObject(u)}, {"P", PDFObject(std::int64_t{-3900})}});
  const std::vector<Bytes> ids{docid};
  EXPECT_TRUE(create_security_handler(enc, ids, pw).has_value());
  EXPECT_TRUE(create_security_handler(enc, ids, pw + "tail beyond 32 bytes").has_value());
  // With 31 letters the missing byte is filled from the padding string, so byte 32 is 0x28 and not
  // 'a', and the key comes out different.
  EXPECT_FALSE(create_security_handler(enc, ids, pw.substr(1)).has_value());
  // A /U of 31 or 33 bytes never matches in revision 2.
  for (std::size_t len : {31u, 33u}) {
    // Resizing to 31 drops the last correct byte and to 33 adds a zero, so the comparison has to
    // cover the length as well as the common bytes.
    Bytes u2 = u;
    u2.resize(len, 0);
    PdfDict e2 = enc;
    e2.set("U", PDFObject(u2));
    EXPECT_FALSE(create_security_handler(e2, ids, pw).has_value());
  }
}

// A revision 2 dictionary for the password bytes `pw` (at most 32).
PdfDict r2_dict(const std::string& pw, const Bytes& docid) {
  static const std::uint8_t pad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                       0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                       0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
  Bytes padded(pw.begin(), pw.end());
  // A 3-byte password is followed by the first 29 padding bytes. Above 32 bytes the unsigned
  // subtraction would wrap and the copy would run far past `pad`, hence the limit on `pw`.
  padded.insert(padded.end(), pad, pad + (32 - pw.size()));
  const Bytes o(32, 0x11);
  const std::array<std::uint8_t, 4> p_le = {0xC4, 0xF0, 0xFF, 0xFF};
  // The hash takes in the same /O, /P and document ID that the handler will see, so the caller
  // must open the dictionary with the very `docid` given here.
  const Md5Digest h = md5({padded, o, p_le, docid});
  const Bytes u = Arcfour::create(ByteView(h.data(), 5))->process(ByteView(pad, 32));
  return dict({{"V", 1}, {"R", 2}, {"O", PDFObject(o)}, {"U", PDFObject(u)}, {"P", PDFObject(std::int64_t{-3900})}});
}

// Passwords are tried as UTF-8 first, then in PDFDocEncoding, the encoding
// writers of revisions 2 to 4 hash.
TEST(SecurityHandlerRc4, PasswordsInPdfDocEncoding) {
  const std::vector<Bytes> ids{bytes_of("0123456789abcdef")};
  struct Case {
    // Held as raw bytes and not as text. In "\xE9t" the letter t ends the hex escape; a following
    // hex digit such as e would be read as part of it.
    std::string written;  // the bytes the writer hashed
    std::string typed;    // the text given, UTF-8
    bool opens;
  } cases[] = {
      {"\xE9t\xE9", "\u00e9t\u00e9", true},
      {"\xC3\xA9t\xC3\xA9", "\u00e9t\u00e9", true},  // a writer that hashed UTF-8
      {"\x80\xA0", "\u2022\u20ac", true},            // bullet and euro: bytes above 127 of their own
      {"\x17", "\u0017", true},                      // 0x16 and 0x17 both read as U+0017
      {"\xE9t\xE9", "ete", false},
      {"\xE9t\xE9", "\u00e9t\u00e9\u4e2d", false},  // no PDFDocEncoding form
      {"\xE9t\xE9", "\xE9t\xE9", true},             // the bytes themselves, not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // In the first row the typed text is C3 A9 74 C3 A9 as UTF-8, which does not match; the second
    // try, in PDFDocEncoding, gives E9 74 E9 and opens the file. In the second row the first try
    // already matches.
    EXPECT_EQ(create_security_handler(r2_dict(c.written, ids[0]), ids, c.typed).has_value(), c.opens);
  }
}

// Whole messages are compared, so the rows also pin the order of the checks. The filter rows carry
// /O and /U values that match no password, yet the filter is what gets reported: filters are
// resolved before the password is tried.
TEST(SecurityHandlerSelection, ErrorsNameTheProblem) {
  // Entries of the exact length and one byte short of it. Their content is arbitrary, as these
  // rows are meant to fail before or at the password check.
  const Bytes b48(48, 1), b32(32, 1), b31(31, 1), b47(47, 1);
  struct Case {
    PdfDict enc;
    std::string message;
  } cases[] = {
      {dict({{"V", 1}, {"R", 3}}), "encryption error: Unsupported encryption: V=1, R=3"},
      {dict({{"V", 2}, {"R", 2}}), "encryption error: Unsupported encryption: V=2, R=2"},
      {dict({{"V", 4}, {"R", 3}}), "encryption error: Unsupported encryption: V=4, R=3"},
      {dict({{"V", 3}, {"R", 3}}), "encryption error: Unsupported encryption: V=3, R=3"},
      {dict({{"R", 4}}), "encryption error: Unsupported encryption: V=0, R=4"},
      {dict({{"V", 4}}), "encryption error: Missing R in /Encrypt"},
      {dict({{"V", 2}, {"R", PDFObject(3.0)}}), "type error: expected int, got real"},
      {dict({{"V", 2}, {"R", 3}, {"O", PDFObject(b32)}}), "encryption error: Missing U in /Encrypt"},
      {dict({{"V", 2}, {"R", 3}, {"O", 5}}), "type error: expected string, got int"},
      {dict({{"V", 5},
             {"R", 6},
             {"O", PDFObject(b47)},
             {"U", PDFObject(b48)},
             {"OE", PDFObject(b32)},
             {"UE", PDFObject(b32)}}),
       "encryption error: O value too short: 47 bytes, expected 48"},
      {dict({{"V", 5},
             {"R", 6},
             {"O", PDFObject(b48)},
             {"U", PDFObject(b48)},
             {"OE", PDFObject(b31)},
             {"UE", PDFObject(b32)}}),
       "encryption error: OE value too short: 31 bytes, expected 32"},
      {dict({{"V", 5},
             {"R", 6},
             {"O", PDFObject(b48)},
             {"U", PDFObject(b48)},
             {"OE", PDFObject(b32)},
             {"UE", PDFObject(b32)},
             {"StmF", PDFObject::name("StdCF")}}),
       "encryption error: Crypt filter 'StdCF' not found in CF"},
      {dict({{"V", 4},
             {"R", 4},
             {"O", PDFObject(b32)},
             {"U", PDFObject(b32)},
             {"P", -4},
             {"StrF", PDFObject::name("X")},
             {"CF", PDFObject(dict({{"X", PDFObject(dict({{"CFM", PDFObject::name("Foo")}}))}}))}}),
       "encryption error: Unknown crypt filter method: Foo"},
      // A key under 40 bits is refused rather than derived.
      {dict({{"V", 2}, {"R", 3}, {"Length", 0}, {"O", PDFObject(b32)}, {"U", PDFObject(b32)}, {"P", -4}}),
       "encryption error: Unsupported key length: Length=0"},
      {dict({{"V", 2}, {"R", 3}, {"Length", 32}, {"O", PDFObject(b32)}, {"U", PDFObject(b32)}, {"P", -4}}),
       "encryption error: Unsupported key length: Length=32"},
      {dict({{"V", 2}, {"R", 3}, {"Length", 128}, {"O", PDFObject(b32)}, {"U", PDFObject(b32)}, {"P", -4}}),
       "encryption error: Incorrect password"},
  };
  for (const auto& c : cases) {
    // No document ID is passed, so a missing one must not hide the error a row expects. The last
    // row, with a 128-bit key, gets past the length check and stops only at the password.
    auto r = create_security_handler(c.enc, {}, "");
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  auto none = create_security_handler(PdfDict{}, {}, "");
  ASSERT_TRUE(none.has_value());
  // An empty dictionary means an unencrypted document: success with a null handler, which callers
  // have to tell apart from a failure.
  EXPECT_EQ(*none, nullptr);
}

TEST(SecurityHandlerReaders, DefaultsIgnoreWrongKinds) {
  const PdfDict d = dict({{"Length", PDFObject(128.0)},
                          {"EncryptMetadata", 0},
                          {"StmF", PDFObject(bytes_of("x"))},
                          {"P", PDFObject(std::int64_t{-4})}});
  // A real is not taken as an integer even when it is whole, so 128.0 falls back to 40. In the
  // same way 0 is no boolean and a string is no name. This is milder than /R above, where a real
  // is an error.
  EXPECT_EQ(get_int_default(d, "Length", 40), 40);
  EXPECT_TRUE(get_bool_default(d, "EncryptMetadata", true));
  EXPECT_EQ(get_name_default(d, "StmF", "Identity"), "Identity");
  EXPECT_FALSE(get_dict(d, "CF").has_value());
  // /P is signed in the file but used as 32 bits: -4 wraps to 4294967292, or 0xFFFFFFFC.
  EXPECT_EQ(*get_uint32(d, "P"), 0xFFFFFFFCu);
  // Identity is built in and needs no entry in /CF, while other names that are not found there are
  // errors.
  auto m = resolve_crypt_method(PdfDict{}, "Identity");
  EXPECT_EQ(*m, CryptMethod::Identity);
  const PdfDict cf = dict({{"A", PDFObject(PdfDict{})},
                           {"B", PDFObject(dict({{"CFM", PDFObject::name("None")}}))},
                           {"C", PDFObject(dict({{"CFM", PDFObject::name("AESV2")}}))}});
  // A filter without /CFM counts as one whose method is None: the data passes through unchanged.
  EXPECT_EQ(*resolve_crypt_method(cf, "A"), CryptMethod::Identity);
  EXPECT_EQ(*resolve_crypt_method(cf, "B"), CryptMethod::Identity);
  EXPECT_EQ(*resolve_crypt_method(cf, "C"), CryptMethod::AESV2);
}

namespace {

// AES-256-CBC encryption with a zero IV, which the core does not offer (it
// only decrypts AES-256).
Bytes aes256_encrypt(ByteView key, ByteView data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const std::array<std::uint8_t, 16> iv{};
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
  // Without padding the output is as long as the input, so a 32-byte key wraps to 32 bytes. The
  // data must be whole 16-byte blocks; a partial one would stay in the context and never reach
  // `out`.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(data.size());
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  // The bytes are copied out before the views end, so callers may pass temporaries, which live
  // until the end of the calling statement.
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A revision 6 /Encrypt dictionary for the given passwords, made with the
// handler's own hash. `u_tail` lengthens /U past its 48 bytes; the owner
// entries hash its first 48, as conforming writers do. `oe_tail` lengthens /OE and /UE.
struct R6Doc {
  // The two keys are what /UE and /OE unwrap to. They are equal, as in a real document, unless
  // make_r6 is told otherwise.
  PdfDict enc;
  Bytes user_key;
  Bytes owner_key;
};
R6Doc make_r6(const std::string& user_pw, const std::string& owner_pw, std::size_t u_tail = 0, std::size_t oe_tail = 0,
              bool same_key = true) {
  R6Doc doc;
  doc.user_key = Bytes(32);
  // The bytes run 1, 8, 15 up to 218 without wrapping, so all 32 differ and a shifted or shortened
  // key would show.
  for (std::size_t i = 0; i < 32; ++i) doc.user_key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  doc.owner_key = doc.user_key;
  // The first byte turns from 0x01 into 0xFE, enough to tell which of the two entries the handler
  // took the key from.
  if (!same_key) doc.owner_key[0] ^= 0xFF;
  // Each salt is 8 bytes long. The validation salts (uvs, ovs) go into the hash that checks a
  // password, the key salts (uks, oks) into the hash that encrypts the file key.
  const Bytes uvs = bytes_of("uvsaltAA"), uks = bytes_of("uksaltBB");
  const Bytes ovs = bytes_of("ovsaltCC"), oks = bytes_of("oksaltDD");
  const std::string upw = normalize_password_v5(6, user_pw);
  const std::string opw = normalize_password_v5(6, owner_pw);
  using H = PDFStandardSecurityHandlerV5;
  // The layout is fixed: 32 bytes of hash, 8 of validation salt, 8 of key salt, 48 in all. Only
  // the optional tail comes after them.
  Bytes u = concat({H::password_hash(6, as_bytes(upw), uvs, {}), uvs, uks, Bytes(u_tail, 0x5A)});
  // /U has to be finished before /O, because both owner hashes take it in. The view points into
  // `u`, which must not be resized from here on.
  const ByteView u48 = ByteView(u).first(48);
  Bytes o = concat({H::password_hash(6, as_bytes(opw), ovs, u48), ovs, oks});
  // The file key is encrypted under a hash of the password, so knowing the password is what
  // recovers it. The user's hashes take an empty vector where the owner's take `u48`.
  Bytes ue = concat({aes256_encrypt(H::password_hash(6, as_bytes(upw), uks, {}), doc.user_key), Bytes(oe_tail, 1)});
  Bytes oe = concat({aes256_encrypt(H::password_hash(6, as_bytes(opw), oks, u48), doc.owner_key), Bytes(oe_tail, 2)});
  // "Old" is not selected by /StmF or /StrF here; a test that wants an AES-128 filter in a
  // revision 6 document switches to it.
  PdfDict cf = dict({{"StdCF", PDFObject(dict({{"CFM", PDFObject::name("AESV3")}}))},
                     {"Old", PDFObject(dict({{"CFM", PDFObject::name("AESV2")}}))}});
  doc.enc = dict({{"V", 5},
                  {"R", 6},
                  {"O", PDFObject(o)},
                  {"U", PDFObject(u)},
                  {"OE", PDFObject(oe)},
                  {"UE", PDFObject(ue)},
                  {"P", -4},
                  {"StmF", PDFObject::name("StdCF")},
                  {"StrF", PDFObject::name("StdCF")},
                  {"CF", PDFObject(std::move(cf))}});
  return doc;
}

}  // namespace

TEST(SecurityHandlerV5, OwnerAndUserPasswords) {
  const R6Doc doc = make_r6("user", "owner");
  struct Case {
    std::string pw;
    bool ok;
  } cases[] = {{"user", true}, {"owner", true}, {"", false}, {"use", false}};
  for (const auto& c : cases) {
    auto h = create_security_handler(doc.enc, {}, c.pw);
    ASSERT_EQ(h.has_value(), c.ok) << c.pw;
    if (c.ok) {
      // The user key is expected for the owner password too, since this document wraps one key
      // twice.
      EXPECT_EQ(to_hex((*h)->key()), to_hex(doc.user_key));
    }
  }
  // A password that is both: the key comes from /OE.
  const R6Doc both = make_r6("same", "same", 0, 0, /*same_key=*/false);
  auto h = create_security_handler(both.enc, {}, "same");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(to_hex((*h)->key()), to_hex(both.owner_key));
}

TEST(SecurityHandlerV5, OversizedEntriesStayBounded) {
  // A /U padded to 127 bytes: both checks read its first 48 bytes, so the
  // owner password opens it as it opens the unpadded document.
  const R6Doc u127 = make_r6("u", "o", 127 - 48);
  EXPECT_TRUE(create_security_handler(u127.enc, {}, "u").has_value());
  EXPECT_TRUE(create_security_handler(u127.enc, {}, "o").has_value());
  EXPECT_FALSE(create_security_handler(u127.enc, {}, "x").has_value());
  // A huge /U only enters the hash with its first 48 bytes (opening does
  // not scale with /U).
  R6Doc huge = make_r6("u", "o", 127 - 48);
  Bytes big = *huge.enc.get("U")->if_string();
  // Growing to 4 MiB keeps the bytes already there, so the first 48, which the password checks
  // depend on, are still valid.
  big.resize(4 << 20, 0x77);
  huge.enc.set("U", PDFObject(big));
  EXPECT_TRUE(create_security_handler(huge.enc, {}, "u").has_value());
  EXPECT_TRUE(create_security_handler(huge.enc, {}, "o").has_value());
  // /OE and /UE longer than 32 bytes, whole blocks or not: the first 32
  // bytes carry the key.
  for (std::size_t tail : {1u, 16u, 31u}) {
    // The entries become 33, 48 and 63 bytes long: one byte over, one whole block over, and one
    // byte short of two blocks over.
    const R6Doc d = make_r6("u", "o", 0, tail);
    for (const char* pw : {"u", "o"}) {
      auto h = create_security_handler(d.enc, {}, pw);
      ASSERT_TRUE(h.has_value()) << tail << pw;
      // A handler that decrypted the extra block as well would return 48 bytes for the tail of 16.
      EXPECT_EQ((*h)->key().size(), 32u);
      EXPECT_EQ(to_hex((*h)->key()), to_hex(d.user_key));
    }
  }
}

TEST(SecurityHandlerV5, PasswordPreparation) {
  struct Case {
    std::int64_t r;
    std::string in;
    std::string out;
  } cases[] = {
      {6, "", ""},
      {6, "a\u00a0b", "a b"},
      {6, "a\u00adb", "ab"},
      {6, "\ufb01x", "fix"},
      {6, "a\u0007b", "a\u0007b"},        // control character: refused, used as typed
      {6, "a\U0001F600", "a\U0001F600"},  // unassigned in Unicode 3.2
      {5, "a\u00a0b", "a\u00a0b"},        // revision 5 does not prepare
      {6, std::string(200, 'x'), std::string(127, 'x')},
      {5, std::string(200, 'x'), std::string(127, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_password_v5(c.r, c.in), c.out) << c.in;
  // The revision 5 hash is one SHA-256 over password, salt and vector.
  const Bytes salt = bytes_of("12345678"), vec = bytes_of("vector");
  // The three parts are hashed as one run of bytes, so their order matters and must match the one
  // password_hash uses.
  const Sha256Digest d = sha256({as_bytes("pw"), salt, vec});
  EXPECT_EQ(to_hex(PDFStandardSecurityHandlerV5::password_hash(5, as_bytes("pw"), salt, vec)), to_hex(d));
  // A password of 200 characters opens a document made for its first 127.
  const R6Doc doc = make_r6(std::string(127, 'k'), "o");
  EXPECT_TRUE(create_security_handler(doc.enc, {}, std::string(200, 'k')).has_value());
}

TEST(SecurityHandlerV5, DecryptionShapes) {
  R6Doc doc = make_r6("u", "o");
  auto h = create_security_handler(doc.enc, {}, "u");
  ASSERT_TRUE(h.has_value());
  const auto& handler = **h;
  // IV + one block holding "hello" padded.
  Bytes plain = bytes_of("hello");
  // "hello" has 5 bytes, so 11 bytes of value 11 fill the block, as PKCS#7 padding asks. The
  // cipher's own padding is therefore switched off below.
  plain.resize(16, 11);
  const Bytes iv(16, 9);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, doc.user_key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes ct(16);
  int n = 0;
  EVP_EncryptUpdate(ctx, ct.data(), &n, plain.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  // The IV travels in front of the ciphertext, which makes 32 bytes here.
  const Bytes data = concat({iv, ct});
  EXPECT_EQ(handler.decrypt_string(1, 0, data), bytes_of("hello"));
  EXPECT_EQ(handler.decrypt_string(99, 3, data), bytes_of("hello"));  // no per-object key
  // After the 16-byte IV only 4 bytes remain, less than a block, so the data comes back unchanged.
  // 15 bytes do not even hold an IV and are also returned as they are, while exactly 16 are an IV
  // with no content and give an empty string.
  EXPECT_EQ(handler.decrypt_string(1, 0, Bytes(20, 3)), Bytes(20, 3));
  EXPECT_EQ(handler.decrypt_string(1, 0, Bytes(15, 3)), Bytes(15, 3));
  EXPECT_TRUE(handler.decrypt_string(1, 0, Bytes(16, 3)).empty());
  // 40 bytes are an IV and one and a half blocks. Where decrypt_string returns the input, this
  // call returns no value, so a caller can see that nothing was decrypted.
  EXPECT_FALSE(handler.decrypt_if_changed(1, 0, Bytes(40, 3), nullptr).has_value());
  // Streams under an AESV2 filter in a revision 6 document stay as they are.
  doc.enc.set("StmF", PDFObject::name("Old"));
  // A new handler is opened after each edit of the dictionary, so that the edited filters are the
  // ones tested. /StrF still names the AES-256 filter, which is why the string below is decrypted.
  auto h2 = create_security_handler(doc.enc, {}, "u");
  ASSERT_TRUE(h2.has_value());
  EXPECT_EQ((*h2)->decrypt_stream(1, 0, data, PdfDict{}), data);
  EXPECT_EQ((*h2)->decrypt_string(1, 0, data), bytes_of("hello"));
  // With /EncryptMetadata false a metadata stream is left in clear.
  doc.enc.set("StmF", PDFObject::name("StdCF"));
  doc.enc.set("EncryptMetadata", false);
  auto h3 = create_security_handler(doc.enc, {}, "u");
  ASSERT_TRUE(h3.has_value());
  EXPECT_EQ((*h3)->decrypt_stream(1, 0, data, dict({{"Type", PDFObject::name("Metadata")}})), data);
  // The exemption depends on the stream's type: under the same setting any other stream is still
  // decrypted.
  EXPECT_EQ((*h3)->decrypt_stream(1, 0, data, dict({{"Type", PDFObject::name("XObject")}})), bytes_of("hello"));
}

TEST(SecurityHandlerV4, AesShapes) {
  for (const auto& f : load_fixtures()) {
    if (f.fx["file"] != "encrypted/aes128-r4-user.pdf") continue;
    auto h = f.open("asdfzxcv");
    ASSERT_TRUE(h.has_value());
    const auto& handler = **h;
    EXPECT_EQ(handler.decrypt_string(5, 0, Bytes(15, 1)), Bytes(15, 1));
    EXPECT_TRUE(handler.decrypt_string(5, 0, Bytes(16, 1)).empty());
    EXPECT_EQ(handler.decrypt_string(5, 0, Bytes(40, 1)), Bytes(40, 1));
    // The IV leaves two blocks, 32 bytes of unpredictable plaintext whose last byte may or may not
    // look like padding. At most one block can be stripped, so between 16 and 32 bytes must
    // remain.
    const Bytes d48 = handler.decrypt_string(5, 0, Bytes(48, 1));
    EXPECT_GE(d48.size(), 16u);
    EXPECT_LE(d48.size(), 32u);
  }
}

// One handler serves many threads at once; pooled AES contexts never mix
// the messages of two callers.
TEST(SecurityHandlerV5, ConcurrentDecryption) {
  const R6Doc doc = make_r6("u", "o");
  auto h = create_security_handler(doc.enc, {}, "u");
  ASSERT_TRUE(h.has_value());
  std::vector<Bytes> plains, ciphers;
  for (int i = 0; i < 16; ++i) {
    // Message i has 16 * (i + 1) bytes of value i and its own IV, so a mix-up between threads
    // shows in length or content. Message 1 is 32 bytes of value 1, which look like padding
    // themselves; only the block added below may be removed.
    Bytes plain(static_cast<std::size_t>(16 * (i + 1)), static_cast<std::uint8_t>(i));
    Bytes iv(16, static_cast<std::uint8_t>(100 + i));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, doc.user_key.data(), iv.data());
    // Padding stays on here, and input of whole blocks gains a full extra one, so the buffer needs
    // 16 bytes more than the plaintext.
    Bytes ct(plain.size() + 16);
    int n1 = 0, n2 = 0;
    EVP_EncryptUpdate(ctx, ct.data(), &n1, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, ct.data() + n1, &n2);  // adds a whole block of padding
    EVP_CIPHER_CTX_free(ctx);
    ct.resize(static_cast<std::size_t>(n1 + n2));
    plains.push_back(plain);
    ciphers.push_back(concat({iv, ct}));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        // In the same round the six threads work on six different messages, and over 300 rounds
        // each thread goes through all 16 many times.
        const std::size_t i = static_cast<std::size_t>((round + t) % 16);
        if ((*h)->decrypt_string(1, 0, ciphers[i]) != plains[i]) ++mismatches;
      }
    });
  // The threads use the handler and the vectors by reference, so they must end before those go out
  // of scope, and before the count is read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}
