#pragma once
// The backend for the terminal the process runs in, whichever system that is.

#include <memory>

#include "tui/screen.h"

namespace celdo::tui {

// A backend for the process's own terminal; nothing is taken over before init().
std::unique_ptr<Backend> makeTerminalBackend();

}  // namespace celdo::tui
