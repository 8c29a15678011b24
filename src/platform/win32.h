#pragma once
// What the Windows forms of the platform functions share; included by
// *_win.cpp files and their tests only.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace celdo::win {

// Sharing that never stands in another program's way.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes the kernel handle it holds when destroyed.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  // The handle, still owned.
  [[nodiscard]] HANDLE get() const { return handle_; }
  // Gives up ownership and returns the handle.
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Closes the handle now.
  void reset() {
    if (*this) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  // False for both ways Windows functions say "no handle".
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// `path` in UTF-8, for messages.
std::string utf8(const std::filesystem::path& path);

// The path a UTF-8 string names; the C++ library would read a plain string
// in the ANSI code page instead.
std::filesystem::path pathFromUtf8(std::string_view text);

// `path` as every Win32 file function here is handed it: made full against
// the current folder and in extended-length form, so that no length limit
// applies whatever the system's long-path setting (see long_path.h).
std::wstring apiPath(const std::filesystem::path& path);

// Windows error `code` in the system's own words and the user's language, on
// one line as native tools print it: "Access is denied."
std::string errorText(DWORD code);

// The failure of `op` on `path` with Windows error `code`: "open PATH: Access is denied."
std::unexpected<Error> failWindows(std::string_view op, const std::filesystem::path& path, DWORD code);

// MoveFileExW with `flags`, tried again for a moment while a virus scanner or
// the search indexer still has a file open; 0 or the last error code.
DWORD moveFile(const std::filesystem::path& from, const std::filesystem::path& to, DWORD flags);

// A new file beside the one it will become, opened by nobody else, as a C
// runtime descriptor in binary mode; closed and deleted when the object goes
// unless it has been moved into place.
class TempFile {
 public:
  // Errors name `shown`, the path the caller asked for.
  static Result<TempFile> create(const std::filesystem::path& target, const std::filesystem::path& shown);
  TempFile(TempFile&& other) noexcept : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})) {}
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { remove(); }

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] HANDLE handle() const;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes what the system still buffers to the disk.
  Result<void> flush(const std::filesystem::path& shown) const;
  Result<void> close(const std::filesystem::path& shown);
  // The file now lives under its real name.
  void placed() { path_.clear(); }
  // Closes and deletes the file (Windows deletes no file that is still open).
  void remove();

 private:
  TempFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace celdo::win
