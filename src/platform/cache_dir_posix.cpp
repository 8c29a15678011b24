/*
 * Works out the per-user cache folder from environment variables, and creates folders on request.
 * The lookup only builds a path and leaves the disk alone. createFolders works from the outermost
 * missing folder inwards.
 */
#include "platform/cache_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace celdo {

namespace {

// An empty variable counts as unset, so an empty XDG_CACHE_HOME falls through to $HOME.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

Result<std::filesystem::path> userCacheDir() {
#if defined(__APPLE__)
  if (const char* home = env("HOME")) return std::filesystem::path(home) / "Library" / "Caches";
  return fail("$HOME is not defined");
#else
  if (const char* dir = env("XDG_CACHE_HOME")) {
    // The XDG rules ignore relative paths.
    if (std::filesystem::path(dir).is_absolute()) return std::filesystem::path(dir);
    return fail("path in $XDG_CACHE_HOME is relative");
  }
  if (const char* home = env("HOME")) return std::filesystem::path(home) / ".cache";
  return fail("neither $XDG_CACHE_HOME nor $HOME are defined");
#endif
}

Result<void> createFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (std::filesystem::is_directory(status)) return {};
  if (std::filesystem::exists(status)) return fail("mkdir " + folder.string() + ": " + std::strerror(ENOTDIR));
  const std::filesystem::path parent = folder.parent_path();
  // For /a/b/c with only /a there, the recursion makes b and then c. It ends at an existing
  // folder, at a relative name's empty parent, or at the root, which is its own parent.
  if (!parent.empty() && parent != folder) {
    if (auto r = createFolders(parent); !r) return r;
  }
  // Someone else may create it at the same moment; that is fine too.
  if (::mkdir(folder.c_str(), 0755) != 0) {
    // Saved first, as the is_directory check below may change errno.
    const int err = errno;
    if (!(err == EEXIST && std::filesystem::is_directory(folder, ec)))
      return fail("mkdir " + folder.string() + ": " + std::strerror(err));
  }
  return {};
}

}  // namespace celdo
