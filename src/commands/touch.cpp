#include "commands/touch.h"

#include <fmt/core.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "commands/run.h"
#include "edit/new_workbook.h"
#include "edit/workbook_editor.h"
#include "platform/entry_status.h"
#include "platform/file_replace.h"
#include "platform/utf8_path.h"
#include "xlsx/unicode_case.h"

namespace celdo {

namespace fs = std::filesystem;

namespace {

// Only a missing file, or a missing folder on the way, means "create"; any
// other answer (a folder, no permission, a file where a folder should be)
// leaves it to setting the times to say what is wrong.
bool doesNotExist(const std::string& path) {
  std::error_code ec;
  return fileStatus(pathFromUtf8(path), ec).type() == fs::file_type::not_found &&
         ec == std::errc::no_such_file_or_directory;
}

Result<void> createWorkbook(const std::string& target) {
  // Of the rules for saving a workbook only the length can fail here: the
  // target always ends in ".xlsx".
  if (auto ok = edit::checkSavePath(pathFromUtf8(target)); !ok) return ok;
  // Linked into place rather than opened with truncation: a file that
  // appeared since the status check is reported, never overwritten.
  return createFile(pathFromUtf8(cleanTypedPath(target)), edit::writeNewWorkbook);
}

}  // namespace

std::string touchTarget(std::string_view arg) {
  std::string_view extension;
  for (std::size_t i = arg.size(); i-- > 0;) {
    const char ch = arg[i];
    if (ch == '/' || ch == '\\') break;
    if (ch == '.') {
      extension = arg.substr(i);
      break;
    }
  }
  std::string target(arg);
  if (xlsx::toLowerFull(extension) != ".xlsx") target += ".xlsx";
  return target;
}

int runTouch(const Args& args) {
  const std::string target = touchTarget(args.at(0));
  if (doesNotExist(target)) {
    if (auto created = createWorkbook(target); !created) {
      fmt::print("Error creating file {}: {}\n", target, created.error().message);
      return 1;
    }
    fmt::print("Created empty Excel file: {}\n", target);
    return 0;
  }
  if (auto touched = setFileTimesToNow(pathFromUtf8(target)); !touched) {
    fmt::print("Error updating timestamp for {}: {}\n", target, touched.error().message);
    return 1;
  }
  fmt::print("Updated timestamp for: {}\n", target);
  return 0;
}

}  // namespace celdo
