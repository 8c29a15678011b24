#include "zip/deflate_patch.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace zipfile {

namespace {

constexpr std::size_t kWindow = 32768;
// Reuse pays while the stretch to recompress is a small share of the text.
constexpr std::size_t kMaxShare = 4;  // at most a quarter

struct InflateEnd {
  void operator()(z_stream* z) const {
    inflateEnd(z);
    delete z;
  }
};
struct DeflateEnd {
  void operator()(z_stream* z) const {
    deflateEnd(z);
    delete z;
  }
};

// A block boundary: bit offset in the stream, byte offset in the text.
struct Boundary {
  std::uint64_t bit = 0;
  std::size_t text = 0;
};

// Walks the stream's block boundaries up to the first at or past `stopText`;
// fills `head` with the last boundary at or before `headText` and `tail` with
// that first one (nullopt when the stream ends first). False when the stream
// is damaged.
bool findBoundaries(std::string_view compressed, std::size_t headText, std::size_t stopText, Boundary& head,
                    std::optional<Boundary>& tail) {
  std::unique_ptr<z_stream, InflateEnd> z(new z_stream{});
  if (inflateInit2(z.get(), -15) != Z_OK) return false;
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z->avail_in = static_cast<uInt>(compressed.size());
  constexpr std::size_t kScratch = 1 << 18;
  const auto scratch = std::make_unique_for_overwrite<Bytef[]>(kScratch);
  head = Boundary{};
  for (;;) {
    if (z->avail_out == 0) {
      z->next_out = scratch.get();
      z->avail_out = kScratch;
    }
    const int rc = inflate(z.get(), Z_BLOCK);
    if (rc == Z_STREAM_END) return true;
    if (rc != Z_OK) return false;
    // Only the start of a block counts; the end of the final block (marked
    // 64, "in the last block") is no place to go on from.
    if ((z->data_type & 128) == 0 || (z->data_type & 64) != 0) continue;
    const Boundary at{z->total_in * 8 - static_cast<std::uint64_t>(z->data_type & 7), z->total_out};
    if (at.text <= headText) head = at;
    // The tail must start on a byte boundary, so its bytes are kept as they are.
    if (at.text >= stopText && at.bit % 8 == 0) {
      tail = at;
      return true;
    }
  }
}

// True when `stream`, whose first `skipBits` bits belong to what comes before
// it, inflates to `text` given the text before it in `dictionary`.
bool inflatesTo(std::string_view stream, int skipBits, std::string_view dictionary, std::string_view text) {
  std::unique_ptr<z_stream, InflateEnd> z(new z_stream{});
  if (inflateInit2(z.get(), -15) != Z_OK) return false;
  if (!dictionary.empty() && inflateSetDictionary(z.get(), reinterpret_cast<const Bytef*>(dictionary.data()),
                                                  static_cast<uInt>(dictionary.size())) != Z_OK)
    return false;
  if (skipBits > 0) {
    if (stream.empty()) return false;
    const int value = static_cast<unsigned char>(stream.front()) >> skipBits;
    if (inflatePrime(z.get(), 8 - skipBits, value) != Z_OK) return false;
    stream.remove_prefix(1);
  }
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z->avail_in = static_cast<uInt>(stream.size());
  std::vector<Bytef> chunk(1 << 16);
  std::size_t done = 0;
  while (done < text.size()) {
    z->next_out = chunk.data();
    z->avail_out = static_cast<uInt>(std::min(chunk.size(), text.size() - done));
    const int rc = inflate(z.get(), Z_NO_FLUSH);
    const std::size_t got = static_cast<std::size_t>(z->next_out - chunk.data());
    if (got == 0 || std::memcmp(chunk.data(), text.data() + done, got) != 0) return false;
    done += got;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) return false;
  }
  return done == text.size();
}

// Appends to `out`, which ends with the whole bytes before bit `headBit` of
// `compressed`, the deflate blocks of `text` (preceded by `dictionary`),
// starting after those bits: as the end of the stream, or, with `more`, up to
// an empty stored block that leaves the stream on a byte boundary.
bool deflateStretch(std::string& out, std::string_view compressed, std::uint64_t headBit, std::string_view dictionary,
                    std::string_view text, bool more, int level) {
  std::unique_ptr<z_stream, DeflateEnd> z(new z_stream{});
  if (deflateInit2(z.get(), level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  if (!dictionary.empty() && deflateSetDictionary(z.get(), reinterpret_cast<const Bytef*>(dictionary.data()),
                                                  static_cast<uInt>(dictionary.size())) != Z_OK)
    return false;
  if (const int bits = static_cast<int>(headBit % 8); bits > 0) {
    const int value = static_cast<unsigned char>(compressed[headBit / 8]) & ((1 << bits) - 1);
    if (deflatePrime(z.get(), bits, value) != Z_OK) return false;
  }
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z->avail_in = static_cast<uInt>(text.size());
  const int flush = more ? Z_SYNC_FLUSH : Z_FINISH;
  std::vector<Bytef> chunk(1 << 16);
  for (;;) {
    z->next_out = chunk.data();
    z->avail_out = static_cast<uInt>(chunk.size());
    const int rc = deflate(z.get(), flush);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z->avail_out);
    if (rc == Z_STREAM_END || (more && z->avail_in == 0 && z->avail_out != 0)) return true;
  }
}

struct CompressorFreer {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// `data` deflated whole by libdeflate; empty on failure.
std::string deflateWhole(std::string_view data, int level) {
  const std::unique_ptr<libdeflate_compressor, CompressorFreer> c(libdeflate_alloc_compressor(level));
  if (!c) return {};
  std::string out;
  const std::size_t bound = libdeflate_deflate_compress_bound(c.get(), data.size());
  out.resize_and_overwrite(bound, [&](char* p, std::size_t n) {
    return libdeflate_deflate_compress(c.get(), data.data(), data.size(), p, n);
  });
  return out;
}

}  // namespace

std::optional<std::string> deflateOnTwoCores(std::string_view data, int level) {
  constexpr std::size_t kWorthIt = 16u << 20;
  if (data.size() < kWorthIt || data.size() >= 0xFFFFFFFFu || std::thread::hardware_concurrency() < 2)
    return std::nullopt;
  // The first half also pays for a walk over its stream; it gets a little less text.
  const std::size_t split = data.size() * 45 / 100;
  std::string second;
  std::jthread worker([&] { second = deflateWhole(data.substr(split), level); });
  std::string first = deflateWhole(data.substr(0, split), level);
  Boundary last;
  std::optional<Boundary> none;
  if (first.empty() || !findBoundaries(first, split, data.size() + 1, last, none)) return std::nullopt;
  // `last` is where the first stream's final block begins: that block is made
  // again to end on a byte boundary, and the second stream follows it.
  std::string out;
  out.reserve(first.size() + data.size() / 4);
  out.append(std::string_view(first).substr(0, last.bit / 8));
  const std::size_t dict = std::min(last.text, kWindow);
  const std::string_view dictionary = data.substr(last.text - dict, dict);
  const std::string_view text = data.substr(last.text, split - last.text);
  if (!deflateStretch(out, first, last.bit, dictionary, text, true, level) ||
      !inflatesTo(std::string_view(out).substr(last.bit / 8), static_cast<int>(last.bit % 8), dictionary, text))
    return std::nullopt;
  worker.join();
  if (second.empty()) return std::nullopt;
  out.append(second);
  return out;
}

bool patchMayPay(std::size_t beforeSize, std::size_t afterSize, std::size_t begin, std::size_t beforeEnd) {
  if (beforeSize < 4 * kWindow || begin > beforeEnd || beforeEnd > beforeSize) return false;
  const std::size_t afterEnd = beforeEnd + afterSize - beforeSize;
  return (beforeEnd - begin) * kMaxShare <= beforeSize && (afterEnd - begin) * kMaxShare <= afterSize;
}

std::optional<std::string> patchDeflate(std::string_view compressed, std::string_view before, std::string_view after,
                                        std::size_t begin, std::size_t beforeEnd, int level) {
  if (compressed.size() >= 0xFFFFFFFFu || before.size() < 4 * kWindow || beforeEnd > before.size() || begin > beforeEnd)
    return std::nullopt;
  Boundary head;
  std::optional<Boundary> tail;
  if (!findBoundaries(compressed, begin, beforeEnd + kWindow, head, tail)) return std::nullopt;
  const std::size_t tailText = tail ? tail->text : before.size();
  // In `after`, the tail begins as far from the end as it did in `before`.
  const std::size_t afterTail = after.size() - (before.size() - tailText);
  if ((tailText - head.text) * kMaxShare > before.size() || (afterTail - head.text) * kMaxShare > after.size())
    return std::nullopt;

  std::string out;
  out.reserve(compressed.size() + (after.size() > before.size() ? after.size() - before.size() : 0) + 1024);
  // The head's whole bytes as they are; its last few bits go to zlib first.
  out.append(compressed.substr(0, head.bit / 8));
  const std::size_t dict = std::min(head.text, kWindow);
  const std::string_view middle = after.substr(head.text, afterTail - head.text);
  if (!deflateStretch(out, compressed, head.bit, after.substr(head.text - dict, dict), middle, tail.has_value(), level))
    return std::nullopt;
  // Only the new stretch needs checking: the head is the old stream's own
  // bits, and the tail's bytes decode as before, in the same window of text.
  if (!inflatesTo(std::string_view(out).substr(head.bit / 8), static_cast<int>(head.bit % 8),
                  after.substr(head.text - dict, dict), middle))
    return std::nullopt;
  if (tail) out.append(compressed.substr(tail->bit / 8));
  return out;
}

}  // namespace zipfile
