/*
 * Converts between UTF-8 and the UTF-16 of native paths, and cleans paths by their text alone.
 * Cleaning splits off the root, normalizes what follows and joins the two again. A typed path goes
 * through the same cleaning before its separators are matched to the typed ones.
 */
#include "platform/utf8_path.h"

#include <windows.h>

#include <algorithm>

#include "platform/long_path.h"
#include "platform/windows_text.h"

namespace celdo {

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  // MultiByteToWideChar fails on a length of zero, so an empty path is answered here.
  if (utf8.empty()) return {};
  // The first call only measures; the second fills a buffer of exactly that size.
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), count);
  return std::filesystem::path(std::move(wide));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  // Unpaired surrogates, which Windows allows in file names, become U+FFFD.
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int count =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), count, nullptr, nullptr);
  return utf8;
}

std::string cleanPath(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  const std::size_t root = windowsRootLength(text);
  std::wstring head(text.substr(0, root));
  std::ranges::replace(head, L'/', L'\\');
  // Without a root this is the whole path.
  std::wstring rest = std::filesystem::path(text.substr(root)).lexically_normal().native();
  // "a\.." after a root normalizes to ".", which is the root itself, so nothing is appended.
  if (root > 0 && rest == L".") rest.clear();
  // A drive's root keeps its separator: "C:" alone is the drive's current folder.
  const std::size_t keep = root > 0 ? 0 : rest.size() == 3 && rest[1] == L':' ? 3 : 1;
  while (rest.size() > keep && rest.back() == L'\\') rest.pop_back();
  return pathToUtf8(std::filesystem::path(head + rest));
}

std::string cleanTypedPath(std::string_view typed) {
  const std::filesystem::path path = pathFromUtf8(typed);
  return pathToUtf8(separatorsAsTyped(pathFromUtf8(cleanPath(path)).native(), path.native()));
}

}  // namespace celdo
