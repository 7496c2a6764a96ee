#pragma once
// What the initialiser loads from the store, read in one go on any thread: the factory reads it
// off the main thread with the store's opening, so that the initialiser only assigns it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/account.hpp"
#include "core/model/mailbox.hpp"
#include "core/rules/mail_rule.hpp"
#include "core/rules/smart_mailbox.hpp"
#include "core/store/api_client.hpp"
#include "core/store/app_database.hpp"
#include "core/store/audit_entry.hpp"
#include "core/store/signature.hpp"

namespace kestovar {

struct StartRecords {
  /// Accounts, smart mailboxes and mailboxes; when one of them cannot be read, none of them
  /// and the failure's description.
  std::vector<quenvale::Account> accounts;
  std::vector<quenvale::SmartMailbox> smartMailboxes;
  std::vector<quenvale::Mailbox> mailboxes;
  std::optional<std::string> accountsFailure;
  /// Signatures, each account's default and each signature's accounts (empty when unreadable).
  std::vector<quenvale::Signature> signatures;
  std::map<std::int64_t, std::int64_t> defaultSignatures;
  std::map<std::int64_t, std::set<std::int64_t>> signatureAccounts;
  /// The accounts other than the demo ones, by id (none when unreadable).
  std::vector<quenvale::Account> realAccounts;
  /// Rules, junk and blocked-sender settings (empty or the defaults when unreadable).
  std::vector<quenvale::MailRule> mailRules;
  quenvale::JunkSettings junkSettings;
  quenvale::BlockedSettings blockedSettings;
  /// The local API server's client records and the newest 200 audit entries (none when
  /// unreadable).
  std::vector<quenvale::APIClient> apiClients;
  std::vector<quenvale::AuditEntry> auditEntries;
};

/// Reads the records of a start; never throws.
std::shared_ptr<StartRecords> readStartRecords(const quenvale::AppDatabase& db);

}  // namespace kestovar
