/*
 * Checks how the text of a formula changes when it moves by some rows and columns: relative
 * references follow, anchored parts stay, and what merely resembles a reference is kept. Most
 * tests are tables run through expectShifts, which compares whole strings, so blanks, quotes and
 * letter case count too. The last test instead shifts longer formulas there and back and expects
 * the starting text.
 */
#include <gtest/gtest.h>

#include "xlsx/formula_refs.h"

namespace {

// The row distance comes before the column distance, the reverse of the order in a cell name:
// {"A2*2", 1, 0} moves down to A3. Both are signed 64-bit, so the tables can hold moves up and
// left as well as the extreme values.
struct Case {
  const char* formula;
  std::int64_t dRows;
  std::int64_t dCols;
  const char* expected;
};

void expectShifts(std::initializer_list<Case> cases) {
  for (const auto& c : cases)
    EXPECT_EQ(xlsx::shiftFormula(c.formula, c.dRows, c.dCols), c.expected)
        << c.formula << " moved by " << c.dRows << " rows, " << c.dCols << " columns";
}

// Each half of a reference moves by itself: 3 rows and 2 columns turn $A2 into $A5 and A$2 into
// C$2. Column letters carry, as in Z to AA, and one reference falling off the sheet leaves its
// neighbours intact.
TEST(ShiftFormula, MovesRelativePartsAndKeepsAnchoredOnes) {
  expectShifts({
      {"A2*2", 1, 0, "A3*2"},
      {"A2*2", 0, 1, "B2*2"},
      {"$A2+A$2+$A$2", 3, 2, "$A5+C$2+$A$2"},
      {"Z1+AZ1+ZZ1", 0, 1, "AA1+BA1+AAA1"},
      {"B5-A1", -1, -1, "A4-#REF!"},
      {"b2*c3", 1, 1, "C3*D4"},      // written in capitals once moved
      {"b2*$c$3", 0, 0, "b2*$c$3"},  // untouched references keep their spelling
      {"XFC1048575", 1, 1, "XFD1048576"},
      {"A1#", 1, 0, "A2#"},  // spill reference
      {"@A1", 1, 0, "@A2"},
      {"A1 B2", 1, 0, "A2 B3"},  // intersection
      {"-A1%", 1, 0, "-A2%"},
      {"A1", 0, 0, "A1"},
  });
}

// A whole column has no row to move, so A:A shifted by 5 rows and 1 column becomes B:B; whole rows
// ignore the column distance likewise. Anchors hold for each end separately.
TEST(ShiftFormula, MovesBothEndsOfRangesIncludingWholeColumnsAndRows) {
  expectShifts({
      {"SUM(A1:B2)", 2, 1, "SUM(B3:C4)"},
      {"SUM($A$1:B2)", 2, 1, "SUM($A$1:C4)"},
      {"SUM(A:A)", 5, 1, "SUM(B:B)"},
      {"SUM($A:B)", 5, 1, "SUM($A:C)"},
      {"SUM(1:1)", 2, 7, "SUM(3:3)"},
      {"SUM($3:5)", 2, 7, "SUM($3:7)"},
      {"SUM(A1:B2:C3)", 1, 0, "SUM(A2:B3:C4)"},
      {"SUM(A1:Total)", 1, 0, "SUM(A2:Total)"},  // a name after ":" stays a name
  });
}

// Only what follows the "!" may move, even where the prefix holds text like A1. A doubled quote
// inside a quoted sheet name doesn't end it.
TEST(ShiftFormula, KeepsSheetAndBookPrefixes) {
  expectShifts({
      {"Sheet1!A1", 1, 0, "Sheet1!A2"},
      {"'My Sheet'!A1:B2", 1, 1, "'My Sheet'!B2:C3"},
      {"'Bob''s A1'!A1", 1, 0, "'Bob''s A1'!A2"},
      {"Sheet1:Sheet3!A1", 1, 0, "Sheet1:Sheet3!A2"},
      {"'Jan 1:Mar 3'!$A1", 1, 1, "'Jan 1:Mar 3'!$A2"},
      {"[1]Sheet1!A1", 1, 0, "[1]Sheet1!A2"},
      {"'[Book.xlsx]Sheet'!A1", 0, 1, "'[Book.xlsx]Sheet'!B1"},
      {"'C:\\dir\\[Book A1.xlsx]Sheet'!A1", 1, 0, "'C:\\dir\\[Book A1.xlsx]Sheet'!A2"},
      {"Übersicht!A1+Sheet1!A:A", 1, 1, "Übersicht!B2+Sheet1!B:B"},
      {"Sheet1!Rate*A1", 1, 0, "Sheet1!Rate*A2"},  // a sheet-level name
      {"[1]!Rate", 1, 0, "[1]!Rate"},
  });
}

// Context decides what a token is: LOG10 before a parenthesis is a function, otherwise column LOG,
// row 10. A string without its closing quote runs to the end of the formula, so the A1 in it
// stays.
TEST(ShiftFormula, LeavesLiteralsFunctionsNamesAndTablesAlone) {
  expectShifts({
      {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
      {"\"say \"\"B2\"\"\"&B2", 1, 0, "\"say \"\"B2\"\"\"&B3"},
      {"LOG10(A1)+LOG10", 1, 0, "LOG10(A2)+LOG11"},  // LOG10 is a cell unless it calls
      {"_xlfn.XLOOKUP(A1,B:B,C:C)", 1, 1, "_xlfn.XLOOKUP(B2,C:C,D:D)"},
      {"Tax_Rate*A1B+_A1", 1, 1, "Tax_Rate*A1B+_A1"},
      {"A1.5+1E5+2.5E+10", 1, 1, "A1.5+1E5+2.5E+10"},
      {"TRUE+FALSE", 1, 1, "TRUE+FALSE"},
      {"R1C1+RC[-1]", 1, 1, "R1C1+RC[-1]"},
      {"IF(A1=#N/A,#REF!,#DIV/0!)", 1, 0, "IF(A2=#N/A,#REF!,#DIV/0!)"},
      {"Table1[Col]+Table1[[#This Row],[A1]]+[@B2]", 1, 1, "Table1[Col]+Table1[[#This Row],[A1]]+[@B2]"},
      {"Table1[Col'[A1']]+C3", 1, 0, "Table1[Col'[A1']]+C4"},
      {"{1,2;3,4}*A1", 1, 0, "{1,2;3,4}*A2"},
      {"SUM(3)+5", 1, 0, "SUM(3)+5"},  // a number on its own is no row
      {"A+B", 1, 1, "A+B"},            // neither is a column letter
      {"XFE1+A0", 1, 1, "XFE1+A0"},    // beyond the sheet already: names, not cells
      {"\"unterminated A1", 1, 0, "\"unterminated A1"},
  });
}

// The error replaces the whole reference or range but keeps the sheet prefix. With the extreme
// distances, 1 + INT64_MAX would overflow a signed 64-bit sum, so the bounds must hold without it;
// anchored parts ignore the distance altogether.
TEST(ShiftFormula, ReferencesMovedOffTheSheetBecomeRefErrors) {
  expectShifts({
      {"A1", -1, 0, "#REF!"},
      {"A1", 0, -1, "#REF!"},
      {"XFD1", 0, 1, "#REF!"},
      {"A1048576", 1, 0, "#REF!"},
      {"SUM(A1:B2)", -1, 0, "SUM(#REF!)"},
      {"SUM(A2:B1048576)", 1, 0, "SUM(#REF!)"},  // one end off: the whole range goes
      {"SUM(A:B)", 0, -1, "SUM(#REF!)"},
      {"SUM(2:3)", -2, 0, "SUM(#REF!)"},
      {"Sheet1!A1:B2", -1, 0, "Sheet1!#REF!"},
      {"'My Sheet'!A1+A5", -2, 0, "'My Sheet'!#REF!+A3"},
      {"$A$1+A1", -1, -1, "$A$1+#REF!"},
      {"A1", INT64_MAX, INT64_MIN, "#REF!"},
      {"$A$1", INT64_MAX, INT64_MIN, "$A$1"},
  });
}

}  // namespace

namespace {

// Formulas as producers store them; shifting must never drop or reorder anything around the references.
constexpr const char* kRealFormulas[] = {
    "SUM(B2:B5)/COUNT(B2:B5)",
    "IF(ISERROR(VLOOKUP($A2,'Price list'!$A:$C,3,FALSE)),\"n/a\",VLOOKUP($A2,'Price list'!$A:$C,3,FALSE))",
    "_xlfn.XLOOKUP(A2,Table1[Key],Table1[[#Data],[Value]],\"\")",
    "SUMPRODUCT((Sheet1:Sheet3!C2:C9>0)*[1]Rates!$B$1)",
    "TEXT(D7,\"yyyy-mm-dd\")&\" \"&E7",
    "{1,2,3}*F2:H2",
    "OFFSET(A1,ROW()-1,0)&#N/A",
    "LOG10(ABS(N4))^2 + Ünits!A1",
};

TEST(ShiftFormula, ZeroShiftIsIdentityAndShiftsRoundTrip) {
  for (const char* f : kRealFormulas) {
    EXPECT_EQ(xlsx::shiftFormula(f, 0, 0), f);
    const std::string moved = xlsx::shiftFormula(f, 7, 3);
    // Guards against a shift that does nothing, which would pass the round trip too. Each formula
    // therefore needs at least one relative reference.
    EXPECT_NE(moved, f);
    // This works only for references in capitals that stay on the sheet when moved: lower case
    // would come back as capitals, and #REF! can't be turned back into a cell.
    EXPECT_EQ(xlsx::shiftFormula(moved, -7, -3), f) << moved;
  }
}

}  // namespace
