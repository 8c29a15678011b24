/*
 * Drives the process's terminal through a console backend on Windows.
 */
#include "tui/terminal_backend.h"

#include "tui/console_backend.h"

namespace celdo::tui {

std::unique_ptr<Backend> makeTerminalBackend() { return std::make_unique<ConsoleBackend>(); }

}  // namespace celdo::tui
