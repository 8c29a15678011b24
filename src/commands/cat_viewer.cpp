/*
 * Collects the contents of the sheets as tabs and hands them to the viewer together, so nothing is
 * shown until the last sheet has been read. A sheet that cannot be read costs a message and its
 * tab, not the whole run.
 */
#include "commands/cat_viewer.h"

#include <fmt/core.h>

#include <cstdio>
#include <vector>

#include "access/sheet_grid.h"
#include "base/results.h"
#include "tui/viewers.h"

namespace celdo {

int showAllSheets(const xlsx::Workbook& book, bool useFormulas) {
  std::vector<sheetResult> tabs;
  for (const auto& name : book.sheetNames()) {
    auto contents = getSheetContents(book, name, useFormulas);
    if (!contents) {
      fmt::print("Error reading sheet {}\n", name);
      continue;
    }
    tabs.push_back(sheetResult{name, std::move(*contents)});
  }
  // Covers both a workbook without sheets and one whose sheets all failed to read; the viewer is
  // not started with nothing to show.
  if (tabs.empty()) {
    fmt::print("No sheets found.\n");
    return 0;
  }
  // The skipped sheets' messages must reach the terminal before the viewer covers it.
  std::fflush(stdout);
  if (auto shown = displayFileTui(tabs); !shown) {
    fmt::print("Error running TUI: {}\n", shown.error().message);
    return 1;
  }
  return 0;
}

}  // namespace celdo
