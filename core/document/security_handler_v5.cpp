// The AES-256 handler: revision 6 (ISO 32000-2, Algorithms 2.A and 2.B) and
// the earlier revision 5, which hashes with a single SHA-256.
#include <algorithm>
#include <array>

#include "codec/aes.hpp"
#include "codec/hash.hpp"
#include "document/saslprep.hpp"
#include "document/security_handler.hpp"
#include "document/security_internal.hpp"

namespace marlven {

namespace {

constexpr std::size_t kHashLength = 32;        // bytes 0-31 of /O and /U
constexpr std::size_t kSaltLength = 8;         // validation and key salts
constexpr std::size_t kOULength = 48;          // hash + two salts
constexpr std::size_t kWrappedKeyLength = 32;  // /OE, /UE

std::string short_value(std::string_view name, std::size_t len, std::size_t want) {
  return std::string(name) + " value too short: " + std::to_string(len) + " bytes, expected " + std::to_string(want);
}

// Iterated hash of revision 6. Inputs are bounded by the caller: the password
// to 127 bytes and the vector to kMaxHashVector, so one round encrypts at most
// 64 * (127 + 64 + 48) bytes.
Bytes r6_password(ByteView password, ByteView salt, ByteView vector) {
  const Sha256Digest first = sha256({password, salt.first(std::min(salt.size(), kSaltLength)), vector});
  std::array<std::uint8_t, 64> k{};
  std::size_t klen = first.size();
  std::copy(first.begin(), first.end(), k.begin());

  Bytes k1;
  Bytes e;
  for (unsigned n = 1;; ++n) {
    const std::size_t unit = password.size() + klen + vector.size();
    k1.resize(unit * 64);
    std::uint8_t* w = k1.data();
    for (int rep = 0; rep < 64; ++rep) {
      w = std::copy(password.begin(), password.end(), w);
      w = std::copy_n(k.begin(), klen, w);
      w = std::copy(vector.begin(), vector.end(), w);
    }
    e.resize(k1.size());
    auto aes = AesCbc::encryptor128(ByteView(k.data(), 16));
    // The key and IV have fixed sizes and the input is whole blocks, so
    // encryption cannot fail short of libcrypto itself failing.
    if (!aes || !aes->run(ByteView(k.data() + 16, 16), k1, e.data())) return Bytes(32, 0);
    unsigned sum = 0;
    for (int b = 0; b < 16; ++b) sum += e[static_cast<std::size_t>(b)] % 3u;
    switch (sum % 3u) {
      case 0: {
        const auto d = sha256({e});
        klen = d.size();
        std::copy(d.begin(), d.end(), k.begin());
        break;
      }
      case 1: {
        const auto d = sha384({e});
        klen = d.size();
        std::copy(d.begin(), d.end(), k.begin());
        break;
      }
      default: {
        const auto d = sha512({e});
        klen = d.size();
        std::copy(d.begin(), d.end(), k.begin());
        break;
      }
    }
    if (n >= 64 && e.back() <= n - 32) break;
  }
  return Bytes(k.begin(), k.begin() + 32);
}

}  // namespace

Bytes PDFStandardSecurityHandlerV5::password_hash(std::int64_t revision, ByteView password, ByteView salt,
                                                  ByteView vector) {
  password = password.first(std::min(password.size(), kMaxPassword));
  vector = vector.first(std::min(vector.size(), kMaxHashVector));
  if (revision == 5) {
    const Sha256Digest d = sha256({password, salt, vector});
    return Bytes(d.begin(), d.end());
  }
  return r6_password(password, salt, vector);
}

std::string normalize_password_v5(std::int64_t revision, std::string_view password) {
  std::string out;
  if (revision == 6 && !password.empty()) {
    auto prepared = saslprep_utf8(password, true);
    out = prepared ? std::move(*prepared) : std::string(password);
  } else {
    out = std::string(password);
  }
  if (out.size() > PDFStandardSecurityHandlerV5::kMaxPassword) out.resize(PDFStandardSecurityHandlerV5::kMaxPassword);
  return out;
}

Result<std::unique_ptr<PDFStandardSecurityHandlerV5>> PDFStandardSecurityHandlerV5::create(
    const PdfDict& encrypt, std::span<const Bytes> /*doc_id*/, std::string_view password) {
  auto r = get_int(encrypt, "R");
  if (!r) return fail(r.error());
  if (*r != 5 && *r != 6)
    return fail(PdfError::encryption("V5 handler requires R=5 or R=6, got R=" + std::to_string(*r)));
  auto o = get_bytes(encrypt, "O");
  if (!o) return fail(o.error());
  auto u = get_bytes(encrypt, "U");
  if (!u) return fail(u.error());
  auto oe = get_bytes(encrypt, "OE");
  if (!oe) return fail(oe.error());
  auto ue = get_bytes(encrypt, "UE");
  if (!ue) return fail(ue.error());
  if (o->size() < kOULength) return fail(PdfError::encryption(short_value("O", o->size(), kOULength)));
  if (u->size() < kOULength) return fail(PdfError::encryption(short_value("U", u->size(), kOULength)));
  if (oe->size() < kWrappedKeyLength)
    return fail(PdfError::encryption(short_value("OE", oe->size(), kWrappedKeyLength)));
  if (ue->size() < kWrappedKeyLength)
    return fail(PdfError::encryption(short_value("UE", ue->size(), kWrappedKeyLength)));

  auto filters = read_crypt_filters(encrypt);
  if (!filters) return fail(filters.error());

  std::unique_ptr<PDFStandardSecurityHandlerV5> h(new PDFStandardSecurityHandlerV5());
  h->r_ = *r;
  h->strf_ = filters->strf;
  h->stmf_ = filters->stmf;
  h->encrypt_metadata_ = get_bool_default(encrypt, "EncryptMetadata", true);

  const std::string pw_text = normalize_password_v5(*r, password);
  const ByteView pw = as_bytes(pw_text);
  const ByteView ov(*o);
  // The owner entries hash /U's hash and two salts, its first 48 bytes,
  // whatever a writer padded it to.
  const ByteView uv = ByteView(*u).first(kOULength);
  const ByteView o_hash = ov.first(kHashLength);
  const ByteView o_validation_salt = ov.subspan(kHashLength, kSaltLength);
  const ByteView o_key_salt = ov.subspan(kHashLength + kSaltLength, kSaltLength);
  const ByteView u_hash = uv.first(kHashLength);
  const ByteView u_validation_salt = uv.subspan(kHashLength, kSaltLength);
  const ByteView u_key_salt = uv.subspan(kHashLength + kSaltLength, kSaltLength);
  static constexpr std::array<std::uint8_t, 16> kZeroIv{};

  // The file key is wrapped in the first 32 bytes of /OE or /UE. In CBC mode
  // those blocks decrypt independently of any bytes after them, so a longer
  // (or block-misaligned) entry still yields the right 32-byte key.
  auto unwrap = [&](ByteView salt, ByteView vector, const Bytes& wrapped) -> Result<Bytes> {
    const Bytes k = password_hash(*r, pw, salt, vector);
    return aes_cbc_decrypt(k, kZeroIv, ByteView(wrapped).first(kWrappedKeyLength));
  };
  auto matches = [](const Bytes& computed, ByteView expected) {
    return computed.size() == expected.size() && std::equal(computed.begin(), computed.end(), expected.begin());
  };

  Result<Bytes> key = fail(PdfError::encryption("Incorrect password"));
  if (matches(password_hash(*r, pw, o_validation_salt, uv), o_hash))
    key = unwrap(o_key_salt, uv, *oe);
  else if (matches(password_hash(*r, pw, u_validation_salt, {}), u_hash))
    key = unwrap(u_key_salt, {}, *ue);
  if (!key) return fail(key.error());
  h->key_ = std::move(*key);
  h->aes_.set_fixed_key(h->key_);
  return h;
}

std::optional<Bytes> PDFStandardSecurityHandlerV5::decrypt_if_changed(std::uint32_t, std::uint32_t, ByteView data,
                                                                      const PdfDict* attrs) const {
  if (!encrypt_metadata_ && security::is_metadata_stream(attrs)) return std::nullopt;
  if ((attrs != nullptr ? stmf_ : strf_) != CryptMethod::AESV3) return std::nullopt;
  return security::decrypt_aes_cbc(aes_, {}, data);
}

}  // namespace marlven
