/*
 * Runs AES-CBC through OpenSSL's EVP interface with padding switched off, so the output is exactly
 * as long as the input. The factory functions check the key length, make_ctx turns the key into a
 * context with a fixed direction, and the AesCbc object owns that context. Each run then supplies
 * only an IV and streams the blocks through. Stripping padding with unpad_aes is a separate step
 * that run does not take.
 */
#include "codec/aes.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace marlven {

namespace {

// The cipher implementations are looked up once per process; the lookup is
// the costly part of setting a context up.
const EVP_CIPHER* cipher_for(std::size_t key_len) {
  // A failed fetch is kept as null too, and make_ctx then reports AES as unavailable.
  static const EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  static const EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  // Every length but 16 selects AES-256, which reads 32 key bytes, so the length must be checked
  // before this call.
  return key_len == 16 ? aes128 : aes256;
}

}  // namespace

void AesCbc::CtxFree::operator()(void* ctx) const noexcept { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx)); }

AesCbc::~AesCbc() = default;

static Result<void*> make_ctx(ByteView key, int encrypt) {
  const EVP_CIPHER* cipher = cipher_for(key.size());
  EVP_CIPHER_CTX* ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
  if (ctx == nullptr) return fail(PdfError::encryption("AES is not available"));
  // The IV stays null here because run sets one per message.
  if (EVP_CipherInit_ex2(ctx, cipher, key.data(), nullptr, encrypt, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    // Nothing owns the context yet, so this path has to free it by hand.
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

Result<void> AesCbc::run(ByteView iv, ByteView data, std::uint8_t* out) {
  if (iv.size() != kAesBlockSize) return fail(PdfError::invalid_argument("AES IV must be 16 bytes"));
  if (data.size() % kAesBlockSize != 0)
    return fail(PdfError::invalid_argument("AES data must be a whole number of 16-byte blocks"));
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_.get());
  // Re-initialising with only an IV keeps the key schedule.
  if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv.data(), -1, nullptr) != 1)
    return fail(PdfError::encryption("AES setup failed"));
  std::size_t done = 0;
  // EVP takes int lengths: feed very large inputs in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  while (done < data.size()) {
    const std::size_t piece = std::min(kPiece, data.size() - done);
    int outl = 0;
    // A piece of 2^30 bytes is a multiple of 16, so with padding off each update emits all it was
    // given. That is why a differing outl counts as failure and no final call follows.
    if (EVP_CipherUpdate(ctx, out + done, &outl, data.data() + done, static_cast<int>(piece)) != 1 ||
        static_cast<std::size_t>(outl) != piece)
      return fail(PdfError::encryption("AES failed"));
    done += piece;
  }
  return {};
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
  // A block ending in 03 03 03 loses three bytes; one ending in 02 03 03 fails the loop below and
  // stays whole.
  if (n < 1 || n > kAesBlockSize || n > data.size()) return data;
  for (std::size_t k = data.size() - n; k < data.size(); ++k)
    if (data[k] != n) return data;
  return data.first(data.size() - n);
}

}  // namespace marlven
