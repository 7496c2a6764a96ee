#pragma once
// The command encoder: builds tagged IMAP command lines from typed arguments. Each argument is
// written in the safest form its content allows (RFC 3501 section 4): an atom, a quoted string,
// or a literal. Text from outside can never end the line early or start another command: CR and
// LF only ever travel inside a literal, whose length the server is told first, and NUL is
// refused everywhere (EncodeError).
//
// A command with a synchronising literal is split into parts: after a part whose
// `waitForContinuation` is set, the connection must wait for the server's "+" before writing the
// next (CommandWriter in command_stream.hpp does that bookkeeping). With LITERAL+ (RFC 7888)
// every literal is written non-synchronising ("{n+}"); with LITERAL- only those up to 4096
// bytes.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mailproto/imap/internal_date.hpp"
#include "mailproto/imap/sequence_set.hpp"

namespace tarnwick::imap {

/// An argument that cannot be written safely (NUL byte, an atom with specials, an empty set ...).
/// The message is our own and names the argument, never echoing its content.
class EncodeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct EncoderOptions {
  bool literalPlus = false;   ///< server announced LITERAL+: no literal waits for "+"
  bool literalMinus = false;  ///< server announced LITERAL-: literals up to 4096 bytes do not wait
  friend bool operator==(const EncoderOptions&, const EncoderOptions&) = default;
};

struct CommandPart {
  std::string bytes;
  /// The part ends with a synchronising literal's "{n}\r\n": wait for "+" before the next part.
  bool waitForContinuation = false;
  friend bool operator==(const CommandPart&, const CommandPart&) = default;
};

struct EncodedCommand {
  std::string tag;
  std::vector<CommandPart> parts;

  /// All parts joined: the bytes the server receives in the end.
  std::string joined() const;
  friend bool operator==(const EncodedCommand&, const EncodedCommand&) = default;
};

/// Builds one tagged command. Arguments are separated by single spaces automatically (none after
/// an opening parenthesis or before a closing one).
///
///     CommandBuilder(tag).word("UID").word("FETCH").sequenceSet(set).token("(UID FLAGS)").finish()
class CommandBuilder {
 public:
  /// Fails for an empty tag or one with characters outside ASTRING-CHAR, or "+".
  explicit CommandBuilder(std::string_view tag, EncoderOptions options = {});

  /// A command name or keyword: letters, digits, "-", ".", "=" and "_" only.
  CommandBuilder& word(std::string_view keyword);
  /// Protocol syntax built by the caller from trusted values (fetch items such as
  /// "BODY.PEEK[1.2.MIME]<0.100>", return options): printable ASCII without CR, LF, NUL,
  /// quotes or braces.
  CommandBuilder& token(std::string_view syntax);

  /// astring: an atom when the bytes allow, else a quoted string, else a literal. "NIL" and the
  /// empty string are quoted.
  CommandBuilder& astring(std::string_view text);
  /// string: a quoted string or a literal, never an atom (search keys, ID values, passwords).
  CommandBuilder& string(std::string_view text);
  /// nstring: NIL when there is no text.
  CommandBuilder& nstring(const std::optional<std::string>& text);
  /// A mailbox name (RFC 3501 mailbox): written as astring; a name equal to INBOX in any letter
  /// case is written INBOX. The bytes go as they are (no modified UTF-7 conversion here).
  CommandBuilder& mailbox(std::string_view name);
  /// A LIST pattern (list-mailbox): "%" and "*" may stand in an atom.
  CommandBuilder& listMailbox(std::string_view pattern);
  /// A literal, always, whatever the bytes (APPEND's message). Refuses NUL.
  CommandBuilder& literal(std::string_view bytes);

  CommandBuilder& number(std::uint64_t value);
  /// A non-empty sequence set; 4294967295 is written "*"; 0 is refused.
  CommandBuilder& sequenceSet(const SequenceSet& set);
  /// A flag: a system flag ("\Seen", any "\" + atom) or a keyword atom.
  CommandBuilder& flag(std::string_view flag);
  /// "(" flags ")".
  CommandBuilder& flagList(const std::vector<std::string>& flags);
  /// A date-time in quotes ("17-Jul-1996 02:44:25 -0700").
  CommandBuilder& dateTime(const InternalDate& date);

  CommandBuilder& openList();
  CommandBuilder& closeList();

  /// Ends the line with CRLF and returns the parts.
  EncodedCommand finish();

 private:
  void separate();
  void writeLiteral(std::string_view bytes);
  void writeQuoted(std::string_view text);

  EncoderOptions options_;
  EncodedCommand command_;
  std::string current_;
  bool needSpace_ = false;
  int depth_ = 0;
};

/// "tag AUTHENTICATE MECHANISM [initial response]" (RFC 3501 section 6.2.2, SASL-IR RFC 4959):
/// the initial response base64-encoded, "=" for an empty one.
EncodedCommand encodeAuthenticate(std::string_view tag, std::string_view mechanism,
                                  const std::optional<std::string>& initialResponse);

/// A client answer to a continuation request during AUTHENTICATE: base64 of the bytes and CRLF
/// (an empty answer is a bare CRLF). "*" + CRLF cancels the exchange: see encodeAuthenticateCancel.
std::string encodeContinuationResponse(std::string_view bytes);
std::string encodeAuthenticateCancel();

/// "tag IDLE" (RFC 2177) and the "DONE" line that ends it.
EncodedCommand encodeIdle(std::string_view tag);
std::string encodeDone();

/// "tag APPEND mailbox [(flags)] [date-time] literal" (RFC 3501 section 6.3.11) with the message
/// as one literal. Refuses a message holding NUL.
EncodedCommand encodeAppend(std::string_view tag, std::string_view mailbox, const std::vector<std::string>& flags,
                            const std::optional<InternalDate>& date, std::string_view message,
                            EncoderOptions options = {});

/// Command tags "A001", "A002", ... "A999", "A1000": "A" and a 64-bit counter, incremented before
/// use and written with at least three digits.
class TagGenerator {
 public:
  std::string next();
  std::uint64_t counter() const { return counter_; }

 private:
  std::uint64_t counter_ = 0;
};

}  // namespace tarnwick::imap
