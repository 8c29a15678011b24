#include "tui/ncurses_backend.h"

#include <langinfo.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "tui/background.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace celdo::tui {
namespace {

// The signal that asked the process to end while the terminal was taken over.
// A signal handler can only talk to the loop through a variable like this one.
volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void onTerminationSignal(int signo) { caughtSignal = signo; }

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

struct NcursesBackend::Impl {
  FilePtr in, out;
  SCREEN* screen = nullptr;
  std::string oldLocale;
  // Mouse events read together and not handed out yet.
  std::deque<MouseEvent> pendingMouse;
  struct sigaction oldActions[std::size(kSignals)] = {};
  bool active = false;
  bool direct = false;  // the terminal takes 24-bit colour numbers
  int colors = 0;
  Background background;

  // `text`: a foreground on the terminal's own background.
  int mapColor(const Color& color, bool text) const {
    if (color.kind() == Color::Kind::Default || colors == 0) return -1;
    if (direct) {
      // Direct-colour terminals read numbers below 8 as palette entries, all others as RGB.
      if (color.kind() == Color::Kind::Palette && color.value() < 8) return static_cast<int>(color.value());
      return static_cast<int>(*color.toRgb());
    }
    if (color.kind() == Color::Kind::Palette && static_cast<int>(color.value()) < colors) {
      return static_cast<int>(color.value());
    }
    return paletteEntryFor(*color.toRgb(), colors >= 256 ? 256 : (colors >= 16 ? 16 : 8), background, text);
  }

  void restoreProcessState() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &oldActions[i], nullptr);
    if (!oldLocale.empty()) std::setlocale(LC_CTYPE, oldLocale.c_str());
    in.reset();
    out.reset();
  }
};

NcursesBackend::NcursesBackend() : impl_(std::make_unique<Impl>()) {}

NcursesBackend::~NcursesBackend() { fini(); }

Result<void> NcursesBackend::init() {
  Impl& d = *impl_;
  if (d.active) return {};
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return fail("$TERM not set");
  d.in.reset(std::fopen("/dev/tty", "r"));
  d.out.reset(std::fopen("/dev/tty", "w"));
  if (!d.in || !d.out) {
    const std::string reason = std::strerror(errno);
    d.in.reset();
    d.out.reset();
    return fail("open /dev/tty: " + reason);
  }

  // ncursesw draws wide characters only under a UTF-8 character type.
  d.oldLocale = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

  // NO_COLOR (no-color.org): any value but the empty one asks for no colour.
  const char* noColor = std::getenv("NO_COLOR");
  const bool wantColor = noColor == nullptr || *noColor == '\0';
  // The background decides the colours, so it is known before anything is
  // drawn: COLORFGBG when set (where a terminal's answer is wrong, setting it
  // puts that right), else the terminal's answer.
  std::string typed;
  d.background = {};
  if (wantColor) {
    if (const auto named = colorFgBgBackground(std::getenv("COLORFGBG"))) {
      d.background = *named;
    } else {
      TerminalAnswer answer = askTerminalBackground(fileno(d.in.get()), fileno(d.out.get()), kQueryWait);
      if (answer.background) d.background = backgroundOf(*answer.background);
      typed = std::move(answer.typed);
    }
  }

  caughtSignal = 0;
  struct sigaction action = {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &d.oldActions[i]);

  d.screen = newterm(term, d.out.get(), d.in.get());
  if (d.screen == nullptr) {
    d.restoreProcessState();
    return fail(std::string("terminal entry not found: TERM=") + term);
  }
  set_term(d.screen);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  set_escdelay(25);
  curs_set(0);
  // Keys typed while the terminal was asked are still the user's.
  for (auto it = typed.rbegin(); it != typed.rend(); ++it) ungetch(static_cast<unsigned char>(*it));
  if (has_colors() && wantColor) {
    start_color();
    use_default_colors();
    d.colors = COLORS;
    d.direct = tigetflag(const_cast<char*>("RGB")) > 0 || COLORS >= 0x1000000;
  }
  mouseinterval(0);
  mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON2_PRESSED | BUTTON2_RELEASED | BUTTON3_PRESSED |
                BUTTON3_RELEASED | BUTTON4_PRESSED | BUTTON5_PRESSED | BUTTON_SHIFT | BUTTON_CTRL | BUTTON_ALT,
            nullptr);
  d.active = true;
  return {};
}

void NcursesBackend::fini() {
  Impl& d = *impl_;
  if (!d.active) return;
  d.active = false;
  mousemask(0, nullptr);
  curs_set(1);
  endwin();
  delscreen(d.screen);
  d.screen = nullptr;
  d.restoreProcessState();
  // The terminal is ours again: now let the signal do what it would have done.
  if (const int signo = caughtSignal; signo != 0) {
    caughtSignal = 0;
    std::raise(signo);
  }
}

Background NcursesBackend::background() const { return impl_->background; }

Size NcursesBackend::size() const {
  if (!impl_->active) return {};
  return {getmaxx(stdscr), getmaxy(stdscr)};
}

void NcursesBackend::clear() { werase(stdscr); }

void NcursesBackend::put(int x, int y, std::string_view cluster, int /*width*/, const Style& style) {
  wchar_t text[CCHARW_MAX + 1] = {};
  std::size_t count = 0;
  std::size_t pos = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(cluster.data());
  while (pos < cluster.size() && count < CCHARW_MAX) {
    utf8proc_int32_t code = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(cluster.size() - pos), &code);
    if (n <= 0) {
      text[count++] = 0xFFFD;
      ++pos;
      continue;
    }
    // The layers above draw control characters as pictures; one that slips
    // through must still never reach the terminal as a control.
    const bool control = code < 0x20 || (code >= 0x7f && code < 0xa0);
    text[count++] = control ? wchar_t{0xFFFD} : static_cast<wchar_t>(code);
    pos += static_cast<std::size_t>(n);
  }
  attr_t attrs = A_NORMAL;
  if (style.attrs & kBold) attrs |= A_BOLD;
  if (style.attrs & kItalic) attrs |= A_ITALIC;
  if (style.attrs & kBlink) attrs |= A_BLINK;
  if (style.attrs & kDim) attrs |= A_DIM;
  if (style.attrs & kReverse) attrs |= A_REVERSE;
  if (style.attrs & kUnderline) attrs |= A_UNDERLINE;
  int pair = 0;
  if (impl_->colors > 0) {
    int fg = impl_->mapColor(style.fg, style.bg.kind() == Color::Kind::Default);
    const int bg = impl_->mapColor(style.bg, false);
    // Two colours a small palette cannot tell apart would hide the text.
    if (fg == bg && fg >= 0) fg = lightness(*style.bg.toRgb()) >= 0.5 ? COLOR_BLACK : COLOR_WHITE;
    pair = std::max(0, alloc_pair(fg, bg));
  } else if (style.bg.kind() != Color::Kind::Default) {
    // Without colour, what a background marks (a selected tab, a found
    // text) is shown reversed.
    attrs |= A_REVERSE;
  }
  cchar_t cell;
  setcchar(&cell, text, attrs, 0, &pair);
  mvwadd_wch(stdscr, y, x, &cell);
}

void NcursesBackend::show() { wrefresh(stdscr); }

namespace {

std::uint8_t mouseMods(mmask_t state) {
  std::uint8_t mods = 0;
  if (state & BUTTON_SHIFT) mods |= kShift;
  if (state & BUTTON_CTRL) mods |= kCtrl;
  if (state & BUTTON_ALT) mods |= kAlt;
  return mods;
}

std::optional<MouseEvent> mouseEvent(const MEVENT& m) {
  MouseEvent event{m.x, m.y, MouseButton::Left, true, mouseMods(m.bstate)};
  const mmask_t s = m.bstate;
  if (s & BUTTON1_PRESSED) {
    event.button = MouseButton::Left;
  } else if (s & BUTTON1_RELEASED) {
    event.button = MouseButton::Left;
    event.press = false;
  } else if (s & BUTTON2_PRESSED) {
    event.button = MouseButton::Middle;
  } else if (s & BUTTON2_RELEASED) {
    event.button = MouseButton::Middle;
    event.press = false;
  } else if (s & BUTTON3_PRESSED) {
    event.button = MouseButton::Right;
  } else if (s & BUTTON3_RELEASED) {
    event.button = MouseButton::Right;
    event.press = false;
  } else if (s & BUTTON4_PRESSED) {
    event.button = MouseButton::WheelUp;
  } else if (s & BUTTON5_PRESSED) {
    event.button = MouseButton::WheelDown;
  } else {
    return std::nullopt;
  }
  return event;
}

std::optional<Event> specialKey(wint_t code, std::uint8_t mods) {
  auto key = [mods](Key k) -> Event { return KeyEvent{k, 0, mods}; };
  switch (code) {
    case KEY_UP:
      return key(Key::Up);
    case KEY_DOWN:
      return key(Key::Down);
    case KEY_LEFT:
      return key(Key::Left);
    case KEY_RIGHT:
      return key(Key::Right);
    case KEY_NPAGE:
      return key(Key::PageDown);
    case KEY_PPAGE:
      return key(Key::PageUp);
    case KEY_HOME:
      return key(Key::Home);
    case KEY_END:
      return key(Key::End);
    case KEY_BTAB:
      return key(Key::Backtab);
    case KEY_ENTER:
      return key(Key::Enter);
    case KEY_BACKSPACE:
      return key(Key::Backspace);
    case KEY_RESIZE:
      return ResizeEvent{};
    default:
      return key(Key::Other);
  }
}

// After an Esc: whether what follows is an answer to the background query that
// came after the wait for it ended (an OSC string, or the device attributes
// "ESC [ ? ... c"); if so it is read to its end, so that none of it acts as keys.
bool isLateAnswer(wint_t next) {
  wint_t c = 0;
  wtimeout(stdscr, 50);
  if (next == '[') {
    if (wget_wch(stdscr, &c) != OK) return false;
    if (c != '?') {
      unget_wch(static_cast<wchar_t>(c));
      return false;
    }
    // Parameter bytes up to the final one.
    for (int i = 0; i < 256 && wget_wch(stdscr, &c) == OK; ++i) {
      if (c >= 0x40 && c <= 0x7e) break;
    }
    return true;
  }
  if (next != ']') return false;
  // Up to BEL or ST (ESC \).
  bool escape = false;
  for (int i = 0; i < 1024 && wget_wch(stdscr, &c) == OK; ++i) {
    if (c == '\a' || (escape && c == '\\')) break;
    escape = c == 27;
  }
  return true;
}

}  // namespace

std::optional<Event> NcursesBackend::poll(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  if (!impl_->pendingMouse.empty()) {
    Event event = impl_->pendingMouse.front();
    impl_->pendingMouse.pop_front();
    return event;
  }
  for (;;) {
    if (caughtSignal != 0) return ErrorEvent{"interrupted by signal " + std::to_string(caughtSignal)};
    // Short waits so that a caught signal is seen promptly.
    int wait = 100;
    if (timeout.count() >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      wait = static_cast<int>(std::min<long long>(left, wait));
    }
    wtimeout(stdscr, wait);
    wint_t c = 0;
    const int kind = wget_wch(stdscr, &c);
    if (kind == ERR) continue;
    if (kind == KEY_CODE_YES && c == KEY_MOUSE) {
      // Events that arrive together can come under one KEY_MOUSE: take them
      // all. ncurses hands out the newest first.
      MEVENT m;
      std::deque<MouseEvent> batch;
      while (getmouse(&m) == OK) {
        if (auto event = mouseEvent(m)) batch.push_front(*event);
      }
      impl_->pendingMouse.insert(impl_->pendingMouse.end(), batch.begin(), batch.end());
      if (impl_->pendingMouse.empty()) continue;
      Event event = impl_->pendingMouse.front();
      impl_->pendingMouse.pop_front();
      return event;
    }
    if (kind == KEY_CODE_YES) {
      if (auto event = specialKey(c, 0)) return event;
      continue;
    }
    if (c == 27) {
      // Esc followed at once by another key is that key with Alt held.
      wtimeout(stdscr, 0);
      wint_t next = 0;
      const int nextKind = wget_wch(stdscr, &next);
      if (nextKind == OK && isLateAnswer(next)) continue;
      if (nextKind == OK) return characterKey(static_cast<char32_t>(next), kAlt);
      if (nextKind == KEY_CODE_YES) {
        if (auto event = specialKey(next, kAlt)) return event;
        continue;
      }
    }
    return characterKey(static_cast<char32_t>(c), 0);
  }
}

}  // namespace celdo::tui
