#pragma once
// Reading a zip archive: its entries by index, inflated or as stored.
//
// The archive stays open for the reader's lifetime, so every entry can be
// read again byte for byte by a writer that copies most of them unchanged.
// Entries are named in messages by the label the caller gives.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_replace.h"
#include "zip/zip_writer.h"

namespace celdo {
struct PartBytes;
}

namespace zipfile {

// Largest entry we inflate, streamed or whole: guards against zip bombs.
inline constexpr std::uint64_t kMaxEntrySize = 2ull << 30;

// Reads one entry in chunks, so memory stays bounded whatever its size.
class EntryStream {
 public:
  EntryStream(EntryStream&&) noexcept;
  EntryStream& operator=(EntryStream&&) noexcept;
  ~EntryStream();
  // Reads up to n bytes; 0 at the end; an error for a damaged entry.
  celdo::Result<std::size_t> read(char* buf, std::size_t n);
  // The whole entry at once, for an entry small enough to hold whole that the
  // archive lets us inflate in one step; nullopt means use read(). Call it
  // before any read(); the view lives as long as the stream.
  [[nodiscard]] std::optional<std::string_view> inMemory();
  // The uncompressed size the archive declares (a hint, never trusted for allocation).
  [[nodiscard]] std::uint64_t declaredSize() const { return declared_; }

  struct Handle;

 private:
  friend class ZipReader;
  EntryStream(std::unique_ptr<Handle> h, std::uint64_t declared, std::string label);
  std::unique_ptr<Handle> h_;
  std::uint64_t declared_ = 0;
  std::uint64_t total_ = 0;
  std::string label_;
};

// Why an archive did not open: the file itself, or what it holds.
struct OpenError {
  enum class Kind { File, NotZip };
  Kind kind = Kind::File;
  std::string message;  // for NotZip: the path and libzip's reason
};

// An open archive.
class ZipReader {
 public:
  // Opens a zip archive read-only.
  static std::expected<ZipReader, OpenError> open(const std::filesystem::path& path);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // Number of entries in the central directory.
  [[nodiscard]] std::size_t entryCount() const;
  // The name of entry `index` as stored (no leading "/"); nullopt when unreadable.
  [[nodiscard]] std::optional<std::string_view> entryName(std::size_t index) const;
  // The uncompressed size entry `index` declares (a hint, never trusted for allocation); nullopt when unreadable.
  [[nodiscard]] std::optional<std::uint64_t> declaredSize(std::size_t index) const;
  // Which file, and which version of it, the archive was read from.
  [[nodiscard]] const celdo::FileStamp& stamp() const { return stamp_; }

  // A chunked reader over entry `index`; an `incremental` one never inflates
  // a big entry whole, so memory stays bounded whatever its size.
  [[nodiscard]] celdo::Result<EntryStream> stream(std::size_t index, std::string_view label,
                                                  bool incremental = false) const;
  // The whole entry; an error when damaged or larger than `cap`.
  [[nodiscard]] celdo::Result<std::string> read(std::size_t index, std::string_view label, std::uint64_t cap) const;
  // The whole entry in pages of its own (huge pages for a big one), for
  // callers that keep it; same errors as read.
  [[nodiscard]] celdo::Result<void> readInto(std::size_t index, std::string_view label, celdo::PartBytes& out,
                                             std::uint64_t cap) const;
  // Every entry as stored, in archive order, for copying unchanged.
  [[nodiscard]] celdo::Result<std::vector<StoredEntry>> storedEntries() const;
  // Hands the compressed bytes of entry `index` to `sink`, in order.
  [[nodiscard]] celdo::Result<void> copyStored(std::size_t index, const ChunkSink& sink) const;

  struct Archive;

 private:
  ZipReader() = default;
  std::unique_ptr<Archive> zip_;
  celdo::FileStamp stamp_;
};

}  // namespace zipfile
