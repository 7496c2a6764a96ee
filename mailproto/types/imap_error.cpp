/*
 * Builds IMAP errors and turns them into text for users and logs. Each error is a kind plus a
 * text, and some kinds also carry a COPYUID mapping, a charset list or two sizes. The factories
 * set these extras after the private constructor has run, and the three text methods then choose
 * their wording by kind. The description is also stored in the object, so a factory that changes
 * anything it depends on must rebuild it.
 */
#include "mailproto/types/imap_error.hpp"

#include "mailproto/types/detail/text_pieces.hpp"
#include "mailproto/types/detail/unicode.hpp"

namespace tarnwick {
namespace {

constexpr const char* defaultSuggestion = "Check the error details and try again.";

using detail::joined;

// The charsets of "BADCHARSET (a b)" or "BADCHARSET" alone (RFC 3501 section 7.1).
std::optional<std::vector<std::string>> badCharsetList(const std::string& code) {
  // Only the keyword is compared in upper case; the charsets are cut from the original code and
  // keep their spelling.
  const std::string upper = detail::asciiUppercased(code);
  const std::string keyword = "BADCHARSET";
  if (upper.compare(0, keyword.size(), keyword) != 0) return std::nullopt;
  std::string_view rest = std::string_view(code).substr(keyword.size());
  // The keyword must end here, so a longer word such as "BADCHARSETS" is not taken for it.
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '(') return std::nullopt;
  std::vector<std::string> charsets;
  std::string current;
  bool inQuotes = false;
  // Splits at blanks and parentheses outside quotes. For (UTF-8 "X Y") the blank after UTF-8 ends
  // the first name, the quotes are dropped while the blank between them is kept, and the closing
  // parenthesis ends the second name, giving UTF-8 and X Y.
  for (char c : rest) {
    if (c == '"') {
      inQuotes = !inQuotes;
      continue;
    }
    if (!inQuotes && (c == ' ' || c == '(' || c == ')')) {
      if (!current.empty()) charsets.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it must be cleared before the next name
      // is collected.
      current.clear();
      continue;
    }
    current += c;
  }
  // Keeps a last name that no separator follows, as in "BADCHARSET UTF-8".
  if (!current.empty()) charsets.push_back(std::move(current));
  return charsets;
}

}  // namespace

// The description is built once here because what() is noexcept and returns a pointer, which needs
// a string that lives as long as the error. At this point size_ and limit_ are still zero.
IMAPError::IMAPError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
  description_ = description();
}

// The charsets can be set after construction because description() doesn't read them; only
// failureReason() does.
IMAPError IMAPError::searchCharsetNotSupported(std::vector<std::string> supportedCharsets, std::string reason) {
  IMAPError e(Kind::searchCharsetNotSupported, std::move(reason));
  e.supportedCharsets_ = std::move(supportedCharsets);
  return e;
}

// The mapping is kept for the caller to reconcile the mailboxes. It isn't part of the description,
// so the stored text stays valid.
IMAPError IMAPError::moveFailedAfterPartialCompletion(CopyUID copyUID, std::string reason) {
  IMAPError e(Kind::moveFailedAfterPartialCompletion, std::move(reason));
  e.copyUID_ = std::move(copyUID);
  return e;
}

IMAPError IMAPError::moveFallbackFailedAfterCopy(CopyUID copyUID, std::string reason) {
  IMAPError e(Kind::moveFallbackFailedAfterCopy, std::move(reason));
  e.copyUID_ = std::move(copyUID);
  return e;
}

IMAPError IMAPError::appendLimitExceeded(std::int64_t size, std::int64_t limit) {
  IMAPError e(Kind::appendLimitExceeded, {});
  e.size_ = size;
  e.limit_ = limit;
  // The constructor described the error with both sizes at zero, so without this line what() would
  // report 0 bytes against a limit of 0.
  e.description_ = e.description();
  return e;
}

// With "Search", "NO", "BADCHARSET (UTF-8)" and "bad" the message is "Search failed: NO
// [BADCHARSET (UTF-8)] bad", and the error lists UTF-8. The code alone decides the kind; the
// command's name is not checked.
IMAPError IMAPError::failure(std::string_view command, std::string_view status,
                             const std::optional<std::string>& responseCode, std::string_view text) {
  std::string message = std::string(command) + " failed: " + std::string(status);
  if (responseCode) message += " [" + *responseCode + "]";
  message += " ";
  message += text;
  if (responseCode)
    if (auto charsets = badCharsetList(*responseCode))
      return searchCharsetNotSupported(std::move(*charsets), std::move(message));
  return commandFailed(std::move(message));
}

// With a COPYUID the error can say which messages were copied. Without one it can only report that
// the move may be partly done.
IMAPError IMAPError::moveFallbackFailure(const std::optional<CopyUID>& copyUID, std::string_view errorText) {
  std::string message = "COPY completed before fallback failed: " + std::string(errorText);
  if (copyUID) return moveFallbackFailedAfterCopy(*copyUID, std::move(message));
  return moveFailedAfterPossiblePartialCompletion(std::move(message));
}

// Called from the constructor, so it may read only members that are already initialised there. The
// switch has no default, which lets compilers warn when a new kind lacks a case.
std::string IMAPError::description() const {
  const std::string& s = text_;
  switch (kind_) {
    case Kind::greetingFailed:
      return "Greeting failed: " + s;
    case Kind::loginFailed:
      return "Login failed: " + s;
    case Kind::selectFailed:
      return "Select mailbox failed: " + s;
    case Kind::logoutFailed:
      return "Logout failed: " + s;
    case Kind::fetchFailed:
      return "Fetch failed: " + s;
    case Kind::connectionFailed:
      return "Connection failed: " + s;
    case Kind::invalidArgument:
      return "Invalid argument: " + s;
    case Kind::commandFailed:
      return "Command failed: " + s;
    case Kind::searchCharsetNotSupported:
      return "Search charset not supported: " + s;
    case Kind::createFailed:
      return "Create mailbox failed: " + s;
    case Kind::deleteFailed:
      return "Delete mailbox failed: " + s;
    case Kind::renameFailed:
      return "Rename mailbox failed: " + s;
    case Kind::copyFailed:
      return "Copy failed: " + s;
    case Kind::storeFailed:
      return "Store failed: " + s;
    case Kind::expungeFailed:
      return "Expunge failed: " + s;
    case Kind::moveFailed:
      return "Move failed: " + s;
    case Kind::moveFailedAfterPossiblePartialCompletion:
      return "Move may have partially completed before failing: " + s;
    case Kind::moveFailedAfterPartialCompletion:
      return "Move partially completed before failing: " + s;
    case Kind::moveFallbackFailedAfterCopy:
      return "Move fallback copied messages before failing: " + s;
    case Kind::malformedCopyUIDAfterTaggedOK:
      return "Command completed but returned untrusted COPYUID data: " + s;
    case Kind::commandNotSupported:
      return "Command not supported: " + s;
    case Kind::authFailed:
      return "Authentication failed: " + s;
    case Kind::unsupportedAuthMechanism:
      return "Unsupported authentication mechanism: " + s;
    case Kind::appendLimitExceeded:
      return "Append payload (" + std::to_string(size_) + " bytes) exceeds server APPENDLIMIT (" +
             std::to_string(limit_) + " bytes)";
    // This kind and the empty set have fixed sentences, as their factories pass no text.
    case Kind::timeout:
      return "Operation timed out";
    case Kind::emptyIdentifierSet:
      return "Empty identifier set provided";
  }
  // Reached only if kind_ holds a value outside the enumerators; it also gives the function a
  // return on every path.
  return s;
}

// Built afresh on each call, unlike the stored description, so it sees the charsets that a factory
// adds after construction.
std::string IMAPError::failureReason() const {
  const std::string& s = text_;
  switch (kind_) {
    case Kind::greetingFailed:
      return "Server did not provide a proper greeting: " + s;
    case Kind::loginFailed:
      return "Authentication with the IMAP server failed: " + s;
    case Kind::selectFailed:
      return "Could not select the requested mailbox: " + s;
    case Kind::logoutFailed:
      return "Failed to properly logout: " + s;
    case Kind::fetchFailed:
      return "Failed to fetch messages: " + s;
    case Kind::connectionFailed:
      return "Could not establish connection to the IMAP server: " + s;
    case Kind::invalidArgument:
      return "An invalid argument was provided: " + s;
    case Kind::commandFailed:
      return "The IMAP command failed to execute: " + s;
    case Kind::searchCharsetNotSupported:
      // A bare BADCHARSET code leads here, since it gives an empty list. Neither wording includes
      // the text, which stays available through text() and the description.
      if (supportedCharsets_.empty()) return "The server does not support the charset the search used";
      return "The server does not support the charset the search used; it supports " + joined(supportedCharsets_, ", ");
    case Kind::createFailed:
      return "Failed to create mailbox: " + s;
    case Kind::deleteFailed:
      return "Failed to delete mailbox: " + s;
    case Kind::renameFailed:
      return "Failed to rename mailbox: " + s;
    case Kind::copyFailed:
      return "Failed to copy messages: " + s;
    case Kind::storeFailed:
      return "Failed to store flags: " + s;
    case Kind::expungeFailed:
      return "Failed to expunge deleted messages: " + s;
    case Kind::moveFailed:
      return "Failed to move messages: " + s;
    case Kind::moveFailedAfterPossiblePartialCompletion:
      return "The server may have moved or copied messages before failing: " + s;
    case Kind::moveFailedAfterPartialCompletion:
      return "The server moved a verified subset of messages before failing: " + s;
    case Kind::moveFallbackFailedAfterCopy:
      return "The fallback created verified destination copies, but source state is unknown: " + s;
    case Kind::malformedCopyUIDAfterTaggedOK:
      return "The command completed, but its COPYUID mapping could not be trusted: " + s;
    case Kind::commandNotSupported:
      return "The requested command is not supported by the server: " + s;
    case Kind::authFailed:
      return "The IMAP authentication failed: " + s;
    case Kind::unsupportedAuthMechanism:
      return "The server does not support the requested authentication mechanism: " + s;
    case Kind::appendLimitExceeded:
      return "The message (" + std::to_string(size_) + " bytes) is too large for the server limit of " +
             std::to_string(limit_) + " bytes";
    case Kind::timeout:
      return "The operation took too long and timed out";
    case Kind::emptyIdentifierSet:
      return "An empty set of message identifiers was provided";
  }
  return s;
}

// Depends on the kind alone, except for commandFailed, where the text is searched as well.
std::string IMAPError::recoverySuggestion() const {
  switch (kind_) {
    case Kind::loginFailed:
      return "Verify your username and password.";
    case Kind::selectFailed:
      return "Make sure the mailbox exists and you have permission to access it.";
    case Kind::fetchFailed:
      return "Ensure you have selected a mailbox and have valid message identifiers.";
    case Kind::connectionFailed:
      return "Check your network connection and server settings.";
    case Kind::commandFailed:
      // failure() puts the server's words into the text, so a reply containing "not allowed now"
      // gets the advice to select a mailbox. The match is case-sensitive, and rewording messages
      // on the way here would break it.
      if (text_.find("not allowed now") != std::string::npos)
        return "Make sure to select a mailbox before performing this operation.";
      return defaultSuggestion;
    case Kind::searchCharsetNotSupported:
      return "Retry with a charset the server supports: US-ASCII-only search text for SEARCH, or a supported "
             "sortCharset for SORT.";
    // A plain move failure gets the same warning as a possibly partial one: repeating a move whose
    // outcome is unknown could act on messages twice.
    case Kind::moveFailed:
    case Kind::moveFailedAfterPossiblePartialCompletion:
      return "Do not retry. Refresh both mailboxes and reconcile their current state first.";
    case Kind::moveFailedAfterPartialCompletion:
      return "Do not retry blindly. Reconcile both mailboxes using the verified COPYUID mapping.";
    case Kind::moveFallbackFailedAfterCopy:
      return "Do not retry. Reconcile the destination copies using COPYUID and refresh the source mailbox.";
    case Kind::malformedCopyUIDAfterTaggedOK:
      return "Do not retry. The command completed; refresh the affected mailboxes before continuing.";
    case Kind::commandNotSupported:
      return "This operation may not be supported by your email provider.";
    case Kind::authFailed:
      return "Verify your OAuth credentials or request a fresh access token.";
    case Kind::unsupportedAuthMechanism:
      return "Check that your email provider supports XOAUTH2 for IMAP connections.";
    case Kind::timeout:
      return "Try again later when the server might be less busy.";
    // Kinds without advice of their own end here, among them the create, copy and store failures.
    // Because of this default, compilers normally give no warning when a new kind is left out.
    default:
      return defaultSuggestion;
  }
}

// The pointer must not be null, as std::rethrow_exception requires. Rethrowing is how the stored
// exception's type is recovered, and the IMAPError handler must stand before the std::exception
// one because it is the derived class.
std::string describeError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const IMAPError& e) {
    return e.description();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace tarnwick
