// Opening a file by path for reading when only a regular file will do.
//
// A plain blocking open(2) of a FIFO waits until some process opens its other
// end, and opening a device may wait on the device; whoever holds a lock
// meanwhile (a cache, the Python interpreter) stops everyone else. Here the
// file is opened with O_NONBLOCK, which never waits, checked with fstat on
// that same descriptor (so a path swapped between a check and the open cannot
// slip through), and refused unless it is a regular file. Only then is
// O_NONBLOCK cleared, so reads behave as usual.
//
// Self-contained: the standard library and POSIX only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace marlven {

// Why a path could not be opened as a regular file.
struct RegularFileError {
  // The errno of the failing open, fstat or fcntl; EISDIR for a directory
  // (which open(2) accepts for reading); 0 when the path names something that
  // is neither a regular file nor a directory: a FIFO, a socket, a device.
  int error_number = 0;
  // The system's text for error_number ("No such file or directory", "Is a
  // directory", ...), or "not a regular file" when error_number is 0.
  std::string message;
};

// One open, read-only descriptor of a regular file. Move-only; closes the
// descriptor on destruction unless it was released.
class RegularFile {
 public:
  RegularFile() = default;
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;

  // Opens `path` (a NUL-terminated file name; symbolic links are followed)
  // read-only and close-on-exec. Never blocks on the kind of file: waits
  // only as long as the file system takes to answer. `path` must hold no
  // NUL byte before its end (the caller checks; the name is cut there).
  static std::expected<RegularFile, RegularFileError> open(const std::string& path);

  // The descriptor, -1 for a default-constructed or released object.
  int fd() const noexcept { return fd_; }
  // The file's size when it was opened (from fstat).
  std::uint64_t size() const noexcept { return size_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() noexcept;

 private:
  RegularFile(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
  void close() noexcept;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace marlven
