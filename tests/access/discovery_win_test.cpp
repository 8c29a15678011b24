// The Windows forms of a link, which a recursive listing must not enter
// either: a junction or a folder link may point anywhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "access/discovery.h"
#include "fixtures.h"
#include "folder_fixture.h"
#include "links_win.h"

namespace {

using celdo::findExcelFiles;
using testing::ElementsAre;
using FindExcelFiles = discoverytest::FolderFixture;

TEST_F(FindExcelFiles, JunctionsAndSymbolicLinksAreNeverEntered) {
  touch("real/r.xlsx");
  touch("top.xlsx");
  const bool made = testsupport::makeJunction(dir / "junction", dir / "real") &&
                    testsupport::makeSymbolicLink(dir / "linkdir.xlsx", dir / "real", true) &&
                    testsupport::makeSymbolicLink(dir / "linkfile.xlsx", dir / "top.xlsx", false);
  if (!made) GTEST_SKIP() << testsupport::kNoLinksHere;
  // Links count as files: listed by name, never walked into.
  EXPECT_THAT(findExcelFiles(root(), true),
              ElementsAre(at("linkdir.xlsx"), at("linkfile.xlsx"), at("real/r.xlsx"), at("top.xlsx")));
  EXPECT_THAT(findExcelFiles(root(), false), ElementsAre(at("linkdir.xlsx"), at("linkfile.xlsx"), at("top.xlsx")));
  EXPECT_THAT(findExcelFiles(at("junction"), true), testing::IsEmpty());
}

}  // namespace
