/*
 * Prints one sheet when a name is given, opens the viewer on all sheets when that is asked for,
 * and otherwise lists the sheet names one a line. A name wins over the request for all sheets.
 */
#include <string_view>

#include "access/sheet_stream.h"
#include "commands/cat_viewer.h"
#include "commands/output.h"
#include "commands/run.h"
#include "platform/threads.h"
#include "platform/utf8_path.h"
#include "xlsx/workbook.h"

namespace celdo {

int runCat(const Args& args, const CatOptions& options) {
  const std::string& path = args.at(0);
  Output out;
  auto book = xlsx::Workbook::open(pathFromUtf8(path));
  if (!book) {
    out.line("Error opening file " + path);
    return 1;
  }

  if (!options.name.empty()) {
    // Written as it is read: a big sheet never sits in memory whole.
    const auto ok = streamSheetContents(
        *book, options.name, options.formula,
        [&](std::string_view piece) {
          out.write(piece);
          return !out.closed();
        },
        StreamOptions{.threads = threadBudget()});
    if (!ok) {
      out.line("Error reading sheet " + options.name);
      return 1;
    }
  } else if (options.all) {
    // showAllSheets() prints through stdio by itself, so what is pending here goes first.
    out.flush();
    return showAllSheets(*book, options.formula);
  } else {
    for (const auto& info : book->sheets()) out.line(info.name);
  }

  // A failed flush on a closed output is no error and the status stays 0. Other failures are told
  // on stderr, not on the output that failed.
  if (!out.flush() && !out.closed()) {
    std::fputs(("celdo: error writing output: " + out.error() + "\n").c_str(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace celdo
