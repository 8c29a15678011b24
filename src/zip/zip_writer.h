#pragma once
// Writing a zip package front to back into a file descriptor.
//
// Entries are either copied in their stored form (the compressed bytes of
// another archive, unchanged) or deflated here with libdeflate. ZIP64 records
// are written only where a size or offset needs them. Every entry not copied
// as stored is inflated again from the bytes written, on another thread, and
// the archive is complete only when each gave the size and CRC-32 its header
// says (EntryCheck).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "zip/deflate_patch.h"
#include "zip/entry_check.h"

struct libdeflate_compressor;

namespace zipfile {

// An entry as it lies in an archive: enough to copy it without inflating it.
struct StoredEntry {
  std::string name;          // zip name, without a leading "/"
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint16_t flags = 0;   // general-purpose bits as stored (bit 11: UTF-8 name)
  std::uint32_t crc = 0;     // CRC-32 of the uncompressed bytes
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;  // uncompressed
  std::uint16_t dosTime = 0, dosDate = 0;
  std::uint32_t externalAttributes = 0;
};

// Hands out the compressed bytes of a stored entry piece by piece.
using ChunkSink = std::function<celdo::Result<void>(std::string_view)>;

class ZipWriter {
 public:
  // Writes to `fd`, which must be positioned at its start; the caller keeps ownership.
  explicit ZipWriter(int fd);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // For tests of the check: one byte of the written data of entry `name` is made wrong.
  void damageForTest(std::string name) { damage_ = std::move(name); }

  // Copies an entry whose compressed bytes `produce` hands to its sink, in order.
  celdo::Result<void> addStored(const StoredEntry& entry,
                                const std::function<celdo::Result<void>(const ChunkSink&)>& produce);
  // Deflates `data` (level 0 stores it) and adds it under `name`, dated now
  // unless `like` gives the time and attributes to keep.
  celdo::Result<void> addData(std::string_view name, std::string_view data, int level = 6,
                              const StoredEntry* like = nullptr);
  // Adds `data` under `name` as the raw deflate stream `deflated`, which the
  // caller has made from it; time and attributes as in addData.
  celdo::Result<void> addDeflated(std::string_view name, std::string_view data, std::string_view deflated,
                                  const StoredEntry* like = nullptr);
  // The same for a text the caller knows only by its size and CRC-32.
  celdo::Result<void> addDeflated(std::string_view name, std::uint64_t size, std::uint32_t crc,
                                  std::string_view deflated, const StoredEntry* like = nullptr);
  // The same for a stream the caller hands on piece by piece through
  // `produce`, of the sizes and CRC-32 that `made` gives.
  celdo::Result<void> addDeflated(std::string_view name, const StreamedStream& made,
                                  const std::function<celdo::Result<void>(const ChunkSink&)>& produce,
                                  const StoredEntry* like = nullptr);
  // Adds an entry whose raw deflate stream `produce` hands to the sink as it
  // makes it, saying then its sizes and CRC-32, which go into the local
  // header afterwards (the file must be a regular one). When it makes none
  // (nullopt), the entry is taken back, the file cut to where it began, and
  // the result is false. Time and attributes as in addData.
  celdo::Result<bool> addDeflatedAsMade(
      std::string_view name, const StoredEntry* like,
      const std::function<celdo::Result<std::optional<StreamedStream>>(const ChunkSink&)>& produce);
  // While addDeflatedAsMade's `produce` runs: byte `byte` of the stream, not
  // yet handed on, starts a block `text` bytes into the text, after `window`
  // (its last 32 KB before it), so the check may inflate from there on another core.
  void resumeAt(std::uint64_t byte, std::uint64_t text, std::string window) {
    check_.resumeAt(byte, text, std::move(window));
  }
  // Waits for the check of every entry, then writes the central directory;
  // the archive is complete once this succeeds.
  celdo::Result<void> finish();
  // Bytes written so far.
  [[nodiscard]] std::uint64_t written() const { return offset_; }

 private:
  celdo::Result<void> writeAll(std::string_view bytes);
  celdo::Result<void> flush();
  celdo::Result<void> localHeader(const StoredEntry& e);
  // Starts the data of the entry just headed, to be checked as `method` says.
  void beginData(const StoredEntry& e);
  // Writes the next bytes of an entry's data and hands them to the check.
  celdo::Result<void> writeData(std::string_view bytes);
  // Writes an entry whose data `produce` hands on: `checked` when the writer
  // or its caller made the data, not when it is another archive's stored copy.
  celdo::Result<void> copyData(const StoredEntry& entry,
                               const std::function<celdo::Result<void>(const ChunkSink&)>& produce,
                               bool checked = true);
  int fd_;
  std::uint64_t offset_ = 0;
  struct Central {
    StoredEntry entry;
    std::uint64_t offset = 0;
  };
  std::vector<Central> entries_;
  std::string buffer_;  // small writes are gathered before they reach the file
  struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const;
  };
  // Kept from entry to entry: a workbook of thousands of small parts would
  // otherwise set up a compressor, and its tables, for each one.
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor_;
  int compressorLevel_ = 0;
  EntryCheck check_;
  std::string damage_;
  std::uint64_t damageAt_ = UINT64_MAX;  // the file offset of the byte to make wrong
};

}  // namespace zipfile
