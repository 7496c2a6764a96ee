/*
 * Turns IMAP commands into the exact bytes to send. A builder starts from the tag, checks and
 * appends one argument after another to the current text, and puts in the spaces and parentheses
 * itself. A literal that needs the server's go-ahead closes the current part, so a finished
 * command is a list of parts with a marked pause between them. Arguments that could not be sent
 * correctly raise EncodeError. The free functions at the end use the builder for whole commands,
 * or write the untagged lines that a client sends while a command is running.
 */
#include "mailproto/imap/command_encoder.hpp"

#include <cstdio>

#include "mailproto/imap/detail/cursor.hpp"
#include "mailproto/imap/response.hpp"

namespace tarnwick::imap {

using detail::isAtomChar;

namespace {

constexpr std::size_t kLiteralMinusLimit = 4096;

// IMAP strings cannot carry a NUL byte in any form, literals included, so callers refuse it before
// choosing one.
bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

enum class Form { atom, quoted, literal };

// The form a string's bytes need (RFC 3501 section 4.3: quoted strings hold 7-bit TEXT-CHARs
// without CR and LF; anything else goes as a literal).
Form stringForm(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n' || u >= 0x80) return Form::literal;
  }
  return Form::quoted;
}

// Picks the shortest form that keeps the meaning. An empty string needs quotes to be visible at
// all, and the text NIL in any letter case needs them so that it is not read as the missing value.
Form astringForm(std::string_view text) {
  if (text.empty() || detail::equalsIgnoringCase(text, "NIL")) return stringForm(text);
  bool atom = true;
  for (char c : text) atom = atom && (isAtomChar(c) || c == ']');
  return atom ? Form::atom : stringForm(text);
}

}  // namespace

// Runs the parts together, which drops the information where a sender has to pause.
std::string EncodedCommand::joined() const {
  std::string out;
  for (const auto& part : parts) out += part.bytes;
  return out;
}

CommandBuilder::CommandBuilder(std::string_view tag, EncoderOptions options) : options_(options) {
  if (tag.empty()) throw EncodeError("command tag is empty");
  for (char c : tag) {
    // '+' is refused because a server line that starts with it is a continuation request, not the
    // answer to a tag.
    if ((!isAtomChar(c) && c != ']') || c == '+') throw EncodeError("command tag has a character outside ASTRING-CHAR");
  }
  command_.tag = std::string(tag);
  current_ = command_.tag;
  needSpace_ = true;
}

// Writes the space owed by the previous item and notes that the next item owes one. openList()
// clears the note, so the first item follows "(" directly: two flags give "(\Seen \Draft)".
void CommandBuilder::separate() {
  if (needSpace_) current_ += ' ';
  needSpace_ = true;
}

CommandBuilder& CommandBuilder::word(std::string_view keyword) {
  if (keyword.empty()) throw EncodeError("command word is empty");
  for (char c : keyword) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '=' || c == '_';
    if (!ok) throw EncodeError("command word has a character that is not a letter, digit, '-', '.', '=' or '_'");
  }
  // The checks come before this call, so a rejected word leaves the text built so far unchanged.
  separate();
  current_ += keyword;
  return *this;
}

// For ready-made syntax that word() would refuse, such as text with spaces, parentheses or
// brackets. Quotes and braces are kept out, so no string or literal can begin here unnoticed.
CommandBuilder& CommandBuilder::token(std::string_view syntax) {
  if (syntax.empty()) throw EncodeError("protocol token is empty");
  for (char c : syntax) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '{' || c == '}')
      throw EncodeError("protocol token has a control, 8-bit, quote or brace character");
  }
  separate();
  current_ += syntax;
  return *this;
}

void CommandBuilder::writeQuoted(std::string_view text) {
  current_ += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') current_ += '\\';
    current_ += c;
  }
  current_ += '"';
}

// For "hello" with no literal option, the text up to "{5}" and its line break becomes a part
// marked true, and the five bytes open the next part after the server's go-ahead. With
// literalPlus, or literalMinus and at most 4096 bytes, "{5+}" is written and everything stays in
// one part.
void CommandBuilder::writeLiteral(std::string_view bytes) {
  bool synchronising = !(options_.literalPlus || (options_.literalMinus && bytes.size() <= kLiteralMinusLimit));
  current_ += '{';
  current_ += std::to_string(bytes.size());
  if (!synchronising) current_ += '+';
  current_ += "}\r\n";
  if (synchronising) {
    command_.parts.push_back(CommandPart{std::move(current_), true});
    current_.clear();
  }
  current_ += bytes;
}

CommandBuilder& CommandBuilder::astring(std::string_view text) {
  if (hasNul(text)) throw EncodeError("string argument contains a NUL byte");
  separate();
  switch (astringForm(text)) {
    case Form::atom:
      current_ += text;
      break;
    case Form::quoted:
      writeQuoted(text);
      break;
    case Form::literal:
      writeLiteral(text);
      break;
  }
  return *this;
}

CommandBuilder& CommandBuilder::string(std::string_view text) {
  if (hasNul(text)) throw EncodeError("string argument contains a NUL byte");
  separate();
  if (stringForm(text) == Form::quoted)
    writeQuoted(text);
  else
    writeLiteral(text);
  return *this;
}

CommandBuilder& CommandBuilder::nstring(const std::optional<std::string>& text) {
  if (!text) {
    separate();
    current_ += "NIL";
    return *this;
  }
  return string(*text);
}

// INBOX is the one mailbox name without regard to case, so "inbox" and "Inbox" both go out as
// INBOX; other names keep their spelling.
CommandBuilder& CommandBuilder::mailbox(std::string_view name) {
  if (detail::equalsIgnoringCase(name, "INBOX")) return astring("INBOX");
  return astring(name);
}

CommandBuilder& CommandBuilder::listMailbox(std::string_view pattern) {
  if (hasNul(pattern)) throw EncodeError("list pattern contains a NUL byte");
  bool atom = !pattern.empty();
  // '%' and '*' are wildcards here and may stay unquoted, unlike in astring(). An empty pattern is
  // sent as "".
  for (char c : pattern) atom = atom && (isAtomChar(c) || c == ']' || c == '%' || c == '*');
  if (!atom) return string(pattern);
  separate();
  current_ += pattern;
  return *this;
}

CommandBuilder& CommandBuilder::literal(std::string_view bytes) {
  if (hasNul(bytes)) throw EncodeError("literal contains a NUL byte");
  separate();
  writeLiteral(bytes);
  return *this;
}

CommandBuilder& CommandBuilder::number(std::uint64_t value) {
  separate();
  current_ += std::to_string(value);
  return *this;
}

CommandBuilder& CommandBuilder::sequenceSet(const SequenceSet& set) {
  if (set.empty()) throw EncodeError("sequence set is empty");
  for (const auto& range : set.ranges) {
    if (range.first == 0 || range.last == 0) throw EncodeError("sequence set contains 0");
  }
  separate();
  current_ += set.toWire();
  return *this;
}

CommandBuilder& CommandBuilder::flag(std::string_view flag) {
  std::string_view atom = flag;
  // The leading backslash of a system flag is set aside for the check only, and the flag is
  // written with it. A lone backslash counts as empty.
  if (!atom.empty() && atom.front() == '\\') atom.remove_prefix(1);
  if (atom.empty()) throw EncodeError("flag is empty");
  for (char c : atom) {
    if (!isAtomChar(c)) throw EncodeError("flag has a character outside ATOM-CHAR");
  }
  separate();
  current_ += flag;
  return *this;
}

CommandBuilder& CommandBuilder::flagList(const std::vector<std::string>& flags) {
  openList();
  for (const auto& f : flags) flag(f);
  return closeList();
}

CommandBuilder& CommandBuilder::dateTime(const InternalDate& date) {
  // The fields can be set one by one, so they are put through make() again before being written.
  if (!InternalDate::make(date.year, date.month, date.day, date.hour, date.minute, date.second, date.zoneMinutes))
    throw EncodeError("date-time is not a valid date");
  separate();
  current_ += date.toWire();
  return *this;
}

CommandBuilder& CommandBuilder::openList() {
  separate();
  current_ += '(';
  needSpace_ = false;
  ++depth_;
  return *this;
}

CommandBuilder& CommandBuilder::closeList() {
  if (depth_ == 0) throw EncodeError("closing a list that was not opened");
  --depth_;
  current_ += ')';
  needSpace_ = true;
  return *this;
}

// Moves the command out, so the builder is used up afterwards. The last part is marked false:
// nothing waits behind it.
EncodedCommand CommandBuilder::finish() {
  if (depth_ != 0) throw EncodeError("command ends inside a list");
  current_ += "\r\n";
  command_.parts.push_back(CommandPart{std::move(current_), false});
  current_.clear();
  return std::move(command_);
}

EncodedCommand encodeAuthenticate(std::string_view tag, std::string_view mechanism,
                                  const std::optional<std::string>& initialResponse) {
  CommandBuilder builder(tag);
  builder.word("AUTHENTICATE").word(mechanism);
  // Base64 text may contain '+' and '/', which word() rejects, so it goes through token().
  if (initialResponse) {
    // RFC 4959: an empty initial response is sent as "=".
    builder.token(initialResponse->empty() ? std::string("=") : encodeBase64(*initialResponse));
  }
  return builder.finish();
}

std::string encodeContinuationResponse(std::string_view bytes) { return encodeBase64(bytes) + "\r\n"; }

// '*' is not Base64, which lets the server tell a cancelled exchange from a response.
std::string encodeAuthenticateCancel() { return "*\r\n"; }

EncodedCommand encodeIdle(std::string_view tag) { return CommandBuilder(tag).word("IDLE").finish(); }

std::string encodeDone() { return "DONE\r\n"; }

EncodedCommand encodeAppend(std::string_view tag, std::string_view mailbox, const std::vector<std::string>& flags,
                            const std::optional<InternalDate>& date, std::string_view message, EncoderOptions options) {
  // The grammar fixes the order mailbox, flags, date, message. An empty flag list is left out
  // instead of being written as "()".
  CommandBuilder builder(tag, options);
  builder.word("APPEND").mailbox(mailbox);
  if (!flags.empty()) builder.flagList(flags);
  if (date) builder.dateTime(*date);
  builder.literal(message);
  return builder.finish();
}

std::string TagGenerator::next() {
  ++counter_;
  char buffer[32];
  // Three digits are the minimum and not a limit: the first tag is A001, and A999 is followed by
  // A1000. The longest 64-bit value has 20 digits and fits the buffer.
  std::snprintf(buffer, sizeof buffer, "A%03llu", static_cast<unsigned long long>(counter_));
  return buffer;
}

}  // namespace tarnwick::imap
