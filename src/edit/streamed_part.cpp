#include <algorithm>
#include <utility>

#include "edit/package_writer_internal.h"
#include "edit/spliced_rewrite.h"
#include "edit/streamed_part_internal.h"
#include "platform/threads.h"

namespace edit {

using celdo::Result;

namespace {

// Kept changes beyond this much text go into a new stream whatever reuse
// would save: a part that declares a false size must not make them grow without bound.
constexpr std::size_t kMaxKeptText = std::size_t{64} << 20;

}  // namespace

StreamedPart::StreamedPart(const xlsx::Package& pkg, std::string partName, std::uint64_t declaredSize)
    : pkg_(pkg), part_(std::move(partName)), declared_(declaredSize) {}

StreamedPart::~StreamedPart() = default;

Result<celdo::ScratchFile*> StreamedPart::freshScratch() {
  if (scratch_) {
    if (auto ok = scratch_->clear(); !ok) return std::unexpected(ok.error());
    return &*scratch_;
  }
  // Beside the workbook, on the disk the saved file goes to.
  const std::filesystem::path dir = pkg_.path().parent_path();
  auto file = celdo::ScratchFile::create(dir.empty() ? std::filesystem::path(".") : dir);
  if (!file) return std::unexpected(file.error());
  scratch_.emplace(std::move(*file));
  return &*scratch_;
}

Result<void> StreamedPart::startRewrite() {
  auto scratch = freshScratch();
  if (!scratch) return std::unexpected(scratch.error());
  celdo::ScratchFile* file = *scratch;
  rewrite_ = std::make_unique<SplicedRewrite>(pkg_, part_, kDeflateLevel, celdo::threadBudget(),
                                              [file](std::string_view bytes) { return file->append(bytes); });
  for (const Kept& k : kept_)
    if (auto ok = rewrite_->add(k.begin, k.end, std::string_view(keptText_).substr(k.at, k.size)); !ok) return ok;
  kept_ = {};
  keptText_ = {};
  return {};
}

Result<void> StreamedPart::add(std::size_t begin, std::size_t end, std::string_view text) {
  ++count_;
  if (rewrite_) return rewrite_->add(begin, end, text);
  kept_.push_back({begin, end, keptText_.size(), text.size()});
  keptText_ += text;
  changedBytes_ += std::max(end - begin, text.size());
  // The same test the save makes: once it fails it fails for good, so the
  // new stream may as well start now.
  if (keptText_.size() > kMaxKeptText || !zipfile::patchMayPay(declared_, changedBytes_, kept_.size()))
    return startRewrite();
  return {};
}

Result<void> StreamedPart::advance(std::size_t offset) {
  if (rewrite_) rewrite_->advance(offset);
  return {};
}

Result<void> StreamedPart::finish(std::size_t size) {
  size_ = size;
  if (!rewrite_) return {};
  rewrite_->advance(size);
  auto made = rewrite_->finish();
  rewrite_.reset();
  if (!made) return std::unexpected(made.error());
  made_ = *made;
  return {};
}

std::uint64_t StreamedPart::mapReach() const {
  if (rewriting() || kept_.empty()) return 0;
  return zipfile::mapReach(kept_.back().end);
}

Result<void> StreamedPart::save(zipfile::ZipWriter& zip, const zipfile::StoredEntry& e, std::size_t index,
                                std::optional<zipfile::StreamMap> map) {
  const auto oldStream = [&](const zipfile::ChunkSink& sink) { return pkg_.copyStored(index, sink); };
  if (!made_) {
    std::vector<zipfile::TextChange> changes;
    changes.reserve(kept_.size());
    for (const Kept& k : kept_) changes.push_back({k.begin, k.end, std::string_view(keptText_).substr(k.at, k.size)});
    if (e.method == 8 && zipfile::patchMayPay(size_, changedBytes_, changes.size())) {
      if (!map) map = zipfile::mapStream(oldStream, nullptr);
      // The patched stream goes straight into the package, its header filled
      // in after. A map that stopped short learns the rest of the text's CRC
      // from the entry's, which is trusted because the whole part was just
      // read through the reader, which checks it at the part's end.
      if (map) {
        auto added = zip.addDeflatedAsMade(
            e.name, &e, [&](const zipfile::ChunkSink& sink) -> Result<std::optional<zipfile::StreamedStream>> {
              return zipfile::patchDeflate(oldStream, *map, changes, kDeflateLevel, sink,
                                           zipfile::WholeText{e.size, e.crc},
                                           [&](std::uint64_t byte, std::uint64_t text, std::string window) {
                                             zip.resumeAt(byte, text, std::move(window));
                                           });
            });
        if (!added) return std::unexpected(added.error());
        if (*added) return {};
      }
    }
    // Reuse did not pay after all: the part is made anew from the file.
    if (auto ok = startRewrite(); !ok) return ok;
    if (auto ok = finish(size_); !ok) return ok;
  }
  return zip.addDeflated(
      e.name, *made_, [&](const zipfile::ChunkSink& sink) { return scratch_->copyTo(sink); }, &e);
}

}  // namespace edit
