/*
 * Holds the token for one pairing name: reads it from the tokens file on construction, asks the
 * application for one at /pair when there is need, and writes changes back to the file. Callers go
 * through token(), which starts runPairing() as a coroutine of its own and waits on the shared
 * Pending. runPairing() takes the answer from pair(), stores it and hands it to the waiters; a
 * failed pairing leaves its reason in failure_.
 */
#include "bridge/src/tokens.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "bridge/src/bridge.hpp"
#include "bridge/src/token_file.hpp"

namespace kestovar::bridge {

Tokens::Tokens(asio::any_io_executor executor, Reaching& reaching, Options options)
    : executor_(std::move(executor)), reaching_(reaching), options_(std::move(options)) {
  if (!options_.givenTokenMode) {
    SavedTokens saved = loadSavedTokens(options_.file);
    auto found = saved.find(options_.pairingName);
    if (found != saved.end()) paired_ = found->second;
  }
}

asio::awaitable<std::optional<std::string>> Tokens::token() {
  if (!pairing_) {
    pairing_ = std::make_shared<Pending<std::optional<std::string>>>(executor_);
    asio::co_spawn(executor_, runPairing(pairing_), asio::detached);
  }
  // Everyone who asks while a pairing is in flight waits for that one: one request to the
  // application, one question to the user.
  auto pending = pairing_;
  co_return co_await pending->wait();
}

asio::awaitable<void> Tokens::runPairing(std::shared_ptr<Pending<std::optional<std::string>>> pending) {
  std::optional<std::string> result = co_await pair();
  // Cleared before the waiters wake, so that whoever asks after this result starts a new pairing
  // instead of getting the finished one. `pending` keeps the object alive for set().
  pairing_.reset();
  if (result) {
    paired_ = result;
    failure_.reset();
    storeToken(options_.file, result, options_.pairingName);
  }
  pending->set(result);
}

asio::awaitable<std::optional<std::string>> Tokens::replaceRejected(const std::string& rejected) {
  if (options_.givenTokenMode) co_return std::nullopt;
  // A rejection of an older token, sent before it was replaced, leaves the newer one in place.
  if (paired_ == rejected) {
    paired_.reset();
    storeToken(options_.file, std::nullopt, options_.pairingName);
  }
  co_return co_await token();
}

asio::awaitable<void> Tokens::startupPairing() {
  if (!paired_) co_await token();
}

asio::awaitable<std::optional<std::string>> Tokens::pair() {
  HttpRequest request;
  request.path = "/pair";
  request.timeout = options_.pairTimeout;
  request.setHeader("Content-Type", "application/json");
  // The replace handler turns bytes of the name that are not UTF-8 into U+FFFD; the default
  // handler would throw.
  request.body =
      nlohmann::json{{"app", options_.pairingName}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  HttpResult result = co_await reaching_.sendUntilReached(request, false, false);
  if (auto* failed = std::get_if<HttpFailure>(&result)) {
    const auto problem = options_.startProblem ? options_.startProblem() : std::nullopt;
    failure_ = notReachableText(problem ? failed->description + " " + *problem : failed->description);
    co_return std::nullopt;
  }
  auto& response = std::get<HttpResponse>(result);
  auto body = nlohmann::json::parse(response.body, nullptr, false);
  if (body.is_object()) {
    auto token = body.find("token");
    // A token counts with status 200 alone: {"token":"t"} under 201 goes on to the error text and,
    // without one, to deniedText.
    if (response.status == 200 && token != body.end() && token->is_string()) co_return token->get<std::string>();
    auto error = body.find("error");
    if (error != body.end() && error->is_string()) {
      failure_ = error->get<std::string>();
      co_return std::nullopt;
    }
  }
  failure_ = deniedText;
  co_return std::nullopt;
}

}  // namespace kestovar::bridge
