#include "access/sheet_stream.h"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "access/sheet_grid.h"

namespace celdo {

namespace {

// Text is handed on in pieces of about this size.
constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

// The grid's width as a quick second reading finds it, started when the text
// held back grows large; with threads > 1 it reads while the stream goes on.
class WidthPass {
 public:
  WidthPass(const xlsx::Workbook& book, std::string_view sheetName, unsigned threads)
      : book_(book), sheetName_(sheetName), threads_(threads) {}

  // Starts the reading on its own thread, when threads allow and it has not started.
  void start() {
    if (started_ || threads_ < 2) return;
    started_ = true;
    auto task = book_.sheetShapeTask(sheetName_);
    if (!task) {
      result_ = std::unexpected(task.error());
      return;
    }
    thread_ = std::jthread(
        [this, task = std::move(*task)](std::stop_token stop) mutable { result_ = task(std::move(stop)); });
  }
  // Waits for the shape, reading it here when no thread does.
  Result<xlsx::SheetShape> get() {
    if (!started_) {
      started_ = true;
      auto task = book_.sheetShapeTask(sheetName_);
      if (!task) return std::unexpected(task.error());
      result_ = (*task)(std::stop_token{});
    }
    if (thread_.joinable()) thread_.join();
    return *result_;
  }

 private:
  const xlsx::Workbook& book_;
  std::string_view sheetName_;
  unsigned threads_;
  bool started_ = false;
  std::optional<Result<xlsx::SheetShape>> result_;
  std::jthread thread_;  // last: a stop request and join come before the members above go
};

class CsvStream {
 public:
  CsvStream(const xlsx::Workbook& book, std::string_view sheetName, const TextSink& sink, const StreamOptions& options)
      : sink_(sink), options_(options), widthPass_(book, sheetName, options.threads) {}

  // Takes one piece of rows; false stops the reading.
  bool rows(const xlsx::Sheet& piece, bool useFormulas) {
    const xlsx::Grid& grid = piece.grid();
    for (std::size_t r = 0; r < grid.rowCount(); ++r) {
      const std::size_t len = grid.rowLength(r);
      if (width_ && len > *width_) return fail("the file changed while it was read");
      std::string& to = width_ ? out_ : held_;
      for (std::size_t c = 0; c < len; ++c) {
        if (c > 0) to += ',';
        const std::string_view formula = useFormulas ? piece.formula(r, c) : std::string_view{};
        appendCSVField(to, formula.empty() ? grid.cell(r, c) : formula);
      }
      if (width_) {
        endLine(out_, len, *width_);
        if (out_.size() >= kWriteChunk && !flush()) return false;
        continue;
      }
      heldRows_.push_back({held_.size(), len});
      longest_ = std::max(longest_, len);
    }
    if (!width_ && held_.size() >= options_.holdBytes / 2) widthPass_.start();
    if (!width_ && held_.size() >= options_.holdBytes) {
      auto shape = widthPass_.get();
      if (!shape) return fail(shape.error().message);
      if (!shape->inOrder) {
        wholeGrid_ = true;
        return false;
      }
      if (shape->width < longest_) return fail("the file changed while it was read");
      if (!release(shape->width)) return false;
    }
    return true;
  }

  // After the last piece: the held text goes out with the width it showed.
  bool finish() { return (width_ || release(longest_)) && flush(); }

  [[nodiscard]] bool wroteAny() const { return wrote_; }
  [[nodiscard]] bool wantsWholeGrid() const { return wholeGrid_; }
  [[nodiscard]] bool stopped() const { return stopped_; }
  [[nodiscard]] const std::optional<Error>& error() const { return error_; }

 private:
  struct HeldRow {
    std::size_t end;     // where the row's text ends in held_
    std::size_t fields;  // its number of cells
  };
  // Pads a row to the grid's width and ends its line, as the whole-grid text does.
  static void endLine(std::string& to, std::size_t len, std::size_t width) {
    if (width > 1) to.append(width - std::max<std::size_t>(len, 1), ',');
    to += '\n';
  }
  bool release(std::size_t width) {
    width_ = width;
    std::size_t begin = 0;
    for (const HeldRow& row : heldRows_) {
      out_.append(held_, begin, row.end - begin);
      endLine(out_, row.fields, width);
      begin = row.end;
      if (out_.size() >= kWriteChunk && !flush()) return false;
    }
    std::string().swap(held_);
    std::vector<HeldRow>().swap(heldRows_);
    return true;
  }
  bool flush() {
    if (out_.empty()) return true;
    wrote_ = true;
    const bool more = sink_(out_);
    out_.clear();
    if (!more) stopped_ = true;
    return more;
  }
  bool fail(std::string message) {
    error_ = Error{std::move(message)};
    return false;
  }

  const TextSink& sink_;
  const StreamOptions& options_;
  WidthPass widthPass_;
  std::optional<std::size_t> width_;
  std::string held_;  // rows read before the width is known, unpadded, back to back
  std::vector<HeldRow> heldRows_;
  std::size_t longest_ = 0;
  std::string out_;
  bool wrote_ = false, wholeGrid_ = false, stopped_ = false;
  std::optional<Error> error_;
};

}  // namespace

Result<void> streamSheetContents(const xlsx::Workbook& book, std::string_view sheetName, bool useFormulas,
                                 const TextSink& sink, StreamOptions options) {
  CsvStream csv(book, sheetName, sink, options);
  const xlsx::ReadOptions read{.formulas = useFormulas};
  const xlsx::StreamSettings settings{.readAhead = options.threads > 1};
  auto end = book.streamSheet(
      sheetName, read, [&](const xlsx::Sheet& piece, std::size_t) { return csv.rows(piece, useFormulas); }, settings);
  if (!end) return std::unexpected(end.error());
  if (csv.stopped()) return {};
  if (csv.error()) return std::unexpected(*csv.error());
  if (end->outOfOrder || csv.wantsWholeGrid()) {
    // Nothing went out: text is held until the width pass has seen every cell in order.
    auto grid = getSheetData(book, sheetName, useFormulas);
    if (!grid) return std::unexpected(grid.error());
    bool more = true;
    writeCsv(*grid, [&](std::string_view piece) {
      if (more) more = sink(piece);
    });
    return {};
  }
  csv.finish();
  return {};
}

}  // namespace celdo
