#include "access/sheet_table.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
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
  explicit TableFiller(CellTable table) : table_(std::move(table)) {}
  // Adds the piece's rows, looking its texts up.
  void take(const xlsx::Grid& grid, std::size_t firstRow) {
    takeRows(grid, firstRow, [&](std::size_t r, std::size_t len) {
      for (std::size_t c = 0; c < len; ++c) table_.addCell(grid.cell(r, c));
    });
  }
  // Adds the piece's rows by the ids of its cells in the table's shared
  // texts, found already, in the grid's order.
  void take(const xlsx::Grid& grid, std::size_t firstRow, const std::vector<std::uint32_t>& ids) {
    std::size_t next = 0;
    takeRows(grid, firstRow, [&](std::size_t r, std::size_t len) {
      std::size_t bytes = 0;
      for (std::size_t c = 0; c < len; ++c) bytes += grid.cell(r, c).size();
      table_.addIds(ids.data() + next, len, bytes);
      next += len;
    });
  }
  CellTable& table() { return table_; }

 private:
  template <class AddCells>
  void takeRows(const xlsx::Grid& grid, std::size_t firstRow, AddCells&& addCells) {
    emptyRows_ += firstRow - std::min(firstRow, rows_);
    for (std::size_t r = 0; r < grid.rowCount(); ++r) {
      const std::size_t len = grid.rowLength(r);
      if (len == 0) {
        ++emptyRows_;
        continue;
      }
      for (; emptyRows_ > 0; --emptyRows_) table_.addRow();
      table_.addRow();
      addCells(r, len);
    }
    rows_ = firstRow + grid.rowCount();
  }

  CellTable table_;
  std::size_t rows_ = 0, emptyRows_ = 0;  // rows taken, and empty ones among them not added yet
};

// Pieces of rows handed from the thread that reads a sheet to those that
// add them to its table, so that finding each text's id overlaps the reading.
class PieceQueue {
 public:
  struct Piece {
    xlsx::Grid grid;
    std::size_t firstRow = 0;
    std::size_t number = 0;  // in reading order, from 0
  };
  // Waits for room, then queues the piece.
  void push(xlsx::Grid grid, std::size_t firstRow) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < kDepth; });
    queue_.push_back(Piece{std::move(grid), firstRow, pushed_++});
    ready_.notify_one();
  }
  // No piece comes after those queued.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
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
  std::size_t pushed_ = 0;
  bool closed_ = false;
};

// Lets pieces whose ids were found on several threads into the table one at
// a time, in reading order.
class Turns {
 public:
  // Runs `add` once every piece before `number` has been let in.
  template <class Add>
  void inOrder(std::size_t number, Add&& add) {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return next_ == number; });
    add();
    ++next_;
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::size_t next_ = 0;
};

// The ids that one thread found lately, in front of shared texts: a text
// that repeats within a few thousand rows (a category, a flag, a date) is
// found here, without the lock and the cache misses of the shared look-up.
// One slot per hash, the last text wins it.
class RecentIds {
 public:
  RecentIds() : slots_(kSlots) { arena_.reserve(kArenaBytes); }
  std::uint32_t id(std::string_view text, SharedTexts& texts) {
    if (text.empty()) return 0;
    const std::size_t h = std::hash<std::string_view>{}(text);
    Slot& slot = slots_[h & (kSlots - 1)];
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    if (slot.length == text.size() && slot.tag == tag &&
        std::string_view(arena_).substr(slot.offset, slot.length) == text)
      return slot.id;
    const std::uint32_t id = texts.intern(text);
    if (text.size() > kArenaBytes / 64) return id;
    if (arena_.size() + text.size() > kArenaBytes) {
      arena_.clear();
      std::fill(slots_.begin(), slots_.end(), Slot{});
    }
    slot = Slot{tag, id, static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(text.size())};
    arena_.append(text);
    return id;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0, id = 0, offset = 0, length = 0;
  };
  static constexpr std::size_t kSlots = std::size_t{1} << 14;
  static constexpr std::size_t kArenaBytes = std::size_t{1} << 20;
  std::vector<Slot> slots_;
  std::string arena_;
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
Result<CellTable> readTable(const xlsx::Workbook& book, const std::string& name, bool formula,
                            const TableReading& how) {
  CellTable table = how.texts ? CellTable(how.texts) : CellTable(how.repeats);
  // A cell takes at least 16 bytes of XML; the room is capped where reserving it could fail.
  table.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(how.sheetBytes / 16, std::uint64_t{1} << 28)));
  TableFiller filler(std::move(table));
  const xlsx::ReadOptions options{.formulas = formula};
  Result<xlsx::StreamEnd> end = std::unexpected(Error{""});
  if (how.helpers) {
    PieceQueue queue;
    Turns turns;
    std::vector<std::jthread> adders;
    if (how.texts) {
      // Shared texts take lookups from any thread: several find a piece's
      // ids at once, and the pieces go into the table in order.
      for (unsigned k = 0; k < std::max(how.adders, 1U); ++k)
        adders.emplace_back([&] {
          std::vector<std::uint32_t> ids;
          RecentIds recent;
          while (auto piece = queue.pop()) {
            ids.clear();
            const xlsx::Grid& grid = piece->grid;
            for (std::size_t r = 0; r < grid.rowCount(); ++r)
              for (std::size_t c = 0; c < grid.rowLength(r); ++c) ids.push_back(recent.id(grid.cell(r, c), *how.texts));
            turns.inOrder(piece->number, [&] { filler.take(grid, piece->firstRow, ids); });
          }
        });
    } else {
      adders.emplace_back([&] {
        while (auto piece = queue.pop()) filler.take(piece->grid, piece->firstRow);
      });
    }
    end = book.streamSheet(
        name, options,
        [&](const xlsx::Sheet& piece, std::size_t firstRow) {
          queue.push(pieceCells(piece, formula), firstRow);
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
  if (!end->outOfOrder) {
    // Only exact look-ups serve later, to share the texts with another table.
    if (how.repeats == Repeats::Recent) filler.table().dropLookup();
    return std::move(filler.table());
  }
  auto grid = getSheetData(book, name, formula);
  if (!grid) return std::unexpected(grid.error());
  return CellTable::fromGrid(*grid, how.texts);
}

}  // namespace celdo
