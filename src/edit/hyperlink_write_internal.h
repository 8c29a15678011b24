#pragma once
// Pointing a worksheet's hyperlink elsewhere: its element rewritten, and its
// relationship retargeted or one of its own added where others share it.

#include <string_view>

#include "base/error.h"
#include "edit/flavour_internal.h"
#include "edit/sheet_edit_internal.h"
#include "xlsx/package.h"
#include "xlsx/workbook.h"

namespace edit {

// Points the hyperlink of `s` listed under `ref` at `target`; see WorkbookEditor::setCellHyperlink.
celdo::Result<void> writeHyperlink(SheetEdits& s, const xlsx::Package& pkg, const Flavour& flavour,
                                   std::string_view ref, std::string_view target, xlsx::HyperlinkKind kind);

}  // namespace edit
