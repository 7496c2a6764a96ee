#pragma once
// Tokenizer over one framed unit of a response (internal). A unit holds the response's lines
// without their final line end; every literal inside it is "{n}\r\n" followed by its n bytes,
// already checked by the framer. Grammar failures are thrown: GrammarError for bytes that do not
// parse, NeedMore when the unit ends inside an item (the FETCH grammar retries that item once
// the framer has more), LimitError for a limit passed while parsing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailproto/imap/limits.hpp"
#include "mailproto/imap/parse_error.hpp"
#include "mailproto/imap/sequence_set.hpp"

namespace tarnwick::imap::detail {

struct GrammarError {
  std::string detail;
};
struct NeedMore {};
struct LimitError {
  ParseError::Kind kind;
  std::string detail;
};

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
std::string upperCopy(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

/// RFC 3501 ATOM-CHAR: any CHAR except atom-specials ( ) { SP CTL % * " \ ].
bool isAtomChar(char c);

class Cursor {
 public:
  Cursor(std::string_view unit, const ParserLimits& limits, std::size_t position = 0)
      : data_(unit), pos_(position), limits_(limits) {}

  std::size_t position() const { return pos_; }
  void setPosition(std::size_t position) { pos_ = position; }
  bool atEnd() const { return pos_ >= data_.size(); }
  std::size_t remaining() const { return data_.size() - pos_; }
  std::string_view rest() const { return data_.substr(pos_); }
  std::string_view data() const { return data_; }
  const ParserLimits& limits() const { return limits_; }

  /// The next byte; NeedMore at the end of the unit.
  char peek() const;
  bool peekIs(char c) const { return !atEnd() && data_[pos_] == c; }
  void advance(std::size_t n = 1) { pos_ += n; }

  [[noreturn]] void fail(std::string_view what) const;

  void expect(char c);
  bool accept(char c);
  void space() { expect(' '); }
  /// Accepts one or more spaces (servers sometimes double them); true when any was there.
  bool acceptSpaces();
  /// Accepts the word (ASCII, any letter case) when it follows as a whole token.
  bool acceptWord(std::string_view word);
  void expectWord(std::string_view word);

  /// An atom (ATOM-CHAR run, at least one).
  std::string_view atom();
  /// A run of characters up to SP, "(", ")", "[", "]" or the end; at least one.
  std::string_view token();
  /// A flag: "\" followed by an atom or "*", or a keyword atom. Lenient about "]" inside.
  std::string_view flag();

  std::uint64_t number64();
  std::uint32_t number32();
  std::uint32_t nzNumber32();

  /// A quoted string or a literal; the bytes unescaped.
  std::string string();
  /// string or NIL.
  std::optional<std::string> nstring();
  /// atom (ASTRING-CHAR run, "]" allowed) or string.
  std::string astring();
  /// A literal header "{n}" / "{n+}" / "~{n}" at the cursor: its size; the cursor after "\r\n".
  std::uint64_t literalHeader();
  bool atLiteral() const;
  bool acceptNil();

  /// A sequence-set ("*" allowed); `$` is not accepted here.
  SequenceSet sequenceSet();

  /// Skips one value of any shape (atom, number, NIL, string, literal, parenthesised list of
  /// values, flag), walking nested lists with a counter.
  void skipValue();

  /// Parenthesis depth bookkeeping for the structure parsers.
  void enterList();
  void leaveList() { --depth_; }

 private:
  std::string_view data_;
  std::size_t pos_;
  const ParserLimits& limits_;
  std::size_t depth_ = 0;
};

}  // namespace tarnwick::imap::detail
