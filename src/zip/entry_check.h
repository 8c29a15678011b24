#pragma once
// Inflating again what a writer made, before the archive may replace anything.
//
// A reused deflate stream is put together from old bits and new ones; a
// fault in that joining gives a stream that no longer inflates, and the
// workbook it replaces is gone. So every entry whose bytes a save made or
// patched is inflated again from the very bytes written, on a thread of its
// own while the writer goes on, and its size and CRC-32 are compared with
// what its headers say. The bytes are copied to that thread a piece at a
// time; a few pieces are held at once whatever the entry's size.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zipfile {

class EntryCheck {
 public:
  EntryCheck();
  // Stops the thread; checks not yet finished are abandoned.
  ~EntryCheck();
  EntryCheck(const EntryCheck&) = delete;
  EntryCheck& operator=(const EntryCheck&) = delete;

  // The data of entry `name` follows, deflated (method 8) or stored (0).
  void begin(std::string_view name, std::uint16_t method);
  // The next bytes of its data, as written; may wait while the thread catches up.
  void feed(std::string_view bytes);
  // Its data has ended: it must inflate to `size` bytes of CRC-32 `crc`.
  void end(std::uint64_t size, std::uint32_t crc);
  // Its data was taken back: nothing of it is checked.
  void drop();
  // Waits for every entry ended so far: an error naming the first that failed.
  celdo::Result<void> finish();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace zipfile
