#pragma once
// IMAPSession: the one door to an account's IMAP server. It connects and logs in lazily, keeps
// the logged-in server object for later operations, runs the operations handed to it strictly one
// after another in call order, and after a connection-type failure drops the server and, where
// the caller allows it, runs the operation once more on a fresh connection.
//
// The session is generic over the server object (`Server`): anything that offers
//   asio::awaitable<void> connect();
//   bool isConnected() const;
//   asio::awaitable<void> login(const std::string& username, const std::string& password);
//   asio::awaitable<void> authenticateXOAUTH2(const std::string& email, const std::string& accessToken);
//   void setXOAUTH2AccessTokenProvider(const std::string& email, AccessTokenProvider provider);
//   asio::awaitable<void> disconnect();
// and is made by a factory from IMAPServerSettings. The IMAP server object of the protocol
// library fills this place; tests use a scripted one.
//
// All state lives on the session's strand. Operations run as tasks of their own on that strand,
// chained through `tail`: each waits for the previous one to end (whatever its outcome), so a
// failed operation does not stop the chain, and a caller that stops waiting does not cancel its
// operation. This header pulls in Asio: include it only where sessions are used.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/accounts/login_credential.hpp"
#include "core/accounts/open_once_gate.hpp"
#include "core/model/account.hpp"
#include "mailproto/smtp/transport_security.hpp"

namespace quenvale {

/// The transport security of an IMAP or SMTP connection: the protocol library's own.
using MailTransportSecurity = tarnwick::MailTransportSecurity;

/// How a session's server object is made: every connection verifies certificates fully, with at
/// least TLS 1.2, on one event-loop thread, with a response buffer of 1 MiB and the parser's
/// default limits.
struct IMAPServerSettings {
  std::string host;
  std::int64_t port = 993;
  MailTransportSecurity security = MailTransportSecurity::implicitTLS;
  bool fullCertificateVerification = true;
  int minimumTLSVersion = 12;  ///< TLS 1.2
  int numberOfThreads = 1;
  std::size_t responseBufferLimit = 1024 * 1024;
};

/// A source of fresh access tokens for re-authentication.
using AccessTokenProvider = std::function<asio::awaitable<std::string>()>;
/// Asked at every login and every XOAUTH2 re-authentication; may be called many times.
using CredentialSource = std::function<asio::awaitable<LoginCredential>()>;

struct IMAPSessionLogin {
  std::string host;
  std::int64_t port = 993;
  MailTransportSecurity security = MailTransportSecurity::implicitTLS;
  CredentialSource credential;

  /// The account's IMAP server: tls -> implicitTLS, startTLS -> startTLS, none -> plainText.
  static IMAPSessionLogin forAccount(const Account& account, CredentialSource credential) {
    MailTransportSecurity security = MailTransportSecurity::implicitTLS;
    if (account.imapSecurity == ConnectionSecurity::startTLS) security = MailTransportSecurity::startTLS;
    if (account.imapSecurity == ConnectionSecurity::none) security = MailTransportSecurity::plainText;
    return {account.imapHost, account.imapPort, security, std::move(credential)};
  }
};

/// True when the connection is gone and worth redialling: it could not be made, broke, timed out,
/// the server ended the session (BYE) or sent what could not be used. Decided by the error's type
/// and kind, never by its text: a NO that names a folder "Closed deals" keeps the server.
bool isConnectionError(std::exception_ptr error);

/// A credential source over a (blocking) resolver: each call runs `resolve` on `blockingPool`, so
/// the session's strand never waits on the secret store or a token request, and resumes the
/// caller on its own executor with the credential or the failure.
inline CredentialSource blockingCredentialSource(std::function<LoginCredential()> resolve,
                                                 asio::any_io_executor blockingPool) {
  return [resolve = std::move(resolve), blockingPool]() -> asio::awaitable<LoginCredential> {
    auto work = [resolve]() -> asio::awaitable<LoginCredential> { co_return resolve(); };
    co_return co_await asio::co_spawn(blockingPool, std::move(work), asio::use_awaitable);
  };
}

template <class Server>
class IMAPSession : public std::enable_shared_from_this<IMAPSession<Server>> {
 public:
  using ServerFactory = std::function<std::shared_ptr<Server>(const IMAPServerSettings&)>;

  static std::shared_ptr<IMAPSession> make(asio::any_io_executor executor, IMAPSessionLogin login,
                                           ServerFactory factory) {
    return std::shared_ptr<IMAPSession>(new IMAPSession(std::move(executor), std::move(login), std::move(factory)));
  }

  /// Runs `operation` on the logged-in server after every operation handed in before it.
  template <class Operation>
  auto withServer(bool retry, Operation operation)
      -> asio::awaitable<typename std::invoke_result_t<Operation, Server&>::value_type> {
    using T = typename std::invoke_result_t<Operation, Server&>::value_type;
    auto self = this->shared_from_this();
    // The task runs on the strand from its first step: it takes its place at the end of the chain
    // before anything else can run there, so operations keep the order in which they reached the
    // strand, whatever thread the callers run on.
    auto task = [self, retry, operation = std::move(operation)]() mutable -> asio::awaitable<T> {
      auto previous = self->tail_;
      auto done = std::make_shared<Gate>(self->strand_);
      self->tail_ = done;
      struct Opener {
        std::shared_ptr<Gate> gate;
        ~Opener() { gate->open(); }
      } opener{done};
      if (previous) co_await previous->wait();
      co_return co_await self->template run<T>(retry, operation);
    };
    // A named awaitable, not a temporary inside the co_await: GCC 12 destroys a temporary
    // argument of a call inside a co_await expression twice.
    auto running = asio::co_spawn(strand_, std::move(task), asio::use_awaitable);
    co_return co_await std::move(running);
  }

  /// A connected, logged-in server: the current one while it is connected, else a new one.
  asio::awaitable<std::shared_ptr<Server>> server() {
    auto self = this->shared_from_this();
    auto body = [self]() -> asio::awaitable<std::shared_ptr<Server>> { co_return co_await self->serverOnStrand(); };
    auto running = asio::co_spawn(strand_, std::move(body), asio::use_awaitable);
    co_return co_await std::move(running);
  }

  /// Ends the use of the current server; the next operation connects again. Never throws.
  asio::awaitable<void> close() { co_await disconnect(); }

  /// Drops the current server (disconnecting it, errors ignored). Never throws.
  asio::awaitable<void> disconnect() {
    auto self = this->shared_from_this();
    auto body = [self]() -> asio::awaitable<void> { co_await self->disconnectOnStrand(); };
    auto running = asio::co_spawn(strand_, std::move(body), asio::use_awaitable);
    co_await std::move(running);
  }

  /// The server of the last successful login, if any (for tests and diagnostics).
  std::shared_ptr<Server> currentServer() const { return server_; }

 private:
  asio::awaitable<std::shared_ptr<Server>> serverOnStrand() {
    if (server_ && server_->isConnected()) co_return server_;
    IMAPServerSettings settings{login_.host, login_.port, login_.security};
    std::shared_ptr<Server> fresh = factory_(settings);
    co_await fresh->connect();
    LoginCredential credential = co_await login_.credential();
    // Arguments are named objects that outlive each co_await (no temporaries, see withServer).
    if (const auto* password = credential.asPassword()) {
      co_await fresh->login(password->username, password->password);
    } else {
      const auto& oauth = *credential.asXOAuth2();
      co_await fresh->authenticateXOAUTH2(oauth.email, oauth.accessToken);
      CredentialSource source = login_.credential;
      fresh->setXOAUTH2AccessTokenProvider(oauth.email, [source]() -> asio::awaitable<std::string> {
        LoginCredential again = co_await source();
        if (const auto* token = again.asXOAuth2()) co_return token->accessToken;
        co_return std::string();
      });
    }
    server_ = fresh;
    co_return fresh;
  }

  asio::awaitable<void> disconnectOnStrand() {
    std::shared_ptr<Server> current = server_;
    if (!current) co_return;
    try {
      co_await current->disconnect();
    } catch (...) {
    }
    if (server_ == current) server_.reset();
  }

  // Opens once; waiters before or after the opening go on.
  using Gate = OpenOnceGate;

  IMAPSession(asio::any_io_executor executor, IMAPSessionLogin login, ServerFactory factory)
      : strand_(asio::make_strand(std::move(executor))), login_(std::move(login)), factory_(std::move(factory)) {}

  template <class T, class Operation>
  asio::awaitable<T> run(bool retry, Operation& operation) {
    std::shared_ptr<Server> current = co_await serverOnStrand();  // a failure here is final
    std::exception_ptr failure;
    try {
      co_return co_await operation(*current);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!isConnectionError(failure)) std::rethrow_exception(failure);
    co_await disconnectOnStrand();
    if (!retry) std::rethrow_exception(failure);
    std::shared_ptr<Server> again = co_await serverOnStrand();
    co_return co_await operation(*again);
  }

  asio::strand<asio::any_io_executor> strand_;
  IMAPSessionLogin login_;
  ServerFactory factory_;
  std::shared_ptr<Server> server_;
  std::shared_ptr<Gate> tail_;
};

}  // namespace quenvale
