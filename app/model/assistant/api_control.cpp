// The state object around the local API server: starting and stopping it, its state, refused
// callers and pairing; the health of the two outside assistants' connections; the client
// records and their tokens. Tokens are only handed to the caller that asked for them and kept
// in the AI-client secret store; they are never logged or written anywhere else.
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/use_awaitable.hpp>

#include "app/model/app_model.hpp"
#include "app/model/off_main.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::APIClient;
using quenvale::APIScope;

namespace {

// A name from outside, bounded before it is kept: at most `limit` bytes, cut at a character
// boundary so that a UTF-8 sequence is never split.
std::string boundedName(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

bool isConnectorName(const std::string& name) { return name == "Claude" || name == "ChatGPT"; }

std::optional<APIClient> firstClientNamed(const std::vector<APIClient>& clients, const std::string& name) {
  for (const auto& client : clients) {
    if (client.name == name) return client;
  }
  return std::nullopt;
}

}  // namespace

bool AppModel::apiEnabled() const {
  auto stored = settings().object("apiEnabled");
  return stored && stored->asBool() && *stored->asBool();
}

std::vector<APIScope> AppModel::defaultPairingScopes() {
  return {APIScope::read, APIScope::draft, APIScope::calendarRead, APIScope::contactsRead};
}

// MARK: Server control

void AppModel::setAPIEnabled(bool enabled) {
  settings().set("apiEnabled", enabled);
  auto self = shared_from_this();
  spawn([self, enabled]() -> asio::awaitable<void> { co_await self->setAPIServerRunning(enabled); });
}

asio::awaitable<void> AppModel::setAPIServerRunning(bool running) {
  auto self = shared_from_this();
  auto server = apiServer.peek();
  if (!server) co_return;
  if (running) {
    const int port = apiPort();
    co_await server->start(port);
  } else {
    co_await server->stop();
  }
}

asio::awaitable<void> AppModel::startAPIServerAtLaunch() {
  auto self = shared_from_this();
  auto server = apiServer.peek();
  if (!server) co_return;
  const int port = apiPort();
  co_await server->start(port);
}

namespace detail {

// The server's callbacks: each comes to the main thread first and does nothing once the state
// object is gone.
struct APIStateForwarder {
  std::weak_ptr<AppModel> weak;
  MainExecutor main;
  asio::awaitable<void> operator()(APIState state) const {
    auto weakModel = weak;
    main.context().post([weakModel, state] {
      if (auto model = weakModel.lock()) model->apiStateDidChange(state);
    });
    co_return;
  }
};

struct RejectedForwarder {
  std::weak_ptr<AppModel> weak;
  MainExecutor main;
  asio::awaitable<void> operator()(std::string name) const {
    auto weakModel = weak;
    main.context().post([weakModel, name] {
      if (auto model = weakModel.lock()) model->apiClientRejected(name);
    });
    co_return;
  }
};

// A pairing request runs on the main thread and its answer goes back to the server's executor,
// once. The server gives up on a question after its time limit by cancelling the wait (on its own
// thread): the request is then withdrawn on the main thread, and its open question taken back
// from the user, so that a late "Allow" issues no token that no program would ever receive.
struct PairingInitiation {
  std::weak_ptr<AppModel> weak;
  MainExecutor main;
  std::string app;

  template <class Handler>
  void operator()(Handler handler) const {
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    struct Pending {
      Handler handler;
      asio::executor_work_guard<decltype(executor)> work;
    };
    auto pending = std::make_shared<Pending>(Pending{std::move(handler), asio::make_work_guard(executor)});
    auto ticket = std::make_shared<AppModel::PairingTicket>();  // read and written on the main thread
    if (slot.is_connected()) {
      slot.assign([weak = weak, main = main, ticket](asio::cancellation_type) {
        main.context().post([weak, ticket] {
          if (auto model = weak.lock())
            model->withdrawPairing(*ticket);
          else
            ticket->withdrawn = true;
        });
      });
    }
    auto finish = [pending, executor](std::optional<std::string> token) {
      asio::dispatch(executor, [pending, token = std::move(token)]() mutable {
        asio::get_associated_cancellation_slot(pending->handler).clear();
        std::move(pending->handler)(std::move(token));
      });
    };
    main.context().post([weak = weak, app = app, ticket, finish] {
      auto model = weak.lock();
      if (!model) return finish(std::nullopt);
      model->spawn([model, app, ticket, finish]() -> asio::awaitable<void> {
        auto token = co_await model->pairingRequest(app, ticket);
        finish(std::move(token));
      });
    });
  }
};

struct PairingForwarder {
  std::weak_ptr<AppModel> weak;
  MainExecutor main;
  asio::awaitable<std::optional<std::string>> operator()(std::string app) const {
    PairingInitiation initiation{weak, main, std::move(app)};  // named: GCC 12 and temporaries inside co_await
    auto token = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
        std::move(initiation), asio::use_awaitable);
    co_return token;
  }
};

}  // namespace detail

LaunchServices::APICallbacks AppModel::apiCallbacks() {
  std::weak_ptr<AppModel> weak = weak_from_this();
  LaunchServices::APICallbacks callbacks;
  callbacks.onState = detail::APIStateForwarder{weak, executor()};
  callbacks.onRejected = detail::RejectedForwarder{weak, executor()};
  callbacks.onPair = detail::PairingForwarder{weak, executor()};
  return callbacks;
}

void AppModel::apiStateDidChange(const APIState& state) {
  requireMainThread("apiStateDidChange");
  apiState = state;
}

void AppModel::apiClientRejected(const std::string& name) {
  requireMainThread("apiClientRejected");
  if (name.empty()) return;
  // The name comes from a request whose token matched no client: any program on this machine
  // can send it. It may show the user a connection to repair, never change a client, its
  // token or its last use, nor write a configuration: the repair is the user's (or the
  // launch's own check).
  if (isConnectorName(name)) {
    if (auto client = firstClientNamed(apiClients.peek(), name)) {
      std::shared_ptr<AIConnectorConfig> connector = launch.connector ? launch.connector(name) : nullptr;
      const auto kept = storedToken(*client);
      const auto written = connector ? connector->savedToken() : std::nullopt;
      // A configuration that holds the token kept for it works: the caller was someone else.
      if (!kept || written != kept) markConnectionBroken(name);
      return;
    }
  }
  markConnectionBroken(name);
}

// MARK: Pairing

asio::awaitable<std::optional<std::string>> AppModel::pairingRequest(std::string app,
                                                                     std::shared_ptr<PairingTicket> ticket) {
  auto self = shared_from_this();
  app = boundedName(app, maxAppNameBytes);
  if (auto refused = pairingRefused.peek().find(app); refused != pairingRefused.peek().end()) {
    if (clock().now() - refused->second < std::chrono::seconds(pairingRefusalSeconds)) co_return std::nullopt;
  }
  // One question at a time: wait for the open one (suspended, not polling), then look again.
  while (auto open = self->pairingQuestion.peek()) {
    co_await open->result();
  }
  // Its asker gave up while another question was open: nobody would receive a token.
  if (ticket && ticket->withdrawn) co_return std::nullopt;
  auto question = std::make_shared<MainTask<std::optional<std::string>>>(*env_.main);
  self->pairingQuestion = question;
  if (ticket) ticket->question = question;
  self->spawn([self, question, app]() -> asio::awaitable<void> {
    auto token = co_await self->askToPair(app, question);
    question->finish(std::move(token));
  });
  auto token = co_await question->result();
  if (self->pairingQuestion.peek() == question) self->pairingQuestion = nullptr;
  co_return token;
}

void AppModel::withdrawPairing(PairingTicket& ticket) {
  requireMainThread("withdrawPairing");
  ticket.withdrawn = true;
  auto question = ticket.question.lock();
  if (!question || question->isFinished() || question->isCancelled()) return;
  question->cancel();
  if (launch.presenter) launch.presenter->takeBack();
}

asio::awaitable<std::optional<std::string>> AppModel::askToPair(
    std::string app, std::shared_ptr<MainTask<std::optional<std::string>>> question) {
  auto self = shared_from_this();
  const std::string clientName = app + quenvale::localized(" (plugin)");
  auto presenter = launch.presenter;
  if (!presenter) co_return std::nullopt;
  presenter->bringToFront();
  std::string message = quenvale::localized("Allow “") + app + quenvale::localized("” to use your mail?");
  std::string informative =
      app +
      quenvale::localized(
          " asks to connect to Pelwyn through its Pelwyn plugin. It will be able to read and search your mail, save "
          "drafts, and see your calendar and contacts. It can't send, delete or change anything unless you allow "
          "that in Settings › AI & API, and everything it does is listed there.\n\nAllow only if you just added "
          "Pelwyn to ") +
      app + ".";
  std::string allow = quenvale::localized("Allow");
  std::string deny = quenvale::localized("Don't Allow");
  const bool allowed =
      co_await presenter->ask(std::move(message), std::move(informative), std::move(allow), std::move(deny));
  // Taken back (its asker stopped waiting): no answer was given, so no refusal is remembered.
  if (question && question->isCancelled()) co_return std::nullopt;
  if (!allowed) {
    self->pairingRefused.modify([&](std::map<std::string, quenvale::Date>& refused) {
      refused[app] = self->clock().now();
      // Names come from an unauthenticated request: keep only the most recent refusals.
      while (refused.size() > maxRefusedApps) {
        auto oldest = refused.begin();
        for (auto it = refused.begin(); it != refused.end(); ++it) {
          if (it->second < oldest->second) oldest = it;
        }
        refused.erase(oldest);
      }
    });
    co_return std::nullopt;
  }
  self->pairingRefused.modify([&](std::map<std::string, quenvale::Date>& refused) { refused.erase(app); });
  std::vector<std::int64_t> replaced;
  for (const auto& client : std::vector<APIClient>(self->apiClients.peek())) {
    if (client.name != clientName || !client.id) continue;
    if (self->storedToken(client) && self->aiKeys) {
      try {
        self->aiKeys->deleteItem(clientName);
      } catch (const std::exception&) {
      }
    }
    replaced.push_back(*client.id);
  }
  // The store's part off the main thread: the earlier clients of that name go, the new one is
  // made, and its token is handed over once the store holds it.
  auto issued = std::make_shared<MainTask<std::optional<std::string>>>(*env_.main);
  self->writeAPIClients([replaced, clientName, now = self->clock().now(), issued](const quenvale::AppDatabase& db) {
    std::vector<std::string> failures;
    for (std::int64_t id : replaced) {
      try {
        db.deleteAPIClient(id);
      } catch (const std::exception& error) {
        failures.emplace_back(error.what());
      }
    }
    std::optional<std::string> token;
    try {
      token = db.createAPIClient(clientName, defaultPairingScopes(), now).token;
    } catch (const std::exception& error) {
      failures.emplace_back(error.what());
    }
    return [failures, token, issued](AppModel& model) {
      for (const auto& failure : failures) model.errorMessage = failure;
      issued->finish(token);
    };
  });
  co_return co_await issued->result();
}

void AppModel::startScreenshotMode() {
  if (calendarAccess.peek() != quenvale::CalendarStore::Access::denied)
    calendarAccess = quenvale::CalendarStore::Access::denied;
  apiState = APIState::running(apiPort());
  refreshAPIClients();
  auto self = shared_from_this();
  spawn([self]() -> asio::awaitable<void> { co_await self->applyScreenshotScene(); });
}

// MARK: Client records and tokens

void AppModel::refreshAPIClients() { writeAPIClients(nullptr); }

void AppModel::writeAPIClients(StoreWrite write) {
  const std::uint64_t number = ++apiClientReads_;
  writeStore([body = std::move(write), number](const quenvale::AppDatabase& db) {
    std::function<void(AppModel&)> left;
    if (body) left = body(db);
    auto records = std::make_shared<APIClientRecords>(readAPIClients(db, number));
    return [records, left = std::move(left)](AppModel& model) {
      model.showAPIClients(std::move(*records));
      if (left) left(model);
    };
  });
}

asio::awaitable<void> AppModel::apiClientsWritten(StoreWrite write) {
  auto self = shared_from_this();
  auto done = std::make_shared<MainWork>(*env_.main);
  writeAPIClients([body = std::move(write), done](const quenvale::AppDatabase& db) {
    std::function<void(AppModel&)> left;
    if (body) left = body(db);
    return [left = std::move(left), done](AppModel& model) {
      if (left) left(model);
      done->finish(Done{});
    };
  });
  co_await done->result();
}

AppModel::APIClientRecords AppModel::readAPIClients(const quenvale::AppDatabase& db, std::uint64_t number) {
  APIClientRecords records;
  records.read = number;
  try {
    records.clients = db.apiClients();
  } catch (const std::exception&) {
  }
  try {
    records.entries = db.auditLog(200);
  } catch (const std::exception&) {
  }
  return records;
}

void AppModel::showAPIClients(APIClientRecords records) {
  if (records.read < apiClientsShown_) return;
  apiClientsShown_ = records.read;
  applyAPIClients(std::move(records.clients), std::move(records.entries));
}

void AppModel::applyAPIClients(std::vector<APIClient> clients, std::vector<quenvale::AuditEntry> entries) {
  apiClients = clients;
  auditEntries = std::move(entries);
  std::set<std::string> used;
  for (const auto& client : clients) {
    if (client.lastUsedAt && awaitingFirstUse.peek().count(client.name)) used.insert(client.name);
  }
  if (!used.empty()) {
    awaitingFirstUse.modify([&](std::set<std::string>& names) {
      for (const auto& name : used) names.erase(name);
    });
  }
}

std::optional<std::string> AppModel::storedToken(const APIClient& client) {
  if (!aiKeys) return std::nullopt;
  std::optional<std::string> token;
  try {
    token = aiKeys->secret(client.name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (token && APIClient::isToken(*token, client)) return token;
  return std::nullopt;
}

asio::awaitable<std::optional<std::string>> AppModel::keptSecret(std::string name) {
  auto self = shared_from_this();
  if (!aiKeys) co_return std::nullopt;
  std::function<std::optional<std::string>()> read = [keys = *aiKeys, name]() -> std::optional<std::string> {
    try {
      return keys.secret(name);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  co_return co_await offMain<std::optional<std::string>>(std::move(read));  // named: see offMain
}

asio::awaitable<void> AppModel::keepSecret(std::string token, std::string name) {
  auto self = shared_from_this();
  if (!aiKeys) co_return;
  std::function<bool()> save = [keys = *aiKeys, token = std::move(token), name = std::move(name)] {
    try {
      keys.save(token, name);
    } catch (const std::exception&) {
    }
    return true;
  };
  co_await offMain<bool>(std::move(save));  // named: see offMain
}

void AppModel::markConnectionBroken(const std::string& name) {
  // The name may come from an unauthenticated header and the set is stored: both are bounded.
  const std::string kept = boundedName(name, maxAppNameBytes);
  if (kept.empty() || brokenConnections.peek().count(kept)) return;
  if (brokenConnections.peek().size() >= maxRefusedApps) return;
  brokenConnections.modify([&](std::set<std::string>& names) { names.insert(kept); });
}

void AppModel::markAwaitingFirstUse(const APIClient& client) {
  APIClient unused = client;
  unused.lastUsedAt.reset();
  // Awaiting once the store no longer holds the last use: a list read before would take the
  // name off again.
  writeAPIClients([unused](const quenvale::AppDatabase& db) {
    std::optional<std::string> failure;
    try {
      db.updateAPIClient(unused);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    return [failure, name = unused.name](AppModel& model) {
      if (failure) model.errorMessage = *failure;
      model.awaitingFirstUse.modify([&](std::set<std::string>& names) { names.insert(name); });
    };
  });
}

asio::awaitable<bool> AppModel::checkAIConnection(std::string name, bool quiet) {
  auto self = shared_from_this();
  auto client = firstClientNamed(apiClients.peek(), name);
  if (!client) co_return false;
  std::shared_ptr<AIConnectorConfig> connector = launch.connector ? launch.connector(name) : nullptr;
  auto refresh = [&](const std::optional<std::string>& token) {
    return connector ? connector->refreshEntry(token, apiPort()) : 3;
  };
  auto dropBroken = [&] {
    if (brokenConnections.peek().count(name))
      brokenConnections.modify([&](std::set<std::string>& names) { names.erase(name); });
  };

  // The secret store is asked off the main thread (each call is a round trip to its service).
  std::optional<std::string> token = co_await keptSecret(name);
  if (token && !APIClient::isToken(*token, *client)) token.reset();
  if (!token && connector) {
    auto saved = connector->savedToken();
    if (saved && APIClient::isToken(*saved, *client)) {
      std::string kept = *saved;
      co_await keepSecret(std::move(kept), name);
      token = saved;
    }
  }
  int status = refresh(token);
  if (!token) {
    if (status == 2) {
      markConnectionBroken(name);
      co_return false;
    }
    if (status == 3) co_return false;
    // The entry exists but no working token is known: issue one, and write it once it is stored.
    std::vector<APIScope> scopes = client->scopes;
    token = co_await connectorToken(name, scopes);
    status = refresh(token);
    if (status == 1) {
      if (auto renewed = firstClientNamed(apiClients.peek(), name)) {
        markAwaitingFirstUse(*renewed);
        co_return true;
      }
    }
    if (!token) {
      if (status != 3) markConnectionBroken(name);
      co_return false;
    }
  }
  switch (status) {
    case 0:
    case 1:
      dropBroken();
      if (status == 1 && !quiet) markAwaitingFirstUse(*client);
      co_return true;
    case 2:
      markConnectionBroken(name);
      co_return false;
    default:
      co_return false;
  }
}

asio::awaitable<std::optional<std::string>> AppModel::connectorToken(std::string name, std::vector<APIScope> scopes) {
  auto self = shared_from_this();
  brokenConnections.modify([&](std::set<std::string>& names) { names.erase(name); });
  std::vector<APIClient> named;
  for (const auto& client : apiClients.peek()) {
    if (client.name == name) named.push_back(client);
  }
  // The client whose token the secret store keeps under the name is kept, the others go (with
  // the key, where it is theirs).
  std::optional<std::string> token;
  if (!named.empty()) token = co_await keptSecret(name);
  std::optional<APIClient> reused;
  for (const auto& candidate : named) {
    if (token && APIClient::isToken(*token, candidate)) {
      reused = candidate;
      break;
    }
  }
  std::vector<std::int64_t> removed;
  for (const auto& client : named) {
    if (!client.id || (reused && client.id == reused->id)) continue;
    if (token && APIClient::isToken(*token, client) && aiKeys) {
      try {
        aiKeys->deleteItem(name);
      } catch (const std::exception&) {
      }
    }
    removed.push_back(*client.id);
  }
  if (reused) {
    reused->scopes = scopes;
    reused->lastUsedAt.reset();
  }
  // The store's part off the main thread; the token is handed on only once the store holds its
  // client.
  struct Stored {
    std::vector<std::string> failures;
    bool held = false;
    std::optional<std::string> created;
  };
  auto stored = std::make_shared<Stored>();
  StoreWrite write = [removed, reused, name, scopes, now = clock().now(),
                      stored](const quenvale::AppDatabase& db) -> std::function<void(AppModel&)> {
    Stored outcome;
    for (std::int64_t id : removed) {
      try {
        db.deleteAPIClient(id);
      } catch (const std::exception& error) {
        outcome.failures.emplace_back(error.what());
      }
    }
    if (reused) {
      try {
        db.updateAPIClient(*reused);
        outcome.held = true;
      } catch (const std::exception& error) {
        outcome.failures.emplace_back(error.what());
        // Refused, its token still works while its row is there; not once the row is gone.
        try {
          for (const auto& client : db.apiClients()) outcome.held = outcome.held || client.id == reused->id;
        } catch (const std::exception&) {
        }
      }
    } else {
      try {
        outcome.created = db.createAPIClient(name, scopes, now).token;
      } catch (const std::exception& error) {
        outcome.failures.emplace_back(error.what());
      }
    }
    return [stored, outcome = std::move(outcome)](AppModel& model) {
      for (const auto& failure : outcome.failures) model.errorMessage = failure;
      *stored = outcome;
    };
  };
  co_await apiClientsWritten(std::move(write));  // named: GCC 12 and temporaries inside co_await
  if (reused) co_return stored->held ? token : std::nullopt;
  if (!stored->created) co_return std::nullopt;
  if (isConnectorName(name)) {
    std::string kept = *stored->created;
    co_await keepSecret(std::move(kept), name);
  }
  co_return stored->created;
}

void AppModel::setScope(APIScope scope, bool enabled, const APIClient& client) {
  static constexpr APIScope all[] = {APIScope::read,          APIScope::organize,       APIScope::delete_,
                                     APIScope::draft,         APIScope::send,           APIScope::calendarRead,
                                     APIScope::calendarWrite, APIScope::calendarDelete, APIScope::contactsRead,
                                     APIScope::contactsWrite, APIScope::contactsDelete};
  APIClient changed = client;
  changed.scopes.clear();
  for (APIScope candidate : all) {
    const bool had = std::find(client.scopes.begin(), client.scopes.end(), candidate) != client.scopes.end();
    if (candidate == scope ? enabled : had) changed.scopes.push_back(candidate);
  }
  // Shown at once, for the switch and for the next change made from the list; a read asked
  // before this would show the client as it was, and is not shown.
  apiClientsShown_ = ++apiClientReads_;
  if (std::any_of(apiClients.peek().begin(), apiClients.peek().end(),
                  [&](const APIClient& shown) { return shown.id == changed.id; })) {
    apiClients.modify([&](std::vector<APIClient>& clients) {
      for (auto& shown : clients)
        if (shown.id == changed.id) shown.scopes = changed.scopes;
    });
  }
  writeAPIClients([changed](const quenvale::AppDatabase& db) -> std::function<void(AppModel&)> {
    try {
      db.updateAPIClient(changed);
    } catch (const std::exception& error) {
      return [failure = std::string(error.what())](AppModel& model) { model.errorMessage = failure; };
    }
    return {};
  });
}

}  // namespace kestovar
