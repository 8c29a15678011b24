#pragma once
// Test helpers: temporary folders and small workbooks written part by part.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A fresh folder under the system temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder's path.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // A path inside the folder.
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The path as UTF-8 text, the form celdo's messages and output show it in.
std::string utf8(const std::filesystem::path& path);

// The path that UTF-8 `text` names (a plain string would be read in the ANSI
// code page on Windows).
std::filesystem::path fromUtf8(std::string_view text);

// UTF-8 `text` with each "/" made the system's separator, as the paths celdo
// builds and cleans have it ("a/b" on Linux, "a\\b" on Windows).
std::string native(std::string_view text);

// Writes a zip archive holding the given entries (name -> bytes), in name order, creating parent folders.
void writeZip(const std::filesystem::path& file, const std::map<std::string, std::string>& entries);

// Writes a file with the given bytes, creating parent folders.
void writeFile(const std::filesystem::path& file, const std::string& bytes);

// Reads a whole file.
std::string readFile(const std::filesystem::path& file);

#ifdef CELDO_SOURCE_DIR
// The project's shared folder (conformance suites, workbook corpus):
// CELDO_SHARED_DIR when set (scripts/test.sh sets it for a clone that does
// not lie beside it), else beside the sources.
inline std::filesystem::path sharedDir() {
  if (const char* v = std::getenv("CELDO_SHARED_DIR"); v != nullptr && *v != '\0') return v;
  return std::filesystem::path(CELDO_SOURCE_DIR) / ".." / "shared";
}
#endif

// What the raw deflate stream `stream` inflates to, as far as it goes (it may
// be cut short); `ended` tells whether it ended, exactly at its last byte.
std::string inflateRaw(std::string_view stream, bool* ended = nullptr);

// The parts of a minimal transitional workbook; tests change or add parts
// before writing it with writeZip.
struct WorkbookParts {
  // One worksheet per entry: its name and the inner XML of <sheetData>.
  std::vector<std::pair<std::string, std::string>> sheets;
  // Shared strings, in index order (written only when not empty).
  std::vector<std::string> sharedStrings;
  // Inner XML of <styleSheet> (written only when not empty).
  std::string styles;
  // Extra attributes or elements for the workbook part, e.g. "<workbookPr date1904=\"1\"/>".
  std::string workbookExtra;
  // Builds the entries of the package.
  [[nodiscard]] std::map<std::string, std::string> build() const;
};

// Writes a workbook of simple sheets: each sheet given as rows of cell
// texts, numbers written as numbers and everything else as inline strings.
void writeSimpleWorkbook(const std::filesystem::path& file,
                         const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>& sheets);

// Runs the built celdo binary with arguments; captures both streams.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult runCeldo(const std::vector<std::string>& args, const std::string& stdinText = "");

}  // namespace testsupport
