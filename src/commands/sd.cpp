/*
 * Replaces text in the cell values, formulas or hyperlinks of one workbook or of those in a
 * folder. runSd compiles the pattern, collects the files, parses the template and passes each file
 * to a Replace object. That object reads the sheets, gives every changed text to a WorkbookEditor
 * and saves once at the end, over the same file. All messages go through one Output, which also
 * carries the progress line.
 */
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
#include "commands/replace.h"
#include "commands/run.h"
#include "commands/targets.h"
#include "edit/workbook_editor.h"
#include "platform/utf8_path.h"
#include "xlsx/cell_ref.h"
#include "xlsx/workbook.h"

namespace celdo {

namespace {

// Holds only references, so the pattern, template, options and output in runSd must outlive it.
// Nothing is carried over from one file to the next.
class Replace {
 public:
  Replace(const Pattern& pattern, const Replacement& replacement, const SdOptions& options, Output& out)
      : pattern_(pattern), replacement_(replacement), options_(options), out_(out) {}

  void workbook(const std::string& file) {
    auto book = xlsx::Workbook::open(pathFromUtf8(file));
    if (!book) {
      writeLine(out_, "Error opening file ", file);
      return;
    }
    std::vector<std::string> names = book->sheetNames();
    if (!options_.name.empty()) {
      // Exact names only: a sheet that differs in letter case is another sheet here.
      bool found = false;
      for (const auto& n : names) found = found || n == options_.name;
      if (!found) {
        writeLine(out_, "Error: Sheet '", options_.name, "' not found in file ", file);
        return;
      }
      // Cutting the list down to one name lets the loop below serve both cases.
      names = {options_.name};
    }
    edit::WorkbookEditor editor(*book);
    for (const std::string& name : names) {
      if (options_.hyperlink)
        hyperlinks(editor, file, name);
      else
        cells(editor, file, name);
      out_.flush();
    }
    // Up to here the changes exist only in the editor. Without one, the file is not written at all
    // and keeps its modification time.
    if (!editor.changed()) return;
    // Formulas may depend on changed cells while the file still stores their old results; this
    // asks the application that opens the workbook to compute them again.
    if (book->calcProperties().present) editor.setFullCalcOnLoad();
    if (!editor.save(pathFromUtf8(file))) writeLine(out_, "Error saving file ", file);
    out_.flush();
  }

 private:
  void hyperlinks(edit::WorkbookEditor& editor, const std::string& file, const std::string& sheetName) {
    // A sheet without a hyperlink list (a chart sheet) has nothing to change here.
    const auto sheet = editor.readSheet(sheetName, {.hyperlinks = true});
    if (!sheet) return;
    for (const auto kind : {xlsx::HyperlinkKind::External, xlsx::HyperlinkKind::Location}) {
      for (const std::string& ref : sheet->hyperlinkCells(kind)) {
        const auto target = sheet->hyperlinkTarget(ref);
        // The order of the tests matters: the lookup may fail, may succeed without a target, or
        // may give an empty one. Only after the first two may the target be dereferenced twice.
        if (!target || !*target || (*target)->empty() || !pattern_.matches(**target)) continue;
        const std::string replaced = replacement_.replaceAll(pattern_.regex(), **target);
        // The setter is told the same kind of link that listed this cell.
        if (!editor.setCellHyperlink(sheetName, ref, replaced, kind)) {
          writeLine(out_, "Error setting cell hyperlink for ", ref, " on sheet ", sheetName);
          continue;
        }
        writeLine(out_, file, " ", sheetName, " ", ref, " [Hyperlink] ", **target, " -> ", replaced);
      }
    }
  }

  void cells(edit::WorkbookEditor& editor, const std::string& file, const std::string& sheetName) {
    // Value mode needs to know only which cells hold formulas, not their texts.
    const auto sheet = editor.readSheet(sheetName, {.formulas = options_.formula, .formulaCells = !options_.formula});
    if (!sheet) {
      writeLine(out_, "Error getting rows from sheet ", sheetName, " in file ", file);
      return;
    }
    const xlsx::Grid& grid = sheet->grid();
    xlsx::Sheet::FormulaWalk formulaCells(*sheet);
    for (std::size_t r = 0; r < grid.rowCount(); ++r) {
      for (std::size_t c = 0; c < grid.rowLength(r); ++c) {
        // The grid counts from 0, cell names and the editor from 1: r = 4, c = 1 is column 2, row
        // 5, the cell B5.
        const auto col = static_cast<std::uint32_t>(c + 1), row = static_cast<std::uint32_t>(r + 1);
        if (options_.formula) {
          const std::string_view formula = sheet->formula(r, c);
          // Cells without a formula give an empty text. Without the first test, a pattern that
          // matches the empty text, such as x*, would write formulas into them.
          if (formula.empty() || !pattern_.matches(formula)) continue;
          const std::string replaced = replacement_.replaceAll(pattern_.regex(), formula);
          const auto cell = xlsx::cellName(col, row);
          if (!cell) continue;
          if (!editor.setCellFormula(sheetName, col, row, replaced)) {
            writeLine(out_, "Error setting cell formula for ", *cell, " on sheet ", sheetName);
            continue;
          }
          writeLine(out_, file, " ", sheetName, " ", *cell, " [Formula] ", formula, " -> ", replaced);
          continue;
        }
        // Formula cells, and the cells an array formula fills, hold computed values.
        if (formulaCells.has(r, c) || sheet->inComputedRange(r, c)) continue;
        const std::string_view text = grid.cell(r, c);
        if (!pattern_.matches(text)) continue;
        // With the pattern (\d+)-(\d+) and the template $2/$1, the text 10-20 becomes 20/10.
        const std::string replaced = replacement_.replaceAll(pattern_.regex(), text);
        const auto cell = xlsx::cellName(col, row);
        if (!cell) continue;
        if (!editor.setCellValue(sheetName, col, row, replaced)) {
          writeLine(out_, "Error setting cell value for ", *cell, " on sheet ", sheetName);
          continue;
        }
        writeLine(out_, file, " ", sheetName, " ", *cell, " [Value] ", text, " -> ", replaced);
      }
    }
  }

  const Pattern& pattern_;
  const Replacement& replacement_;
  const SdOptions& options_;
  Output& out_;
};

}  // namespace

int runSd(const Args& args, const SdOptions& options) {
  Output out;
  // Tested before any file is touched. Replace::workbook looks at the hyperlink option first, so
  // it would silently ignore the formula option.
  if (options.formula && options.hyperlink) {
    writeLine(out, "Formula and hyperlink are mutually exclusive.");
    return 1;
  }
  const auto pattern = Pattern::compile(args.at(0), options.ignoreCase);
  if (!pattern) {
    writeLine(out, "Error compiling regex: ", pattern.error().message);
    return 1;
  }
  const auto files = targetFiles(out, args.at(2), options.recursive);
  // targetFiles has already printed the reason.
  if (!files) return 1;
  // The template must be parsed against the very expression that replaceAll gets later, because
  // its pieces store that expression's group numbers. With two groups, $3 refers to nothing and is
  // dropped.
  const Replacement replacement = Replacement::parse(args.at(1), pattern->regex());
  Replace replace(*pattern, replacement, options, out);
  forEachTarget(out, *files, "Replacing in", [&](const std::string& file) {
    // Returning true each time keeps the loop going after a file that failed.
    replace.workbook(file);
    return true;
  });
  return finishOutput(out);
}

}  // namespace celdo
