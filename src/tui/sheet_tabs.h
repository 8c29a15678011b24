#pragma once
// The sheet tab view and the two viewers, built on a running application.

#include <memory>
#include <vector>

#include "base/results.h"
#include "tui/widgets.h"

namespace celdo::tui {

// The tab bar over the pages of the tabs, with a scroll button on each side.
// The tabs' contents are shown in place and must outlive the view; needs at least one tab.
std::unique_ptr<Widget> createSheetTabs(App& app, const std::vector<sheetResult>& tabs);

// Sets up `app` as the file viewer of the tabs (root, focus, keys).
void buildFileViewer(App& app, const std::vector<sheetResult>& tabs);

// Sets up `app` as the folder viewer of the workbooks (root, focus, keys).
void buildDirViewer(App& app, const std::vector<bookResult>& books);

// The key help lines of the two viewers and the hint below them.
inline constexpr const char* kFileViewerHelp =
    " [#f0e442]Tab[-]: Switch tab | [#f0e442]b / f[-]: Scroll tab | [#f0e442]h / j / k / l[-]: Scroll text | "
    "[#f0e442]g[-]: Scroll text to edge | [#f0e442]q[-]: Quit ";
inline constexpr const char* kDirViewerHelp =
    " [#f0e442]Space[-]: Switch pain | [#f0e442]Tab[-]: Switch file / sheet | [#f0e442]b / f[-]: Scroll tab | "
    "[#f0e442]h / j / k / l[-]: Scroll text | [#f0e442]g[-]: Scroll text to edge | [#f0e442]q[-]: Quit ";
inline constexpr const char* kShiftHint = "Hold Shift to change the key behavior.";

}  // namespace celdo::tui
