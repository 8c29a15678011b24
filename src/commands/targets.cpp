/*
 * Turns a path argument into a list of workbooks, walks the list with a callback and settles the
 * exit status. runSd calls the three steps in that order on one Output, stopping with status 1 if
 * the first gives nullopt.
 */
#include "commands/targets.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "access/discovery.h"
#include "platform/entry_status.h"
#include "platform/utf8_path.h"

namespace celdo {

void forEachTarget(Output& out, const std::vector<std::string>& files, std::string_view doing,
                   const std::function<bool(const std::string&)>& each) {
  std::optional<ProgressLine> progress;
  if (files.size() > 1) {
    progress.emplace();
    out.setProgress(&*progress);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (progress) {
      std::string text(doing);
      text += ' ';
      text += files[i];
      text += " (" + std::to_string(i + 1) + " of " + std::to_string(files.size()) + ")";
      progress->set(text);
    }
    // Leaves by break, not return, so that the pointer to the local progress line is still cleared
    // from `out` below.
    if (!each(files[i])) break;
  }
  out.setProgress(nullptr);
}

std::optional<std::vector<std::string>> targetFiles(Output& out, const std::string& path, bool recursive) {
  std::error_code ec;
  const auto status = fileStatus(pathFromUtf8(path), ec);
  if (ec) {
    writeLine(out, "Error accessing path ", path);
    return std::nullopt;
  }
  std::vector<std::string> files =
      std::filesystem::is_directory(status) ? findExcelFiles(path, recursive) : std::vector<std::string>{path};
  // A path that is no folder gives a list of one, so only a folder without workbooks gets here
  // empty.
  if (files.empty()) {
    writeLine(out, "File not found.");
    return std::nullopt;
  }
  return files;
}

int finishOutput(Output& out) {
  // Flushed before the check, as a write may fail only now.
  out.flush();
  if (!out.error().empty()) {
    std::fprintf(stderr, "celdo: cannot write to standard output: %s\n", out.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace celdo
