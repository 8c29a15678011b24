#pragma once
// Saving an edited workbook: the parts that change are spliced, the others
// copied as stored, all in the package's own order.

#include <cstddef>
#include <map>
#include <string>

#include "base/error.h"
#include "edit/flavour_internal.h"
#include "edit/shared_string_table_internal.h"
#include "edit/sheet_edit_internal.h"
#include "xlsx/workbook.h"

namespace edit {

// Parts at least this large have only the changed stretches of their stream
// deflated anew; for smaller ones that saves less than it costs.
inline constexpr std::size_t kPatchFrom = 1u << 20;

// Compression of the parts we rewrite. Level 5 of libdeflate packs sheet XML
// about as tightly as level 6 of zlib, which most writers use, so a saved file
// keeps its size, at three quarters of the time of libdeflate's level 6.
inline constexpr int kDeflateLevel = 5;

// Parts at least this large that change too much for their stream to be
// reused are deflated in pieces on all cores, never held whole again; a sheet
// this large is edited as it streams past.
inline constexpr std::size_t kPiecesFrom = 16u << 20;

// Writes `book` into `fd` with the edits of `sheets` (by part name) and the
// texts of `strings` (may be null); `damageEntry`, for tests, names an entry
// written with one byte wrong.
celdo::Result<void> writePackage(int fd, const xlsx::Workbook& book, std::map<std::string, SheetEdits>& sheets,
                                 const SharedStringTable* strings, bool fullCalc, Flavour& flavour,
                                 const std::string& damageEntry = {});

}  // namespace edit
