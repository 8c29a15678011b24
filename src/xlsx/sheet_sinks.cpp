#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/reader_internal.h"
#include "xlsx/sheet_sinks_internal.h"

namespace xlsx {

using celdo::Result;

namespace {

// Keeps a formula, or the mere fact of one, as the read options ask.
void keepFormula(Sheet& sheet, const ReadOptions& options, std::uint32_t row, std::uint32_t col,
                 std::string_view formula) {
  if (formula.empty()) return;
  if (options.formulas)
    sheet.setFormula(row - 1, col - 1, std::string(formula));
  else if (options.formulaCells)
    sheet.setFormula(row - 1, col - 1, {});
}

// Builds the whole grid from cells in any order; the common sorted case appends directly.
class GridSink : public CellSink {
 public:
  GridSink(Sheet& sheet, const ReadOptions& options) : sheet_(sheet), grid_(sheet.mutableGrid()), options_(options) {}
  void expect(std::uint64_t xmlBytes) override {
    // Sheet XML spends roughly 30 bytes per cell. Shared strings can make the
    // text larger than the XML that refers to it, so reserve generously: a big
    // reservation that is never written costs address space, not memory, while
    // outgrowing it copies everything read so far.
    const std::uint64_t size = std::min(xmlBytes, kMaxTrustedSize);
    grid_.reserve(static_cast<std::size_t>(size / 30), static_cast<std::size_t>(size / 2));
  }
  bool add(std::uint32_t row, std::uint32_t col, std::string_view text, std::string_view formula) override {
    keepFormula(sheet_, options_, row, col, formula);
    if (!pending_.empty() || outOfOrder(row, col)) {
      if (pending_.empty()) spill();
      pending_.push_back({row, col, seq_++, std::string(text)});
      return true;
    }
    while (grid_.rowCount() < row) grid_.addRow();
    while (grid_.rowLength(row - 1) + 1 < col) grid_.addCell({});
    grid_.addCell(text);
    return true;
  }
  bool finish() override {
    if (pending_.empty()) return true;
    std::sort(pending_.begin(), pending_.end(), [](const Cell& a, const Cell& b) {
      return a.row != b.row ? a.row < b.row : a.col != b.col ? a.col < b.col : a.seq < b.seq;
    });
    grid_ = Grid();
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      // A cell stored twice keeps its last value.
      if (i + 1 < pending_.size() && pending_[i + 1].row == pending_[i].row && pending_[i + 1].col == pending_[i].col)
        continue;
      const Cell& c = pending_[i];
      while (grid_.rowCount() < c.row) grid_.addRow();
      while (grid_.rowLength(c.row - 1) + 1 < c.col) grid_.addCell({});
      grid_.addCell(c.text);
    }
    return true;
  }

 private:
  struct Cell {
    std::uint32_t row, col;
    std::size_t seq;
    std::string text;
  };
  bool outOfOrder(std::uint32_t row, std::uint32_t col) const {
    if (row < grid_.rowCount()) return true;
    return row == grid_.rowCount() && col <= grid_.rowLength(row - 1);
  }
  void spill() {
    // Every position goes, empty ones too: a formula cell with an empty result
    // is present, and padding lies before some present cell anyway.
    for (std::size_t r = 0; r < grid_.rowCount(); ++r)
      for (std::size_t c = 0; c < grid_.rowLength(r); ++c)
        pending_.push_back({static_cast<std::uint32_t>(r + 1), static_cast<std::uint32_t>(c + 1), seq_++,
                            std::string(grid_.cell(r, c))});
  }
  Sheet& sheet_;
  Grid& grid_;
  const ReadOptions& options_;
  std::vector<Cell> pending_;
  std::size_t seq_ = 0;
};

// Hands the rows on in pieces as they fill. A row is complete once a cell of
// a later row arrives, and empty rows are only added in front of a present
// cell, so rows after the last present cell never reach the sink. A cell
// before one already taken ends the stream: the rows it belongs to may have
// been handed on, and only the whole-grid reader can place it.
class RowStreamSink : public CellSink {
 public:
  // `scanned` is where the scan puts the computed ranges; each piece carries those met so far.
  RowStreamSink(const RowSink& sink, const ReadOptions& options, std::size_t pieceBytes, const Sheet& scanned)
      : sink_(sink), options_(options), pieceBytes_(pieceBytes), scanned_(scanned) {
    piece_.mutableGrid().reserve(pieceBytes / 8, pieceBytes + pieceBytes / 4);
  }
  bool add(std::uint32_t row, std::uint32_t col, std::string_view text, std::string_view formula) override {
    if (row < lastRow_ || (row == lastRow_ && col <= lastCol_)) {
      outOfOrder_ = true;
      return false;
    }
    if (row > lastRow_ && piece_.grid().textSize() >= pieceBytes_ && !handOn()) return false;
    lastRow_ = row;
    lastCol_ = col;
    Grid& grid = piece_.mutableGrid();
    const std::size_t r = row - 1 - first_;  // the row's index in the piece
    while (grid.rowCount() <= r) grid.addRow();
    while (grid.rowLength(r) + 1 < col) grid.addCell({});
    grid.addCell(text);
    keepFormula(piece_, options_, static_cast<std::uint32_t>(r + 1), col, formula);
    return true;
  }
  bool finish() override { return piece_.grid().empty() || handOn(); }
  [[nodiscard]] bool outOfOrder() const { return outOfOrder_; }
  [[nodiscard]] bool stopped() const { return stopped_; }

 private:
  bool handOn() {
    if (piece_.computedRangeCount() < scanned_.computedRangeCount()) piece_.catchUpComputedRanges(scanned_);
    if (!sink_(piece_, first_)) {
      stopped_ = true;
      return false;
    }
    first_ += piece_.grid().rowCount();
    piece_.clearCells();
    return true;
  }
  const RowSink& sink_;
  const ReadOptions& options_;
  std::size_t pieceBytes_;
  const Sheet& scanned_;
  Sheet piece_;
  std::size_t first_ = 0;  // the sheet row (0-based) of the piece's first row
  std::uint32_t lastRow_ = 0, lastCol_ = 0;
  bool outOfOrder_ = false, stopped_ = false;
};

// Measures the grid's width. Only a cell right of every present cell so far
// is rendered; order is checked for every cell, present or not, so that an
// in-order answer holds whatever the cells' texts turn out to be.
class ShapeSink : public CellSink {
 public:
  bool wants(std::uint32_t row, std::uint32_t col) override {
    if (row < lastRow_ || (row == lastRow_ && col <= lastCol_)) shape_.inOrder = false;
    lastRow_ = row;
    lastCol_ = col;
    return col > shape_.width;
  }
  [[nodiscard]] bool picks() const override { return true; }
  bool add(std::uint32_t /*row*/, std::uint32_t col, std::string_view /*text*/, std::string_view /*formula*/) override {
    shape_.width = std::max<std::size_t>(shape_.width, col);
    return true;
  }
  [[nodiscard]] const SheetShape& shape() const { return shape_; }

 private:
  SheetShape shape_;
  std::uint32_t lastRow_ = 0, lastCol_ = 0;
};

}  // namespace

Result<Sheet> readWorksheet(const SheetContext& ctx) {
  Sheet sheet;
  GridSink sink(sheet, ctx.options);
  if (auto ok = scanWorksheet(ctx, sheet, sink, false, false); !ok) return std::unexpected(ok.error());
  return sheet;
}

Result<StreamEnd> streamWorksheet(const SheetContext& ctx, const RowSink& sink, const StreamSettings& settings) {
  StreamEnd end;
  RowStreamSink rows(sink, ctx.options, settings.pieceBytes, end.rest);
  if (auto ok = scanWorksheet(ctx, end.rest, rows, true, settings.readAhead, settings.tap, settings.rowStart); !ok)
    return std::unexpected(ok.error());
  end.outOfOrder = rows.outOfOrder();
  end.stopped = rows.stopped();
  return end;
}

Result<SheetShape> worksheetShape(const SheetContext& ctx, bool readAhead) {
  Sheet unused;
  ShapeSink shape;
  if (auto ok = scanWorksheet(ctx, unused, shape, true, readAhead); !ok) return std::unexpected(ok.error());
  return shape.shape();
}

}  // namespace xlsx
