#include "platform/file_replace.h"

#include <windows.h>
// windows.h must come first.
#include <io.h>

#include <optional>
#include <utility>

#include "platform/file_replace_detail.h"
#include "platform/win32.h"

namespace celdo {

namespace fs = std::filesystem;
using win::failWindows;
using win::UniqueHandle;

namespace {

// 100-nanosecond ticks from 1601, where Windows counts from, to 1970.
constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;

FileStamp stampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  const auto join = [](DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; };
  const auto ticks =
      static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  return FileStamp{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                   static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)),
                   (ticks - kTicksTo1970) * 100};
}

// The file at a path as a replacement finds it.
struct Existing {
  BY_HANDLE_FILE_INFORMATION info{};
  fs::path target;  // the file a symbolic link or junction at the path ends in
};

// The path `handle` is open on after every link is followed; `path` when
// Windows cannot tell.
fs::path finalPath(HANDLE handle, const fs::path& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD len = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (len == 0) return path;
    if (len < buffer.size()) {
      buffer.resize(len);
      return buffer;
    }
    buffer.resize(len);
  }
}

// Looks at the file at `path`: nullopt when there is none. Asking for DELETE
// access fails, as the final rename would, while another program holds the
// file open without letting others delete it; finding that out before
// writing spares the work and any doubt about the old file.
Result<std::optional<Existing>> inspect(const fs::path& path) {
  UniqueHandle file(CreateFileW(win::apiPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, win::kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return failWindows("open", path, err);
  }
  Existing found;
  if (!GetFileInformationByHandle(file.get(), &found.info)) return failWindows("open", path, GetLastError());
  // Windows refuses to replace a folder or a read-only file, in these words;
  // saying so now keeps the message plain.
  if ((found.info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
    return failWindows("open", path, ERROR_ACCESS_DENIED);
  const DWORD own = GetFileAttributesW(win::apiPath(path).c_str());
  found.target =
      own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? finalPath(file.get(), path) : path;
  return found;
}

// The stamp of the file at `path` now, if it can be read.
std::optional<FileStamp> stampNow(const fs::path& path) {
  UniqueHandle file(CreateFileW(win::apiPath(path).c_str(), FILE_READ_ATTRIBUTES, win::kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return stampOf(info);
}

Result<void> fill(win::TempFile& temp, const FileWriter& write, const fs::path& shown) {
  if (auto written = write(temp.fd()); !written) return written;
  return temp.flush(shown);
}

// What Windows users see of a file besides its content: hidden and the like,
// and when it was created. Its permissions come from the folder, as they did
// for the old file unless someone set them by hand.
Result<void> keepLookOf(const win::TempFile& temp, const BY_HANDLE_FILE_INFORMATION& old, const fs::path& shown) {
  constexpr DWORD kKept =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO basic{};
  basic.CreationTime.LowPart = old.ftCreationTime.dwLowDateTime;
  basic.CreationTime.HighPart = static_cast<LONG>(old.ftCreationTime.dwHighDateTime);
  basic.FileAttributes = (old.dwFileAttributes & kKept) != 0 ? old.dwFileAttributes & kKept : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(temp.handle(), FileBasicInfo, &basic, sizeof(basic)))
    return failWindows("chmod", shown, GetLastError());
  return {};
}

}  // namespace

Result<FileStamp> stampOf(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return fail("fstat: " + win::errorText(ERROR_INVALID_HANDLE));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return fail("fstat: " + win::errorText(GetLastError()));
  return stampOf(info);
}

Result<void> replaceFile(const fs::path& path, const FileWriter& write, const FileStamp* expected) {
  const auto existing = inspect(path);
  if (!existing) return std::unexpected(existing.error());
  if (expected != nullptr && (!*existing || stampOf((*existing)->info) != *expected))
    return detail::changedMeanwhile(path);
  const fs::path& target = *existing ? (*existing)->target : path;

  // A file that vanished meanwhile is written anew, as opening it for writing would.
  auto temp = win::TempFile::create(target, path);
  if (!temp) return std::unexpected(temp.error());
  if (auto filled = fill(*temp, write, path); !filled) return filled;
  if (*existing) {
    if (auto kept = keepLookOf(*temp, (*existing)->info, path); !kept) return kept;
  }
  if (auto closed = temp->close(path); !closed) return closed;
  // Writing took a while; another program may have saved the file since.
  if (expected != nullptr && stampNow(target) != *expected) return detail::changedMeanwhile(path);
  // One rename, unlike ReplaceFileW, which on some failures leaves no file under the old name.
  if (const DWORD err = win::moveFile(temp->path(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return failWindows("rename", path, err);
  temp->placed();
  return {};
}

Result<void> createFile(const fs::path& path, const FileWriter& write) {
  auto temp = win::TempFile::create(path, path);
  if (!temp) return std::unexpected(temp.error());
  if (auto filled = fill(*temp, write, path); !filled) return filled;
  if (auto closed = temp->close(path); !closed) return closed;
  // Without MOVEFILE_REPLACE_EXISTING the rename fails on a file that appeared meanwhile.
  if (const DWORD err = win::moveFile(temp->path(), path, MOVEFILE_WRITE_THROUGH))
    return failWindows("open", path, err);
  temp->placed();
  return {};
}

Result<void> setFileTimesToNow(const fs::path& path) {
  // Backup semantics open folders too, as utimensat does elsewhere.
  UniqueHandle file(CreateFileW(win::apiPath(path).c_str(), FILE_WRITE_ATTRIBUTES, win::kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return failWindows("chtimes", path, GetLastError());
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  if (!SetFileTime(file.get(), nullptr, &now, &now)) return failWindows("chtimes", path, GetLastError());
  return {};
}

}  // namespace celdo
