/*
 * Reads IMAP tokens from a byte view, from single characters up to strings, sequence sets and
 * whole skipped values, moving one shared position forward as it goes. The accept functions answer
 * false for an item that plainly is not there, while the others throw. A read that needs a byte
 * past the end throws NeedMore through peek(), which lets callers tell a cut item from a malformed
 * one. Nothing rewinds on a throw, so a caller that retries must go back to a position it saved.
 */
#include "mailproto/imap/detail/cursor.hpp"

namespace tarnwick::imap::detail {

std::string upperCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

bool isAtomChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x1f || u == 0x7f || u >= 0x80) return false;
  switch (c) {
    case '(':
    case ')':
    case '{':
    case ' ':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']':
      return false;
    default:
      return true;
  }
}

namespace {
bool isAStringChar(char c) { return isAtomChar(c) || c == ']'; }
// 8-bit bytes are accepted in atoms the server sends (UTF8=ACCEPT servers use them in mailbox
// names and flags); control characters and specials are not.
bool isLenientAtomChar(char c) { return isAtomChar(c) || static_cast<unsigned char>(c) >= 0x80; }
}  // namespace

char Cursor::peek() const {
  if (atEnd()) throw NeedMore{};
  return data_[pos_];
}

void Cursor::fail(std::string_view what) const {
  throw GrammarError{std::string(what) + " at offset " + std::to_string(pos_) + " of the response"};
}

void Cursor::expect(char c) {
  if (peek() != c) {
    std::string what = "expected '";
    what += c;
    what += "'";
    fail(what);
  }
  ++pos_;
}

bool Cursor::accept(char c) {
  if (!atEnd() && data_[pos_] == c) {
    ++pos_;
    return true;
  }
  return false;
}

bool Cursor::acceptSpaces() {
  bool any = false;
  while (accept(' ')) any = true;
  return any;
}

// The word must not be empty, because front() is read from it. At the very end of the unit the
// answer is false, not NeedMore, so it is the caller's next read that reports the missing data, as
// string() does for nstring().
bool Cursor::acceptWord(std::string_view word) {
  if (!atEnd() && upper(data_[pos_]) != word.front()) return false;  // the common miss, cheaply
  if (remaining() < word.size()) {
    // A prefix of the word at the end of the unit may still become the word.
    if (equalsIgnoringCase(rest(), word.substr(0, remaining())) && remaining() > 0) throw NeedMore{};
    return false;
  }
  if (!equalsIgnoringCase(data_.substr(pos_, word.size()), word)) return false;
  std::size_t after = pos_ + word.size();
  // The match must end at a token boundary: "NIL)" matches NIL, "NILS" does not. A '[' is an atom
  // character but may follow directly.
  if (after < data_.size() && isAtomChar(data_[after]) && data_[after] != '[') return false;
  pos_ = after;
  return true;
}

void Cursor::expectWord(std::string_view word) {
  if (!acceptWord(word)) fail("expected " + std::string(word));
}

std::string_view Cursor::atom() {
  std::size_t start = pos_;
  while (pos_ < data_.size() && isLenientAtomChar(data_[pos_])) ++pos_;
  if (pos_ == start) {
    // Throws NeedMore if the unit simply ended here, so the failure below is raised only when a
    // real byte stands in the way. The other token readers use the same pair.
    peek();
    fail("expected an atom");
  }
  return data_.substr(start, pos_ - start);
}

std::string_view Cursor::token() {
  std::size_t start = pos_;
  while (pos_ < data_.size()) {
    char c = data_[pos_];
    if (c == ' ' || c == '(' || c == ')' || c == '[' || c == ']' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      break;
    ++pos_;
  }
  if (pos_ == start) {
    peek();
    fail("expected a word");
  }
  return data_.substr(start, pos_ - start);
}

std::string_view Cursor::flag() {
  std::size_t start = pos_;
  if (accept('\\')) {
    if (accept('*')) return data_.substr(start, 2);
  }
  while (pos_ < data_.size() && (isLenientAtomChar(data_[pos_]) || data_[pos_] == ']' || data_[pos_] == '\\' ||
                                 data_[pos_] == '%' || data_[pos_] == '*'))
    ++pos_;
  // A lone backslash is no flag, so the run must hold at least one byte after it.
  if (pos_ == start || (pos_ == start + 1 && data_[start] == '\\')) {
    peek();
    fail("expected a flag");
  }
  return data_.substr(start, pos_ - start);
}

std::uint64_t Cursor::number64() {
  std::size_t start = pos_;
  std::uint64_t value = 0;
  while (pos_ < data_.size() && isDigit(data_[pos_])) {
    unsigned digit = static_cast<unsigned>(data_[pos_] - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly UINT64_MAX and passes, while 6 lowers the bound to
    // 1844674407370955160 and fails.
    if (value > (UINT64_MAX - digit) / 10) fail("number too large");
    value = value * 10 + digit;
    ++pos_;
  }
  if (pos_ == start) {
    peek();
    fail("expected a number");
  }
  return value;
}

std::uint32_t Cursor::number32() {
  std::uint64_t value = number64();
  if (value > 0xffffffffu) fail("number larger than 32 bits");
  return static_cast<std::uint32_t>(value);
}

std::uint32_t Cursor::nzNumber32() {
  std::uint32_t value = number32();
  if (value == 0) fail("expected a non-zero number");
  return value;
}

bool Cursor::atLiteral() const {
  if (atEnd()) return false;
  if (data_[pos_] == '{') return true;
  // "~{" is a literal8 (RFC 3516); a lone "~" is an ordinary atom character.
  return data_[pos_] == '~' && pos_ + 1 < data_.size() && data_[pos_ + 1] == '{';
}

// Returns the announced size without checking that so many bytes follow; each caller has to
// compare it with remaining() itself.
std::uint64_t Cursor::literalHeader() {
  accept('~');
  expect('{');
  std::uint64_t size = number64();
  accept('+');
  expect('}');
  expect('\r');
  expect('\n');
  return size;
}

std::string Cursor::string() {
  char c = peek();
  if (c == '"') {
    ++pos_;
    std::string out;
    for (;;) {
      // Copy the run up to the next quote, backslash or line end at once.
      std::size_t start = pos_;
      while (pos_ < data_.size()) {
        char d = data_[pos_];
        if (d == '"' || d == '\\' || d == '\r' || d == '\n') break;
        ++pos_;
      }
      out.append(data_.data() + start, pos_ - start);
      char d = peek();
      ++pos_;
      if (d == '"') return out;
      if (d == '\\') {
        // An escape cut off by the end of the unit throws NeedMore here. "\a" comes out as both
        // bytes, while an escaped quote loses its backslash.
        char e = peek();
        ++pos_;
        // RFC 3501 only defines \" and \\; keep any other escaped byte as sent.
        if (e != '"' && e != '\\') out.push_back('\\');
        out.push_back(e);
        continue;
      }
      // Step back so that the reported offset is that of the line end itself.
      --pos_;
      fail("line end inside a quoted string");
    }
  }
  if (atLiteral()) {
    std::uint64_t size = literalHeader();
    // Compared in 64 bits first; once the size is known to fit in the remaining bytes, the casts
    // to size_t below cannot cut it short.
    if (size > remaining()) throw NeedMore{};
    std::string out(data_.substr(pos_, static_cast<std::size_t>(size)));
    pos_ += static_cast<std::size_t>(size);
    return out;
  }
  fail("expected a string");
}

bool Cursor::acceptNil() { return acceptWord("NIL"); }

std::optional<std::string> Cursor::nstring() {
  if (acceptNil()) return std::nullopt;
  return string();
}

std::string Cursor::astring() {
  char c = peek();
  // The literal test has to come before the atom run, because "~" is an atom character and "~{"
  // would otherwise be read as the atom "~".
  if (c == '"' || atLiteral()) return string();
  std::size_t start = pos_;
  while (pos_ < data_.size() && (isAStringChar(data_[pos_]) || static_cast<unsigned char>(data_[pos_]) >= 0x80)) ++pos_;
  if (pos_ == start) fail("expected an astring");
  return std::string(data_.substr(start, pos_ - start));
}

// "1:3,7,*" gives the ranges 1 to 3, 7 to 7 and star to star. Ends are kept in the order sent, so
// "9:4" stays 9 to 4.
SequenceSet Cursor::sequenceSet() {
  SequenceSet set;
  auto one = [&]() -> std::uint32_t {
    if (accept('*')) return kSequenceStar;
    return nzNumber32();
  };
  do {
    SequenceRange range;
    range.first = one();
    range.last = accept(':') ? one() : range.first;
    set.ranges.push_back(range);
  } while (accept(','));
  return set;
}

void Cursor::enterList() {
  if (++depth_ > limits_.nestingDepthLimit)
    throw LimitError{ParseError::Kind::nestingTooDeep,
                     "lists nest deeper than " + std::to_string(limits_.nestingDepthLimit)};
}

void Cursor::skipValue() {
  std::size_t depth = 0;
  for (;;) {
    char c = peek();
    if (c == '(') {
      ++pos_;
      ++depth;
      // Lists already entered by the caller count too, so skipping a value deep inside a structure
      // cannot go beyond the common limit.
      if (depth_ + depth > limits_.nestingDepthLimit)
        throw LimitError{ParseError::Kind::nestingTooDeep,
                         "lists nest deeper than " + std::to_string(limits_.nestingDepthLimit)};
      acceptSpaces();
      if (accept(')')) {
        --depth;
      } else {
        continue;
      }
    } else if (c == '"' || atLiteral()) {
      string();
    } else if (c == ')') {
      fail("unexpected ')'");
    } else {
      // atom, number, NIL, flag, and section-like tokens such as BODY[1]<0>
      std::size_t start = pos_;
      while (pos_ < data_.size()) {
        char d = data_[pos_];
        if (d == ' ' || d == ')' || d == '(' || d == '"' || d == '{' || static_cast<unsigned char>(d) < 0x20) {
          if (d == '(' && pos_ > start) {
            // "WORD(..." is not a value shape we know; refuse instead of guessing.
            fail("unexpected '('");
          }
          break;
        }
        // Spaces and parentheses inside the brackets belong to the token, so "BODY[HEADER.FIELDS
        // (TO)]" is skipped as one value.
        if (d == '[') {
          // bracketed part of a section token: copy until the matching ']'
          while (pos_ < data_.size() && data_[pos_] != ']') {
            if (data_[pos_] == '\r' || data_[pos_] == '\n') fail("line end in section");
            ++pos_;
          }
          if (pos_ >= data_.size()) throw NeedMore{};
        }
        ++pos_;
      }
      if (pos_ == start) {
        peek();
        fail("expected a value");
      }
    }
    // after a complete value: close lists that end here
    for (;;) {
      if (depth == 0) return;
      bool spaced = acceptSpaces();
      if (accept(')')) {
        --depth;
        continue;
      }
      if (!spaced) {
        peek();
        fail("expected ' ' or ')'");
      }
      break;
    }
  }
}

}  // namespace tarnwick::imap::detail
