#include "platform/entry_status.h"

#include <string_view>

#include "platform/win32.h"

namespace celdo {

namespace fs = std::filesystem;

namespace {

fs::file_status failed(DWORD err, std::error_code& ec) {
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return fs::file_status(fs::file_type::not_found);
  }
  ec.assign(static_cast<int>(err), std::system_category());
  return fs::file_status(fs::file_type::none);
}

fs::file_status statusOf(DWORD attrs) {
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fs::file_status(fs::file_type::symlink);
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return fs::file_status(fs::file_type::directory);
  return fs::file_status(fs::file_type::regular);
}

// Closes a FindFirstFileExW search.
struct FindHandle {
  explicit FindHandle(HANDLE handle) : value(handle) {}
  ~FindHandle() {
    if (value != INVALID_HANDLE_VALUE) FindClose(value);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE value;
};

}  // namespace

// MinGW's symlink_status follows junctions and folder links, so a walk would
// enter them (and loop on a link to a parent); the attributes tell.
fs::file_status entryStatus(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const DWORD attrs = GetFileAttributesW(win::apiPath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return fs::file_status(fs::file_type::not_found);
    return failed(err, ec);
  }
  return statusOf(attrs);
}

fs::file_status fileStatus(const fs::path& path, std::error_code& ec) {
  ec.clear();
  // Opened without access to the content, which works on any file and folder
  // whoever holds it, and follows every link to the end.
  const win::UniqueHandle file(CreateFileW(win::apiPath(path).c_str(), 0, win::kShareAll, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return failed(GetLastError(), ec);
  return statusOf(info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_REPARSE_POINT});
}

std::vector<fs::path> folderEntries(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  std::vector<fs::path> names;
  WIN32_FIND_DATAW entry{};
  const FindHandle search(FindFirstFileExW(win::apiPath(folder / L"*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (search.value == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) failed(err, ec);  // an empty folder holds not even "."
    return names;
  }
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (FindNextFileW(search.value, &entry));
  if (const DWORD err = GetLastError(); err != ERROR_NO_MORE_FILES) failed(err, ec);
  return names;
}

}  // namespace celdo
