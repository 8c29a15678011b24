#include "system.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "fixtures.h"

namespace testsupport {

std::optional<std::string> getEnv(const std::string& name) {
  // The system's environment, which celdo reads, in UTF-16.
  const std::wstring wide = fromUtf8(name).wstring();
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD len = GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (len == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (len < value.size()) {
      value.resize(len);
      return utf8(value);
    }
    value.resize(len);
  }
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wide = fromUtf8(name).wstring();
  const std::wstring text = value ? fromUtf8(*value).wstring() : std::wstring();
  // The C library keeps a copy of its own, which holds no empty values:
  // "NAME=" removes the variable there (and from the system's, set again below).
  _wputenv((wide + L"=" + text).c_str());
  SetEnvironmentVariableW(wide.c_str(), value ? text.c_str() : nullptr);
}

Pipe makePipe() {
  Pipe p;
  if (_pipe(p.fds, 1 << 16, _O_BINARY | _O_NOINHERIT) != 0) throw std::runtime_error("pipe failed");
  return p;
}

int openForWriting(const std::filesystem::path& file) {
  const int fd = _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) throw std::runtime_error("cannot open " + utf8(file));
  return fd;
}

// PATH plays no part in opening a file here; it is held only so that the
// class is the same on every system.
OpenerStandIn::OpenerStandIn(const std::filesystem::path& folder)
    : folder_(folder), log_(folder / "opened.log"), path_("PATH", getEnv("PATH")) {}

std::vector<std::string> OpenerStandIn::opened(std::size_t /*count*/) const { return {}; }

void OpenerStandIn::forget() const {}

void OpenerStandIn::takeAway() const {}

const char* const kCacheHomeVariable = "LocalAppData";

RefusedCacheHome refusedCacheHome() { return {std::nullopt, "%LocalAppData% is not defined"}; }

namespace {

// The system's one-line message for `code`, in UTF-8 without its line end.
std::string systemMessage(DWORD code) {
  wchar_t buffer[512];
  DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                             static_cast<DWORD>(std::size(buffer)), nullptr);
  while (len > 0 && (buffer[len - 1] == L'\r' || buffer[len - 1] == L'\n')) --len;
  return utf8(std::filesystem::path(std::wstring(buffer, len)));
}

}  // namespace

// Windows says "not found" for the file, and "invalid" for the folder name.
const std::string kNoSuchFileText = systemMessage(ERROR_FILE_NOT_FOUND);
const std::string kNotAFolderText = systemMessage(ERROR_DIRECTORY);

}  // namespace testsupport
