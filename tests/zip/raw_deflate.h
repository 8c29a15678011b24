#pragma once
// Raw deflate streams, as zip entries hold them, for the zip tests to read.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ziptest {

// A raw deflate stream of `text`; a low `memLevel` makes many short blocks.
inline std::string deflateRaw(std::string_view text, int memLevel = 8) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, memLevel, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// How a flushing writer cuts its stream: after every `every` bytes of text
// it flushes with `flush` (Z_SYNC_FLUSH and Z_FULL_FLUSH end on a byte
// boundary with an empty stored block, Z_BLOCK and Z_PARTIAL_FLUSH do not),
// and each `levels` entry in turn sets the level of the next stretch, so a
// 0 among them gives stored blocks full of text.
struct Flushes {
  std::size_t every = 0;
  int flush = Z_SYNC_FLUSH;
  std::vector<int> levels = {6};
  // The last text is flushed too, and the final block comes after it, empty.
  bool emptyFinal = false;
};

// A raw deflate stream of `text` made as `how` says.
inline std::string deflateFlushed(std::string_view text, const Flushes& how) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, how.levels.front(), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  std::vector<Bytef> chunk(1 << 16);
  const std::size_t every = how.every == 0 ? text.size() : how.every;
  std::size_t at = 0, stretch = 0;
  do {
    const std::size_t n = std::min(every, text.size() - at);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
    z.avail_in = static_cast<uInt>(n);
    at += n;
    const int flush = at == text.size() && !how.emptyFinal ? Z_FINISH : how.flush;
    int rc = Z_OK;
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      rc = deflate(&z, flush);
      EXPECT_NE(rc, Z_STREAM_ERROR);
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (at < text.size() && how.levels.size() > 1) {
      const int level = how.levels[++stretch % how.levels.size()];
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      EXPECT_EQ(deflateParams(&z, level, Z_DEFAULT_STRATEGY), Z_OK);
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
    }
  } while (at < text.size());
  if (how.emptyFinal) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

}  // namespace ziptest
