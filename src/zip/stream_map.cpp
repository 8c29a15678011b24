#include "zip/stream_map.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "zip/deflate_stretch_internal.h"
#include "zip/stream_map_internal.h"

namespace zipfile {

namespace {

// The map of the raw deflate stream whose bytes `produce` hands on; nullopt
// when the stream is damaged or `stop` is set; incomplete once a block start
// at or past `enough` is mapped.
std::optional<StreamMap> walkStream(const StreamProducer& produce, const std::atomic<bool>* stop, std::size_t spacing,
                                    const std::atomic<std::uint64_t>* enough) {
  Inflater z(new z_stream{});
  if (inflateInit2(z.get(), -15) != Z_OK) return std::nullopt;
  constexpr std::size_t kScratch = 1 << 18;
  const auto scratch = std::make_unique_for_overwrite<Bytef[]>(kScratch);
  StreamMap map;
  map.blocks.push_back(BlockStart{});
  map.resume.push_back(ResumePoint{});
  std::uint32_t crc = 0;  // of the current block's text so far
  Bytef window[kWindow];
  bool ended = false, damaged = false, mappedEnough = false, stopped = false;
  // Inflates what input there is, and output still held back for want of room.
  const auto pump = [&] {
    while (!ended && !damaged && !mappedEnough) {
      // Asked between pieces of output too: a chunk of a stream that
      // inflates a thousandfold would otherwise keep a core busy for seconds.
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        stopped = true;
        return;
      }
      if (z->avail_out == 0) {
        z->next_out = scratch.get();
        z->avail_out = kScratch;
      }
      const Bytef* const was = z->next_out;
      const int rc = inflate(z.get(), Z_BLOCK);
      crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, was, static_cast<std::size_t>(z->next_out - was)));
      if (rc == Z_STREAM_END) {
        ended = true;
        return;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        damaged = true;
        return;
      }
      // Only the start of a block counts; the end of the final block (marked
      // 64, "in the last block") is no place to go on from.
      if (rc == Z_OK && (z->data_type & 128) != 0 && (z->data_type & 64) == 0) {
        const BlockStart at{z->total_in * 8 - static_cast<std::uint64_t>(z->data_type & 7), z->total_out};
        if (at.bit != 0 && at.bit != map.blocks.back().bit) {
          map.blocks.push_back(at);
          map.crcs.push_back(crc);
          crc = 0;
          // On a byte boundary where one comes soon enough: a check of a
          // stream that reuses these bits can begin inflating there too.
          const std::uint64_t gap = at.text - map.resume.back().at.text;
          if (gap >= spacing && (at.bit % 8 == 0 || gap / 4 >= spacing)) {
            uInt length = 0;
            if (inflateGetDictionary(z.get(), window, &length) != Z_OK) {
              damaged = true;
              return;
            }
            map.resume.push_back({at, std::string(reinterpret_cast<const char*>(window), length)});
          }
          if (enough != nullptr && at.text >= enough->load(std::memory_order_relaxed)) {
            mappedEnough = true;
            return;
          }
        }
      }
      // Out of input, with room left for output: the next chunk goes on.
      if (z->avail_in == 0 && z->avail_out != 0) return;
    }
  };
  const auto feed = [&](std::string_view chunk) -> celdo::Result<void> {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return celdo::fail("stopped");
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z->avail_in = static_cast<uInt>(chunk.size());
    pump();
    if (stopped) return celdo::fail("stopped");
    if (damaged) return celdo::fail("damaged stream");
    if (mappedEnough) return celdo::fail("mapped enough");
    return {};
  };
  const bool produced = produce(feed).has_value();
  if (mappedEnough) {
    map.complete = false;
    map.size = map.blocks.back().text;
    map.compressedSize = map.blocks.back().bit / 8;
    return map;
  }
  // The end of the last block stops the walk like any other; the end of the stream comes after it.
  if (produced && !damaged && !ended) pump();
  if (!produced || damaged || stopped || !ended) return std::nullopt;
  map.crcs.push_back(crc);
  map.size = z->total_out;
  map.compressedSize = z->total_in;
  return map;
}

}  // namespace

std::optional<StreamMap> mapStream(const StreamProducer& produce, const std::atomic<bool>* stop, std::size_t spacing,
                                   const std::atomic<std::uint64_t>* enough) {
  return walkStream(produce, stop, spacing, enough);
}

std::optional<StreamMap> mapStream(std::string_view compressed, std::size_t spacing) {
  if (compressed.size() >= 0xFFFFFFFFu) return std::nullopt;
  return walkStream([&](const std::function<celdo::Result<void>(std::string_view)>& sink) { return sink(compressed); },
                    nullptr, spacing, nullptr);
}

std::optional<std::vector<BlockStart>> blockStarts(std::string_view compressed) {
  auto map = mapStream(compressed, std::numeric_limits<std::size_t>::max());
  if (!map) return std::nullopt;
  return std::move(map->blocks);
}

// zlib joins checksums over lengths of its own offset type, 32 bits wide on
// some systems: long ones go in steps.
std::uint32_t joinCrc(std::uint32_t first, std::uint32_t second, std::uint64_t length) {
  constexpr std::uint64_t kStep = std::uint64_t{1} << 30;
  for (; length > kStep; length -= kStep)
    first = static_cast<std::uint32_t>(crc32_combine(first, 0, static_cast<z_off_t>(kStep)));
  return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(length)));
}

const ResumePoint& resumeFor(const StreamMap& map, std::uint64_t from) {
  const auto after = std::upper_bound(map.resume.begin(), map.resume.end(), from,
                                      [](std::uint64_t text, const ResumePoint& r) { return text < r.at.text; });
  return *(after - 1);
}

std::optional<std::string> inflateHeld(std::string_view held, std::uint64_t base, const StreamMap& map,
                                       std::uint64_t from, std::uint64_t to) {
  if (from > to || to > map.size || map.resume.empty() || map.resume.front().at.text > from) return std::nullopt;
  const ResumePoint& r = resumeFor(map, from);
  if (r.at.bit < base * 8) return std::nullopt;
  const Inflater z = inflaterAt(held, r.at.bit - base * 8, r.window);
  if (!z) return std::nullopt;
  std::string out;
  out.reserve(static_cast<std::size_t>(to - from));
  std::vector<Bytef> chunk(1 << 16);
  std::uint64_t at = r.at.text;  // of the next byte inflated
  while (at < to) {
    z->next_out = chunk.data();
    z->avail_out = static_cast<uInt>(std::min<std::uint64_t>(chunk.size(), to - at));
    const int rc = inflate(z.get(), Z_NO_FLUSH);
    const auto got = static_cast<std::size_t>(z->next_out - chunk.data());
    if (at + got > from) {
      const auto skip = static_cast<std::size_t>(from > at ? from - at : 0);
      out.append(reinterpret_cast<const char*>(chunk.data()) + skip, got - skip);
    }
    at += got;
    if (at < to && (rc != Z_OK || got == 0)) return std::nullopt;
  }
  return out;
}

}  // namespace zipfile
