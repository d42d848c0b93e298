// The standard security handler: password authentication and decryption of
// the strings and streams of an encrypted document (revisions 2 to 6).
// Documents are only decrypted here, never encrypted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/aes.hpp"
#include "model/limits.hpp"
#include "model/objects.hpp"

namespace marlven {

enum class CryptMethod : std::uint8_t { Identity, V2, AESV2, AESV3 };

// Decryption of the strings and streams of one document. Handlers are
// immutable after construction and safe to share between threads.
class PDFSecurityHandler {
 public:
  virtual ~PDFSecurityHandler() = default;

  // The decryption of `data`, the body of object `objid` generation `genno`
  // (only its low 16 bits count); `attrs` is the stream dictionary for stream
  // data and null for a string. No value when the data stays as it is (an
  // identity method, a metadata stream left in clear, data that cannot be
  // ciphertext of the method), so callers can keep their bytes uncopied.
  virtual std::optional<Bytes> decrypt_if_changed(std::uint32_t objid, std::uint32_t genno, ByteView data,
                                                  const PdfDict* attrs) const = 0;

  // The decrypted bytes; never fails (undecryptable data comes back as it is).
  Bytes decrypt(std::uint32_t objid, std::uint32_t genno, ByteView data, const PdfDict* attrs) const {
    auto changed = decrypt_if_changed(objid, genno, data, attrs);
    return changed ? std::move(*changed) : Bytes(data.begin(), data.end());
  }
  Bytes decrypt_string(std::uint32_t objid, std::uint32_t genno, ByteView data) const {
    return decrypt(objid, genno, data, nullptr);
  }
  Bytes decrypt_stream(std::uint32_t objid, std::uint32_t genno, ByteView data, const PdfDict& attrs) const {
    return decrypt(objid, genno, data, &attrs);
  }

  // The revision (/R) and the authenticated file key.
  virtual std::int64_t revision() const noexcept = 0;
  virtual ByteView key() const noexcept = 0;
};

// Resolves an indirect reference found in the /Encrypt dictionary; no value
// when the object does not exist.
using ObjectResolver = std::function<std::optional<PDFObject>(PDFObjRef)>;

// Chooses and builds the handler for an /Encrypt dictionary: V 1 R 2 and V 2
// R 3 (RC4), V 4 R 4 (crypt filters), V 5 R 5 or 6 (AES-256). `doc_id` are
// the strings of the trailer's /ID array, `password` is UTF-8 text (user or
// owner password). An empty dictionary means no encryption: null. Entries of
// the dictionary (and of its /CF filters) that are references are resolved
// with `resolve` when one is given. Errors: EncryptionError
// ("Unsupported encryption: V=.., R=..", "Incorrect password", missing
// entries, ...) or TypeError for an entry of the wrong kind.
Result<std::shared_ptr<const PDFSecurityHandler>> create_security_handler(const PdfDict& encrypt,
                                                                          std::span<const Bytes> doc_id,
                                                                          std::string_view password,
                                                                          const ObjectResolver& resolve = {});

// Readers of /Encrypt entries. The required ones fail with EncryptionError
// "Missing <key> in /Encrypt" when the entry is absent and TypeError when it
// is of another kind; the ones with a default treat a wrong kind as absent.
Result<std::int64_t> get_int(const PdfDict& dict, std::string_view key);
Result<std::uint32_t> get_uint32(const PdfDict& dict, std::string_view key);
Result<Bytes> get_bytes(const PdfDict& dict, std::string_view key);
std::int64_t get_int_default(const PdfDict& dict, std::string_view key, std::int64_t def);
bool get_bool_default(const PdfDict& dict, std::string_view key, bool def);
std::string get_name_default(const PdfDict& dict, std::string_view key, std::string_view def);
std::optional<PdfDict> get_dict(const PdfDict& dict, std::string_view key);

// The method a crypt filter name stands for: "Identity" at once, otherwise
// the /CFM of the named filter in `cf` ("V2", "AESV2", "AESV3", absent or
// "None" = Identity).
Result<CryptMethod> resolve_crypt_method(const PdfDict& cf, std::string_view name);

// The methods for strings (/StrF) and streams (/StmF) of a crypt-filter
// dictionary (/V 4 and 5); a name that is absent means Identity.
struct CryptFilters {
  CryptMethod strf = CryptMethod::Identity;
  CryptMethod stmf = CryptMethod::Identity;
};
Result<CryptFilters> read_crypt_filters(const PdfDict& encrypt);

// RC4 handler, revisions 2 and 3 (/V 1 and 2).
class PDFStandardSecurityHandlerV2 final : public PDFSecurityHandler {
 public:
  static Result<std::unique_ptr<PDFStandardSecurityHandlerV2>> create(const PdfDict& encrypt,
                                                                      std::span<const Bytes> doc_id,
                                                                      std::string_view password);
  std::optional<Bytes> decrypt_if_changed(std::uint32_t objid, std::uint32_t genno, ByteView data,
                                          const PdfDict* attrs) const override;
  std::int64_t revision() const noexcept override { return r_; }
  ByteView key() const noexcept override { return key_; }
  std::int64_t length() const noexcept { return length_; }

 private:
  PDFStandardSecurityHandlerV2() = default;
  Bytes key_;
  std::int64_t r_ = 0;
  std::int64_t length_ = 40;
};

// Crypt-filter handler, revision 4 (RC4 or AES-128 per filter).
class PDFStandardSecurityHandlerV4 final : public PDFSecurityHandler {
 public:
  static Result<std::unique_ptr<PDFStandardSecurityHandlerV4>> create(const PdfDict& encrypt,
                                                                      std::span<const Bytes> doc_id,
                                                                      std::string_view password);
  std::optional<Bytes> decrypt_if_changed(std::uint32_t objid, std::uint32_t genno, ByteView data,
                                          const PdfDict* attrs) const override;
  std::int64_t revision() const noexcept override { return 4; }
  ByteView key() const noexcept override { return key_; }
  CryptMethod strf() const noexcept { return strf_; }
  CryptMethod stmf() const noexcept { return stmf_; }
  bool encrypt_metadata() const noexcept { return encrypt_metadata_; }

 private:
  PDFStandardSecurityHandlerV4() = default;
  Bytes key_;
  CryptMethod strf_ = CryptMethod::Identity;
  CryptMethod stmf_ = CryptMethod::Identity;
  bool encrypt_metadata_ = true;
  AesDecryptPool aes_;
};

// AES-256 handler, revisions 5 and 6 (/V 5).
class PDFStandardSecurityHandlerV5 final : public PDFSecurityHandler {
 public:
  static constexpr std::size_t kMaxHashVector = marlven::kMaxHashVector;
  static constexpr std::size_t kMaxPassword = marlven::kMaxPassword;

  static Result<std::unique_ptr<PDFStandardSecurityHandlerV5>> create(const PdfDict& encrypt,
                                                                      std::span<const Bytes> doc_id,
                                                                      std::string_view password);
  std::optional<Bytes> decrypt_if_changed(std::uint32_t objid, std::uint32_t genno, ByteView data,
                                          const PdfDict* attrs) const override;
  std::int64_t revision() const noexcept override { return r_; }
  ByteView key() const noexcept override { return key_; }
  CryptMethod strf() const noexcept { return strf_; }
  CryptMethod stmf() const noexcept { return stmf_; }

  // The password hash of the revision: one SHA-256 for 5, the iterated hash
  // for 6. `vector` may be empty (the user checks hash none).
  static Bytes password_hash(std::int64_t revision, ByteView password, ByteView salt, ByteView vector);

 private:
  PDFStandardSecurityHandlerV5() = default;
  Bytes key_;
  std::int64_t r_ = 6;
  CryptMethod strf_ = CryptMethod::Identity;
  CryptMethod stmf_ = CryptMethod::Identity;
  bool encrypt_metadata_ = true;
  AesDecryptPool aes_;
};

// The password bytes a revision 5 or 6 handler hashes: for 6 the SASLprep
// form of a non-empty password (its own bytes when SASLprep refuses it); at
// most the first 127 bytes.
std::string normalize_password_v5(std::int64_t revision, std::string_view password);

}  // namespace marlven
