#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "access/discovery.h"
#include "commands/output.h"
#include "commands/pattern.h"
#include "commands/replace.h"
#include "commands/run.h"
#include "commands/targets.h"
#include "commands/value_matches.h"
#include "edit/workbook_editor.h"
#include "platform/scratch_file.h"
#include "platform/utf8_path.h"
#include "xlsx/cell_ref.h"
#include "xlsx/workbook.h"

namespace celdo {

namespace {

// How big a sheet must be to be edited as it streams past; tests bring small
// sheets onto that path with CELDO_STREAM_EDITS_FROM (bytes). Tests of the
// check that every save makes name, in CELDO_DAMAGE_ENTRY, a zip entry to
// be written with one byte wrong: the save must then fail.
edit::EditorSettings editorSettings() {
  edit::EditorSettings settings;
  if (const char* v = std::getenv("CELDO_STREAM_EDITS_FROM")) {
    std::size_t n = 0;
    const char* end = v + std::strlen(v);
    if (const auto [p, ec] = std::from_chars(v, end, n); ec == std::errc() && p == end) settings.streamEditsFrom = n;
  }
  return settings;
}

// What sd reports on a sheet, held until the sheet has passed: in memory up
// to a bound, beyond it in a scratch file, since a pattern may match millions of cells.
class HeldReport {
 public:
  // A scratch file, if needed, goes in `dir`.
  explicit HeldReport(std::filesystem::path dir = ".") : dir_(dir.empty() ? "." : std::move(dir)) {}
  void line(std::string_view text) {
    text_ += text;
    text_ += '\n';
    if (text_.size() >= kHeldInMemory) spill();
  }
  // True when the report could not be kept.
  [[nodiscard]] bool failed() const { return failed_; }
  void printTo(Output& out) {
    if (file_)
      (void)file_->copyTo([&](std::string_view chunk) -> Result<void> {
        out.write(chunk);
        return {};
      });
    out.write(text_);
    text_.clear();
  }

 private:
  static constexpr std::size_t kHeldInMemory = std::size_t{8} << 20;
  void spill() {
    if (!file_) {
      auto file = ScratchFile::create(dir_);
      if (!file) {
        failed_ = true;
        return;
      }
      file_.emplace(std::move(*file));
    }
    if (!file_->append(text_)) failed_ = true;
    text_.clear();
  }
  std::filesystem::path dir_;
  std::string text_;
  std::optional<ScratchFile> file_;
  bool failed_ = false;
};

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
      names = {options_.name};
    }
    edit::WorkbookEditor editor(*book, editorSettings());
    if (const char* v = std::getenv("CELDO_DAMAGE_ENTRY")) editor.damageForTest(v);
    for (const std::string& name : names) {
      if (options_.hyperlink)
        hyperlinks(editor, file, name);
      else
        cells(editor, file, name);
      out_.flush();
    }
    if (!editor.changed()) return;
    if (book->calcProperties().present) editor.setFullCalcOnLoad();
    if (!editor.save(pathFromUtf8(file))) writeLine(out_, "Error saving file ", file);
    out_.flush();
  }

 private:
  void hyperlinks(edit::WorkbookEditor& editor, const std::string& file, const std::string& sheetName) {
    // Only the hyperlink list is wanted: the cells stream past. A sheet
    // without one (a chart sheet) has nothing to change here.
    const xlsx::ReadOptions read{.hyperlinks = true};
    const auto change = [&](const xlsx::Sheet& sheet) { changeLinks(editor, file, sheetName, sheet); };
    auto end = editor.editSheet(
        sheetName, read, [](const xlsx::Sheet&, std::size_t) { return true; },
        [&](const xlsx::StreamEnd& streamed) { change(streamed.rest); });
    if (!end || !end->outOfOrder) return;
    // Cells out of order end the stream before the list; the whole read has it.
    if (auto all = editor.readSheet(sheetName, read)) change(*all);
  }

  // Points the hyperlinks of `sheet` whose targets match elsewhere.
  void changeLinks(edit::WorkbookEditor& editor, const std::string& file, const std::string& sheetName,
                   const xlsx::Sheet& sheet) {
    // A cell whose hyperlink is external is done once it has been seen as
    // such: a link that also carries a location (a place in the page it
    // opens) would otherwise be written again as a place in the workbook,
    // the web address its location, and lead nowhere.
    const auto external = sheet.hyperlinkCells(xlsx::HyperlinkKind::External);
    const std::unordered_set<std::string_view> done(external.begin(), external.end());
    for (const auto kind : {xlsx::HyperlinkKind::External, xlsx::HyperlinkKind::Location}) {
      for (const std::string& ref : kind == xlsx::HyperlinkKind::External ? external : sheet.hyperlinkCells(kind)) {
        if (kind == xlsx::HyperlinkKind::Location && done.contains(ref)) continue;
        const auto target = sheet.hyperlinkTarget(ref);
        if (!target || !*target || (*target)->empty() || !pattern_.matches(**target)) continue;
        const std::string replaced = replacement_.replaceAll(pattern_.regex(), **target);
        if (!editor.setCellHyperlink(sheetName, ref, replaced, kind)) {
          writeLine(out_, "Error setting cell hyperlink for ", ref, " on sheet ", sheetName);
          continue;
        }
        writeLine(out_, file, " ", sheetName, " ", ref, " [Hyperlink] ", **target, " -> ", replaced);
      }
    }
  }

  // The writes the walk over a sheet's cells decided on, each the cell
  // (1-based) with its old formula or display text and the new one; the
  // texts back to back in one arena, as a pattern may match most cells.
  class Writes {
   public:
    struct Write {
      std::uint32_t row, col;
      std::size_t at, oldSize, newSize;  // the old text at `at` in the arena, the new one right after
    };
    void add(std::uint32_t row, std::uint32_t col, std::string_view old, std::string_view replaced) {
      writes_.push_back({row, col, texts_.size(), old.size(), replaced.size()});
      texts_ += old;
      texts_ += replaced;
    }
    void clear() {
      writes_.clear();
      texts_.clear();
    }
    [[nodiscard]] const std::vector<Write>& all() const { return writes_; }
    [[nodiscard]] std::string_view oldText(const Write& w) const {
      return std::string_view(texts_).substr(w.at, w.oldSize);
    }
    [[nodiscard]] std::string_view newText(const Write& w) const {
      return std::string_view(texts_).substr(w.at + w.oldSize, w.newSize);
    }

   private:
    std::vector<Write> writes_;
    std::string texts_;
  };

  // The writes for the cells of `piece`, whose rows are the sheet's from
  // `firstRow` (0-based) on, in grid order. Cells that an array formula fills
  // are left to apply, which is given the ranges met so far.
  void decide(const xlsx::Sheet& piece, std::size_t firstRow, Writes& writes) const {
    const xlsx::Grid& grid = piece.grid();
    const auto at = [&](std::size_t r, std::size_t c) {
      return std::pair{static_cast<std::uint32_t>(firstRow + r + 1), static_cast<std::uint32_t>(c + 1)};
    };
    if (options_.formula) {
      for (std::size_t r = 0; r < grid.rowCount(); ++r)
        for (std::size_t c = 0; c < grid.rowLength(r); ++c) {
          const std::string_view formula = piece.formula(r, c);
          if (formula.empty() || !pattern_.matches(formula)) continue;
          const auto [row, col] = at(r, c);
          writes.add(row, col, formula, replacement_.replaceAll(pattern_.regex(), formula));
        }
      return;
    }
    // Formula cells hold computed values.
    xlsx::Sheet::FormulaWalk formulaCells(piece);
    forEachValueMatch(pattern_, grid, [&](const GridPosition& p) {
      if (formulaCells.has(p.r, p.c)) return;
      const auto [row, col] = at(p.r, p.c);
      writes.add(row, col, p.text(), replacement_.replaceAll(pattern_.regex(), p.text()));
    });
  }

  // Makes the writes, each reported through `say` as one line; `ranges` knows
  // the ranges array formulas fill (so far, for a piece).
  void apply(edit::WorkbookEditor& editor, const std::string& file, const std::string& sheetName, const Writes& writes,
             const xlsx::Sheet& ranges, const std::function<void(std::string_view)>& say) const {
    std::string line;
    const auto report = [&](const auto&... pieces) {
      line.clear();
      (line.append(std::string_view(pieces)), ...);
      say(line);
    };
    for (const Writes::Write& w : writes.all()) {
      const std::string_view old = writes.oldText(w), replaced = writes.newText(w);
      // Cells an array formula fills hold computed values too.
      if (!options_.formula && ranges.inComputedRange(w.row - 1, w.col - 1)) continue;
      const auto cell = xlsx::cellName(w.col, w.row);
      if (!cell) continue;
      if (options_.formula) {
        if (!editor.setCellFormula(sheetName, w.col, w.row, replaced)) {
          report("Error setting cell formula for ", *cell, " on sheet ", sheetName);
          continue;
        }
        report(file, " ", sheetName, " ", *cell, " [Formula] ", old, " -> ", replaced);
        continue;
      }
      if (!editor.setCellValue(sheetName, w.col, w.row, replaced)) {
        report("Error setting cell value for ", *cell, " on sheet ", sheetName);
        continue;
      }
      report(file, " ", sheetName, " ", *cell, " [Value] ", old, " -> ", replaced);
    }
  }

  void cells(edit::WorkbookEditor& editor, const std::string& file, const std::string& sheetName) {
    // Value mode needs to know only which cells hold formulas, not their texts.
    const xlsx::ReadOptions read{.formulas = options_.formula, .formulaCells = !options_.formula};
    // Each piece's cells are written while it is at hand, and a big sheet's
    // edited text is passed on as it streams; the report waits for the sheet
    // to have passed in order, since otherwise it is read whole and begun again.
    Writes writes;
    HeldReport held(pathFromUtf8(file).parent_path());
    bool wrote = false;
    std::size_t rangesMet = 0;
    auto end = editor.editSheet(sheetName, read, [&](const xlsx::Sheet& piece, std::size_t firstRow) {
      // A range met only now that reaches back over cells written already
      // may hold some of them: only the whole sheet tells.
      for (; rangesMet < piece.computedRangeCount(); ++rangesMet)
        if (!options_.formula && wrote && piece.computedRangeTop(rangesMet) < firstRow) return false;
      decide(piece, firstRow, writes);
      wrote = wrote || !writes.all().empty();
      apply(editor, file, sheetName, writes, piece, [&](std::string_view line) { held.line(line); });
      writes.clear();
      return !held.failed();
    });
    if (end && !end->outOfOrder && !end->stopped) {
      held.printTo(out_);
      return;
    }
    held = HeldReport();
    if (end) {
      // Cells stored out of order: the whole grid, then the writes.
      auto all = editor.readSheet(sheetName, read);
      if (all) {
        decide(*all, 0, writes);
        apply(editor, file, sheetName, writes, *all, [&](std::string_view line) { out_.line(line); });
        return;
      }
      end = std::unexpected(all.error());
    }
    writeLine(out_, "Error getting rows from sheet ", sheetName, " in file ", file);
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
