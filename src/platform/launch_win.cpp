#include "platform/launch.h"

#include <windows.h>
// windows.h must come first.
#include <tlhelp32.h>

#include "platform/win32.h"

namespace celdo {

namespace {

// The image name of process `pid` in `snapshot`, empty when it is gone.
std::wstring imageOf(HANDLE snapshot, DWORD pid) {
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) return entry.szExeFile;
  }
  return {};
}

DWORD parentOf(HANDLE snapshot, DWORD pid) {
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) return entry.th32ParentProcessID;
  }
  return 0;
}

}  // namespace

bool startedFromExplorer() {
  const win::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  const DWORD parent = parentOf(snapshot.get(), GetCurrentProcessId());
  if (parent == 0) return false;
  // Windows matches file names without regard to case, and "EXPLORER.EXE"
  // is the same program; an ordinal compare keeps the user's locale out of it.
  const std::wstring image = imageOf(snapshot.get(), parent);
  return CompareStringOrdinal(image.c_str(), -1, L"explorer.exe", -1, TRUE) == CSTR_EQUAL;
}

}  // namespace celdo
