#include "platform/scratch_file.h"

#include <algorithm>
#include <string>
#include <utility>

namespace celdo {

namespace {

// Small appends gather up to this much before a write.
constexpr std::size_t kBuffer = std::size_t{256} << 10;
// Bytes read back at once.
constexpr std::size_t kChunk = std::size_t{1} << 20;

}  // namespace

Result<ScratchFile> ScratchFile::create(const std::filesystem::path& dir) {
  // A folder that cannot take the file (missing, read-only, full of names) leaves the temporary one.
  if (!dir.empty())
    if (auto fd = openUnnamed(dir)) return ScratchFile(std::move(*fd), dir);
  const std::filesystem::path temporary = temporaryFolder();
  auto fd = openUnnamed(temporary);
  if (!fd) return std::unexpected(fd.error());
  return ScratchFile(std::move(*fd), temporary);
}

Result<void> ScratchFile::append(std::string_view bytes) {
  if (buffer_.size() + bytes.size() <= kBuffer) {
    if (buffer_.capacity() < kBuffer) buffer_.reserve(kBuffer);
    buffer_.append(bytes);
    return {};
  }
  if (auto ok = writeAt(written_, buffer_); !ok) return ok;
  written_ += buffer_.size();
  buffer_.clear();
  if (bytes.size() < kBuffer) {
    buffer_.append(bytes);
    return {};
  }
  if (auto ok = writeAt(written_, bytes); !ok) return ok;
  written_ += bytes.size();
  return {};
}

Result<void> ScratchFile::copyTo(const std::function<Result<void>(std::string_view)>& sink, std::uint64_t from) const {
  if (from > size()) return fail("scratch file in " + dir_.string() + ": read past its end");
  if (from < written_) {
    std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, written_ - from)), '\0');
    while (from < written_) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), written_ - from));
      auto got = readAt(from, chunk.data(), want);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return fail("scratch file in " + dir_.string() + ": shorter than written");
      if (auto ok = sink(std::string_view(chunk).substr(0, *got)); !ok) return ok;
      from += *got;
    }
  }
  const auto inBuffer = static_cast<std::size_t>(from - written_);
  if (inBuffer < buffer_.size()) return sink(std::string_view(buffer_).substr(inBuffer));
  return {};
}

Result<void> ScratchFile::clear() {
  buffer_.clear();
  if (written_ == 0) return {};
  // Gone from here on either way: what is written next goes at the start. Cutting the file gives the disk back.
  written_ = 0;
  return truncate();
}

}  // namespace celdo
