/*
 * Works on the text of Windows paths alone, without asking the system. One function measures the
 * root of a path that starts with exactly two separators, giving 0 for others, drive paths such as
 * "C:\a" included; the other adds the extended-length prefix. Both accept either slash when
 * testing a path.
 */
#include "platform/long_path.h"

#include <algorithm>

namespace celdo {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Where the component that starts at `from` ends, its separator included.
std::size_t pastComponent(std::wstring_view path, std::size_t from) {
  while (from < path.size() && !isSeparator(path[from])) ++from;
  return from < path.size() ? from + 1 : from;
}

// Folds only a to z, and only in `text`, so `prefix` must be in upper case.
bool startsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const wchar_t c = text[i] >= L'a' && text[i] <= L'z' ? static_cast<wchar_t>(text[i] - L'a' + L'A') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::size_t windowsRootLength(std::wstring_view path) {
  if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) return 0;
  if ((path[2] == L'?' || path[2] == L'.') && (path.size() == 3 || isSeparator(path[3]))) {
    // "\\?" alone has three characters, and substr throws when its start lies past the end.
    const std::wstring_view rest = path.substr(std::min<std::size_t>(path.size(), 4));
    if (rest.size() >= 2 && isDriveLetter(rest[0]) && rest[1] == L':')
      return rest.size() > 2 && isSeparator(rest[2]) ? 7 : 6;
    // In "\\?\UNC\srv\share\x" the server starts at 8; the inner call gives 12, the outer 18.
    if (startsWithNoCase(rest, L"UNC") && rest.size() > 3 && isSeparator(rest[3]))
      return pastComponent(path, pastComponent(path, 8));
    return pastComponent(path, 4);  // a device or a volume by its name
  }
  return pastComponent(path, pastComponent(path, 2));
}

// Windows doesn't normalise prefixed paths, so slashes and ".." in `full`, copied unchanged, would
// be taken literally.
std::wstring extendedLengthPath(std::wstring_view full) {
  if (full.size() >= 3 && isDriveLetter(full[0]) && full[1] == L':' && isSeparator(full[2]))
    return L"\\\\?\\" + std::wstring(full);
  // "\\?\" and "\\.\" already say what they name; "\\server\share" is a share.
  if (full.size() >= 3 && isSeparator(full[0]) && isSeparator(full[1])) {
    if ((full[2] == L'?' || full[2] == L'.') && (full.size() == 3 || isSeparator(full[3]))) return std::wstring(full);
    if (!isSeparator(full[2])) return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
  }
  return std::wstring(full);
}

}  // namespace celdo
