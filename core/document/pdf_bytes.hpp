// The whole file of a document as one immutable, reference-counted buffer,
// and the read-only whole-file memory mapping that can back it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "model/bytes.hpp"
#include "model/error.hpp"
#include "model/limits.hpp"

namespace marlven {

// A read-only memory mapping of a whole file, or a private read-only copy
// of it. Move-only; unmaps on destruction. An empty file maps to an empty
// range (nothing is mapped).
//
// Files up to a size (kMaxReadIntoMemoryFileBytes by default) are read
// into private memory at once, so that no later change of the file reaches
// them. Larger files are mapped, and may shrink while mapped (another
// process truncates or rewrites them): reads of the pages past the new end
// then see zeros instead of raising SIGBUS (see mapping_guard.hpp), so the
// document reads as damaged. When the guard has no free slot the file is
// read into memory as well.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;

  // Maps the file at `path`, opened without ever blocking (RegularFile); an
  // open, stat or mapping failure is an Io error with its errno, a directory
  // EISDIR, anything else that is no regular file EINVAL. Files of at most
  // `read_up_to` bytes are read into memory instead.
  static Result<MappedFile> open(const std::string& path, std::uint64_t read_up_to = kMaxReadIntoMemoryFileBytes);
  // The same for the regular file open on `fd` (which the caller keeps and
  // may close afterwards); a stat, mapping or read failure is an Io error.
  static Result<MappedFile> map_descriptor(int fd, std::uint64_t read_up_to = kMaxReadIntoMemoryFileBytes);

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  ByteView span() const noexcept { return {data_, size_}; }
  // Whether the bytes are a mapping of the file, not a copy read from it.
  bool maps_file() const noexcept { return guard_slot_ >= 0; }

 private:
  void release() noexcept;
  // Reads the `size` bytes of `fd` into a private read-only mapping.
  static Result<MappedFile> read_whole(int fd, std::size_t size);
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int guard_slot_ = -1;  // the mapping_guard slot, -1 for none
};

// The document's file bytes: either a private copy (Owned) or a buffer that
// someone else supplied or a memory mapping (Shared), never copied again.
// Copies of a PdfBytes share the same buffer.
class PdfBytes {
 public:
  enum class Kind : std::uint8_t { Owned, Shared };

  PdfBytes() = default;

  // Takes the vector over (no copy of its bytes).
  static PdfBytes owned(Bytes bytes);
  // Copies `bytes` once into a new private buffer.
  static PdfBytes copy_of(ByteView bytes);
  // Shares a caller's buffer without copying; it stays alive as long as any
  // holder of the returned value.
  static PdfBytes shared(SharedBytes bytes);
  // Moves a mapping into a shared buffer that unmaps it with its last holder.
  static PdfBytes from_mapping(MappedFile mapping);

  Kind kind() const noexcept { return kind_; }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  ByteView span() const noexcept { return bytes_.span(); }
  // The buffer as shared bytes; slices of it keep the whole file alive.
  const SharedBytes& shared_bytes() const noexcept { return bytes_; }

 private:
  PdfBytes(Kind kind, SharedBytes bytes) : kind_(kind), bytes_(std::move(bytes)) {}
  Kind kind_ = Kind::Owned;
  SharedBytes bytes_;
};

}  // namespace marlven
