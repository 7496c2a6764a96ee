#include "bridge/src/bridge.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <exception>

#include "bridge/src/app_launcher.hpp"
#include "bridge/src/http_client.hpp"
#include "bridge/src/line_reader.hpp"
#include "bridge/src/messages.hpp"
#include "bridge/src/output.hpp"
#include "bridge/src/reaching.hpp"
#include "bridge/src/token_file.hpp"
#include "bridge/src/tokens.hpp"

namespace kestovar::bridge {

std::string notReachableText(const std::string& description) {
  // The switch is in the application's Preferences (its main menu): the local API is off until
  // the user turns it on there.
  return "Pelwyn is not reachable: open Pelwyn and turn on Main Menu → Preferences… → “Allow AI apps to use my "
         "mail, calendar and contacts”. (" +
         description + ")";
}

std::string unknownOutcomeText(const std::string& description) {
  return "Pelwyn's answer did not arrive (" + description +
         "), so whether it did this is unknown; it was not asked again. Look in Pelwyn before you ask again.";
}

namespace {

class Bridge {
 public:
  Bridge(asio::io_context& io, Settings settings, const Environment& env, const Timing& timing,
         const std::string& runtimeFolders)
      : io_(io),
        settings_(std::move(settings)),
        timing_(timing),
        client_(settings_.port),
        launcher_(env, runtimeFolders),
        reaching_([this](const HttpRequest& request) { return client_.send(request); }, sleepFor,
                  [this] { launcher_.launch(); }, timing.retryDelay),
        output_(io.get_executor(), STDOUT_FILENO),
        tokens_(io.get_executor(), reaching_,
                Tokens::Options{settings_.givenToken.has_value(), settings_.pairingName(),
                                settings_.givenToken ? std::nullopt : tokenFilePath(env), timing.pairTimeout,
                                [this] { return launcher_.problem(); }}),
        drained_(io, asio::steady_timer::time_point::max()) {}

  void start() {
    // Ask the user as soon as the assistant starts the bridge, not at its first message that needs
    // the token.
    if (!settings_.givenToken && !tokens_.paired()) spawn(tokens_.startupPairing());
    spawn(readMessages());
  }

 private:
  template <class Task>
  void spawn(Task task) {
    // A failure inside one task must not end the process: the other messages are still answered.
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr) {});
  }

  asio::awaitable<void> readMessages() {
    asio::posix::stream_descriptor in(io_);
    int copy = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) in.assign(copy);
    LineReader lines;
    std::string chunk(64 * 1024, '\0');
    while (in.is_open()) {
      asio::error_code ec;
      std::size_t n = co_await in.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
      // The end of input, or a read error: either ends the reading; the messages already read
      // are still answered.
      if (ec) break;
      for (auto& line : lines.push(std::string_view(chunk.data(), n))) takeLine(std::move(line));
    }
    if (auto last = lines.finish()) takeLine(std::move(*last));

    while (inFlight_ > 0) {
      asio::error_code ec;
      co_await drained_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    io_.stop();
  }

  // One line of the stdio transport: a message, or a blank line to skip. A line may end in CR LF.
  void takeLine(LineReader::Line line) {
    if (line.oversized) {
      // Never forwarded: the application would refuse it, after the bridge had held all of it.
      ++inFlight_;
      spawn(answerOversized(std::move(line.id)));
      return;
    }
    std::string_view text = line.text;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::string message = trimHorizontal(text);
    if (message.empty()) return;
    ++inFlight_;
    // Each message is forwarded at once, without waiting for the ones before it: a slow tool does
    // not hold up the others, and answers go out in the order they arrive.
    spawn(forwardAndCount(std::move(message)));
  }

  asio::awaitable<void> answerOversized(std::optional<nlohmann::json> id) {
    Done done{this};
    const std::string limit = std::to_string(maxMessageBytes / (1024 * 1024)) + " MiB";
    if (id) {
      co_await output_.write(jsonRPCErrorWithId(
          *id, -32600, "The message is larger than Pelwyn takes (" + limit + "); send less at a time."));
    } else {
      co_await output_.write(
          jsonRPCErrorWithId(nullptr, -32700, "Parse error: a line larger than Pelwyn takes (" + limit + ")."));
    }
  }

  struct Done {
    Bridge* bridge;
    ~Done() {
      if (--bridge->inFlight_ == 0) bridge->drained_.cancel();
    }
  };

  asio::awaitable<void> forwardAndCount(std::string message) {
    Done done{this};
    co_await forwardMessage(std::move(message));
  }

  HttpRequest mcpRequest(const std::string& message, const std::optional<std::string>& token) const {
    HttpRequest request;
    request.path = "/mcp";
    request.timeout = timing_.mcpTimeout;
    request.body = message;
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json, text/event-stream");
    if (token) request.setHeader("Authorization", "Bearer " + *token);
    if (!settings_.clientName.empty()) request.setHeader("X-Pelwyn-App", settings_.clientName);
    return request;
  }

  std::string pairingFailure() const { return tokens_.failure().value_or(deniedText); }

  asio::awaitable<void> answerError(const std::string& message, const std::string& text) {
    if (auto answer = jsonRPCError(message, text)) co_await output_.write(*answer);
  }

  asio::awaitable<void> forwardMessage(std::string message) {
    bool open = isOpenMethod(message);
    std::optional<std::string> token;
    if (settings_.givenToken) {
      token = settings_.givenToken;
    } else if (open || tokens_.paired()) {
      // The open methods go out at once, even while a pairing waits for the user.
      token = tokens_.paired();
    } else {
      token = co_await tokens_.token();
      if (!token) {
        co_await answerError(message, pairingFailure());
        co_return;
      }
    }

    const bool readOnly = isReadOnlyMethod(message);
    HttpRequest request = mcpRequest(message, token);
    HttpResult result = co_await reaching_.sendUntilReached(request, true, readOnly);
    if (auto* failed = std::get_if<HttpFailure>(&result)) {
      co_await answerFailure(message, *failed, readOnly);
      co_return;
    }
    auto& response = std::get<HttpResponse>(result);
    // 202: a notification or response the application accepted; there is nothing to answer.
    if (response.status == 202) co_return;
    if (response.body.empty() && response.status != 401) {
      // A message with an id waits for its answer: an empty one must not leave it waiting.
      co_await answerError(message, emptyAnswerText);
      co_return;
    }
    if (response.status != 401) {
      // JSON-RPC answers reach the assistant as they came; an HTTP error becomes one for this
      // message, which the assistant's client can match to its request.
      if (auto answer = answerFor(message, response.status, response.body)) co_await output_.write(*answer);
      co_return;
    }

    std::optional<std::string> replacement;
    if (token && settings_.givenToken) {
      co_await answerError(message, rejectedTokenText);
      co_return;
    }
    if (token) {
      replacement = co_await tokens_.replaceRejected(*token);
    } else if (tokens_.paired()) {
      replacement = tokens_.paired();
    } else {
      replacement = co_await tokens_.token();
    }
    if (!replacement) {
      co_await answerError(message, pairingFailure());
      co_return;
    }
    // The application refused the first send without doing anything: this is the one send of the
    // request it may act on.
    request.setHeader("Authorization", "Bearer " + *replacement);
    request.deadline = std::chrono::steady_clock::now() + request.timeout;
    HttpResult again = co_await client_.send(request);
    if (auto* failed = std::get_if<HttpFailure>(&again); failed && failed->written) {
      co_await answerFailure(message, *failed, readOnly);
      co_return;
    }
    auto* answer = std::get_if<HttpResponse>(&again);
    if (!answer || answer->status == 401) {
      co_await answerError(message, pairingFailure());
      co_return;
    }
    if (answer->status == 202) co_return;
    if (answer->body.empty()) {
      co_await answerError(message, emptyAnswerText);
      co_return;
    }
    if (auto mapped = answerFor(message, answer->status, answer->body)) co_await output_.write(*mapped);
  }

  // A send that failed for good: one that may have reached the application and could have
  // changed something there says that its outcome is unknown.
  asio::awaitable<void> answerFailure(const std::string& message, const HttpFailure& failed, bool readOnly) {
    // Made before the co_await: GCC 12 frees a temporary of a co_await's arguments twice.
    // When the application could not be started, the text says why.
    const auto problem = launcher_.problem();
    const std::string text = failed.written && !readOnly
                                 ? unknownOutcomeText(failed.description)
                                 : notReachableText(problem ? failed.description + " " + *problem : failed.description);
    co_await answerError(message, text);
  }

  asio::io_context& io_;
  Settings settings_;
  Timing timing_;
  HttpClient client_;
  AppLauncher launcher_;
  Reaching reaching_;
  Output output_;
  Tokens tokens_;
  asio::steady_timer drained_;
  std::size_t inFlight_ = 0;
};

void ignoreSignal(int) {}

}  // namespace

int runBridge(const std::vector<std::string>& args, const Environment& env, const Timing& timing,
              const std::string& runtimeFolders) {
  silenceGLib();
  // A closed standard output must fail the write, not end the process. A handler rather than
  // SIG_IGN: an ignored signal stays ignored in the application the bridge starts.
  struct sigaction action {};
  action.sa_handler = ignoreSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);

  // Asio makes the descriptors non-blocking, and standard input and output share that mode with
  // whoever else holds them (a terminal, a shell): it is put back on the way out.
  int inputFlags = fcntl(STDIN_FILENO, F_GETFL);
  int outputFlags = fcntl(STDOUT_FILENO, F_GETFL);
  asio::io_context io(1);
  {
    Bridge bridge(io, resolveSettings(args, env), env, timing, runtimeFolders);
    bridge.start();
    try {
      io.run();
    } catch (...) {
    }
  }
  // Tasks still waiting when the loop stopped (the start-up pairing) are destroyed with the
  // context, after the bridge; none of them touches it on the way out.
  if (inputFlags >= 0) fcntl(STDIN_FILENO, F_SETFL, inputFlags);
  if (outputFlags >= 0) fcntl(STDOUT_FILENO, F_SETFL, outputFlags);
  return 0;
}

}  // namespace kestovar::bridge
