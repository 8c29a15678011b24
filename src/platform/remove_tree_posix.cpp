#include "platform/remove_tree.h"

#include <system_error>

namespace celdo {

// remove_all deletes a symbolic link itself and never what it points to.
Result<void> removeTree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail("remove " + path.string() + ": " + ec.message());
  return {};
}

}  // namespace celdo
