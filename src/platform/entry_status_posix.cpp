#include "platform/entry_status.h"

namespace celdo {

std::filesystem::file_status entryStatus(const std::filesystem::path& path, std::error_code& ec) {
  return std::filesystem::symlink_status(path, ec);
}

}  // namespace celdo
