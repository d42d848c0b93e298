// AES in CBC mode (AES-128 and AES-256), without padding, and removal of
// the PKCS#7-style padding that PDF writers append.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "model/bytes.hpp"
#include "model/error.hpp"

namespace marlven {

inline constexpr std::size_t kAesBlockSize = 16;

// A keyed AES-CBC transform. The key schedule is computed once; every call of
// `run` starts a new message from its own IV, so one object serves many
// strings under the same key. Not for concurrent use: one thread at a time.
class AesCbc {
 public:
  // Decryption with a 16-byte (AES-128) or 32-byte (AES-256) key; otherwise
  // InvalidArgument "AES key must be 16 or 32 bytes".
  static Result<AesCbc> decryptor(ByteView key);
  // Encryption with a 16-byte key; otherwise InvalidArgument
  // "AES-128 key must be 16 bytes".
  static Result<AesCbc> encryptor128(ByteView key);

  AesCbc(AesCbc&&) noexcept = default;
  AesCbc& operator=(AesCbc&&) noexcept = default;
  ~AesCbc();

  // Transforms `data`, a whole number of blocks, chained from `iv` (16
  // bytes), into `out` (data.size() bytes; it may alias `data`). Nothing is
  // added or removed. InvalidArgument for a wrong IV or a partial block.
  Result<void> run(ByteView iv, ByteView data, std::uint8_t* out);
  Result<Bytes> run(ByteView iv, ByteView data);

 private:
  struct CtxFree {
    void operator()(void* ctx) const noexcept;
  };
  explicit AesCbc(void* ctx) : ctx_(ctx) {}
  std::unique_ptr<void, CtxFree> ctx_;
};

// CBC decryption for callers that decrypt many short messages, possibly from
// several threads at once: keyed contexts are kept in a few slots and reused
// (rekeying a context costs far less than setting one up). Taking and
// returning a context are single atomic exchanges; no lock is held.
class AesDecryptPool {
 public:
  AesDecryptPool() = default;
  AesDecryptPool(const AesDecryptPool&) = delete;
  AesDecryptPool& operator=(const AesDecryptPool&) = delete;
  ~AesDecryptPool();

  // As AesCbc::decryptor(key) followed by run(iv, data, out).
  Result<void> decrypt(ByteView key, ByteView iv, ByteView data, std::uint8_t* out) const;

  // A pool for one key: set once, before the pool is shared; the contexts
  // then keep their key schedule and only take a new IV per message.
  void set_fixed_key(ByteView key) { fixed_key_.assign(key.begin(), key.end()); }
  Result<void> decrypt(ByteView iv, ByteView data, std::uint8_t* out) const;

 private:
  Result<void> decrypt_impl(ByteView key, bool rekey, ByteView iv, ByteView data, std::uint8_t* out) const;

  Bytes fixed_key_;
  static constexpr std::size_t kSlots = 8;
  mutable std::array<std::atomic<void*>, kSlots> slots128_{};
  mutable std::array<std::atomic<void*>, kSlots> slots256_{};
};

// One-shot forms of the above.
Result<Bytes> aes_cbc_decrypt(ByteView key, ByteView iv, ByteView data);
Result<Bytes> aes_cbc_encrypt(ByteView key, ByteView iv, ByteView data);

// `data` without its trailing padding: when the last byte n is 1 to 16, at
// most the data's length, and the last n bytes all equal n, they are dropped;
// otherwise (empty data included) the data is returned whole. The result views
// `data`.
ByteView unpad_aes(ByteView data) noexcept;

}  // namespace marlven
