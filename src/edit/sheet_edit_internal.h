#pragma once
// One edited worksheet: its part's text and where its elements lie, the new
// elements that replace them, and what else its edits change.

#include <memory>
#include <vector>

#include "edit/block_walk_internal.h"
#include "edit/edit_store_internal.h"
#include "edit/part_splice_internal.h"
#include "edit/relationships_internal.h"
#include "edit/sheet_index_internal.h"
#include "edit/streamed_sheet_internal.h"
#include "edit/table_headers_internal.h"
#include "platform/page_buffer.h"
#include "xlsx/workbook.h"

namespace edit {

struct SheetEdits {
  const xlsx::SheetInfo* info = nullptr;
  celdo::PartBytes bytes;  // the part as stored, inflated, for a sheet held whole
  SheetIndex index = SheetIndex::whole({});
  EditStore edits;
  std::unique_ptr<StreamedSheet> streamed;  // for a sheet edited as it streams past
  std::unique_ptr<BlockWalk> walk;          // of a big part's stream, while it is read and edited
  SheetRels rels;                           // loaded with the first hyperlink write
  TableHeaders tables;                      // loaded with the first value write

  // True while no edit of the sheet waits to be saved.
  [[nodiscard]] bool untouched() const { return edits.empty() && !(streamed != nullptr && streamed->changed()); }
  // Lets go of what finding cells needed, once the edits are done.
  void dropIndex() {
    edits.dropLookup();
    index.dropRows();
  }
  // The splices of the cell and hyperlink edits, new cells at one place in column order.
  std::vector<Splice> splices() { return edits.splices(index.links()); }
};

}  // namespace edit
