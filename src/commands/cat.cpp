#include <string_view>

#include "access/sheet_grid.h"
#include "commands/cat_viewer.h"
#include "commands/output.h"
#include "commands/run.h"
#include "xlsx/workbook.h"

namespace celdo {

int runCat(const Args& args, const CatOptions& options) {
  const std::string& path = args.at(0);
  Output out;
  auto book = xlsx::Workbook::open(path);
  if (!book) {
    out.line("Error opening file " + path);
    return 1;
  }

  if (!options.name.empty()) {
    auto grid = getSheetData(*book, options.name, options.formula);
    if (!grid) {
      out.line("Error reading sheet " + options.name);
      return 1;
    }
    // Streamed in pieces rather than built whole: the text of a big sheet is as large as its grid.
    writeCsv(*grid, [&](std::string_view piece) { out.write(piece); });
  } else if (options.all) {
    out.flush();
    return showAllSheets(*book, options.formula);
  } else {
    for (const auto& info : book->sheets()) out.line(info.name);
  }

  if (!out.flush() && !out.closed()) {
    std::fputs(("celdo: error writing output: " + out.error() + "\n").c_str(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace celdo
