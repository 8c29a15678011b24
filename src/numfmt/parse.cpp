// Compiling number-format codes: sections, tokens and their roles.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>

#include "numfmt/compiled.h"

namespace numfmt::detail {
namespace {

// Turns a format code into the sections that the renderers read. parse cuts the code at its
// semicolons and hands the parts to compileSection, which runs tokenize and then a finishing pass
// chosen by the tokens it finds: date, General, number, fraction or literal. Those passes rewrite
// the section's own token list, give placeholders their part and count them, and turn tokens that
// have no role there into plain text. An ill-formed part travels up as false, then an empty
// optional, then a null pointer, which NumberFormat treats as General.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The caller must keep `at` within the text, since the subtraction is unsigned and would wrap. The
// length test comes first so that the loop can index without further checks.
bool startsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != lower(word[i])) return false;
  }
  return true;
}

// Length of the UTF-8 sequence that starts with byte c (1 for stray bytes).
size_t utf8Length(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

// Leans on the order of Tok: Year and everything after it count as date parts. A new kind placed
// there turns a section that holds it into a date.
bool isDateKind(Tok k) { return k >= Tok::Year; }

// Sets no kind, so it depends on a new Token starting out as Tok::Literal.
Token literalToken(std::string_view text) {
  Token t;
  t.text = std::string(text);
  return t;
}

// Joins text to a literal that already ends the list, so "a" then "b" gives one token "ab". Empty
// text adds no token, which lets finishFraction read the first character of a literal unchecked.
void addLiteral(std::vector<Token>& tokens, std::string_view text) {
  if (text.empty()) return;
  if (!tokens.empty() && tokens.back().kind == Tok::Literal) {
    tokens.back().text.append(text);
    return;
  }
  tokens.push_back(literalToken(text));
}

void addToken(std::vector<Token>& tokens, Tok kind, int width = 0) {
  Token t;
  t.kind = kind;
  t.width = width;
  tokens.push_back(std::move(t));
}

// Reads a bracketed tag (text between [ and ]); false when it is ill-formed.
bool readBracket(std::string_view tag, Section& s, std::vector<Token>& tokens) {
  // An empty tag is accepted and shows nothing; the test must precede the reads of tag[0].
  if (tag.empty()) return true;
  if (tag[0] == '$') {
    // [$sym-lcid]: the symbol is shown, the locale id is read and ignored.
    const size_t dash = tag.find('-', 1);
    // "$kr-414" gives "kr". In "$-409" the dash is at index 1, so the symbol is empty and nothing
    // is added. Without a dash the whole rest is the symbol.
    addLiteral(tokens, tag.substr(1, dash == std::string_view::npos ? std::string_view::npos : dash - 1));
    return true;
  }
  if (tag[0] == '<' || tag[0] == '>' || tag[0] == '=') {
    size_t i = 1;
    // The two-character operators are tried first; otherwise "<=5" would be read as "<" with "=5"
    // left over, which is no number.
    if (tag[0] == '<' && i < tag.size() && tag[i] == '=') {
      s.op = CondOp::Le, ++i;
    } else if (tag[0] == '<' && i < tag.size() && tag[i] == '>') {
      s.op = CondOp::Ne, ++i;
    } else if (tag[0] == '>' && i < tag.size() && tag[i] == '=') {
      s.op = CondOp::Ge, ++i;
    } else {
      s.op = tag[0] == '<' ? CondOp::Lt : tag[0] == '>' ? CondOp::Gt : CondOp::Eq;
    }
    while (i < tag.size() && tag[i] == ' ') ++i;
    const char* first = tag.data() + i;
    const char* last = tag.data() + tag.size();
    // from_chars does not accept a leading plus, so it is stepped over.
    if (first != last && *first == '+') ++first;
    auto res = std::from_chars(first, last, s.condValue);
    // The number must fill the rest of the tag: both "[>]" and "[>5x]" fail here, and the whole
    // code then compiles to General.
    return res.ec == std::errc() && res.ptr == last;
  }
  const char c = lower(tag[0]);
  if (c == 'h' || c == 'm' || c == 's') {
    // The letter must fill the tag: "[mm]" is elapsed minutes of width 2, while "[Magenta]" also
    // starts with m but falls through to the ignored tags.
    if (std::all_of(tag.begin(), tag.end(), [c](char x) { return lower(x) == c; })) {
      addToken(tokens,
               c == 'h'   ? Tok::ElapsedHour
               : c == 'm' ? Tok::ElapsedMinute
                          : Tok::ElapsedSecond,
               static_cast<int>(tag.size()));
      return true;
    }
  }
  // Colours, [DBNum1], [NatNum1] and other tags do not change the text.
  return true;
}

// Splits a section into tokens; false when it is ill-formed.
bool tokenize(std::string_view code, Section& s, std::vector<Token>& tokens) {
  // The order of the branches matters. Words and pairs are tried before single letters: otherwise
  // "General" would begin with an era letter g, "E+" would be a year and "b2" a Buddhist year.
  size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    const char lc = lower(c);
    if (c == '"') {
      const size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      addLiteral(tokens, code.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '\\' || c == '_' || c == '*') {
      // These three characters act on the one after them, so a code that ends with one is
      // ill-formed.
      if (i + 1 >= code.size()) return false;
      // Takes the whole UTF-8 character, cut to what is left of the code. With one byte only, the
      // tail of a multi-byte character after _ or * would show up as text.
      const size_t len = std::min(utf8Length(code[i + 1]), code.size() - i - 1);
      if (c == '\\') addLiteral(tokens, code.substr(i + 1, len));
      // A space stands for the character whatever its width; after * nothing is added at all.
      if (c == '_') addLiteral(tokens, " ");
      i += 1 + len;
    } else if (c == '[') {
      const size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) return false;
      if (!readBracket(code.substr(i + 1, end - i - 1), s, tokens)) return false;
      i = end + 1;
    } else if (c == '0' || c == '#' || c == '?') {
      Token t;
      t.kind = Tok::Digit;
      // The character is kept because it decides the padding later: 0 pads with zeros, ? with
      // spaces and # with nothing. The part stays unset until a finishing pass knows where the
      // point, exponent or slash is.
      t.ch = c;
      tokens.push_back(std::move(t));
      ++i;
    } else if (c == '.') {
      addToken(tokens, Tok::Point), ++i;
    } else if (c == ',') {
      addToken(tokens, Tok::Comma), ++i;
    } else if (c == '%') {
      addToken(tokens, Tok::Percent), ++i;
    } else if (c == '/') {
      addToken(tokens, Tok::Slash), ++i;
    } else if (c == '@') {
      addToken(tokens, Tok::Text), ++i;
      s.hasText = true;
    } else if (lc == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      Token t;
      t.kind = Tok::Exponent;
      // Only "E+" shows a plus before an exponent that is not negative; a minus is shown for both
      // forms.
      t.plus = code[i + 1] == '+';
      tokens.push_back(std::move(t));
      i += 2;
    } else if (startsWithNoCase(code, i, "general")) {
      addToken(tokens, Tok::General), i += 7;
    } else if (startsWithNoCase(code, i, "am/pm")) {
      addToken(tokens, Tok::AmPm), i += 5;
    } else if (startsWithNoCase(code, i, "a/p")) {
      Token t;
      t.kind = Tok::AP;
      // Keeps the two letters as typed and drops the slash, so "a/P" stores "aP".
      t.text = {code[i], code[i + 2]};
      tokens.push_back(std::move(t));
      i += 3;
    } else if (code.substr(i).starts_with("上午/下午")) {
      addToken(tokens, Tok::CjkAmPm), i += std::string_view("上午/下午").size();
    } else if (lc == 'b' && i + 1 < code.size() && (code[i + 1] == '1' || code[i + 1] == '2')) {
      // Only sets a flag on the section and adds no token; when both b1 and b2 occur, the later
      // one wins.
      s.hijri = code[i + 1] == '2';
      i += 2;
    } else if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's' || lc == 'e' || lc == 'b' || lc == 'g') {
      // A run of one letter in either case is a single token, and its length picks the width: "yy"
      // gives 2, while "yyy" and "yyyy" both give 4.
      size_t n = 1;
      while (i + n < code.size() && lower(code[i + n]) == lc) ++n;
      const int w = static_cast<int>(n);
      switch (lc) {
        case 'y':
          addToken(tokens, Tok::Year, w <= 2 ? 2 : 4);
          break;
        case 'e':
          addToken(tokens, Tok::Year, 4);
          break;
        case 'b':
          addToken(tokens, Tok::Buddhist, w <= 2 ? 2 : 4);
          break;
        case 'm':
          // Months and minutes share the letter, so each run starts as a month; finishDate decides
          // later, when the neighbours are known.
          addToken(tokens, Tok::Month, std::min(w, 5));
          break;
        case 'd':
          addToken(tokens, Tok::Day, std::min(w, 4));
          break;
        case 'h':
          addToken(tokens, Tok::Hour, std::min(w, 2));
          break;
        case 's':
          addToken(tokens, Tok::Second, std::min(w, 2));
          break;
        default:
          break;  // era names (g) show nothing in this locale
      }
      i += n;
    } else {
      const size_t len = std::min(utf8Length(c), code.size() - i);
      addLiteral(tokens, code.substr(i, len));
      i += len;
    }
  }
  return true;
}

// Turns the number-only tokens of a date or literal section back into text.
void flattenNumberTokens(std::vector<Token>& tokens) {
  // Rebuilds the list through addLiteral so that neighbours fuse: the five tokens of "0.0%/" end
  // as one literal. Placeholders show as typed, so a # stays a #.
  std::vector<Token> out;
  for (auto& t : tokens) {
    switch (t.kind) {
      case Tok::Digit:
        addLiteral(out, std::string_view(&t.ch, 1));
        break;
      case Tok::Point:
        addLiteral(out, ".");
        break;
      case Tok::Percent:
        addLiteral(out, "%");
        break;
      case Tok::Slash:
        addLiteral(out, "/");
        break;
      case Tok::Comma:
        addLiteral(out, ",");
        break;
      case Tok::Exponent:
        addLiteral(out, t.plus ? "E+" : "E-");
        break;
      case Tok::Literal:
        addLiteral(out, t.text);
        break;
      default:
        // Date parts, General and @ keep their own tokens and their place in the order.
        out.push_back(std::move(t));
        break;
    }
  }
  tokens = std::move(out);
}

// The steps depend on their order. Fractions of a second must be found before flattening, which
// turns points and zeros into text; minutes are told from months last, on the final list.
void finishDate(Section& s) {
  auto& tk = s.tokens;
  // A decimal point followed by zeros shows fractions of a second.
  std::vector<Token> merged;
  for (size_t i = 0; i < tk.size(); ++i) {
    // Only zeros count: "ss.00" becomes a second, a literal point and a SubSecond of width 2, but
    // "ss.##" keeps its point and signs as text.
    if (tk[i].kind == Tok::Point && i + 1 < tk.size() && tk[i + 1].kind == Tok::Digit && tk[i + 1].ch == '0') {
      int n = 0;
      while (i + 1 < tk.size() && tk[i + 1].kind == Tok::Digit && tk[i + 1].ch == '0') ++n, ++i;
      addLiteral(merged, ".");
      Token t;
      t.kind = Tok::SubSecond;
      // The loop above has consumed the zeros beyond the third too, so "ss.0000" also gives width
      // 3 and leaves no stray zero.
      t.width = std::min(n, 3);
      s.subDigits = std::max(s.subDigits, t.width);
      merged.push_back(std::move(t));
    } else {
      merged.push_back(std::move(tk[i]));
    }
  }
  tk = std::move(merged);
  flattenNumberTokens(tk);
  // m and mm mean minutes right after an hour or right before a second.
  auto isPart = [](Tok k) { return isDateKind(k) && k != Tok::AmPm && k != Tok::AP && k != Tok::CjkAmPm; };
  for (size_t i = 0; i < tk.size(); ++i) {
    if (tk[i].kind == Tok::AmPm || tk[i].kind == Tok::AP || tk[i].kind == Tok::CjkAmPm) s.hour12 = true;
    // Three or more letters stay a month whatever stands beside them.
    if (tk[i].kind != Tok::Month || tk[i].width > 2) continue;
    bool minute = false;
    // The nearest date part to the left decides; literals and am/pm markers are passed over. In
    // "yyyy-mm-dd hh:mm" the first mm finds a year and, looking right, a day, so it stays a month;
    // the second finds the hour and becomes minutes.
    for (size_t j = i; j-- > 0;) {
      if (!isPart(tk[j].kind)) continue;
      minute = tk[j].kind == Tok::Hour || tk[j].kind == Tok::ElapsedHour;
      break;
    }
    for (size_t j = i + 1; !minute && j < tk.size(); ++j) {
      if (!isPart(tk[j].kind) || tk[j].kind == Tok::SubSecond) continue;
      minute = tk[j].kind == Tok::Second || tk[j].kind == Tok::ElapsedSecond;
      break;
    }
    // Changed in place, so later tokens see it: in "h:m:m" the second m finds a minute to its
    // left, not an hour, and stays a month.
    if (minute) tk[i].kind = Tok::Minute;
  }
}

bool isDigit(const Token& t) { return t.kind == Tok::Digit; }

// Resolves commas: between integer placeholders they group thousands; after
// the last placeholder (of the integer or decimal part) each one scales.
void resolveCommas(Section& s) {
  auto& tk = s.tokens;
  std::vector<Token> out;
  bool seenPoint = false;
  for (size_t i = 0; i < tk.size(); ++i) {
    if (tk[i].kind == Tok::Point) seenPoint = true;
    if (tk[i].kind != Tok::Comma) {
      if (tk[i].kind == Tok::Literal) {
        // Literals are added anew instead of moved, so they fuse with a comma that turned into
        // text.
        addLiteral(out, tk[i].text);
      } else {
        out.push_back(std::move(tk[i]));
      }
      continue;
    }
    // Looks past the whole run of commas on both sides, so commas in one run are judged alike. In
    // "0,," both follow a placeholder with none after them, the scale becomes -6 and 12300000
    // shows as 12.
    size_t prev = i;
    while (prev > 0 && tk[prev - 1].kind == Tok::Comma) --prev;
    size_t next = i + 1;
    while (next < tk.size() && tk[next].kind == Tok::Comma) ++next;
    // The token before may already have been moved to the output. Reading its kind still works,
    // since a move empties the text but leaves an enum as it was.
    const bool afterDigit = prev > 0 && isDigit(tk[prev - 1]);
    const bool digitNext = next < tk.size() && isDigit(tk[next]);
    // Grouping is a flag for the whole section and the comma itself goes: "#,##0" keeps four
    // placeholders. After the point a comma between placeholders becomes text instead.
    if (afterDigit && digitNext && !seenPoint) {
      s.grouping = true;
    } else if (afterDigit && !digitNext) {
      s.scale -= 3;
    } else {
      addLiteral(out, ",");
    }
  }
  tk = std::move(out);
}

void finishNumber(Section& s) {
  resolveCommas(s);
  auto& tk = s.tokens;
  bool seenPoint = false;
  bool seenExp = false;
  for (auto& t : tk) {
    // The token stays to show its sign, and the scale adds up with that of the commas: "0,%" ends
    // at -3 + 2 = -1.
    if (t.kind == Tok::Percent) s.scale += 2;
    if (t.kind == Tok::Point) {
      // A further point must become text: without integer placeholders the renderer writes the
      // integer digits at every Point token, so ".0.0" would show them twice.
      if (seenPoint || seenExp) t = literalToken(".");
      seenPoint = true;
    }
    if (t.kind == Tok::Exponent) {
      if (seenExp) t = literalToken(t.plus ? "E+" : "E-");
      seenExp = true;
    }
    if (t.kind != Tok::Digit) continue;
    // The exponent is tested before the point because both have been seen by then: "0.00E+00"
    // counts one integer, two fraction and two exponent placeholders.
    if (seenExp) {
      t.part = Part::Exp, ++s.expDigits;
    } else if (seenPoint) {
      t.part = Part::Frac, ++s.fracDigits;
    } else {
      t.part = Part::Int, ++s.intDigits;
      // A # or ? in the integer part makes renderExponent move the exponent in steps of the
      // integer placeholder count, as in "##0.0E+0".
      if (t.ch != '0') s.expHash = true;
    }
  }
  if (seenExp) s.kind = Kind::Exponent;
}

// A fraction: [whole placeholders] numerator placeholders / denominator.
bool finishFraction(Section& s) {
  auto& tk = s.tokens;
  size_t slash = 0;
  while (slash < tk.size() && tk[slash].kind != Tok::Slash) ++slash;
  // A point or an exponent anywhere rules a fraction out. compileSection has no fallback for that,
  // so false rejects the whole code.
  if (slash == tk.size() || tk.end() != std::find_if(tk.begin(), tk.end(), [](const Token& t) {
                              return t.kind == Tok::Point || t.kind == Tok::Exponent;
                            }))
    return false;
  // Denominator: placeholders, or a fixed number.
  size_t j = slash + 1;
  while (j < tk.size() && tk[j].kind == Tok::Literal && tk[j].text == " ") ++j;
  std::vector<Token> den;
  if (j < tk.size() && tk[j].kind == Tok::Digit) {
    while (j < tk.size() && tk[j].kind == Tok::Digit) {
      tk[j].part = Part::Den, ++s.denDigits, ++j;
    }
  } else if (j < tk.size() && tk[j].kind == Tok::Literal && tk[j].text[0] >= '1' && tk[j].text[0] <= '9') {
    // Fixed denominator: digits, possibly split into literal and '0' tokens.
    std::string number;
    size_t k = j;
    std::string rest;
    for (; k < tk.size(); ++k) {
      // The tokenizer reads 1 to 9 as text but 0 as a placeholder, so "100" arrives as the literal
      // "1" and two digit tokens and is joined again here.
      if (tk[k].kind == Tok::Digit && tk[k].ch == '0') {
        number += '0';
        continue;
      }
      if (tk[k].kind != Tok::Literal) break;
      const size_t n = tk[k].text.find_first_not_of("0123456789");
      number += tk[k].text.substr(0, n);
      if (n != std::string::npos) {
        rest = tk[k].text.substr(n);
        break;
      }
    }
    // Holds a fixed denominator to 999999999 at most; a longer one rejects the code.
    if (number.size() > 9) return false;
    Token d;
    d.kind = Tok::Denom;
    std::from_chars(number.data(), number.data() + number.size(), d.value);
    // At least 1, since the first digit was checked to be 1 to 9. renderFraction reads 0 as "no
    // fixed denominator".
    s.fixedDenom = d.value;
    const size_t end = k < tk.size() ? k + 1 : k;
    tk.erase(tk.begin() + static_cast<std::ptrdiff_t>(j), tk.begin() + static_cast<std::ptrdiff_t>(end));
    tk.insert(tk.begin() + static_cast<std::ptrdiff_t>(j), std::move(d));
    if (!rest.empty()) {
      tk.insert(tk.begin() + static_cast<std::ptrdiff_t>(j + 1), literalToken(rest));
    }
  } else {
    return false;
  }
  // Numerator: the run of placeholders nearest before the slash.
  size_t k = slash;
  while (k > 0 && tk[k - 1].kind == Tok::Literal) --k;
  if (k == 0 || tk[k - 1].kind != Tok::Digit) return false;
  while (k > 0 && tk[k - 1].kind == Tok::Digit) tk[--k].part = Part::Num, ++s.numDigits;
  for (size_t m = 0; m < k; ++m) {
    if (tk[m].kind == Tok::Digit) tk[m].part = Part::Int, ++s.intDigits;
  }
  // Placeholders after the denominator become text, because renderFraction takes every digit token
  // that is neither whole part nor numerator for a denominator digit.
  for (size_t m = slash + 1; m < tk.size(); ++m) {
    if (tk[m].kind == Tok::Digit && tk[m].part != Part::Den) tk[m] = literalToken(std::string_view(&tk[m].ch, 1));
  }
  // Without a whole part the numerator carries it: 1.5 is 3/2 under "?/?" and 1 1/2 under "# ?/?".
  s.improper = s.intDigits == 0;
  // The fraction's span (blanked when the fraction is 0): from after the
  // whole part's last placeholder to the end of the denominator.
  size_t first = k;
  while (first > 0 && tk[first - 1].kind == Tok::Literal) --first;
  // Nothing but literals stood before the numerator, so they are not a gap after a whole part and
  // stay outside the span.
  if (first == 0) first = k;
  size_t last = slash + 1;
  while (last < tk.size() && tk[last].kind != Tok::Denom && tk[last].kind != Tok::Digit) ++last;
  while (last + 1 < tk.size() && tk[last].kind == Tok::Digit && tk[last + 1].kind == Tok::Digit) ++last;
  // Token indexes, with the end one past the last: "# ?/?" gives 1 and 5. The list must not gain
  // or lose tokens after this.
  s.fractionBegin = first;
  s.fractionEnd = std::min(last + 1, tk.size());
  return true;
}

// The first test that holds picks the kind: a date part beats General, General beats placeholders,
// and the rest is literal. So "0 d" is a date with its 0 shown as text.
std::optional<Section> compileSection(std::string_view code) {
  Section s;
  std::vector<Token> tokens;
  if (!tokenize(code, s, tokens)) return std::nullopt;
  s.tokens = std::move(tokens);
  const auto has = [&](auto pred) { return std::any_of(s.tokens.begin(), s.tokens.end(), pred); };
  if (has([](const Token& t) { return isDateKind(t.kind); })) {
    s.kind = Kind::Date;
    finishDate(s);
  } else if (has([](const Token& t) { return t.kind == Tok::General; })) {
    s.kind = Kind::General;
    flattenNumberTokens(s.tokens);
  } else if (has([](const Token& t) { return t.kind == Tok::Digit; })) {
    s.kind = Kind::Number;
    if (has([](const Token& t) { return t.kind == Tok::Slash; })) {
      // Must run before finishFraction, which stores token indexes that dropping commas would
      // shift.
      resolveCommas(s);
      if (finishFraction(s)) {
        s.kind = Kind::Fraction;
        for (auto& t : s.tokens) {
          // finishNumber does not run for fractions, so percent signs are counted here.
          if (t.kind == Tok::Percent) s.scale += 2;
        }
        return s;
      }
      return std::nullopt;
    }
    finishNumber(s);
  } else {
    s.kind = Kind::Literal;
    // The renderer writes only Literal tokens for this kind, so a lone % would vanish without this
    // step.
    flattenNumberTokens(s.tokens);
  }
  return s;
}

// Splits a code at the semicolons that separate sections.
std::vector<std::string_view> splitSections(std::string_view code) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      quoted = c != '"';
    } else if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      // Skips the escaped character, so "\;" does not end a section.
      ++i;
    } else if (c == '[') {
      const size_t end = code.find(']', i);
      // A semicolon inside brackets is part of the tag. An unclosed bracket is left for tokenize
      // to reject.
      if (end != std::string_view::npos) i = end;
    } else if (c == ';') {
      parts.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last part is added even when empty: "0;" gives two sections, and the second shows nothing.
  parts.push_back(code.substr(start));
  return parts;
}

}  // namespace

// Compares the value itself, before scaling or rounding: 0.999 fails "[>=1]" although a "0"
// section would show it as 1.
bool Section::matches(double v) const {
  switch (op) {
    case CondOp::None:
      return true;
    case CondOp::Lt:
      return v < condValue;
    case CondOp::Le:
      return v <= condValue;
    case CondOp::Gt:
      return v > condValue;
    case CondOp::Ge:
      return v >= condValue;
    case CondOp::Eq:
      return v == condValue;
    case CondOp::Ne:
      return v != condValue;
  }
  return false;
}

// Holds for "[<0]" and "[<=-1]" but not for "[<=0]", which admits zero. chooseSection adds no
// minus where it holds.
bool Section::negativeOnly() const {
  return (op == CondOp::Lt && condValue <= 0) || (op == CondOp::Le && condValue < 0) ||
         (op == CondOp::Eq && condValue < 0);
}

// Null stands for General and covers an empty code, more than four sections, an ill-formed
// section, plain General, and a code with no section left for numbers.
std::shared_ptr<const NumberFormat::Compiled> parse(std::string_view code) {
  if (code.empty()) return nullptr;
  auto compiled = std::make_shared<NumberFormat::Compiled>();
  const auto parts = splitSections(code);
  if (parts.size() > 4) return nullptr;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto section = compileSection(parts[i]);
    if (!section) return nullptr;
    // The fourth section and sections with @ format text, never numbers.
    if (i == 3 || section->hasText) continue;
    // At most three sections get here, and chooseSection reads them by position.
    compiled->sections.push_back(std::move(*section));
  }
  const auto& secs = compiled->sections;
  // A single token is required: "General" is plain, but "General \k" has a literal to show and
  // must be compiled.
  const bool plainGeneral =
      secs.size() == 1 && secs[0].kind == Kind::General && secs[0].tokens.size() == 1 && secs[0].op == CondOp::None;
  // A compiled format therefore has at least one section; chooseSection reads the first without a
  // check.
  if (secs.empty() || plainGeneral) return nullptr;

  // Only the first section counts: "0;yyyy" is no date here, although a negative value is still
  // drawn as one.
  compiled->date = secs[0].kind == Kind::Date;
  return compiled;
}

}  // namespace numfmt::detail
