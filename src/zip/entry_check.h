#pragma once
// Inflating again what a writer made, before the archive may replace anything.
//
// A reused deflate stream is put together from old bits and new ones; a
// fault in that joining gives a stream that no longer inflates, and the
// workbook it replaces is gone. So every entry whose bytes a save made or
// patched is inflated again from the very bytes written, on threads of its
// own while the writer goes on, and its size and CRC-32 are compared with
// what its headers say. The bytes are copied to those threads a piece at a
// time; a few pieces are held at once whatever the entry's size.
//
// A stream of a gigabyte takes a core most of a second to inflate, after
// the writer is done with it. Where the writer knows places in the stream
// at which inflating can begin again (a block start on a byte boundary and
// the text before it, as a map of the old stream gives them), the stretches
// between them are inflated on several cores at once; each must then end on
// a block boundary exactly where the next begins, with the text the next was
// said to follow, so the whole is proven as if inflated in one go.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zipfile {

class EntryCheck {
 public:
  // Up to `threads` threads (at least one) inflate at once.
  explicit EntryCheck(unsigned threads = 1);
  // Stops the threads; checks not yet finished are abandoned.
  ~EntryCheck();
  EntryCheck(const EntryCheck&) = delete;
  EntryCheck& operator=(const EntryCheck&) = delete;

  // The data of entry `name` follows, deflated (method 8) or stored (0).
  void begin(std::string_view name, std::uint16_t method);
  // Byte `byte` of the entry's data, not yet fed, starts a deflate block
  // `text` bytes into its text, after `window` (the text's last 32 KB before
  // it, or all of it): inflating may begin there. Ignored where it cannot serve.
  void resumeAt(std::uint64_t byte, std::uint64_t text, std::string window);
  // The next bytes of its data, as written; may wait while the threads catch up.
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
