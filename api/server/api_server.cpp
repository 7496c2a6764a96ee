// The API server's lifecycle: runs of the HTTP server, their states and their end.

#include "api/server/api_server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <map>
#include <mutex>

#include "api/server/api_routes.hpp"
#include "api/server/hand_off.hpp"
#include "api/server/request_guard.hpp"
#include "core/support/localized.hpp"
#include "core/support/logger.hpp"

namespace mailapi {

namespace {
const quenvale::Logger& apiLog() {
  static const quenvale::Logger log("com.brennacott.kestovar", "api");
  return log;
}
/// A tool call on its client's strand of the work executor; the answer comes back to the
/// connection's. A cancelled call (its client left) is cancelled there too.
asio::awaitable<nlohmann::json> callOn(std::shared_ptr<ClientStrands> strands, std::shared_ptr<ToolCallContext> context,
                                       std::string name, nlohmann::json arguments, MCPHTTPRequest request) {
  const auto id = request.header(clientIdHeader);
  auto strand = strands->of(id ? guard::clientIdOf(*id) : std::nullopt);
  auto presence = request.presence;
  co_return co_await handOff(strand, std::move(presence), handleToolCall(*context, name, arguments, request));
}

/// While at most this many connections are open, the connections' thread answers a small store
/// read itself: it has time for it, and the hand-off to the pool and back would cost more than
/// the read. With more, the thread is what every client waits for, and the reads go to the
/// pool's threads beside it.
constexpr std::size_t fewConnections = 4;

/// The answer of a call made before it was awaited.
asio::awaitable<nlohmann::json> alreadyAnswered(nlohmann::json answer) { co_return answer; }
}  // namespace

/// One run of the HTTP server, from start to its end.
struct APIServer::Run {
  std::shared_ptr<HTTPServer> http;
  asio::steady_timer ended;  ///< cancelled when the run's task has ended
  bool finished = false;
  bool cancelled = false;
  explicit Run(asio::any_io_executor executor) : ended(std::move(executor)) {}
};

const std::string& APIServer::instructions() {
  static const std::string text =
      "Access to the user's email in Pelwyn (all their IMAP accounts), and \u2014 if the user allowed it \u2014 their "
      "calendar and contacts. Use search_emails to find messages and read_email / read_thread to read them. Changes "
      "(mark, move, trash, drafts) sync to the mail server; contact changes go to the user's address book on this "
      "computer (and its online account, if it syncs). Mail is sent only with send_email, after the user confirmed the "
      "exact message; deleting events "
      "or contacts also needs a confirmation. Pelwyn's own settings (accounts, passwords, AI permissions) are not "
      "available to AI tools.";
  return text;
}

std::string APIServer::failureText(const std::string& description, int port) {
  for (const char* sign : {"Address already in use", "EADDRINUSE", "errno: 48"}) {
    if (description.find(sign) != std::string::npos) {
      std::string text = quenvale::localized("Port %d is already in use by another app.");
      if (const auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(port));
      return text;
    }
  }
  return description;
}

std::shared_ptr<APIServer> APIServer::make(asio::any_io_executor executor, std::shared_ptr<quenvale::AppDatabase> db,
                                           std::shared_ptr<MailEngine> engine, ToolSet tools,
                                           OnStateChange onStateChange, OnRejected onRejected,
                                           OnPairRequest onPairRequest, Options options) {
  return std::shared_ptr<APIServer>(new APIServer(std::move(executor), std::move(db), std::move(engine),
                                                  std::move(tools), std::move(onStateChange), std::move(onRejected),
                                                  std::move(onPairRequest), std::move(options)));
}

APIServer::APIServer(asio::any_io_executor executor, std::shared_ptr<quenvale::AppDatabase> db,
                     std::shared_ptr<MailEngine> engine, ToolSet tools, OnStateChange onStateChange,
                     OnRejected onRejected, OnPairRequest onPairRequest, Options options)
    : executor_(executor),
      strand_(asio::make_strand(executor)),
      db_(db),
      service_(db, std::move(engine)),
      tools_([&tools] {
        auto set = std::make_shared<ToolSet>(std::move(tools));
        set->index();
        return set;
      }()),
      onStateChange_(std::move(onStateChange)),
      onRejected_(std::move(onRejected)),
      onPairRequest_(std::move(onPairRequest)),
      options_(std::move(options)),
      pairingGate_(std::make_shared<PairingGate>(options_.pairing, options_.pairingClock)),
      audit_(std::make_shared<AuditRecorder>(db, options_.now)) {}

APIServer::~APIServer() {
  if (run_ && run_->http) run_->http->stop();
  audit_->flush();
}

APIServer::State APIServer::state() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}

void APIServer::flushAudit() { audit_->flush(); }

HTTPServer::Counters APIServer::connectionCounters() const {
  std::shared_ptr<HTTPServer> http;
  {
    std::lock_guard lock(stateMutex_);
    http = http_;
  }
  return http ? http->counters() : HTTPServer::Counters{};
}

asio::awaitable<void> APIServer::setState(State state) {
  {
    std::lock_guard lock(stateMutex_);
    state_ = state;
  }
  if (onStateChange_) co_await onStateChange_(std::move(state));
}

asio::awaitable<void> APIServer::start(int port) {
  co_await asio::co_spawn(strand_, startOnStrand(port), asio::use_awaitable);
}

asio::awaitable<void> APIServer::stop() { co_await asio::co_spawn(strand_, stopOnStrand(), asio::use_awaitable); }

std::shared_ptr<Router> APIServer::makeRouter(const std::shared_ptr<MCPServer>& mcp, int port,
                                              std::shared_ptr<ClientStrands> strands) const {
  auto context = std::make_shared<RouteContext>();
  context->db = db_;
  context->service = std::make_shared<const MailService>(service_);
  context->audit = audit_;
  context->mcp = mcp;
  context->onRejected = onRejected_ ? onRejected_ : [](std::string) -> asio::awaitable<void> { co_return; };
  context->onPairRequest =
      onPairRequest_ ? onPairRequest_
                     : [](std::string) -> asio::awaitable<std::optional<std::string>> { co_return std::nullopt; };
  context->pairing = pairingGate_;
  context->now = options_.now;
  context->port = port;
  context->strands = std::move(strands);
  return makeAPIRouter(context);
}

asio::awaitable<void> APIServer::startOnStrand(int port) {
  co_await stopOnStrand();
  // The audit entries a killed process left in the journal reach the log before any call is
  // answered (once; later runs find the journal open).
  audit_->open();

  // The MCP server of this run, with the transport's own checks for this port.
  auto toolContext = std::make_shared<ToolCallContext>(ToolCallContext{db_, tools_, audit_});
  auto tools = tools_;
  // The HTTP server of this run, made below: the tool calls ask it how many connections are open.
  auto served = std::make_shared<std::weak_ptr<HTTPServer>>();
  // With the connections on a thread of their own, the work they hand to the pool goes on a
  // strand of its client's.
  auto strands = options_.connections ? std::make_shared<ClientStrands>(executor_) : nullptr;
  mcpServer_ = std::make_shared<MCPServer>(
      MCPServerInfo{"pelwyn", "Pelwyn", "0.1.0", instructions()},
      MCPServer::Validation{guard::loopbackAuthorities(port), guard::allowedOrigins(port)},
      [tools] {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& definition : tools->definitions) list.push_back(definition.description);
        return list;
      },
      [toolContext, strands, served](const std::string& name, const nlohmann::json& arguments,
                                     const MCPHTTPRequest& request) {
        // Where the call runs: a light tool, or any when the connections share the work
        // executor, where the request was read; a tool that is mostly a small store read there
        // when few connections are open and the read answers it; the others on the client's
        // strand of the pool.
        const auto* definition = toolContext->tools->definition(name);
        if (strands && !(definition && definition->light)) {
          if (definition && definition->storeRead) {
            // Read here and now, from the request as it stands: nothing of it is copied into a
            // call of its own unless the read leaves the call to the pool.
            const auto http = served->lock();
            if (http && http->openConnections() <= fewConnections) {
              if (auto answer = answerFromStore(*toolContext, name, arguments, request))
                return alreadyAnswered(std::move(*answer));
            }
          }
          return callOn(strands, toolContext, name, arguments, request);
        }
        return handleToolCall(*toolContext, name, arguments, request, true);
      });

  HTTPServerOptions http = options_.http;
  http.address = "127.0.0.1";
  http.port = static_cast<std::uint16_t>(port);
  http.backlog = 256;
  http.reuseAddress = true;
  http.serverName = "Pelwyn";
  http.oneThread = static_cast<bool>(options_.connections);
  auto run = std::make_shared<Run>(strand_);
  run->http = std::make_shared<HTTPServer>(http.oneThread ? options_.connections : executor_,
                                           makeRouter(mcpServer_, port, strands), http);
  *served = run->http;
  run_ = run;
  {
    std::lock_guard lock(stateMutex_);
    http_ = run->http;
  }
  asio::co_spawn(strand_, runTask(weak_from_this(), run, port), asio::detached);
}

asio::awaitable<void> APIServer::runTask(std::weak_ptr<APIServer> weak, std::shared_ptr<Run> run, int port) {
  std::optional<std::string> failure;
  if (!run->cancelled) {
    try {
      run->http->listen();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (!failure) {
      if (auto self = weak.lock()) co_await self->setState(State::running(port));
      if (!run->cancelled) co_await run->http->run();
    }
  }
  if (auto self = weak.lock()) {
    if (failure) {
      apiLog().error("API server stopped: {}", {quenvale::pub(*failure)});
      co_await self->setState(State::failed(failureText(*failure, port)));
    } else {
      co_await self->setState(State::stopped());
    }
  }
  run->finished = true;
  run->ended.cancel();
}

asio::awaitable<void> APIServer::stopOnStrand() {
  if (auto run = run_) {
    run->cancelled = true;
    run->http->stop();
    if (!run->finished) {
      run->ended.expires_after(std::chrono::hours(24 * 365));
      std::error_code ignored;
      co_await run->ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }
  run_.reset();
  mcpServer_.reset();
  // What the run's calls queued is in the store once it has stopped.
  audit_->flush();
  if (state().kind == State::Kind::stopped) co_return;
  co_await setState(State::stopped());
}

}  // namespace mailapi
