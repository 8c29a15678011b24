#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "access/discovery.h"
#include "access/sheet_stream.h"
#include "commands/output.h"
#include "commands/pattern.h"
#include "commands/run.h"
#include "commands/targets.h"
#include "platform/threads.h"
#include "xlsx/cell_ref.h"
#include "xlsx/workbook.h"

namespace celdo {

namespace {

class Search {
 public:
  Search(const Pattern& pattern, const GrepOptions& options, Output& out, unsigned threads)
      : pattern_(pattern), options_(options), out_(out), threads_(threads) {}

  void workbook(const std::string& file) {
    auto book = xlsx::Workbook::open(file);
    if (!book) {
      writeLine(out_, "Error opening file ", file);
      return;
    }
    for (const std::string& name : book->sheetNames()) {
      if (!sheet(file, *book, name)) writeLine(out_, "Error getting rows from sheet ", name, " in file ", file);
      // A finished sheet reaches the reader at once, so a long search shows its hits as it goes.
      if (!out_.flush()) return;
    }
  }

 private:
  // Lines held back before they may go out; beyond this much, the sheet is
  // first checked whole (see sheet()).
  static constexpr std::size_t kHoldBytes = std::size_t{16} << 20;

  // Searches one sheet as it streams; false when it cannot be read. Hits
  // are held back while they are few: a damaged sheet then reports its error
  // alone, the hyperlink hits, found at the sheet's end, come first, and
  // cells stored out of order can still be read whole and searched in grid
  // order. Past kHoldBytes a second quick reading checks the order and the
  // data, and the lines go out as they are found.
  bool sheet(const std::string& file, const xlsx::Workbook& book, const std::string& name) {
    const xlsx::ReadOptions read{.formulas = options_.formula, .hyperlinks = options_.hyperlink};
    std::string held;
    bool direct = false, whole = false, failed = false;
    ShapePass shape(book, name, threads_);
    auto end = book.streamSheet(
        name, read,
        [&](const xlsx::Sheet& piece, std::size_t firstRow) {
          cells(held, file, name, piece, firstRow);
          if (!direct && !options_.hyperlink && held.size() >= kHoldBytes) {
            const auto checked = shape.get();
            if (!checked) failed = true;
            if (!checked || !checked->inOrder) {
              whole = checked.has_value();
              return false;
            }
            direct = true;
          }
          if (direct) {
            out_.write(held);
            held.clear();
            return !out_.closed();
          }
          return true;
        },
        xlsx::StreamSettings{.readAhead = threads_ > 1});
    if (!end || failed) return false;
    if (whole || end->outOfOrder) {
      auto all = book.readSheet(name, read);
      if (!all) return false;
      held.clear();
      if (options_.hyperlink) hyperlinks(file, name, *all);
      cells(held, file, name, *all, 0);
      out_.write(held);
      return true;
    }
    if (options_.hyperlink) hyperlinks(file, name, end->rest);
    out_.write(held);
    return true;
  }

  void hyperlinks(const std::string& file, const std::string& sheetName, const xlsx::Sheet& sheet) {
    for (const auto kind : {xlsx::HyperlinkKind::External, xlsx::HyperlinkKind::Location}) {
      for (const std::string& ref : sheet.hyperlinkCells(kind)) {
        const auto target = sheet.hyperlinkTarget(ref);
        if (!target || !*target || (*target)->empty() || !pattern_.matches(**target)) continue;
        writeLine(out_, file, " ", sheetName, " ", ref, " [Hyperlink] ", **target);
      }
    }
  }

  // A grid position in row order; rows without positions are passed over.
  struct Position {
    const xlsx::Grid& grid;
    std::size_t r = 0, c = 0;
    explicit Position(const xlsx::Grid& g) : grid(g) { settle(); }
    [[nodiscard]] bool valid() const { return r < grid.rowCount(); }
    [[nodiscard]] std::string_view text() const { return grid.cell(r, c); }
    void next() {
      ++c;
      settle();
    }
    void finish() { r = grid.rowCount(); }

   private:
    void settle() {
      while (r < grid.rowCount() && c >= grid.rowLength(r)) {
        ++r;
        c = 0;
      }
    }
  };

  // Where the hit lines of a piece of a sheet go.
  struct Hits {
    std::string& to;
    const std::string& file;
    const std::string& sheetName;
    std::size_t firstRow;  // the sheet row (0-based) of the piece's first row
  };

  void cells(std::string& to, const std::string& file, const std::string& sheetName, const xlsx::Sheet& sheet,
             std::size_t firstRow) {
    const Hits hits{to, file, sheetName, firstRow};
    Position at(sheet.grid());
    if (!options_.formula && pattern_.contextFree()) valuesInOnePass(hits, at);
    for (; at.valid(); at.next()) {
      std::string_view text = at.text();
      std::string_view kind = " [Value] ";
      if (options_.formula) {
        if (const std::string_view f = sheet.formula(at.r, at.c); !f.empty()) {
          text = f;
          kind = " [Formula] ";
        }
      }
      if (pattern_.matches(text)) hit(hits, at, kind, text);
    }
  }

  // The grid keeps its texts end to end in row order, so one search over all
  // of them leads straight to the next cell that can hold a match; only that
  // cell is then tested on its own. Most cells are never looked at, which
  // matters when hits are rare. Stops early, leaving `at` for the cell-by-cell
  // walk, should a text ever lie elsewhere than right after the one before.
  void valuesInOnePass(const Hits& hits, Position& at) {
    if (!at.valid()) return;
    const xlsx::Grid& grid = at.grid;
    const std::size_t lastRow = grid.rowCount() - 1;
    const char* const base = at.text().data();
    const std::string_view lastCell = grid.cell(lastRow, grid.rowLength(lastRow) - 1);
    const std::string_view all(base, static_cast<std::size_t>(lastCell.data() + lastCell.size() - base));
    std::size_t begin = 0;  // offset of the text at `at`
    // Moves to the next cell; false when the walk ends or must go on cell by cell.
    const auto advance = [&] {
      const std::size_t end = begin + at.text().size();
      at.next();
      if (!at.valid() || at.text().data() != base + end) return false;
      begin = end;
      return true;
    };
    while (true) {
      const auto match = pattern_.find(all, begin);
      if (!match) {
        at.finish();
        return;
      }
      // Cells that end before the match starts cannot hold one.
      while (begin + at.text().size() < match->first)
        if (!advance()) return;
      if (match->second <= begin + at.text().size()) {
        // A match that lies inside the cell is one of the cell itself.
        hit(hits, at, " [Value] ", at.text());
        if (!advance()) return;
        continue;
      }
      // The match runs on into later cells. Each cell it covers is tested on
      // its own and the search resumes after them, so no text is searched
      // twice however far a pattern like a.*b reaches.
      do {
        if (pattern_.matches(at.text())) hit(hits, at, " [Value] ", at.text());
        if (!advance()) return;
      } while (begin < match->second);
    }
  }

  static void hit(const Hits& hits, const Position& at, std::string_view kind, std::string_view text) {
    // Names are formed only for hits: most positions never need one.
    const auto cell =
        xlsx::cellName(static_cast<std::uint32_t>(at.c + 1), static_cast<std::uint32_t>(hits.firstRow + at.r + 1));
    if (!cell) return;
    for (const std::string_view piece :
         {std::string_view(hits.file), std::string_view(" "), std::string_view(hits.sheetName), std::string_view(" "),
          std::string_view(*cell), kind, text, std::string_view("\n")})
      hits.to.append(piece);
  }

  const Pattern& pattern_;
  const GrepOptions& options_;
  Output& out_;
  unsigned threads_;
};

}  // namespace

int runGrep(const Args& args, const GrepOptions& options) {
  Output out;
  const auto pattern = Pattern::compile(args.at(0), options.ignoreCase);
  if (!pattern) {
    writeLine(out, "Error compiling regex: ", pattern.error().message);
    return 1;
  }
  const auto files = targetFiles(out, args.at(1), options.recursive);
  if (!files) return 1;
  Search search(*pattern, options, out, threadBudget());
  forEachTarget(out, *files, "Searching", [&](const std::string& file) {
    search.workbook(file);
    return out.flush();
  });
  return finishOutput(out);
}

}  // namespace celdo
