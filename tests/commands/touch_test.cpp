/*
 * Checks the file name chosen for a new workbook and the workbook's content. Names are compared as
 * plain text, the parts are parsed in memory, and the last test writes a real file to a temporary
 * directory and opens it again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "access/sheet_grid.h"
#include "commands/touch.h"
#include "edit/new_workbook.h"
#include "fixtures.h"
#include "platform/file_replace.h"
#include "xlsx/workbook.h"

namespace celdo {
namespace {

// The ending is compared without regard to case, and only after the last slash or backslash:
// old.xlsx/book still gets the suffix, and dir/ has an empty last element and becomes dir/.xlsx.
TEST(TouchTarget, AppendsXlsxUnlessTheLastElementEndsInIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"book", "book.xlsx"},
      {"book.xlsx", "book.xlsx"},
      {"Book.XLSX", "Book.XLSX"},
      {"book.xLsX", "book.xLsX"},
      {"notes.txt", "notes.txt.xlsx"},
      {"book.xlsm", "book.xlsm.xlsx"},
      {"book.xlsx.bak", "book.xlsx.bak.xlsx"},
      {"book.", "book..xlsx"},
      {"", ".xlsx"},
      {".xlsx", ".xlsx"},
      {"old.files/book", "old.files/book.xlsx"},
      {"old.files\\book", "old.files\\book.xlsx"},
      {"old.xlsx/book", "old.xlsx/book.xlsx"},
      {"dir/.xlsx", "dir/.xlsx"},
      {"dir/", "dir/.xlsx"},
      {"r\xc3\xa9sum\xc3\xa9.XLSX", "r\xc3\xa9sum\xc3\xa9.XLSX"},
  };
  for (const auto& [arg, target] : cases) EXPECT_EQ(touchTarget(arg), target) << arg;
}

TEST(NewWorkbook, EveryPartIsWellFormedXml) {
  // A default time point is the clock's epoch, which fixes the creation time expected below.
  const auto parts = edit::newWorkbookParts(std::chrono::system_clock::time_point{});
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts.front().name, "[Content_Types].xml");
  for (const auto& part : parts) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_buffer(part.bytes.data(), part.bytes.size())) << part.name;
  }
  const auto core = std::ranges::find(parts, std::string("docProps/core.xml"), &edit::NewPart::name);
  // Must stop the test when the part is absent, as core is dereferenced next.
  ASSERT_NE(core, parts.end());
  EXPECT_NE(core->bytes.find(">1970-01-01T00:00:00Z</dcterms:created>"), std::string::npos);
}

TEST(NewWorkbook, ReadsBackAsOneEmptySheet) {
  testsupport::TempDir dir;
  const auto file = dir / "new.xlsx";
  ASSERT_TRUE(createFile(file, edit::writeNewWorkbook).has_value());
  auto book = xlsx::Workbook::open(file);
  ASSERT_TRUE(book.has_value()) << book.error().message;
  EXPECT_EQ(book->sheetNames(), std::vector<std::string>{"Sheet1"});
  const auto text = getSheetContents(*book, "Sheet1", false);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(*text, "");
}

}  // namespace
}  // namespace celdo
