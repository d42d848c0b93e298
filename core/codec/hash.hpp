// Message digests (MD5, SHA-2) over one or more byte ranges.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "model/bytes.hpp"

namespace marlven {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha384Digest = std::array<std::uint8_t, 48>;
using Sha512Digest = std::array<std::uint8_t, 64>;

// Each digests the concatenation of `parts`, in order.
Md5Digest md5(std::initializer_list<ByteView> parts);
Sha256Digest sha256(std::initializer_list<ByteView> parts);
Sha384Digest sha384(std::initializer_list<ByteView> parts);
Sha512Digest sha512(std::initializer_list<ByteView> parts);

}  // namespace marlven
