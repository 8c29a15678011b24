// Runs every case of the shared number-format suite through the engine:
// any mismatch that the known-failures file does not list fails.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "numfmt/number_format.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSuite = testsupport::sharedDir() / "conformance" / "numfmt";
const fs::path kKnownFailures = fs::path(CELDO_SOURCE_DIR) / "tests" / "conformance" / "numfmt_known_failures.tsv";

// std::getline yields no field after a final tab, so the last empty column is added by hand: "a\t"
// gives {"a", ""}. Without it, a row with an empty last column would come up short and readCases
// would skip it.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

// Undoes the suite's field escaping: \\ \t \n \r.
std::string unescapeField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash that ends the field has nothing to escape and is kept as it is.
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The CSV field escaping of cat's output.
std::string csvField(const std::string& text) {
  // Quoting is decided on the raw text, so a newline forces quotes even though it is then written
  // as backslash and n. The output thus stays on one line, which the line-by-line comparison
  // relies on.
  const bool quote = text.find_first_of("\",\n") != std::string::npos;
  std::string out;
  for (const char c : text) {
    if (c == '"') {
      out += "\"\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return quote ? "\"" + out + "\"" : out;
}

struct Case {
  std::string id;
  std::string format;
  double value = 0;
  bool date1904 = false;
  // -1 means the case has no built-in id and uses its own format code.
  int builtinId = -1;
};

// Groups the cases by sheet, keeping file order within each, because the test walks them in step
// with the expected file.
std::map<std::string, std::vector<Case>> readCases() {
  std::map<std::string, std::vector<Case>> bySheet;
  std::ifstream in(kSuite / "cases.tsv");
  std::string line;
  std::getline(in, line);
  const auto header = splitTabs(line);
  std::map<std::string, size_t> col;
  // Fields are found by header name, so the column order may change.
  for (size_t i = 0; i < header.size(); ++i) col[header[i]] = i;
  while (std::getline(in, line)) {
    const auto f = splitTabs(line);
    // Skips blank and truncated rows, so the lookups below stay within the row.
    if (f.size() < header.size()) continue;
    Case c;
    c.id = f[col["id"]];
    c.format = unescapeField(f[col["format"]]);
    const std::string& v = f[col["value"]];
    // Parses independently of the locale; text that is not a number leaves the value at 0.
    std::from_chars(v.data(), v.data() + v.size(), c.value);
    c.date1904 = f[col["date1904"]] == "1";
    if (!f[col["builtin_id"]].empty()) c.builtinId = std::stoi(f[col["builtin_id"]]);
    bySheet[f[col["sheet"]]].push_back(std::move(c));
  }
  return bySheet;
}

std::set<std::string> readKnownFailures() {
  std::set<std::string> ids;
  std::ifstream in(kKnownFailures);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Only the id before the first tab counts; with no tab, find returns npos and the whole line
    // is the id.
    ids.insert(line.substr(0, line.find('\t')));
  }
  return ids;
}

class NumfmtConformance : public ::testing::TestWithParam<std::string> {};

TEST_P(NumfmtConformance, SheetMatchesExcel) {
  ASSERT_TRUE(fs::exists(kSuite / "cases.tsv")) << "suite not found at " << kSuite;
  // Read once and shared by the runs for all sheets in this process.
  static const auto cases = readCases();
  static const auto known = readKnownFailures();
  const std::string& sheet = GetParam();
  const auto it = cases.find(sheet);
  ASSERT_NE(it, cases.end());
  std::ifstream expected(kSuite / ("expected_" + sheet + ".csv"));
  ASSERT_TRUE(expected.good());
  std::string line;
  size_t passed = 0;
  size_t knownFailed = 0;
  std::string unexpected;
  std::string stale;
  for (const Case& c : it->second) {
    ASSERT_TRUE(std::getline(expected, line)) << "expected file ends before " << c.id;
    // Including the comma stops id "a1" from matching a line for "a12".
    ASSERT_EQ(line.substr(0, c.id.size() + 1), c.id + ",") << "case order differs at " << c.id;
    const std::string want = line.substr(c.id.size() + 1);
    const std::string code = c.builtinId >= 0 ? std::string(numfmt::builtinFormatCode(c.builtinId)) : c.format;
    std::string got;
    numfmt::NumberFormat::compile(code).format(got, c.value, c.date1904);
    const bool ok = csvField(got) == want;
    const bool listed = known.contains(c.id);
    passed += ok ? 1 : 0;
    knownFailed += !ok && listed ? 1 : 0;
    // Mismatches are collected rather than asserted, so one run reports the whole sheet.
    if (!ok && !listed) {
      unexpected += "  " + c.id + "  [" + code + "] " + std::to_string(c.value) + "\n    want " + want + "\n    got  " +
                    csvField(got) + "\n";
    }
    // A listed case that passes also fails the test, which keeps the list from hiding a later
    // regression.
    if (ok && listed) stale += "  " + c.id + "\n";
  }
  std::cout << "[ numfmt ] " << sheet << ": " << passed << "/" << it->second.size() << " pass, " << knownFailed
            << " known failures\n";
  EXPECT_TRUE(unexpected.empty()) << "unexpected mismatches in " << sheet << ":\n" << unexpected;
  EXPECT_TRUE(stale.empty()) << "cases listed as known failures that now pass (remove them):\n" << stale;
}

// Each name must match both a sheet value in cases.tsv and an expected_<name>.csv file; a sheet
// not named here is not run.
INSTANTIATE_TEST_SUITE_P(Sheets, NumfmtConformance,
                         ::testing::Values("custom", "builtin", "builtin_locale", "date1904", "general",
                                           "general_styled", "out_of_range", "unverified", "unverified1904"));

}  // namespace
