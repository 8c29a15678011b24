#pragma once
// Batches of raw cells that worker threads render while the worksheet scan
// parses on; the scan hands the rendered batches to its sink itself, in
// order. Not for use outside src/xlsx.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "platform/worker_pool.h"
#include "xlsx/cell_markup_internal.h"

namespace xlsx {

// Where a batched cell's shown text comes from.
enum class ShownFrom : std::uint8_t { Local, Rendered };

// One wanted cell of a batch, as the scan keeps it for handing on.
struct BatchCell {
  std::uint32_t row;
  std::uint32_t textSize;     // of the shown text in `local`, when it is made there
  std::uint32_t formulaSize;  // of the formula in `local`, after the text; unless `shift`
  std::uint16_t col;
  ShownFrom shown;
  bool shift;  // the formula is a shared one's first text, moved by a worker
};

// A cell whose text a worker renders or whose formula it moves. Its raw
// value, then the formula to move when `shift`, lie in `workBytes`.
struct WorkCell {
  std::uint32_t cell;  // its index in `cells`
  std::uint32_t style;
  std::uint32_t valueSize, formulaSize;
  std::int32_t shiftRows, shiftCols;
  CellType type;
  bool render;  // the shown text is rendered, not made by the scan
  bool shift;
};

// A row's start tag, `number`, at `at` in the part's text.
struct RowStartMark {
  std::size_t before;  // the index in `cells` of the first cell after it
  std::uint32_t number;
  std::uint64_t at;
};

// The range an array or data-table formula fills, 0-based and inclusive.
struct FilledRangeMark {
  std::size_t before;  // the index in `cells` of the first cell after it
  std::size_t row1, col1, row2, col2;
};

// What the scan met between the cells of a batch, to be handed on in its place among them.
using BatchMark = std::variant<RowStartMark, FilledRangeMark>;

// The index in `cells` of the first cell after the mark.
inline std::size_t markBefore(const BatchMark& m) {
  return std::visit([](const auto& mark) { return mark.before; }, m);
}

// A cell of a span that carries a shared formula the scan must know of: a
// group's first text (`first`), which later cells take up, or a later
// cell whose group began before the span, which the scan resolves.
struct SharedFormulaCell {
  std::uint32_t cell;  // its index in `cells`
  std::uint32_t si;
  bool first;
};

// Cells the scan has read. The texts that are quick to make the scan makes
// itself, into `local`, which no worker touches; only the rest cross to a
// worker, as `work`, and back, as `out`: moving a short text between cores
// costs more than making it on the scanning thread.
// Batches sit apart in memory: a worker appending to one while the scan
// fills the next would otherwise share cache lines with it.
struct alignas(128) CellBatch {
  // Filled by the scan.
  std::vector<BatchCell> cells;
  std::string local;  // for each cell in turn: its text when made here, then its formula unless moved
  std::vector<BatchMark> marks;
  std::vector<WorkCell> work;
  std::string workBytes;
  // Or, instead of cells, whole rows of the part's text, from `spanAt` on,
  // which the worker parses into the fields above itself.
  std::string span;
  std::uint64_t spanAt = 0;
  std::vector<SharedFormulaCell> shared;  // filled by the worker, in cell order
  // Filled by the worker: for each work cell in turn, its rendered text and
  // then its moved formula, back to back, their sizes in `sizes`; up to the
  // first cell that fails (errorAt, an index in `cells`), if any.
  std::string out;
  std::vector<std::uint32_t> sizes;
  std::optional<celdo::Error> error;
  std::size_t errorAt = 0;
  // For a span: how much of it the worker took, whole rows only (the scan
  // reads the rest itself), the number of the last row taken, if any, and
  // the column of that row's last cell (0 when it has none).
  std::size_t spanTaken = 0;
  std::optional<std::uint32_t> lastRow;
  std::uint32_t lastCol = 0;
  bool rendered = false;  // under the renderer's lock

  // Holds nothing, its buffers kept for reuse.
  void clear();
};

// A bounded set of batches and the threads that render them. Only the
// scanning thread calls it; batches come back in the order given.
class BatchRenderer {
 public:
  // `render` runs on up to `workers` threads, one batch at a time each.
  BatchRenderer(std::function<void(CellBatch&)> render, unsigned workers);
  BatchRenderer(const BatchRenderer&) = delete;
  BatchRenderer& operator=(const BatchRenderer&) = delete;
  // Stops the workers, each once the batch it renders is done.
  ~BatchRenderer();

  // The batch being filled; a free one is taken when there is none.
  CellBatch& filling();
  // Whether the batch being filled holds anything.
  [[nodiscard]] bool hasFilling() const { return filling_ != nullptr; }
  // Hands the batch being filled to the workers.
  void submit();
  // Whether filling() can take a batch without waiting for one to be delivered.
  [[nodiscard]] bool hasFree() const { return !free_.empty(); }
  // The oldest batch given and not yet released, once rendered; null when
  // none is given, or when it is not rendered yet and `wait` is false.
  CellBatch* oldest(bool wait);
  // Frees the batch oldest() returned, its cells delivered.
  void release();

 private:
  // A worker's turn: renders the oldest batch no worker has taken.
  void renderNext();

  std::function<void(CellBatch&)> render_;
  std::vector<std::unique_ptr<CellBatch>> batches_;
  std::vector<CellBatch*> free_;  // only the scanning thread touches these two
  CellBatch* filling_ = nullptr;
  std::mutex mutex_;
  // A plain condition variable and a flag: the stop-token wait of
  // condition_variable_any was seen to hang under Wine.
  std::condition_variable done_;
  bool stopping_ = false;          // under mutex_
  std::deque<CellBatch*> queued_;  // given, waiting for a worker
  std::deque<CellBatch*> given_;   // given and not released, oldest first
  celdo::WorkerPool pool_;         // last: joined before the batches it may still be rendering go
};

}  // namespace xlsx
