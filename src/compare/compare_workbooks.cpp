#include "compare/compare_workbooks.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "access/csv_lines.h"
#include "access/sheet_grid.h"
#include "access/sheet_table.h"
#include "compare/align_internal.h"
#include "compare/diff_lines_internal.h"
#include "compare/marks_internal.h"
#include "compare/unified_diff_internal.h"
#include "platform/allocator.h"
#include "platform/utf8_path.h"
#include "xlsx/package.h"
#include "xlsx/workbook.h"

namespace celdo {

namespace {

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The lines of the names joined with "\n" plus one more "\n"; the empty
// piece after the last "\n" counts as a line "\n" of its own, so an empty
// list gives two lines "\n".
std::vector<std::string> nameLines(const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  lines.reserve(names.size() + 2);
  for (const auto& name : names) lines.push_back(name + "\n");
  if (names.empty()) lines.emplace_back("\n");
  lines.emplace_back("\n");
  return lines;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The last element of a path, as the file name shown in one-sided tabs.
std::string baseName(std::string_view path) {
  // Windows takes a backslash for a separator as well.
  constexpr std::string_view kSeparators = std::filesystem::path::preferred_separator == '/' ? "/" : "/\\";
  if (path.empty()) return ".";
  while (path.size() > 1 && kSeparators.find(path.back()) != std::string_view::npos) path.remove_suffix(1);
  if (path.size() == 1 && kSeparators.find(path[0]) != std::string_view::npos) return std::string(path);
  const auto slash = path.find_last_of(kSeparators);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Runs `first` on a second thread and `second` on this one when `threads`
// allows, else one after the other; either way the first's result comes
// first, and no thread outlives the call.
template <typename First, typename Second>
auto both(unsigned threads, First&& first, Second&& second) {
  if (threads < 2) {
    auto a = first();
    auto b = second();
    return std::pair(std::move(a), std::move(b));
  }
  auto pending = std::async(std::launch::async, std::forward<First>(first));
  auto b = second();
  return std::pair(pending.get(), std::move(b));
}

// A tab of `cells` cells, made whole now when it is below `linesFrom`.
sheetResult tabOf(std::string title, std::shared_ptr<const LineSource> lines, std::size_t cells,
                  std::size_t linesFrom) {
  if (cells < linesFrom) return sheetResult{std::move(title), joinedText(*lines)};
  return sheetResult{std::move(title), {}, std::move(lines)};
}

std::vector<sheetResult> summaryOnly(std::string content) { return {sheetResult{"Summary", std::move(content)}}; }

// A workbook opened from a file, read through the sheet-grid functions.
class WorkbookSource : public SheetSource {
 public:
  explicit WorkbookSource(const xlsx::Workbook& book) : book_(book) {}
  [[nodiscard]] std::uint64_t sheetBytes(const std::string& name) const override {
    const auto index = book_.findSheet(name);
    return index ? book_.package().declaredSize(book_.sheets()[*index].partName).value_or(0) : 0;
  }
  [[nodiscard]] std::vector<std::string> sheetNames() const override { return book_.sheetNames(); }
  [[nodiscard]] Result<xlsx::Grid> grid(const std::string& name, bool formula) const override {
    return getSheetData(book_, name, formula);
  }
  [[nodiscard]] Result<CellTable> cells(const std::string& name, bool formula, const TableReading& how) const override {
    return readTable(book_, name, formula, how);
  }

 private:
  const xlsx::Workbook& book_;
};

}  // namespace

Result<CellTable> SheetSource::cells(const std::string& name, bool formula, const TableReading& how) const {
  auto read = grid(name, formula);
  if (!read) return std::unexpected(read.error());
  return CellTable::fromGrid(*read, how.texts);
}

SheetDiff compareGrids(const xlsx::Grid& oldGrid, const xlsx::Grid& newGrid, unsigned threads) {
  CellTable oldTable = CellTable::fromGrid(oldGrid), newTable = CellTable::fromGrid(newGrid);
  shareTexts(oldTable, newTable);
  return compareTables(std::make_shared<const CellTable>(std::move(oldTable)),
                       std::make_shared<const CellTable>(std::move(newTable)), threads);
}

// Row pairs from which the changed cells are looked for by several threads.
constexpr std::size_t kRowsPerFinder = 65536;

SheetDiff compareTables(std::shared_ptr<const CellTable> oldTable, std::shared_ptr<const CellTable> newTable,
                        unsigned threads) {
  // The columns of a long sheet take a good part of the rows' time to align.
  auto [cols, rows] = both(
      threads, [&] { return alignColumns(*oldTable, *newTable, threads > 2 ? threads - 2 : 1); },
      [&] { return align(*oldTable, *newTable, kLongTableCells, threads); });
  const std::size_t pairs = rows.size();
  auto lines =
      std::make_shared<const DiffLines>(std::move(oldTable), std::move(newTable), std::move(rows), std::move(cols));
  // Only the changed cells are found now; the lines are made when shown.
  const std::size_t finders = std::clamp<std::size_t>(std::min<std::size_t>(threads, pairs / kRowsPerFinder), 1, 8);
  const std::size_t per = (pairs + finders - 1) / finders;
  std::vector<std::vector<std::string>> cells(finders);
  std::vector<char> changed(finders, 0);
  {
    std::vector<std::jthread> helpers;
    for (std::size_t f = 0; f < finders; ++f) {
      auto find = [&, f] {
        changed[f] = lines->changedCells(f * per, std::min(pairs, (f + 1) * per), cells[f]) ? 1 : 0;
      };
      if (f + 1 < finders) {
        helpers.emplace_back(find);
      } else {
        find();
      }
    }
  }
  SheetDiff out{lines, std::move(cells[0]), changed[0] != 0};
  for (std::size_t f = 1; f < finders; ++f) {
    out.cells.insert(out.cells.end(), std::make_move_iterator(cells[f].begin()),
                     std::make_move_iterator(cells[f].end()));
    out.changed = out.changed || changed[f] != 0;
  }
  return out;
}

std::string sheetNameDifferences(const std::vector<std::string>& oldNames, const std::vector<std::string>& newNames,
                                 const std::string& path1, const std::string& path2) {
  const std::string diff = unifiedDiff(nameLines(oldNames), nameLines(newNames), path1, path2);
  std::string text;
  std::size_t begin = 0;
  while (begin < diff.size()) {
    std::size_t end = diff.find('\n', begin);
    if (end == std::string::npos) end = diff.size();
    const std::string_view piece = std::string_view(diff).substr(begin, end - begin);
    begin = end + 1;
    if (piece.empty() || startsWith(piece, "---") || startsWith(piece, "+++") || startsWith(piece, "@@")) continue;
    std::string_view colour;
    if (piece.front() == '-') {
      colour = kOld;
    } else if (piece.front() == '+') {
      colour = kNew;
    } else {
      continue;
    }
    if (!text.empty()) text += '\n';
    text += colour;
    text += piece;
    text += kEnd;
  }
  return text;
}

std::vector<sheetResult> compareSources(const SheetSource& oldBook, const SheetSource& newBook,
                                        const std::string& path1, const std::string& path2,
                                        const CompareOptions& options) {
  const std::vector<std::string> oldNames = sorted(oldBook.sheetNames());
  const std::vector<std::string> newNames = sorted(newBook.sheetNames());
  const std::string nameDiff =
      options.name.empty() ? sheetNameDifferences(oldNames, newNames, path1, path2) : std::string();
  const std::set<std::string> oldSet(oldNames.begin(), oldNames.end());
  const std::set<std::string> newSet(newNames.begin(), newNames.end());

  std::vector<std::string> names;
  if (!options.name.empty()) {
    if (!oldSet.contains(options.name) && !newSet.contains(options.name))
      return summaryOnly("\nSheet " + options.name + " does not exist in either file.");
    names.push_back(options.name);
  } else {
    names = oldNames;
    for (const auto& name : newNames)
      if (!oldSet.contains(name)) names.push_back(name);
  }

  std::vector<sheetResult> tabs;
  std::vector<modifiedSheet> modified;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (options.progress)
      options.progress("Comparing sheet " + name + " (" + std::to_string(i + 1) + " of " +
                       std::to_string(names.size()) + ")");
    const bool inOld = oldSet.contains(name), inNew = newSet.contains(name);
    if (inOld && inNew) {
      // Each book is read by one thread at a time: the old one on the helper,
      // the new one here, each inflating ahead on a thread of its own when
      // there are enough. Streamed into tables, both sides fit at once.
      const std::uint64_t bytes = oldBook.sheetBytes(name) + newBook.sheetBytes(name);
      const bool big = bytes >= options.parallelFrom;
      const unsigned threads = big ? options.threads : 1;
      // Each side then keeps a reader, an inflater and its adders busy, and
      // both put their texts into one pool, from several threads each, so
      // that they share their ids as they are read, each text held once.
      const bool helpers = threads >= 6 && bytes >= options.helpersFrom;
      const TableReading how{.helpers = helpers,
                             .texts = helpers ? std::make_shared<SharedTexts>() : nullptr,
                             .adders = std::clamp((threads - 4) / 2, 1U, 6U),
                             .sheetBytes = std::max(oldBook.sheetBytes(name), newBook.sheetBytes(name))};
      auto [oldTable, newTable] = both(
          threads, [&] { return oldBook.cells(name, options.formula, how); },
          [&] { return newBook.cells(name, options.formula, how); });
      // A sheet that cannot be read on either side is left out without a word.
      if (!oldTable || !newTable) continue;
      if (how.texts) {
        // The look-up is done with; the alignment can have its memory.
        how.texts->finish();
        releaseFreedMemory();
      }
      shareTexts(*oldTable, *newTable, threads);
      // Aligning the rows beside the columns needs no more memory than one
      // after the other, so it pays from far less text than reading does.
      const bool bigTables = oldTable->cellBytes() + newTable->cellBytes() >= options.parallelFrom / 16;
      const std::size_t width = std::max(oldTable->width(), newTable->width());
      SheetDiff diff = compareTables(std::make_shared<const CellTable>(std::move(*oldTable)),
                                     std::make_shared<const CellTable>(std::move(*newTable)),
                                     big || bigTables ? options.threads : 1);
      if (!diff.changed) continue;
      modified.push_back(modifiedSheet{name, std::move(diff.cells)});
      // Counted before the lines are handed on: arguments are evaluated in no set order.
      const std::size_t cells = diff.lines->lineCount() * width;
      tabs.push_back(
          tabOf(std::string(kChanged) + name + std::string(kEnd), std::move(diff.lines), cells, options.linesFrom));
    } else {
      // The sheet's text as cat shows it, from its table.
      const SheetSource& book = inOld ? oldBook : newBook;
      const std::uint64_t bytes = book.sheetBytes(name);
      auto table = book.cells(name, options.formula,
                              {.helpers = options.threads >= 3 && bytes >= options.helpersFrom,
                               .repeats = Repeats::Recent,
                               .sheetBytes = bytes});
      std::string title =
          std::string(inOld ? kOld : kNew) + baseName(inOld ? path1 : path2) + " : " + name + std::string(kEnd);
      if (!table) {
        tabs.push_back(sheetResult{std::move(title), {}});
        continue;
      }
      const std::size_t cells = table->rowCount() * table->width();
      tabs.push_back(
          tabOf(std::move(title), std::make_shared<const CsvLines>(std::move(*table)), cells, options.linesFrom));
    }
  }

  std::string summary;
  if (!nameDiff.empty()) summary += "\n[Sheet Differences]\n\n" + nameDiff + "\n";
  if (!modified.empty()) {
    summary += "\n[Modified Sheets (Cell Differences)]\n\n";
    std::stable_sort(modified.begin(), modified.end(),
                     [](const modifiedSheet& x, const modifiedSheet& y) { return x.name < y.name; });
    for (const auto& sheet : modified) {
      summary += kChanged;
      summary += sheet.name;
      summary += ": ";
      for (std::size_t k = 0; k < sheet.cells.size(); ++k) {
        if (k > 0) summary += ", ";
        summary += sheet.cells[k];
      }
      summary += kEnd;
      summary += '\n';
    }
  }
  if (!summary.empty()) tabs.insert(tabs.begin(), sheetResult{"Summary", std::move(summary)});
  return tabs;
}

std::vector<sheetResult> compareExcelFiles(const std::string& path1, const std::string& path2,
                                           const CompareOptions& options) {
  // Declared in this order so that the second workbook is closed first.
  if (options.progress) options.progress("Opening " + path1 + " and " + path2);
  // Opened in turn: opening reads little, and the zip library's time
  // conversions go through the C library's time-zone state, whose lock the
  // thread sanitizer cannot see.
  auto first = xlsx::Workbook::open(pathFromUtf8(path1));
  if (!first) return summaryOnly("\nError opening file " + path1);
  auto second = xlsx::Workbook::open(pathFromUtf8(path2));
  if (!second) return summaryOnly("\nError opening file " + path2);
  return compareSources(WorkbookSource(*first), WorkbookSource(*second), path1, path2, options);
}

}  // namespace celdo
