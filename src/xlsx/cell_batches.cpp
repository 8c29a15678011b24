#include <algorithm>
#include <utility>

#include "xlsx/cell_batches_internal.h"

namespace xlsx {

void CellBatch::clear() {
  cells.clear();
  local.clear();
  marks.clear();
  work.clear();
  workBytes.clear();
  out.clear();
  sizes.clear();
  error.reset();
  errorAt = 0;
  span.clear();
  spanAt = 0;
  shared.clear();
  spanTaken = 0;
  lastRow.reset();
  lastCol = 0;
  rendered = false;
}

BatchRenderer::BatchRenderer(std::function<void(CellBatch&)> render, unsigned workers)
    : render_(std::move(render)), pool_(workers) {
  workers = std::max(workers, 1u);
  // Each worker has one batch to render and one rendered behind it, and the
  // scan fills one more meanwhile: enough that neither side waits for long.
  const std::size_t count = 2 * std::size_t{workers} + 1;
  for (std::size_t i = 0; i < count; ++i) {
    batches_.push_back(std::make_unique<CellBatch>());
    free_.push_back(batches_.back().get());
  }
}

BatchRenderer::~BatchRenderer() {
  // The pool, gone next, joins the workers; the turns still queued find this and return.
  const std::lock_guard lock(mutex_);
  stopping_ = true;
}

CellBatch& BatchRenderer::filling() {
  if (filling_ == nullptr) {
    // The caller makes room first: free_ is empty only while every batch is given.
    filling_ = free_.back();
    free_.pop_back();
  }
  return *filling_;
}

void BatchRenderer::submit() {
  if (filling_ == nullptr) return;
  // A batch with nothing to render or parse wakes no worker.
  const bool idle = filling_->work.empty() && filling_->span.empty();
  {
    std::lock_guard lock(mutex_);
    given_.push_back(filling_);
    if (idle)
      filling_->rendered = true;
    else
      queued_.push_back(filling_);
  }
  filling_ = nullptr;
  if (!idle) pool_.post([this] { renderNext(); });
}

CellBatch* BatchRenderer::oldest(bool wait) {
  std::unique_lock lock(mutex_);
  if (given_.empty()) return nullptr;
  CellBatch* front = given_.front();
  if (!front->rendered) {
    if (!wait) return nullptr;
    done_.wait(lock, [&] { return front->rendered; });
  }
  return front;
}

void BatchRenderer::release() {
  CellBatch* b = nullptr;
  {
    std::lock_guard lock(mutex_);
    b = given_.front();
    given_.pop_front();
  }
  b->clear();
  free_.push_back(b);
}

void BatchRenderer::renderNext() {
  CellBatch* b = nullptr;
  {
    const std::lock_guard lock(mutex_);
    // Once stopped, what is still queued will never be delivered. Each turn
    // is posted with a batch queued, so one is there to take.
    if (stopping_ || queued_.empty()) return;
    b = queued_.front();
    queued_.pop_front();
  }
  render_(*b);
  {
    const std::lock_guard lock(mutex_);
    b->rendered = true;
  }
  // Only the scanning thread waits on done_.
  done_.notify_one();
}

}  // namespace xlsx
