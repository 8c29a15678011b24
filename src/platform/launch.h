#pragma once
// How the process was started, where that differs between operating systems.

namespace celdo {

// Whether a double click in the Windows file explorer started the process
// (its parent is "explorer.exe"); always false elsewhere.
bool startedFromExplorer();

}  // namespace celdo
