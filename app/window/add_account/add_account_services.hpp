#pragma once
// What the add-account sheet's flow needs from the application: the lookup of an address's
// server settings off the main thread, and the web sign-in through the user's browser (the
// application's BrowserSignIns) as a task of the main thread.

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

#include "app/model/start/add_account_flow.hpp"
#include "core/accounts/account_discovery.hpp"
#include "core/accounts/oauth.hpp"

namespace kestovar {

class AppModel;
class BrowserSignIns;
class CallbackWait;
class MainContext;

/// The sign-in the sheet waits for, so that closing the sheet can end it.
struct PendingWebSignIn {
  std::weak_ptr<CallbackWait> wait;
  /// Ends the waiting sign-in as cancelled (nothing when none waits).
  void cancel();
};

/// One browser sign-in as a main-thread task: the tokens, or the failure (SignInCancelled when
/// the wait was cancelled). `pending`, when given, holds the wait meanwhile.
asio::awaitable<quenvale::OAuthTokens> browserSignIn(BrowserSignIns& signIns, MainContext& main,
                                                     quenvale::OAuthProvider provider, std::string loginHint,
                                                     std::shared_ptr<PendingWebSignIn> pending = nullptr);

/// The lookup's surroundings: the system's. The interface tests reach their own configuration
/// server on loopback instead (PELWYN_UI_TEST with PELWYN_UI_DISCOVERY, routes
/// "HOST:443:127.0.0.1:PORT" separated by commas, its CA in PELWYN_UI_DISCOVERY_CA), and then
/// ask no outside DNS server or database.
quenvale::AccountDiscovery::Environment discoveryEnvironment();

/// The flow's services over the application: discovery with `environment` on the model's
/// background executor, the web sign-in through BrowserSignIns::installed() (none installed:
/// OAuthError notConfigured).
AddAccountFlow::Services addAccountServices(std::shared_ptr<AppModel> model,
                                            quenvale::AccountDiscovery::Environment environment,
                                            std::shared_ptr<PendingWebSignIn> pending);

}  // namespace kestovar
