#pragma once
// APIServer: the local API on the loopback interface. It owns the HTTP server and the MCP
// server of the current run, registers the routes ("/health", "/pair", "/mcp") and reports its
// state to the application through callbacks.
//
// An actor: start, stop and every change of state run on its strand, one at a time between
// suspension points. Route handlers run concurrently on the HTTP server's connections and never
// enter the actor; they share only what was captured when the routes were registered.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/http/http_server.hpp"
#include "api/server/pairing.hpp"
#include "api/server/tool_set.hpp"
#include "api/service/mail_service.hpp"

namespace mailapi {

class MCPServer;
class AuditRecorder;
class ClientStrands;

class APIServer : public std::enable_shared_from_this<APIServer> {
 public:
  static constexpr int defaultPort = 8765;

  struct State {
    enum class Kind { running, failed, stopped };
    Kind kind = Kind::stopped;
    int port = 0;         ///< running
    std::string message;  ///< failed: for the user
    static State running(int port) { return {Kind::running, port, {}}; }
    static State failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
    static State stopped() { return {}; }
    bool operator==(const State&) const = default;
  };

  using OnStateChange = std::function<asio::awaitable<void>(State)>;
  /// Told of a token that matched no client; the text is the calling app's name or empty.
  using OnRejected = std::function<asio::awaitable<void>(std::string)>;
  /// Asks the user whether the named app may connect; the new client's token, or nothing. A
  /// question not answered within the pairing time limit is cancelled (its awaited operations
  /// end with operation_aborted) and counts as refused.
  using OnPairRequest = std::function<asio::awaitable<std::optional<std::string>>(std::string)>;

  struct Options {
    /// Settings of the HTTP server; the address and port are the server's own.
    HTTPServerOptions http;
    PairingGate::Limits pairing;
    /// The clock of pairing limits (tests move it); the steady clock when empty.
    PairingGate::Clock pairingClock;
    /// The clock of token use and audit entries; the system clock when empty.
    std::function<quenvale::Date()> now;
    /// An executor that runs on one thread of its own (an io_context run by one thread, best in
    /// `runPolling`) for the HTTP server's connections: accepting, reading, checking and
    /// answering a request happen there without a hand-off between threads. Tool calls and the
    /// /v1 reads go on to the server's executor, so that a long one holds no other connection.
    /// Empty: the connections run on the server's executor, a strand each.
    asio::any_io_executor connections;
  };

  static std::shared_ptr<APIServer> make(asio::any_io_executor executor, std::shared_ptr<quenvale::AppDatabase> db,
                                         std::shared_ptr<MailEngine> engine, ToolSet tools, OnStateChange onStateChange,
                                         OnRejected onRejected, OnPairRequest onPairRequest, Options options = {});
  ~APIServer();

  /// Stops any current run, then starts one on the port. Returns once the run has begun; that
  /// it listens, or failed, is told through onStateChange.
  asio::awaitable<void> start(int port);
  /// Ends the current run and waits until it has ended.
  asio::awaitable<void> stop();
  State state() const;
  /// Returns once the audit entries of every call answered so far are in the store (they are
  /// written in batches off the calls' path; a stop writes them too).
  void flushAudit();
  /// The HTTP server's counters of the latest run (all zero before the first).
  HTTPServer::Counters connectionCounters() const;

  const MailService& service() const { return service_; }
  /// The port-in-use text for errors that say so, else the error's description.
  static std::string failureText(const std::string& description, int port);
  /// The instructions the MCP server gives to clients.
  static const std::string& instructions();

 private:
  struct Run;
  struct Routes;
  APIServer(asio::any_io_executor executor, std::shared_ptr<quenvale::AppDatabase> db,
            std::shared_ptr<MailEngine> engine, ToolSet tools, OnStateChange onStateChange, OnRejected onRejected,
            OnPairRequest onPairRequest, Options options);

  asio::awaitable<void> startOnStrand(int port);
  asio::awaitable<void> stopOnStrand();
  static asio::awaitable<void> runTask(std::weak_ptr<APIServer> weak, std::shared_ptr<Run> run, int port);
  asio::awaitable<void> setState(State state);
  std::shared_ptr<Router> makeRouter(const std::shared_ptr<MCPServer>& mcp, int port,
                                     std::shared_ptr<ClientStrands> strands) const;

  asio::any_io_executor executor_;
  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<quenvale::AppDatabase> db_;
  MailService service_;
  std::shared_ptr<const ToolSet> tools_;
  OnStateChange onStateChange_;
  OnRejected onRejected_;
  OnPairRequest onPairRequest_;
  Options options_;
  std::shared_ptr<PairingGate> pairingGate_;
  std::shared_ptr<AuditRecorder> audit_;

  std::shared_ptr<Run> run_;
  std::shared_ptr<MCPServer> mcpServer_;
  mutable std::mutex stateMutex_;
  State state_;
  std::shared_ptr<HTTPServer> http_;  ///< the latest run's, under stateMutex_
};

}  // namespace mailapi
