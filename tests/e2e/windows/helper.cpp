// What the Windows end-to-end tests need from a Windows process of their own:
//
//   helper run [--set NAME=VALUE | --unset NAME | --console-colors HEX]... -- PROGRAM [ARG]...
//     runs PROGRAM with this process's environment changed so (and the
//     console's text attributes set to HEX, 0xF0 for black on white), its
//     standard streams handed down, and ends with its exit status. Copied
//     under the name explorer.exe, it is the parent celdo must recognise.
//   helper hold [--share-read] PATH
//     keeps PATH open, sharing nothing (or only reading, as a spreadsheet
//     application does), prints "held" and lets go when standard input ends.
//
// Wine takes the environment from the registry for some variables
// (LocalAppData among them), so only a Windows process can set or clear them.

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

int usage() {
  std::fputs(
      "usage: helper run [--set NAME=VALUE | --unset NAME | --console-colors HEX]... -- PROGRAM [ARG]...\n"
      "       helper hold [--share-read] PATH\n",
      stderr);
  return 2;
}

// One argument in the quoting CommandLineToArgvW and the C runtime undo.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t ch : arg) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(ch == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(ch);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

HANDLE inheritable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

int run(const std::vector<std::wstring>& args) {
  std::size_t i = 0;
  for (; i < args.size() && args[i] != L"--"; i += 2) {
    if (i + 1 >= args.size()) return usage();
    const std::wstring& value = args[i + 1];
    if (args[i] == L"--unset") {
      SetEnvironmentVariableW(value.c_str(), nullptr);
    } else if (args[i] == L"--console-colors") {
      HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
      const bool set = console != INVALID_HANDLE_VALUE &&
                       SetConsoleTextAttribute(console, static_cast<WORD>(std::wcstoul(value.c_str(), nullptr, 16)));
      if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
      if (!set) {
        std::fprintf(stderr, "helper: cannot set the console's colours: error %lu\n", GetLastError());
        return 2;
      }
    } else if (args[i] == L"--set") {
      const std::size_t eq = value.find(L'=');
      if (eq == std::wstring::npos) return usage();
      SetEnvironmentVariableW(value.substr(0, eq).c_str(), value.substr(eq + 1).c_str());
    } else {
      return usage();
    }
  }
  if (i + 1 >= args.size()) return usage();
  std::wstring commandLine;
  for (std::size_t k = i + 1; k < args.size(); ++k) {
    if (!commandLine.empty()) commandLine.push_back(L' ');
    commandLine += quoted(args[k]);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(STD_INPUT_HANDLE);
  startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(args[i + 1].c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "helper: cannot start the program: error %lu\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

int hold(const std::vector<std::wstring>& args) {
  const bool shareRead = !args.empty() && args[0] == L"--share-read";
  if (args.size() != (shareRead ? 2u : 1u)) return usage();
  HANDLE file = CreateFileW(args.back().c_str(), GENERIC_READ | GENERIC_WRITE, shareRead ? FILE_SHARE_READ : 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "helper: cannot open the file: error %lu\n", GetLastError());
    return 2;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  CloseHandle(file);
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr || count < 2) return usage();
  const std::wstring mode = argv[1];
  const std::vector<std::wstring> args(argv + 2, argv + count);
  LocalFree(argv);
  if (mode == L"run") return run(args);
  if (mode == L"hold") return hold(args);
  return usage();
}
