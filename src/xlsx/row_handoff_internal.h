#pragma once
// The scan's hand-off of cells and whole rows to worker threads, their way
// back to the sink in the order they were read, and the take-back of rows a
// worker could not parse.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "base/error.h"
#include "xlsx/cell_batches_internal.h"
#include "xlsx/cell_text_internal.h"
#include "xlsx/sheet_scan_internal.h"
#include "xlsx/workbook.h"
#include "xml/scanner.h"

namespace xlsx {

// Where the scan stands: the row it is in and the last column used in it.
struct ScanPlace {
  std::uint32_t row = 0, col = 0;
};

// The batches on their way through the workers, from the scanning thread's side.
class RowHandoff {
 public:
  // Starts `workers` threads; `place` is moved on past the rows they take,
  // and `stop` set once the sink asks to stop (both the scan's own).
  RowHandoff(const SheetContext& ctx, CellRenderer& render, CellSink& sink, Sheet& sheet,
             const std::function<void(std::uint32_t, std::uint64_t)>& rowStart, unsigned workers, ScanPlace& place,
             bool& stop);
  RowHandoff(const RowHandoff&) = delete;
  RowHandoff& operator=(const RowHandoff&) = delete;

  // Puts a wanted cell in the batch being filled; hands the batch on once it is full.
  celdo::Result<void> addCell(const RawCell& cell);
  // Tells of a row's start tag, after every cell before it.
  celdo::Result<void> addRowStart(std::uint32_t number, std::uint64_t at);
  // Gives the sheet the range an array or data-table formula fills, after every cell before it.
  celdo::Result<void> addFilledRange(std::size_t row1, std::size_t col1, std::size_t row2, std::size_t col2);
  // Whether the rows after a row that ended at `offset` in the text may go to the workers.
  [[nodiscard]] bool mayHandOn(std::uint64_t offset) const { return spans_ && offset >= serialUntil_; }
  // Hands the whole rows that come next to the workers to parse, from
  // between two rows; the cells read before go first.
  celdo::Result<void> handRowsOn(xml::XmlScanner& xml);
  // Whether rows a worker could not take wait to be read by the scan.
  [[nodiscard]] bool takingBack() const { return resync_.has_value(); }
  // A scanner over the rows a worker could not take, what was handed on
  // after them, then the rest of `at`; null when none wait. It lives as long as this.
  xml::XmlScanner* takeBack(xml::XmlScanner& at);
  // Hands on every cell read so far, unless the sink stops the scan first.
  celdo::Result<void> drain();

 private:
  // Puts a mark in the batch being filled; hands the batch on once it holds many.
  celdo::Result<void> addMark(const BatchMark& mark);
  // Hands the cells of the rendered batches on in order, waiting for one
  // when `wait` or when no batch is free to fill.
  celdo::Result<void> deliverRendered(bool wait);
  // Hands a rendered batch's cells, row starts and ranges on, in the order they were read.
  celdo::Result<void> deliver(const CellBatch& b);

  const SheetContext& ctx_;
  CellRenderer& render_;
  CellSink& sink_;
  Sheet& sheet_;
  const std::function<void(std::uint32_t, std::uint64_t)>& rowStart_;
  ScanPlace& place_;
  bool& stop_;
  std::unique_ptr<BatchRenderer> batches_;  // gone once a batch failed
  bool spans_ = false;                      // the workers parse rows too
  // Where the scan may next hand rows on, and how far it reads alone after the workers fail.
  std::uint64_t serialUntil_ = 0, serialStretch_ = 0;
  // Where the rows a worker could not take begin, and their text.
  struct Resync {
    std::string text;
    std::uint64_t at;
  };
  std::optional<Resync> resync_;
  // What takeBack() made, each scanner reading through the one before it.
  std::vector<std::unique_ptr<celdo::ByteSource>> returned_;
  std::vector<std::unique_ptr<xml::XmlScanner>> scanners_;
};

}  // namespace xlsx
