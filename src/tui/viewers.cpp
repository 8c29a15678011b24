#include "tui/viewers.h"

#include "tui/ncurses_backend.h"
#include "tui/sheet_tabs.h"

namespace celdo {

Result<void> displayFileTui(const std::vector<sheetResult>& tabs) {
  tui::NcursesBackend terminal;
  tui::App app(terminal);
  tui::buildFileViewer(app, tabs);
  return app.run();
}

Result<void> displayDirTui(const std::vector<bookResult>& books) {
  tui::NcursesBackend terminal;
  tui::App app(terminal);
  tui::buildDirViewer(app, books);
  return app.run();
}

}  // namespace celdo
