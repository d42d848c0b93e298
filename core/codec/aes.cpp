#include "codec/aes.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace marlven {

namespace {

// The cipher implementations are looked up once per process; the lookup is
// the costly part of setting a context up.
const EVP_CIPHER* cipher_for(std::size_t key_len) {
  static const EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  static const EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return key_len == 16 ? aes128 : aes256;
}

}  // namespace

void AesCbc::CtxFree::operator()(void* ctx) const noexcept { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx)); }

AesCbc::~AesCbc() = default;

static Result<void*> make_ctx(ByteView key, int encrypt) {
  const EVP_CIPHER* cipher = cipher_for(key.size());
  EVP_CIPHER_CTX* ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
  if (ctx == nullptr) return fail(PdfError::encryption("AES is not available"));
  if (EVP_CipherInit_ex2(ctx, cipher, key.data(), nullptr, encrypt, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return fail(PdfError::encryption("AES key setup failed"));
  }
  return static_cast<void*>(ctx);
}

Result<AesCbc> AesCbc::decryptor(ByteView key) {
  if (key.size() != 16 && key.size() != 32) return fail(PdfError::invalid_argument("AES key must be 16 or 32 bytes"));
  auto ctx = make_ctx(key, 0);
  if (!ctx) return fail(ctx.error());
  return AesCbc(*ctx);
}

Result<AesCbc> AesCbc::encryptor128(ByteView key) {
  if (key.size() != 16) return fail(PdfError::invalid_argument("AES-128 key must be 16 bytes"));
  auto ctx = make_ctx(key, 1);
  if (!ctx) return fail(ctx.error());
  return AesCbc(*ctx);
}

static Result<void> check_shape(ByteView iv, ByteView data) {
  if (iv.size() != kAesBlockSize) return fail(PdfError::invalid_argument("AES IV must be 16 bytes"));
  if (data.size() % kAesBlockSize != 0)
    return fail(PdfError::invalid_argument("AES data must be a whole number of 16-byte blocks"));
  return {};
}

static Result<void> update(EVP_CIPHER_CTX* ctx, ByteView data, std::uint8_t* out) {
  std::size_t done = 0;
  // EVP takes int lengths: feed very large inputs in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  while (done < data.size()) {
    const std::size_t piece = std::min(kPiece, data.size() - done);
    int outl = 0;
    if (EVP_CipherUpdate(ctx, out + done, &outl, data.data() + done, static_cast<int>(piece)) != 1 ||
        static_cast<std::size_t>(outl) != piece)
      return fail(PdfError::encryption("AES failed"));
    done += piece;
  }
  return {};
}

Result<void> AesCbc::run(ByteView iv, ByteView data, std::uint8_t* out) {
  if (auto ok = check_shape(iv, data); !ok) return ok;
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_.get());
  // Re-initialising with only an IV keeps the key schedule.
  if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv.data(), -1, nullptr) != 1)
    return fail(PdfError::encryption("AES setup failed"));
  return update(ctx, data, out);
}

AesDecryptPool::~AesDecryptPool() {
  for (auto* slots : {&slots128_, &slots256_})
    for (auto& slot : *slots) EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(slot.exchange(nullptr)));
}

Result<void> AesDecryptPool::decrypt(ByteView key, ByteView iv, ByteView data, std::uint8_t* out) const {
  return decrypt_impl(key, true, iv, data, out);
}

Result<void> AesDecryptPool::decrypt(ByteView iv, ByteView data, std::uint8_t* out) const {
  return decrypt_impl(fixed_key_, false, iv, data, out);
}

Result<void> AesDecryptPool::decrypt_impl(ByteView key, bool rekey, ByteView iv, ByteView data,
                                          std::uint8_t* out) const {
  if (key.size() != 16 && key.size() != 32) return fail(PdfError::invalid_argument("AES key must be 16 or 32 bytes"));
  if (auto ok = check_shape(iv, data); !ok) return ok;
  auto& slots = key.size() == 16 ? slots128_ : slots256_;
  EVP_CIPHER_CTX* ctx = nullptr;
  for (auto& slot : slots) {
    ctx = static_cast<EVP_CIPHER_CTX*>(slot.exchange(nullptr, std::memory_order_acquire));
    if (ctx != nullptr) break;
  }
  if (ctx != nullptr) {
    // Same cipher as before: only the key schedule and IV are renewed.
    if (EVP_CipherInit_ex2(ctx, nullptr, rekey ? key.data() : nullptr, iv.data(), 0, nullptr) != 1) {
      EVP_CIPHER_CTX_free(ctx);
      return fail(PdfError::encryption("AES key setup failed"));
    }
  } else {
    auto made = make_ctx(key, 0);
    if (!made) return fail(made.error());
    ctx = static_cast<EVP_CIPHER_CTX*>(*made);
    if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv.data(), 0, nullptr) != 1) {
      EVP_CIPHER_CTX_free(ctx);
      return fail(PdfError::encryption("AES setup failed"));
    }
  }
  auto result = update(ctx, data, out);
  for (auto& slot : slots) {
    void* expected = nullptr;
    if (slot.compare_exchange_strong(expected, ctx, std::memory_order_release, std::memory_order_relaxed)) {
      ctx = nullptr;
      break;
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  return result;
}

Result<Bytes> AesCbc::run(ByteView iv, ByteView data) {
  Bytes out(data.size());
  auto r = run(iv, data, out.data());
  if (!r) return fail(r.error());
  return out;
}

Result<Bytes> aes_cbc_decrypt(ByteView key, ByteView iv, ByteView data) {
  auto aes = AesCbc::decryptor(key);
  if (!aes) return fail(aes.error());
  return aes->run(iv, data);
}

Result<Bytes> aes_cbc_encrypt(ByteView key, ByteView iv, ByteView data) {
  auto aes = AesCbc::encryptor128(key);
  if (!aes) return fail(aes.error());
  return aes->run(iv, data);
}

ByteView unpad_aes(ByteView data) noexcept {
  if (data.empty()) return data;
  const std::size_t n = data.back();
  if (n < 1 || n > kAesBlockSize || n > data.size()) return data;
  for (std::size_t k = data.size() - n; k < data.size(); ++k)
    if (data[k] != n) return data;
  return data.first(data.size() - n);
}

}  // namespace marlven
