/*
 * Moves a fixed set of chunks in a circle between two threads: one fills a free chunk from the
 * inner source and queues it, the other copies out of the oldest queued chunk and then gives it
 * back. One mutex guards both lists and the end state. Reading and copying run outside it, since a
 * chunk belongs to one side at a time.
 */
#include "zip/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace zipfile {

ReadAheadSource::ReadAheadSource(celdo::ByteSource& inner, std::size_t chunkBytes, std::size_t chunks)
    : inner_(inner), chunkBytes_(std::max<std::size_t>(chunkBytes, 1)) {
  // With two, one can fill while the reader still holds the other.
  chunks = std::max<std::size_t>(chunks, 2);
  // Pages are touched only as chunks fill, so a short part costs little of the ring.
  ring_ = celdo::PageBuffer(chunks * chunkBytes_);
  for (std::size_t i = 0; i < chunks; ++i) free_.push_back({ring_.data() + i * chunkBytes_, 0});
  thread_ = std::thread([this] { produce(); });
}

ReadAheadSource::~ReadAheadSource() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Waits out an inner read under way, as `stopping_` is looked at only between reads.
  thread_.join();
}

void ReadAheadSource::produce() {
  if (!ring_) {
    std::lock_guard lock(mutex_);
    error_ = celdo::Error{"out of memory"};
    ended_ = true;
    changed_.notify_all();
    return;
  }
  for (;;) {
    Chunk chunk;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
      if (stopping_) return;
      chunk = free_.back();
      free_.pop_back();
    }
    auto got = inner_.read(chunk.bytes, chunkBytes_);
    std::lock_guard lock(mutex_);
    if (!got) error_ = got.error();
    // The chunk taken for this last read goes back to neither list.
    ended_ = !got || *got == 0;
    if (!ended_) {
      chunk.size = *got;
      ready_.push_back(chunk);
    }
    changed_.notify_all();
    if (ended_) return;
  }
}

celdo::Result<std::size_t> ReadAheadSource::read(char* buf, std::size_t n) {
  if (n == 0) return std::size_t{0};
  if (pos_ == current_.size) {
    std::unique_lock lock(mutex_);
    if (current_.bytes != nullptr) {
      current_.size = 0;
      free_.push_back(current_);
      current_ = Chunk{};
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return !ready_.empty() || ended_; });
    // Queued chunks go first, so an error waits behind the bytes read before it.
    if (ready_.empty()) {
      if (error_) return std::unexpected(*error_);
      return std::size_t{0};
    }
    current_ = ready_.front();
    ready_.pop_front();
    pos_ = 0;
  }
  // Never crosses a chunk: with 1,048,576 bytes held and `pos_` at 1,048,000, asking for 4,096
  // gives 576.
  const std::size_t got = std::min(n, current_.size - pos_);
  std::memcpy(buf, current_.bytes + pos_, got);
  pos_ += got;
  return got;
}

}  // namespace zipfile
