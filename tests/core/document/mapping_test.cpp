// Files mapped by a document that shrink while it is open.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "document/mapping_guard.hpp"
#include "document/pdf_bytes.hpp"
#include "pdf_builder.hpp"

namespace marlven {
namespace {

// A temporary file that removes itself.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/marlven-map-XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    path = name;
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  ~TempFile() { ::unlink(path.c_str()); }
  void truncate(off_t size) const { EXPECT_EQ(::truncate(path.c_str(), size), 0); }
};

// A one-page document whose page object lies several pages of memory past
// the catalog, so that cutting the file leaves the page's bytes unmapped.
std::string spread_document() {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(4, "(" + std::string(3 * 65536, 'x') + ")");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  return b.finish();
}

// Files this small are read into memory unless a test asks for a mapping.
constexpr std::uint64_t kAlwaysMap = 0;

TEST(MappedFile, ShrinkingFileReadsAsZeros) {
  const std::string text = spread_document();
  TempFile file(text);
  // Both ways of mapping: by path, and by a descriptor the caller closes.
  auto by_path = MappedFile::open(file.path, kAlwaysMap);
  ASSERT_TRUE(by_path.has_value());
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  auto by_fd = MappedFile::map_descriptor(fd, kAlwaysMap);
  ::close(fd);
  ASSERT_TRUE(by_fd.has_value());
  EXPECT_TRUE(by_path->maps_file() && by_fd->maps_file());
  ASSERT_EQ(by_path->size(), text.size());
  EXPECT_EQ(by_fd->data()[text.size() - 1], static_cast<std::uint8_t>(text.back()));

  file.truncate(0);
  const std::uint64_t before = mapping_guard::zero_filled_pages();
  std::size_t nonzero = 0;
  for (const MappedFile* m : {&*by_path, &*by_fd}) {
    for (std::size_t i = 0; i < m->size(); i += 4096) nonzero += m->data()[i] != 0;
  }
  EXPECT_EQ(nonzero, 0u);
  EXPECT_GT(mapping_guard::zero_filled_pages(), before);
}

TEST(MappedFile, DocumentOverShrunkFileReadsAsDamaged) {
  TempFile file(spread_document());
  auto mapped = MappedFile::open(file.path, kAlwaysMap);
  ASSERT_TRUE(mapped.has_value());
  auto doc = PDFDocument::new_from_mmap_with_cache(std::move(*mapped), "", 0);
  ASSERT_TRUE(doc.has_value());
  file.truncate(4096);
  // The page object now reads as zeros: no page, an error, never a crash.
  auto page = (*doc)->getobj_shared(3);
  EXPECT_FALSE(page.has_value() && (*page)->if_dict() != nullptr);
  (void)(*doc)->page_mediaboxes();
}

// A path naming no regular file is refused at once, never waited on: a
// FIFO without a writer would block a plain open for good.
TEST(MappedFile, OpensRegularFilesOnly) {
  char dir[] = "/tmp/marlven-map-dir-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/fifo.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    int error_number;
  };
  for (const Case& c : {Case{fifo, EINVAL}, Case{"/dev/null", EINVAL}, Case{dir, EISDIR},
                        Case{std::string(dir) + "/missing.pdf", ENOENT}}) {
    SCOPED_TRACE(c.path);
    auto mapped = MappedFile::open(c.path);
    ASSERT_FALSE(mapped.has_value());
    EXPECT_EQ(mapped.error().kind(), ErrorKind::Io);
    EXPECT_EQ(mapped.error().io_code().value(), c.error_number);
    EXPECT_FALSE(PDFDocument::open_file(c.path, "", 0).has_value());
  }
  ::unlink(fifo.c_str());
  ::rmdir(dir);
}

// A SIGBUS handler of someone else's, as a crash reporter installs: it
// counts the signals it is given and returns.
std::atomic<int> g_foreign_calls{0};
void foreign_handler(int, siginfo_t*, void*) { g_foreign_calls.fetch_add(1); }

void install_foreign_handler() {
  struct sigaction action {};
  action.sa_sigaction = foreign_handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGBUS, &action, nullptr), 0);
}

// Whichever handler came first, the guard is back in front of the other one
// once a call begins, and passes it the signals that are not its own.
TEST(MappedFile, GuardStaysInFrontOfAnotherHandler) {
  for (const bool other_first : {true, false}) {
    SCOPED_TRACE(other_first ? "other handler installed first" : "other handler installed later");
    const std::string text = spread_document();
    TempFile file(text);
    if (other_first) install_foreign_handler();
    auto mapped = MappedFile::open(file.path, kAlwaysMap);
    ASSERT_TRUE(mapped.has_value());
    if (!other_first) install_foreign_handler();
    mapping_guard::reassert();

    file.truncate(0);
    const std::uint64_t before = mapping_guard::zero_filled_pages();
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < mapped->size(); i += 4096) nonzero += mapped->data()[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_GT(mapping_guard::zero_filled_pages(), before);

    const int calls = g_foreign_calls.load();
    ::raise(SIGBUS);
    EXPECT_EQ(g_foreign_calls.load(), calls + 1);
    mapping_guard::reassert();  // a new call: the signal passed on is done with
  }
}

// A handler that gives the signal back to its predecessor (the guard, which
// it found installed) would pass it to and fro for ever: the second time
// round the default action ends the process.
void (*g_predecessor)(int, siginfo_t*, void*) = nullptr;
void returning_handler(int sig, siginfo_t* info, void* context) { g_predecessor(sig, info, context); }

TEST(MappedFileDeathTest, SignalHandedBackEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempFile file(spread_document());
        auto mapped = MappedFile::open(file.path, kAlwaysMap);
        ::unlink(file.path.c_str());
        struct sigaction guard {};
        ::sigaction(SIGBUS, nullptr, &guard);
        g_predecessor = guard.sa_sigaction;
        struct sigaction action {};
        action.sa_sigaction = returning_handler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, nullptr);
        mapping_guard::reassert();
        ::raise(SIGBUS);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

TEST(MappedFile, WithoutFreeGuardSlotsTheFileIsRead) {
  // Every slot taken: the file is read into memory, so it no longer
  // depends on the file at all.
  static const char kDummy[1] = {0};
  std::vector<int> taken;
  for (int slot; (slot = mapping_guard::register_range(kDummy, 1)) >= 0;) taken.push_back(slot);
  EXPECT_LE(taken.size(), kMaxGuardedMappings);

  const std::string text = spread_document();
  TempFile file(text);
  auto mapped = MappedFile::open(file.path, kAlwaysMap);
  for (int slot : taken) mapping_guard::unregister_range(slot);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_FALSE(mapped->maps_file());
  file.truncate(0);
  const std::uint64_t before = mapping_guard::zero_filled_pages();
  ASSERT_EQ(mapped->size(), text.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->data()), mapped->size()), text);
  EXPECT_EQ(mapping_guard::zero_filled_pages(), before);
}

// Files up to the size read into memory never depend on the file again:
// whatever handler is installed and whenever the file shrinks, a read sees
// the bytes as they were. Larger ones are mapped.
TEST(MappedFile, FilesUpToTheBoundAreReadIntoMemory) {
  const std::string text = spread_document();
  struct Case {
    const char* what;
    std::uint64_t read_up_to;
    bool maps;
  };
  for (const Case& c : {Case{"the default bound", kMaxReadIntoMemoryFileBytes, false},
                        Case{"a bound of the file's size", text.size(), false},
                        Case{"a bound one byte short", text.size() - 1, true}}) {
    SCOPED_TRACE(c.what);
    TempFile file(text);
    auto opened = MappedFile::open(file.path, c.read_up_to);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->maps_file(), c.maps);
    if (c.maps) continue;
    install_foreign_handler();  // and the guard is never put back
    file.truncate(0);
    const int calls = g_foreign_calls.load();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened->data()), opened->size()), text);
    EXPECT_EQ(g_foreign_calls.load(), calls);
  }
  mapping_guard::reassert();
  // The document a path opens holds the copy.
  TempFile file(text);
  auto doc = PDFDocument::open_file(file.path, "", 0);
  ASSERT_TRUE(doc.has_value());
  file.truncate(0);
  auto page = (*doc)->getobj_shared(3);
  ASSERT_TRUE(page.has_value());
  EXPECT_NE((*page)->if_dict(), nullptr);
}

}  // namespace
}  // namespace marlven
