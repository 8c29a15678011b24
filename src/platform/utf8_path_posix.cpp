/*
 * Paths are plain bytes on this system, so both conversions copy them unchanged; cleaning works on
 * the text alone and never asks the disk.
 */
#include "platform/utf8_path.h"

namespace celdo {

std::filesystem::path pathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string pathToUtf8(const std::filesystem::path& path) { return path.string(); }

std::string cleanPath(const std::filesystem::path& path) {
  // Normalizing "a//b/" gives "a/b/"; the loop then takes the last slash, but leaves "/" whole.
  std::string s = path.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string cleanTypedPath(std::string_view typed) { return cleanPath(std::filesystem::path(typed)); }

}  // namespace celdo
