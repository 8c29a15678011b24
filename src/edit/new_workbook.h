#pragma once
// A new, empty workbook: one worksheet "Sheet1" without cells, the least that
// spreadsheet applications open without complaint.

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace edit {

// One part of a package: its zip name and its bytes.
struct NewPart {
  std::string name;
  std::string bytes;
};

// The parts of a new workbook created at `created`, in the order they are
// written (content types first, as some readers expect).
std::vector<NewPart> newWorkbookParts(std::chrono::system_clock::time_point created);

// Writes a new workbook, created now, as a zip package into `fd`, which must
// be positioned at its start; the caller keeps the descriptor.
celdo::Result<void> writeNewWorkbook(int fd);

}  // namespace edit
