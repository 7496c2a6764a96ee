/*
 * Reads RFC 5322 address text by recursive descent over 32-bit scalars and turns it into
 * mailboxes, groups and invalid entries. Both entry points decode the input once and then move a
 * Scanner over it, whose productions share one position. Strict reading comes first; in a list,
 * endOfEntry then bounds an entry that failed, and looser forms are tried on that range before it
 * is kept as plain text. Names and comments are collected as raw tokens and decoded afterwards,
 * because neighbouring encoded words have to be decoded together.
 */
#include "mailproto/mime/address_parser.hpp"

#include <type_traits>

#include "mailproto/mime/encoded_words.hpp"
#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

namespace {

// Productions report failure by returning false (RFC 5322 parsing fails often in normal input:
// every bare address is first tried as a display name); the caller restores the position.

constexpr std::u32string_view specials = U"()<>[]:;@\\,.\"";

bool isSpecial(char32_t c) { return c < 0x80 && specials.find(c) != std::u32string_view::npos; }
bool isWSP(char32_t c) { return c == ' ' || c == '\t'; }
bool isVisible(char32_t c) { return c >= 0x21 && c <= 0x7E; }
bool isHigh(char32_t c) { return c >= 0xA0; }
bool isAtext(char32_t c) { return (isVisible(c) && !isSpecial(c)) || isHigh(c); }
// CR and LF stay excluded even in lenient reading, so a line break is accepted only as part of a
// fold.
bool isLenientControl(char32_t c) { return isControlCharacter(c) && c != '\r' && c != '\n'; }

// What stood between two tokens. Blanks alone clear isEmpty but add no comment, so decodePhrase
// can tell a plain gap from one holding a comment.
struct CFWSRun {
  bool isEmpty = true;
  std::vector<std::u32string> comments;
};

enum class TokenKind { atom, quoted, dot };

struct PhraseToken {
  TokenKind kind;
  std::u32string text;
  CFWSRun separator;
};

std::string decodePhrase(const std::vector<PhraseToken>& tokens);

// A cursor over borrowed text: the scalars behind s must outlive it. A method that returns false
// may have moved pos and partly filled its output, so output counts only after true.
struct Scanner {
  std::u32string_view s;
  std::size_t pos = 0;

  bool atEnd() const { return pos >= s.size(); }
  bool is(char32_t c) const { return pos < s.size() && s[pos] == c; }

  /// Length of the line break of a fold at p (CR LF or LF followed by a blank), else 0.
  std::size_t foldAt(std::size_t p) const {
    // The blank is tested but not counted: for CR LF and a space the result is 2, and the space
    // stays in the text as ordinary white space.
    if (p + 2 < s.size() && s[p] == '\r' && s[p + 1] == '\n' && isWSP(s[p + 2])) return 2;
    if (p + 1 < s.size() && s[p] == '\n' && isWSP(s[p + 1])) return 1;
    return 0;
  }

  bool whiteSpace() {
    const std::size_t start = pos;
    while (pos < s.size()) {
      if (isWSP(s[pos]))
        ++pos;
      else if (std::size_t f = foldAt(pos))
        pos += f;
      else
        break;
    }
    return pos != start;
  }

  // A fold may stand between the backslash and its character, so backslash, CR LF, space yields
  // the space. out is written only on success.
  bool quotedPair(bool lenient, char32_t& out) {
    if (!is('\\')) return false;
    ++pos;
    pos += foldAt(pos);
    if (atEnd()) return false;
    const char32_t c = s[pos];
    if (!(isVisible(c) || isWSP(c) || isHigh(c) || (lenient && isLenientControl(c)))) return false;
    out = c;
    ++pos;
    return true;
  }

  // Nested parentheses are counted in depth and kept in content, the outermost pair is not:
  // (a(b)c) gives a(b)c. Running out of text before depth is back at zero is a failure.
  bool comment(bool lenient, std::u32string& content) {
    if (!is('(')) return false;
    ++pos;
    std::size_t depth = 1;
    while (true) {
      if (atEnd()) return false;
      if (std::size_t f = foldAt(pos)) {
        pos += f;
        continue;
      }
      const char32_t c = s[pos];
      if (c == '\\') {
        char32_t q;
        if (!quotedPair(lenient, q)) return false;
        // The backslash is kept so that decodeComment can still tell an escaped parenthesis from a
        // nested one.
        content += '\\';
        content += q;
        continue;
      }
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) {
          ++pos;
          return true;
        }
      } else if (!(isWSP(c) || isVisible(c) || isHigh(c) || (lenient && isLenientControl(c)))) {
        return false;
      }
      content += c;
      ++pos;
    }
  }

  // Alternates white space and comments until a pass takes neither. Finding nothing is success
  // with run.isEmpty still true; false means a broken comment.
  bool cfws(CFWSRun& run, bool lenient = false) {
    while (true) {
      bool advanced = whiteSpace();
      if (is('(')) {
        std::u32string content;
        if (!comment(lenient, content)) return false;
        run.comments.push_back(std::move(content));
        advanced = true;
      }
      if (!advanced) break;
      run.isEmpty = false;
    }
    return true;
  }

  bool skipCFWS() {
    CFWSRun run;
    return cfws(run);
  }

  // Unlike comment(), this drops the backslashes: "a\"b" yields a"b. A fold loses its line break
  // but keeps its blank.
  bool quotedString(bool lenient, std::u32string& out) {
    if (!is('"')) return false;
    ++pos;
    while (true) {
      if (atEnd()) return false;
      if (std::size_t f = foldAt(pos)) {
        pos += f;
        continue;
      }
      const char32_t c = s[pos];
      if (c == '\\') {
        char32_t q;
        if (!quotedPair(lenient, q)) return false;
        out += q;
        continue;
      }
      if (c == '"') {
        ++pos;
        return true;
      }
      if (!(isWSP(c) || isVisible(c) || isHigh(c) || (lenient && isLenientControl(c)))) return false;
      out += c;
      ++pos;
    }
  }

  std::u32string_view atom() {
    const std::size_t start = pos;
    while (pos < s.size() && isAtext(s[pos])) ++pos;
    return s.substr(start, pos - start);
  }

  bool domainLiteral(std::u32string& out) {
    if (!is('[')) return false;
    ++pos;
    out = U"[";
    while (true) {
      if (atEnd()) return false;
      if (std::size_t f = foldAt(pos)) {
        pos += f;
        continue;
      }
      const char32_t c = s[pos];
      if (isWSP(c)) {
        out += c;
        ++pos;
      } else if (c == '\\') {
        char32_t q;
        if (!quotedPair(false, q)) return false;
        out += '\\';
        out += q;
      } else if (c == ']') {
        out += c;
        ++pos;
        return true;
      } else if (c == '[' || !(isVisible(c) || isHigh(c))) {
        return false;
      } else {
        out += c;
        ++pos;
      }
    }
  }

  // Blanks and comments between words and dots are dropped: john . doe gives john.doe. Leading,
  // doubled and trailing dots are accepted here, and addressText then quotes the result. At least
  // one word is required.
  bool localPart(std::u32string& text) {
    bool previousWasWord = false, anyWord = false;
    while (true) {
      if (!skipCFWS()) return false;
      if (atEnd()) break;
      if (is('.')) {
        text += '.';
        ++pos;
        previousWasWord = false;
        continue;
      }
      if (previousWasWord) break;
      const char32_t c = s[pos];
      // Whatever passes this test is a quote or an atext character, so atom() below takes at least
      // one character and the loop moves on.
      if (c < 0x21 || (c >= 0x7F && c <= 0x9F) || (isSpecial(c) && c != '"')) break;
      if (c == '"') {
        std::u32string content;
        if (!quotedString(false, content)) return false;
        text += content;
      } else {
        text += atom();
      }
      previousWasWord = anyWord = true;
    }
    return anyWord;
  }

  // Only comments behind the last label reach trailing; those between labels are dropped. A dot
  // must be followed by an atom, so x..org fails. On success the blanks behind the domain are
  // consumed, and callers can test the next character directly.
  bool domain(std::u32string& text, CFWSRun& trailing) {
    if (!skipCFWS()) return false;
    if (is('[')) {
      if (!domainLiteral(text)) return false;
      return cfws(trailing);
    }
    auto first = atom();
    if (first.empty()) return false;
    text = first;
    while (true) {
      CFWSRun run;
      if (!cfws(run)) return false;
      if (!is('.')) {
        trailing = std::move(run);
        return true;
      }
      ++pos;
      if (!skipCFWS()) return false;
      auto next = atom();
      if (next.empty()) return false;
      text += '.';
      text += next;
    }
  }

  static std::u32string addressText(const std::u32string& localPart, const std::u32string& domain) {
    std::u32string out = isDotAtom(std::u32string_view(localPart))
                             ? localPart
                             : toScalars(tarnwick::quotedString(fromScalars(localPart)));
    out += '@';
    out += domain;
    return out;
  }

  bool addrSpec(EmailAddress& result) {
    std::u32string local, domainText;
    CFWSRun trailing;
    if (!localPart(local) || !is('@')) return false;
    ++pos;
    if (!domain(domainText, trailing)) return false;
    result.address = fromScalars(addressText(local, domainText));
    result.name.reset();
    for (const auto& content : trailing.comments) {
      std::string name = AddressPhrase::decodeComment(content);
      if (!name.empty()) {
        result.name = std::move(name);
        break;
      }
    }
    return true;
  }

  bool obsoleteRoute() {
    bool mayTakeDomain = true, sawDomain = false;
    while (true) {
      if (!skipCFWS() || atEnd()) return false;
      if (is(',')) {
        ++pos;
        mayTakeDomain = true;
      } else if (is('@') && mayTakeDomain) {
        ++pos;
        std::u32string dropped;
        CFWSRun trailing;
        if (!domain(dropped, trailing)) return false;
        sawDomain = true;
        mayTakeDomain = false;
      } else if (is(':') && sawDomain) {
        ++pos;
        return true;
      } else {
        return false;
      }
    }
  }

  bool angleAddress(std::u32string& address) {
    if (!skipCFWS() || !is('<')) return false;
    ++pos;
    if (!skipCFWS()) return false;
    if ((is('@') || is(',')) && !obsoleteRoute()) return false;
    std::u32string local, domainText;
    CFWSRun trailing;
    if (!localPart(local) || !is('@')) return false;
    ++pos;
    if (!domain(domainText, trailing) || !is('>')) return false;
    ++pos;
    address = addressText(local, domainText);
    return true;
  }

  // Collects tokens until none fits. By then the blanks and comments behind the last token are
  // skipped, so callers can test for ":" or "<" at once. A dot is accepted after the first token,
  // for names such as John Q. Public.
  bool phrase(std::string& text) {
    std::vector<PhraseToken> tokens;
    while (true) {
      CFWSRun separator;
      if (!cfws(separator)) return false;
      if (is('"')) {
        std::u32string content;
        if (!quotedString(false, content)) return false;
        tokens.push_back({TokenKind::quoted, std::move(content), std::move(separator)});
      } else if (is('.') && !tokens.empty()) {
        ++pos;
        tokens.push_back({TokenKind::dot, U".", std::move(separator)});
      } else {
        auto word = atom();
        if (word.empty()) break;
        tokens.push_back({TokenKind::atom, std::u32string(word), std::move(separator)});
      }
    }
    if (tokens.empty()) return false;
    text = decodePhrase(tokens);
    return true;
  }

  bool mailbox(EmailAddress& result) {
    if (!skipCFWS()) return false;
    std::string name;
    if (!is('<') && !phrase(name)) return false;
    std::u32string address;
    if (!angleAddress(address) || !skipCFWS()) return false;
    result =
        EmailAddress(name.empty() ? std::nullopt : std::optional<std::string>(std::move(name)), fromScalars(address));
    return true;
  }

  // Empty members between commas are skipped. With mayEndAtEndOfInput the end of the text may
  // stand in for the closing ";", which the list parser allows only as a recovery.
  bool group(bool mayEndAtEndOfInput, AddressListEntry& result) {
    std::string name;
    if (!phrase(name) || !is(':')) return false;
    ++pos;
    std::vector<EmailAddress> members;
    while (true) {
      if (!skipCFWS()) return false;
      if (atEnd()) {
        if (mayEndAtEndOfInput) break;
        return false;
      }
      if (is(',')) {
        ++pos;
        continue;
      }
      if (is(';')) {
        ++pos;
        break;
      }
      const std::size_t start = pos;
      EmailAddress member;
      if (!mailbox(member)) {
        pos = start;
        if (!addrSpec(member)) return false;
      }
      members.push_back(std::move(member));
      if (!(is(',') || is(';') || (mayEndAtEndOfInput && atEnd()))) return false;
    }
    if (!skipCFWS()) return false;
    result = AddressListEntry::group(std::move(name), std::move(members));
    return true;
  }

  bool address(AddressListEntry& result) {
    const std::size_t start = pos;
    std::string ignored;
    if (phrase(ignored) && is(':')) {
      pos = start;
      return group(false, result);
    }
    pos = start;
    EmailAddress mailboxValue;
    if (mailbox(mailboxValue)) {
      result = AddressListEntry::mailbox(std::move(mailboxValue));
      return true;
    }
    pos = start;
    if (addrSpec(mailboxValue)) {
      result = AddressListEntry::mailbox(std::move(mailboxValue));
      return true;
    }
    return false;
  }
};

// Finds the comma that ends an entry, or the end of the text. Nothing is validated: quoted
// strings, literals and comments are only stepped over, and an unclosed one runs to the end.
// Commas inside angle brackets or between a group's ":" and ";" do not count.
std::size_t endOfEntry(std::u32string_view s, std::size_t i) {
  std::size_t angle = 0;
  bool inGroup = false;
  while (i < s.size()) {
    const char32_t c = s[i];
    if (c == '"' || c == '[') {
      const char32_t close = c == '"' ? '"' : ']';
      ++i;
      while (i < s.size() && s[i] != close) i += s[i] == '\\' ? 2 : 1;
      i = std::min(i + 1, s.size());
      continue;
    }
    if (c == '(') {
      std::size_t depth = 1;
      ++i;
      while (i < s.size() && depth > 0) {
        if (s[i] == '\\') {
          i += 2;
          continue;
        }
        if (s[i] == '(')
          ++depth;
        else if (s[i] == ')')
          --depth;
        ++i;
      }
      i = std::min(i, s.size());
      continue;
    }
    if (c == '<')
      ++angle;
    else if (c == '>')
      angle = angle > 0 ? angle - 1 : 0;
    else if (angle == 0 && c == ':')
      inGroup = true;
    else if (angle == 0 && c == ';')
      inGroup = false;
    else if (c == ',' && angle == 0 && !inGroup)
      return i;
    ++i;
  }
  return s.size();
}

// Walks quoted strings and comments of [start, end) and reports structure outside them.
struct OutsideScan {
  bool endsInside = false;
  std::optional<std::size_t> lastLessThan;
  bool hasAngle = false, hasComma = false, hasAt = false;
};

// A backslash escapes only inside quotes and comments; outside them it is an ordinary character.
OutsideScan scanOutside(std::u32string_view s, std::size_t start, std::size_t end) {
  OutsideScan result;
  bool inQuote = false, pendingBackslash = false;
  std::size_t depth = 0;
  for (std::size_t i = start; i < end; ++i) {
    const char32_t c = s[i];
    if (inQuote || depth > 0) {
      if (pendingBackslash) {
        pendingBackslash = false;
        continue;
      }
      if (c == '\\')
        pendingBackslash = true;
      else if (inQuote && c == '"')
        inQuote = false;
      else if (!inQuote && c == '(')
        ++depth;
      else if (!inQuote && c == ')')
        --depth;
      continue;
    }
    if (c == '"')
      inQuote = true;
    else if (c == '(')
      depth = 1;
    else if (c == '<') {
      result.lastLessThan = i;
      result.hasAngle = true;
    } else if (c == '>')
      result.hasAngle = true;
    else if (c == ',')
      result.hasComma = true;
    else if (c == '@')
      result.hasAt = true;
  }
  result.endsInside = inQuote || depth > 0 || pendingBackslash;
  return result;
}

std::optional<EmailAddress> lenientMailbox(std::u32string_view s, std::size_t start, std::size_t end,
                                           bool allowCommas) {
  const auto scan = scanOutside(s, start, end);
  if (!scan.lastLessThan) return std::nullopt;
  const std::size_t lt = *scan.lastLessThan;
  // Cut at end but not at start, so positions in this view equal those in s.
  Scanner angle{s.substr(0, end), lt};
  std::u32string address;
  if (!angle.angleAddress(address) || !angle.skipCFWS() || angle.pos != end) return std::nullopt;

  // The display-name text before the "<".
  for (std::size_t i = start; i < lt; ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      const Scanner probe{s, i};
      const bool partOfFold =
          (s[i] == '\r' && probe.foldAt(i) == 2) ||
          (s[i] == '\n' && (probe.foldAt(i) == 1 || (i > start && s[i - 1] == '\r' && probe.foldAt(i - 1) == 2)));
      if (!partOfFold) return std::nullopt;
    }
  }
  const auto display = scanOutside(s, start, lt);
  if (display.endsInside || display.hasAngle || (display.hasComma && !allowCommas)) return std::nullopt;
  if (display.hasAt) {
    const std::u32string displayText(s.substr(start, lt - start));
    Scanner spec{displayText, 0};
    EmailAddress inner;
    if (!spec.addrSpec(inner) || !spec.atEnd() || inner.name) return std::nullopt;
    if (asciiLowercased(inner.address) != asciiLowercased(fromScalars(address))) return std::nullopt;
  }
  Scanner name{s.substr(0, lt), start};
  std::vector<PhraseToken> tokens;
  while (true) {
    CFWSRun separator;
    if (!name.cfws(separator, true)) return std::nullopt;
    if (name.atEnd()) break;
    if (name.is('"')) {
      std::u32string content;
      if (!name.quotedString(true, content)) return std::nullopt;
      tokens.push_back({TokenKind::quoted, std::move(content), std::move(separator)});
      continue;
    }
    const std::size_t runStart = name.pos;
    while (!name.atEnd()) {
      const char32_t c = name.s[name.pos];
      // A word ends only at a blank, line break, quote or opening parenthesis, so characters such
      // as "[" that atom() refuses become part of the name.
      if (isWSP(c) || c == '\r' || c == '\n' || c == '"' || c == '(') break;
      ++name.pos;
    }
    if (name.pos == runStart) return std::nullopt;
    tokens.push_back(
        {TokenKind::atom, std::u32string(name.s.substr(runStart, name.pos - runStart)), std::move(separator)});
  }
  std::string decoded = tokens.empty() ? std::string() : decodePhrase(tokens);
  return EmailAddress(decoded.empty() ? std::nullopt : std::optional<std::string>(std::move(decoded)),
                      fromScalars(address));
}

// Drops the line breaks of folds and the outer blanks. The rest is decoded if every word is an
// encoded word, unquoted if it is one whole quoted string, and otherwise returned as it stands.
std::string invalidEntryText(std::u32string_view s, std::size_t start, std::size_t end) {
  std::u32string text;
  const Scanner probe{s, 0};
  for (std::size_t i = start; i < end; ++i) {
    // The fold's blank must lie inside the range too. Adding f - 1 leaves the last step to the
    // loop, so the blank is the next character copied.
    if (std::size_t f = probe.foldAt(i); f != 0 && i + f < end) {
      i += f - 1;
      continue;
    }
    text += s[i];
  }
  std::size_t first = 0, last = text.size();
  while (first < last && isWSP(text[first])) ++first;
  while (last > first && isWSP(text[last - 1])) --last;
  const std::u32string trimmed = text.substr(first, last - first);

  std::vector<std::string> words;
  bool allEncoded = true;
  std::size_t i = 0;
  while (i < trimmed.size()) {
    while (i < trimmed.size() && isWSP(trimmed[i])) ++i;
    const std::size_t wordStart = i;
    while (i < trimmed.size() && !isWSP(trimmed[i])) ++i;
    if (i > wordStart) {
      const auto word = std::u32string_view(trimmed).substr(wordStart, i - wordStart);
      if (!AddressPhrase::isEncodedWord(word)) allEncoded = false;
      words.push_back(fromScalars(word));
    }
  }
  if (!words.empty() && allEncoded) return AddressPhrase::decodeWords(words);
  Scanner quoted{trimmed, 0};
  std::u32string content;
  if (quoted.quotedString(false, content) && quoted.atEnd()) return fromScalars(content);
  return fromScalars(trimmed);
}

// Writes one space wherever a separator stood, whatever its length: the tokens John, Q, dot and
// Public give John Q. Public. Neighbouring encoded words wait in run and are decoded in one call,
// since RFC 2047 ignores the blanks between them.
std::string decodePhrase(const std::vector<PhraseToken>& tokens) {
  std::string result;
  std::optional<std::vector<std::string>> run;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& token = tokens[i];
    // An encoded word glued to a quoted string or a dot does not count as one and stays literal
    // text.
    const bool separatedBefore = i == 0 || !token.separator.isEmpty;
    const bool separatedAfter = i + 1 == tokens.size() || !tokens[i + 1].separator.isEmpty;
    const bool candidate =
        token.kind == TokenKind::atom && AddressPhrase::isEncodedWord(token.text) && separatedBefore && separatedAfter;
    // A comment between two encoded words ends the run, so they are decoded apart with a space
    // between them.
    if (candidate && token.separator.comments.empty() && run) {
      run->push_back(fromScalars(token.text));
      continue;
    }
    if (run) {
      result += AddressPhrase::decodeWords(*run);
      run.reset();
    }
    if (i != 0 && !token.separator.isEmpty) result += ' ';
    if (candidate)
      run = std::vector<std::string>{fromScalars(token.text)};
    else
      result += fromScalars(token.text);
  }
  if (run) result += AddressPhrase::decodeWords(*run);
  return result;
}

}  // namespace

namespace {

// Whether `text` is a dot-atom: code points, or ASCII bytes read as their own code points.
template <typename Text>
bool dotAtomOf(Text text) {
  if (text.empty()) return false;
  // Counts characters since the last dot, so a leading, doubled or trailing dot fails: .a, a..b
  // and a. are refused.
  std::size_t pieceLength = 0;
  for (auto c : text) {
    if (c == '.') {
      if (pieceLength == 0) return false;
      pieceLength = 0;
      continue;
    }
    const auto scalar = static_cast<char32_t>(static_cast<std::make_unsigned_t<decltype(c)>>(c));
    if (scalar < 0x21 || isControlCharacter(scalar) || isSpecial(scalar)) return false;
    ++pieceLength;
  }
  return pieceLength != 0;
}

}  // namespace

bool isDotAtom(std::u32string_view text) { return dotAtomOf(text); }

bool isDotAtom(std::string_view text) {
  // ASCII bytes are their own code points: read in place (nearly every address is ASCII).
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return isDotAtom(std::u32string_view(toScalars(text)));
  return dotAtomOf(text);
}

std::string quotedString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// scalars is a named local because the scanner only borrows it. The atEnd() test refuses text
// behind the closing quote, as in "a" b.
bool isWholeQuotedString(std::string_view text) {
  const std::u32string scalars = toScalars(text);
  Scanner scanner{scalars, 0};
  std::u32string content;
  return scanner.quotedString(false, content) && scanner.atEnd();
}

// Nine is the length of the shortest form, =?c?Q?t?=. The inner text must split at "?" into
// exactly three pieces, so a further "?" inside the encoded text refuses the word.
bool AddressPhrase::isEncodedWord(std::u32string_view word) {
  if (word.size() < 9 || word.substr(0, 2) != U"=?" || word.substr(word.size() - 2) != U"?=") return false;
  const auto inner = word.substr(2, word.size() - 4);
  std::vector<std::u32string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the last character so that the final piece is stored as well.
  for (std::size_t i = 0; i <= inner.size(); ++i) {
    if (i < inner.size() && !isVisible(inner[i])) return false;
    if (i == inner.size() || inner[i] == '?') {
      pieces.push_back(inner.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.size() != 3) return false;
  if (pieces[0].empty() || pieces[0][0] == '*') return false;
  if (pieces[1].size() != 1 || std::u32string_view(U"BbQq").find(pieces[1][0]) == std::u32string_view::npos)
    return false;
  return !pieces[2].empty();
}

std::string AddressPhrase::decodeWords(const std::vector<std::string>& words) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) joined += ' ';
    joined += words[i];
  }
  return decodeMIMEHeader(joined);
}

// Splits the content into blanks, parentheses and words first, then builds the text. Blanks shrink
// to single spaces and vanish at both ends; neighbouring encoded words gather in run and are
// decoded together.
std::string AddressPhrase::decodeComment(std::u32string_view content) {
  enum class Kind { parenthesis, word, space };
  struct Piece {
    Kind kind;
    std::u32string text;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < content.size();) {
    const char32_t c = content[i];
    if (isWSP(c)) {
      pieces.push_back({Kind::space, {}});
      ++i;
    } else if (c == '(' || c == ')') {
      pieces.push_back({Kind::parenthesis, std::u32string(1, c)});
      ++i;
    } else {
      std::u32string word;
      while (i < content.size() && !isWSP(content[i]) && content[i] != '(' && content[i] != ')') {
        // An escaped character joins the word even if it is a blank or parenthesis, so \(b\) is
        // one word. The backslash stays for now, which later keeps such a word from being taken as
        // an encoded word.
        if (content[i] == '\\' && i + 1 < content.size()) {
          word += content[i];
          word += content[i + 1];
          i += 2;
        } else {
          word += content[i++];
        }
      }
      pieces.push_back({Kind::word, std::move(word)});
    }
  }
  std::string out;
  std::optional<std::vector<std::string>> run;
  auto flushRun = [&] {
    if (run) out += decodeWords(*run);
    run.reset();
  };
  bool afterSpace = false;
  for (const auto& piece : pieces) {
    if (piece.kind == Kind::space) {
      afterSpace = true;
      continue;
    }
    const bool hasBackslash = piece.text.find('\\') != std::u32string::npos;
    if (piece.kind == Kind::word && !hasBackslash && isEncodedWord(piece.text)) {
      if (!run) {
        if (afterSpace && !out.empty()) out += ' ';
        run = std::vector<std::string>{};
      }
      run->push_back(fromScalars(piece.text));
    } else {
      // Flushing has to come before the space test: when the comment begins with an encoded word,
      // out is empty until the run is written, and the space would be lost.
      flushRun();
      if (afterSpace && !out.empty()) out += ' ';
      if (piece.kind == Kind::word) {
        std::u32string unescaped;
        for (std::size_t i = 0; i < piece.text.size(); ++i) {
          if (piece.text[i] == '\\' && i + 1 < piece.text.size()) ++i;
          unescaped += piece.text[i];
        }
        out += fromScalars(unescaped);
      } else {
        out += fromScalars(piece.text);
      }
    }
    afterSpace = false;
  }
  flushRun();
  return out;
}

// Each turn handles one entry from entryStart and moves pos past it and its comma. The forms are
// tried in order: strict, a group left open at the end of the text, a mailbox with a loose name,
// and last an invalid entry.
std::vector<AddressListEntry> AddressParser::parseAddressList(std::string_view text) {
  if (text.size() > maximumTextLength) return {AddressListEntry::invalid(std::string(text))};
  const std::u32string scalars = toScalars(text);
  const std::u32string_view s = scalars;
  Scanner scanner{s, 0};
  std::vector<AddressListEntry> result;
  while (true) {
    const std::size_t entryStart = scanner.pos;
    // Look ahead past blanks and comments: an empty entry gives nothing.
    bool commentFailed = false;
    while (true) {
      scanner.whiteSpace();
      if (!scanner.is('(')) break;
      std::u32string ignored;
      if (!scanner.comment(false, ignored)) {
        commentFailed = true;
        break;
      }
    }
    if (!commentFailed && scanner.atEnd()) return result;
    if (commentFailed) {
      const std::size_t end = endOfEntry(s, entryStart);
      result.push_back(AddressListEntry::invalid(invalidEntryText(s, entryStart, end)));
      scanner.pos = end < s.size() ? end + 1 : end;
      if (scanner.atEnd()) return result;
      continue;
    }
    if (scanner.is(',')) {
      ++scanner.pos;
      continue;
    }
    // The lookahead consumed leading comments; going back gives the later steps the whole entry.
    scanner.pos = entryStart;
    AddressListEntry entry;
    if (scanner.address(entry) && (scanner.atEnd() || scanner.is(','))) {
      result.push_back(std::move(entry));
      if (scanner.is(',')) ++scanner.pos;
      continue;
    }
    const std::size_t end = endOfEntry(s, entryStart);
    bool recovered = false;
    if (end == s.size()) {
      Scanner lenient{s, entryStart};
      AddressListEntry groupEntry;
      if (lenient.group(true, groupEntry) && lenient.atEnd()) {
        result.push_back(std::move(groupEntry));
        recovered = true;
      }
    }
    if (!recovered) {
      if (auto mailbox = lenientMailbox(s, entryStart, end, false))
        result.push_back(AddressListEntry::mailbox(std::move(*mailbox)));
      else
        result.push_back(AddressListEntry::invalid(invalidEntryText(s, entryStart, end)));
    }
    // end is the separating comma, if there is one, so pos moves forward even after a failed entry
    // and the loop cannot stall.
    scanner.pos = end < s.size() ? end + 1 : end;
    if (scanner.atEnd()) return result;
  }
}

std::optional<EmailAddress> AddressParser::parseMailbox(std::string_view text) {
  if (text.size() > maximumTextLength) return std::nullopt;
  const std::u32string scalars = toScalars(text);
  Scanner scanner{scalars, 0};
  EmailAddress result;
  bool read = scanner.mailbox(result);
  if (!read) {
    scanner.pos = 0;
    read = scanner.addrSpec(result);
  }
  if (read && scanner.atEnd()) return result;
  return lenientMailbox(scalars, 0, scalars.size(), true);
}

}  // namespace tarnwick
