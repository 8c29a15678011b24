/*
 * Writes a zip archive front to back: each entry gets a local header and then its data, and
 * finish() closes the archive with the central directory built from `entries_`. Header and data
 * bytes pass through writeAll, which gathers small writes in `buffer_` and counts them in
 * `offset_`, so `offset_` is the position the next byte will have even while earlier ones are
 * still buffered. Data compressed for this archive is also fed to `check_`, whose verdict finish()
 * awaits before writing the directory; entries copied by addStored skip it. Entries go in one at a
 * time, and finish() comes last. Only addDeflatedAsMade goes back over written bytes, to fill in a
 * header or cut an entry off.
 */
#include "zip/zip_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/c_library.h"
#include "platform/file_io.h"
#include "platform/page_buffer.h"
#include "platform/threads.h"
#include "zip/deflate_patch.h"

namespace zipfile {

using celdo::fail;
using celdo::Result;

namespace {

// Serves both as a mask for the low half of a 64-bit value and as the mark in a 32-bit zip field
// that the real value is in the ZIP64 extra field.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kDataDescriptor = 0x0008;
constexpr std::uint16_t kUtf8Name = 0x0800;
constexpr std::size_t kBufferLimit = 1u << 16;

// The put functions append little-endian whatever the host's byte order: 0x0102 goes out as 02 01.
// The wider ones build on this one, low half first.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & kMax32));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
// A value equal to kMax32 counts as too big too, since a reader would take it for the ZIP64 mark.
// Tests elsewhere therefore use >= kMax32, and must stay in step with this one.
std::uint32_t low32(std::uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v); }

// The current local time in the two 16-bit fields zip uses.
void dosNow(std::uint16_t& time, std::uint16_t& date) {
  const std::time_t now = std::time(nullptr);
  std::tm tm = celdo::localTime(now);
  // The date field counts years from 1980 in its top bits, so an earlier year would go negative
  // below.
  if (tm.tm_year < 80) tm.tm_year = 80;
  // Seconds are halved to fit five bits: 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 28079, and odd
  // seconds round down.
  time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  date = static_cast<std::uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

Result<void> writeFd(int fd, std::string_view rest) {
  while (!rest.empty()) {
    const auto n = celdo::writeSome(fd, rest);
    if (!n) return fail(std::strerror(n.error().value()));
    // A write that takes nothing must be an error, or the loop would never end.
    if (*n == 0) return fail("short write");
    rest.remove_prefix(*n);
  }
  return {};
}

// Plain ASCII names need no flag. The cast in the loop matters because char may be signed, and
// then bytes from 0x80 up would compare as negative.
bool needsUtf8Flag(std::string_view name) {
  for (const char ch : name)
    if (static_cast<unsigned char>(ch) >= 0x80) return true;
  return false;
}

}  // namespace

// The check inflates on the cores the writer and its producers leave free, at least one.
ZipWriter::ZipWriter(int fd) : fd_(fd), check_(std::clamp(celdo::threadBudget(), 2u, 5u) - 1) {}

// Keeps the order of bytes by flushing what is buffered before anything that does not fit beside
// it. With 60000 bytes buffered, 10000 more would exceed 65536, so the 60000 are written and the
// 10000 start a new buffer; a chunk over 65536 goes straight to the file.
Result<void> ZipWriter::writeAll(std::string_view bytes) {
  offset_ += bytes.size();
  if (buffer_.size() + bytes.size() <= kBufferLimit) {
    buffer_.append(bytes);
    return {};
  }
  if (auto ok = flush(); !ok) return ok;
  if (bytes.size() <= kBufferLimit) {
    buffer_.append(bytes);
    return {};
  }
  return writeFd(fd_, bytes);
}

Result<void> ZipWriter::flush() {
  auto ok = writeFd(fd_, buffer_);
  buffer_.clear();
  return ok;
}

// Records the entry with the offset its header starts at, so this must run before any byte of the
// header is written. The name is limited to what its 16-bit length field holds.
Result<void> ZipWriter::localHeader(const StoredEntry& e) {
  if (e.name.size() > 0xFFFF) return fail("entry name too long: " + e.name);
  entries_.push_back({e, offset_});
  StoredEntry& kept = entries_.back().entry;
  // The CRC and sizes stand in the header itself, so no data descriptor follows the data, even if
  // the entry was copied from an archive that used one.
  kept.flags = static_cast<std::uint16_t>(kept.flags & ~kDataDescriptor);
  if (needsUtf8Flag(kept.name)) kept.flags |= kUtf8Name;
  // When either size is too big, both go to the extra field and both 32-bit fields hold the mark.
  // The extra field is then 20 bytes: a 4-byte head and two 64-bit sizes.
  const bool zip64 = e.size >= kMax32 || e.compressedSize >= kMax32;
  std::string h;
  h.reserve(30 + e.name.size() + 20);
  put32(h, 0x04034b50);
  put16(h, zip64 ? 45 : 20);
  put16(h, kept.flags);
  put16(h, e.method);
  put16(h, e.dosTime);
  put16(h, e.dosDate);
  put32(h, e.crc);
  put32(h, zip64 ? kMax32 : static_cast<std::uint32_t>(e.compressedSize));
  put32(h, zip64 ? kMax32 : static_cast<std::uint32_t>(e.size));
  put16(h, static_cast<std::uint16_t>(e.name.size()));
  put16(h, zip64 ? 20 : 0);
  h += e.name;
  if (zip64) {
    put16(h, 0x0001);
    put16(h, 16);
    put64(h, e.size);
    put64(h, e.compressedSize);
  }
  return writeAll(h);
}

Result<void> ZipWriter::addStored(const StoredEntry& entry,
                                  const std::function<Result<void>(const ChunkSink&)>& produce) {
  return copyData(entry, produce, false);
}

void ZipWriter::beginData(const StoredEntry& e) {
  check_.begin(e.name, e.method);
  // Far enough in to lie in the blocks (a stream made as it goes has no size yet).
  const std::uint64_t into = e.compressedSize == 0 ? 100 : std::min<std::uint64_t>(100, e.compressedSize / 2);
  // Relies on the local header having been written already, so that `offset_` is where the data
  // starts. UINT64_MAX stands for no byte to damage.
  damageAt_ = e.name == damage_ ? offset_ + into : UINT64_MAX;
}

Result<void> ZipWriter::writeData(std::string_view bytes) {
  // Compares before writeAll moves `offset_` on. The byte is flipped in a copy that goes to both
  // the check and the file, so the check sees exactly what is written.
  if (damageAt_ >= offset_ && damageAt_ - offset_ < bytes.size()) {
    std::string wrong(bytes);
    wrong[static_cast<std::size_t>(damageAt_ - offset_)] ^= static_cast<char>(0xFF);
    check_.feed(wrong);
    return writeAll(wrong);
  }
  check_.feed(bytes);
  return writeAll(bytes);
}

Result<void> ZipWriter::copyData(const StoredEntry& entry, const std::function<Result<void>(const ChunkSink&)>& produce,
                                 bool checked) {
  if (auto ok = localHeader(entry); !ok) return ok;
  if (checked) beginData(entry);
  const std::uint64_t start = offset_;
  auto ok = produce([&](std::string_view chunk) { return checked ? writeData(chunk) : writeAll(chunk); });
  // The header has already stated the compressed size, so a producer that hands on more or fewer
  // bytes would leave an entry that readers misplace. The check must be told to drop the entry on
  // either failure.
  if (!ok || offset_ - start != entry.compressedSize) {
    if (checked) check_.drop();
    if (!ok) return ok;
    return fail("entry " + entry.name + " changed size while copied");
  }
  if (checked) check_.end(entry.size, entry.crc);
  return {};
}

namespace {

// The entry `name` of a text of `size` bytes with checksum `crc` will be
// written as: `like`'s time and attributes, else now.
StoredEntry entryFor(std::string_view name, std::uint64_t size, std::uint32_t crc, const StoredEntry* like) {
  // Copying `like` also brings its method and compressed size, which callers must set for the new
  // data. Flags start at zero because localHeader works out the UTF-8 flag from the new name.
  StoredEntry e;
  if (like != nullptr) e = *like;
  e.name = std::string(name);
  e.flags = 0;
  if (like == nullptr) dosNow(e.dosTime, e.dosDate);
  e.size = size;
  e.crc = crc;
  return e;
}

StoredEntry entryFor(std::string_view name, std::string_view data, const StoredEntry* like) {
  return entryFor(name, data.size(), static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size())), like);
}

}  // namespace

void ZipWriter::FreeCompressor::operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }

Result<void> ZipWriter::addData(std::string_view name, std::string_view data, int level, const StoredEntry* like) {
  StoredEntry e = entryFor(name, data, like);
  celdo::PageBuffer packed;
  std::string_view body = data;
  e.method = 0;
  // A big text is deflated in pieces on the cores the thread budget gives.
  constexpr std::size_t kWorthPieces = 16u << 20;
  if (const unsigned threads = celdo::threadBudget(); level > 0 && threads > 1 && data.size() >= kWorthPieces) {
    // If no pieces come back or they do not shrink the text, control falls through to the single
    // deflate below, which may still end in storing it.
    if (auto pieces = deflateChanged(data, {}, level, threads); pieces && pieces->stream.size() < data.size()) {
      e.method = 8;
      e.compressedSize = pieces->stream.size();
      return copyData(e, [&](const ChunkSink& sink) { return sink(pieces->stream); });
    }
  }
  if (level > 0 && !data.empty()) {
    // The compressor is kept between calls and made anew only when the level changes.
    if (!compressor_ || compressorLevel_ != level) {
      compressor_.reset(libdeflate_alloc_compressor(level));
      compressorLevel_ = level;
    }
    if (!compressor_) return fail("out of memory");
    libdeflate_compressor* const c = compressor_.get();
    const std::size_t bound = libdeflate_deflate_compress_bound(c, data.size());
    packed = celdo::PageBuffer(bound);
    if (!packed) return fail("out of memory");
    const std::size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), packed.data(), bound);
    // Data that does not shrink is kept as it is.
    if (n != 0 && n < data.size()) {
      // `body` now points into `packed`, which therefore has to live until copyData returns.
      body = std::string_view(packed.data(), n);
      e.method = 8;
    }
  }
  e.compressedSize = body.size();
  return copyData(e, [&](const ChunkSink& sink) { return sink(body); });
}

Result<void> ZipWriter::addDeflated(std::string_view name, std::string_view data, std::string_view deflated,
                                    const StoredEntry* like) {
  // The text is needed only for its size and CRC; the bytes written are those of `deflated`.
  const StoredEntry e = entryFor(name, data, like);
  return addDeflated(name, e.size, e.crc, deflated, like);
}

Result<void> ZipWriter::addDeflated(std::string_view name, std::uint64_t size, std::uint32_t crc,
                                    std::string_view deflated, const StoredEntry* like) {
  StoredEntry e = entryFor(name, size, crc, like);
  e.method = 8;
  e.compressedSize = deflated.size();
  return copyData(e, [&](const ChunkSink& sink) { return sink(deflated); });
}

Result<void> ZipWriter::addDeflated(std::string_view name, const StreamedStream& made,
                                    const std::function<Result<void>(const ChunkSink&)>& produce,
                                    const StoredEntry* like) {
  StoredEntry e = entryFor(name, made.size, made.crc, like);
  e.method = 8;
  e.compressedSize = made.compressedSize;
  return copyData(e, produce);
}

// Writes an entry whose sizes and CRC are unknown until its data has been made. The header goes
// out with zeros and is filled in afterwards. True means the entry was added; false means
// `produce` gave no stream, and the archive is back as it was before the call.
Result<bool> ZipWriter::addDeflatedAsMade(
    std::string_view name, const StoredEntry* like,
    const std::function<Result<std::optional<StreamedStream>>(const ChunkSink&)>& produce) {
  StoredEntry e = entryFor(name, 0, 0, like);
  e.method = 8;
  // Clears any size taken from `like`, which could otherwise give the placeholder header ZIP64
  // fields.
  e.compressedSize = 0;
  const std::uint64_t start = offset_;
  if (auto ok = localHeader(e); !ok) return std::unexpected(ok.error());
  const std::uint64_t dataStart = offset_;
  beginData(e);
  auto made = produce([this](std::string_view chunk) { return writeData(chunk); });
  if (!made || !*made) check_.drop();
  if (!made) return std::unexpected(made.error());
  // Both ways on from here change the file itself, so the header and data must have left the
  // buffer first. Bytes still buffered would otherwise land after the cut, or the header might not
  // be there to fill in.
  if (auto ok = flush(); !ok) return std::unexpected(ok.error());
  if (!*made) {
    entries_.pop_back();
    offset_ = start;
    if (auto cut = celdo::truncateTo(fd_, start); !cut) return fail("cannot take back entry " + e.name);
    return false;
  }
  const StreamedStream& s = **made;
  // The header was written without ZIP64 fields; no part we read is that big.
  if (s.size >= kMax32 || s.compressedSize >= kMax32 || offset_ - dataStart != s.compressedSize) {
    check_.drop();
    return fail("entry " + e.name + " came out too big or of the wrong size");
  }
  std::string fields;
  put32(fields, s.crc);
  put32(fields, static_cast<std::uint32_t>(s.compressedSize));
  put32(fields, static_cast<std::uint32_t>(s.size));
  // The CRC sits 14 bytes into the local header, after the signature (4) and five 16-bit fields
  // (10), with the compressed size and the size right behind it.
  if (auto ok = celdo::writeAllAt(fd_, start + 14, fields); !ok)
    return fail("cannot write the header of entry " + e.name + ": " + ok.error().message());
  check_.end(s.size, s.crc);
  // The central directory is built from this record, which still holds the zeros of the
  // placeholder.
  StoredEntry& kept = entries_.back().entry;
  kept.crc = s.crc;
  kept.compressedSize = s.compressedSize;
  kept.size = s.size;
  return true;
}

Result<void> ZipWriter::finish() {
  // A failed check stops here, before any of the directory is written.
  if (auto ok = check_.finish(); !ok) return ok;
  const std::uint64_t cdStart = offset_;
  std::string cd;
  for (const Central& c : entries_) {
    const StoredEntry& e = c.entry;
    std::string extra;
    // Unlike the local header, this extra field holds only the values that overflow, in this fixed
    // order. If only the offset does, it has 8 bytes of values and the length field below says 12,
    // counting the 4-byte head.
    if (e.size >= kMax32) put64(extra, e.size);
    if (e.compressedSize >= kMax32) put64(extra, e.compressedSize);
    if (c.offset >= kMax32) put64(extra, c.offset);
    const bool zip64 = !extra.empty();
    put32(cd, 0x02014b50);
    // Made by Unix (3), so the external attributes keep their meaning.
    put16(cd, static_cast<std::uint16_t>(3 << 8 | (zip64 ? 45 : 20)));
    put16(cd, zip64 ? 45 : 20);
    put16(cd, e.flags);
    put16(cd, e.method);
    put16(cd, e.dosTime);
    put16(cd, e.dosDate);
    put32(cd, e.crc);
    put32(cd, low32(e.compressedSize));
    put32(cd, low32(e.size));
    put16(cd, static_cast<std::uint16_t>(e.name.size()));
    put16(cd, static_cast<std::uint16_t>(zip64 ? extra.size() + 4 : 0));
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk
    put16(cd, 0);  // internal attributes
    put32(cd, e.externalAttributes);
    put32(cd, low32(c.offset));
    cd += e.name;
    if (zip64) {
      put16(cd, 0x0001);
      put16(cd, static_cast<std::uint16_t>(extra.size()));
      cd += extra;
    }
    // Hands the directory on in pieces, so it is not held whole for an archive of many entries.
    if (cd.size() >= kBufferLimit) {
      if (auto ok = writeAll(cd); !ok) return ok;
      cd.clear();
    }
  }
  if (auto ok = writeAll(cd); !ok) return ok;
  const std::uint64_t cdSize = offset_ - cdStart;
  const std::uint64_t count = entries_.size();
  std::string tail;
  if (count >= 0xFFFF || cdSize >= kMax32 || cdStart >= kMax32) {
    // `tail` is written next, so the ZIP64 end record will start exactly here; the locator after
    // it points back to this offset.
    const std::uint64_t zip64End = offset_;
    put32(tail, 0x06064b50);
    // The record's length after this field: two 16-bit, two 32-bit and four 64-bit values, 4 + 8 +
    // 32 = 44.
    put64(tail, 44);
    put16(tail, 45);
    put16(tail, 45);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, count);
    put64(tail, count);
    put64(tail, cdSize);
    put64(tail, cdStart);
    put32(tail, 0x07064b50);
    put32(tail, 0);
    put64(tail, zip64End);
    put32(tail, 1);
  }
  put32(tail, 0x06054b50);
  put16(tail, 0);
  put16(tail, 0);
  put16(tail, static_cast<std::uint16_t>(count >= 0xFFFF ? 0xFFFF : count));
  put16(tail, static_cast<std::uint16_t>(count >= 0xFFFF ? 0xFFFF : count));
  put32(tail, low32(cdSize));
  put32(tail, low32(cdStart));
  put16(tail, 0);
  if (auto ok = writeAll(tail); !ok) return ok;
  // The last bytes may still be in the buffer, and the archive cannot be opened without them.
  return flush();
}

}  // namespace zipfile
