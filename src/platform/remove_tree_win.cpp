#include "platform/remove_tree.h"

#include <string>

#include "platform/win32.h"

namespace celdo {

namespace {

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

// Keeps going after a failure, so that as much as possible goes; reports the first.
Result<void> removeEntries(const std::filesystem::path& folder) {
  Result<void> result;
  WIN32_FIND_DATAW entry{};
  const FindHandle search(FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (search.value == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND ? result : win::failWindows("open", folder, err);
  }
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (auto removed = removeTree(folder / name); !removed && result) result = removed;
  } while (FindNextFileW(search.value, &entry));
  return result;
}

}  // namespace

// The C++ library cannot tell a junction from a folder here and would empty
// what it points to, which may be anywhere; a reparse point is deleted as itself.
Result<void> removeTree(const std::filesystem::path& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return win::failWindows("remove", path, err);
  }
  // Only our own files live here; read-only ones must go as well.
  if ((attrs & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  const bool link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  Result<void> result;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!link) result = removeEntries(path);
    // A link to a folder goes with RemoveDirectoryW on Windows; Wine shows a
    // Unix symbolic link as one but deletes it as a file.
    if (!RemoveDirectoryW(path.c_str()) && !(link && DeleteFileW(path.c_str())) && result)
      result = win::failWindows("remove", path, GetLastError());
  } else if (!DeleteFileW(path.c_str())) {
    result = win::failWindows("remove", path, GetLastError());
  }
  return result;
}

}  // namespace celdo
