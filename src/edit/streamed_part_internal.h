#pragma once
// Where the changes of a sheet edited as it streams past go. While they are
// few they are kept, for a save that reuses the old stream around them; once
// too many for that to pay, a new stream is made alongside from the part
// inflated again, and the changes go into it as they are found.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/scratch_file.h"
#include "xlsx/package.h"
#include "zip/deflate_patch.h"
#include "zip/zip_writer.h"

namespace edit {

class SplicedRewrite;

class StreamedPart {
 public:
  // For part `partName` of `pkg`, whose entry declares `declaredSize` bytes of text.
  StreamedPart(const xlsx::Package& pkg, std::string partName, std::uint64_t declaredSize);
  ~StreamedPart();
  StreamedPart(const StreamedPart&) = delete;
  StreamedPart& operator=(const StreamedPart&) = delete;

  // The next change, in the part's order: bytes [begin, end) become `text`.
  celdo::Result<void> add(std::size_t begin, std::size_t end, std::string_view text);
  // No later change begins before `offset`.
  celdo::Result<void> advance(std::size_t offset);
  // The whole text, `size` bytes, has passed.
  celdo::Result<void> finish(std::size_t size);
  // True once any change was added.
  [[nodiscard]] bool changed() const { return count_ > 0; }
  // True when the new stream is being made alongside: the old one's map is no longer needed.
  [[nodiscard]] bool rewriting() const { return rewrite_ != nullptr || made_.has_value(); }
  // How far into the old text the save needs the old stream mapped: 0 when it needs no map.
  [[nodiscard]] std::uint64_t mapReach() const;
  // Adds the part's new entry, like `e` (entry `index` of the package), to
  // `zip`; `map` maps the old stream where it was mapped while read.
  celdo::Result<void> save(zipfile::ZipWriter& zip, const zipfile::StoredEntry& e, std::size_t index,
                           std::optional<zipfile::StreamMap> map);

 private:
  celdo::Result<void> startRewrite();
  celdo::Result<celdo::ScratchFile*> freshScratch();

  const xlsx::Package& pkg_;
  std::string part_;
  std::uint64_t declared_;
  std::size_t size_ = 0;
  std::size_t count_ = 0;
  // The changes kept for reuse of the old stream, their texts back to back.
  struct Kept {
    std::size_t begin, end, at, size;
  };
  std::vector<Kept> kept_;
  std::string keptText_;
  std::size_t changedBytes_ = 0;
  std::optional<celdo::ScratchFile> scratch_;  // the new stream
  std::unique_ptr<SplicedRewrite> rewrite_;
  std::optional<zipfile::StreamedStream> made_;
};

}  // namespace edit
