// The shaping of Windows' error texts and of the paths in messages, checked
// on every system since it is a function of the text alone.

#include <gtest/gtest.h>

#include <string>

#include "platform/windows_text.h"

namespace celdo {
namespace {

TEST(MessageLine, OneLineInTheSystemsOwnCaseAndPeriod) {
  const struct {
    std::string message, expected;
  } cases[] = {
      {"The system cannot find the path specified.\r\n", "The system cannot find the path specified."},
      {"Access is denied. \r\n\r\n", "Access is denied."},
      // Longer texts come broken into lines, the break taking the blank it replaced or not.
      {"The process cannot access the file because\r\nit is being used by another process.\r\n",
       "The process cannot access the file because it is being used by another process."},
      {"First line. \r\n  Second line.\r\n", "First line. Second line."},
      {"%1 is not a valid Win32 application.\r\n", "%1 is not a valid Win32 application."},
      {"\r\n  Leading blanks go, inner  ones\tstay.\n", "Leading blanks go, inner  ones\tstay."},
      {"Zugriff verweigert.\r\n", "Zugriff verweigert."},
      {"\xe3\x82\xa2\xe3\x82\xaf\xe3\x82\xbb\xe3\x82\xb9\xe3\x81\x8c\xe6\x8b\x92\xe5\x90\xa6\xe3\x81\x95\xe3\x82\x8c"
       "\xe3\x81\xbe\xe3\x81\x97\xe3\x81\x9f\xe3\x80\x82\r\n",
       "\xe3\x82\xa2\xe3\x82\xaf\xe3\x82\xbb\xe3\x82\xb9\xe3\x81\x8c\xe6\x8b\x92\xe5\x90\xa6\xe3\x81\x95\xe3\x82\x8c"
       "\xe3\x81\xbe\xe3\x81\x97\xe3\x81\x9f\xe3\x80\x82"},
      {"\r\n \r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(messageLine(c.message), c.expected) << c.message;
}

TEST(SeparatorsAsTyped, SlashesStayWhereTheUserTypedOnlySlashes) {
  const struct {
    std::wstring cleaned, typed, expected;
  } cases[] = {
      {L"nope\\dir\\x.xlsx", L"nope/dir/x.xlsx", L"nope/dir/x.xlsx"},
      {L"missing\\book.xlsx", L"./missing//book.xlsx", L"missing/book.xlsx"},
      {L"C:\\reports\\a.xlsx", L"C:/reports/./a.xlsx", L"C:/reports/a.xlsx"},
      {L"\\\\server\\share\\a.xlsx", L"//server/share/a.xlsx", L"//server/share/a.xlsx"},
      // Typed with backslashes, both, or no separator: the system's form.
      {L"nope\\dir\\x.xlsx", L"nope\\dir\\x.xlsx", L"nope\\dir\\x.xlsx"},
      {L"nope\\dir\\x.xlsx", L"nope/dir\\x.xlsx", L"nope\\dir\\x.xlsx"},
      {L"x.xlsx", L"x.xlsx", L"x.xlsx"},
      // Only backslashes make these roots what they are.
      {L"\\\\?\\C:\\a.xlsx", L"//?/C:/a.xlsx", L"\\\\?\\C:\\a.xlsx"},
      {L"\\\\.\\pipe\\x", L"//./pipe/x", L"\\\\.\\pipe\\x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(separatorsAsTyped(c.cleaned, c.typed), c.expected) << std::string(c.typed.begin(), c.typed.end());
}

}  // namespace
}  // namespace celdo
