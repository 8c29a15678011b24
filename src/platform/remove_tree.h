#pragma once
// Deleting a file or a folder with everything in it.

#include <filesystem>

#include "base/error.h"

namespace celdo {

// Deletes `path` and all in it; a link or junction goes itself, never its target.
Result<void> removeTree(const std::filesystem::path& path);

}  // namespace celdo
