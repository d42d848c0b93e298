/*
 * Brings a regular file's bytes into memory and hands them out as shared buffers. Opening a path
 * leads to the descriptor route, which takes the size from fstat and then either copies the file
 * into anonymous memory or maps it and registers the range with the guard. Both outcomes are mmap
 * regions held by the same owner type, so one release path frees either. That owner can then move
 * behind shared bytes, which keep it alive.
 */
#include "document/pdf_bytes.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "document/mapping_guard.hpp"
#include "utils/regular_file.hpp"

namespace marlven {

namespace {
PdfError last_os_error() { return PdfError::io(std::error_code(errno, std::generic_category())); }

}  // namespace

MappedFile::~MappedFile() { release(); }

// The source is left null, zero-sized and without a slot, so its destructor has no range to unmap.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      guard_slot_(std::exchange(other.guard_slot_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test a self-move would unmap the very bytes it is meant to keep.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    guard_slot_ = std::exchange(other.guard_slot_, -1);
  }
  return *this;
}

void MappedFile::release() noexcept {
  // Forget the range before it is unmapped: a later fault there is not ours.
  mapping_guard::unregister_range(std::exchange(guard_slot_, -1));
  if (data_ != nullptr && size_ > 0) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

Result<MappedFile> MappedFile::open(const std::string& path, std::uint64_t read_up_to) {
  auto file = RegularFile::open(path);  // never waits on a FIFO or a device
  if (!file) {
    const int err = file.error().error_number;
    return fail(PdfError::io(std::error_code(err != 0 ? err : EINVAL, std::generic_category())));
  }
  // The mapping or copy does not need the descriptor once made, so the file may close on return.
  return map_descriptor(file->fd(), read_up_to);
}

Result<MappedFile> MappedFile::map_descriptor(int fd, std::uint64_t read_up_to) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(PdfError::io(std::make_error_code(std::errc::invalid_argument)));
  // mmap rejects a zero length, so an empty file returns before either call.
  if (st.st_size <= 0) return MappedFile{};
  const auto size = static_cast<std::size_t>(st.st_size);
  if (static_cast<std::uint64_t>(size) <= read_up_to) return read_whole(fd, size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return fail(last_os_error());
  MappedFile out;
  out.data_ = static_cast<const std::uint8_t*>(p);
  out.size_ = size;
  out.guard_slot_ = mapping_guard::register_range(p, size);
  if (out.guard_slot_ >= 0) return out;
  // No guard for this mapping: the file is read instead.
  out.release();
  return read_whole(fd, size);
}

Result<MappedFile> MappedFile::read_whole(int fd, std::size_t size) {
  // Private anonymous memory: given back to the system at once when the
  // document goes, whatever the allocator keeps.
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return fail(last_os_error());
  // Owned from here on, so a failed read below unmaps the memory on return.
  MappedFile out;
  out.data_ = static_cast<const std::uint8_t*>(p);
  out.size_ = size;
  auto* dst = static_cast<std::uint8_t*>(p);
  std::size_t done = 0;
  while (done < size) {
    // pread may return fewer bytes than asked: with size 10000 and 4096 read, the next call asks
    // for 5904 at offset 4096. The descriptor's own position is neither used nor moved.
    const ssize_t n = ::pread(fd, dst + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error());
    if (n == 0) break;  // the file shrank since fstat: the rest stays zero
    done += static_cast<std::size_t>(n);
  }
  ::mprotect(p, size, PROT_READ);
  return out;
}

PdfBytes PdfBytes::owned(Bytes bytes) { return PdfBytes(Kind::Owned, SharedBytes::from_vector(std::move(bytes))); }

PdfBytes PdfBytes::copy_of(ByteView bytes) { return owned(Bytes(bytes.begin(), bytes.end())); }

PdfBytes PdfBytes::shared(SharedBytes bytes) { return PdfBytes(Kind::Shared, std::move(bytes)); }

PdfBytes PdfBytes::from_mapping(MappedFile mapping) {
  auto owner = std::make_shared<const MappedFile>(std::move(mapping));
  // Read before the call below, whose arguments may be evaluated after owner has been moved from.
  const std::uint8_t* data = owner->data();
  const std::size_t size = owner->size();
  return PdfBytes(Kind::Shared, SharedBytes::view(std::move(owner), data, size));
}

}  // namespace marlven
