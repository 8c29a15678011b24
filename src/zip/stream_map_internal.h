#pragma once
// What the patch reads of a stream map: checksums joined over blocks, and
// stretches of the mapped text inflated again from its resume points.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zip/stream_map.h"

namespace zipfile {

// The CRC-32 of a text made of one whose CRC is `first` and, after it,
// `length` bytes whose CRC is `second`.
std::uint32_t joinCrc(std::uint32_t first, std::uint32_t second, std::uint64_t length);

// The last resume point of `map` at or before text byte `from`.
const ResumePoint& resumeFor(const StreamMap& map, std::uint64_t from);

// Text bytes [from, to) of the stream that `map` maps, inflated from the
// last resume point before them out of `held`, the stream's bytes from byte
// `base` on; nullopt when those bytes do not reach or the stream is damaged.
std::optional<std::string> inflateHeld(std::string_view held, std::uint64_t base, const StreamMap& map,
                                       std::uint64_t from, std::uint64_t to);

}  // namespace zipfile
