/*
 * Drives the process's terminal through an ncurses backend on POSIX systems.
 */
#include "tui/terminal_backend.h"

#include "tui/ncurses_backend.h"

namespace celdo::tui {

std::unique_ptr<Backend> makeTerminalBackend() { return std::make_unique<NcursesBackend>(); }

}  // namespace celdo::tui
