#include "platform/remove_tree.h"

#include <string>

#include "platform/entry_status.h"
#include "platform/file_replace.h"
#include "platform/win32.h"

namespace celdo {

namespace {

// Keeps going after a failure, so that as much as possible goes; reports the first.
Result<void> removeEntries(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto names = folderEntries(folder, ec);
  Result<void> result;
  if (ec)
    result = ec.category() == std::system_category() ? win::failWindows("open", folder, static_cast<DWORD>(ec.value()))
                                                     : failSystem("open", folder, ec.value());
  for (const auto& name : names) {
    if (auto removed = removeTree(folder / name); !removed && result) result = removed;
  }
  return result;
}

}  // namespace

// The C++ library cannot tell a junction from a folder here and would empty
// what it points to, which may be anywhere; a reparse point is deleted as itself.
Result<void> removeTree(const std::filesystem::path& path) {
  const DWORD attrs = GetFileAttributesW(win::apiPath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return win::failWindows("remove", path, err);
  }
  // Only our own files live here; read-only ones must go as well.
  if ((attrs & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttributesW(win::apiPath(path).c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  const bool link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  Result<void> result;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!link) result = removeEntries(path);
    // A link to a folder goes with RemoveDirectoryW on Windows; Wine shows a
    // Unix symbolic link as one but deletes it as a file.
    if (!RemoveDirectoryW(win::apiPath(path).c_str()) && !(link && DeleteFileW(win::apiPath(path).c_str())) && result)
      result = win::failWindows("remove", path, GetLastError());
  } else if (!DeleteFileW(win::apiPath(path).c_str())) {
    result = win::failWindows("remove", path, GetLastError());
  }
  return result;
}

}  // namespace celdo
