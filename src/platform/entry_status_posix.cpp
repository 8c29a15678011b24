/*
 * Answers through std::filesystem's error-code overloads, so its failures land in `ec` instead of
 * being thrown.
 */
#include "platform/entry_status.h"

namespace celdo {

namespace fs = std::filesystem;

fs::file_status entryStatus(const fs::path& path, std::error_code& ec) { return fs::symlink_status(path, ec); }

fs::file_status fileStatus(const fs::path& path, std::error_code& ec) { return fs::status(path, ec); }

std::vector<fs::path> folderEntries(const fs::path& folder, std::error_code& ec) {
  std::vector<fs::path> names;
  fs::directory_iterator it(folder, ec);
  // A failed open or increment sets `ec`, which ends the loop with the names gathered so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename());
  return names;
}

}  // namespace celdo
