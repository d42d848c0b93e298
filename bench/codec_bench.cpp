// Throughput of the ciphers and stream filters, with libcrypto's own speed
// on the same buffers as the yardstick for AES.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "codec/aes.hpp"
#include "codec/arcfour.hpp"
#include "codec/ascii85.hpp"
#include "codec/lzw.hpp"
#include "codec/runlength.hpp"
#include "document/security_handler.hpp"
#include "support/lzw_encoder.hpp"

using namespace marlven;

namespace {

// Times AES-CBC and RC4 decryption, the revision 6 password hash, and the LZW, ASCII85 and
// run-length decoders. Inputs come from fixed seeds and are built outside the timed loops, so runs
// compare on identical bytes. The AES benchmarks differ in what each iteration repeats (key setup,
// context, result buffer), so the gaps between them show what those steps cost. Ciphers report
// input bytes per second over a range of sizes, filters report decoded bytes, and the password
// hash reports time alone.
Bytes random_bytes(std::size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// The seeds differ from each other and from the default of 1 used for the data, so keys, IV and
// payload are unrelated byte sequences.
const Bytes kKey128 = random_bytes(16, 2);
const Bytes kKey256 = random_bytes(32, 3);
const Bytes kIv = random_bytes(16, 4);

// Each size is a multiple of the 16-byte AES block, which CBC needs when padding is off. The small
// sizes mostly show setup cost, the large ones the cipher itself.
void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {16, 64, 256, 4096, 65536, 1 << 20}) b->Arg(n);
}

// One-shot decryption as a handler does it per string (key schedule included).
void BM_AesCbcDecrypt(benchmark::State& state) {
  const Bytes data = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(aes_cbc_decrypt(kKey256, kIv, data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesCbcDecrypt)->Apply(sizes);

// libcrypto alone: a context prepared once, re-initialised with the IV only,
// decrypting into a preallocated buffer.
void BM_AesCbcDecryptRawLibcrypto(benchmark::State& state) {
  const Bytes data = random_bytes(static_cast<std::size_t>(state.range(0)));
  Bytes out(data.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Fetching searches the providers by name, so it stays outside the timed loop.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_DecryptInit_ex2(ctx, cipher, kKey256.data(), kIv.data(), nullptr);
  // With padding on, the update call would hold back the last block for a final call. With it off,
  // a 16-byte input yields its 16 bytes at once, and no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    int n = 0;
    // Null cipher and key keep those already set. Setting the IV again restarts the chain, which
    // would otherwise continue from the last block of the previous iteration.
    EVP_DecryptInit_ex2(ctx, nullptr, nullptr, kIv.data(), nullptr);
    EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_free(cipher);
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesCbcDecryptRawLibcrypto)->Apply(sizes);

// A keyed decryptor reused across messages.
void BM_AesCbcDecryptKeyed(benchmark::State& state) {
  const Bytes data = random_bytes(static_cast<std::size_t>(state.range(0)));
  auto aes = AesCbc::decryptor(kKey256);
  Bytes out(data.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(aes->run(kIv, data, out.data()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesCbcDecryptKeyed)->Apply(sizes);

// The path of the security handlers: a context pool, a fresh key per call
// (AES-128 object keys differ per object) and a new result buffer.
void BM_AesDecryptPoolNewKey(benchmark::State& state) {
  const Bytes data = random_bytes(static_cast<std::size_t>(state.range(0)));
  AesDecryptPool pool;
  for (auto _ : state) {
    // Allocated inside the loop on purpose, because the cost of the result buffer belongs to the
    // path measured.
    Bytes out(data.size());
    benchmark::DoNotOptimize(pool.decrypt(kKey256, kIv, data, out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesDecryptPoolNewKey)->Apply(sizes);

// The revision 5/6 handler's path: one document key, a new result buffer.
void BM_AesDecryptPoolFixedKey(benchmark::State& state) {
  const Bytes data = random_bytes(static_cast<std::size_t>(state.range(0)));
  AesDecryptPool pool;
  // Must precede the loop, whose decrypt overload takes no key.
  pool.set_fixed_key(kKey256);
  for (auto _ : state) {
    Bytes out(data.size());
    benchmark::DoNotOptimize(pool.decrypt(kIv, data, out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesDecryptPoolFixedKey)->Apply(sizes);

void BM_Rc4(benchmark::State& state) {
  const Bytes data = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // RC4 advances its keystream as it works, so a new cipher per iteration starts each message at
    // the same point. Key setup is therefore timed too, and weighs most at 16 bytes.
    auto rc4 = Arcfour::create(kKey128);
    benchmark::DoNotOptimize(rc4->process(data));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Rc4)->Apply(sizes);

// libcrypto's RC4, where the build still offers it (the legacy provider).
void BM_Rc4RawLibcrypto(benchmark::State& state) {
  const Bytes data = random_bytes(static_cast<std::size_t>(state.range(0)));
  Bytes out(data.size());
  // RC4 lives in the legacy provider, which is not loaded by default.
  static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // Loading a provider explicitly turns off the automatic loading of the default one, so it is
  // loaded by name to keep AES fetches working. The statics make this happen once per process, not
  // once per size.
  static OSSL_PROVIDER* const deflt = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)deflt;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  if (cipher == nullptr) {
    state.SkipWithError("RC4 is not available in this libcrypto configuration");
    return;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    // Passing the key again repeats the key setup, matching BM_Rc4. RC4 takes no IV, and
    // encrypting is the same XOR as decrypting.
    EVP_EncryptInit_ex2(ctx, cipher, kKey128.data(), nullptr, nullptr);
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Rc4RawLibcrypto)->Apply(sizes);

void BM_R6KeyDerivation(benchmark::State& state) {
  const Bytes salt = random_bytes(8, 9);
  const Bytes u = random_bytes(48, 10);
  const std::string pw = "correct horse battery";
  // The number of hash rounds depends on the data, so password, salt and the 48-byte value must
  // stay fixed for timings to be comparable.
  for (auto _ : state) benchmark::DoNotOptimize(PDFStandardSecurityHandlerV5::password_hash(6, as_bytes(pw), salt, u));
}
BENCHMARK(BM_R6KeyDerivation)->Unit(benchmark::kMicrosecond);

Bytes lzw_sample() {
  // Text-like data compressed by a straightforward encoder (early change).
  std::mt19937 rng(5);
  // A small vocabulary makes phrases recur, so the decoder meets long table entries, which random
  // bytes would hardly produce.
  const char* words[] = {"stream ", "endobj ", "xref ", "0 0 R ", "/Type ", "/Page ", "BT ", "ET ", "\n", "q 1 0 0 1 "};
  std::string s;
  while (s.size() < (4u << 20)) s += words[rng() % 10];
  return marlven::testing::lzw_encode(as_bytes(s), 1);
}

void BM_LzwDecode(benchmark::State& state) {
  // Static because the library may call this function several times while settling the iteration
  // count; the sample is built only once.
  static const Bytes data = lzw_sample();
  std::size_t out = 0;
  for (auto _ : state) {
    auto r = lzwdecode(data);
    out = r->size();
    benchmark::DoNotOptimize(r);
  }
  // Counts decoded bytes, not compressed ones, so the rate does not depend on how well the sample
  // packs.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
}
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);

void BM_Ascii85Decode(benchmark::State& state) {
  // 4 MiB of random bytes in ASCII85 with line breaks every 75 characters.
  static const Bytes data = [] {
    // The length is a multiple of 4, so the group loop never reads past the end and needs no short
    // final group.
    const Bytes raw = random_bytes(4u << 20, 6);
    Bytes out;
    int col = 0;
    for (std::size_t i = 0; i < raw.size(); i += 4) {
      std::uint32_t v =
          std::uint32_t{raw[i]} << 24 | std::uint32_t{raw[i + 1]} << 16 | std::uint32_t{raw[i + 2]} << 8 | raw[i + 3];
      char g[5];
      // Digits come out lowest first, so the group is filled from the back. Bytes 0, 0, 1, 0 give
      // v = 256: remainder 1 goes to g[4], then 3 to g[3], and the rest are 0, giving !!!$".
      for (int k = 4; k >= 0; --k) {
        g[k] = static_cast<char>('!' + v % 85);
        v /= 85;
      }
      for (char ch : g) {
        out.push_back(static_cast<std::uint8_t>(ch));
        // The column carries over between groups; as 75 is a multiple of 5, a break always falls
        // after 15 whole groups.
        if (++col == 75) {
          out.push_back('\n');
          col = 0;
        }
      }
    }
    // The two characters ~> mark the end of ASCII85 data.
    out.push_back('~');
    out.push_back('>');
    return out;
  }();
  std::size_t out = 0;
  for (auto _ : state) {
    auto r = ascii85decode(data);
    out = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
}
BENCHMARK(BM_Ascii85Decode)->Unit(benchmark::kMillisecond);

void BM_RunLengthDecode(benchmark::State& state) {
  // Alternating literal runs of 40 bytes and repeat runs of 60.
  static const Bytes data = [] {
    const Bytes lit = random_bytes(40, 7);
    Bytes out;
    // The limit applies to encoded bytes. Each round adds 43 of them, which decode to 100, so the
    // output is more than twice the input.
    while (out.size() < (1u << 20)) {
      // A length byte below 128 means that many plus one literal bytes follow, so 39 announces 40.
      out.push_back(39);
      out.insert(out.end(), lit.begin(), lit.end());
      // A length byte above 128 repeats the next byte 257 minus length times: 197 gives 60 copies.
      out.push_back(static_cast<std::uint8_t>(257 - 60));
      out.push_back('x');
    }
    // 128 is the end-of-data marker.
    out.push_back(128);
    return out;
  }();
  std::size_t out = 0;
  for (auto _ : state) {
    auto r = rldecode(data);
    out = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
}
BENCHMARK(BM_RunLengthDecode)->Unit(benchmark::kMillisecond);

}  // namespace
