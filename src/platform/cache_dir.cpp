#include "platform/cache_dir.h"

#include "platform/utf8_path.h"

namespace celdo {

Result<std::filesystem::path> celdoCacheDir() {
  auto base = userCacheDir();
  if (!base) return std::unexpected(base.error());
  // Cleaned, so that messages show "/a/b/celdo" even for a value like "/a//b/".
  return pathFromUtf8(cleanPath(*base)) / "celdo";
}

}  // namespace celdo
