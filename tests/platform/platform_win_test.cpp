// The Windows forms of the platform functions, run under Windows or Wine.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "links_win.h"
#include "platform/cache_dir.h"
#include "platform/copy_file.h"
#include "platform/entry_status.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "platform/launch.h"
#include "platform/open_file.h"
#include "platform/page_buffer.h"
#include "platform/remove_tree.h"
#include "platform/win32.h"

namespace celdo {
namespace {

namespace fs = std::filesystem;

// Exit codes of the copies of this program that the explorer test starts.
constexpr int kFromExplorer = 10;
// Both codes differ from 0 to 3, which the helpers use for other outcomes, so a failed start
// cannot pass for an answer.
constexpr int kNotFromExplorer = 11;

// The roles a copy of this test program plays, chosen by its command line
// before the tests start: starting another program and passing on its exit
// code (as explorer.exe would start celdo), reporting startedFromExplorer(),
// or leaving a mark that it was opened.
const bool kPlayedRole = [] {
  // Runs while the program's globals are initialised, before main(). A copy with a role leaves
  // through ExitProcess and never reaches the tests; an ordinary run gets false and goes on.
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return false;
  const std::wstring role = argc > 1 ? argv[1] : L"";
  if (role == L"--celdo-start" && argc > 3) {
    // CreateProcessW may write into its command line, so it gets a string of our own. The program
    // is quoted for its spaces; argv[3] is added as it is and so has to be a single word.
    std::wstring line = L"\"" + std::wstring(argv[2]) + L"\" " + argv[3];
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[2], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      ExitProcess(2);
    WaitForSingleObject(process.hProcess, INFINITE);
    // Stays 3 if the exit code cannot be read.
    DWORD code = 3;
    GetExitCodeProcess(process.hProcess, &code);
    ExitProcess(code);
  }
  if (role == L"--celdo-report-explorer") ExitProcess(startedFromExplorer() ? kFromExplorer : kNotFromExplorer);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // This role is chosen by the program's own name, since openFile passes no arguments. A copy
  // named "x opened.exe" writes "x opened.mark" beside itself.
  if (fs::path(self).stem().wstring().ends_with(L"opened")) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // ExitProcess ends the program.
    std::ofstream(fs::path(self).replace_extension(L".mark")) << "opened";
    ExitProcess(0);
  }
  LocalFree(argv);
  return false;
}();

fs::path selfPath() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return self;
}

// A fresh folder under the temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("celdo-win-test-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // Windows refuses to delete read-only files, so attributes are reset first. Errors go to ec
    // because a destructor must not throw.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Binary, so that line ends are stored as given. The stream closes on return and does not stand in
// the way of the call under test.
void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// A file that is missing or cannot be opened reads as empty, which lets a caller poll for one that
// has yet to appear.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::wstring> names(const fs::path& dir) {
  std::vector<std::wstring> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().wstring());
  std::ranges::sort(out);
  return out;
}

// Bytes a text mode descriptor would change: line ends and Ctrl-Z.
const std::string kBinary = std::string("PK\r\n\n\x1a\0end", 10);

// The writer keeps its own copy of the bytes. It uses the descriptor in the mode it was opened
// with, so a text mode one would show up as changed content.
FileWriter writing(std::string bytes) {
  return [bytes = std::move(bytes)](int fd) -> Result<void> {
    if (_write(fd, bytes.data(), static_cast<unsigned>(bytes.size())) != static_cast<int>(bytes.size()))
      return fail("short write");
    return {};
  };
}

// The descriptor is closed before the result is checked, so taking a stamp leaves nothing open
// that could block a replacement.
FileStamp stampOfPath(const fs::path& file) {
  const int fd = _wopen(file.c_str(), _O_RDONLY | _O_BINARY);
  EXPECT_GE(fd, 0) << file;
  auto stamp = stampOf(fd);
  _close(fd);
  EXPECT_TRUE(stamp.has_value());
  return stamp.value_or(FileStamp{});
}

std::string utf8(const fs::path& path) { return win::utf8(path); }

TEST(ReplaceFileWin, ReplacesKeepingBytesAndLeavesNoTemporary) {
  TempDir dir;
  // Plain, non-ASCII, and written with both kinds of separator.
  const fs::path files[] = {dir / L"book.xlsx", dir / L"\u00dcbersicht 2026.xlsx", dir / L"\u5831\u544a.xlsx",
                            fs::path(dir.path().wstring() + L"/sub\\mixed.xlsx")};
  // The fourth path lies in this folder, so it has to exist before the loop; the path itself could
  // be built earlier.
  fs::create_directory(dir / L"sub");
  for (const auto& file : files) {
    ASSERT_TRUE(createFile(file, writing("first"))) << utf8(file);
    const FileStamp first = stampOfPath(file);
    const auto replaced = replaceFile(file, writing(kBinary), &first);
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_EQ(readFile(file), kBinary) << utf8(file);
    // The content grew from 5 to 10 bytes, so the stamps must differ. The next check makes sure
    // that merely opening the file again does not change its stamp.
    EXPECT_NE(stampOfPath(file), first) << utf8(file);
    EXPECT_EQ(stampOfPath(file), stampOfPath(file)) << utf8(file);
  }
  EXPECT_EQ(names(dir.path()),
            (std::vector<std::wstring>{L"book.xlsx", L"sub", L"\u00dcbersicht 2026.xlsx", L"\u5831\u544a.xlsx"}));
  EXPECT_EQ(names(dir / L"sub"), std::vector<std::wstring>{L"mixed.xlsx"});

  // A hidden file stays hidden.
  SetFileAttributesW(files[0].c_str(), FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(replaceFile(files[0], writing("again")));
  // The replacement is a new file, so the attribute is there only if it was carried over from the
  // old one.
  EXPECT_NE(GetFileAttributesW(files[0].c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// Paths past MAX_PATH, which the C runtime's folder listing cannot open.
// Wine has no such limit of its own; the form the calls get is long_path_test's part.
TEST(LongPathsWin, EveryFileAndFolderOperationWorksAt300And1000Characters) {
  TempDir dir;
  for (const std::size_t length : {300u, 1000u}) {
    fs::path folder = dir / L"long";
    while (folder.native().size() + 20 < length) folder /= L"a folder with a long name";
    // Each added folder takes 26 characters with its separator, so for 300 the folder ends at 280
    // or more, already past the 260 of MAX_PATH.
    const fs::path file = folder / L"\u5831\u544a.xlsx";
    SCOPED_TRACE(file.native().size());
    // The second round begins with the folders of the first, so the existing ones must be accepted
    // and the missing ones added.
    ASSERT_TRUE(createFolders(folder));
    ASSERT_TRUE(createFile(file, writing("first")));
    ASSERT_TRUE(replaceFile(file, writing(kBinary)));
    // copyFile takes UTF-8 text where the calls around it take paths, so the long name also goes
    // through that conversion.
    const auto copied = copyFile(utf8(file), utf8(folder / L"copy.xlsx"));
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_TRUE(setFileTimesToNow(file));
    std::error_code ec;
    EXPECT_EQ(fileStatus(file, ec).type(), fs::file_type::regular);
    EXPECT_EQ(entryStatus(folder, ec).type(), fs::file_type::directory);
    // The entries come back as bare names in no promised order, hence the sort before comparing.
    auto listed = folderEntries(folder, ec);
    std::ranges::sort(listed);
    EXPECT_EQ(listed, (std::vector<fs::path>{L"copy.xlsx", L"\u5831\u544a.xlsx"}));
    auto opened = openForReading(file);
    ASSERT_TRUE(opened);
    char bytes[16] = {};
    // The buffer has 16 bytes for a content of 10, so the count shows the whole file was read. An
    // error turns into 0 and fails the check.
    EXPECT_EQ(readSome(opened->get(), bytes, sizeof bytes).value_or(0), kBinary.size());
  }
  EXPECT_TRUE(removeTree(dir / L"long"));
  EXPECT_EQ(names(dir.path()), std::vector<std::wstring>{});
}

// A save that cannot go through leaves the workbook as it was and no temporary behind.
TEST(ReplaceFileWin, FailuresLeaveTheFileWhole) {
  TempDir dir;
  const auto file = dir / L"\u00dcbersicht 2026.xlsx";
  const std::string shown = utf8(file);
  struct Case {
    const char* what;
    // Sets up the obstacle; its partner `after` takes it away again, so that the file can be read
    // back and rewritten for the next case.
    std::function<void()> before;
    std::function<void()> after;
    FileWriter write;
    std::string message;
  };
  // Lives outside the cases because the handle opened by `before` has to stay open through the
  // replacement and is closed by `after`.
  std::optional<win::UniqueHandle> held;
  const Case cases[] = {
      {"read-only", [&] { SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY); },
       [&] { SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL); }, writing("new"),
       "open " + shown + ": " + win::errorText(ERROR_ACCESS_DENIED)},
      {"held open without sharing",
       [&] {
         // A share mode of 0 refuses every other open for reading, writing or deletion while this
         // handle exists.
         held.emplace(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
         ASSERT_TRUE(*held);
       },
       [&] { held.reset(); }, writing("new"), "open " + shown + ": " + win::errorText(ERROR_SHARING_VIOLATION)},
      {"held open for reading and writing, not deletion",
       [&] {
         // Here others may read and write, but not delete or rename. The replacement must still be
         // refused, and with the same message.
         held.emplace(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
         ASSERT_TRUE(*held);
       },
       [&] { held.reset(); }, writing("new"), "open " + shown + ": " + win::errorText(ERROR_SHARING_VIOLATION)},
      {"writer fails", [] {}, [] {}, [](int) -> Result<void> { return fail("disk on fire"); }, "disk on fire"},
  };
  for (const auto& c : cases) {
    writeFile(file, "old");
    c.before();
    const auto r = replaceFile(file, c.write);
    // Undone before the ASSERT below, which could otherwise end the test with the obstacle still
    // in place.
    c.after();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    EXPECT_EQ(readFile(file), "old") << c.what;
    EXPECT_EQ(names(dir.path()), std::vector<std::wstring>{file.filename().wstring()}) << c.what;
  }

  // Saved by someone else while ours was being written.
  writeFile(file, "old");
  const FileStamp read = stampOfPath(file);
  const auto r = replaceFile(
      file,
      [&](int fd) {
        // The new text has another length than "old", so the change is noticeable even if both
        // writes fall on the same clock tick.
        writeFile(file, "theirs, longer");
        return writing("mine")(fd);
      },
      &read);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "rename " + shown + ": the file changed since it was read");
  EXPECT_EQ(readFile(file), "theirs, longer");

  fs::create_directory(dir / L"folder.xlsx");
  const auto onFolder = replaceFile(dir / L"folder.xlsx", writing("x"));
  ASSERT_FALSE(onFolder);
  // Windows refuses a folder in the words it has for a read-only file.
  EXPECT_EQ(onFolder.error().message,
            "open " + utf8(dir / L"folder.xlsx") + ": " + win::errorText(ERROR_ACCESS_DENIED));
}

TEST(CreateFileWin, NeverOverwrites) {
  TempDir dir;
  const auto file = dir / L"\u5831\u544a.xlsx";
  writeFile(file, "theirs");
  auto r = createFile(file, writing("ours"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + utf8(file) + ": " + win::errorText(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(readFile(file), "theirs");

  const auto late = dir / L"late.xlsx";
  // The name is free when createFile starts and taken once the writer has run, so the refusal has
  // to come when the finished file gets its name.
  r = createFile(late, [&](int fd) {
    writeFile(late, "theirs");
    return writing("ours")(fd);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + utf8(late) + ": " + win::errorText(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(readFile(late), "theirs");

  const auto inMissing = dir / L"missing" / L"book.xlsx";
  r = createFile(inMissing, writing("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + utf8(inMissing) + ": " + win::errorText(ERROR_PATH_NOT_FOUND));
  // Neither the refused files nor the missing folder have left anything behind.
  EXPECT_EQ(names(dir.path()), (std::vector<std::wstring>{L"late.xlsx", file.filename().wstring()}));
}

// The modification time of `path` in 100 ns ticks, after setting it to `set` when given.
std::uint64_t modifiedTicks(const fs::path& path, std::optional<std::uint64_t> set = std::nullopt) {
  // Asks for access to attributes only, not to content. FILE_FLAG_BACKUP_SEMANTICS is what lets
  // CreateFileW open a folder.
  const win::UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, win::kShareAll,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  EXPECT_TRUE(file) << utf8(path);
  FILETIME time{};
  if (set) {
    // A FILETIME holds the 64-bit count as two halves: the cast keeps the low 32 bits, the shift
    // brings down the high ones.
    time.dwLowDateTime = static_cast<DWORD>(*set);
    time.dwHighDateTime = static_cast<DWORD>(*set >> 32);
    EXPECT_TRUE(SetFileTime(file.get(), nullptr, &time, &time));
  }
  // Read back even after setting, so the result is the time the file system really stored.
  EXPECT_TRUE(GetFileTime(file.get(), nullptr, nullptr, &time));
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

TEST(SetFileTimesToNowWin, TouchesFilesAndFolders) {
  TempDir dir;
  const auto file = dir / L"\u00dcbersicht 2026.xlsx";
  writeFile(file, "x");
  // 3600 seconds of 10,000,000 ticks each.
  constexpr std::uint64_t kTicksPerHour = 36'000'000'000;
  for (const auto& path : {file, dir.path()}) {
    const std::uint64_t now = modifiedTicks(path);
    // Moves the time 48 hours back. After the touch it must be more than 47 hours later than that,
    // which leaves an hour for rounding and clock differences.
    const std::uint64_t old = modifiedTicks(path, now - 48 * kTicksPerHour);
    ASSERT_TRUE(setFileTimesToNow(path)) << utf8(path);
    EXPECT_GT(modifiedTicks(path), old + 47 * kTicksPerHour) << utf8(path);
  }
  const auto r = setFileTimesToNow(dir / L"missing.xlsx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "chtimes " + utf8(dir / L"missing.xlsx") + ": " + win::errorText(ERROR_FILE_NOT_FOUND));
}

TEST(CacheDirWin, ComesFromLocalAppData) {
  wchar_t saved[MAX_PATH * 2];
  // A length of 0 is taken as not set, and the variable is then removed again at the end instead
  // of being restored.
  const DWORD len = GetEnvironmentVariableW(L"LocalAppData", saved, MAX_PATH * 2);
  SetEnvironmentVariableW(L"LocalAppData", L"C:\\Users\\J\u00fcrgen\\AppData\\Local\\");
  EXPECT_EQ(celdoCacheDir().value(), fs::path(L"C:\\Users\\J\u00fcrgen\\AppData\\Local\\celdo"));
  // A null value deletes the variable and "" leaves it empty; both have to count as not defined.
  for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L""}) {
    SetEnvironmentVariableW(L"LocalAppData", value);
    ASSERT_FALSE(userCacheDir());
    EXPECT_EQ(userCacheDir().error().message, "%LocalAppData% is not defined");
    EXPECT_FALSE(celdoCacheDir());
  }
  SetEnvironmentVariableW(L"LocalAppData", len > 0 ? saved : nullptr);

  TempDir dir;
  const auto deep = dir / L"\u5831" / L"a" / L"celdo";
  // Three levels are missing here, so the parents have to be created along with the last folder.
  ASSERT_TRUE(createFolders(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(createFolders(deep)) << "an existing folder is fine";
  writeFile(dir / L"file", "x");
  // A file stands where a folder is needed. The error names that file, not the folder asked for
  // below it.
  const auto r = createFolders(dir / L"file" / L"celdo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "mkdir " + utf8(dir / L"file") + ": " + win::errorText(ERROR_DIRECTORY));
}

TEST(RemoveTreeWin, DeletesFoldersAndLinksButNeverFollowsThem) {
  TempDir dir;
  writeFile(dir / L"outside.txt", "keep me");
  fs::create_directories(dir / L"cache" / L"sub");
  writeFile(dir / L"cache" / L"sub" / L"\u5831.xlsx", "x");
  writeFile(dir / L"cache" / L"ro.xlsx", "x");
  SetFileAttributesW((dir / L"cache" / L"ro.xlsx").c_str(), FILE_ATTRIBUTE_READONLY);
  // The junction leads back to the test folder, which holds outside.txt and the cache itself, so a
  // removal that followed it would delete the file checked below.
  const bool linked = testsupport::makeJunction(dir / L"cache" / L"junction", dir.path());
  // The names are collected before the first deletion, so the listing is not disturbed by it.
  // Among them are a filled folder and a read-only file.
  for (const auto& name : names(dir / L"cache")) EXPECT_TRUE(removeTree(dir / L"cache" / name)) << utf8(name);
  EXPECT_TRUE(fs::is_empty(dir / L"cache"));
  EXPECT_EQ(readFile(dir / L"outside.txt"), "keep me");
  EXPECT_TRUE(removeTree(dir / L"missing")) << "nothing to delete is fine";
  // Skipped only at the end, so the other checks run even where no junction could be made.
  if (!linked) GTEST_SKIP() << testsupport::kNoLinksHere;
}

TEST(CopyFileWin, CopiesBytesAndReplacesAnExistingCopy) {
  TempDir dir;
  const auto source = dir / L"\u00dcbersicht 2026.xlsx";
  const auto copy = dir / L"[OLD]\u00dcbersicht 2026.xlsx";
  writeFile(source, kBinary);
  // Longer than the new content, so an overwrite that did not cut the file would leave a tail.
  writeFile(copy, "an earlier, longer copy");
  ASSERT_TRUE(copyFile(utf8(source), utf8(copy)));
  EXPECT_EQ(readFile(copy), kBinary);

  const auto r = copyFile(utf8(dir / L"missing.xlsx"), utf8(copy));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + utf8(dir / L"missing.xlsx") + ": " + win::errorText(ERROR_FILE_NOT_FOUND));
  // The failed copy must leave the one made before as it was.
  EXPECT_EQ(readFile(copy), kBinary);
  EXPECT_EQ(names(dir.path()), (std::vector<std::wstring>{copy.filename().wstring(), source.filename().wstring()}));
}

// The system's message for `code` as FormatMessageW gives it, line ends and all.
std::wstring systemMessage(DWORD code) {
  wchar_t buffer[512];
  // Inserts are ignored because there are no arguments to fill them with. On failure the length is
  // 0 and the result empty.
  const DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                   static_cast<DWORD>(std::size(buffer)), nullptr);
  return {buffer, len};
}

TEST(FailWindows, GivesTheSystemsMessageOnOneLine) {
  for (const DWORD code : {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_SHARING_VIOLATION,
                           ERROR_ALREADY_EXISTS, ERROR_INVALID_NAME}) {
    const std::wstring message = systemMessage(code);
    ASSERT_TRUE(message.ends_with(L".\r\n")) << code;
    const std::string text = win::errorText(code);
    // Adding the line end gives back the system's message, so errorText drops just that and keeps
    // the full stop. The text is compared as UTF-16 because messages may be in any language.
    EXPECT_EQ(win::pathFromUtf8(text).wstring() + L"\r\n", message) << code;
    EXPECT_EQ(win::failWindows("open", L"a \u00fc.xlsx", code).error().message, "open a \xc3\xbc.xlsx: " + text);
  }
  // An application's own code (bit 29), which the system has no words for.
  EXPECT_EQ(win::errorText(0x2000'0001), "Windows error 536870913");
}

TEST(PageBufferWin, MapsWritesAndReleases) {
  // 9 MiB, enough to have pages on both sides of the 5 MiB mark used below.
  constexpr std::size_t kSize = 9u << 20;
  PageBuffer pages(kSize);
  ASSERT_TRUE(pages);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pages.data()) % PageBuffer::kHuge, 0u);
  EXPECT_EQ(pages.data()[kSize - 1], 0) << "fresh pages are zero";
  std::memset(pages.data(), 'x', kSize);
  // Bytes before 5 MiB may be given up from here on, so the later checks read only beyond that
  // mark.
  pages.releaseBefore(5u << 20);
  EXPECT_EQ(pages.data()[kSize - 1], 'x');
  PageBuffer moved = std::move(pages);
  EXPECT_FALSE(pages);
  // This is the byte at 6 MiB minus 1, still in the part that was kept: the move hands over the
  // pages with their content.
  EXPECT_EQ(moved.data()[(5u << 20) - 1 + (1u << 20)], 'x');
}

// Runs `program` with one argument and returns its exit code.
DWORD run(const fs::path& program, const std::wstring& arguments) {
  // Only the program is quoted here. The caller quotes within `arguments` where needed, so it can
  // also hold several arguments.
  std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return 1;
  // Closes the process handle on return; the thread handle is not needed and is closed at once.
  const win::UniqueHandle owned(process.hProcess);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  // The same 1 stands for a failed start and an unreadable exit code, and is neither of the two
  // answers expected.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  return code;
}

TEST(StartedFromExplorer, OnlyWhenTheParentIsExplorer) {
  TempDir dir;
  const fs::path self = selfPath();
  const std::wstring report = L"--celdo-report-explorer";
  EXPECT_EQ(run(self, report), DWORD{kNotFromExplorer}) << "started by the tests";
  // The name has to match as a whole but in any case: EXPLORER.EXE counts, explorer2.exe does not.
  const std::pair<const wchar_t*, int> parents[] = {
      {L"explorer.exe", kFromExplorer},
      {L"EXPLORER.EXE", kFromExplorer},
      {L"explorer2.exe", kNotFromExplorer},
      {L"cmd.exe", kNotFromExplorer},
  };
  for (const auto& [name, expected] : parents) {
    // Where file names ignore case, the first two parents share a folder. That works because an
    // existing folder is no error and CopyFileW is told to overwrite.
    const fs::path folder = dir / fs::path(name).stem();
    fs::create_directory(folder);
    ASSERT_TRUE(CopyFileW(self.c_str(), (folder / name).c_str(), FALSE));
    // The renamed copy starts this program again, which looks at its parent's name and exits with
    // 10 or 11. The copy passes that code on, so run() returns the grandchild's answer.
    const std::wstring arguments = L"--celdo-start \"" + self.wstring() + L"\" " + report;
    EXPECT_EQ(run(folder / name, arguments), static_cast<DWORD>(expected)) << utf8(name);
  }
}

TEST(OpenFileWin, StartsTheLiteralPathWithoutWaiting) {
  TempDir dir;
  // Wine (not Windows) expands "%NAME%" in the path, so none is tried here.
  const fs::path opened = dir / L"\u5831 & (1) opened.exe";
  ASSERT_TRUE(CopyFileW(selfPath().c_str(), opened.c_str(), FALSE));
  const auto r = openFile(utf8(opened));
  ASSERT_TRUE(r) << r.error().message;
  const fs::path mark = fs::path(opened).replace_extension(L".mark");
  // Waits up to 1000 times 20 ms, some 20 seconds. It compares the content because the mark can
  // exist for a moment before its text is written.
  for (int i = 0; i < 1000 && readFile(mark) != "opened"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(readFile(mark), "opened");

  const auto missing = openFile(utf8(dir / L"missing.exe"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, testing::HasSubstr("missing.exe: " + win::errorText(ERROR_FILE_NOT_FOUND)));
}

}  // namespace
}  // namespace celdo
