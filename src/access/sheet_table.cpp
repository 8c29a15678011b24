#include "access/sheet_table.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "access/sheet_grid.h"
#include "xlsx/grid.h"

namespace celdo {
namespace {

// Rows of a streamed sheet as they are added to a table: the empty ones are
// held back until a row with cells follows, as a grid ends at its last
// present cell.
class TableFiller {
 public:
  explicit TableFiller(Repeats repeats) : table_(repeats) {}
  void take(const xlsx::Grid& grid, std::size_t firstRow) {
    emptyRows_ += firstRow - std::min(firstRow, rows_);
    for (std::size_t r = 0; r < grid.rowCount(); ++r) {
      const std::size_t len = grid.rowLength(r);
      if (len == 0) {
        ++emptyRows_;
        continue;
      }
      for (; emptyRows_ > 0; --emptyRows_) table_.addRow();
      table_.addRow();
      for (std::size_t c = 0; c < len; ++c) table_.addCell(grid.cell(r, c));
    }
    rows_ = firstRow + grid.rowCount();
  }
  CellTable& table() { return table_; }

 private:
  CellTable table_;
  std::size_t rows_ = 0, emptyRows_ = 0;  // rows taken, and empty ones among them not added yet
};

// Pieces of rows handed from the thread that reads a sheet to the one that
// adds them to its table, so that finding each text's id overlaps the reading.
class PieceQueue {
 public:
  struct Piece {
    xlsx::Grid grid;
    std::size_t firstRow = 0;
  };
  // Waits for room, then queues the piece.
  void push(Piece piece) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < kDepth; });
    queue_.push_back(std::move(piece));
    ready_.notify_one();
  }
  // No piece comes after those queued.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  // The next piece; nullopt once the queue is closed and empty.
  std::optional<Piece> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return std::nullopt;
    Piece piece = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return piece;
  }

 private:
  static constexpr std::size_t kDepth = 16;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Piece> queue_;
  bool closed_ = false;
};

// The cells of a piece as the comparison sees them: formula texts in place
// of values when `formula` is set.
xlsx::Grid pieceCells(const xlsx::Sheet& piece, bool formula) {
  const xlsx::Grid& grid = piece.grid();
  if (!formula) return grid;
  xlsx::Grid out;
  out.reserve(grid.rowCount() * std::max<std::size_t>(grid.width(), 1), grid.textSize());
  for (std::size_t r = 0; r < grid.rowCount(); ++r) {
    out.addRow();
    for (std::size_t c = 0; c < grid.rowLength(r); ++c) {
      const std::string_view text = piece.formula(r, c);
      out.addCell(text.empty() ? grid.cell(r, c) : text);
    }
  }
  return out;
}

}  // namespace

// Only the distinct texts and the ids stay, never the whole sheet's XML
// or a grid of it.
Result<CellTable> readTable(const xlsx::Workbook& book, const std::string& name, bool formula, bool helpers,
                            Repeats repeats) {
  TableFiller filler(repeats);
  const xlsx::ReadOptions options{.formulas = formula};
  Result<xlsx::StreamEnd> end = std::unexpected(Error{""});
  if (helpers) {
    PieceQueue queue;
    std::jthread adder([&] {
      while (auto piece = queue.pop()) filler.take(piece->grid, piece->firstRow);
    });
    end = book.streamSheet(
        name, options,
        [&](const xlsx::Sheet& piece, std::size_t firstRow) {
          queue.push({pieceCells(piece, formula), firstRow});
          return true;
        },
        xlsx::StreamSettings{.readAhead = true});
    queue.close();
  } else {
    end = book.streamSheet(name, options, [&](const xlsx::Sheet& piece, std::size_t firstRow) {
      if (formula) {
        filler.take(pieceCells(piece, formula), firstRow);
      } else {
        filler.take(piece.grid(), firstRow);
      }
      return true;
    });
  }
  if (!end) return std::unexpected(end.error());
  if (!end->outOfOrder) return std::move(filler.table());
  auto grid = getSheetData(book, name, formula);
  if (!grid) return std::unexpected(grid.error());
  return CellTable::fromGrid(*grid);
}

}  // namespace celdo
