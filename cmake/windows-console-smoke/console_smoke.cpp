// Draws one line of styled cells (a non-ASCII letter, a wide character, a
// control picture) and below it one line per event read, until q or an error.
#include <cstdio>
#include <string>
#include <vector>

#include "tui/console_backend.h"

using namespace celdo::tui;

namespace {

std::string keyName(Key key) {
  // Indexed by the enum's numeric value, so the names must stay in the order in which Key declares
  // its members, and a new member needs an entry here.
  static const char* const kNames[] = {"Rune", "Enter", "Esc",   "Tab",   "Backtab", "Backspace",
                                       "Up",   "Down",  "Left",  "Right", "PageUp",  "PageDown",
                                       "Home", "End",   "CtrlB", "CtrlC", "CtrlF",   "Other"};
  return kNames[static_cast<int>(key)];
}

std::string describe(const Event& event) {
  if (const auto* k = std::get_if<KeyEvent>(&event)) {
    std::string out = "key " + keyName(k->key);
    if (k->key == Key::Rune) {
      char hex[16];
      // Pads to at least four hex digits, so q gives U+0071; even eight digits fit the buffer.
      std::snprintf(hex, sizeof hex, " U+%04X", static_cast<unsigned>(k->rune));
      out += hex;
    }
    return out + " mods " + std::to_string(k->mods);
  }
  if (const auto* m = std::get_if<MouseEvent>(&event)) {
    return "mouse " + std::to_string(static_cast<int>(m->button)) + (m->press ? " press " : " release ") +
           std::to_string(m->x) + "," + std::to_string(m->y);
  }
  if (std::holds_alternative<ResizeEvent>(event)) return "resize";
  // Reached when the three tests above fail; std::get throws if the event then holds something
  // other than an ErrorEvent.
  return "error " + std::get<ErrorEvent>(event).message;
}

void text(Backend& screen, int x, int y, const std::string& ascii, const Style& style) {
  // Writes one cell per byte, so the text must be ASCII; other characters need a direct put with
  // their width, as main does.
  for (const char c : ascii) screen.put(x++, y, std::string(1, c), 1, style);
}

}  // namespace

int main() {
  ConsoleBackend screen;
  if (auto started = screen.init(); !started) {
    std::fprintf(stderr, "init: %s\n", started.error().message.c_str());
    return 1;
  }
  std::vector<std::string> lines;
  for (;;) {
    // Each pass redraws the whole screen and asks for the size again, so a resize shows up in the
    // heading.
    screen.clear();
    const Size size = screen.size();
    text(screen, 0, 0, "SMOKE " + std::to_string(size.width) + "x" + std::to_string(size.height),
         {Color::palette(2), {}, kBold});
    screen.put(12, 0, "\xC3\xBC", 1, {Color::palette(1), Color::palette(3), 0});
    // This character is two columns wide and covers columns 14 and 15, which leaves column 16
    // blank before the next text.
    screen.put(14, 0, "\xE4\xB8\xAD", 2, {Color::palette(200), {}, 0});
    text(screen, 17, 0, "^A", {Color::palette(6), {}, 0});
    for (std::size_t i = 0; i < lines.size(); ++i) text(screen, 0, 2 + static_cast<int>(i), lines[i], {});
    screen.show();
    const std::optional<Event> event = screen.poll(std::chrono::milliseconds(-1));
    // Without an event nothing is logged, and the loop draws and polls again.
    if (!event) continue;
    lines.push_back("EV " + describe(*event));
    // The log starts at row 2, so a height of 25 keeps 22 lines, on rows 2 to 23; the oldest line
    // goes first.
    if (static_cast<int>(lines.size()) > size.height - 3) lines.erase(lines.begin());
    if (const auto* key = std::get_if<KeyEvent>(&*event); key && key->isRune(U'q')) break;
    if (std::holds_alternative<ErrorEvent>(*event)) break;
  }
  // Both ways out of the loop pass through here, and the closing message waits until the backend
  // has shut down.
  screen.fini();
  std::printf("console-smoke: done\n");
  return 0;
}
