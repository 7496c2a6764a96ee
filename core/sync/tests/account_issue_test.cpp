/*
 * Checks how a failure turns into words for the user: an exception is reduced to a kind, a cause
 * and a sentence about an account, and a failed trial login to a reading and a sentence of its
 * own. No server takes part; small helpers build the account and pack error objects into exception
 * pointers. The larger tests are tables that pair an error with its expected result. Two questions
 * run through them: whether an error's type and code decide or its words do, and which sentence
 * wins when several could fit.
 */
#include "core/sync/account_issue.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/accounts/account_errors.hpp"
#include "core/support/http_client.hpp"
#include "core/sync/sync_errors.hpp"
#include "mailproto/net/errors.hpp"
#include "mailproto/types/imap_error.hpp"

namespace quenvale {
namespace account_issue_test {

using Kind = AccountIssue::Kind;
using Cause = AccountIssue::Cause;
using tarnwick::net::ChannelError;

// The id, address and host come back word for word in the expected sentences and ids, so changing
// one here breaks those. The port is a parameter because the sentences treat it in two ways: 993
// and 143 read as "the default ports", while 1143 is named by its number.
Account account(std::int64_t port = 993) {
  Account a;
  a.id = 7;
  a.email = "ada@example.org";
  a.imapHost = "imap.example.org";
  a.imapPort = port;
  return a;
}

// Takes the error by value, so E is the concrete type the caller built and the pointer holds
// exactly that type. Code that rethrows the pointer can then choose its catch clause by type; a
// parameter of a base class would slice the object down to the base.
template <typename E>
std::exception_ptr error(E e) {
  return std::make_exception_ptr(std::move(e));
}

// The errno value goes in as a code of the generic category, so the cause can be told from the
// number without reading the text. "socket" is just the prefix of what().
std::exception_ptr posix(int code) { return error(std::system_error(code, std::generic_category(), "socket")); }

// An error that carries another one underneath, as std::throw_with_nested makes it.
std::exception_ptr wrapped(const std::exception_ptr& inner, const std::string& text) {
  // Two try blocks are needed: throw_with_nested captures the exception being handled at that
  // moment, so the inner error must first be thrown and caught. The outer block then catches the
  // combined object, which is both a runtime_error with the new text and the holder of the inner
  // error.
  try {
    try {
      std::rethrow_exception(inner);
    } catch (...) {
      std::throw_with_nested(std::runtime_error(text));
    }
  } catch (...) {
    // The returned pointer shares ownership of the exception object, so the object outlives this
    // handler.
    return std::current_exception();
  }
  // No path gets here, because the inner block always leaves by an exception. A null inner pointer
  // is not allowed, since rethrow_exception requires a real one.
  return nullptr;
}

// Goes through the sources of a kind in turn: typed errors, words in a plain error, errors that
// fit neither, and a kind given directly.
TEST(AccountIssueTest, KindAndMessageFromTheError) {
  const AccountIssue missing(account(), error(SyncError::missingPassword("ada@example.org")));
  EXPECT_EQ(missing.kind, Kind::missingCredentials);
  EXPECT_EQ(missing.message, "No password in the Keychain for ada@example.org");
  EXPECT_TRUE(missing.needsSignIn());
  EXPECT_EQ(missing.explanation(),
            "There’s no password for “ada@example.org” on this device. Sign in again to continue.");

  // A runtime_error has no code and no telling type, so the kind can come from its words alone.
  // The cause stays empty: a refused password is no network condition.
  const AccountIssue refused(account(), error(std::runtime_error("535 5.7.8 Error: authentication failed")));
  EXPECT_EQ(refused.kind, Kind::authenticationFailed);
  EXPECT_FALSE(refused.cause.has_value());
  EXPECT_TRUE(refused.needsSignIn());
  EXPECT_EQ(refused.explanation(),
            "The server “imap.example.org” didn’t accept the password or sign-in for “ada@example.org”.");

  // No single word is common to the four texts, so each needs its own recognition: a bracketed
  // response code, two plain phrases and an OAuth error code.
  for (const char* text : {"NO [AUTHENTICATIONFAILED] Authentication failed.", "Invalid credentials (Failure)",
                           "invalid_grant", "Username and password not accepted"}) {
    EXPECT_EQ(AccountIssue(account(), error(std::runtime_error(text))).kind, Kind::authenticationFailed) << text;
  }
  // A refused sign-in of the protocol library, whatever words the server chose.
  EXPECT_EQ(AccountIssue(account(), error(tarnwick::IMAPError::authFailed("NO token expired"))).kind,
            Kind::authenticationFailed);
  // A NO to a fetch is a refusal as well, but not of the credentials, so it must not send the user
  // to sign in.
  EXPECT_EQ(AccountIssue(account(), error(tarnwick::IMAPError::fetchFailed("NO try later"))).kind, Kind::other);
  // Any failure of the OAuth client asks for a new sign-in.
  EXPECT_EQ(AccountIssue(account(), error(OAuthError::tokenRequest("HTTP 500"))).kind, Kind::authenticationFailed);
  // Other sync errors and errors of unknown types are no sign-in matter.
  const AccountIssue other(account(), error(SyncError::missingAttachment()));
  EXPECT_EQ(other.kind, Kind::other);
  EXPECT_FALSE(other.needsSignIn());
  // A thrown int does not derive from std::exception, so a handler for standard exceptions misses
  // it. The issue must still get a kind and the general sentence.
  const AccountIssue unknown(account(), std::make_exception_ptr(42));
  EXPECT_EQ(unknown.kind, Kind::other);
  EXPECT_FALSE(unknown.cause.has_value());
  EXPECT_EQ(unknown.explanation(), "Pelwyn couldn’t connect to the server “imap.example.org”.");

  // This constructor is given the kind and message and sees no exception, so there is nothing to
  // derive a cause from.
  const AccountIssue plain(account(), Kind::authenticationFailed, "refused");
  EXPECT_EQ(plain.message, "refused");
  EXPECT_FALSE(plain.cause.has_value());
}

// The cause rests on codes and error kinds rather than on loose words: ECONNREFUSED as a code
// gives refused, while a runtime_error saying "Connection refused" gives no cause.
TEST(AccountIssueTest, CauseOfAnError) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::optional<Cause> cause;
  };
  // An empty cause means that nothing definite is known, as for a channel that failed to connect
  // without giving a code. The same errno value has to be understood in both the generic and the
  // system category, which compare unequal as plain error codes. The wrapped rows require
  // following the nested errors to the bottom: outer, then inner, then ETIMEDOUT gives timedOut.
  const std::vector<Case> cases{
      {"broken pipe", posix(EPIPE), Cause::closed},
      {"reset", posix(ECONNRESET), Cause::closed},
      {"not connected", posix(ENOTCONN), Cause::closed},
      {"network down", posix(ENETDOWN), Cause::offline},
      {"unreachable", posix(ENETUNREACH), Cause::offline},
      {"host unreachable", posix(EHOSTUNREACH), Cause::offline},
      {"timed out", posix(ETIMEDOUT), Cause::timedOut},
      {"refused", posix(ECONNREFUSED), Cause::refused},
      {"system category", error(std::system_error(ECONNREFUSED, std::system_category())), Cause::refused},
      {"errno outside the table", posix(EADDRNOTAVAIL), std::nullopt},
      {"refused underneath another error", wrapped(posix(ECONNREFUSED), "IMAP connect failed"), Cause::refused},
      {"two levels down", wrapped(wrapped(posix(ETIMEDOUT), "inner"), "outer"), Cause::timedOut},
      {"channel connect with its code",
       error(ChannelError(ChannelError::Kind::connectFailed, "connect",
                          std::make_error_code(std::errc::connection_refused))),
       Cause::refused},
      {"channel name lookup",
       error(ChannelError(ChannelError::Kind::connectFailed, "resolve", asio::error::host_not_found)),
       Cause::unknownHost},
      {"channel connect without a code", error(ChannelError(ChannelError::Kind::connectFailed, "connect")),
       std::nullopt},
      {"channel time-out", error(ChannelError(ChannelError::Kind::connectTimeout, "slow")), Cause::timedOut},
      {"certificate", error(ChannelError(ChannelError::Kind::tlsCertificateRejected, "chain")), Cause::certificate},
      {"handshake", error(ChannelError(ChannelError::Kind::tlsHandshakeFailed, "alert")), Cause::certificate},
      {"closed channel", error(ChannelError(ChannelError::Kind::ioOnClosedChannel, "closed")), Cause::closed},
      {"http time-out", error(HTTPError(HTTPError::Kind::timedOut, "slow")), Cause::timedOut},
      {"http tls", error(HTTPError(HTTPError::Kind::tls, "bad")), Cause::certificate},
      {"http transport", error(HTTPError(HTTPError::Kind::transport, "x")), std::nullopt},
      {"text alone", error(std::runtime_error("Connection refused")), std::nullopt},
      {"imap connection lost",
       error(tarnwick::IMAPError::connectionFailed("Connection closed before command completed")), Cause::closed},
      {"imap bye", error(tarnwick::IMAPError::connectionFailed("Server terminated connection: shutting down")),
       Cause::closed},
      {"imap time-out", error(tarnwick::IMAPError::timeout()), Cause::timedOut},
      {"imap answer naming a folder",
       error(tarnwick::IMAPError::selectFailed("NO Mailbox doesn't exist: Closed deals")), std::nullopt},
      {"imap answer naming another", error(tarnwick::IMAPError::commandFailed("NO Geoffrey: broken pipe, eof")),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(AccountIssue::causeOf(c.error), c.cause) << c.name;
  // The constructor has to store the same reading that causeOf() gives when called alone.
  EXPECT_EQ(AccountIssue(account(), posix(ECONNRESET)).cause, Cause::closed);
}

// Builds each issue from a message and a cause directly, so a failure here points at explanation()
// and not at the reading of exceptions.
TEST(AccountIssueTest, ExplanationOfNetworkProblems) {
  struct Case {
    const char* message;
    std::optional<Cause> cause;
    std::int64_t port;
    const char* explanation;
  };
  // A message of "x" matches no network word, so the cause alone picks the sentence; a row without
  // a cause leaves the choice to the words. "read timed out" together with closed offers both and
  // must give the time-out sentence. The expected texts hold typographic quotes and apostrophes,
  // which a plain ASCII quote would not match.
  const std::vector<Case> cases{
      {"Operation timed out", std::nullopt, 993,
       "Connections to the server “imap.example.org” on the default ports timed out."},
      {"x", Cause::timedOut, 1143, "Connections to the server “imap.example.org” on port 1143 timed out."},
      // The time-out line comes before the closed line.
      {"read timed out", Cause::closed, 143,
       "Connections to the server “imap.example.org” on the default ports timed out."},
      {"getaddrinfo: NXDOMAIN", std::nullopt, 993,
       "The server “imap.example.org” can’t be found. Check the server name in Settings › Accounts, or your internet "
       "connection."},
      {"No route to host", std::nullopt, 993,
       "Pelwyn can’t reach the internet, so it can’t connect to “imap.example.org”."},
      {"x", Cause::refused, 993, "The server “imap.example.org” refused the connection on the default ports."},
      {"x", Cause::refused, 1143, "The server “imap.example.org” refused the connection on port 1143."},
      {"TLS alert", std::nullopt, 993,
       "Pelwyn couldn’t make a secure connection to the server “imap.example.org”: its certificate or security "
       "settings weren’t accepted."},
      // Words alone never say the connection closed: a NO about a folder "Closed deals" or
      // "Geoffrey" is the server's answer.
      {"unexpected EOF", std::nullopt, 993, "Pelwyn couldn’t connect to the server “imap.example.org”."},
      {"Select failed: NO Mailbox doesn't exist: Closed deals", std::nullopt, 993,
       "Pelwyn couldn’t connect to the server “imap.example.org”."},
      {"Select failed: NO Mailbox doesn't exist: Geoffrey", std::nullopt, 993,
       "Pelwyn couldn’t connect to the server “imap.example.org”."},
      {"x", Cause::closed, 993, "The server “imap.example.org” closed the connection."},
      {"BAD command", std::nullopt, 993, "Pelwyn couldn’t connect to the server “imap.example.org”."},
  };
  for (const Case& c : cases) {
    AccountIssue issue(account(c.port), Kind::other, c.message);
    // The constructor leaves the cause empty, so the row's value is put in afterwards;
    // explanation() works from the fields as they are when it is called.
    issue.cause = c.cause;
    EXPECT_EQ(issue.explanation(), c.explanation) << c.message;
  }
}

// A server's NO quotes mailbox names: a folder called "Offline", "TLS certificates", "Timeout log"
// or "Unknown host list" names no network condition. The same words in a connection's failure do.
TEST(AccountIssueTest, AServersAnswerIsNotReadForNetworkWords) {
  const std::string fallback = "Pelwyn couldn’t connect to the server “imap.example.org”.";
  // Each folder name contains words that would pick a network sentence if the answer were searched
  // for them: "Timeout log" would read as a time-out.
  for (const char* folder : {"Offline", "TLS certificates", "Timeout log", "Unknown host list", "Connection refused"}) {
    SCOPED_TRACE(folder);
    const std::string text = std::string("NO Mailbox doesn't exist: ") + folder;
    // Both kinds carry a server's reply to a command, so both must set serverAnswered and end in
    // the general sentence.
    for (const auto& answer : {std::make_exception_ptr(tarnwick::IMAPError::selectFailed(text)),
                               std::make_exception_ptr(tarnwick::IMAPError::commandFailed(text))}) {
      const AccountIssue issue(account(993), answer);
      EXPECT_TRUE(issue.serverAnswered);
      EXPECT_EQ(issue.explanation(), fallback);
    }
  }
  // The counter-example: a lost connection is no reply from the server, so "timed out" is read and
  // chooses the sentence.
  const AccountIssue lost(account(993), std::make_exception_ptr(tarnwick::IMAPError::connectionFailed("timed out")));
  EXPECT_FALSE(lost.serverAnswered);
  EXPECT_EQ(lost.explanation(), "Connections to the server “imap.example.org” on the default ports timed out.");
}

// The host looks like a positional placeholder for a second value. If the text were scanned again
// after the host went in, "%2$s" would turn into the port and the sentence would name
// "1143.example". Port 1143 is used so that there is a second value to confuse it with.
TEST(AccountIssueTest, ValuesFromTheAccountAreNeverReadAsPlaceholders) {
  Account odd = account(1143);
  odd.imapHost = "%2$s.example";
  // An account that was never stored has no id; the issue then reports 0 instead of failing.
  odd.id.reset();
  AccountIssue issue(odd, Kind::other, "timeout");
  EXPECT_EQ(issue.explanation(), "Connections to the server “%2$s.example” on port 1143 timed out.");
  EXPECT_EQ(issue.id(), 0);
  EXPECT_EQ(AccountIssue(account(), Kind::other, "").id(), 7);
}

// Each row gives the server, the step and the underlying error, and expects two flags and a
// sentence. The flags are never both true; when both are false, as for "BAD unknown command", the
// sentence quotes the error's own text.
TEST(LoginErrorTest, DescriptionByTheStepAndTheUnderlyingError) {
  using Step = LoginError::Step;
  using tarnwick::IMAPError;
  const auto plain = [](const char* text) { return std::make_exception_ptr(std::runtime_error(text)); };
  const std::string wrongPassword = "The incoming (IMAP) server rejected the user name or password.";
  // A failed certificate check gets this kind of sentence too, because it counts as a connection
  // failure; hence the mention of security beside name and port.
  const std::string unreachable =
      "Could not reach the incoming (IMAP) server. Check the server name, port and security.";
  struct Case {
    LoginError::Stage stage;
    Step step;
    std::exception_ptr underlying;
    bool authentication;
    bool connection;
    std::string description;
  };
  const std::vector<Case> cases{
      // While connecting no credentials were sent: host names and the library's words that look
      // like those of a sign-in are still a server out of reach.
      {LoginError::Stage::imap, Step::connecting,
       std::make_exception_ptr(ChannelError(ChannelError::Kind::connectFailed,
                                            "cannot resolve imap.nowhere.invalid:993: Host not found (authoritative)",
                                            asio::error::host_not_found)),
       false, true, unreachable},
      {LoginError::Stage::imap, Step::connecting,
       std::make_exception_ptr(ChannelError(ChannelError::Kind::connectTimeout,
                                            "connect to login.example.com:993 timed out after 10000 ms")),
       false, true, unreachable},
      {LoginError::Stage::smtp, Step::connecting, plain("connect to auth.example.com:465 failed: No route to host"),
       false, true, "Could not reach the outgoing (SMTP) server. Check the server name, port and security."},
      {LoginError::Stage::imap, Step::connecting, plain("Greeting failed: * BYE login service unavailable"), false,
       true, unreachable},
      // Signing in: the protocol library's kind first, whatever its text holds.
      {LoginError::Stage::imap, Step::signingIn,
       std::make_exception_ptr(IMAPError::loginFailed("NO [AUTHENTICATIONFAILED] nope")), true, false, wrongPassword},
      {LoginError::Stage::imap, Step::signingIn,
       std::make_exception_ptr(IMAPError::connectionFailed("Server terminated connection: * BYE invalid login state")),
       false, true, unreachable},
      {LoginError::Stage::imap, Step::signingIn, std::make_exception_ptr(IMAPError::timeout()), false, true,
       unreachable},
      {LoginError::Stage::imap, Step::signingIn,
       std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::connection_reset), "login")), false,
       true, unreachable},
      // Other errors of a sign-in by their words, those of credentials first.
      {LoginError::Stage::smtp, Step::signingIn, plain("SMTP authentication failed: 535 5.7.8 host said no"), true,
       false, "The outgoing (SMTP) server rejected the user name or password."},
      {LoginError::Stage::imap, Step::signingIn, plain("Connection refused"), false, true, unreachable},
      {LoginError::Stage::smtp, Step::signingIn, plain("certificate verify failed"), false, true,
       "Could not reach the outgoing (SMTP) server. Check the server name, port and security."},
      {LoginError::Stage::imap, Step::signingIn, plain("BAD unknown command"), false, false,
       "The incoming (IMAP) server returned an error: BAD unknown command"},
  };
  for (const Case& c : cases) {
    const LoginError e(c.stage, c.step, c.underlying);
    // The rows have no names, so the underlying error's text identifies the failing one.
    EXPECT_EQ(e.isAuthentication(), c.authentication) << errorDescription(c.underlying);
    EXPECT_EQ(e.isConnection(), c.connection) << errorDescription(c.underlying);
    EXPECT_EQ(e.description(), c.description);
    // what() returns the text stored at construction and description() looks it up anew. They
    // agree here because the language does not change in between.
    EXPECT_STREQ(e.what(), c.description.c_str());
  }
  // With a std::string on one side the comparison is by content; two char pointers would be
  // compared by address.
  EXPECT_EQ(SyncError::missingAccount().what(), std::string("Account not found"));
  EXPECT_EQ(SyncError::unreadableAttachment().what(), std::string("The attachment's data couldn't be read"));
}

}  // namespace account_issue_test
}  // namespace quenvale
