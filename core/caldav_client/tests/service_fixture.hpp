/*
 * Builds a CalDAVService on an in-memory database and drives its coroutines from the calling
 * thread. Tests put secrets and accounts in place, then pass each service operation to run(),
 * which returns its result or throws its exception.
 */
#pragma once
// A calendar service over an in-memory store, with a secret map and a helper that runs its
// operations to completion on a private event loop.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <map>

#include "core/caldav_client/calendar_service.hpp"

namespace quenvale::testing {

struct ServiceFixture {
  // Declared before service and so destroyed after it: the service holds this context's executor,
  // and its secret lookup reads the map through this.
  asio::io_context io;
  std::shared_ptr<AppDatabase> db = AppDatabase::inMemory();
  std::map<std::string, std::string> secrets;
  std::unique_ptr<CalDAVService> service;

  explicit ServiceFixture(CalDAVService::Options options = makeOptions(),
                          std::shared_ptr<const HTTPSession> session = nullptr) {
    service = std::make_unique<CalDAVService>(
        db,
        [this](const std::string& key) -> std::optional<std::string> {
          // Looked up at the time of the call, so a test can add or change secrets after
          // construction.
          auto found = secrets.find(key);
          if (found == secrets.end()) return std::nullopt;
          return found->second;
        },
        session ? session : std::make_shared<const HTTPSession>(), io.get_executor(), std::move(options));
  }

  static CalDAVService::Options makeOptions() {
    CalDAVService::Options options;
    options.calendar = Calendar{*TimeZone::named("Europe/Berlin"), 2};
    return options;
  }

  template <class T>
  T run(asio::awaitable<T> operation) {
    auto result = asio::co_spawn(io, std::move(operation), asio::use_future);
    // A context that has run out of work stays stopped. Without restart, the second run() would
    // return at once and get() would wait forever.
    io.restart();
    io.run();
    return result.get();
  }

  Account addAccount(const std::string& email, const std::string& username, const std::string& imapHost,
                     AuthType auth = AuthType::password, MailProvider provider = MailProvider::generic) {
    // The SMTP host is the IMAP host with a prefix: "imap.gmail.test" gives
    // "smtp.imap.gmail.test".
    return db->addAccount(Account::make(std::nullopt, email, username, "Display " + email, "Full Name", imapHost, 993,
                                        ConnectionSecurity::tls, "smtp." + imapHost, 465, ConnectionSecurity::tls, auth,
                                        provider, Date{}, false));
  }
};

}  // namespace quenvale::testing
