#pragma once
// Where celdo keeps its per-user cache, by the rules of each operating system.

#include <filesystem>

#include "base/error.h"

namespace celdo {

// The platform's per-user cache directory ($XDG_CACHE_HOME or ~/.cache on
// Linux, ~/Library/Caches on macOS, %LocalAppData% on Windows).
Result<std::filesystem::path> userCacheDir();

// The folder "celdo" inside userCacheDir(); not created here.
Result<std::filesystem::path> celdoCacheDir();

// Creates `folder` and its missing parents with mode 0755 (less umask); an
// existing folder is fine.
Result<void> createFolders(const std::filesystem::path& folder);

}  // namespace celdo
