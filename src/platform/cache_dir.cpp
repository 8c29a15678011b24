#include "platform/cache_dir.h"

#include <cstdlib>

namespace celdo {

namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

Result<std::filesystem::path> userCacheDir() {
#if defined(_WIN32)
  if (const char* dir = env("LocalAppData")) return std::filesystem::path(dir);
  return fail("%LocalAppData% is not defined");
#elif defined(__APPLE__)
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

Result<std::filesystem::path> celdoCacheDir() {
  auto base = userCacheDir();
  if (!base) return std::unexpected(base.error());
  // Cleaned, so that messages show "/a/b/celdo" even for a value like "/a//b/".
  return base->lexically_normal() / "celdo";
}

}  // namespace celdo
