// Windows console input records into the events the viewers see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/console_input.h"

namespace celdo::tui {
namespace {

using namespace win;

// One line per event, so that a mismatch shows what came instead.
std::string describe(const Event& event) {
  // get_if gives null when the variant holds another alternative, so the checks fall through in
  // turn and whatever is not a key, mouse or resize event ends up as "error".
  if (const auto* k = std::get_if<KeyEvent>(&event)) {
    // The code point is printed for Key::Rune alone, so U'q' reads "rune 113 mods 0". For other
    // keys the rune field is left out, and a stray value there cannot fail a comparison.
    if (k->key == Key::Rune) return "rune " + std::to_string(k->rune) + " mods " + std::to_string(k->mods);
    return "key " + std::to_string(static_cast<int>(k->key)) + " mods " + std::to_string(k->mods);
  }
  if (const auto* m = std::get_if<MouseEvent>(&event)) {
    return "mouse " + std::to_string(static_cast<int>(m->button)) + (m->press ? " press " : " release ") +
           std::to_string(m->x) + "," + std::to_string(m->y) + " mods " + std::to_string(m->mods);
  }
  if (std::holds_alternative<ResizeEvent>(event)) return "resize";
  return "error";
}

// Keeps order and count, so a missing, extra or swapped event shows up as a different vector.
std::vector<std::string> describe(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(describe(e));
  return out;
}

// ch is one UTF-16 unit, so a character above U+FFFF takes two records. Zero stands for a key that
// produces no character, as with the arrows.
ConsoleInput keyDown(std::uint16_t vk, char16_t ch = 0, std::uint32_t controlKeys = 0, std::uint16_t repeat = 1) {
  ConsoleInput in;
  in.kind = ConsoleInput::Kind::Key;
  in.keyDown = true;
  in.virtualKey = vk;
  in.ch = ch;
  in.controlKeys = controlKeys;
  in.repeat = repeat;
  return in;
}

ConsoleInput keyUp(std::uint16_t vk, char16_t ch = 0, std::uint32_t controlKeys = 0) {
  ConsoleInput in = keyDown(vk, ch, controlKeys);
  in.keyDown = false;
  return in;
}

// buttons is the whole set held down at that moment, not the one that changed. A release is
// therefore a record with the bit gone, as in mouse(3, 7, 0) after a left press.
ConsoleInput mouse(int x, int y, std::uint32_t buttons, std::uint32_t flags = 0, std::uint32_t controlKeys = 0) {
  ConsoleInput in;
  in.kind = ConsoleInput::Kind::Mouse;
  in.x = x;
  in.y = y;
  in.buttons = buttons;
  in.flags = flags;
  in.controlKeys = controlKeys;
  return in;
}

ConsoleInput resize() {
  ConsoleInput in;
  in.kind = ConsoleInput::Kind::Resize;
  return in;
}

// Expected events pass through the same describe as the decoded ones, so a change of format keeps
// both sides comparable. The rune is 0 here because describe does not print it for named keys.
std::string key(Key k, std::uint8_t mods = 0) { return describe(Event{KeyEvent{k, 0, mods}}); }
std::string rune(char32_t c, std::uint8_t mods = 0) { return describe(Event{KeyEvent{Key::Rune, c, mods}}); }
// Also builds the expected wheel events, which are presses with no release after them.
std::string click(MouseButton b, bool press, int x, int y, std::uint8_t mods = 0) {
  return describe(Event{MouseEvent{x, y, b, press, mods}});
}

constexpr std::uint16_t kVkA = 'A', kVkC = 'C', kVkQ = 'Q', kVkX = 'X', kVkPacket = 0xE7, kVk2 = '2';

// A wheel turn: Windows puts the signed distance in the high word of the button state.
constexpr std::uint32_t wheel(std::int16_t delta) {
  // 120 gives 0x00780000 and -120 gives 0xFF880000. The low word stays zero, so no button counts
  // as held during the turn.
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(delta)) << 16;
}

TEST(ConsoleInput, RecordSequencesGiveTheTerminalEvents) {
  // An empty events list is an expectation too: the records must produce nothing.
  struct Case {
    const char* name;
    std::vector<ConsoleInput> records;
    std::vector<std::string> events;
  };
  // The modifier rows fix which bits survive: Shift on a letter shows only in the character,
  // Shift+Tab becomes Backtab, and right Alt with left Ctrl reports '@' without modifiers. In the
  // surrogate row 0xD83D and 0xDE00 join to U+1F600 although a key release comes between them,
  // while a half without its partner is dropped. Where two buttons go down in one record, Middle
  // is expected before Right.
  const Case cases[] = {
      {"arrows",
       {keyDown(kVkUp), keyDown(kVkDown), keyDown(kVkLeft), keyDown(kVkRight)},
       {key(Key::Up), key(Key::Down), key(Key::Left), key(Key::Right)}},
      {"paging",
       {keyDown(kVkHome), keyDown(kVkEnd), keyDown(kVkPrior), keyDown(kVkNext)},
       {key(Key::Home), key(Key::End), key(Key::PageUp), key(Key::PageDown)}},
      {"alt arrow", {keyDown(kVkLeft, 0, kLeftAlt)}, {key(Key::Left, kAlt)}},
      {"letters", {keyDown(kVkQ, u'q'), keyDown(kVkQ, u'Q', kShiftPressed)}, {rune(U'q'), rune(U'Q')}},
      {"tab and shift+tab",
       {keyDown(kVkTab, u'\t'), keyDown(kVkTab, u'\t', kShiftPressed)},
       {key(Key::Tab), key(Key::Backtab)}},
      {"esc, enter, backspace",
       {keyDown(kVkEscape, 0x1b), keyDown(kVkReturn, u'\r'), keyDown(kVkBack, 0x08)},
       {key(Key::Esc), key(Key::Enter), key(Key::Backspace)}},
      {"ctrl+c is a key", {keyDown(kVkC, 0x03, kLeftCtrl)}, {key(Key::CtrlC, kCtrl)}},
      {"ctrl+other letter", {keyDown(kVkA, 0x01, kRightCtrl)}, {key(Key::Other, kCtrl)}},
      {"alt+letter", {keyDown(kVkX, u'x', kLeftAlt)}, {rune(U'x', kAlt)}},
      {"altgr character", {keyDown(kVk2, u'@', kRightAlt | kLeftCtrl)}, {rune(U'@')}},
      {"non-latin", {keyDown(0, u'ü')}, {rune(U'ü')}},
      {"surrogate pair",
       {keyDown(kVkPacket, 0xD83D), keyUp(kVkPacket, 0xD83D), keyDown(kVkPacket, 0xDE00)},
       {rune(U'\U0001F600')}},
      {"lone second half", {keyDown(kVkPacket, 0xDE00), keyDown(kVkQ, u'q')}, {rune(U'q')}},
      {"first half then a key", {keyDown(kVkPacket, 0xD83D), keyDown(kVkQ, u'q')}, {rune(U'q')}},
      {"key up ignored", {keyUp(kVkQ, u'q'), keyUp(kVkUp)}, {}},
      {"alt+numpad character comes with the alt release",
       {keyDown(kVkMenu, 0, kLeftAlt), keyUp(kVkMenu, u'é')},
       {rune(U'é')}},
      {"repeat count",
       {keyDown(kVkDown, 0, 0, 3), keyDown(kVkQ, u'j', 0, 2)},
       {key(Key::Down), key(Key::Down), key(Key::Down), rune(U'j'), rune(U'j')}},
      {"modifier keys alone",
       {keyDown(kVkShift, 0, kShiftPressed), keyDown(kVkControl, 0, kLeftCtrl), keyDown(kVkMenu, 0, kLeftAlt),
        keyDown(kVkCapital)},
       {}},
      {"function key", {keyDown(kVkF1)}, {key(Key::Other)}},
      {"wheel",
       {mouse(4, 5, wheel(120), kMouseWheeled), mouse(4, 5, wheel(-120), kMouseWheeled)},
       {click(MouseButton::WheelUp, true, 4, 5), click(MouseButton::WheelDown, true, 4, 5)}},
      {"sideways wheel", {mouse(1, 1, wheel(-120), kMouseHWheeled)}, {click(MouseButton::WheelLeft, true, 1, 1)}},
      {"left click",
       {mouse(3, 7, kLeftButton), mouse(3, 7, 0)},
       {click(MouseButton::Left, true, 3, 7), click(MouseButton::Left, false, 3, 7)}},
      {"double click is a second press",
       {mouse(3, 7, kLeftButton), mouse(3, 7, 0), mouse(3, 7, kLeftButton, kDoubleClick), mouse(3, 7, 0)},
       {click(MouseButton::Left, true, 3, 7), click(MouseButton::Left, false, 3, 7),
        click(MouseButton::Left, true, 3, 7), click(MouseButton::Left, false, 3, 7)}},
      {"drag not reported",
       {mouse(1, 1, kLeftButton), mouse(2, 1, kLeftButton, kMouseMoved), mouse(3, 1, 0)},
       {click(MouseButton::Left, true, 1, 1), click(MouseButton::Left, false, 3, 1)}},
      {"right and middle with ctrl",
       {mouse(0, 0, kRightButton | kMiddleButton, 0, kLeftCtrl)},
       {click(MouseButton::Middle, true, 0, 0, kCtrl), click(MouseButton::Right, true, 0, 0, kCtrl)}},
      {"resize", {resize()}, {"resize"}},
  };
  for (const Case& c : cases) {
    // The decoder remembers things between records, such as the first half of a surrogate pair and
    // the buttons held. A new one for each case keeps a button left down at the end of one row out
    // of the next.
    ConsoleInputDecoder decoder;
    std::vector<std::string> got;
    for (const ConsoleInput& record : c.records) {
      // One record can give no event or several: a repeat count of 3 gives three. The results are
      // joined into one list, so the order is checked but not which record an event came from.
      for (const std::string& line : describe(decoder.decode(record))) got.push_back(line);
    }
    // A mismatch does not stop the loop, so one run reports each failing row by its name.
    EXPECT_EQ(got, c.events) << c.name;
  }
}

}  // namespace
}  // namespace celdo::tui
