#pragma once
// A file without a name, for bytes too many to keep in memory: nobody else
// can open it, and it goes with the object, however the program ends.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace celdo {

// Bytes appended and read back in order, held on disk; move-only.
class ScratchFile {
 public:
  // One in `dir` (where it stays on the disk that receives the result), else in the system's temporary folder.
  static Result<ScratchFile> create(const std::filesystem::path& dir);
  // Takes the file over; the one moved from holds nothing.
  ScratchFile(ScratchFile&& other) noexcept
      : fd_(std::move(other.fd_)),
        dir_(std::move(other.dir_)),
        buffer_(std::exchange(other.buffer_, {})),
        written_(std::exchange(other.written_, 0)) {}
  ScratchFile& operator=(ScratchFile&& other) noexcept {
    fd_ = std::move(other.fd_);
    dir_ = std::move(other.dir_);
    buffer_ = std::exchange(other.buffer_, {});
    written_ = std::exchange(other.written_, 0);
    return *this;
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() = default;
  // Appends `bytes`, through a buffer; on failure (a full disk) none of them are kept.
  Result<void> append(std::string_view bytes);
  // Hands its bytes [from, size()) to `sink` in chunks, in order.
  Result<void> copyTo(const std::function<Result<void>(std::string_view)>& sink, std::uint64_t from = 0) const;
  // Drops every byte, for a start again.
  Result<void> clear();
  // The bytes appended since it was made or cleared.
  [[nodiscard]] std::uint64_t size() const { return written_ + buffer_.size(); }

 private:
  ScratchFile(UniqueFd fd, std::filesystem::path dir) : fd_(std::move(fd)), dir_(std::move(dir)) {}

  // What differs by system, in scratch_file_posix.cpp and scratch_file_win.cpp.
  // A new unnamed file open for reading and writing in `dir`; an error naming it when there is none.
  static Result<UniqueFd> openUnnamed(const std::filesystem::path& dir);
  // The system's folder for temporary files.
  static std::filesystem::path temporaryFolder();
  // Writes all of `bytes` at byte `at` of the file.
  Result<void> writeAt(std::uint64_t at, std::string_view bytes) const;
  // Reads up to `n` bytes at byte `at` into `into`: how many it read.
  Result<std::size_t> readAt(std::uint64_t at, char* into, std::size_t n) const;
  // Cuts the file to nothing.
  Result<void> truncate() const;

  UniqueFd fd_;
  std::filesystem::path dir_;  // where it lives, for messages
  std::string buffer_;         // appended, not yet written
  std::uint64_t written_ = 0;  // bytes in the file
};

}  // namespace celdo
