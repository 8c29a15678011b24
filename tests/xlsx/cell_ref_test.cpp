/*
 * Checks the conversions between column letters, cell names and numeric positions, which count
 * from 1 on a sheet of 16384 columns and 1048576 rows. Tables of cases go through each function,
 * and the whole range of columns is also taken from number to name and back. Failure has three
 * forms here: an error whose exact text is compared, a column number of 0, or a false return.
 */
#include <gtest/gtest.h>

#include "xlsx/cell_ref.h"

namespace {

using xlsx::CellPos;

// Letters count in base 26 without a zero digit, so the length grows after ZZ = 26*26 + 26 = 702,
// and XFD is 24*676 + 6*26 + 4 = 16384.
TEST(CellRef, ColumnNamesRoundTripAtEveryLetterBoundary) {
  const struct {
    std::uint32_t col;
    const char* name;
  } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xlsx::columnName(c.col).value(), c.name);
    EXPECT_EQ(xlsx::columnNumber(c.name), c.col);
  }
}

TEST(CellRef, EveryColumnRoundTrips) {
  for (std::uint32_t col = 1; col <= xlsx::kMaxColumns; ++col)
    ASSERT_EQ(xlsx::columnNumber(xlsx::columnName(col).value()), col) << col;
}

TEST(CellRef, ColumnNumberRejectsWhatIsNotAColumn) {
  // Columns start at 1, which leaves 0 free to mean "not a column". XFE would be 16385, one past
  // the last.
  for (const char* text : {"", "XFE", "ZZZ", "AAAA", "A1", "$A", "Ä"}) EXPECT_EQ(xlsx::columnNumber(text), 0u) << text;
  EXPECT_EQ(xlsx::columnNumber("xfd"), 16384u);
}

TEST(CellRef, CellNameFormsTheA1Name) {
  EXPECT_EQ(xlsx::cellName(1, 1).value(), "A1");
  EXPECT_EQ(xlsx::cellName(28, 300).value(), "AB300");
  EXPECT_EQ(xlsx::cellName(16384, 1048576).value(), "XFD1048576");
}

TEST(CellRef, CellNameOutsideTheSheetIsAnErrorNamingTheBadNumber) {
  const struct {
    std::uint32_t col, row;
    const char* message;
  } cases[] = {
      {0, 1, "column number 0 is outside the sheet (1 to 16384)"},
      {16385, 1, "column number 16385 is outside the sheet (1 to 16384)"},
      {1, 0, "row number 0 is outside the sheet (1 to 1048576)"},
      {1, 1048577, "row number 1048577 is outside the sheet (1 to 1048576)"},
  };
  for (const auto& c : cases) {
    auto name = xlsx::cellName(c.col, c.row);
    // Ends the test if a name came back, so error() is read only after a failure.
    ASSERT_FALSE(name.has_value()) << c.message;
    EXPECT_EQ(name.error().message, c.message);
  }
}

// The position holds the column first, so b3 gives {2, 3}. Anchors are accepted but leave no trace
// in the result.
TEST(CellRef, ParsesNamesInAnyCaseWithOptionalAnchors) {
  const struct {
    const char* name;
    CellPos pos;
  } cases[] = {
      {"A1", {1, 1}},
      {"b3", {2, 3}},
      {"$B$3", {2, 3}},
      {"B$3", {2, 3}},
      {"$b3", {2, 3}},
      {"aB12", {28, 12}},
      {"XFD1048576", {16384, 1048576}},
      {"A01", {1, 1}},  // leading zeros name the same row, as spreadsheets read them
  };
  for (const auto& c : cases) {
    auto pos = xlsx::parseCellName(c.name);
    ASSERT_TRUE(pos.has_value()) << c.name << ": " << pos.error().message;
    EXPECT_EQ(*pos, c.pos) << c.name;
  }
}

// These fail by their shape, whatever the numbers; names of the right shape but out of range get
// the other message, tested next.
TEST(CellRef, ParseRejectsIllFormedNames) {
  for (const char* name :
       {"A", "1", "$", "A1B", "1A", "A 1", " A1", "A1 ", "$$A1", "A$$1", "A-1", "A1.5", "Ä1", "A1$"}) {
    auto pos = xlsx::parseCellName(name);
    ASSERT_FALSE(pos.has_value()) << name;
    EXPECT_EQ(pos.error().message,
              std::string("ill-formed cell name \"") + name + "\" (expected column letters and a row number, like B3)");
  }
  EXPECT_EQ(xlsx::parseCellName("").error().message, "empty cell name");
}

TEST(CellRef, ParseRejectsNamesOutsideTheSheet) {
  // The long row number exceeds 64 bits and must still count as outside, not wrap round to a valid
  // row.
  for (const char* name : {"XFE1", "AAAA1", "A0", "A1048577", "A99999999999999999999999", "$A$0"}) {
    auto pos = xlsx::parseCellName(name);
    ASSERT_FALSE(pos.has_value()) << name;
    EXPECT_EQ(pos.error().message,
              std::string("cell name \"") + name + "\" is outside the sheet (columns A to XFD, rows 1 to 1048576)");
  }
}

// The scan's and the editor's reading of an r attribute shares its split
// with parseCellName, but a reference there may name a column alone.
TEST(CellRef, ReferencesReadAsCellNamesOrColumnsAlone) {
  // Row 0 marks a reference to a column alone, which is no clash because real rows start at 1.
  const struct {
    const char* ref;
    bool ok;
    std::uint32_t col, row;
  } cases[] = {
      {"B12", true, 2, 12}, {"$b$3", true, 2, 3},      {"XFD1048576", true, 16384, 1048576},
      {"C", true, 3, 0},    {"$C$", true, 3, 0},       {"XFE1", false, 0, 0},
      {"A0", false, 0, 0},  {"A1048577", false, 0, 0}, {"1A", false, 0, 0},
      {"", false, 0, 0},    {"A1B", false, 0, 0},      {"$$A1", false, 0, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t col = 0, row = 0;
    ASSERT_EQ(xlsx::parseCellRef(c.ref, col, row), c.ok) << c.ref;
    // After a failure col and row are left unchecked, so callers can't rely on their contents.
    if (c.ok) {
      EXPECT_EQ(col, c.col) << c.ref;
      EXPECT_EQ(row, c.row) << c.ref;
    }
  }
}

}  // namespace
