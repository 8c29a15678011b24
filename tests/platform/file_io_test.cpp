// Files named in UTF-8, whatever the system's own encoding of names, and
// opening and reading them through the platform's descriptors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fixtures.h"
#include "platform/file_io.h"
#include "platform/utf8_path.h"
#include "system.h"

namespace {

namespace fs = std::filesystem;
using celdo::pathFromUtf8;
using celdo::pathToUtf8;
using testsupport::TempDir;

TEST(Utf8Path, NamesOutsideAnyCodePageOpenListAndPrintAsGiven) {
  TempDir dir;
  const std::set<std::string> names = {"plain.xlsx", "Übersicht 2026.xlsx", "報告.xlsx", "📊 chart.xlsx"};
  for (const std::string& name : names) {
    EXPECT_EQ(pathToUtf8(pathFromUtf8(name)), name);
    const fs::path file = dir.path() / pathFromUtf8(name);
    std::ofstream(file, std::ios::binary) << name;
    auto fd = celdo::openForReading(file);
    ASSERT_TRUE(fd) << name << ": " << fd.error().message();
    const auto info = celdo::fileInfo(fd->get());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, celdo::FileKind::Regular);
    EXPECT_EQ(info->size, name.size());
    std::string back(name.size() + 1, '\0');
    const auto got = celdo::readSome(fd->get(), back.data(), back.size());
    ASSERT_TRUE(got);
    back.resize(*got);
    EXPECT_EQ(back, name);
  }
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir.path())) listed.insert(pathToUtf8(entry.path().filename()));
  EXPECT_EQ(listed, names);
}

TEST(OpenForReading, TellsAMissingFileAndAFolder) {
  TempDir dir;
  const auto missing = celdo::openForReading(dir.path() / "missing.xlsx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // A folder opens on some systems and not on others; either way it is told apart.
  const auto folder = celdo::openForReading(dir.path());
  if (folder) {
    const auto info = celdo::fileInfo(folder->get());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, celdo::FileKind::Folder);
  } else {
    EXPECT_EQ(folder.error(), std::errc::is_a_directory);
  }
}

// What lets `grep | head` end quietly: a reader that has gone is told apart
// from other write errors, on every system.
TEST(WriteSome, APipeWithoutAReaderIsABrokenPipe) {
  celdo::keepRunningOnBrokenPipe();
  const auto pipe = testsupport::makePipe();
  ASSERT_EQ(celdo::writeSome(pipe.fds[1], "before"), 6U);
  testsupport::closeFd(pipe.fds[0]);
  const auto after = celdo::writeSome(pipe.fds[1], "after");
  testsupport::closeFd(pipe.fds[1]);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), std::errc::broken_pipe) << after.error().message();
}

}  // namespace
