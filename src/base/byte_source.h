#pragma once
// Where a streaming reader gets its bytes: an inflating archive entry, a
// read-ahead thread, a test's chunked string.

#include <cstddef>

#include "base/error.h"

namespace celdo {

// A source of bytes read front to back in pieces.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes; 0 at the end.
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
};

}  // namespace celdo
