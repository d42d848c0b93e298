/*
 * Checks that RegularFile opens plain files and turns other kinds of path down without waiting,
 * with an error that carries a number and a message. A success owns one descriptor, which a move
 * hands on and release() gives up for good. Each test works in its own temporary directory, made
 * before it and deleted after it.
 */
#include "utils/regular_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace marlven {
namespace {

namespace fs = std::filesystem;

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run side by side apart. The directory is
    // cleared first, as a killed run could have left one of the same name.
    dir_ = fs::temp_directory_path() / ("marlven-regular-file-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The temporary stream closes at the end of the statement, so its 15 bytes are written before
    // a test opens the file.
    std::ofstream(dir_ / "file.pdf", std::ios::binary) << "%PDF-1.4 twelve";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RegularFileTest, OpensARegularFileReadableAndBlocking) {
  auto file = RegularFile::open((dir_ / "file.pdf").string());
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_EQ(file->size(), 15u);
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC, 0);
  char buf[4] = {};
  EXPECT_EQ(::read(file->fd(), buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "%PDF");

  // Moving hands the one descriptor over; release gives it to the caller.
  const int fd = file->fd();
  RegularFile moved = std::move(*file);
  EXPECT_EQ(file->fd(), -1);
  EXPECT_EQ(moved.fd(), fd);
  const int released = moved.release();
  EXPECT_EQ(released, fd);
  EXPECT_EQ(moved.fd(), -1);
  EXPECT_EQ(::fcntl(released, F_GETFD), FD_CLOEXEC);  // still open after `moved` is gone
  ::close(released);
}

TEST_F(RegularFileTest, RefusesEverythingButARegularFileWithoutBlocking) {
  // A FIFO without a writer would block a plain open for ever.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir_ / "sock").string();
  // Strictly less, because the copy below takes the terminating null as well and sun_path is a
  // small fixed array.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    int error_number;
    const char* message;
  };
  // A FIFO, a socket and a device report number 0 with the wording "not a regular file", while a
  // directory and paths that don't resolve carry an errno value with the system's text for it.
  const Case cases[] = {
      {(dir_ / "fifo").string(), 0, "not a regular file"},
      {sock_path, 0, "not a regular file"},
      {"/dev/null", 0, "not a regular file"},
      {dir_.string(), EISDIR, "Is a directory"},
      {(dir_ / "missing.pdf").string(), ENOENT, "No such file or directory"},
      {(dir_ / "file.pdf" / "below").string(), ENOTDIR, "Not a directory"},
      {"", ENOENT, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto file = RegularFile::open(c.path);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().error_number, c.error_number);
    EXPECT_EQ(file.error().message, c.message);
  }
  ::close(sock);
}

}  // namespace
}  // namespace marlven
