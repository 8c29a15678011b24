/*
 * Converts between UTF-8 and the UTF-16 a Windows path stores. Each direction calls the system
 * twice: once without a buffer to learn the length, then again to fill a string of that size.
 */
#include <windows.h>

#include "platform/utf8_path.h"

namespace celdo {

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  // The system call refuses a length of 0, so empty text is answered here.
  if (utf8.empty()) return {};
  // With flags 0, malformed UTF-8 becomes U+FFFD and does not fail the call.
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

}  // namespace celdo
