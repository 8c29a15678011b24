#include "tui/console_backend.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tui/background.h"
#include "tui/console_frame.h"
#include "tui/console_input.h"

namespace celdo::tui {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::string windowsError(std::string_view what) {
  return std::string(what) + ": " + celdo::win::errorText(GetLastError());
}

// Owns a handle from a call that fails with INVALID_HANDLE_VALUE.
UniqueHandle own(HANDLE handle) { return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

UniqueHandle openConsole(const wchar_t* name) {
  return own(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr));
}

// What the control handler, which Windows runs on a thread of its own, shares
// with the backend. It lives as long as the process, so that a handler still
// waiting never sees it go.
struct ControlState {
  std::atomic<bool> active{false};
  std::atomic<bool> caught{false};
  std::atomic<bool> ctrlC{false};
  std::atomic<DWORD> type{0};
  UniqueHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};     // set when an event is caught
  UniqueHandle restored{CreateEventW(nullptr, TRUE, TRUE, nullptr)};  // set while no backend holds the console
};

ControlState& controlState() {
  static ControlState state;
  return state;
}

BOOL WINAPI onConsoleControl(DWORD type) {
  ControlState& s = controlState();
  if (!s.active) return FALSE;
  // Some consoles (Wine's) send Ctrl+C as a signal even with the input raw:
  // it stays the key it is in a terminal.
  if (type == CTRL_C_EVENT) {
    s.ctrlC = true;
    SetEvent(s.stop.get());
    return TRUE;
  }
  s.type = type;
  s.caught = true;
  SetEvent(s.stop.get());
  // Ctrl+Break waits for the loop to end and fini() to end the process.
  if (type == CTRL_BREAK_EVENT) return TRUE;
  // Closing, logoff and shutdown end the process when the handler returns:
  // first give the loop a moment to put the console back.
  WaitForSingleObject(s.restored.get(), 3000);
  return FALSE;
}

std::string describeControl(DWORD type) {
  switch (type) {
    case CTRL_BREAK_EVENT:
      return "interrupted by Ctrl+Break";
    case CTRL_CLOSE_EVENT:
      return "console closed";
    default:
      return "interrupted by console event " + std::to_string(type);
  }
}

ConsoleInput toConsoleInput(const INPUT_RECORD& record, COORD origin) {
  ConsoleInput in;
  switch (record.EventType) {
    case KEY_EVENT: {
      const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
      in.kind = ConsoleInput::Kind::Key;
      in.keyDown = k.bKeyDown != FALSE;
      in.repeat = k.wRepeatCount;
      in.virtualKey = k.wVirtualKeyCode;
      in.ch = static_cast<char16_t>(k.uChar.UnicodeChar);
      in.controlKeys = k.dwControlKeyState;
      break;
    }
    case MOUSE_EVENT: {
      const MOUSE_EVENT_RECORD& m = record.Event.MouseEvent;
      in.kind = ConsoleInput::Kind::Mouse;
      in.x = m.dwMousePosition.X - origin.X;
      in.y = m.dwMousePosition.Y - origin.Y;
      in.buttons = m.dwButtonState;
      in.flags = m.dwEventFlags;
      in.controlKeys = m.dwControlKeyState;
      break;
    }
    case WINDOW_BUFFER_SIZE_EVENT:
      in.kind = ConsoleInput::Kind::Resize;
      break;
    default:
      break;
  }
  return in;
}

// The mode bits an alternate screen drawn with sequences needs.
constexpr DWORD kOutputMode = ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
// Keys raw (Ctrl+C included), mouse and resize reported, and no selection
// with the mouse, which would swallow the clicks.
constexpr DWORD kInputMode = ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;

// Whether the console acts on the sequences: Wine's takes the mode but
// prints them as text. Tried on a screen buffer not shown yet.
bool followsSequences(HANDLE screen) {
  constexpr std::u16string_view kProbe = u"\x1b[2;3H";
  DWORD written = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!SetConsoleCursorPosition(screen, COORD{0, 0}) ||
      !WriteConsoleW(screen, kProbe.data(), static_cast<DWORD>(kProbe.size()), &written, nullptr) ||
      !GetConsoleScreenBufferInfo(screen, &info)) {
    return false;
  }
  return info.dwCursorPosition.X == 2 && info.dwCursorPosition.Y == 1;
}

// Wine's console draws cells by a rule of its own for wide characters (see
// WideCells), and only Wine's ntdll has this export.
bool runsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// COLORFGBG when set (as on POSIX, it puts right a wrong guess), else the
// console's own background: its colour table's entry for the screen's attributes.
Background consoleBackgroundOf(HANDLE out) {
  if (const auto named = colorFgBgBackground(std::getenv("COLORFGBG"))) return *named;
  CONSOLE_SCREEN_BUFFER_INFOEX info{};
  info.cbSize = sizeof info;
  if (!GetConsoleScreenBufferInfoEx(out, &info)) return {};
  std::uint32_t table[16];
  for (int i = 0; i < 16; ++i) table[i] = info.ColorTable[i];
  return consoleBackground(info.wAttributes, table);
}

constexpr std::u16string_view kEnter = u"\x1b[?25l\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
// The screen buffer goes with its modes, but a console that hands sequences
// on to a terminal (ConPTY) may have passed these on too.
constexpr std::u16string_view kLeave = u"\x1b[0m\x1b[?7h\x1b[?25h";

}  // namespace

struct ConsoleBackend::Impl {
  UniqueHandle in, out;
  // The alternate screen is a screen buffer of our own rather than the VT
  // sequence for one, which Wine's console shows nothing of.
  UniqueHandle screen;
  DWORD oldInMode = 0;
  // Without sequences the frame goes out as cells in the console's 16 colours.
  bool sequences = true;
  WideCells wide = WideCells::Marked;
  WORD defaultAttributes = 0x07;
  bool active = false;
  ColorDepth depth;
  ConsoleFrame back, shown;
  ConsoleInputDecoder decoder;
  std::deque<Event> pending;

  bool write(std::u16string_view text) const {
    DWORD written = 0;
    return WriteConsoleW(screen.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE;
  }

  // Writes the frame as cells, for a console that does not follow sequences.
  void showCells() {
    const Size size = back.size();
    if (size.width == 0 || size.height == 0) return;
    const auto cells = attributeCells(back, depth.colors > 0, defaultAttributes, depth.background, wide);
    std::vector<CHAR_INFO> info(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      info[i].Char.UnicodeChar = static_cast<WCHAR>(cells[i].ch);
      info[i].Attributes = cells[i].attributes;
    }
    SMALL_RECT region{0, 0, static_cast<SHORT>(size.width - 1), static_cast<SHORT>(size.height - 1)};
    const COORD extent{static_cast<SHORT>(size.width), static_cast<SHORT>(size.height)};
    if (WriteConsoleOutputW(screen.get(), info.data(), extent, COORD{0, 0}, &region)) shown = back;
  }

  [[nodiscard]] SMALL_RECT window() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen.get(), &info)) return SMALL_RECT{0, 0, -1, -1};
    return info.srWindow;
  }
};

ConsoleBackend::ConsoleBackend() : impl_(std::make_unique<Impl>()) {}

Background ConsoleBackend::background() const { return impl_->depth.background; }

ConsoleBackend::~ConsoleBackend() { fini(); }

Result<void> ConsoleBackend::init() {
  Impl& d = *impl_;
  if (d.active) return {};
  // Closes what init() opened when a later step fails.
  auto abandon = [&d](std::string message) {
    d.screen.reset();
    d.in.reset();
    d.out.reset();
    return fail(std::move(message));
  };
  d.in = openConsole(L"CONIN$");
  d.out = openConsole(L"CONOUT$");
  if (!d.in || !d.out) return abandon(windowsError("no console to open"));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleMode(d.in.get(), &d.oldInMode) || !GetConsoleScreenBufferInfo(d.out.get(), &info)) {
    return abandon(windowsError("not a console"));
  }
  d.screen = own(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           CONSOLE_TEXTMODE_BUFFER, nullptr));
  if (!d.screen) return abandon(windowsError("create console screen buffer"));
  // Consoles before Windows 10 refuse the mode: they get cells.
  d.sequences = SetConsoleMode(d.screen.get(), kOutputMode) && followsSequences(d.screen.get());
  if (!d.sequences) SetConsoleMode(d.screen.get(), ENABLE_PROCESSED_OUTPUT);
  d.wide = runsUnderWine() ? WideCells::Once : WideCells::Marked;
  d.defaultAttributes = info.wAttributes;
  // As large as the window, so that there is nothing to scroll.
  const SHORT width = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
  const SHORT height = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
  SetConsoleScreenBufferSize(d.screen.get(), COORD{width, height});
  if (!SetConsoleMode(d.in.get(), kInputMode)) return abandon(windowsError("set console input mode"));
  if (!SetConsoleActiveScreenBuffer(d.screen.get())) {
    SetConsoleMode(d.in.get(), d.oldInMode);
    return abandon(windowsError("show console screen buffer"));
  }

  ControlState& s = controlState();
  s.caught = false;
  s.ctrlC = false;
  ResetEvent(s.stop.get());
  ResetEvent(s.restored.get());
  s.active = true;
  SetConsoleCtrlHandler(onConsoleControl, TRUE);

  d.depth = consoleColorDepth(std::getenv("NO_COLOR"), std::getenv("COLORTERM"));
  d.depth.background = consoleBackgroundOf(d.out.get());
  if (d.sequences) {
    d.write(kEnter);
  } else {
    DWORD done = 0;
    FillConsoleOutputCharacterW(d.screen.get(), L' ', static_cast<DWORD>(width) * static_cast<DWORD>(height),
                                COORD{0, 0}, &done);
  }
  const CONSOLE_CURSOR_INFO hidden{25, FALSE};
  SetConsoleCursorInfo(d.screen.get(), &hidden);
  d.shown.reset({});
  d.back.reset(size());
  d.decoder = {};
  d.pending.clear();
  d.active = true;
  return {};
}

void ConsoleBackend::fini() {
  Impl& d = *impl_;
  if (!d.active) return;
  d.active = false;
  if (d.sequences) d.write(kLeave);
  SetConsoleActiveScreenBuffer(d.out.get());
  SetConsoleMode(d.in.get(), d.oldInMode);
  d.screen.reset();
  d.in.reset();
  d.out.reset();
  ControlState& s = controlState();
  s.active = false;
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  SetEvent(s.restored.get());
  // The console is as it was: now end the process as Ctrl+Break would have.
  if (s.caught && s.type == CTRL_BREAK_EVENT) ExitProcess(STATUS_CONTROL_C_EXIT);
}

Size ConsoleBackend::size() const {
  if (!impl_->screen) return {};
  const SMALL_RECT w = impl_->window();
  return {w.Right - w.Left + 1, w.Bottom - w.Top + 1};
}

void ConsoleBackend::clear() {
  const Size now = size();
  if (now.width != impl_->back.size().width || now.height != impl_->back.size().height) {
    impl_->back.reset(now);
  } else {
    impl_->back.clear();
  }
}

void ConsoleBackend::put(int x, int y, std::string_view cluster, int width, const Style& style) {
  impl_->back.put(x, y, cluster, width, style);
}

void ConsoleBackend::show() {
  Impl& d = *impl_;
  if (!d.active) return;
  if (!d.sequences) {
    d.showCells();
    return;
  }
  const std::u16string text = d.back.encode(d.shown, d.depth);
  if (!text.empty() && !d.write(text)) {
    // Whatever part was written is unknown: draw everything next time.
    d.shown.reset({});
    return;
  }
  d.shown = d.back;
}

std::optional<Event> ConsoleBackend::poll(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  Impl& d = *impl_;
  const auto deadline = Clock::now() + timeout;
  ControlState& s = controlState();
  for (;;) {
    if (s.caught) return ErrorEvent{describeControl(s.type)};
    if (s.ctrlC.exchange(false)) {
      ResetEvent(s.stop.get());
      // A Break or close that came meanwhile must still wake the next wait.
      if (s.caught) SetEvent(s.stop.get());
      return KeyEvent{Key::CtrlC, 0, kCtrl};
    }
    if (!d.pending.empty()) {
      Event event = std::move(d.pending.front());
      d.pending.pop_front();
      return event;
    }
    DWORD wait = INFINITE;
    if (timeout.count() >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      wait = static_cast<DWORD>(left);
    }
    const HANDLE handles[] = {d.in.get(), s.stop.get()};
    const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, wait);
    if (woke == WAIT_TIMEOUT) return std::nullopt;
    if (woke == WAIT_OBJECT_0 + 1) continue;
    if (woke != WAIT_OBJECT_0) return ErrorEvent{windowsError("wait for console input")};
    INPUT_RECORD records[64];
    DWORD count = 0;
    if (!ReadConsoleInputW(d.in.get(), records, static_cast<DWORD>(std::size(records)), &count)) {
      return ErrorEvent{windowsError("read console input")};
    }
    const SMALL_RECT w = d.window();
    const COORD origin{w.Left, w.Top};
    for (DWORD i = 0; i < count; ++i) {
      for (Event& event : d.decoder.decode(toConsoleInput(records[i], origin))) d.pending.push_back(std::move(event));
    }
  }
}

}  // namespace celdo::tui
