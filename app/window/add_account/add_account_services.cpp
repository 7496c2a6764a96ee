/*
 * Supplies the add-account flow with its two slow operations, both as coroutines: looking up
 * server settings and signing in through the browser. The lookup is a blocking call handed to the
 * background executor. The sign-in turns a callback into an awaited result and leaves a weak
 * handle in the pending record, through which the sheet can end it. Environment variables can
 * point the lookup at loopback servers; without them it gets a default environment.
 */
#include "app/window/add_account/add_account_services.hpp"

#include <cstdlib>
#include <string_view>

#include "app/model/app_model.hpp"
#include "app/model/main_task.hpp"
#include "app/model/off_main.hpp"
#include "app/window/add_account/oauth_browser.hpp"

namespace kestovar {

void PendingWebSignIn::cancel() {
  // The lock fails once the wait is gone, so calling this late, twice or before any sign-in does
  // nothing.
  if (auto held = wait.lock()) held->cancel();
}

namespace {

struct SignInOutcome {
  std::optional<quenvale::OAuthTokens> tokens;
  std::exception_ptr failure;
};

}  // namespace

asio::awaitable<quenvale::OAuthTokens> browserSignIn(BrowserSignIns& signIns, MainContext& main,
                                                     quenvale::OAuthProvider provider, std::string loginHint,
                                                     std::shared_ptr<PendingWebSignIn> pending) {
  // Owned by both this coroutine and the callback, so the callback can still finish it whichever
  // of them lives longer.
  auto outcome = std::make_shared<MainTask<SignInOutcome>>(main);
  // An empty hint is left out of the provider's page address.
  std::optional<std::string> hint;
  if (!loginHint.empty()) hint = std::move(loginHint);
  auto wait = signIns.start(provider, std::move(hint),
                            [outcome](std::optional<quenvale::OAuthTokens> tokens, std::exception_ptr failure) {
                              outcome->finish(SignInOutcome{std::move(tokens), failure});
                            });
  // Must be set before the await below suspends, or a sheet closed meanwhile would have nothing to
  // cancel.
  if (pending) pending->wait = wait;
  const SignInOutcome result = co_await outcome->result();
  // A failure wins over tokens. When the callback brought neither, the sign-in counts as having
  // returned no code.
  if (result.failure) std::rethrow_exception(result.failure);
  if (!result.tokens) throw quenvale::OAuthError::missingCode();
  co_return *result.tokens;
}

quenvale::AccountDiscovery::Environment discoveryEnvironment() {
  quenvale::AccountDiscovery::Environment environment;
  const char* routes = std::getenv("PELWYN_UI_DISCOVERY");
  // Both variables are needed, and an empty route list counts as unset.
  if (!std::getenv("PELWYN_UI_TEST") || !routes || !*routes) return environment;
  quenvale::HTTPSession::Options options;
  std::string_view rest = routes;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    // Without a comma the count is npos, which takes the whole rest. Empty parts, as in "a,,b",
    // are skipped below.
    const std::string route(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (route.empty()) continue;
    options.connectTo.push_back(route);
    if (const auto at = route.find(":127.0.0.1:"); at != std::string::npos)
      options.reachableLocalEndpoints.push_back(route.substr(at + 1));
  }
  if (const char* ca = std::getenv("PELWYN_UI_DISCOVERY_CA")) options.caFile = ca;
  environment.session = quenvale::HTTPSession(std::move(options));
  // Nothing leaves the machine: the database is asked on loopback, and DNS of a port that is shut.
  environment.ispdbBase = "https://localhost/ispdb/";
  environment.dns = quenvale::DNSService({.servers = std::string("127.0.0.1:9")});
  return environment;
}

AddAccountFlow::Services addAccountServices(std::shared_ptr<AppModel> model,
                                            quenvale::AccountDiscovery::Environment environment,
                                            std::shared_ptr<PendingWebSignIn> pending) {
  AddAccountFlow::Services services;
  std::weak_ptr<AppModel> weak = model;
  // Shared so that copies of the service and lookups still running on the background executor use
  // one environment, which lives until the last of them ends.
  auto shared = std::make_shared<quenvale::AccountDiscovery::Environment>(std::move(environment));
  asio::any_io_executor background = model->environment().background;
  services.discover =
      [shared, background](std::string address) -> asio::awaitable<std::optional<quenvale::DiscoveredSettings>> {
    // Discovery blocks on HTTPS, DNS and probes: never on the main thread.
    std::function<std::optional<quenvale::DiscoveredSettings>()> lookUp = [shared, address] {
      return quenvale::AccountDiscovery::discover(address, *shared);
    };
    co_return co_await runOffMain<std::optional<quenvale::DiscoveredSettings>>(background, std::move(lookUp));
  };
  // Kept as a plain pointer in the sign-in service, so the main context must outlive the services.
  MainContext* main = model->environment().main;
  services.webSignIn = [main, pending](quenvale::OAuthProvider provider,
                                       std::string hint) -> asio::awaitable<quenvale::OAuthTokens> {
    // Looked up at each sign-in, not when the services are made, so an instance installed later is
    // still found.
    auto* signIns = BrowserSignIns::installed();
    if (!signIns) throw quenvale::OAuthError::notConfigured(provider.name);
    co_return co_await browserSignIn(*signIns, *main, std::move(provider), std::move(hint), pending);
  };
  services.isCancelled = [](const std::exception_ptr& failure) { return isSignInCancelled(failure); };
  return services;
}

}  // namespace kestovar
