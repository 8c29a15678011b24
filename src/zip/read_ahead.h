#pragma once
// Reading a byte source ahead on a second thread, so that inflating a big
// part and scanning it share two cores.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/byte_source.h"
#include "base/error.h"
#include "platform/page_buffer.h"

namespace zipfile {

// A ByteSource that reads `inner` on a thread of its own into a bounded ring
// of chunks. The bytes and the error, if any, are those of `inner`, in the
// same order. Nothing else may use `inner` while this source lives; the
// thread ends with it, even when the reader stops early.
class ReadAheadSource : public celdo::ByteSource {
 public:
  // `chunks` buffers of `chunkBytes` each are the most read ahead.
  explicit ReadAheadSource(celdo::ByteSource& inner, std::size_t chunkBytes = std::size_t{1} << 20,
                           std::size_t chunks = 4);
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;
  ~ReadAheadSource() override;

  // Reads up to n bytes; 0 at the end; the inner source's error once its bytes before it are read.
  celdo::Result<std::size_t> read(char* buf, std::size_t n) override;

 private:
  struct Chunk {
    char* bytes = nullptr;  // chunkBytes_ of ring_
    std::size_t size = 0;
  };
  void produce();

  celdo::ByteSource& inner_;
  std::size_t chunkBytes_;
  celdo::PageBuffer ring_;  // every chunk's bytes, in one mapping so that huge pages back them
  std::mutex mutex_;
  // A plain condition variable and a flag: the stop-token wait of
  // condition_variable_any was seen to hang under Wine.
  std::condition_variable changed_;
  bool stopping_ = false;    // the source is going: the reader thread ends
  std::vector<Chunk> free_;  // buffers ready for the reader thread to fill
  std::deque<Chunk> ready_;  // filled buffers, in order
  bool ended_ = false;       // the reader thread has read its last chunk
  std::optional<celdo::Error> error_;
  Chunk current_;  // the chunk being handed out
  std::size_t pos_ = 0;
  std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace zipfile
