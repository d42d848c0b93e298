#include "codec/hash.hpp"

#include <openssl/md5.h>
#include <openssl/sha.h>

namespace marlven {

// The one-shot context structs of libcrypto run the digests without the
// provider lookup and heap context that its generic interface costs per call;
// key derivation hashes many short inputs, where that overhead would dominate.
// The context functions are marked deprecated but remain supported for the
// whole 3.x series.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif

Md5Digest md5(std::initializer_list<ByteView> parts) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  for (ByteView p : parts)
    if (!p.empty()) MD5_Update(&ctx, p.data(), p.size());
  Md5Digest out;
  MD5_Final(out.data(), &ctx);
  return out;
}

Sha256Digest sha256(std::initializer_list<ByteView> parts) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  for (ByteView p : parts)
    if (!p.empty()) SHA256_Update(&ctx, p.data(), p.size());
  Sha256Digest out;
  SHA256_Final(out.data(), &ctx);
  return out;
}

Sha384Digest sha384(std::initializer_list<ByteView> parts) {
  SHA512_CTX ctx;
  SHA384_Init(&ctx);
  for (ByteView p : parts)
    if (!p.empty()) SHA384_Update(&ctx, p.data(), p.size());
  Sha384Digest out;
  SHA384_Final(out.data(), &ctx);
  return out;
}

Sha512Digest sha512(std::initializer_list<ByteView> parts) {
  SHA512_CTX ctx;
  SHA512_Init(&ctx);
  for (ByteView p : parts)
    if (!p.empty()) SHA512_Update(&ctx, p.data(), p.size());
  Sha512Digest out;
  SHA512_Final(out.data(), &ctx);
  return out;
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace marlven
