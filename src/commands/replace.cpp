#include "commands/replace.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <optional>

namespace celdo {

namespace {

// Group numbers from this on are read as names; no expression has that many groups.
constexpr std::size_t kNumberLimit = 100000000;
// Templates rarely use more than $1 to $9, so their groups fit on the stack.
constexpr int kInlineGroups = 10;

// The code point at `pos` of `text` and its byte length; a negative length
// where the bytes are not UTF-8.
std::pair<utf8proc_int32_t, utf8proc_ssize_t> decodeAt(std::string_view text, std::size_t pos) {
  utf8proc_int32_t cp = -1;
  const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                              static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  return {cp, n};
}

// Names are runs of letters, digits and underscores in the Unicode sense,
// so that $1é names a group "1é" rather than group 1 and a letter.
bool isNameChar(utf8proc_int32_t cp) {
  if (cp < 0x80) return cp == '_' || (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

struct Reference {
  std::string_view name;
  std::size_t length = 0;  // bytes of the template taken, braces included
};

// The reference at the start of `s` (what follows a dollar sign): a name or
// a name in braces.
std::optional<Reference> readReference(std::string_view s) {
  const bool brace = !s.empty() && s.front() == '{';
  const std::size_t start = brace ? 1 : 0;
  std::size_t end = start;
  while (end < s.size()) {
    const auto [cp, n] = decodeAt(s, end);
    if (n <= 0 || !isNameChar(cp)) break;
    end += static_cast<std::size_t>(n);
  }
  if (end == start) return std::nullopt;
  const std::string_view name = s.substr(start, end - start);
  if (brace) {
    if (end == s.size() || s[end] != '}') return std::nullopt;
    ++end;
  }
  return Reference{name, end};
}

// The group number a name stands for, or nullopt when it is a group name.
std::optional<int> groupNumber(std::string_view name) {
  if (name.size() > 1 && name.front() == '0') return std::nullopt;
  std::size_t number = 0;
  for (const char ch : name) {
    if (ch < '0' || ch > '9') return std::nullopt;
    number = number * 10 + static_cast<std::size_t>(ch - '0');
    if (number >= kNumberLimit) return std::nullopt;
  }
  return static_cast<int>(number);
}

// The index of the group a reference names in `re`, or -1 when there is none.
int resolveGroup(std::string_view name, const re2::RE2& re) {
  if (const auto number = groupNumber(name)) return *number <= re.NumberOfCapturingGroups() ? *number : -1;
  const auto& named = re.NamedCapturingGroups();
  const auto it = named.find(std::string(name));
  return it == named.end() ? -1 : it->second;
}

// How far the search moves after a match: Go's rule, which steps one whole
// character (or one undecodable byte) past an empty match.
std::size_t nextSearchPos(std::string_view text, std::size_t searchPos, std::size_t matchEnd) {
  std::size_t width = 0;
  if (searchPos < text.size()) {
    const auto n = decodeAt(text, searchPos).second;
    width = n > 0 ? static_cast<std::size_t>(n) : 1;
  }
  if (searchPos + width > matchEnd) return searchPos + width;
  if (searchPos + 1 > matchEnd) return searchPos + 1;  // an empty match at the very end
  return matchEnd;
}

}  // namespace

Replacement Replacement::parse(std::string_view templ, const re2::RE2& re) {
  Replacement r;
  std::size_t pieceBegin = 0;
  const auto endPiece = [&](int group) {
    r.pieces_.push_back({pieceBegin, r.literals_.size(), group});
    pieceBegin = r.literals_.size();
  };
  for (std::size_t dollar = templ.find('$'); dollar != std::string_view::npos; dollar = templ.find('$')) {
    r.literals_ += templ.substr(0, dollar);
    templ.remove_prefix(dollar + 1);
    if (!templ.empty() && templ.front() == '$') {
      r.literals_ += '$';
      templ.remove_prefix(1);
      continue;
    }
    const auto ref = readReference(templ);
    if (!ref) {
      r.literals_ += '$';
      continue;
    }
    templ.remove_prefix(ref->length);
    // A group that does not exist always gives the empty text: nothing to keep.
    const int group = resolveGroup(ref->name, re);
    if (group < 0) continue;
    endPiece(group);
    r.submatches_ = std::max(r.submatches_, group + 1);
  }
  r.literals_ += templ;
  if (pieceBegin < r.literals_.size()) endPiece(-1);
  return r;
}

std::string Replacement::replaceAll(const re2::RE2& re, std::string_view text) const {
  // Asking RE2 for fewer groups lets it use its faster engines.
  const int count = std::min(submatches_, 1 + re.NumberOfCapturingGroups());
  std::array<re2::StringPiece, kInlineGroups> inlineGroups;
  std::vector<re2::StringPiece> heapGroups;
  re2::StringPiece* groups = inlineGroups.data();
  if (count > kInlineGroups) {
    heapGroups.resize(static_cast<std::size_t>(count));
    groups = heapGroups.data();
  }

  const re2::StringPiece whole(text.data(), text.size());
  std::string out;
  out.reserve(text.size());
  std::size_t lastEnd = 0;
  std::size_t searchPos = 0;
  while (searchPos <= text.size() && re.Match(whole, searchPos, text.size(), re2::RE2::UNANCHORED, groups, count)) {
    const auto begin = static_cast<std::size_t>(groups[0].data() - whole.data());
    const std::size_t end = begin + groups[0].size();
    out.append(text.substr(lastEnd, begin - lastEnd));
    // An empty match right behind the previous one would replace that match twice.
    if (end > lastEnd || begin == 0) {
      for (const Piece& piece : pieces_) {
        out.append(literals_, piece.begin, piece.end - piece.begin);
        if (piece.group >= 0 && piece.group < count && !groups[piece.group].empty())
          out.append(groups[piece.group].data(), groups[piece.group].size());
      }
    }
    lastEnd = end;
    searchPos = nextSearchPos(text, searchPos, end);
  }
  out.append(text.substr(lastEnd));
  return out;
}

}  // namespace celdo
