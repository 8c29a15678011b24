#pragma once
// A text deflated as it is handed on, in pieces on several cores.
//
// A rewritten sheet of a gigabyte is never held whole: it is cut every
// `piece` bytes, each piece is deflated on its own (a worker per core, at
// most four, which keep up with the disk) and re-ended on a byte boundary so
// that the next piece's stream can follow it, and the streams are handed to
// the sink in order as they are ready. A few pieces are held at a time.

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "zip/stream_map.h"

namespace zipfile {

// Deflates a text handed on in order into one raw deflate stream, written to
// `out` in order: pieces of `piece` bytes deflated on up to `threads` cores
// (at most 4) and joined, memory a few pieces whatever the text's size.
class PieceDeflater {
 public:
  // `out` is called from one thread at a time, in stream order, possibly from a worker.
  PieceDeflater(int level, unsigned threads, StreamSink out, std::size_t piece = std::size_t{8} << 20);
  // Stops its threads (an unfinished stream is abandoned).
  ~PieceDeflater();
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;

  // The next bytes of the text; may block while workers are busy. An error
  // from the sink or from deflating comes back from here or from finish.
  celdo::Result<void> write(std::string_view text);
  // After the last write: waits for the last piece; the stream's sizes and CRC-32.
  celdo::Result<StreamedStream> finish();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace zipfile
