#include "access/discovery.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/entry_status.h"
#include "platform/utf8_path.h"
#include "xlsx/unicode_case.h"

namespace celdo {

namespace fs = std::filesystem;

namespace {

// The entries of a folder as (name, path) in byte order of names; false when
// the folder cannot be listed in full.
bool listSorted(const fs::path& folder, std::vector<std::pair<std::string, fs::path>>& entries) {
  std::error_code ec;
  for (const fs::path& name : folderEntries(folder, ec)) entries.emplace_back(pathToUtf8(name), folder / name);
  if (ec) return false;
  std::ranges::sort(entries);
  return true;
}

void walk(const fs::path& path, std::vector<std::string>& out) {
  std::error_code ec;
  const fs::file_status st = entryStatus(path, ec);
  if (ec) return;
  if (!fs::is_directory(st)) {
    std::string p = cleanPath(path);
    if (isExcelFile(p)) out.push_back(std::move(p));
    return;
  }
  std::vector<std::pair<std::string, fs::path>> entries;
  if (!listSorted(path, entries)) return;
  for (const auto& [name, entry] : entries) walk(entry, out);
}

}  // namespace

bool isExcelFile(const std::string& path) {
  std::size_t i = path.size();
  while (i > 0) {
    const char c = path[i - 1];
    if (c == '/' || c == '\\') return false;
    if (c == '.') break;
    --i;
  }
  if (i == 0) return false;
  static constexpr std::array<std::string_view, 5> kExtensions{".xlsx", ".xlsm", ".xlam", ".xltm", ".xltx"};
  const std::string ext = xlsx::toLowerFull(std::string_view(path).substr(i - 1));
  return std::ranges::find(kExtensions, ext) != kExtensions.end();
}

std::vector<std::string> findExcelFiles(const std::string& folder, bool recursive) {
  std::vector<std::string> out;
  if (recursive) {
    // The folder argument is judged like any entry: a link to a folder is not entered.
    walk(pathFromUtf8(folder), out);
    return out;
  }
  std::vector<std::pair<std::string, fs::path>> entries;
  if (!listSorted(pathFromUtf8(folder), entries)) return out;
  for (const auto& [name, entry] : entries) {
    // The entry's own type: a link to a folder is listed like a file.
    std::error_code ec;
    if (fs::is_directory(entryStatus(entry, ec))) continue;
    if (isExcelFile(name)) out.push_back(cleanPath(pathFromUtf8(folder) / pathFromUtf8(name)));
  }
  return out;
}

std::string relativePath(const std::string& folder, const std::string& path) {
  const std::string base = cleanPath(pathFromUtf8(folder));
  if (base == ".") return path;
  if (base.size() < path.size() && path.starts_with(base)) {
    if (base.back() == fs::path::preferred_separator) return path.substr(base.size());
    if (path[base.size()] == fs::path::preferred_separator) return path.substr(base.size() + 1);
  }
  return path;
}

}  // namespace celdo
