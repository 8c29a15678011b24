#pragma once
// A sheet's comma-separated text written as the sheet is read, in memory that
// does not grow with the sheet.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "xlsx/workbook.h"

namespace celdo {

// How a sheet is read while it streams.
struct StreamOptions {
  unsigned threads = 1;                           // 1 reads on the calling thread alone
  std::size_t holdBytes = std::size_t{24} << 20;  // text held back while the grid's width is unknown
};

// The shape of a sheet that is being streamed, found by a second reading
// with a handle of its own (inflating ahead on another thread when threads > 1),
// once and only when asked: the stream holds text back until it knows the
// grid's width or that the cells come in order.
class ShapePass {
 public:
  ShapePass(const xlsx::Workbook& book, std::string_view sheetName, unsigned threads);
  // The shape; read on the first call.
  Result<xlsx::SheetShape> get();

 private:
  const xlsx::Workbook& book_;
  std::string_view sheetName_;
  unsigned threads_;
  std::optional<Result<xlsx::SheetShape>> result_;
};

// Receives the text in pieces; false stops the reading (a closed pipe).
using TextSink = std::function<bool(std::string_view)>;

// Hands `sink` the same text getSheetContents gives, as the sheet is read.
// Every line is padded to the widest row, so a sheet whose text outgrows
// holdBytes is measured first by a quick second reading (on its own thread
// when threads > 1); a damaged sheet therefore fails before any text goes out.
// Cells stored out of order are read whole, as getSheetContents does.
Result<void> streamSheetContents(const xlsx::Workbook& book, std::string_view sheetName, bool useFormulas,
                                 const TextSink& sink, StreamOptions options = {});

}  // namespace celdo
