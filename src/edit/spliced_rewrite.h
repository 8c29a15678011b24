#pragma once
// Rewriting a big part while its edits are still being found.
//
// The edits of a sheet are found as it is inflated; rather than hold the
// sheet's text until they are all known, a second reader inflates the part
// again, a little behind, and the text goes on into the deflater as soon as
// no edit can fall into it any more. Memory stays a few pieces of text and
// the changes not yet applied, whatever the part's size.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "xlsx/package.h"
#include "zip/deflate_patch.h"

namespace edit {

// A part's new deflate stream, made while the edits of it are still being
// found: the part is inflated again from the file on a thread of its own
// (its own handle on the package, refused if the file is no longer the one
// read), the splices are applied as the text passes them, and the new text
// goes through a PieceDeflater into `out`.
class SplicedRewrite {
 public:
  // Starts the thread; `out` takes the new stream in order, from the deflater's threads.
  SplicedRewrite(const xlsx::Package& pkg, std::string partName, int level, unsigned threads, zipfile::StreamSink out,
                 std::size_t piece = std::size_t{8} << 20);
  // Stops and joins.
  ~SplicedRewrite();
  SplicedRewrite(const SplicedRewrite&) = delete;
  SplicedRewrite& operator=(const SplicedRewrite&) = delete;

  // The next change: bytes [begin, end) of the part's old text become `text`
  // (copied). Changes come in order: begin >= the previous change's end; an
  // insertion (begin == end) at the same place as others goes after them.
  // Blocks while the changes not yet written hold more than kHeldChanges.
  celdo::Result<void> add(std::uint64_t begin, std::uint64_t end, std::string_view text);
  // Promises that no later change begins before `offset`: the text up to it may be written.
  void advance(std::uint64_t offset);
  // After the last change: writes the rest and waits; the new stream's sizes and CRC.
  celdo::Result<zipfile::StreamedStream> finish();

  // What the changes waiting for the thread may hold before add waits.
  static constexpr std::size_t kHeldChanges = std::size_t{32} << 20;

 private:
  struct Change {
    std::uint64_t begin = 0, end = 0;
    std::string text;
  };

  void run(const std::filesystem::path& path, const celdo::FileStamp& stamp, const std::string& partName, int level,
           unsigned threads, zipfile::StreamSink out, std::size_t piece);
  void failWith(std::string message);
  // True when the thread has enough to do to be woken for it; under the lock.
  [[nodiscard]] bool worthWaking() const;

  std::mutex m_;
  std::condition_variable wake_;  // for the thread: changes, a promise, the end, or stop
  std::condition_variable room_;  // for add and finish: changes written, the end, or an error
  std::deque<Change> changes_;    // not yet taken by the thread
  std::size_t held_ = 0;          // bytes of the changes added and not yet written
  std::uint64_t reach_ = 0;       // no change to come begins before it: promised, or the last change's end
  std::uint64_t passed_ = 0;      // where the thread stopped last: the text before it is in the deflater
  bool finishing_ = false;
  bool adderWaiting_ = false;  // add waits for room
  std::atomic<bool> stop_{false};
  bool ended_ = false;  // the thread is done, with result_ or error_
  std::optional<celdo::Error> error_;
  std::optional<zipfile::StreamedStream> result_;
  std::uint64_t promised_ = 0;  // the caller's alone, as is:
  std::uint64_t lastEnd_ = 0;   // of the last change added
  bool finished_ = false;       // finish was called; the caller's alone
  std::thread thread_;
};

}  // namespace edit
