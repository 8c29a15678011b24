#pragma once
// The tabs that comparisons and `cat --all` produce and the viewers show.

#include <memory>
#include <string>
#include <vector>

#include "base/line_source.h"

namespace celdo {

// One tab of a viewer: title and content in marked-up text.
struct sheetResult {
  std::string title;
  std::string content;
  // When set, the content is made from it a line at a time as it is shown, and `content` stays empty.
  std::shared_ptr<const LineSource> lines = nullptr;
};

// The content of a tab as one text, however it is held.
inline std::string tabContent(const sheetResult& tab) { return tab.lines ? joinedText(*tab.lines) : tab.content; }

// One workbook of the folder viewer: its (marked-up) name and its tabs.
struct bookResult {
  std::string fileName;
  std::vector<sheetResult> sheets;
};

}  // namespace celdo
