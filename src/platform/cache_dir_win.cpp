#include "platform/cache_dir.h"

#include <string>
#include <system_error>

#include "platform/entry_status.h"
#include "platform/win32.h"

namespace celdo {

Result<std::filesystem::path> userCacheDir() {
  // Straight from the process environment, which the C runtime's copy may
  // not follow, and in UTF-16, since a user name need not fit the ANSI code page.
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD len = GetEnvironmentVariableW(L"LocalAppData", value.data(), static_cast<DWORD>(value.size()));
    if (len == 0) return fail("%LocalAppData% is not defined");
    if (len < value.size()) {
      value.resize(len);
      return std::filesystem::path(value);
    }
    value.resize(len);
  }
}

Result<void> createFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto status = fileStatus(folder, ec);
  if (std::filesystem::is_directory(status)) return {};
  if (std::filesystem::exists(status)) return win::failWindows("mkdir", folder, ERROR_DIRECTORY);
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto r = createFolders(parent); !r) return r;
  }
  // Someone else may create it at the same moment; that is fine too.
  if (!CreateDirectoryW(win::apiPath(folder).c_str(), nullptr)) {
    const DWORD err = GetLastError();
    if (!(err == ERROR_ALREADY_EXISTS && std::filesystem::is_directory(fileStatus(folder, ec))))
      return win::failWindows("mkdir", folder, err);
  }
  return {};
}

}  // namespace celdo
