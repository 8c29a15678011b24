#include <filesystem>
#include <utility>

#include "edit/block_walk_internal.h"

namespace edit {

BlockWalk::BlockWalk(const xlsx::Package& pkg, std::string partName) {
  // The thread has a package of its own: one archive handle is not to be
  // shared between threads.
  thread_ = std::thread([this, path = pkg.path(), stamp = pkg.stamp(), part = std::move(partName)] {
    auto own = xlsx::Package::open(path);
    if (!own || own->stamp() != stamp) return;
    const auto index = own->entryIndex(part);
    if (!index) return;
    map_ = zipfile::mapStream([&](const auto& sink) { return own->copyStored(*index, sink); }, &stop_,
                              zipfile::kResumeSpacing, &enough_);
  });
}

BlockWalk::~BlockWalk() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::optional<zipfile::StreamMap> BlockWalk::take(std::uint64_t enough) {
  enough_ = enough;
  return take();
}

std::optional<zipfile::StreamMap> BlockWalk::take() {
  if (thread_.joinable()) thread_.join();
  return std::exchange(map_, std::nullopt);
}

}  // namespace edit
