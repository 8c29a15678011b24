// The extended-length form Win32 file functions are handed, checked on every
// system since it is a function of the text alone.

#include <gtest/gtest.h>

#include <string>

#include "platform/long_path.h"

namespace celdo {
namespace {

TEST(ExtendedLengthPath, PrefixesDrivesAndSharesAndLeavesTheRest) {
  const struct {
    std::wstring full, expected;
  } cases[] = {
      {L"C:\\Users\\a\\book.xlsx", L"\\\\?\\C:\\Users\\a\\book.xlsx"},
      {L"z:\\", L"\\\\?\\z:\\"},
      {L"\\\\server\\share\\dir\\book.xlsx", L"\\\\?\\UNC\\server\\share\\dir\\book.xlsx"},
      // Already extended, or a device: the system takes them as they are.
      {L"\\\\?\\C:\\book.xlsx", L"\\\\?\\C:\\book.xlsx"},
      {L"\\\\?\\UNC\\server\\share\\b.xlsx", L"\\\\?\\UNC\\server\\share\\b.xlsx"},
      {L"\\\\.\\NUL", L"\\\\.\\NUL"},
      {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
      // Not full paths: nothing to prefix ("C:a" is relative to C:'s current folder).
      {L"book.xlsx", L"book.xlsx"},
      {L"C:book.xlsx", L"C:book.xlsx"},
      {L"\\book.xlsx", L"\\book.xlsx"},
      {L"", L""},
      // A server named "?x" is still a server.
      {L"\\\\?x\\share", L"\\\\?\\UNC\\?x\\share"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(extendedLengthPath(c.full), c.expected) << std::string(c.full.begin(), c.full.end());
}

TEST(ExtendedLengthPath, KeepsAPathOfAnyLengthWhole) {
  std::wstring full = L"D:";
  while (full.size() < 1000) full += L"\\folder with a long name";
  const std::wstring extended = extendedLengthPath(full + L"\\book.xlsx");
  EXPECT_EQ(extended, L"\\\\?\\" + full + L"\\book.xlsx");
}

TEST(WindowsRootLength, CoversTheWholeRootOfPathsThatBeginWithTwoSeparators) {
  const struct {
    std::wstring path, root;
  } cases[] = {
      {L"\\\\?\\Z:\\reports\\a.xlsx", L"\\\\?\\Z:\\"},
      {L"\\\\?\\Z:", L"\\\\?\\Z:"},
      {L"\\\\?\\UNC\\server\\share\\a\\b.xlsx", L"\\\\?\\UNC\\server\\share\\"},
      {L"\\\\?\\unc\\server\\share", L"\\\\?\\unc\\server\\share"},
      {L"\\\\.\\C:\\a", L"\\\\.\\C:\\"},
      {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\"},
      {L"\\\\?\\Volume{1234}\\a", L"\\\\?\\Volume{1234}\\"},
      {L"\\\\server\\share\\a\\..\\b", L"\\\\server\\share\\"},
      {L"//server/share/a", L"//server/share/"},
      {L"\\\\server", L"\\\\server"},
      // One leading separator, a drive, a relative path, three separators: no such root.
      {L"\\a\\b", L""},
      {L"C:\\a", L""},
      {L"a\\b", L""},
      {L"\\\\\\a", L""},
      {L"", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.path.substr(0, windowsRootLength(c.path)), c.root) << std::string(c.path.begin(), c.path.end());
}

}  // namespace
}  // namespace celdo
