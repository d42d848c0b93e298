/*
 * Implements RC4 by shuffling a 256-byte permutation with the key and then drawing one key-stream
 * byte from it per data byte, so the same XOR both encrypts and decrypts when the two sides start
 * from equal state.
 */
#include "codec/arcfour.hpp"

namespace marlven {

Result<Arcfour> Arcfour::create(ByteView key) {
  if (key.size() < kMinKeyLength || key.size() > kMaxKeyLength)
    return fail(PdfError::invalid_argument("RC4 key must be 1-256 bytes"));
  Arcfour rc4;
  for (unsigned k = 0; k < 256; ++k) rc4.state_[k] = static_cast<std::uint8_t>(k);
  std::uint8_t j = 0;
  std::size_t ki = 0;
  for (unsigned k = 0; k < 256; ++k) {
    // The sum wraps modulo 256, and a short key is reused from its start until all entries are
    // mixed.
    j = static_cast<std::uint8_t>(j + rc4.state_[k] + key[ki]);
    if (++ki == key.size()) ki = 0;
    std::swap(rc4.state_[k], rc4.state_[j]);
  }
  return rc4;
}

void Arcfour::process_into(ByteView data, std::uint8_t* out) noexcept {
  // Work on locals so the compiler keeps the indices in registers.
  std::uint8_t i = i_;
  std::uint8_t j = j_;
  std::uint8_t* s = state_.data();
  const std::uint8_t* in = data.data();
  const std::size_t n = data.size();
  for (std::size_t k = 0; k < n; ++k) {
    i = static_cast<std::uint8_t>(i + 1);
    const std::uint8_t si = s[i];
    j = static_cast<std::uint8_t>(j + si);
    const std::uint8_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    out[k] = static_cast<std::uint8_t>(in[k] ^ s[static_cast<std::uint8_t>(si + sj)]);
  }
  // Storing the indices back lets the next call continue the stream.
  i_ = i;
  j_ = j;
}

Bytes Arcfour::process(ByteView data) {
  Bytes out(data.size());
  process_into(data, out.data());
  return out;
}

}  // namespace marlven
