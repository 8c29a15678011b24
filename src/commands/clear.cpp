#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "commands/run.h"
#include "platform/cache_dir.h"
#include "platform/entry_status.h"
#include "platform/remove_tree.h"
#include "platform/utf8_path.h"

namespace celdo {

namespace fs = std::filesystem;

int runClear(const Args& /*args*/) {
  auto cache = celdoCacheDir();
  if (!cache) {
    fmt::print("Error getting cache directory: {}\n", cache.error().message);
    return 1;
  }
  std::error_code ec;
  if (fileStatus(*cache, ec).type() == fs::file_type::not_found) {
    fmt::print("No temporary files found.\n");
    return 0;
  }
  // A listing that fails part-way still yields the names read so far.
  std::vector<std::string> names;
  for (const fs::path& name : folderEntries(*cache, ec)) names.push_back(pathToUtf8(name));
  if (names.empty()) {
    fmt::print("No temporary files found.\n");
    return 0;
  }
  std::ranges::sort(names);
  for (const auto& name : names) {
    const fs::path path = *cache / pathFromUtf8(name);
    const std::string full = pathToUtf8(path);
    // A link in the cache goes itself; what it points to is not ours.
    if (!removeTree(path))
      fmt::print("Error occurred while deleting file '{}'\n", full);
    else
      fmt::print("Deleted file '{}'\n", full);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace celdo
