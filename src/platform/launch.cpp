/*
 * Takes one snapshot of the process list and walks it twice, first for this process's parent id,
 * then for that parent's image name; outside Windows the answer is a constant false.
 */
#include "platform/launch.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h must come first.
#include <tlhelp32.h>

#include <cwchar>
#endif

namespace celdo {

#if defined(_WIN32)

namespace {

struct Handle {
  HANDLE value;
  ~Handle() {
    // A failed snapshot is INVALID_HANDLE_VALUE, not null, so that value must not be closed.
    if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

}  // namespace

bool startedFromExplorer() {
  Handle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (snapshot.value == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  for (BOOL ok = Process32FirstW(snapshot.value, &entry); ok; ok = Process32NextW(snapshot.value, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  if (parent == 0) return false;
  entry.dwSize = sizeof(entry);
  for (BOOL ok = Process32FirstW(snapshot.value, &entry); ok; ok = Process32NextW(snapshot.value, &entry)) {
    if (entry.th32ProcessID == parent) return std::wcscmp(entry.szExeFile, L"explorer.exe") == 0;
  }
  // The parent may have exited before the snapshot, leaving its id without an entry.
  return false;
}

#else

bool startedFromExplorer() { return false; }

#endif

}  // namespace celdo
