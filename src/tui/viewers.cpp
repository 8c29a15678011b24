/*
 * Runs each viewer from start to finish: build the widgets on an App, then return what its event
 * loop returns.
 */
#include "tui/viewers.h"

#include "tui/sheet_tabs.h"
#include "tui/terminal_backend.h"

namespace celdo {

Result<void> displayFileTui(const std::vector<sheetResult>& tabs) {
  // Declared before the app that draws through it, so it is destroyed after it.
  const auto terminal = tui::makeTerminalBackend();
  tui::App app(*terminal);
  tui::buildFileViewer(app, tabs);
  return app.run();
}

Result<void> displayDirTui(const std::vector<bookResult>& books) {
  const auto terminal = tui::makeTerminalBackend();
  tui::App app(*terminal);
  tui::buildDirViewer(app, books);
  return app.run();
}

}  // namespace celdo
