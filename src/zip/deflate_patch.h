#pragma once
// Recompressing only the stretches of a deflate stream that edits changed.
//
// A deflate stream is a chain of blocks whose back-references reach at most
// 32 KB behind. A block that starts more than 32 KB after one change and
// ends before the next therefore decodes the same in the edited text: its
// bits are kept, and only the stretches around the changes are deflated
// anew. A few edits in a sheet of a gigabyte then cost milliseconds of
// compression instead of seconds, wherever they lie. The same joining lets a big
// text be deflated in two halves at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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
// How far into the text a map must reach for patchDeflate to reuse the
// stream around changes the last of which ends at text offset `end`.
std::uint64_t mapReach(std::uint64_t end);
// The map of the raw deflate stream `compressed`.
std::optional<StreamMap> mapStream(std::string_view compressed, std::size_t spacing = kResumeSpacing);
// Text bytes [from, to) of the stream `compressed` that `map` maps, inflated
// from the last resume point before them; nullopt when the stream is damaged.
std::optional<std::string> inflateSpan(std::string_view compressed, const StreamMap& map, std::uint64_t from,
                                       std::uint64_t to);

// A change of a text: its bytes [begin, end) become `text`.
struct TextChange {
  std::size_t begin = 0, end = 0;
  std::string_view text;
};

// False when changes covering `changedBytes` of a text of `size` bytes, in
// `stretches` places, surely cover too much for patchDeflate to pay.
bool patchMayPay(std::size_t size, std::size_t changedBytes, std::size_t stretches);

// A deflate stream made by reusing another, with the size and CRC-32 of the text it inflates to.
struct PatchedStream {
  std::string stream;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// The stream for `before` with `changes` applied (in order and apart, an
// insertion having begin == end), given `compressed`, the raw deflate stream
// of `before`, and its `blocks`. Every stretch of blocks that neither holds
// a change nor reaches back to one keeps its bits; only the stretches around
// the changes are deflated anew. nullopt when those cover too much of the
// text for reuse to pay, or when the stream is one this cannot reuse; the
// caller then deflates the new text whole. Each new stretch has been checked
// to inflate to its text.
std::optional<PatchedStream> patchDeflate(std::string_view compressed, std::span<const BlockStart> blocks,
                                          std::string_view before, std::span<const TextChange> changes, int level);
// The same stream made without the old text: the stretches around the
// changes, and the windows before them, are inflated again from `map`.
// An incomplete map serves when every stretch ends at a block start it
// holds (the old bits after the last are copied to the stream's end) and
// `whole` gives the old text's size and CRC; otherwise nullopt.
std::optional<PatchedStream> patchDeflate(std::string_view compressed, const StreamMap& map,
                                          std::span<const TextChange> changes, int level,
                                          std::optional<WholeText> whole = std::nullopt);
// Hears of a place in a stream being made where inflating may begin again:
// its byte `byte`, not yet handed on, starts a block `text` bytes into the
// text, after `window`, the text's last 32 KB before it.
using ResumeSink = std::function<void(std::uint64_t byte, std::uint64_t text, std::string window)>;

// The same stream from `compressed` read once and in order, handed to `out`
// as it is made: neither stream is ever held whole, only the old bytes from
// the resume point the next stretch needs on. nullopt as above, or when
// `compressed` or `out` fails or the stream is not the one `map` maps; what
// `out` took is then to be dropped. `resumes`, when given, hears of the
// map's resume points on byte boundaries among the old bits copied.
std::optional<StreamedStream> patchDeflate(const StreamProducer& compressed, const StreamMap& map,
                                           std::span<const TextChange> changes, int level, const StreamSink& out,
                                           std::optional<WholeText> whole = std::nullopt,
                                           const ResumeSink& resumes = nullptr);

// The stream of `before` with `changes` applied (as for patchDeflate), made
// afresh without ever holding the new text whole: in pieces of `piece`
// bytes, deflated on up to `threads` cores and joined (a PieceDeflater fed
// with the new text). nullopt on any failure.
std::optional<PatchedStream> deflateChanged(std::string_view before, std::span<const TextChange> changes, int level,
                                            unsigned threads, std::size_t piece = std::size_t{8} << 20);

// `data` deflated whole by libdeflate into a raw deflate stream; empty on failure.
std::string deflateWhole(std::string_view data, int level);
// `compressed`, deflateWhole's stream of `text`, with its final block made again so that the
// stream ends on a byte boundary, not final, where another stream can follow; empty on failure.
std::string endOnByte(std::string_view compressed, std::string_view text, int level);

// A raw deflate stream of `data` made on two cores: each half is deflated on
// its own thread and the first half's last block is deflated again so that it
// ends on a byte boundary where the second stream can follow. nullopt for a
// text too small to gain by it, on a one-core machine, or on any failure.
std::optional<std::string> deflateOnTwoCores(std::string_view data, int level);

}  // namespace zipfile
