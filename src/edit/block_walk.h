#pragma once
// Finding where the deflate blocks of a big part's stored stream begin, on
// another core while the part is read and edited, so that a save reusing the
// stream around its changes need not walk it first.

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

  // Waits for the walk and hands out its block starts; nullopt when it failed.
  std::optional<std::vector<zipfile::BlockStart>> take();

 private:
  std::atomic<bool> stop_{false};
  std::optional<std::vector<zipfile::BlockStart>> blocks_;
  std::thread thread_;
};

}  // namespace edit
