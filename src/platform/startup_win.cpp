/*
 * Builds the argument list from the process's UTF-16 command line and sets up the standard
 * streams. The three streams go to binary mode first; then output and error, where each is a
 * console, have their mode noted and escape sequences turned on.
 */
#include <windows.h>
// shellapi.h needs windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/startup.h"
#include "platform/utf8_path.h"

namespace celdo {

namespace {

// CommandLineToArgvW puts the pointers and the strings in one block, so a single LocalFree
// releases both.
struct LocalFreer {
  void operator()(wchar_t** p) const { LocalFree(p); }
};

// Console modes to put back at exit: the console outlives the process.
DWORD savedOutputMode = 0, savedErrorMode = 0;

void enableEscapes(DWORD which, DWORD& saved) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  // GetConsoleMode fails on a file or pipe, so a redirected stream is left alone and its saved
  // mode stays 0, which restoreModes() skips.
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return;
  saved = mode;
  SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT);
}

void restoreModes() {
  if (savedOutputMode != 0) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), savedOutputMode);
  if (savedErrorMode != 0) SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), savedErrorMode);
}

}  // namespace

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreer> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  // If the command line cannot be split, argv is used as it came.
  if (!wide || count <= 0) return {argv, argv + argc};
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    out.push_back(pathToUtf8(std::filesystem::path(wide.get()[i])));  // exact: no code page
  return out;
}

void prepareStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  enableEscapes(STD_OUTPUT_HANDLE, savedOutputMode);
  enableEscapes(STD_ERROR_HANDLE, savedErrorMode);
  std::atexit(restoreModes);
}

}  // namespace celdo
