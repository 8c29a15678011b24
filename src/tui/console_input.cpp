/*
 * Translates each console record by its kind into a list of events. A key press is looked up by
 * virtual key first and, failing that, read from its UTF-16 unit; a mouse record is either a wheel
 * step or a comparison with the buttons held before. Half a surrogate pair and the button state
 * carry over between calls, so one decoder must see the records in the order they arrived.
 */
#include "tui/console_input.h"

#include <algorithm>

namespace celdo::tui {
namespace {

// Left and right Ctrl fold into one bit, as do left and right Alt; other control-key bits are
// ignored.
std::uint8_t modsOf(std::uint32_t controlKeys) {
  std::uint8_t mods = 0;
  if (controlKeys & win::kShiftPressed) mods |= kShift;
  if (controlKeys & (win::kLeftCtrl | win::kRightCtrl)) mods |= kCtrl;
  if (controlKeys & (win::kLeftAlt | win::kRightAlt)) mods |= kAlt;
  return mods;
}

// Keys that only change what other keys do; a terminal never reports them.
bool isModifierKey(std::uint16_t vk) {
  using namespace win;
  return vk == kVkShift || vk == kVkControl || vk == kVkMenu || vk == kVkCapital || vk == kVkLWin || vk == kVkRWin ||
         vk == kVkNumLock || vk == kVkScroll || vk == kVkPause;
}

// Going by virtual key keeps the modifiers of keys such as Enter, which decodeKey would otherwise
// read as characters. Nullopt sends the key on to that character reading.
std::optional<Key> namedKey(std::uint16_t vk) {
  using namespace win;
  switch (vk) {
    case kVkUp:
      return Key::Up;
    case kVkDown:
      return Key::Down;
    case kVkLeft:
      return Key::Left;
    case kVkRight:
      return Key::Right;
    case kVkPrior:
      return Key::PageUp;
    case kVkNext:
      return Key::PageDown;
    case kVkHome:
      return Key::Home;
    case kVkEnd:
      return Key::End;
    case kVkTab:
      return Key::Tab;
    case kVkReturn:
      return Key::Enter;
    case kVkEscape:
      return Key::Esc;
    case kVkBack:
      return Key::Backspace;
    default:
      return std::nullopt;
  }
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::vector<Event> ConsoleInputDecoder::decode(const ConsoleInput& input) {
  std::vector<Event> out;
  switch (input.kind) {
    case ConsoleInput::Kind::Key:
      decodeKey(input, out);
      break;
    case ConsoleInput::Kind::Mouse:
      decodeMouse(input, out);
      break;
    case ConsoleInput::Kind::Resize:
      out.emplace_back(ResizeEvent{});
      break;
    case ConsoleInput::Kind::Other:
      break;
  }
  return out;
}

void ConsoleInputDecoder::decodeKey(const ConsoleInput& input, std::vector<Event>& out) {
  // A character typed as Alt+numpad digits arrives with the release of Alt.
  const bool altCode = !input.keyDown && input.virtualKey == win::kVkMenu && input.ch != 0;
  if (!input.keyDown && !altCode) return;
  std::uint8_t mods = altCode ? 0 : modsOf(input.controlKeys);
  // A repeat count of 0 still gives one event.
  const int count = std::max<int>(1, input.repeat);

  if (const auto named = namedKey(input.virtualKey); named && !altCode) {
    // A key in between breaks a surrogate pair, so a waiting first half is dropped.
    highSurrogate_ = 0;
    Key key = *named;
    if (key == Key::Tab && (mods & kShift)) {
      key = Key::Backtab;
      // Backtab already says Shift; Ctrl and Alt stay in the modifiers.
      mods = static_cast<std::uint8_t>(mods & ~kShift);
    }
    out.insert(out.end(), static_cast<std::size_t>(count), Event{KeyEvent{key, 0, mods}});
    return;
  }

  char32_t c = input.ch;
  if (isHighSurrogate(input.ch)) {
    highSurrogate_ = input.ch;
    return;
  }
  if (isLowSurrogate(input.ch)) {
    // A second half without its first cannot be read as any character.
    if (highSurrogate_ == 0) return;
    // Each half gives ten bits: 0xD83D and 0xDE00 become 0x10000 + 0xF400 + 0x200 = U+1F600.
    c = 0x10000 + ((static_cast<char32_t>(highSurrogate_) - 0xD800) << 10) + (input.ch - 0xDC00);
  }
  highSurrogate_ = 0;

  if (c == 0) {
    if (isModifierKey(input.virtualKey)) return;
    // Keys with neither a name nor a character, such as F1, are still reported, as Key::Other.
    out.insert(out.end(), static_cast<std::size_t>(count), Event{KeyEvent{Key::Other, 0, mods}});
    return;
  }
  // Ctrl and Alt held together are AltGr when they give a printable
  // character; otherwise only Alt counts for a character, as in a terminal.
  const bool altGr = (mods & kCtrl) && (mods & kAlt) && c >= 0x20;
  const std::uint8_t charMods = (mods & kAlt) && !altGr ? kAlt : 0;
  out.insert(out.end(), static_cast<std::size_t>(count), Event{characterKey(c, charMods)});
}

void ConsoleInputDecoder::decodeMouse(const ConsoleInput& input, std::vector<Event>& out) {
  const std::uint8_t mods = modsOf(input.controlKeys);
  if (input.flags & (win::kMouseWheeled | win::kMouseHWheeled)) {
    // The cast keeps the sign: 0xFF880000 gives -120, a step down. The size is not passed on, so
    // one record is one step.
    const auto delta = static_cast<std::int16_t>(input.buttons >> 16);
    if (delta == 0) return;
    MouseButton button = delta > 0 ? MouseButton::WheelUp : MouseButton::WheelDown;
    if (input.flags & win::kMouseHWheeled) button = delta > 0 ? MouseButton::WheelRight : MouseButton::WheelLeft;
    out.emplace_back(MouseEvent{input.x, input.y, button, true, mods});
    return;
  }
  constexpr std::uint32_t kTracked = win::kLeftButton | win::kMiddleButton | win::kRightButton;
  const std::uint32_t now = input.buttons & kTracked;
  // The bits that differ are the buttons pressed or released: going from left (0x1) to left and
  // right (0x3) leaves 0x2, a press of the right button.
  const std::uint32_t changed = now ^ buttons_;
  buttons_ = now;
  // Drags are not reported, as the ncurses backend does not ask for them.
  if (input.flags & win::kMouseMoved) return;
  static constexpr std::pair<std::uint32_t, MouseButton> kButtons[] = {
      {win::kLeftButton, MouseButton::Left},
      {win::kMiddleButton, MouseButton::Middle},
      {win::kRightButton, MouseButton::Right},
  };
  for (const auto& [bit, button] : kButtons) {
    if (changed & bit) out.emplace_back(MouseEvent{input.x, input.y, button, (now & bit) != 0, mods});
  }
}

}  // namespace celdo::tui
