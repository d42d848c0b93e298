// AES in CBC mode (AES-128 and AES-256), without padding, and removal of
// the PKCS#7-style padding that PDF writers append.
#pragma once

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

// One-shot forms of the above.
Result<Bytes> aes_cbc_decrypt(ByteView key, ByteView iv, ByteView data);
Result<Bytes> aes_cbc_encrypt(ByteView key, ByteView iv, ByteView data);

// `data` without its trailing padding: when the last byte n is 1 to 16, at
// most the data's length, and the last n bytes all equal n, they are dropped;
// otherwise (empty data included) the data is returned whole. The result views
// `data`.
ByteView unpad_aes(ByteView data) noexcept;

}  // namespace marlven
