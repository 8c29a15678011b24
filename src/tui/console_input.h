#pragma once
// Turns Windows console input records into the toolkit's events. Kept apart
// from the console calls, over plain copies of the record fields, so that it
// builds and is tested on every system.

#include <cstdint>
#include <vector>

#include "tui/screen.h"

namespace celdo::tui {

// The fields of an INPUT_RECORD that the decoding reads, with the numbers Windows uses.
struct ConsoleInput {
  enum class Kind : std::uint8_t { Key, Mouse, Resize, Other };
  Kind kind = Kind::Other;
  // KEY_EVENT_RECORD
  bool keyDown = false;
  std::uint16_t repeat = 1;
  std::uint16_t virtualKey = 0;  // VK_*
  char16_t ch = 0;               // uChar.UnicodeChar: one UTF-16 unit
  // KEY_EVENT_RECORD and MOUSE_EVENT_RECORD
  std::uint32_t controlKeys = 0;  // dwControlKeyState
  // MOUSE_EVENT_RECORD, the position relative to the visible window
  int x = 0, y = 0;
  std::uint32_t buttons = 0;  // dwButtonState; the wheel distance is its signed high word
  std::uint32_t flags = 0;    // dwEventFlags
};

// The Windows numbers ConsoleInput carries.
namespace win {
inline constexpr std::uint16_t kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11,
                               kVkMenu = 0x12, kVkPause = 0x13, kVkCapital = 0x14, kVkEscape = 0x1B, kVkPrior = 0x21,
                               kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26,
                               kVkRight = 0x27, kVkDown = 0x28, kVkLWin = 0x5B, kVkRWin = 0x5C, kVkF1 = 0x70,
                               kVkNumLock = 0x90, kVkScroll = 0x91;
inline constexpr std::uint32_t kRightAlt = 0x1, kLeftAlt = 0x2, kRightCtrl = 0x4, kLeftCtrl = 0x8, kShiftPressed = 0x10;
inline constexpr std::uint32_t kLeftButton = 0x1, kRightButton = 0x2, kMiddleButton = 0x4;
inline constexpr std::uint32_t kMouseMoved = 0x1, kDoubleClick = 0x2, kMouseWheeled = 0x4, kMouseHWheeled = 0x8;
}  // namespace win

// Decodes console input records one after another. It keeps what spans
// records: the first half of a surrogate pair and the mouse buttons held.
class ConsoleInputDecoder {
 public:
  // The events one record stands for, in order (a key repeat gives several,
  // a key release or a mouse move none).
  std::vector<Event> decode(const ConsoleInput& input);

 private:
  void decodeKey(const ConsoleInput& input, std::vector<Event>& out);
  void decodeMouse(const ConsoleInput& input, std::vector<Event>& out);

  char16_t highSurrogate_ = 0;
  std::uint32_t buttons_ = 0;
};

}  // namespace celdo::tui
