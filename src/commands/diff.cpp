/*
 * Compares two workbooks, or two folders of workbooks, and shows the differences in a terminal
 * viewer. Both paths must be of the same kind: two files give a list of tabs, two folders a list
 * of books that each hold tabs. Folder comparison takes the pair comparison as a callback, so
 * matching files by relative path stays apart from reading them. With the open option, copies are
 * opened first and the originals are then compared. Finding differences does not change the exit
 * status: it is 1 only when arguments, copying or the viewer fail.
 */
#include "commands/diff.h"

#include <fmt/core.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "access/discovery.h"
#include "commands/progress.h"
#include "commands/run.h"
#include "compare/compare_workbooks.h"
#include "platform/cache_dir.h"
#include "platform/copy_file.h"
#include "platform/entry_status.h"
#include "platform/open_file.h"
#include "platform/threads.h"
#include "platform/utf8_path.h"
#include "tui/viewers.h"

namespace celdo {

namespace fs = std::filesystem;

namespace {

// The last element of a path; trailing separators do not count.
std::string baseName(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == fs::path::preferred_separator)) path.pop_back();
  // A backslash separates folders only where it is the preferred separator; elsewhere it may be
  // part of a file name. "a/b.xlsx" gives "b.xlsx", and a lone "/" is kept whole.
  const auto slash = path.find_last_of(fs::path::preferred_separator == '/' ? "/" : "/\\");
  return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

sheetResult oneSidedSummary(const std::string& relative, const std::string& folder) {
  return {"Summary", fmt::format("\n{} only exists in {}", relative, folder)};
}

// Prints the viewer's failure; the exit status of the command.
int showResult(const Result<void>& shown) {
  if (shown) return 0;
  fmt::print("Error running TUI: {}\n", shown.error().message);
  return 1;
}

}  // namespace

std::vector<bookResult> compareFolders(const std::string& folder1, const std::string& folder2,
                                       const ComparePair& compare) {
  // Relative path -> full path on each side; std::map keeps byte order.
  std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> paths;
  // The move takes effect in the assignment, after relativePath has read the path for the key.
  for (auto& full : findExcelFiles(folder1, true)) paths[relativePath(folder1, full)].first = std::move(full);
  for (auto& full : findExcelFiles(folder2, true)) paths[relativePath(folder2, full)].second = std::move(full);

  std::vector<bookResult> books;
  for (const auto& [relative, sides] : paths) {
    const auto& [old, neu] = sides;
    if (old && neu) {
      auto tabs = compare(*old, *neu);
      if (!tabs.empty()) books.push_back({"[#f0e442]" + relative + "[-]", std::move(tabs)});
    } else if (old) {
      // Only in the first folder: marked "-" as removed, while "+" below marks a file only the
      // second folder has.
      books.push_back({"[#d55e00]-" + relative + "[-]", {oneSidedSummary(relative, folder1)}});
    } else {
      books.push_back({"[#56b4e9]+" + relative + "[-]", {oneSidedSummary(relative, folder2)}});
    }
  }
  return books;
}

bool handleDiffOpen(const std::string& path1, const std::string& path2) {
  auto cache = celdoCacheDir();
  if (!cache) {
    fmt::print("Error getting cache directory: {}\n", cache.error().message);
    return false;
  }
  if (auto made = createFolders(*cache); !made) {
    fmt::print("Error creating cache directory: {}\n", made.error().message);
    return false;
  }
  // The prefixes keep two files of the same name apart: "a/x.xlsx" and "b/x.xlsx" become
  // "[OLD]x.xlsx" and "[NEW]x.xlsx".
  const std::string copy1 = pathToUtf8(*cache / pathFromUtf8("[OLD]" + baseName(path1)));
  const std::string copy2 = pathToUtf8(*cache / pathFromUtf8("[NEW]" + baseName(path2)));
  if (auto copied = copyFile(path1, copy1); !copied) {
    fmt::print("Error copying file1: {}\n", copied.error().message);
    return false;
  }
  if (auto copied = copyFile(path2, copy2); !copied) {
    fmt::print("Error copying file2: {}\n", copied.error().message);
    return false;
  }
  for (const auto& copy : {copy1, copy2}) {
    // A copy that does not open is only reported; the result stays true, so the comparison still
    // runs.
    if (auto opened = openFile(copy); !opened) fmt::print("Error opening file {}: {}\n", copy, opened.error().message);
  }
  return true;
}

int runDiff(const Args& args, const DiffOptions& options) {
  if (args.size() != 2) return 1;
  const std::string& path1 = args[0];
  const std::string& path2 = args[1];
  std::error_code ec1;
  std::error_code ec2;
  // Each call has its own error code, so the second cannot overwrite a failure of the first.
  const fs::file_status status1 = fileStatus(pathFromUtf8(path1), ec1);
  const fs::file_status status2 = fileStatus(pathFromUtf8(path2), ec2);
  if (ec1 || ec2) {
    fmt::print("Error accessing paths.\n");
    return 1;
  }
  const bool folder1 = fs::is_directory(status1);
  const bool folder2 = fs::is_directory(status2);
  if (folder1 != folder2) {
    fmt::print("Cannot compare a file with a directory.\n");
    return 1;
  }

  // Reading big workbooks can take seconds before the viewer shows anything.
  ProgressLine progress;
  std::string book;  // the workbook of a folder being compared, before each step
  // The callback holds book by reference, so each step shows the pair set most recently; for two
  // files book stays empty and the step stands alone.
  CompareOptions compareOptions{options.name, options.formula,
                                [&](std::string_view step) { progress.set(book + std::string(step)); }};
  // A thread count set on purpose holds whatever the workbooks' size, so tests can force either path.
  if (const auto forced = forcedThreads()) {
    compareOptions.threads = *forced;
    compareOptions.parallelFrom = 0;
  }
  if (!folder1) {
    if (options.open && !handleDiffOpen(path1, path2)) return 1;
    const auto tabs = compareExcelFiles(path1, path2, compareOptions);
    progress.finish();
    if (tabs.empty()) {
      fmt::print("No differences found.\n");
      return 0;
    }
    // Messages still buffered, such as a copy that failed to open, must be out before the viewer
    // takes the terminal.
    std::fflush(stdout);
    return showResult(displayFileTui(tabs));
  }

  if (options.open) {
    fmt::print("Cannot use --open option when comparing directories.\n");
    return 1;
  }
  const auto books = compareFolders(path1, path2, [&](const std::string& old, const std::string& neu) {
    // Called only for files present on both sides, so either folder would give the same relative
    // path.
    book = relativePath(path2, neu) + ": ";
    return compareExcelFiles(old, neu, compareOptions);
  });
  progress.finish();
  // Files found on one side only count as differences, so this means every workbook was paired and
  // equal, or there were none.
  if (books.empty()) {
    fmt::print("No differences found.\n");
    return 0;
  }
  std::fflush(stdout);
  return showResult(displayDirTui(books));
}

}  // namespace celdo
