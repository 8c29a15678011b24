#include "zip/deflate_patch.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "zip/piece_deflate.h"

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
using Inflater = std::unique_ptr<z_stream, InflateEnd>;
struct DeflateEnd {
  void operator()(z_stream* z) const {
    deflateEnd(z);
    delete z;
  }
};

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

// A raw inflater that begins at bit `bit` of `stream`, given the text before
// that point in `dictionary`; null when it cannot be set up.
Inflater inflaterAt(std::string_view stream, std::uint64_t bit, std::string_view dictionary) {
  Inflater z(new z_stream{});
  if (inflateInit2(z.get(), -15) != Z_OK) return nullptr;
  if (!dictionary.empty() && inflateSetDictionary(z.get(), reinterpret_cast<const Bytef*>(dictionary.data()),
                                                  static_cast<uInt>(dictionary.size())) != Z_OK)
    return nullptr;
  std::uint64_t byte = bit / 8;
  if (const int skip = static_cast<int>(bit % 8); skip > 0) {
    if (byte >= stream.size()) return nullptr;
    if (inflatePrime(z.get(), 8 - skip, static_cast<unsigned char>(stream[byte]) >> skip) != Z_OK) return nullptr;
    ++byte;
  }
  if (byte > stream.size() || stream.size() - byte >= 0xFFFFFFFFu) return nullptr;
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + byte));
  z->avail_in = static_cast<uInt>(stream.size() - byte);
  return z;
}

// True when `stream`, whose first `skipBits` bits belong to what comes before
// it, inflates to `text` given the text before it in `dictionary`.
bool inflatesTo(std::string_view stream, int skipBits, std::string_view dictionary, std::string_view text) {
  const Inflater z = inflaterAt(stream, static_cast<std::uint64_t>(skipBits), dictionary);
  if (!z) return false;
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

// A deflate stream being put together from pieces that need not start or
// end on a byte boundary: whole bytes, then `bits` low bits of one more
// (held apart so that a deflater can be primed with them).
//
// Old bits are only ever copied to where they sit at the same place within
// a byte as they did: a stored block's header is followed by padding to the
// next byte boundary, and a copy at a shift would move that boundary and
// break the block (sync and full flushes write one, and Excel's writer
// flushes). New blocks are followed by empty ones of the right length
// instead (`padTo`), so whatever the old bits hold decodes as it did.
struct BitStream {
  std::string bytes;
  int bits = 0;
  unsigned char partial = 0;

  // Appends the `count` low bits of `value`, lowest first, as deflate packs them.
  void put(std::uint32_t value, int count) {
    for (; count > 0; --count, value >>= 1) {
      partial = static_cast<unsigned char>(partial | (value & 1) << bits);
      ++bits;
      endByteIfFull();
    }
  }

  // Appends empty blocks that are not final until the stream ends `phase`
  // bits into a byte. An empty fixed block is 10 bits long and the empty
  // dynamic block below 95, so a few of them reach any phase.
  void padTo(int phase) {
    int need = (phase - bits + 8) % 8;
    if (need % 2 == 1) {
      putEmptyDynamicBlock();
      need = (need - 7 + 8) % 8;
    }
    for (; need > 0; need = (need - 2 + 8) % 8) put(2, 10);  // BFINAL 0, BTYPE 01, end-of-block code 0000000
  }

  // Appends bits [from, to) of `stream`; `from` must lie as far into its
  // byte as this stream's end does.
  void append(std::string_view stream, std::uint64_t from, std::uint64_t to) {
    const auto* src = reinterpret_cast<const unsigned char*>(stream.data());
    if (from >= to) return;
    if (bits != 0) {
      // The rest of the byte whose first bits are already here.
      const std::uint64_t upto = std::min(to, (from / 8 + 1) * 8);
      const auto count = static_cast<int>(upto - from);
      const unsigned mask = ((1u << count) - 1) << bits;
      partial = static_cast<unsigned char>(partial | (src[from / 8] & mask));
      bits += count;
      from = upto;
      endByteIfFull();
      if (from == to) return;
    }
    const std::uint64_t whole = (to - from) / 8;
    bytes.append(stream.substr(static_cast<std::size_t>(from / 8), static_cast<std::size_t>(whole)));
    from += whole * 8;
    if (from < to) {
      bits = static_cast<int>(to - from);
      partial = static_cast<unsigned char>(src[from / 8] & ((1u << bits) - 1));
    }
  }

 private:
  void endByteIfFull() {
    if (bits < 8) return;
    bytes.push_back(static_cast<char>(partial));
    partial = 0;
    bits = 0;
  }

  // A dynamic block holding only its end: literal/length codes 0 and 256
  // (end of block) of one bit each, distance codes 0 and 1 likewise, so that
  // every code is complete, as strict inflaters want; the code-length code
  // has 1 and 18 of one bit each, and all 19 of its lengths are sent, which
  // makes the block 95 bits long, an odd number.
  void putEmptyDynamicBlock() {
    put(0 | 2 << 1, 3);  // BFINAL 0, BTYPE 10
    put(0, 5);           // HLIT: 257 literal/length codes
    put(1, 5);           // HDIST: 2 distance codes
    put(15, 4);          // HCLEN: 19 code-length code lengths
    // In their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 15:
    // 18 (third) and 1 (eighteenth) have length 1.
    for (int i = 0; i < 19; ++i) put(i == 2 || i == 17 ? 1 : 0, 3);
    // The lengths: 1 for literal 0, 255 zeros (18 with 138, 18 with 117),
    // 1 for code 256, 1 and 1 for the two distance codes. Of the two
    // one-bit codes, 1 is 0 and 18 is 1.
    put(0, 1);
    put(1, 1);
    put(138 - 11, 7);
    put(1, 1);
    put(117 - 11, 7);
    put(0, 3);
    put(1, 1);  // end of block, the second of the two one-bit literal/length codes
  }
};

struct CompressorFreer {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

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

std::string endOnByte(std::string_view compressed, std::string_view text, int level) {
  const auto starts = blockStarts(compressed);
  if (!starts) return {};
  const BlockStart last = starts->back();
  std::string out;
  out.reserve(compressed.size() + 64);
  out.append(compressed.substr(0, last.bit / 8));
  const auto lastText = static_cast<std::size_t>(last.text);
  const std::size_t dict = std::min(lastText, kWindow);
  const std::string_view dictionary = text.substr(lastText - dict, dict);
  const std::string_view tail = text.substr(lastText);
  if (!deflateStretch(out, compressed, last.bit, dictionary, tail, true, level) ||
      !inflatesTo(std::string_view(out).substr(last.bit / 8), static_cast<int>(last.bit % 8), dictionary, tail))
    return {};
  return out;
}

std::optional<std::string> deflateOnTwoCores(std::string_view data, int level) {
  constexpr std::size_t kWorthIt = 16u << 20;
  if (data.size() < kWorthIt || data.size() >= 0xFFFFFFFFu || std::thread::hardware_concurrency() < 2)
    return std::nullopt;
  // The first half also pays for a walk over its stream; it gets a little less text.
  const std::size_t split = data.size() * 45 / 100;
  std::string second;
  std::jthread worker([&] { second = deflateWhole(data.substr(split), level); });
  const std::string first = deflateWhole(data.substr(0, split), level);
  if (first.empty()) return std::nullopt;
  std::string out = endOnByte(first, data.substr(0, split), level);
  worker.join();
  if (out.empty() || second.empty()) return std::nullopt;
  out.append(second);
  return out;
}

std::optional<PatchedStream> deflateChanged(std::string_view before, std::span<const TextChange> changes, int level,
                                            unsigned threads, std::size_t piece) {
  for (std::size_t i = 0, at = 0; i < changes.size(); at = changes[i++].end)
    if (changes[i].begin < at || changes[i].end < changes[i].begin || changes[i].end > before.size())
      return std::nullopt;
  PatchedStream out;
  PieceDeflater pieces(
      level, threads,
      [&](std::string_view stream) -> celdo::Result<void> {
        out.stream.append(stream);
        return {};
      },
      piece);
  std::size_t at = 0;
  for (const TextChange& c : changes) {
    if (!pieces.write(before.substr(at, c.begin - at)) || !pieces.write(c.text)) return std::nullopt;
    at = c.end;
  }
  if (!pieces.write(before.substr(at))) return std::nullopt;
  const auto made = pieces.finish();
  if (!made) return std::nullopt;
  out.size = made->size;
  out.crc = made->crc;
  return out;
}

std::optional<StreamMap> mapStream(const StreamProducer& produce, const std::atomic<bool>* stop, std::size_t spacing,
                                   const std::atomic<std::uint64_t>* enough) {
  return walkStream(produce, stop, spacing, enough);
}

std::uint64_t mapReach(std::uint64_t end) { return end + kWindow; }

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

namespace {

// The CRC-32 of a text made of one whose CRC is `first` and, after it,
// `length` bytes whose CRC is `second`. zlib joins checksums over lengths of
// its own offset type, 32 bits wide on some systems: long ones go in steps.
std::uint32_t joinCrc(std::uint32_t first, std::uint32_t second, std::uint64_t length) {
  constexpr std::uint64_t kStep = std::uint64_t{1} << 30;
  for (; length > kStep; length -= kStep)
    first = static_cast<std::uint32_t>(crc32_combine(first, 0, static_cast<z_off_t>(kStep)));
  return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(length)));
}

// The last resume point of `map` at or before text byte `from`.
const ResumePoint& resumeFor(const StreamMap& map, std::uint64_t from) {
  const auto after = std::upper_bound(map.resume.begin(), map.resume.end(), from,
                                      [](std::uint64_t text, const ResumePoint& r) { return text < r.at.text; });
  return *(after - 1);
}

// Text bytes [from, to) of the stream that `map` maps, inflated from the
// last resume point before them out of `held`, the stream's bytes from byte
// `base` on; nullopt when those bytes do not reach or the stream is damaged.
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

}  // namespace

std::optional<std::string> inflateSpan(std::string_view compressed, const StreamMap& map, std::uint64_t from,
                                       std::uint64_t to) {
  return inflateHeld(compressed, 0, map, from, to);
}

bool patchMayPay(std::size_t size, std::size_t changedBytes, std::size_t stretches) {
  if (size < 4 * kWindow) return false;
  // Each stretch reaches back to a block start and on past a window.
  const std::size_t guess = changedBytes + stretches * 2 * kWindow;
  return guess <= size / kMaxShare;
}

namespace {

// The text a stream being patched inflated to, as patchStream reads it: its
// size; the first bit of the stream that reading it from byte `from` on
// needs (none: the maximum); its bytes [from, to), which `read` puts in
// `out` given the stream's bytes `held` from byte `base` on; and its
// checksum carried on over whole blocks [first, end), which `extend` gives.
struct OldText {
  std::size_t size;
  std::uint64_t compressedSize;  // of the old stream as mapped; 0 when not known
  // The blocks stop short of the stream's end (the last is no block's end
  // but where a map stopped): every stretch must end at one of them.
  bool open;
  std::function<std::uint64_t(std::size_t from)> needs;
  std::function<bool(std::string_view held, std::uint64_t base, std::size_t from, std::size_t to, std::string& out)>
      read;
  std::function<std::uint32_t(std::uint32_t crc, std::size_t first, std::size_t end)> extend;
  // Places in the old stream where inflating may begin again (a map's), in order; may be empty.
  std::span<const ResumePoint> resume = {};
};

// Bytes of the new stream held before they go to the sink.
constexpr std::size_t kOutChunk = std::size_t{1} << 20;
// Bytes of the old stream past a stretch's last block that are in before
// the stretch is inflated, so that the inflater never runs short of them.
constexpr std::uint64_t kLookahead = 1024;

std::optional<StreamedStream> patchStream(const StreamProducer& produce, std::span<const BlockStart> blocks,
                                          const OldText& before, std::span<const TextChange> changes, int level,
                                          const StreamSink& sink, const ResumeSink& resumes = nullptr) {
  if (before.size < 4 * kWindow || blocks.empty() || blocks.front().bit != 0) return std::nullopt;
  // The stretches to deflate anew, as indices into `blocks`: from the last
  // block start at or before a change to the first one at least a window
  // past it (blocks.size() for the end of the stream); stretches that meet
  // are joined. The old bits between them are copied, shifted where they
  // no longer start on the bit they did.
  struct Stretch {
    std::size_t head, tail;
    std::size_t firstChange, endChange;  // the changes inside, as indices into `changes`
  };
  std::vector<Stretch> stretches;
  std::size_t at = 0;
  const auto textOf = [&](std::size_t block) {
    return block == blocks.size() ? before.size : static_cast<std::size_t>(blocks[block].text);
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const TextChange& c = changes[i];
    if (c.begin < at || c.end < c.begin || c.end > before.size) return std::nullopt;
    at = c.end;
    const auto after = std::upper_bound(blocks.begin(), blocks.end(), c.begin,
                                        [](std::size_t text, const BlockStart& b) { return text < b.text; });
    const std::size_t head = static_cast<std::size_t>(after - blocks.begin()) - 1;
    std::size_t tail = head + 1;
    while (tail < blocks.size() && blocks[tail].text < c.end + kWindow) ++tail;
    // Compared by block, not by text: empty blocks (a flush's) share their
    // text offset with the next, and two stretches over the same blocks would
    // each end the stream.
    if (!stretches.empty() && head < stretches.back().tail) {
      stretches.back().tail = std::max(stretches.back().tail, tail);
      stretches.back().endChange = i + 1;
    } else {
      stretches.push_back({head, tail, i, i + 1});
    }
  }
  if (before.open && !stretches.empty() && stretches.back().tail == blocks.size()) return std::nullopt;
  std::size_t oldBytes = 0, growth = 0, shrink = 0;
  for (const auto& st : stretches) oldBytes += textOf(st.tail) - textOf(st.head);
  for (const auto& c : changes) {
    const std::size_t gone = c.end - c.begin;
    if (c.text.size() > gone)
      growth += c.text.size() - gone;
    else
      shrink += gone - c.text.size();
  }
  const std::size_t afterSize = before.size + growth - shrink;
  // Decided from the blocks alone, before a byte is read or written.
  if (oldBytes * kMaxShare > before.size || (oldBytes + growth) * kMaxShare > afterSize) return std::nullopt;
  // The window before each stretch's head is part of what is read for it.
  const auto dictFrom = [&](const Stretch& st) {
    return textOf(st.head) - std::min<std::size_t>(textOf(st.head), kWindow);
  };

  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  BitStream out;
  out.bytes.reserve(kOutChunk + (std::size_t{1} << 16));
  StreamedStream result;
  bool sinkFailed = false;
  const auto flush = [&] {
    if (out.bytes.empty() || sinkFailed) return;
    if (!sink(out.bytes)) sinkFailed = true;
    result.compressedSize += out.bytes.size();
    out.bytes.clear();
  };
  std::uint64_t copyFrom = 0;  // the bit of the old stream from which old bits go on; kNone once at its end
  std::size_t next = 0;        // the stretch to make next
  std::string old, middle;
  // The new text's checksum, carried on stretch by stretch without making the text.
  std::uint32_t crc = 0;
  std::size_t crcBlock = 0;  // the first block whose old text the checksum has not taken in
  bool broken = false;
  // How much longer the new text is than the old one so far, and the next
  // of the old stream's resume points to pass on where old bits are copied.
  std::int64_t grown = 0;
  std::size_t nextResume = 0;

  // Makes the stretch `st` from `held`, the old stream's bytes from byte `base` on.
  const auto make = [&](const Stretch& st, std::string_view held, std::uint64_t base) {
    // The stretch's new text: the old one with its changes. The window
    // before the head lies a window past any earlier change, so the old
    // text there is the new one.
    const std::size_t headText = textOf(st.head), tailText = textOf(st.tail);
    const std::size_t dict = headText - dictFrom(st);
    old.clear();
    if (!before.read(held, base, headText - dict, tailText, old) || old.size() != tailText - headText + dict)
      return false;
    const std::string_view oldText = std::string_view(old).substr(dict);
    const std::string_view dictionary = std::string_view(old).substr(0, dict);
    // Bytes that inflate but are not those the blocks held are no stream to reuse.
    if (static_cast<std::uint32_t>(libdeflate_crc32(0, oldText.data(), oldText.size())) !=
        before.extend(0, st.head, st.tail))
      return false;
    middle.clear();
    std::size_t from = headText;
    for (std::size_t i = st.firstChange; i < st.endChange; ++i) {
      middle.append(oldText.substr(from - headText, changes[i].begin - from));
      middle.append(changes[i].text);
      from = changes[i].end;
    }
    middle.append(oldText.substr(from - headText, tailText - from));
    grown += static_cast<std::int64_t>(middle.size()) - static_cast<std::int64_t>(oldText.size());
    crc = before.extend(crc, crcBlock, st.head);
    crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, middle.data(), middle.size()));
    crcBlock = st.tail;
    const std::size_t written = out.bytes.size();
    const bool more = st.tail < blocks.size();
    // The new blocks follow the odd bits after the last whole byte; a
    // stretch that goes on ends on a byte boundary.
    const auto partial = static_cast<char>(out.partial);
    const int primed = out.bits;
    out.bits = 0;
    out.partial = 0;
    if (!deflateStretch(out.bytes, std::string_view(&partial, 1), static_cast<std::uint64_t>(primed), dictionary,
                        middle, more, level) ||
        !inflatesTo(std::string_view(out.bytes).substr(written), primed, dictionary, middle))
      return false;
    if (more) out.padTo(static_cast<int>(blocks[st.tail].bit % 8));
    copyFrom = more ? blocks[st.tail].bit : kNone;
    return true;
  };
  // Goes as far as `held`, the old stream's bytes from byte `base` on, allows:
  // copies old bits up to the next stretch, and makes each stretch whose old
  // bits are all in (with `ended`, the stream has no more to come).
  const auto advance = [&](std::string_view held, std::uint64_t base, bool ended) {
    const std::uint64_t endBit = (base + held.size()) * 8;
    // In pieces, so that a long run of old bits never gathers whole before
    // the sink. A resume point among them, on a byte boundary, is one in the
    // new stream too: the old bits after it, and the window before it (which
    // lies a window past any change), are as they were.
    const auto copy = [&](std::uint64_t to) {
      while (copyFrom < to && !sinkFailed) {
        std::uint64_t step = std::min<std::uint64_t>(to, copyFrom + kOutChunk * 8);
        if (resumes) {
          const auto& points = before.resume;
          while (nextResume < points.size() && points[nextResume].at.bit < copyFrom) ++nextResume;
          if (nextResume < points.size() && points[nextResume].at.bit == copyFrom) {
            const ResumePoint& r = points[nextResume++];
            if (r.at.bit % 8 == 0 && r.at.bit > 0)
              resumes(result.compressedSize + out.bytes.size(),
                      static_cast<std::uint64_t>(static_cast<std::int64_t>(r.at.text) + grown), r.window);
          }
          if (nextResume < points.size() && points[nextResume].at.bit < step) step = points[nextResume].at.bit;
        }
        out.append(held, copyFrom - base * 8, step - base * 8);
        copyFrom = step;
        if (out.bytes.size() >= kOutChunk) flush();
      }
    };
    while (!broken && !sinkFailed) {
      if (next == stretches.size()) {
        if (copyFrom != kNone) copy(endBit);
        break;
      }
      const Stretch& st = stretches[next];
      copy(std::min(endBit, blocks[st.head].bit));
      if (copyFrom < blocks[st.head].bit) break;
      const bool more = st.tail < blocks.size();
      if (!ended && (!more || endBit < blocks[st.tail].bit + kLookahead * 8)) break;
      if (!make(st, held, base)) broken = true;
      ++next;
      if (out.bytes.size() >= kOutChunk) flush();
    }
    if (out.bytes.size() >= kOutChunk) flush();
  };
  // The first byte of the old stream still wanted: for the old bits to
  // copy, and for inflating the next stretch from its resume point.
  const auto keepFrom = [&](std::uint64_t streamEnd) {
    std::uint64_t keep = copyFrom == kNone ? streamEnd : copyFrom / 8;
    if (next < stretches.size()) keep = std::min(keep, before.needs(dictFrom(stretches[next])) / 8);
    return std::min(keep, streamEnd);
  };
  std::string held;  // old stream bytes still wanted, from byte `heldBase` on
  std::uint64_t heldBase = 0;
  std::uint64_t streamEnd = 0;  // old stream bytes seen
  const auto feed = [&](std::string_view chunk) -> celdo::Result<void> {
    if (held.empty()) {
      // Nothing kept from before: the chunk is read where it lies, and only what is still wanted of it is kept.
      streamEnd += chunk.size();
      advance(chunk, heldBase, false);
      const std::uint64_t keep = keepFrom(streamEnd);
      held.assign(chunk.substr(static_cast<std::size_t>(keep - heldBase)));
      heldBase = keep;
    } else {
      held.append(chunk);
      streamEnd += chunk.size();
      advance(held, heldBase, false);
      // Dropped once it is most of what is held, so that each byte is moved a bounded number of times.
      if (const std::uint64_t keep = keepFrom(streamEnd); keep - heldBase >= held.size() / 2) {
        held.erase(0, static_cast<std::size_t>(keep - heldBase));
        heldBase = keep;
      }
    }
    if (broken) return celdo::fail("stream cannot be reused");
    if (sinkFailed) return celdo::fail("output refused");
    return {};
  };
  if (!produce(feed)) return std::nullopt;
  advance(held, heldBase, true);
  // A stream that ends before its final block does is not the one mapped.
  if (broken || sinkFailed || next != stretches.size() || streamEnd * 8 <= blocks.back().bit ||
      streamEnd < before.compressedSize)
    return std::nullopt;
  if (out.bits > 0) out.bytes.push_back(static_cast<char>(out.partial));
  flush();
  if (sinkFailed) return std::nullopt;
  result.crc = before.extend(crc, crcBlock, blocks.size());
  result.size = afterSize;
  return result;
}

// What `patch` hands on, collected into one stream.
std::optional<PatchedStream> collected(std::size_t reserve,
                                       const std::function<std::optional<StreamedStream>(const StreamSink&)>& patch) {
  PatchedStream out;
  out.stream.reserve(reserve);
  const auto made = patch([&](std::string_view bytes) -> celdo::Result<void> {
    out.stream.append(bytes);
    return {};
  });
  if (!made) return std::nullopt;
  out.size = made->size;
  out.crc = made->crc;
  return out;
}

// The whole of `compressed` as one piece.
StreamProducer whole(std::string_view compressed) {
  return [compressed](const std::function<celdo::Result<void>(std::string_view)>& sink) { return sink(compressed); };
}

// Room for the patched stream of `compressed`: about its size.
std::size_t reserveFor(std::string_view compressed, std::span<const TextChange> changes) {
  std::size_t growth = 1024;
  for (const auto& c : changes) growth += c.text.size();
  return compressed.size() + growth;
}

}  // namespace

std::optional<PatchedStream> patchDeflate(std::string_view compressed, std::span<const BlockStart> blocks,
                                          std::string_view before, std::span<const TextChange> changes, int level) {
  const auto textOf = [&](std::size_t block) {
    return block == blocks.size() ? before.size() : static_cast<std::size_t>(blocks[block].text);
  };
  const OldText old{
      before.size(),
      compressed.size(),
      false,
      [](std::size_t) { return std::numeric_limits<std::uint64_t>::max(); },
      [&](std::string_view, std::uint64_t, std::size_t from, std::size_t to, std::string& out) {
        out.append(before.substr(from, to - from));
        return true;
      },
      [&](std::uint32_t crc, std::size_t first, std::size_t end) {
        const std::size_t from = textOf(first);
        return static_cast<std::uint32_t>(libdeflate_crc32(crc, before.data() + from, textOf(end) - from));
      }};
  return collected(reserveFor(compressed, changes), [&](const StreamSink& sink) {
    return patchStream(whole(compressed), blocks, old, changes, level, sink);
  });
}

std::optional<StreamedStream> patchDeflate(const StreamProducer& compressed, const StreamMap& map,
                                           std::span<const TextChange> changes, int level, const StreamSink& out,
                                           std::optional<WholeText> whole, const ResumeSink& resumes) {
  const std::span<const BlockStart> blocks = map.blocks;
  if (blocks.empty() || map.crcs.size() != blocks.size() - (map.complete ? 0 : 1) || map.resume.empty() ||
      map.resume.front().at.text != 0)
    return std::nullopt;
  // A map that stopped short knows the text after it only from the entry.
  if (!map.complete && (!whole || whole->size < map.size)) return std::nullopt;
  if (whole && map.complete && whole->size != map.size) return std::nullopt;
  const std::uint64_t size = map.complete ? map.size : whole->size;
  if (size >= std::uint64_t{1} << 62) return std::nullopt;
  const auto textOf = [&](std::size_t block) { return block == blocks.size() ? size : blocks[block].text; };
  // The unmapped rest of the text, from the last block start on, is one
  // block as far as checksums go: its CRC is what the whole text's leaves
  // once the mapped text's is taken out.
  std::uint32_t restCrc = 0;
  if (!map.complete) {
    std::uint32_t mapped = 0;
    for (std::size_t b = 0; b < map.crcs.size(); ++b) mapped = joinCrc(mapped, map.crcs[b], textOf(b + 1) - textOf(b));
    restCrc = whole->crc ^ joinCrc(mapped, 0, size - map.size);
  }
  const auto crcOf = [&](std::size_t block) { return block < map.crcs.size() ? map.crcs[block] : restCrc; };
  const OldText old{
      static_cast<std::size_t>(size),
      map.compressedSize,
      !map.complete,
      [&](std::size_t from) { return resumeFor(map, from).at.bit; },
      [&](std::string_view held, std::uint64_t base, std::size_t from, std::size_t to, std::string& text) {
        auto got = inflateHeld(held, base, map, from, to);
        if (!got) return false;
        text = std::move(*got);
        return true;
      },
      [&](std::uint32_t crc, std::size_t first, std::size_t end) {
        for (std::size_t b = first; b < end; ++b) crc = joinCrc(crc, crcOf(b), textOf(b + 1) - textOf(b));
        return crc;
      },
      map.resume};
  return patchStream(compressed, blocks, old, changes, level, out, resumes);
}

std::optional<PatchedStream> patchDeflate(std::string_view compressed, const StreamMap& map,
                                          std::span<const TextChange> changes, int level,
                                          std::optional<WholeText> wholeText) {
  return collected(reserveFor(compressed, changes), [&](const StreamSink& sink) {
    return patchDeflate(whole(compressed), map, changes, level, sink, wholeText);
  });
}

}  // namespace zipfile
