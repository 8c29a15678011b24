#pragma once
// A worksheet edited as it streams past: only the rows not yet passed on are
// held, and the edits of each passed stretch go out in order to the part's
// new stream. Anything it cannot edit so (a write to a row already passed
// on, a row too long to hold) leaves the sheet to be read whole.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "edit/streamed_part_internal.h"
#include "xlsx/package.h"
#include "xlsx/workbook.h"
#include "zip/deflate_patch.h"
#include "zip/zip_writer.h"

namespace edit {

struct SheetEdits;

// A shared-formula group whose first cell lost its formula while later rows
// of the group were still to come; their cells are ungrouped as they arrive.
struct OpenGroup {
  std::string si, masterText;
  std::uint32_t c1, r1, c2, r2;  // the group's range
  std::uint32_t row, col;        // its first cell
};

class StreamedSheet {
 public:
  // For part `partName` of `pkg`, whose entry declares `declaredSize` bytes of text.
  StreamedSheet(const xlsx::Package& pkg, std::string partName, std::uint64_t declaredSize);

  // Streams the sheet `name` of `book`, whose edits `s` holds (this among
  // them), as WorkbookEditor::editSheet does. The end says outOfOrder when
  // the sheet must be read whole instead; unless the end is in order and
  // whole, the caller undoes what was written.
  celdo::Result<xlsx::StreamEnd> run(SheetEdits& s, const xlsx::Workbook& book, std::string_view name,
                                     xlsx::ReadOptions options, const xlsx::RowSink& sink,
                                     const std::function<void(const xlsx::StreamEnd&)>& atEnd);

  // Makes ready a write of a cell in row `row`: its row indexed, or why it cannot be.
  celdo::Result<void> beforeCellWrite(SheetEdits& s, std::uint32_t row);
  // True once the sheet has passed whole: nothing in it can change any more.
  [[nodiscard]] bool ended() const { return state_ == State::Ended; }

  // True, and the sheet left to be read whole, when row `row` was passed on already.
  bool passedOn(std::uint32_t row);
  // Ungroups the followers of `g` as their rows arrive.
  void keepOpen(OpenGroup g) { openGroups_.push_back(std::move(g)); }
  [[nodiscard]] const std::vector<OpenGroup>& openGroups() const { return openGroups_; }
  // Forgets the open groups that end above row `row`, which rows in order have passed.
  void closeGroupsBefore(std::uint32_t row);

  // True once a change went out to the part's new stream.
  [[nodiscard]] bool changed() const { return out_ != nullptr && out_->changed(); }
  // How far into the old text the save needs the old stream mapped: 0 when it needs no map.
  [[nodiscard]] std::uint64_t mapReach() const { return out_->mapReach(); }
  // Adds the part's new entry, like `e` (entry `index` of the package), to
  // `zip`; `map` maps the old stream where it was mapped while read.
  celdo::Result<void> save(zipfile::ZipWriter& zip, const zipfile::StoredEntry& e, std::size_t index,
                           std::optional<zipfile::StreamMap> map);

 private:
  enum class State { Streaming, NeedsWhole, Ended };
  struct RowStart {
    std::uint32_t number = 0;
    std::size_t at = 0;
  };
  celdo::Result<void> indexTo(SheetEdits& s, std::uint32_t upTo);
  celdo::Result<void> passOn(SheetEdits& s, std::uint32_t lastRow, bool final, RowStart next);
  celdo::Result<void> finish(SheetEdits& s, const xlsx::StreamEnd& end,
                             const std::function<void(const xlsx::StreamEnd&)>& atEnd);

  State state_ = State::Streaming;
  std::unique_ptr<StreamedPart> out_;  // where the changes go
  std::size_t size_ = 0;               // of the text streamed so far
  std::uint32_t passedRow_ = 0;        // the highest row number passed on
  std::vector<OpenGroup> openGroups_;
};

}  // namespace edit
