#pragma once
// Maps of raw deflate streams: where their blocks start, the checksum of
// each block's text, and places to resume inflating, learnt in one walk
// without holding the text, so that a stretch of a stream can be rebuilt
// and reused later from the map and the stream alone.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zipfile {

// Where a block of a raw deflate stream begins: the bit in the stream and
// the byte of the text it inflates to.
struct BlockStart {
  std::uint64_t bit = 0;
  std::uint64_t text = 0;
  friend bool operator==(const BlockStart&, const BlockStart&) = default;
};

// The start of every block of the raw deflate stream `compressed`, in order,
// the first one's at {0, 0} included; nullopt when the stream is damaged.
std::optional<std::vector<BlockStart>> blockStarts(std::string_view compressed);
// Hands a stream's bytes, piece by piece and in order, to the sink it is given.
using StreamProducer =
    std::function<celdo::Result<void>(const std::function<celdo::Result<void>(std::string_view)>& sink)>;

// Takes a stream's bytes in order, as they are made.
using StreamSink = std::function<celdo::Result<void>(std::string_view)>;

// A deflate stream handed to a sink as it was made: what its entry's header needs.
struct StreamedStream {
  std::uint64_t size = 0;            // of the text it inflates to
  std::uint64_t compressedSize = 0;  // of the stream
  std::uint32_t crc = 0;             // CRC-32 of the text
};

// A place where inflating a stream can begin again: a block start and the
// text just before it (at most 32 KB), which its back-references may reach.
struct ResumePoint {
  BlockStart at;
  std::string window;
};

// What one walk over a raw deflate stream learns, enough to rebuild any
// stretch of its text without holding the text: the blocks, the CRC-32 of
// each block's text, places to resume inflating, and the text's size. A walk
// told it had mapped enough stops at a block start and leaves the map
// incomplete: the blocks end with that start, whose block has no CRC, and
// size and compressedSize reach only to it.
struct StreamMap {
  std::vector<BlockStart> blocks;    // as blockStarts gives them
  std::vector<std::uint32_t> crcs;   // of the text of each block
  std::vector<ResumePoint> resume;   // in order, the first at the stream's start
  std::uint64_t size = 0;            // of the text mapped
  std::uint64_t compressedSize = 0;  // of the stream up to the end of its final block
  bool complete = true;              // false: the walk stopped at blocks.back()
};

// The size and CRC-32 of a stream's whole text, as its zip entry gives them:
// what a patch from an incomplete map needs to know of the text it did not map.
struct WholeText {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// Text between resume points: each costs 32 KB, and a stretch inflated again
// starts at most this far before where it is needed.
inline constexpr std::size_t kResumeSpacing = std::size_t{4} << 20;

// The map of the stream `produce` hands on, its resume points at least
// `spacing` bytes of text apart; nullopt when the stream is damaged or `stop`
// is set meanwhile. Once a block start at or past text offset `enough` (which
// may be lowered at any time) is mapped, the walk stops with an incomplete map.
std::optional<StreamMap> mapStream(const StreamProducer& produce, const std::atomic<bool>* stop,
                                   std::size_t spacing = kResumeSpacing,
                                   const std::atomic<std::uint64_t>* enough = nullptr);
// The map of the raw deflate stream `compressed`.
std::optional<StreamMap> mapStream(std::string_view compressed, std::size_t spacing = kResumeSpacing);

}  // namespace zipfile
