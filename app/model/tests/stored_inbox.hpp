#pragma once
// An account with its inbox in a store, for tests and demos that need a message to stand in one.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/store/app_database.hpp"

namespace kestovar::testing {

struct StoredInbox {
  std::int64_t account = 0;
  std::int64_t inbox = 0;
};

/// Adds a password account at example.org's servers (name and full name as given) and its inbox.
inline StoredInbox storeAccountWithInbox(quenvale::AppDatabase& db, const std::string& email = "me@example.org",
                                         const std::string& name = "Me", const std::string& fullName = "") {
  StoredInbox stored;
  stored.account =
      *db.addAccount(quenvale::Account::make(std::nullopt, email, std::nullopt, name, fullName, "imap.example.org", 993,
                                             quenvale::ConnectionSecurity::tls, "smtp.example.org", 465,
                                             quenvale::ConnectionSecurity::tls, quenvale::AuthType::password,
                                             quenvale::MailProvider::generic, std::chrono::system_clock::now(), false))
           .id;
  db.dbWriter().write([&](quenvale::Database& d) {
    stored.inbox =
        *quenvale::AppDatabase::saveMailboxes(d,
                                              {quenvale::Mailbox::make(std::nullopt, stored.account, "INBOX", "Inbox",
                                                                       "/", quenvale::MailboxRole::inbox)},
                                              stored.account)
             .front()
             .id;
  });
  return stored;
}

}  // namespace kestovar::testing
