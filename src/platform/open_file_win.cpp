#include "platform/open_file.h"

#include <windows.h>
// windows.h must come first.
#include <objbase.h>
#include <shellapi.h>

#include <filesystem>
#include <system_error>

#include "platform/win32.h"

namespace celdo {

namespace {

// COM set up for this thread while the object lives, as ShellExecute asks,
// since the handler for a file type may be a shell extension.
class ComScope {
 public:
  ComScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (ok_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

// ShellExecute's own error numbers, below 32, as the Windows errors they
// stand for; the low ones are those errors already.
std::string shellErrorText(INT_PTR code) {
  switch (code) {
    case 0:
      return win::errorText(ERROR_NOT_ENOUGH_MEMORY);
    case SE_ERR_SHARE:
      return win::errorText(ERROR_SHARING_VIOLATION);
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE:
      return win::errorText(ERROR_NO_ASSOCIATION);
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return win::errorText(ERROR_DDE_FAIL);
    case SE_ERR_DLLNOTFOUND:
      return win::errorText(ERROR_DLL_NOT_FOUND);
    default:
      return win::errorText(static_cast<DWORD>(code));
  }
}

}  // namespace

Result<void> openFile(const std::string& path) {
  if (path.empty()) return fail("empty path");
  std::error_code ec;
  // Absolute, so that the shell cannot take it for a program to search for or a URL.
  const std::filesystem::path abs = std::filesystem::absolute(win::pathFromUtf8(path), ec);
  if (ec) return fail(ec.message());
  const ComScope com;
  const auto rc =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", abs.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return fail("cannot open " + win::utf8(abs) + ": " + shellErrorText(rc));
  return {};
}

}  // namespace celdo
