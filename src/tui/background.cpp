/*
 * Works out a background colour from three sources: a terminal's answer, the COLORFGBG variable,
 * or a console's attributes and colour table. QueryAnswers takes input in pieces of any size and
 * sorts it into answers and typed keys, handing colour answers to parseColorSpec. Colours are
 * returned as 0xRRGGBB. Text that cannot be read gives no colour rather than a guess.
 */
#include "tui/background.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iterator>

namespace celdo::tui {
namespace {

// An answer longer than this is no answer to our question.
constexpr std::size_t kLongestAnswer = 1024;

std::optional<std::uint32_t> hexChannel(std::string_view digits) {
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // from_chars stops at the first character that is no digit, so "1g" is caught by the end check.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // "f", "ff", "fff" and "ffff" are all full scale.
  const std::uint32_t full = (1U << (4 * digits.size())) - 1;
  // Scales to 0..255, rounding to nearest: "8" gives (8 * 510 + 15) / 30 = 136. Four digits stay
  // well within 32 bits.
  return (value * 255 * 2 + full) / (2 * full);
}

}  // namespace

std::optional<std::uint32_t> parseColorSpec(std::string_view spec) {
  std::size_t channels = 3;
  if (spec.starts_with("rgb:")) {
    spec.remove_prefix(4);
  } else if (spec.starts_with("rgba:")) {
    spec.remove_prefix(5);
    channels = 4;
  } else {
    return std::nullopt;
  }
  std::uint32_t rgb = 0;
  for (std::size_t i = 0; i < channels; ++i) {
    const std::size_t slash = spec.find('/');
    // A slash must be missing at the last channel and only there: "rgb:1/2" fails at the second
    // channel, "rgb:1/2/3/4" at the third.
    if ((slash == std::string_view::npos) != (i + 1 == channels)) return std::nullopt;
    const auto channel = hexChannel(spec.substr(0, slash));
    if (!channel) return std::nullopt;
    // The alpha of "rgba:" says nothing of the colour behind the text.
    if (i < 3) rgb = rgb << 8 | *channel;
    spec.remove_prefix(slash == std::string_view::npos ? spec.size() : slash + 1);
  }
  return rgb;
}

std::optional<Background> colorFgBgBackground(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  // The last field is the background in both forms: "15;0" and "15;default;0" each give entry 0.
  const std::size_t semicolon = text.rfind(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  text.remove_prefix(semicolon + 1);
  unsigned index = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || index > 15) return std::nullopt;
  return Background{index == 7 || index >= 9, paletteRgb(index)};
}

bool QueryAnswers::feed(std::string_view bytes) {
  if (done_) {
    typed_.append(bytes);
    return true;
  }
  // Bytes that cannot be judged yet stay in pending_ for the next call, so an answer may be split
  // anywhere between reads. pos marks how far the input has been decided.
  pending_.append(bytes);
  std::size_t pos = 0;
  while (pos < pending_.size() && !done_) {
    if (pending_[pos] != '\x1b') {
      typed_ += pending_[pos++];
      continue;
    }
    // A lone Esc at the end may be the key or the start of an answer; the next byte tells.
    if (pos + 1 == pending_.size()) break;
    const char kind = pending_[pos + 1];
    if (kind == ']') {
      // An operating system command, ended by BEL or by ST (ESC \).
      std::size_t end = pos + 2, after = std::string::npos;
      for (; end < pending_.size(); ++end) {
        if (pending_[end] == '\a') {
          after = end + 1;
          break;
        }
        // An Esc that is the last byte so far is not taken for the end; the scan runs again when
        // more arrives.
        if (pending_[end] == '\x1b' && end + 1 < pending_.size() && pending_[end + 1] == '\\') {
          after = end + 2;
          break;
        }
      }
      if (after == std::string::npos) {
        // An unended command is kept for the next call until it passes the limit, then discarded
        // from its Esc on.
        if (pending_.size() - pos > kLongestAnswer) pending_.erase(pos);
        break;
      }
      const std::string_view body = std::string_view(pending_).substr(pos + 2, end - pos - 2);
      // Other commands are skipped without counting as typed, and a colour that cannot be read
      // leaves background_ as it was.
      if (body.starts_with("11;")) {
        if (const auto rgb = parseColorSpec(body.substr(3))) background_ = rgb;
      }
      pos = after;
      continue;
    }
    if (kind == '[') {
      // A control sequence: parameter and intermediate bytes, then one final byte.
      std::size_t end = pos + 2;
      while (end < pending_.size() && pending_[end] >= 0x20 && pending_[end] <= 0x3f) ++end;
      if (end == pending_.size()) break;
      const char last = pending_[end];
      // The '?' marks the reply to the attributes query; a sequence ending in 'c' without it goes
      // to the typed text.
      if (last == 'c' && end > pos + 2 && pending_[pos + 2] == '?') {
        done_ = true;
        pos = end + 1;
        break;
      }
      // Anything else (an arrow key, say) was typed.
      const std::size_t length = last >= 0x40 && last <= 0x7e ? end + 1 - pos : 2;
      // A sequence broken by an unexpected byte gives up only its first two bytes; the rest is
      // scanned afresh.
      typed_.append(pending_, pos, length);
      pos += length;
      continue;
    }
    // Esc, or a key with Alt held.
    typed_ += pending_[pos++];
  }
  pending_.erase(0, pos);
  // Whatever follows the last answer in the same read is typed input.
  if (done_) {
    typed_ += pending_;
    pending_.clear();
  }
  return done_;
}

Background consoleBackground(std::uint16_t attributes, const std::uint32_t (&colorTable)[16]) {
  // Windows 10's own table (COLORREF), for a console that reports none (Wine's, all black).
  static constexpr std::uint32_t kWindowsTable[16] = {
      0x0c0c0c, 0xda3700, 0x0ea113, 0xdd963a, 0x1f0fc5, 0x981788, 0x009cc1, 0xcccccc,
      0x767676, 0xff783b, 0x0cc616, 0xd6d661, 0x5648e7, 0x9e00b4, 0xa5f1f9, 0xf2f2f2,
  };
  const bool reported =
      std::any_of(std::begin(colorTable), std::end(colorTable), [](std::uint32_t c) { return c != 0; });
  // The background is the second group of four bits: 0x07 gives entry 0, 0xf0 entry 15.
  const std::size_t index = (attributes >> 4) & 0x0fU;
  const std::uint32_t ref = reported ? colorTable[index] : kWindowsTable[index];
  // Swaps red and blue, as COLORREF keeps red lowest: 0xda3700 becomes 0x0037da.
  return backgroundOf((ref & 0xff) << 16 | (ref & 0xff00) | (ref >> 16 & 0xff));
}

}  // namespace celdo::tui
