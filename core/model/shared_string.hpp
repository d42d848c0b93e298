// An immutable string shared by reference: one heap block holding a
// reference count, the length and the bytes (NUL-terminated), behind a
// one-pointer handle. Copies share the block, so the thousands of
// characters of a page that name one font hold one copy of the name
// between them (the page's materialisation interns each name once).
//
// The count is atomic: a layout page moves between threads and its copies
// may be dropped on any of them. The text never changes after creation,
// so reading it needs no synchronisation. The empty string holds no block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>

namespace marlven {

class SharedString {
 public:
  SharedString() noexcept = default;
  // One new block with a copy of `text` (none for the empty string).
  explicit SharedString(std::string_view text) {
    if (text.empty()) return;
    void* raw = ::operator new(sizeof(Block) + text.size() + 1);
    block_ = new (raw) Block{{1}, text.size()};
    char* bytes = block_->bytes();
    std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
  }
  SharedString(const SharedString& other) noexcept : block_(other.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedString(SharedString&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedString& operator=(const SharedString& other) noexcept {
    SharedString copy(other);
    swap(copy);
    return *this;
  }
  SharedString& operator=(SharedString&& other) noexcept {
    SharedString taken(std::move(other));
    swap(taken);
    return *this;
  }
  // A new block with a copy of `text`, as the constructor makes it.
  SharedString& operator=(std::string_view text) { return *this = SharedString(text); }
  ~SharedString() { release(); }

  void swap(SharedString& other) noexcept { std::swap(block_, other.block_); }

  std::string_view view() const noexcept {
    return block_ ? std::string_view(block_->bytes(), block_->size) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  const char* c_str() const noexcept { return block_ ? block_->bytes() : ""; }
  const char* data() const noexcept { return c_str(); }
  std::size_t size() const noexcept { return block_ ? block_->size : 0; }
  bool empty() const noexcept { return block_ == nullptr; }
  // Heap bytes of the shared block (counted once by whoever owns it).
  std::size_t block_bytes() const noexcept { return block_ ? sizeof(Block) + block_->size + 1 : 0; }
  // Whether both handles share one block (or are both empty).
  bool same_block(const SharedString& other) const noexcept { return block_ == other.block_; }

  friend bool operator==(const SharedString& a, const SharedString& b) noexcept {
    return a.block_ == b.block_ || a.view() == b.view();
  }
  friend bool operator==(const SharedString& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const SharedString& s) { return os << s.view(); }

 private:
  struct Block {
    std::atomic<std::uint32_t> refs;
    std::size_t size;
    char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
  };

  void release() noexcept {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block_->~Block();
      ::operator delete(block_);
    }
    block_ = nullptr;
  }

  Block* block_ = nullptr;
};

}  // namespace marlven
