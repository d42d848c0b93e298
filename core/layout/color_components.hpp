// The components of a colour as a layout object keeps it: a small value
// with up to kInline components stored inside the object, so the gray, RGB
// and CMYK colours every character carries cost no heap allocation. Longer
// colours (DeviceN with many inks, or whatever a caller passes in) spill
// to one heap block of exactly their size; nothing is ever cut off.
//
// The interface is the part of std::vector<double> the layout code reads:
// size, empty, contiguous begin/end and data, indexing and equality
// (element by element, so a NaN component never compares equal).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>

namespace marlven {

class ColorComponents {
 public:
  // Components kept inside the object: CMYK, the largest device space.
  static constexpr std::size_t kInline = 4;

  ColorComponents() noexcept : inline_{} {}
  ColorComponents(std::span<const double> values) : inline_{} { assign(values.data(), values.size()); }
  ColorComponents(std::initializer_list<double> values) : inline_{} { assign(values.begin(), values.size()); }
  template <std::forward_iterator It>
  ColorComponents(It first, It last) : inline_{} {
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    double* out = reserve_exact(n);
    std::copy(first, last, out);
    size_ = static_cast<std::uint32_t>(n);
  }
  ColorComponents(const ColorComponents& other) : inline_{} { assign(other.data(), other.size()); }
  ColorComponents(ColorComponents&& other) noexcept : inline_{} { take(other); }
  ColorComponents& operator=(const ColorComponents& other) {
    if (this != &other) {
      ColorComponents copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  ColorComponents& operator=(ColorComponents&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~ColorComponents() { release(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const double* data() const noexcept { return on_heap() ? heap_ : inline_; }
  double* data() noexcept { return on_heap() ? heap_ : inline_; }
  const double* begin() const noexcept { return data(); }
  const double* end() const noexcept { return data() + size_; }
  double* begin() noexcept { return data(); }
  double* end() noexcept { return data() + size_; }
  const double& operator[](std::size_t i) const noexcept { return data()[i]; }
  double& operator[](std::size_t i) noexcept { return data()[i]; }
  // Heap bytes held beyond the object: none for an inline colour.
  std::size_t heap_bytes() const noexcept { return on_heap() ? size_ * sizeof(double) : 0; }

  friend bool operator==(const ColorComponents& a, const ColorComponents& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  bool on_heap() const noexcept { return size_ > kInline; }
  // Storage for `n` components (inline or a new heap block); size_ is
  // left for the caller to set once the values are in.
  double* reserve_exact(std::size_t n) {
    if (n <= kInline) return inline_;
    heap_ = std::make_unique_for_overwrite<double[]>(n).release();
    return heap_;
  }
  void assign(const double* values, std::size_t n) {
    double* out = reserve_exact(n);
    std::copy_n(values, n, out);
    size_ = static_cast<std::uint32_t>(n);
  }
  // Takes over `other`'s heap block, or copies its inline components;
  // `other` is left empty. Expects this object empty.
  void take(ColorComponents& other) noexcept {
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
    double inline_[kInline];
    double* heap_;
  };
};

}  // namespace marlven
