// A file in the cache that another program holds open, as Windows lets it.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "cache_fixtures.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using commandtest::Clear;
using testsupport::writeFile;

// A workbook open in a spreadsheet application is held without delete sharing.
TEST_F(Clear, AFileInUseIsReportedAndTheRestGoesOn) {
  writeFile(cache / "a.xlsx", "a");
  writeFile(cache / "busy/inner.xlsx", "i");
  writeFile(cache / "open.xlsx", "o");
  writeFile(cache / "z.xlsx", "z");
  const fs::path held[] = {cache / "busy/inner.xlsx", cache / "open.xlsx"};
  HANDLE handles[2];
  for (int i = 0; i < 2; ++i) {
    handles[i] = CreateFileW(held[i].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handles[i], INVALID_HANDLE_VALUE);
  }
  const std::string out = run();
  for (const HANDLE h : handles) CloseHandle(h);
  EXPECT_EQ(out, deleted("a.xlsx") + notDeleted("busy") + notDeleted("open.xlsx") + deleted("z.xlsx"));
  EXPECT_EQ(testsupport::readFile(cache / "busy/inner.xlsx"), "i");
  EXPECT_EQ(testsupport::readFile(cache / "open.xlsx"), "o");
  EXPECT_FALSE(fs::exists(cache / "z.xlsx"));
}

}  // namespace
