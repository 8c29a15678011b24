#include <windows.h>
// windows.h must come first.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <string>

#include "platform/file_replace.h"
#include "platform/file_replace_detail.h"
#include "platform/scratch_file.h"
#include "platform/win32.h"

namespace celdo {

namespace fs = std::filesystem;

namespace {

// FileDispositionInfoEx and its flags, which the headers declare only for
// newer targets than ours; the call fails cleanly where Windows lacks them.
constexpr auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDeleteNow = 0x1 | 0x2;  // delete, with POSIX semantics: the name goes at once
struct DispositionEx {
  DWORD flags;
};

// Reads or writes `n` bytes at byte `at` of the file under `fd`: how many went.
Result<std::size_t> transfer(int fd, std::uint64_t at, char* data, std::size_t n, bool write, const fs::path& dir) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return win::failWindows(write ? "write" : "read", dir, ERROR_INVALID_HANDLE);
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  const auto count = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
  DWORD done = 0;
  const BOOL ok = write ? WriteFile(handle, data, count, &done, &where) : ReadFile(handle, data, count, &done, &where);
  if (!ok) {
    const DWORD err = GetLastError();
    if (!write && err == ERROR_HANDLE_EOF) return std::size_t{0};
    return win::failWindows(write ? "write" : "read", dir, err);
  }
  return static_cast<std::size_t>(done);
}

}  // namespace

Result<UniqueFd> ScratchFile::openUnnamed(const fs::path& dir) {
  for (int attempt = 0; attempt < detail::kNameAttempts; ++attempt) {
    const fs::path name = dir / (L".celdo-scratch-" + win::pathFromUtf8(detail::randomPart()).wstring() + L".tmp");
    // Nobody else may open it, nor delete it; it goes when its handle closes, and the
    // system keeps its bytes in memory while there is room.
    HANDLE handle =
        CreateFileW(win::apiPath(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
      return win::failWindows("open", dir, err);
    }
    // Where the file system allows, its name goes now rather than at the close.
    DispositionEx now{kDeleteNow};
    SetFileInformationByHandle(handle, kDispositionEx, &now, sizeof now);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
      CloseHandle(handle);
      return win::failWindows("open", dir, ERROR_TOO_MANY_OPEN_FILES);
    }
    return UniqueFd(fd);
  }
  return win::failWindows("open", dir, ERROR_FILE_EXISTS);
}

fs::path ScratchFile::temporaryFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  return n == 0 || n > MAX_PATH ? fs::path(L".") : fs::path(std::wstring(buffer, n));
}

Result<void> ScratchFile::writeAt(std::uint64_t at, std::string_view bytes) const {
  while (!bytes.empty()) {
    auto done = transfer(fd_.get(), at, const_cast<char*>(bytes.data()), bytes.size(), true, dir_);
    if (!done) return std::unexpected(done.error());
    if (*done == 0) return win::failWindows("write", dir_, ERROR_DISK_FULL);
    bytes.remove_prefix(*done);
    at += *done;
  }
  return {};
}

Result<std::size_t> ScratchFile::readAt(std::uint64_t at, char* into, std::size_t n) const {
  return transfer(fd_.get(), at, into, n, false, dir_);
}

Result<void> ScratchFile::truncate() const {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_.get()));
  FILE_END_OF_FILE_INFO end{};
  if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end))
    return win::failWindows("truncate", dir_, GetLastError());
  return {};
}

}  // namespace celdo
