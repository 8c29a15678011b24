#pragma once
// A temporary folder to fill with files, and the paths findExcelFiles gives
// for them. Shared by the tests of every system, which name their suites the
// same, so one class serves them all.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures.h"

namespace discoverytest {

class FolderFixture : public testing::Test {
 protected:
  // Makes a file (and its folders) at a path given in UTF-8 with "/".
  void touch(const std::string& rel) { testsupport::writeFile(dir / testsupport::fromUtf8(rel), "x"); }
  void mkdir(const std::string& rel) { std::filesystem::create_directories(dir / testsupport::fromUtf8(rel)); }
  // The folder's own path as text.
  [[nodiscard]] std::string root() const { return testsupport::utf8(dir.path()); }
  // An entry's path as the listing gives it: cleaned, with the system's separators, in UTF-8.
  [[nodiscard]] std::string at(const std::string& rel) const { return testsupport::native(root() + "/" + rel); }

  testsupport::TempDir dir;
};

}  // namespace discoverytest
