#include "utils/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace marlven {

namespace {
RegularFileError error_of(int err) { return {err, std::generic_category().message(err)}; }
}  // namespace

RegularFile::~RegularFile() { close(); }

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void RegularFile::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

int RegularFile::release() noexcept {
  size_ = 0;
  return std::exchange(fd_, -1);
}

std::expected<RegularFile, RegularFileError> RegularFile::open(const std::string& path) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and a
  // device does not wait for carrier or media. O_NOCTTY: a terminal named
  // here never becomes the process's controlling terminal.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    // A socket cannot be opened at all, and a device without its hardware
    // refuses with ENXIO: both are things other than a regular file, and
    // are reported as such rather than by the device's error.
    struct stat st {};
    if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return std::unexpected(RegularFileError{0, "not a regular file"});
    }
    return std::unexpected(error_of(err));
  }
  RegularFile file(fd, 0);  // closes the descriptor on every refusal below

  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(error_of(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(error_of(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(RegularFileError{0, "not a regular file"});

  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(error_of(errno));
  file.size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return file;
}

}  // namespace marlven
