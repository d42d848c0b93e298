// Fixtures of files encrypted with the standard security handler, revision
// 2 (RC4 with 40-bit keys), an empty user password and "owner" as the
// owner's: the values their /Encrypt dictionary and /ID hold, and each
// object's data as written encrypted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/arcfour.hpp"
#include "codec/hash.hpp"
#include "document/security_constants.hpp"
#include "pdf_builder.hpp"

namespace marlven::testing {

class Rc4Fixture {
 public:
  Rc4Fixture() {
    const ByteView pad(security::kPasswordPadding);
    const Md5Digest owner = md5({as_bytes("owner"), pad.first(27)});
    o_ = rc4(ByteView(owner).first(5), pad);
    const std::uint8_t p[4] = {0xFC, 0xFF, 0xFF, 0xFF};  // -4
    file_key_ = md5({pad, ByteView(o_), ByteView(p, 4), as_bytes(id0_)});
    u_ = rc4(key(), pad);
  }

  // The data of object `objid` (generation 0) as the file holds it.
  Bytes encrypt(std::uint32_t objid, std::string_view data) const {
    const std::uint8_t suffix[5] = {static_cast<std::uint8_t>(objid), static_cast<std::uint8_t>(objid >> 8),
                                    static_cast<std::uint8_t>(objid >> 16), 0, 0};
    const Md5Digest object_key = md5({key(), ByteView(suffix, 5)});
    return rc4(ByteView(object_key).first(10), as_bytes(data));
  }
  // The /Encrypt dictionary.
  std::string encrypt_dict() const {
    return "<< /Filter /Standard /V 1 /R 2 /O <" + hex(o_) + "> /U <" + hex(u_) + "> /P -4 >>";
  }
  // The trailer's /ID entry.
  std::string id_entry() const { return "/ID [<" + hex(as_bytes(id0_)) + "> <" + hex(as_bytes(id0_)) + ">]"; }

 private:
  ByteView key() const { return ByteView(file_key_).first(5); }
  static Bytes rc4(ByteView key, ByteView data) { return Arcfour::create(key)->process(data); }
  static std::string hex(ByteView b) {
    std::string out;
    for (std::uint8_t c : b) {
      out += "0123456789abcdef"[c >> 4];
      out += "0123456789abcdef"[c & 15];
    }
    return out;
  }

  std::string id0_ = std::string(16, '\x07');
  Bytes o_;
  Md5Digest file_key_{};
  Bytes u_;
};

}  // namespace marlven::testing
