#include "access/sheet_stream.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "access/sheet_grid.h"
#include "platform/allocator.h"

namespace celdo {

namespace {

// Text is handed on in pieces of about this size.
constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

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
      // Room for all the held text at once: growing it step by step would copy it over and over.
      if (!width_ && held_.capacity() < options_.holdBytes) {
        reserveOnHugePages(held_, options_.holdBytes + kWriteChunk);
      }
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
      held_ += '\n';
      heldRows_.push_back({held_.size(), len});
      longest_ = std::max(longest_, len);
    }
    if (!width_ && held_.size() >= options_.holdBytes) {
      // Measured only now: most sheets end before.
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
    std::size_t end;     // where the row's line ends in held_, after its line feed
    std::size_t fields;  // its number of cells
  };
  // Pads a row to the grid's width and ends its line, as the whole-grid text does.
  static void endLine(std::string& to, std::size_t len, std::size_t width) {
    if (width > 1) to.append(width - std::max<std::size_t>(len, 1), ',');
    to += '\n';
  }
  // Sends the held rows with the width now known. Rows that need no padding
  // go out as they lie, many lines in one piece.
  bool release(std::size_t width) {
    width_ = width;
    if (!flush()) return false;
    std::size_t from = 0;  // start of the rows not sent yet
    std::string pad;
    for (const HeldRow& row : heldRows_) {
      pad.clear();
      endLine(pad, row.fields, width);
      if (pad.size() == 1) continue;
      if (!send(std::string_view(held_).substr(from, row.end - 1 - from)) || !send(pad)) return false;
      from = row.end;
    }
    if (!send(std::string_view(held_).substr(from))) return false;
    std::string().swap(held_);
    std::vector<HeldRow>().swap(heldRows_);
    return true;
  }
  bool send(std::string_view text) {
    if (text.empty()) return true;
    wrote_ = true;
    if (sink_(text)) return true;
    stopped_ = true;
    return false;
  }
  bool flush() {
    const bool more = send(out_);
    out_.clear();
    return more;
  }
  bool fail(std::string message) {
    error_ = Error{std::move(message)};
    return false;
  }

  const TextSink& sink_;
  const StreamOptions& options_;
  ShapePass widthPass_;
  std::optional<std::size_t> width_;
  std::string held_;  // lines read before the width is known, unpadded, back to back
  std::vector<HeldRow> heldRows_;
  std::size_t longest_ = 0;
  std::string out_;
  bool wrote_ = false, wholeGrid_ = false, stopped_ = false;
  std::optional<Error> error_;
};

}  // namespace

ShapePass::ShapePass(const xlsx::Workbook& book, std::string_view sheetName, unsigned threads)
    : book_(book), sheetName_(sheetName), threads_(threads) {}

Result<xlsx::SheetShape> ShapePass::get() {
  if (!result_) {
    // A handle of its own, as the stream that asks may still hold the archive on its read-ahead thread.
    auto task = book_.sheetShapeTask(sheetName_, {}, threads_ > 1);
    result_ = task ? (*task)(std::stop_token{}) : std::unexpected(task.error());
  }
  return *result_;
}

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
    // Text goes out only once the width pass has seen every cell in order;
    // disorder after that means the file is no longer the one measured.
    if (csv.wroteAny()) return fail("the file changed while it was read");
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
