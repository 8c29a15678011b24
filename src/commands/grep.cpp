#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "access/discovery.h"
#include "commands/output.h"
#include "commands/pattern.h"
#include "commands/run.h"
#include "xlsx/cell_ref.h"
#include "xlsx/workbook.h"

namespace celdo {

namespace {

// One output line from its pieces, written straight into the buffer.
template <typename... Pieces>
void writeLine(Output& out, const Pieces&... pieces) {
  (out.write(std::string_view(pieces)), ...);
  out.write("\n");
}

class Search {
 public:
  Search(const Pattern& pattern, const GrepOptions& options, Output& out)
      : pattern_(pattern), options_(options), out_(out) {}

  void workbook(const std::string& file) {
    auto book = xlsx::Workbook::open(file);
    if (!book) {
      writeLine(out_, "Error opening file ", file);
      return;
    }
    const xlsx::ReadOptions read{.formulas = options_.formula, .hyperlinks = options_.hyperlink};
    for (const std::string& name : book->sheetNames()) {
      auto sheet = book->readSheet(name, read);
      if (sheet && options_.hyperlink) hyperlinks(file, name, *sheet);
      if (!sheet) {
        writeLine(out_, "Error getting rows from sheet ", name, " in file ", file);
        continue;
      }
      cells(file, name, *sheet);
      // A finished sheet reaches the reader at once, so a long search shows its hits as it goes.
      if (!out_.flush()) return;
    }
  }

 private:
  void hyperlinks(const std::string& file, const std::string& sheetName, const xlsx::Sheet& sheet) {
    for (const auto kind : {xlsx::HyperlinkKind::External, xlsx::HyperlinkKind::Location}) {
      for (const std::string& ref : sheet.hyperlinkCells(kind)) {
        const auto target = sheet.hyperlinkTarget(ref);
        if (!target || !*target || (*target)->empty() || !pattern_.matches(**target)) continue;
        writeLine(out_, file, " ", sheetName, " ", ref, " [Hyperlink] ", **target);
      }
    }
  }

  void cells(const std::string& file, const std::string& sheetName, const xlsx::Sheet& sheet) {
    const xlsx::Grid& grid = sheet.grid();
    for (std::size_t r = 0; r < grid.rowCount(); ++r) {
      const std::size_t length = grid.rowLength(r);
      for (std::size_t c = 0; c < length; ++c) {
        std::string_view text = grid.cell(r, c);
        std::string_view kind = " [Value] ";
        if (options_.formula) {
          if (const std::string_view f = sheet.formula(r, c); !f.empty()) {
            text = f;
            kind = " [Formula] ";
          }
        }
        if (!pattern_.matches(text)) continue;
        // Names are formed only for hits: most positions never need one.
        const auto cell = xlsx::cellName(static_cast<std::uint32_t>(c + 1), static_cast<std::uint32_t>(r + 1));
        if (!cell) continue;
        writeLine(out_, file, " ", sheetName, " ", *cell, kind, text);
      }
    }
  }

  const Pattern& pattern_;
  const GrepOptions& options_;
  Output& out_;
};

}  // namespace

int runGrep(const Args& args, const GrepOptions& options) {
  Output out;
  const auto pattern = Pattern::compile(args.at(0), options.ignoreCase);
  if (!pattern) {
    writeLine(out, "Error compiling regex: ", pattern.error().message);
    return 1;
  }
  const std::string& path = args.at(1);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) {
    writeLine(out, "Error accessing path ", path);
    return 1;
  }
  const std::vector<std::string> files =
      std::filesystem::is_directory(status) ? findExcelFiles(path, options.recursive) : std::vector<std::string>{path};
  if (files.empty()) {
    writeLine(out, "File not found.");
    return 1;
  }
  Search search(*pattern, options, out);
  for (const std::string& file : files) {
    search.workbook(file);
    if (!out.flush()) break;
  }
  out.flush();
  if (!out.error().empty()) {
    std::fprintf(stderr, "celdo: cannot write to standard output: %s\n", out.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace celdo
