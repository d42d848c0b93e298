// Byte containers shared across the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marlven {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
inline std::string_view as_chars(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// An immutable, reference-counted byte range. It either owns its bytes (a
// vector moved in) or views a range of some other owner (the document's file
// bytes, a memory mapping, a Python buffer) that it keeps alive. Copies share
// the bytes; nothing is ever copied implicitly.
class SharedBytes {
 public:
  SharedBytes() = default;

  static SharedBytes from_vector(Bytes bytes) {
    auto owner = std::make_shared<const Bytes>(std::move(bytes));
    SharedBytes out;
    out.data_ = owner->data();
    out.size_ = owner->size();
    out.owner_ = std::move(owner);
    return out;
  }
  static SharedBytes copy_of(ByteView bytes) { return from_vector(Bytes(bytes.begin(), bytes.end())); }
  // A view of `data` kept alive by `owner`.
  static SharedBytes view(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size) {
    SharedBytes out;
    out.owner_ = std::move(owner);
    out.data_ = data;
    out.size_ = size;
    return out;
  }

  // A sub-range sharing the same owner; clamped to the bytes held.
  SharedBytes slice(std::size_t offset, std::size_t length) const {
    SharedBytes out = *this;
    if (offset > size_) offset = size_;
    if (length > size_ - offset) length = size_ - offset;
    out.data_ = data_ + offset;
    out.size_ = length;
    return out;
  }

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  ByteView span() const noexcept { return {data_, size_}; }
  operator ByteView() const noexcept { return span(); }
  const std::shared_ptr<const void>& owner() const noexcept { return owner_; }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace marlven
