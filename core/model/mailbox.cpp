/*
 * Converts mailbox roles to and from their stored texts, builds mailboxes, computes their tree
 * depth and hashes them. Parsing and hashing both go through `rawValue`, so a changed text affects
 * both.
 */
#include "core/model/mailbox.hpp"

#include "core/model/hashing.hpp"

namespace quenvale {

std::string_view rawValue(MailboxRole role) {
  switch (role) {
    case MailboxRole::inbox:
      return "inbox";
    case MailboxRole::drafts:
      return "drafts";
    case MailboxRole::sent:
      return "sent";
    case MailboxRole::junk:
      return "junk";
    case MailboxRole::trash:
      return "trash";
    case MailboxRole::archive:
      return "archive";
    case MailboxRole::all:
      return "all";
  }
  return "inbox";
}

std::optional<MailboxRole> mailboxRoleFromRawValue(std::string_view text) {
  for (auto role : allMailboxRoles)
    if (rawValue(role) == text) return role;
  return std::nullopt;
}

Mailbox Mailbox::make(std::optional<std::int64_t> id, std::int64_t accountId, std::string path,
                      std::optional<std::string> name, std::optional<std::string> delimiter,
                      std::optional<MailboxRole> role) {
  Mailbox m;
  m.id = id;
  m.accountId = accountId;
  // Copies `path` before the next line moves it away.
  m.name = name ? std::move(*name) : path;
  m.path = std::move(path);
  m.delimiter = std::move(delimiter);
  m.role = role;
  return m;
}

int Mailbox::depth() const {
  // The empty delimiter must be ruled out here: it would be found at 0 and remove nothing, so the
  // loop below would never end.
  if (role || !delimiter || delimiter->empty()) return 0;
  // Pieces of the path split at the delimiter, empty pieces dropped.
  int pieces = 0;
  // With delimiter "/", "/A//B" splits into "", "A", "" and "B"; two pieces count, so the depth is
  // 1.
  std::string_view rest = path;
  while (true) {
    auto at = rest.find(*delimiter);
    auto piece = rest.substr(0, at);
    if (!piece.empty()) ++pieces;
    // Checked after counting, so the piece behind the last delimiter is included.
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + delimiter->size());
  }
  // An empty path or one made only of delimiters has no pieces and gives 0, not -1.
  return pieces > 0 ? pieces - 1 : 0;
}

}  // namespace quenvale

std::size_t std::hash<quenvale::Mailbox>::operator()(const quenvale::Mailbox& m) const noexcept {
  std::optional<std::string> role;
  if (m.role) role = std::string(rawValue(*m.role));
  return quenvale::hashing::of(m.id, m.accountId, m.path, m.name, m.delimiter, role, m.uidValidity, m.uidNext,
                               m.highestModSeq, m.lastSyncAt);
}
