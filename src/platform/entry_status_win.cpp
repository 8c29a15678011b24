#include "platform/entry_status.h"

#include "platform/win32.h"

namespace celdo {

namespace fs = std::filesystem;

// MinGW's symlink_status follows junctions and folder links, so a walk would
// enter them (and loop on a link to a parent); the attributes tell.
fs::file_status entryStatus(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return fs::file_status(fs::file_type::not_found);
    ec.assign(static_cast<int>(err), std::system_category());
    return fs::file_status(fs::file_type::none);
  }
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fs::file_status(fs::file_type::symlink);
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return fs::file_status(fs::file_type::directory);
  return fs::file_status(fs::file_type::regular);
}

}  // namespace celdo
