/*
 * Pulls about 24 KB of numbered text through a read-ahead wrapper around a slow source, comparing
 * bytes and ending with what the source gave. A second case drops the wrapper after one read, so
 * its destructor has to return with input left.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zip/read_ahead.h"

namespace {

// Hands out its text a few bytes at a time, then fails or ends.
class Trickle : public celdo::ByteSource {
 public:
  Trickle(std::string text, bool failAtEnd) : text_(std::move(text)), failAtEnd_(failAtEnd) {}
  celdo::Result<std::size_t> read(char* buf, std::size_t n) override {
    // Checked before copying, so the failure comes only once the whole text is out, and again on
    // each later call.
    if (pos_ == text_.size()) {
      if (failAtEnd_) return celdo::fail("damaged");
      return std::size_t{0};
    }
    const std::size_t got = std::min({n, std::size_t{7}, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, got);
    pos_ += got;
    return got;
  }

 private:
  std::string text_;
  bool failAtEnd_;
  std::size_t pos_ = 0;
};

std::string sample() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + ",";
  return text;
}

TEST(ReadAheadSource, GivesTheSameBytesThenTheSameEndOrError) {
  for (const bool fails : {false, true}) {
    Trickle inner(sample(), fails);
    zipfile::ReadAheadSource ahead(inner, 16, 3);
    std::string got;
    // Eleven matches neither the source's 7-byte pieces nor the 16 above, so reads straddle their
    // edges.
    char buf[11];
    for (;;) {
      auto n = ahead.read(buf, sizeof buf);
      if (!n) {
        EXPECT_TRUE(fails);
        EXPECT_EQ(n.error().message, "damaged");
        break;
      }
      if (*n == 0) {
        EXPECT_FALSE(fails);
        break;
      }
      got.append(buf, *n);
    }
    // Reached after an error too: bytes read before "damaged" must not be lost.
    EXPECT_EQ(got, sample());
  }
}

TEST(ReadAheadSource, AReaderThatStopsEarlyEndsTheThread) {
  // The ring fills and the reading thread waits; going away must still end it.
  Trickle inner(sample(), false);
  {
    zipfile::ReadAheadSource ahead(inner, 8, 2);
    char buf[4];
    ASSERT_TRUE(ahead.read(buf, sizeof buf));
  }
  SUCCEED();
}

}  // namespace
