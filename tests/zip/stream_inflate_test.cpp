// The streaming inflaters: zlib's (every build) and ISA-L's (where it exists)
// must agree byte for byte and error for error, since which one a build gets
// depends on the system it is built for.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "raw_deflate.h"
#include "zip/stream_inflate.h"

namespace {

using zipfile::StreamInflater;
using ziptest::deflateRaw;

// Text that needs real Huffman blocks and more than one input refill.
std::string rows(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "<row r=\"" + std::to_string(i) + "\">" + std::to_string(i * 7919 % 10007) + "</row>";
  return s;
}

// Hands `bytes` over in pieces of at most `piece` bytes, so refills happen mid-block.
zipfile::CompressedSource sourceOf(std::string bytes, std::size_t piece) {
  return [bytes = std::move(bytes), piece, at = std::size_t{0}](
             unsigned char* buf, std::size_t n) mutable -> std::expected<std::size_t, std::string> {
    const std::size_t got = std::min({n, piece, bytes.size() - at});
    std::copy_n(bytes.data() + at, got, buf);
    at += got;
    return got;
  };
}

struct Outcome {
  std::string bytes;
  std::string error;
  bool done = false;
  std::uint32_t crc = 0;
};

Outcome inflateAll(StreamInflater& inflater) {
  Outcome out;
  char buf[1000];
  for (;;) {
    auto got = inflater.inflateSome(buf, sizeof buf);
    if (!got) {
      out.error = got.error();
      break;
    }
    if (*got == 0) break;
    out.bytes.append(buf, *got);
  }
  out.done = inflater.done();
  out.crc = inflater.crc();
  return out;
}

using Factory = std::unique_ptr<StreamInflater> (*)(zipfile::CompressedSource);

std::vector<std::pair<const char*, Factory>> inflaters() {
  std::vector<std::pair<const char*, Factory>> all = {{"zlib", &zipfile::makeZlibInflater},
                                                      {"default", &zipfile::makeStreamInflater}};
#if CELDO_HAVE_ISAL
  all.emplace_back("isal", &zipfile::makeIsalInflater);
#endif
  return all;
}

TEST(StreamInflater, EveryImplementationGivesTheSameBytesAndErrors) {
  const std::string text = rows(60000);
  const std::string good = deflateRaw(text);
  ASSERT_GT(good.size(), 256u << 10);  // more than one refill of the inflater's input
  std::string reservedType = good;
  reservedType[0] = 0x07;  // last block, of the reserved type 3
  // A stored block whose length and its complement disagree.
  const std::string badStoredLength("\x01\x05\x00\x00\x00hello", 10);
  const std::uint32_t textCrc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));

  struct Case {
    const char* name;
    std::string input;
    std::string error;  // empty: inflates to `text`
  };
  const std::vector<Case> cases = {
      {"whole stream", good, ""},
      {"stream with bytes after its end", good + "trailing", ""},
      {"truncated in the middle", good.substr(0, good.size() / 2), "compressed data ends early"},
      {"missing its last byte", good.substr(0, good.size() - 1), "compressed data ends early"},
      {"empty input", "", "compressed data ends early"},
      {"reserved block type", reservedType, "invalid compressed data"},
      {"stored block length mismatch", badStoredLength, "invalid compressed data"},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{7}, std::size_t{1} << 20}) {
      std::vector<Outcome> outcomes;
      for (const auto& [name, make] : inflaters()) {
        SCOPED_TRACE(std::string(c.name) + ", " + name + ", pieces of " + std::to_string(piece));
        auto inflater = make(sourceOf(c.input, piece));
        Outcome got = inflateAll(*inflater);
        EXPECT_EQ(got.error, c.error);
        if (c.error.empty()) {
          EXPECT_TRUE(got.bytes == text);
          EXPECT_TRUE(got.done);
          EXPECT_EQ(got.crc, textCrc);
        } else {
          EXPECT_FALSE(got.done);
        }
        outcomes.push_back(std::move(got));
      }
      for (const Outcome& o : outcomes) EXPECT_TRUE(o.bytes == outcomes.front().bytes) << c.name;
    }
  }
}

TEST(StreamInflater, PassesOnTheSourcesError) {
  for (const auto& [name, make] : inflaters()) {
    auto inflater = make([](unsigned char*, std::size_t) -> std::expected<std::size_t, std::string> {
      return std::unexpected(std::string("read error"));
    });
    char buf[16];
    auto got = inflater->inflateSome(buf, sizeof buf);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error(), "read error") << name;
  }
}

}  // namespace
