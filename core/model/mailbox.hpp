#pragma once
// A mailbox (folder) of an account with the server state that incremental sync resumes from.
// Stored as one row of table `mailbox`; the table's `serverCount` and `backfillDone` columns
// are not fields of the record and keep their values when the record is written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/date.hpp"

namespace quenvale {

/// The special mailboxes, in ranking order. The stored texts appear in SQL of the store.
enum class MailboxRole { inbox, drafts, sent, junk, trash, archive, all };

inline constexpr std::array<MailboxRole, 7> allMailboxRoles = {
    MailboxRole::inbox, MailboxRole::drafts,  MailboxRole::sent, MailboxRole::junk,
    MailboxRole::trash, MailboxRole::archive, MailboxRole::all};

/// "inbox", "drafts", "sent", "junk", "trash", "archive", "all".
std::string_view rawValue(MailboxRole role);
/// The role whose stored text equals `text` exactly (case-sensitive), or nothing.
std::optional<MailboxRole> mailboxRoleFromRawValue(std::string_view text);
/// The role's rank, 0 (inbox) to 6 (all).
inline int sortOrder(MailboxRole role) { return static_cast<int>(role); }

struct Mailbox {
  std::optional<std::int64_t> id;
  std::int64_t accountId = 0;
  /// Full server name, hierarchy delimiters included.
  std::string path;
  std::string name;
  std::optional<std::string> delimiter;
  std::optional<MailboxRole> role;
  std::optional<std::int64_t> uidValidity;
  std::optional<std::int64_t> uidNext;
  std::optional<std::int64_t> highestModSeq;
  std::optional<Date> lastSyncAt;

  /// A mailbox with no sync state yet; `name` absent means the path.
  static Mailbox make(std::optional<std::int64_t> id, std::int64_t accountId, std::string path,
                      std::optional<std::string> name = std::nullopt,
                      std::optional<std::string> delimiter = std::nullopt,
                      std::optional<MailboxRole> role = std::nullopt);

  /// Indentation level in a folder tree: 0 for a mailbox with a role or without a (non-empty)
  /// delimiter, else the number of path components minus one.
  int depth() const;

  bool operator==(const Mailbox&) const = default;
};

}  // namespace quenvale

template <>
struct std::hash<quenvale::Mailbox> {
  std::size_t operator()(const quenvale::Mailbox& m) const noexcept;
};
