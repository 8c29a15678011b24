/*
 * Reads style and region tags out of UTF-8 text and lays the text out into lines with known
 * widths. Tags change a running MarkupState, which measureLine and wrapLine carry from line to
 * line, so lines have to be laid out in order from the start. TextLayout does this on demand:
 * reset() only records the input, ensure() adds lines until there are enough, and lineText() and
 * startState() then serve lines already laid out. Input is either one text, optionally wrapped, or
 * a LineSource read record by record without wrapping.
 */
#include "tui/markup.h"

#include <utf8proc.h>

#include <array>

namespace celdo::tui {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isRegionNameChar(char c) {
  return isAsciiLetter(c) || isAsciiDigit(c) || c == ' ' || c == '_' || c == ',' || c == ';' || c == ':' || c == '-' ||
         c == '.';
}

// Checks the form only: any word of ASCII letters and digits that begins with a letter passes,
// known colour or not. "1" and "a b" fail, and one failing field makes applyTag reject the whole
// bracket.
bool validColorField(std::string_view field) {
  if (field.empty() || field == "-") return true;
  if (field.front() == '#') {
    if (field.size() != 7) return false;
    for (const char c : field.substr(1)) {
      if (!isHexDigit(c)) return false;
    }
    return true;
  }
  if (!isAsciiLetter(field.front())) return false;
  for (const char c : field) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c)) return false;
  }
  return true;
}

constexpr std::string_view kAttrLetters = "bildsru";

// Takes a lower-case letter that validAttrField has accepted; the default branch therefore stands
// for 'u'.
std::uint8_t attrBit(char lower) {
  switch (lower) {
    case 'b':
      return kBold;
    case 'i':
      return kItalic;
    case 'l':
      return kBlink;
    case 'd':
      return kDim;
    case 's':
      return kStrike;
    case 'r':
      return kReverse;
    default:
      return kUnderline;
  }
}

// "-" counts only on its own: "b-" fails, because the dash is not among the letters.
bool validAttrField(std::string_view field) {
  if (field.empty() || field == "-") return true;
  for (const char c : field) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (kAttrLetters.find(lower) == std::string_view::npos) return false;
  }
  return true;
}

// Expects a field that passed validColorField, so the six digits after '#' cannot make stoul
// throw. An empty field keeps the colour, "-" goes back to the base, and an unknown name gives the
// default colour.
void applyColor(std::string_view field, Color& color, Color base) {
  if (field.empty()) return;
  if (field == "-") {
    color = base;
  } else if (field.front() == '#') {
    color = Color::rgb(static_cast<std::uint32_t>(std::stoul(std::string(field.substr(1)), nullptr, 16)));
  } else {
    color = colorByName(field).value_or(Color::defaultColor());
  }
}

// Letters work on the attributes already set, from left to right: lower case sets a bit, upper
// case clears it. "bU" turns bold on and underline off and leaves the rest alone.
void applyAttrs(std::string_view field, std::uint8_t& attrs, std::uint8_t base) {
  if (field.empty()) return;
  if (field == "-") {
    attrs = base;
    return;
  }
  for (const char c : field) {
    if (c >= 'A' && c <= 'Z') {
      attrs = static_cast<std::uint8_t>(attrs & ~attrBit(static_cast<char>(c - 'A' + 'a')));
    } else {
      attrs = static_cast<std::uint8_t>(attrs | attrBit(c));
    }
  }
}

}  // namespace

// Ids count up from 0 in the order names are first seen, so an id is also the name's index in
// names_; a repeated name gets its first id back.
int RegionTable::intern(std::string_view name) {
  if (const int id = find(name); id >= 0) return id;
  const int id = static_cast<int>(names_.size());
  names_.emplace_back(name);
  ids_.emplace(names_.back(), id);
  return id;
}

int RegionTable::find(std::string_view name) const {
  const auto it = ids_.find(std::string(name));
  return it == ids_.end() ? -1 : it->second;
}

// Returns the length of the tag at `pos`, brackets included, or 0 when the bracket is no tag.
// Every check comes before the first change, so a rejected bracket leaves `state` as it was.
std::size_t applyTag(std::string_view text, std::size_t pos, MarkupState& state, const MarkupContext& context) {
  const std::size_t close = text.find(']', pos + 1);
  if (close == std::string_view::npos) return 0;
  const std::string_view content = text.substr(pos + 1, close - pos - 1);
  const std::size_t length = close - pos + 1;
  if (content.empty()) return 0;

  if (content.front() == '"') {
    if (content.size() < 2 || content.back() != '"') return 0;
    const std::string_view name = content.substr(1, content.size() - 2);
    for (const char c : name) {
      if (!isRegionNameChar(c)) return 0;
    }
    // An empty name, [""], ends the current region. Without a region table the tag is still
    // consumed but the region stays unchanged.
    if (context.regions != nullptr) state.region = name.empty() ? -1 : context.regions->intern(name);
    return length;
  }

  // Foreground, background and attributes end at colons; the link takes the rest.
  std::string_view fields[4];
  std::size_t count = 0;
  std::string_view rest = content;
  while (count < 3) {
    const std::size_t colon = rest.find(':');
    // Fields never reached stay empty, which means "keep": "[red]" fills only the first, while
    // "[::b]" leaves both colours alone and sets bold.
    fields[count++] = rest.substr(0, colon);
    if (colon == std::string_view::npos) {
      rest = {};
      break;
    }
    rest.remove_prefix(colon + 1);
    if (count == 3) fields[count++] = rest;
  }
  if (!validColorField(fields[0]) || !validColorField(fields[1]) || !validAttrField(fields[2])) return 0;

  applyColor(fields[0], state.style.fg, context.base.fg);
  applyColor(fields[1], state.style.bg, context.base.bg);
  applyAttrs(fields[2], state.style.attrs, context.base.attrs);
  // Links are read and dropped: the terminal layer draws no hyperlinks.
  return length;
}

// Recognises an escaped tag: some content, then one or more '[' directly before the ']'. "[red[]"
// gives 6 and "[red[[]" gives 7; "[red]" and "[[]" give 0, the first for want of an inner bracket,
// the second for want of content.
std::size_t escapeLength(std::string_view text, std::size_t pos) {
  std::size_t i = pos + 1;
  while (i < text.size() && text[i] != '[' && text[i] != ']') ++i;
  if (i == pos + 1) return 0;
  std::size_t j = i;
  while (j < text.size() && text[j] == '[') ++j;
  if (j == i || j >= text.size() || text[j] != ']') return 0;
  return j + 1 - pos;
}

namespace {

// "^@" .. "^_" for C0, "^?" for DEL, then "M-^@" .. "M-^_" for C1, as `cat -v` writes them.
constexpr std::array<char, 33 * 2 + 32 * 4> kControlPictures = [] {
  std::array<char, 33 * 2 + 32 * 4> out{};
  std::size_t at = 0;
  for (int c = 0; c <= 32; ++c) {
    out[at++] = '^';
    out[at++] = c == 32 ? '?' : static_cast<char>('@' + c);
  }
  for (int c = 0; c < 32; ++c) {
    for (const char m : {'M', '-', '^'}) out[at++] = m;
    out[at++] = static_cast<char>('@' + c);
  }
  return out;
}();

}  // namespace

// The result points into the static table, so it outlives `text`. `length` is the number of source
// bytes the picture replaces and is set only when a picture is returned. ESC (0x1b) is entry 27,
// at offset 54: "^[".
std::string_view controlPicture(std::string_view text, std::size_t pos, std::size_t& length) {
  const std::string_view all(kControlPictures.data(), kControlPictures.size());
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c == '\t') return {};
  if (c < 0x20) {
    length = 1;
    return all.substr(std::size_t{c} * 2, 2);
  }
  if (c == 0x7f) {
    length = 1;
    return all.substr(std::size_t{32} * 2, 2);
  }
  if (c == 0xC2 && pos + 1 < text.size()) {
    // C1 controls in their UTF-8 form; NEL (U+0085) breaks lines instead.
    const auto d = static_cast<unsigned char>(text[pos + 1]);
    if (d >= 0x80 && d <= 0x9f && d != 0x85) {
      length = 2;
      // The two-byte pictures fill the first 66 places. U+009B is the 27th after U+0080, so its
      // picture "M-^[" starts at 66 + 27 * 4 = 174.
      return all.substr(std::size_t{33} * 2 + std::size_t{d - 0x80u} * 4, 4);
    }
  }
  return {};
}

std::size_t nextCluster(std::string_view text, std::size_t pos, int& width) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_int32_t first = 0;
  const utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - static_cast<utf8proc_ssize_t>(pos), &first);
  if (n <= 0) {
    // A byte that is not UTF-8 shows as one replacement character.
    width = 1;
    return pos + 1;
  }
  width = utf8proc_charwidth(first);
  // Carried across the whole cluster, since some breaks depend on more than the two neighbouring
  // characters, as with pairs of regional indicators that form flags.
  utf8proc_int32_t breakState = 0;
  utf8proc_int32_t previous = first;
  std::size_t end = pos + static_cast<std::size_t>(n);
  while (end < text.size()) {
    utf8proc_int32_t next = 0;
    const utf8proc_ssize_t m = utf8proc_iterate(bytes + end, size - static_cast<utf8proc_ssize_t>(end), &next);
    if (m <= 0 || utf8proc_grapheme_break_stateful(previous, next, &breakState)) break;
    // A variation selector 16 asks for the two-column emoji presentation.
    if (next == 0xFE0F && width == 1) width = 2;
    // A cluster that opens with a zero-width character takes its width from the first later one
    // that has any.
    if (width == 0) width = utf8proc_charwidth(next);
    previous = next;
    end += static_cast<std::size_t>(m);
  }
  return end;
}

// Returns where the line's content ends, without its break, and puts the start of the following
// line in `next`, or npos when there is none. For "a\r\nb" from 0 it returns 1 and sets `next` to
// 3, as the pair is one break.
std::size_t findLineEnd(std::string_view text, std::size_t from, std::size_t& next) {
  const std::size_t size = text.size();
  for (std::size_t i = from; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Skips nearly every byte at once: breaks are either controls up to '\r' or begin with 0xC2
    // (NEL) or 0xE2 (U+2028 and U+2029).
    if (c > '\r' && c != 0xC2 && c != 0xE2) continue;
    std::size_t after = 0;
    if (c == '\n' || c == '\v' || c == '\f') {
      after = i + 1;
    } else if (c == '\r') {
      after = (i + 1 < size && text[i + 1] == '\n') ? i + 2 : i + 1;
    } else if (c == 0xC2 && i + 1 < size && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      after = i + 2;
    } else if (c == 0xE2 && i + 2 < size && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      after = i + 3;
    } else {
      continue;
    }
    // A break at the very end closes the last line rather than opening an empty one.
    next = after == size ? std::string_view::npos : after;
    return i;
  }
  next = std::string_view::npos;
  return size;
}

// Leaves `state` as it stands after the line's last tag, ready for the next line; a caller that
// needs the starting state must copy it first.
int measureLine(std::string_view line, MarkupState& state, const MarkupContext& context, bool centred) {
  int column = 0;
  std::size_t pos = 0;
  const std::size_t size = line.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  auto add = [&](const Glyph& glyph, const MarkupState&) {
    column += glyph.tab ? tabWidth(column, centred) : glyph.width;
    return true;
  };
  while (pos < size) {
    // Runs of plain ASCII make up most sheet text: count them without the
    // piece-by-piece reading, stopping before a character a mark may follow.
    const std::size_t start = pos;
    while (pos + 1 < size && bytes[pos] >= 0x20 && bytes[pos] < 0x7f && bytes[pos] != '[' && bytes[pos + 1] < 0x80) {
      ++pos;
    }
    // The run has to be counted before readPiece, because a tab's width depends on the column it
    // starts at. The run also stops short of the last byte, so readPiece has something left to
    // read.
    column += static_cast<int>(pos - start);
    readPiece(line, pos, state, context, add);
  }
  return column;
}

int markupWidth(std::string_view line, const MarkupContext& context) {
  MarkupState state{context.base, -1};
  return measureLine(line, state, context, false);
}

void TextLayout::reset(std::string_view text, const MarkupContext& context, int wrapWidth, bool centred) {
  text_ = text;
  source_.reset();
  context_ = context;
  wrapWidth_ = wrapWidth;
  centred_ = centred;
  lines_.clear();
  states_.clear();
  next_ = text.empty() ? std::string_view::npos : 0;
  state_ = MarkupState{context.base, -1};
  maxWidth_ = 0;
}

void TextLayout::reset(std::shared_ptr<const LineSource> source, const MarkupContext& context, bool centred) {
  reset(std::string_view(), context, 0, centred);
  records_ = source ? source->lineCount() : 0;
  nextRecord_ = 0;
  shownRecord_ = SIZE_MAX;
  shown_.clear();
  // Set last, since the reset above clears source_. A null source leaves no records and an empty
  // text, so no line is ever laid out.
  source_ = std::move(source);
}

// `index` must be a line already laid out. With a source only one record is kept in shown_, so the
// returned view holds until a line of another record is asked for.
std::string_view TextLayout::lineText(std::size_t index) const {
  const Line& info = lines_[index];
  if (!source_) return text_.substr(info.begin, info.length);
  if (shownRecord_ != info.record()) {
    shown_.clear();
    source_->appendLine(info.record(), shown_);
    shownRecord_ = info.record();
  }
  return std::string_view(shown_).substr(info.offset(), info.length);
}

// The state is stored only when it differs from the last one stored, under the index the new line
// is about to get; this must therefore run before the push. Capping at kWhole - 1 keeps kWhole
// free to mean "the whole record".
void TextLayout::addLine(std::uint64_t begin, std::uint64_t end, const MarkupState& start, int width) {
  if (states_.empty() || !(states_.back().second == start)) states_.emplace_back(lines_.size(), start);
  // A line longer than 4 GiB is shown cut; no sheet text comes near it.
  const std::size_t length = std::min<std::size_t>(end - begin, kWhole - 1);
  lines_.push_back(Line{begin, static_cast<std::uint32_t>(length), width});
  maxWidth_ = std::max(maxWidth_, width);
}

const MarkupState& TextLayout::startState(std::size_t index) const {
  const auto it = std::upper_bound(states_.begin(), states_.end(), index,
                                   [](std::size_t i, const auto& entry) { return i < entry.first; });
  return std::prev(it)->second;
}

// May lay out more than `count` lines, as a wrapped line or a source record is finished once
// begun. maxWidth_ covers only the lines laid out so far.
void TextLayout::ensure(std::size_t count) {
  if (source_) {
    ensureFromSource(count);
    return;
  }
  while (lines_.size() < count && next_ != std::string_view::npos) {
    const std::size_t begin = next_;
    const std::size_t end = findLineEnd(text_, begin, next_);
    if (wrapWidth_ > 0) {
      wrapLine(begin, end, state_);
      continue;
    }
    // Copied before measuring, which moves state_ on past this line's tags.
    const MarkupState start = state_;
    addLine(begin, end, start, measureLine(text_.substr(begin, end - begin), state_, context_, centred_));
  }
}

void TextLayout::ensureFromSource(std::size_t count) {
  const bool terminated = source_->terminated();
  while (lines_.size() < count && nextRecord_ < records_) {
    const std::size_t record = nextRecord_++;
    // The line feed that joins this line to the next, or ends the text.
    const bool feed = nextRecord_ < records_ || terminated;
    if (const int width = source_->plainWidth(record); width >= 0) {
      // Plain text holds no tag and no break: one line, in the state before it.
      if (feed || width > 0) {
        if (states_.empty() || !(states_.back().second == state_)) states_.emplace_back(lines_.size(), state_);
        // The record number goes in the upper 32 bits and the offset, here 0, in the lower. The
        // line is pushed directly because addLine would cut kWhole; lineText's substr clamps it to
        // the record's real end.
        lines_.push_back(Line{std::uint64_t{record} << 32, kWhole, width});
        maxWidth_ = std::max(maxWidth_, width);
      }
      continue;
    }
    // Laid out as the joined text would be: the line with the feed after it,
    // so that a carriage return at its end and that feed make one break.
    scratch_.clear();
    source_->appendLine(record, scratch_);
    if (feed) scratch_ += '\n';
    const std::string_view text = scratch_;
    std::size_t next = text.empty() ? std::string_view::npos : 0;
    while (next != std::string_view::npos) {
      const std::size_t begin = next;
      const std::size_t end = findLineEnd(text, begin, next);
      const MarkupState start = state_;
      // An offset past 4 GiB would spill into the line's number; such a line is cut there.
      const std::uint64_t at = std::uint64_t{record} << 32;
      addLine(at | std::min<std::uint64_t>(begin, UINT32_MAX), at | std::min<std::uint64_t>(end, UINT32_MAX), start,
              measureLine(text.substr(begin, end - begin), state_, context_, centred_));
    }
  }
}

// Each round lays out one screen line from `pos`. Wrapping "ab cd" at 4 overflows at 'd'; the
// break after the blank gives "ab " with width 2, and the next round reads "cd".
void TextLayout::wrapLine(std::size_t begin, std::size_t end, MarkupState& state) {
  std::size_t pos = begin;
  for (;;) {
    const MarkupState start = state;
    int column = 0, contentWidth = 0;
    // Where the line may break: after a run of blanks, with the width before them.
    std::size_t breakPos = 0, overflowPos = 0;
    int breakWidth = 0;
    MarkupState breakState, overflowState;
    bool overflow = false;
    readLine(text_.substr(pos, end - pos), state, context_, [&](const Glyph& glyph, const MarkupState& at) {
      const int width = glyph.tab ? tabWidth(column, centred_) : glyph.width;
      const auto glyphBegin = static_cast<std::size_t>(glyph.begin() - text_.data());
      // A character wider than the wrap width is still accepted in column 0; otherwise the loop
      // would never advance.
      if (column + width > wrapWidth_ && column > 0) {
        overflow = true;
        overflowPos = glyphBegin;
        overflowState = at;
        return false;
      }
      column += width;
      if (glyph.text == " " || glyph.tab) {
        breakPos = glyphBegin + glyph.text.size();
        breakWidth = contentWidth;
        breakState = at;
      } else {
        contentWidth = column;
      }
      return true;
    });
    if (!overflow) {
      addLine(pos, end, start, column);
      return;
    }
    // Positions count from the start of the text, so 0 or anything not past `pos` means no blank
    // was found, and the line is split before the overflowing character.
    if (breakPos > pos) {
      addLine(pos, breakPos, start, breakWidth);
      pos = breakPos;
      // Reading went beyond the break, so the state is taken back to that at the blank; tags after
      // it are read again in the next round.
      state = breakState;
    } else {
      addLine(pos, overflowPos, start, column);
      pos = overflowPos;
      state = overflowState;
    }
  }
}

}  // namespace celdo::tui
