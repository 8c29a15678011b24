#pragma once
// The tabs that comparisons and `cat --all` produce and the viewers show.

#include <string>
#include <vector>

namespace celdo {

// One tab of a viewer: title and content in marked-up text.
struct sheetResult {
  std::string title;
  std::string content;
};

// One workbook of the folder viewer: its (marked-up) name and its tabs.
struct bookResult {
  std::string fileName;
  std::vector<sheetResult> sheets;
};

}  // namespace celdo
