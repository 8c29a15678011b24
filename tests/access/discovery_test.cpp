/*
 * Checks which names count as Excel files, which paths a folder listing gives and in what order,
 * and how a path is cut back to the part below the folder. The name and path checks are plain
 * tables of strings. The listing checks fill a temporary folder through the fixture's touch and
 * mkdir, call findExcelFiles with and without recursion, and compare with paths built by at(), so
 * the expected side has the system's separators.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "access/discovery.h"
#include "fixtures.h"
#include "folder_fixture.h"

namespace {

namespace fs = std::filesystem;
using celdo::findExcelFiles;
using celdo::isExcelFile;
using testing::ElementsAre;
using testing::IsEmpty;

// ".xlsx" counts although std::filesystem would see a name without an extension there, so
// path::extension() could not replace the test unchanged.
TEST(IsExcelFile, DecidesByLowerCasedExtensionOnly) {
  const struct {
    const char* path;
    bool expected;
  } cases[] = {
      {"a.xlsx", true},
      {"BOOK.XLSX", true},
      {"Book.Xlsm", true},
      {"t.xltx", true},
      {"t.XLTM", true},
      {"addin.xlam", true},
      {".xlsx", true},
      {"~$lock.xlsx", true},
      {"dir.d/x.xlsx", true},
      {"a.b.xlsx", true},
      {"data.xls", false},
      {"data.xlsb", false},
      {"data.csv", false},
      {"xlsx", false},
      {"noext", false},
      {"", false},
      {"a.xlsx.bak", false},
      {"a.xlsx/", false},
      {"dir.xlsx/file", false},
      {"dir.xlsx\\file", false},
      {"a.xlsx ", false},
      // Only the last dot counts, and nothing after a separator.
      {"a.xlsx.", false},
      // Non-ASCII letters never lower-case to the ASCII extensions.
      {"a.xl\xC5\xBFx", false},  // LONG S folds to s but lower-cases to itself
      {"a.\xE2\x84\xAAlsx", false},
      {"a.xls\xC4\xB0", false},
      {"a.xls\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isExcelFile(c.path), c.expected) << c.path;
}

using FindExcelFiles = discoverytest::FolderFixture;

// Siblings are compared by their bytes, so A (41) comes before a (61), and the folder "a" is
// walked to its end before "archive.xlsx".
TEST_F(FindExcelFiles, RecursiveWalksDepthFirstInByteOrder) {
  for (const char* f : {"b.xlsx", "a/z.xlsx", "A.xlsx", "a/sub/y.XLSM", "a/notes.txt", "c.csv", "B.xls"}) touch(f);
  // A folder whose own name has the extension is walked like another and not listed itself.
  mkdir("archive.xlsx/inner");
  touch("archive.xlsx/inner/k.xltx");
  mkdir("empty");
  EXPECT_THAT(findExcelFiles(root(), true), ElementsAre(at("A.xlsx"), at("a/sub/y.XLSM"), at("a/z.xlsx"),
                                                        at("archive.xlsx/inner/k.xltx"), at("b.xlsx")));
}

// "folder.xlsx" has a matching name but is a folder, so the flat listing must leave it out too.
TEST_F(FindExcelFiles, NonRecursiveListsOnlyTheFolderItself) {
  for (const char* f : {"b.xlsx", "a/z.xlsx", "A.xlsx", "x.txt"}) touch(f);
  mkdir("folder.xlsx");
  EXPECT_THAT(findExcelFiles(root(), false), ElementsAre(at("A.xlsx"), at("b.xlsx")));
}

TEST_F(FindExcelFiles, PathsAreCleanedJoinsOfTheArgument) {
  touch("sub/a.xlsx");
  // Made so that "x/../sub" also resolves where the system looks up "x" before it goes back up.
  mkdir("x");
  // On Windows these also mix "/" with the backslashes of the folder's own path.
  for (bool recursive : {true, false}) {
    EXPECT_THAT(findExcelFiles(root() + "/sub/", recursive), ElementsAre(at("sub/a.xlsx"))) << recursive;
    EXPECT_THAT(findExcelFiles(root() + "//sub/./", recursive), ElementsAre(at("sub/a.xlsx"))) << recursive;
    EXPECT_THAT(findExcelFiles(root() + "/x/../sub", recursive), ElementsAre(at("sub/a.xlsx"))) << recursive;
  }
  // "." gives bare names.
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process, so both listings are stored and it is put
  // back before their results are checked.
  fs::current_path(dir.path() / "sub");
  const auto recursiveDot = findExcelFiles(".", true);
  const auto flatDot = findExcelFiles("./", false);
  fs::current_path(cwd);
  EXPECT_THAT(recursiveDot, ElementsAre("a.xlsx"));
  EXPECT_THAT(flatDot, ElementsAre("a.xlsx"));
}

TEST_F(FindExcelFiles, NonAsciiFolderAndFileNamesAreListedInUtf8ByteOrder) {
  for (const char* f : {"Übersicht 2026/報告.xlsx", "Übersicht 2026/Ärger.xlsm", "Übersicht 2026/naïve.txt",
                        "Zebra.xlsx", "ñ/Ø.XLSX", "Ώρα.xltx"})
    touch(f);
  mkdir("報告.xlsx");
  // Z (5A) < Ü (C3 9C) < ñ (C3 B1) < Ώ (CE 8F); Ä (C3 84) < 報 (E5 A0 B1).
  EXPECT_THAT(findExcelFiles(root(), true),
              ElementsAre(at("Zebra.xlsx"), at("Übersicht 2026/Ärger.xlsm"), at("Übersicht 2026/報告.xlsx"),
                          at("ñ/Ø.XLSX"), at("Ώρα.xltx")));
  // "報告.xlsx" is missing here because it is a folder, not because of its letters.
  EXPECT_THAT(findExcelFiles(root(), false), ElementsAre(at("Zebra.xlsx"), at("Ώρα.xltx")));
  for (bool recursive : {true, false}) {
    const auto found = findExcelFiles(at("Übersicht 2026"), recursive);
    EXPECT_THAT(found, ElementsAre(at("Übersicht 2026/Ärger.xlsm"), at("Übersicht 2026/報告.xlsx"))) << recursive;
    // Stops the test before found[1] is read from a shorter list.
    ASSERT_EQ(found.size(), 2U);
    EXPECT_EQ(celdo::relativePath(root() + "/Übersicht 2026/", found[1]), "報告.xlsx");
  }
}

TEST_F(FindExcelFiles, MissingOrEmptyFoldersGiveNothing) {
  mkdir("empty");
  touch("only.txt");
  for (bool recursive : {true, false}) {
    EXPECT_THAT(findExcelFiles(at("empty"), recursive), IsEmpty());
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_THAT(findExcelFiles(at("missing"), recursive), IsEmpty());
    EXPECT_THAT(findExcelFiles("", recursive), IsEmpty());
  }
  EXPECT_THAT(findExcelFiles(root(), true), IsEmpty());
}

// The folder must be cleaned before it is compared: "./old/." is no textual prefix of
// "old/a.xlsx", but its clean form "old" is. "." takes nothing off and "/" just the leading
// separator.
TEST(RelativePath, StripsTheFolderArgument) {
  const struct {
    const char* folder;
    const char* path;
    const char* expected;
  } cases[] = {
      {"old", "old/a.xlsx", "a.xlsx"},     {"old/", "old/x/a.xlsx", "x/a.xlsx"},
      {"./old/.", "old/a.xlsx", "a.xlsx"}, {".", "x/a.xlsx", "x/a.xlsx"},
      {"./", "a.xlsx", "a.xlsx"},          {"/", "/a.xlsx", "a.xlsx"},
      {"../up", "../up/a.xlsx", "a.xlsx"}, {"/abs/dir", "/abs/dir/s/a.xlsx", "s/a.xlsx"},
  };
  // Paths as findExcelFiles gives them, with the system's separators; the
  // folder as typed.
  for (const auto& c : cases)
    EXPECT_EQ(celdo::relativePath(c.folder, testsupport::native(c.path)), testsupport::native(c.expected)) << c.folder;
}

}  // namespace
