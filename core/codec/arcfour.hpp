// RC4 stream cipher.
#pragma once

#include <array>
#include <cstdint>

#include "model/bytes.hpp"
#include "model/error.hpp"

namespace marlven {

class Arcfour {
 public:
  static constexpr std::size_t kMinKeyLength = 1;
  static constexpr std::size_t kMaxKeyLength = 256;

  // A cipher keyed with `key`; fails with InvalidArgument "RC4 key must be
  // 1-256 bytes" for an empty or longer key.
  static Result<Arcfour> create(ByteView key);

  // XORs `data` with the next bytes of the key stream; the state advances,
  // so consecutive calls continue one key stream.
  Bytes process(ByteView data);
  // The same, writing into `out`, which must hold data.size() bytes (it may
  // alias `data`).
  void process_into(ByteView data, std::uint8_t* out) noexcept;

 private:
  Arcfour() = default;
  std::array<std::uint8_t, 256> state_{};
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

}  // namespace marlven
