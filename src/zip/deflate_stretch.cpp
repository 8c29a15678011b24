/*
 * Makes and checks raw deflate data that may begin in the middle of a byte, using zlib where bits
 * or a dictionary must be carried in and libdeflate for whole buffers. The deflating side writes
 * the old low bits of a shared byte into its first output byte, and the inflating side skips them,
 * so both need the same bit offset and dictionary. endOnByte joins the two: it keeps the bytes
 * before the last block, deflates that block's text again and returns the result only if it
 * inflates back.
 */
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "zip/deflate_patch.h"
#include "zip/deflate_stretch_internal.h"

namespace zipfile {

namespace {

struct DeflateEnd {
  void operator()(z_stream* z) const {
    deflateEnd(z);
    delete z;
  }
};

struct CompressorFreer {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

// The inflater reads straight from `stream`, so those bytes must outlive it.
Inflater inflaterAt(std::string_view stream, std::uint64_t bit, std::string_view dictionary) {
  Inflater z(new z_stream{});
  if (inflateInit2(z.get(), -15) != Z_OK) return nullptr;
  if (!dictionary.empty() && inflateSetDictionary(z.get(), reinterpret_cast<const Bytef*>(dictionary.data()),
                                                  static_cast<uInt>(dictionary.size())) != Z_OK)
    return nullptr;
  std::uint64_t byte = bit / 8;
  // Deflate fills bytes from the low bit up, so the unread part is the high bits. For bit 21, byte
  // is 2 and skip is 5: the top 3 bits are primed and input goes on from byte 3.
  if (const int skip = static_cast<int>(bit % 8); skip > 0) {
    if (byte >= stream.size()) return nullptr;
    if (inflatePrime(z.get(), 8 - skip, static_cast<unsigned char>(stream[byte]) >> skip) != Z_OK) return nullptr;
    ++byte;
  }
  // zlib counts input in 32 bits, so a longer rest is refused rather than cut short.
  if (byte > stream.size() || stream.size() - byte >= 0xFFFFFFFFu) return nullptr;
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + byte));
  z->avail_in = static_cast<uInt>(stream.size() - byte);
  return z;
}

bool inflatesTo(std::string_view stream, int skipBits, std::string_view dictionary, std::string_view text) {
  const Inflater z = inflaterAt(stream, static_cast<std::uint64_t>(skipBits), dictionary);
  if (!z) return false;
  std::vector<Bytef> chunk(1 << 16);
  std::size_t done = 0;
  while (done < text.size()) {
    z->next_out = chunk.data();
    // Room is capped at the text still expected, so the comparison below cannot run past its end.
    z->avail_out = static_cast<uInt>(std::min(chunk.size(), text.size() - done));
    const int rc = inflate(z.get(), Z_NO_FLUSH);
    const std::size_t got = static_cast<std::size_t>(z->next_out - chunk.data());
    // All input was given at once, so no output means the stream ran dry before the text was
    // complete.
    if (got == 0 || std::memcmp(chunk.data(), text.data() + done, got) != 0) return false;
    done += got;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) return false;
  }
  return done == text.size();
}

bool deflateStretch(std::string& out, std::string_view compressed, std::uint64_t headBit, std::string_view dictionary,
                    std::string_view text, bool more, int level) {
  std::unique_ptr<z_stream, DeflateEnd> z(new z_stream{});
  if (deflateInit2(z.get(), level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  if (!dictionary.empty() && deflateSetDictionary(z.get(), reinterpret_cast<const Bytef*>(dictionary.data()),
                                                  static_cast<uInt>(dictionary.size())) != Z_OK)
    return false;
  // With headBit 21, the low 5 bits of byte 2 are kept (mask 0x1F) and the new blocks start at bit
  // 5.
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
    // Room left in the chunk shows the flush is complete; a full chunk may leave output pending,
    // so the loop goes round again.
    if (rc == Z_STREAM_END || (more && z->avail_in == 0 && z->avail_out != 0)) return true;
  }
}

std::string deflateWhole(std::string_view data, int level) {
  const std::unique_ptr<libdeflate_compressor, CompressorFreer> c(libdeflate_alloc_compressor(level));
  if (!c) return {};
  std::string out;
  const std::size_t bound = libdeflate_deflate_compress_bound(c.get(), data.size());
  out.resize_and_overwrite(bound, [&](char* p, std::size_t n) {
    // libdeflate returns 0 when it fails, which leaves the string empty.
    return libdeflate_deflate_compress(c.get(), data.data(), data.size(), p, n);
  });
  return out;
}

std::string endOnByte(std::string_view compressed, std::string_view text, int level) {
  const auto starts = blockStarts(compressed);
  if (!starts) return {};
  const BlockStart last = starts->back();
  std::string out;
  out.reserve(compressed.size() + 64);
  out.append(compressed.substr(0, last.bit / 8));
  const auto lastText = static_cast<std::size_t>(last.text);
  // Near the start there is less than a window: 1000 bytes in, the dictionary is just those 1000.
  const std::size_t dict = std::min(lastText, kWindow);
  const std::string_view dictionary = text.substr(lastText - dict, dict);
  const std::string_view tail = text.substr(lastText);
  if (!deflateStretch(out, compressed, last.bit, dictionary, tail, true, level) ||
      !inflatesTo(std::string_view(out).substr(last.bit / 8), static_cast<int>(last.bit % 8), dictionary, tail))
    return {};
  return out;
}

}  // namespace zipfile
