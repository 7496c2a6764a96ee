#pragma once
// The demo mailbox of a first launch: two demo accounts of one fictional Turkish-speaking user
// with fifteen messages, written into a store that has no account yet (or into the in-memory
// store the application falls back to when the one on disk cannot be opened). Every account it
// writes is marked `isDemo`, which is how the rest of the system tells it from a real one; no
// password or other secret is stored for it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/account.hpp"
#include "core/model/date.hpp"
#include "core/model/mailbox.hpp"
#include "core/sample/stored_account.hpp"
#include "core/store/app_database.hpp"

namespace quenvale {

namespace SampleData {

/// The demo user and the addresses and hosts of the two demo accounts. The work account lies
/// under a reserved ".test" domain and the personal one under a reserved example domain, so no
/// demo address can belong to anybody.
inline constexpr std::string_view userFullName = "Elif Yıldırım";
inline constexpr std::string_view workDomain = "kuzeyyazilim.test";
inline constexpr std::string_view workAddress = "elif.yildirim@kuzeyyazilim.test";
inline constexpr std::string_view workHost = "mail.kuzeyyazilim.test";
inline constexpr std::string_view personalAddress = "elif.yildirim@example.com";
inline constexpr std::string_view personalHost = "imap.example.com";

/// A stored account and the ids of its six standard mailboxes by role.
using AddedAccount = StoredAccount;

/// In the caller's write transaction: a demo account (IMAP 993 and SMTP 465 with TLS on the one
/// host, password sign-in, generic provider, an empty full name, created now by the system
/// clock, a fresh sync id), its mailboxes INBOX, Drafts, Sent, Junk, Trash and Archive, then the
/// custom folders in the given order. Throws the error of the first insert that fails.
AddedAccount addAccount(Database& db, std::string_view address, std::string_view displayName, std::string_view host,
                        const std::vector<std::string>& customFolders);

/// Writes the two demo accounts and their fifteen messages, each account and each message in a
/// write transaction of its own; message dates lie before `clock`. Checks nothing for existing
/// rows: run on a store that already holds the demo data it writes a second copy. Throws the
/// first database error; what was written before it stays.
void build(const AppDatabase& store, Date clock);

}  // namespace SampleData

}  // namespace quenvale
