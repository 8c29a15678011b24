#include "zip/zip_reader.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <expected>
#include <memory>
#include <system_error>

#include "platform/c_library.h"
#include "platform/file_io.h"
#include "platform/page_buffer.h"
#include "platform/unique_fd.h"
#include "platform/utf8_path.h"
#include "zip/stream_inflate.h"

namespace zipfile {

using celdo::fail;
using celdo::Result;

namespace {

// Files up to this size are read into memory whole when opened.
constexpr std::uint64_t kReadWhole = 4 << 20;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct DecompressorFreer {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

struct ZipReader::Archive {
  celdo::PageBuffer bytes;  // the whole file, for a small one; outlives `zip`, which reads it
  std::unique_ptr<zip_t, ZipCloser> zip;
  // One decompressor serves every part of the package; made on first use.
  std::unique_ptr<libdeflate_decompressor, DecompressorFreer> decompressor;
};

// A part is read one of two ways. Deflated entries whose sizes and CRC the
// archive declares are inflated whole with libdeflate on the first read, which
// is several times faster than zlib's streaming inflate; anything else, and
// any entry whose whole inflate fails, goes through libzip's own stream so
// its checks and messages stay the reference.
struct EntryStream::Handle {
  zip_t* zip = nullptr;
  std::unique_ptr<libdeflate_decompressor, DecompressorFreer>* decompressor = nullptr;  // the package's
  zip_uint64_t index = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool sizeKnown = false;     // the archive gives the uncompressed size
  bool wholePending = false;  // the whole inflate has not been tried yet
  bool lent = false;          // inMemory() handed out `whole`, which must stay
  celdo::PageBuffer whole;
  std::size_t wholeSize = 0;
  std::size_t pos = 0;
  std::unique_ptr<zip_file_t, ZipFileCloser> file;

  // Inflates the entry into `out`, which has room for size + 1 bytes (one
  // spare, so an entry larger than declared fails instead of fitting exactly);
  // false when it cannot.
  bool inflateTo(char* out) {
    std::unique_ptr<zip_file_t, ZipFileCloser> raw(zip_fopen_index(zip, index, ZIP_FL_COMPRESSED));
    if (!raw) return false;
    celdo::PageBuffer in(static_cast<std::size_t>(compressedSize));
    if (!in || zip_fread(raw.get(), in.data(), compressedSize) != static_cast<zip_int64_t>(compressedSize))
      return false;
    raw.reset();
    if (!*decompressor) decompressor->reset(libdeflate_alloc_decompressor());
    libdeflate_decompressor* const d = decompressor->get();
    if (d == nullptr) return false;
    std::size_t got = 0;
    return libdeflate_deflate_decompress(d, in.data(), static_cast<std::size_t>(compressedSize), out,
                                         static_cast<std::size_t>(size) + 1, &got) == LIBDEFLATE_SUCCESS &&
           got == size && libdeflate_crc32(0, out, got) == crc;
  }

  // Inflates the entry into `whole`; false when it cannot, leaving nothing behind.
  bool inflateWhole() {
    celdo::PageBuffer out(static_cast<std::size_t>(size) + 1);
    if (!out || !inflateTo(out.data())) return false;
    whole = std::move(out);
    wholeSize = static_cast<std::size_t>(size);
    return true;
  }

  // Opens libzip's stream over the entry; false when libzip refuses it.
  bool openStream() {
    file.reset(zip_fopen_index(zip, index, 0));
    return file != nullptr;
  }

  // Streaming inflate, for big deflated parts read incrementally, in memory
  // that does not grow with the part. libzip hands over the compressed bytes;
  // size and CRC are checked here, as libzip would.
  std::unique_ptr<zip_file_t, ZipFileCloser> compressed;
  std::unique_ptr<StreamInflater> inflater;

  // Opens the compressed stream for the inflater; false when libzip refuses it.
  bool openInflater() {
    compressed.reset(zip_fopen_index(zip, index, ZIP_FL_COMPRESSED));
    if (!compressed) return false;
    inflater = makeStreamInflater(
        [raw = compressed.get()](unsigned char* buf, std::size_t n) -> std::expected<std::size_t, std::string> {
          const zip_int64_t got = zip_fread(raw, buf, n);
          if (got < 0) return std::unexpected(std::string(zip_file_strerror(raw)));
          return static_cast<std::size_t>(got);
        });
    return true;
  }
};

EntryStream::EntryStream(std::unique_ptr<Handle> h, std::uint64_t declared, std::string label)
    : h_(std::move(h)), declared_(declared), label_(std::move(label)) {}
EntryStream::EntryStream(EntryStream&&) noexcept = default;
EntryStream& EntryStream::operator=(EntryStream&&) noexcept = default;
EntryStream::~EntryStream() = default;

Result<std::size_t> EntryStream::read(char* buf, std::size_t n) {
  Handle& h = *h_;
  if (h.wholePending) {
    h.wholePending = false;
    if (!h.inflateWhole() && !h.openStream()) return fail("cannot read part " + label_ + ": " + zip_strerror(h.zip));
  }
  if (h.whole) {
    const std::size_t got = std::min(n, h.wholeSize - h.pos);
    std::memcpy(buf, h.whole.data() + h.pos, got);
    h.pos += got;
    if (h.lent) return got;
    if (h.pos == h.wholeSize)
      h.whole.reset();
    else
      h.whole.releaseBefore(h.pos);
    total_ += got;
    return got;
  }
  if (h.inflater) {
    auto got = h.inflater->inflateSome(buf, n);
    if (!got) return fail("damaged part " + label_ + ": " + got.error());
    total_ += *got;
    if (total_ > declared_) return fail("damaged part " + label_ + ": larger than the archive says");
    if (h.inflater->done() && (total_ != declared_ || h.inflater->crc() != h.crc))
      return fail("damaged part " + label_ + ": " +
                  (total_ != declared_ ? "shorter than the archive says" : "CRC error"));
    return *got;
  }
  if (!h.file) return std::size_t{0};
  const zip_int64_t got = zip_fread(h_->file.get(), buf, n);
  if (got < 0) return fail("damaged part " + label_ + ": " + zip_file_strerror(h_->file.get()));
  total_ += static_cast<std::uint64_t>(got);
  if (total_ > kMaxEntrySize) return fail("part " + label_ + " is too large");
  // libzip checks the CRC only at the end; a part that outgrows the size the
  // archive gives is damaged, and may be a bomb that never ends.
  if (h.sizeKnown && total_ > declared_) return fail("damaged part " + label_ + ": larger than the archive says");
  return static_cast<std::size_t>(got);
}

std::optional<std::string_view> EntryStream::inMemory() {
  Handle& h = *h_;
  // Larger parts stream, so their pages can go back to the system as they are read.
  if (!h.wholePending || h.size >= celdo::PageBuffer::kSmall || !h.inflateWhole()) return std::nullopt;
  h.wholePending = false;
  h.lent = true;
  h.pos = h.wholeSize;
  total_ = h.wholeSize;
  return std::string_view(h.whole.data(), h.wholeSize);
}

ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

std::expected<ZipReader, OpenError> ZipReader::open(const std::filesystem::path& path) {
  const auto fileError = [](std::string message) {
    return std::unexpected(OpenError{OpenError::Kind::File, std::move(message)});
  };
  const std::string shown = celdo::pathToUtf8(path);
  auto opened = celdo::openForReading(path);
  if (!opened) {
    const std::error_code err = opened.error();
    if (err == std::errc::no_such_file_or_directory || err == std::errc::not_a_directory)
      return fileError("no such file: " + shown);
    if (err == std::errc::is_a_directory) return fileError(shown + " is a folder");
    return fileError("cannot open " + shown + ": " + std::strerror(err.value()));
  }
  celdo::UniqueFd fd = std::move(*opened);
  const auto info = celdo::fileInfo(fd.get());
  if (!info) return fileError("cannot open " + shown + ": " + std::strerror(info.error().value()));
  if (info->kind == celdo::FileKind::Folder) return fileError(shown + " is a folder");
  const auto stamp = celdo::stampOf(fd.get());
  if (!stamp) return fileError("cannot open " + shown + ": " + stamp.error().message);
  auto archive = std::make_unique<Archive>();
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = nullptr;
  if (info->kind == celdo::FileKind::Regular && info->size <= kReadWhole) {
    // A small file is read in one go: libzip then serves every part from
    // memory, where reading from the file costs several system calls a part.
    const auto size = static_cast<std::size_t>(info->size);
    archive->bytes = celdo::PageBuffer(size == 0 ? 1 : size);
    if (!archive->bytes) return fileError("cannot read " + shown + ": out of memory");
    std::size_t got = 0;
    while (got < size) {
      const auto n = celdo::readSome(fd.get(), archive->bytes.data() + got, size - got);
      if (!n) return fileError("cannot read " + shown + ": " + std::strerror(n.error().value()));
      if (*n == 0) break;
      got += *n;
    }
    src = zip_source_buffer_create(archive->bytes.data(), got, 0, &ze);
  } else {
    FILE* file = fdopen(fd.get(), "rb");
    if (file == nullptr) return fileError("cannot open " + shown + ": " + std::strerror(errno));
    fd.release();  // the FILE owns it now, and libzip the FILE
    src = zip_source_filep_create(file, 0, -1, &ze);
    if (src == nullptr) std::fclose(file);
  }
  zip_t* z = src == nullptr ? nullptr : zip_open_from_source(src, ZIP_RDONLY, &ze);
  if (z == nullptr) {
    if (src != nullptr) zip_source_free(src);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return std::unexpected(OpenError{OpenError::Kind::NotZip, shown + ": " + msg});
  }
  zip_error_fini(&ze);
  archive->zip.reset(z);
  ZipReader reader;
  reader.zip_ = std::move(archive);
  reader.stamp_ = *stamp;
  return reader;
}

std::size_t ZipReader::entryCount() const {
  return static_cast<std::size_t>(std::max<zip_int64_t>(zip_get_num_entries(zip_->zip.get(), 0), 0));
}

std::optional<std::string_view> ZipReader::entryName(std::size_t index) const {
  const char* name = zip_get_name(zip_->zip.get(), index, ZIP_FL_ENC_GUESS);
  if (name == nullptr) return std::nullopt;
  return std::string_view(name);
}

std::optional<std::uint64_t> ZipReader::declaredSize(std::size_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_->zip.get(), index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) return std::nullopt;
  return st.size;
}

Result<std::vector<StoredEntry>> ZipReader::storedEntries() const {
  zip_t* const z = zip_->zip.get();
  const zip_int64_t n = zip_get_num_entries(z, 0);
  std::vector<StoredEntry> out;
  out.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto idx = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
    if (zip_stat_index(z, idx, 0, &st) != 0 || (st.valid & kNeeded) != kNeeded)
      return fail("cannot read the archive's entry " + std::to_string(i) + ": " + zip_strerror(z));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return fail(std::string("entry ") + st.name + " is encrypted");
    StoredEntry e;
    e.name = st.name;
    e.method = static_cast<std::uint16_t>(st.comp_method);
    e.crc = st.crc;
    e.compressedSize = st.comp_size;
    e.size = st.size;
    // libzip read the DOS fields as local time; turning them back gives the same fields.
    std::tm tm = celdo::localTime(st.mtime);
    if (tm.tm_year < 80) {
      tm = std::tm{};
      tm.tm_mday = 1;
      tm.tm_year = 80;
    }
    e.dosTime = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    e.dosDate = static_cast<std::uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, idx, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX)
      e.externalAttributes = attributes;
    out.push_back(std::move(e));
  }
  return out;
}

Result<void> ZipReader::copyStored(std::size_t index, const ChunkSink& sink) const {
  zip_t* const z = zip_->zip.get();
  std::unique_ptr<zip_file_t, ZipFileCloser> raw(zip_fopen_index(z, index, ZIP_FL_COMPRESSED));
  if (!raw) return fail(std::string("cannot read an entry: ") + zip_strerror(z));
  constexpr std::size_t kChunk = 1 << 20;
  const auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    const zip_int64_t got = zip_fread(raw.get(), buf.get(), kChunk);
    if (got < 0) return fail(std::string("damaged entry: ") + zip_file_strerror(raw.get()));
    if (got == 0) return {};
    if (auto ok = sink(std::string_view(buf.get(), static_cast<std::size_t>(got))); !ok) return ok;
  }
}

Result<EntryStream> ZipReader::stream(std::size_t idx, std::string_view label, bool incremental) const {
  zip_stat_t st;
  zip_stat_init(&st);
  std::uint64_t declared = 0;
  const bool sizeKnown =
      zip_stat_index(zip_->zip.get(), static_cast<zip_uint64_t>(idx), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
  if (sizeKnown) declared = st.size;
  // Refused before inflating a byte: whatever its content, it would not be read to the end.
  if (declared > kMaxEntrySize) return fail("part " + std::string(label) + " is too large");
  auto h = std::make_unique<EntryStream::Handle>();
  h->zip = zip_->zip.get();
  h->decompressor = &zip_->decompressor;
  h->index = static_cast<zip_uint64_t>(idx);
  h->sizeKnown = sizeKnown;
  constexpr zip_uint64_t kNeeded =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC;
  if ((st.valid & kNeeded) == kNeeded && st.comp_method == ZIP_CM_DEFLATE && st.encryption_method == ZIP_EM_NONE &&
      st.size > 0 && st.size <= kMaxEntrySize && st.comp_size > 0 && st.comp_size <= kMaxEntrySize) {
    h->compressedSize = st.comp_size;
    h->size = st.size;
    h->crc = st.crc;
    if (!incremental || st.size < celdo::PageBuffer::kSmall) {
      h->wholePending = true;
    } else if (!h->openInflater()) {
      return fail("cannot read part " + std::string(label) + ": " + zip_strerror(zip_->zip.get()));
    }
  } else if (!h->openStream()) {
    return fail("cannot read part " + std::string(label) + ": " + zip_strerror(zip_->zip.get()));
  }
  return EntryStream(std::move(h), declared, std::string(label));
}

Result<std::string> ZipReader::read(std::size_t index, std::string_view label, std::uint64_t cap) const {
  auto stream = this->stream(index, label);
  if (!stream) return std::unexpected(stream.error());
  std::string out;
  // A deflated part of known size is inflated straight into the string.
  if (EntryStream::Handle& h = *stream->h_; h.wholePending && h.size <= cap) {
    bool ok = false;
    out.resize_and_overwrite(static_cast<std::size_t>(h.size) + 1, [&](char* p, std::size_t) {
      ok = h.inflateTo(p);
      return ok ? static_cast<std::size_t>(h.size) : 0;
    });
    if (ok) return out;
  }
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stream->declaredSize(), 16u << 20)));
  constexpr std::size_t kChunk = 1 << 16;
  for (;;) {
    const std::size_t old = out.size();
    Result<std::size_t> got = 0;
    // Reads straight into the string's new room, without zero-filling it first.
    out.resize_and_overwrite(old + kChunk, [&](char* p, std::size_t) {
      got = stream->read(p + old, kChunk);
      return old + (got ? *got : 0);
    });
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (out.size() > cap) return fail("part " + std::string(label) + " is too large");
  }
  return out;
}

Result<void> ZipReader::readInto(std::size_t index, std::string_view label, celdo::PartBytes& out,
                                 std::uint64_t cap) const {
  auto stream = this->stream(index, label);
  if (!stream) return std::unexpected(stream.error());
  if (EntryStream::Handle& h = *stream->h_; h.wholePending && h.size <= cap) {
    celdo::PageBuffer pages(static_cast<std::size_t>(h.size) + 1);
    if (pages && h.inflateTo(pages.data())) {
      out.pages = std::move(pages);
      out.size = static_cast<std::size_t>(h.size);
      return {};
    }
  }
  auto bytes = read(index, label, cap);
  if (!bytes) return std::unexpected(bytes.error());
  out = celdo::PartBytes::copyOf(*bytes);
  return {};
}

}  // namespace zipfile
