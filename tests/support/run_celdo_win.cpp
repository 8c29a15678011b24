#include <windows.h>

#include <stdexcept>
#include <thread>

#include "fixtures.h"

namespace testsupport {

namespace {

// Closes a kernel handle once.
struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
    value = nullptr;
  }
};

// One argument as CommandLineToArgvW will read it back: quoted when it has
// blanks or quotes or is empty, with backslashes doubled only before a quote.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// The build names the program by its path on the build machine; when that
// is a Unix path, Wine shows the Unix root as drive Z:.
std::filesystem::path programPath() {
  std::wstring path = fromUtf8(CELDO_BINARY_PATH).wstring();
  if (path.starts_with(L"/")) path = L"Z:" + path;
  return std::filesystem::path(path).make_preferred();
}

void makePipe(Handle& read, Handle& write, bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read.value, &write.value, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  // Only the child's end is inherited, so that the parent's end closing means the end of the data.
  SetHandleInformation(childReads ? write.value : read.value, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

RunResult runCeldo(const std::vector<std::string>& args, const std::string& stdinText) {
  Handle inRead, inWrite, outRead, outWrite, errRead, errWrite;
  makePipe(inRead, inWrite, true);
  makePipe(outRead, outWrite, false);
  makePipe(errRead, errWrite, false);
  const std::filesystem::path program = programPath();
  std::wstring line = quoted(program.wstring());
  for (const auto& arg : args) line += L" " + quoted(fromUtf8(arg).wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead.value;
  startup.hStdOutput = outWrite.value;
  startup.hStdError = errWrite.value;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process))
    throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
  Handle child, thread;
  child.value = process.hProcess;
  thread.value = process.hThread;
  inRead.reset();
  outWrite.reset();
  errWrite.reset();

  RunResult result;
  // Feed stdin and drain both outputs at once so that no pipe fills up.
  std::thread feeder([&] {
    std::size_t off = 0;
    while (off < stdinText.size()) {
      DWORD put = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(stdinText.size() - off, 1 << 16));
      if (!WriteFile(inWrite.value, stdinText.data() + off, chunk, &put, nullptr) || put == 0) break;
      off += put;
    }
    inWrite.reset();
  });
  auto drain = [](HANDLE from, std::string& into) {
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(from, buf, sizeof buf, &got, nullptr) && got > 0) into.append(buf, got);
  };
  std::thread errReader([&] { drain(errRead.value, result.err); });
  drain(outRead.value, result.out);
  errReader.join();
  feeder.join();
  WaitForSingleObject(child.value, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.value, &code);
  result.status = static_cast<int>(code);
  return result;
}

}  // namespace testsupport
