/*
 * Passes the bytes straight through, since a path here stores plain chars.
 */
#include "platform/utf8_path.h"

namespace celdo {

std::filesystem::path pathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string pathToUtf8(const std::filesystem::path& path) { return path.string(); }

}  // namespace celdo
