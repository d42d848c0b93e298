/*
 * Checks RC4, AES-CBC, padding removal and message digests against known answers, edge inputs and
 * exact error texts. An RC4 object is stateful, so each `process` call carries on the key stream
 * where the last one ended. An AES-CBC object instead starts afresh from the IV given to each run.
 * Bad keys, IVs and lengths come back as error results whose message text is checked too.
 */
#include <gtest/gtest.h>

#include "codec/aes.hpp"
#include "codec/arcfour.hpp"
#include "codec/hash.hpp"
#include "codec/test_util.hpp"

using namespace marlven;
using testing_util::bytes;
using testing_util::hex;

TEST(Arcfour, KnownAnswers) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
      {"Wiki", "pedia", "1021BF0420"},
      {"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"},
  };
  for (const auto& c : cases) {
    auto rc4 = Arcfour::create(bytes(c.key));
    ASSERT_TRUE(rc4.has_value());
    EXPECT_EQ(rc4->process(bytes(c.plain)), hex(c.cipher)) << c.key;
  }
  // RFC 6229, 40-bit key 0102030405: key stream at offset 0.
  auto rc4 = Arcfour::create(hex("0102030405"));
  // Sixteen zero bytes go in because XOR with zero leaves the key stream itself as output.
  EXPECT_EQ(rc4->process(Bytes(16, 0)), hex("b2396305f03dc027ccc3524a0a1118a8"));
}

TEST(Arcfour, StateCarriesAcrossCallsAndKeyLengthsAreChecked) {
  const Bytes key = hex("0102030405060708");
  const Bytes data = bytes("0123456789");
  auto one = Arcfour::create(key);
  auto two = Arcfour::create(key);
  Bytes joined = two->process(ByteView(data).first(5));
  // Must start at key stream byte 5, where the first call stopped; a restart at byte 0 would
  // garble the last five bytes.
  const Bytes rest = two->process(ByteView(data).subspan(5));
  joined.insert(joined.end(), rest.begin(), rest.end());
  EXPECT_EQ(one->process(data), joined);

  EXPECT_TRUE(Arcfour::create(Bytes(256, 7)).has_value());
  for (std::size_t n : {0u, 257u}) {
    auto bad = Arcfour::create(Bytes(n, 7));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "invalid argument: RC4 key must be 1-256 bytes");
  }
}

// NIST SP 800-38A, F.2.1/F.2.2 (AES-128) and F.2.5/F.2.6 (AES-256).
TEST(AesCbc, KnownAnswers) {
  const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51");
  const Bytes key128 = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes ct128 = hex("7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2");
  const Bytes key256 = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes ct256 = hex("f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d");
  EXPECT_EQ(*aes_cbc_encrypt(key128, iv, plain), ct128);
  EXPECT_EQ(*aes_cbc_decrypt(key128, iv, ct128), plain);
  EXPECT_EQ(*aes_cbc_decrypt(key256, iv, ct256), plain);
  // No data is zero whole blocks, which is valid and gives an empty result.
  EXPECT_TRUE(aes_cbc_decrypt(key128, iv, {})->empty());

  // One keyed object serves many messages, each from its own IV.
  auto dec = AesCbc::decryptor(key128);
  ASSERT_TRUE(dec.has_value());
  // If a run left its last ciphertext block behind as the chaining value, the first block of round
  // two would come out wrong.
  for (int round = 0; round < 3; ++round) EXPECT_EQ(*dec->run(iv, ct128), plain);
  // The second block alone, chained from the first ciphertext block.
  EXPECT_EQ(*dec->run(ByteView(ct128).first(16), ByteView(ct128).subspan(16)), Bytes(plain.begin() + 16, plain.end()));
}

TEST(AesCbc, PreconditionsAreErrors) {
  const Bytes iv(16, 0), block(16, 0);
  struct Case {
    // Filled in while the table is built, so the loop only inspects finished calls. Each one
    // breaks a single rule; a 32-byte key is refused for encryption but accepted for decryption.
    Result<Bytes> result;
    const char* message;
  } cases[] = {
      {aes_cbc_decrypt(Bytes(24, 0), iv, block), "invalid argument: AES key must be 16 or 32 bytes"},
      {aes_cbc_encrypt(Bytes(32, 0), iv, block), "invalid argument: AES-128 key must be 16 bytes"},
      {aes_cbc_decrypt(Bytes(16, 0), Bytes(8, 0), block), "invalid argument: AES IV must be 16 bytes"},
      {aes_cbc_decrypt(Bytes(16, 0), iv, Bytes(17, 0)),
       "invalid argument: AES data must be a whole number of 16-byte blocks"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.message;
    EXPECT_EQ(c.result.error().message(), c.message);
  }
}

// The last byte n is taken as padding when it is 1 to 16, no larger than the data, and the last n
// bytes all equal n. So 12 bytes ending in 4 4 4 4 keep 8, while a final 0 or 17 removes nothing.
TEST(AesCbc, UnpadOnlyRemovesValidPadding) {
  struct Case {
    Bytes in;
    std::size_t kept;
  } cases[] = {
      {{}, 0},           {Bytes(16, 16), 0}, {{1, 2, 3, 4, 5, 6, 7, 8, 4, 4, 4, 4}, 8},
      {{1, 2, 3, 0}, 4}, {{1, 2, 3, 17}, 4}, {{1, 2, 3, 9, 4, 4, 4}, 7},  // only three of the four bytes are 4
      {{3, 3}, 2},                                                        // padding longer than the data
      {{9, 1}, 1},
  };
  for (const auto& c : cases) {
    const ByteView out = unpad_aes(c.in);
    EXPECT_EQ(out.size(), c.kept);
    // The result is a shorter view of the same bytes, so the input must outlive it.
    EXPECT_EQ(out.data(), c.in.data());
  }
}

TEST(Digests, KnownAnswers) {
  auto h = [](auto d) { return Bytes(d.begin(), d.end()); };
  EXPECT_EQ(h(md5({bytes("abc")})), hex("900150983cd24fb0d6963f7d28e17f72"));
  // Input given in pieces must hash as if joined, here to "abc" again.
  EXPECT_EQ(h(md5({bytes("a"), bytes(""), bytes("bc")})), hex("900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_EQ(h(sha256({bytes("abc")})), hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_EQ(h(sha384({bytes("abc")})),
            hex("cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"));
  EXPECT_EQ(h(sha512({bytes("abc")})),
            hex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
                "454d4423643ce80e2a9ac94fa54ca49f"));
}
