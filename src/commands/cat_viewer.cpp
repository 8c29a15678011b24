#include "commands/cat_viewer.h"

#include <fmt/core.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "access/csv_lines.h"
#include "access/sheet_table.h"
#include "base/results.h"
#include "platform/threads.h"
#include "tui/viewers.h"

namespace celdo {
namespace {

// Sheet data (declared uncompressed) from which a sheet is inflated and its
// texts looked up on two helper threads; below, they cost more than they save.
constexpr std::uint64_t kHelpersFrom = 32U << 20;

}  // namespace

int showAllSheets(const xlsx::Workbook& book, bool useFormulas) {
  std::vector<sheetResult> tabs;
  const bool cores = threadBudget() >= 3;
  for (const auto& sheet : book.sheets()) {
    // Every sheet is read to its end now, so that the messages of those that
    // fail come before the viewer; each is held as its distinct texts and
    // rows of ids, and its lines are made as they are shown.
    const std::uint64_t bytes = book.package().declaredSize(sheet.partName).value_or(0);
    auto table =
        readTable(book, sheet.name, useFormulas,
                  {.helpers = cores && bytes >= kHelpersFrom, .repeats = Repeats::Recent, .sheetBytes = bytes});
    if (!table) {
      fmt::print("Error reading sheet {}\n", sheet.name);
      continue;
    }
    tabs.push_back(sheetResult{sheet.name, {}, std::make_shared<CsvLines>(std::move(*table))});
  }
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
