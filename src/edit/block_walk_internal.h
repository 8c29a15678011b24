#pragma once
// Mapping a big part's stored stream (where its deflate blocks begin, their
// checksums, places to resume inflating) on another core while the part is
// read and edited, so that a save reusing the stream around its changes need
// neither walk it first nor keep the part's text.

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "xlsx/package.h"
#include "zip/deflate_patch.h"

namespace edit {

class BlockWalk {
 public:
  // Starts walking the stored stream of `partName`, read from the file `pkg`
  // was opened from (opened again, and refused if it is no longer that file).
  BlockWalk(const xlsx::Package& pkg, std::string partName);
  // Stops the walk if it is still going and waits for it.
  ~BlockWalk();
  BlockWalk(const BlockWalk&) = delete;
  BlockWalk& operator=(const BlockWalk&) = delete;

  // Waits for the walk and hands out its map; nullopt when it failed.
  std::optional<zipfile::StreamMap> take();
  // The same, the walk told that a map reaching text offset `enough` will
  // do: it stops at the next block start past it, with an incomplete map.
  std::optional<zipfile::StreamMap> take(std::uint64_t enough);

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> enough_{std::numeric_limits<std::uint64_t>::max()};
  std::optional<zipfile::StreamMap> map_;
  std::thread thread_;
};

}  // namespace edit
