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

constexpr std::size_t kScratch = 1 << 18;

// One walk over a raw deflate stream, fed its bytes in order: inflates them
// block by block into scratch, noting each block start, the CRC of each
// block's text, and resume points `spacing` apart. Stops when `stop` is set,
// and once a block start at or past `enough` is noted.
class StreamWalker {
 public:
  StreamWalker(const std::atomic<bool>* stop, std::size_t spacing, const std::atomic<std::uint64_t>* enough)
      : z_(new z_stream{}), stop_(stop), spacing_(spacing), enough_(enough) {
    if (inflateInit2(z_.get(), -15) != Z_OK) z_.reset();
    map_.blocks.push_back(BlockStart{});
    map_.resume.push_back(ResumePoint{});
  }

  [[nodiscard]] bool ready() const { return z_ != nullptr; }

  // The stream's next bytes; an error once the walk is over.
  celdo::Result<void> feed(std::string_view chunk) {
    if (stopAsked()) return celdo::fail("stopped");
    z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z_->avail_in = static_cast<uInt>(chunk.size());
    pump();
    if (stopped_) return celdo::fail("stopped");
    if (damaged_) return celdo::fail("damaged stream");
    if (mappedEnough_) return celdo::fail("mapped enough");
    return {};
  }

  // After the producer is done (`produced` when it handed on all it had):
  // the map; nullopt when the stream was damaged, cut short or stopped.
  std::optional<StreamMap> finish(bool produced) {
    if (mappedEnough_) {
      map_.complete = false;
      map_.size = map_.blocks.back().text;
      map_.compressedSize = map_.blocks.back().bit / 8;
      return std::move(map_);
    }
    // The end of the last block stops the walk like any other; the end of the stream comes after it.
    if (produced && !damaged_ && !ended_) pump();
    if (!produced || damaged_ || stopped_ || !ended_) return std::nullopt;
    map_.crcs.push_back(crc_);
    map_.size = z_->total_out;
    map_.compressedSize = z_->total_in;
    return std::move(map_);
  }

 private:
  [[nodiscard]] bool stopAsked() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

  // Inflates what input there is, and output still held back for want of room.
  void pump() {
    while (!ended_ && !damaged_ && !mappedEnough_) {
      // Asked between pieces of output too: a chunk of a stream that
      // inflates a thousandfold would otherwise keep a core busy for seconds.
      if (stopAsked()) {
        stopped_ = true;
        return;
      }
      if (z_->avail_out == 0) {
        z_->next_out = scratch_.get();
        z_->avail_out = kScratch;
      }
      const Bytef* const was = z_->next_out;
      const int rc = inflate(z_.get(), Z_BLOCK);
      crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, was, static_cast<std::size_t>(z_->next_out - was)));
      if (rc == Z_STREAM_END) {
        ended_ = true;
        return;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        damaged_ = true;
        return;
      }
      // Only the start of a block counts; the end of the final block (marked
      // 64, "in the last block") is no place to go on from.
      if (rc == Z_OK && (z_->data_type & 128) != 0 && (z_->data_type & 64) == 0) {
        const BlockStart at{z_->total_in * 8 - static_cast<std::uint64_t>(z_->data_type & 7), z_->total_out};
        if (at.bit != 0 && at.bit != map_.blocks.back().bit && !noteBlock(at)) return;
      }
      // Out of input, with room left for output: the next chunk goes on.
      if (z_->avail_in == 0 && z_->avail_out != 0) return;
    }
  }

  // Notes the block start `at`, and a resume point there when one is due;
  // false when the walk ends with it.
  bool noteBlock(const BlockStart& at) {
    map_.blocks.push_back(at);
    map_.crcs.push_back(crc_);
    crc_ = 0;
    // On a byte boundary where one comes soon enough: a check of a
    // stream that reuses these bits can begin inflating there too.
    const std::uint64_t gap = at.text - map_.resume.back().at.text;
    if (gap >= spacing_ && (at.bit % 8 == 0 || gap / 4 >= spacing_)) {
      uInt length = 0;
      if (inflateGetDictionary(z_.get(), window_, &length) != Z_OK) {
        damaged_ = true;
        return false;
      }
      map_.resume.push_back({at, std::string(reinterpret_cast<const char*>(window_), length)});
    }
    if (enough_ != nullptr && at.text >= enough_->load(std::memory_order_relaxed)) {
      mappedEnough_ = true;
      return false;
    }
    return true;
  }

  Inflater z_;
  const std::atomic<bool>* stop_;
  std::size_t spacing_;
  const std::atomic<std::uint64_t>* enough_;
  std::unique_ptr<Bytef[]> scratch_ = std::make_unique_for_overwrite<Bytef[]>(kScratch);
  StreamMap map_;
  std::uint32_t crc_ = 0;  // of the current block's text so far
  Bytef window_[kWindow]{};
  bool ended_ = false, damaged_ = false, mappedEnough_ = false, stopped_ = false;
};

// The map of the raw deflate stream whose bytes `produce` hands on.
std::optional<StreamMap> walkStream(const StreamProducer& produce, const std::atomic<bool>* stop, std::size_t spacing,
                                    const std::atomic<std::uint64_t>* enough) {
  StreamWalker walker(stop, spacing, enough);
  if (!walker.ready()) return std::nullopt;
  const bool produced = produce([&](std::string_view chunk) { return walker.feed(chunk); }).has_value();
  return walker.finish(produced);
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
