// A small immutable-size sequence of trivially copyable values: up to
// kInline of them are stored inside the object, so the short lists layout
// objects carry by the thousand (a colour's components, a path segment's
// points) cost no heap allocation. Longer lists spill to one heap block of
// exactly their size; nothing is ever cut off.
//
// The interface is the part of std::vector the layout code reads: size,
// empty, contiguous begin/end and data, indexing and equality (element by
// element, so a NaN component never compares equal).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>

namespace marlven {

template <class T, std::size_t N>
class InlineVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  static constexpr std::size_t kInline = N;

  InlineVector() noexcept : inline_{} {}
  InlineVector(std::span<const T> values) : inline_{} { assign(values.data(), values.size()); }
  InlineVector(std::initializer_list<T> values) : inline_{} { assign(values.begin(), values.size()); }
  template <std::forward_iterator It>
  InlineVector(It first, It last) : inline_{} {
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    T* out = reserve_exact(n);
    std::copy(first, last, out);
    size_ = static_cast<std::uint32_t>(n);
  }
  InlineVector(const InlineVector& other) : inline_{} { assign(other.data(), other.size()); }
  InlineVector(InlineVector&& other) noexcept : inline_{} { take(other); }
  InlineVector& operator=(const InlineVector& other) {
    if (this != &other) {
      InlineVector copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~InlineVector() { release(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const T* data() const noexcept { return on_heap() ? heap_ : inline_; }
  T* data() noexcept { return on_heap() ? heap_ : inline_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size_; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size_; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  // Heap bytes held beyond the object: none for an inline list.
  std::size_t heap_bytes() const noexcept { return heap_bytes_for(size_); }
  // What heap_bytes gives for a list of `n` values, built or not.
  static constexpr std::size_t heap_bytes_for(std::size_t n) noexcept { return n > kInline ? n * sizeof(T) : 0; }

  friend bool operator==(const InlineVector& a, const InlineVector& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  bool on_heap() const noexcept { return size_ > kInline; }
  // Storage for `n` values (inline or a new heap block); size_ is left for
  // the caller to set once the values are in.
  T* reserve_exact(std::size_t n) {
    if (n <= kInline) return inline_;
    heap_ = std::make_unique_for_overwrite<T[]>(n).release();
    return heap_;
  }
  void assign(const T* values, std::size_t n) {
    T* out = reserve_exact(n);
    std::copy_n(values, n, out);
    size_ = static_cast<std::uint32_t>(n);
  }
  // Takes over `other`'s heap block, or copies its inline values; `other`
  // is left empty. Expects this object empty.
  void take(InlineVector& other) noexcept {
    if (other.on_heap()) {
      heap_ = other.heap_;
    } else {
      std::copy_n(other.inline_, other.size_, inline_);
    }
    size_ = other.size_;
    other.size_ = 0;
  }
  void release() noexcept {
    if (on_heap()) delete[] heap_;
    size_ = 0;
  }

  std::uint32_t size_ = 0;
  union {
    T inline_[kInline];
    T* heap_;
  };
};

}  // namespace marlven
