#pragma once
// Raw deflate streams, as zip entries hold them, for the zip tests to read.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>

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

}  // namespace ziptest
