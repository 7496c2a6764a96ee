// Which mailboxes are the standard folders.

#include <algorithm>
#include <array>
#include <cctype>

#include "mailproto/server/imap_mail_filing.hpp"

namespace tarnwick {

namespace {

using Attributes = Mailbox::Info::Attributes;

std::string lowered(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because std::tolower is undefined for negative char values
  // other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

// Expects a lower-cased name and looks for the parts anywhere in it. The first matching rule wins,
// so the order matters: "deleted drafts" counts as trash and "sent archive" as sent. At most one
// bit is returned, and 0 for no match.
std::uint16_t bitFromNameRules(const std::string& name) {
  const auto has = [&name](std::string_view part) { return name.find(part) != std::string::npos; };
  if (has("trash") || has("deleted")) return Attributes::trash;
  if (has("sent")) return Attributes::sent;
  if (has("draft")) return Attributes::drafts;
  if (has("junk") || has("spam")) return Attributes::junk;
  if (has("archive")) return Attributes::archive;
  // Both words are needed, as "all" alone also occurs in names such as "calls".
  if (has("all") && has("mail")) return Attributes::all;
  if (has("starred") || has("flagged")) return Attributes::flagged;
  return 0;
}

// Compares the whole name without regard to case, so "trash" matches but "Old Trash" does not.
// Archive has no row here; of the two name rules only bitFromNameRules() yields it.
std::uint16_t bitFromExactName(std::string_view name) {
  struct Known {
    std::string_view gmail;
    std::string_view plain;
    std::uint16_t bit;
  };
  static constexpr std::array<Known, 6> known = {{
      {"[Gmail]/Trash", "Trash", Attributes::trash},
      {"[Gmail]/Sent Mail", "Sent Mail", Attributes::sent},
      {"[Gmail]/Drafts", "Drafts", Attributes::drafts},
      {"[Gmail]/Spam", "Spam", Attributes::junk},
      {"[Gmail]/All Mail", "All Mail", Attributes::all},
      {"[Gmail]/Starred", "Starred", Attributes::flagged},
  }};
  for (const auto& entry : known) {
    if (equalsIgnoringCase(name, entry.gmail) || equalsIgnoringCase(name, entry.plain)) return entry.bit;
  }
  return 0;
}

// Adds to the attributes already present and takes none away.
Mailbox::Info withBits(const Mailbox::Info& info, Attributes bits) {
  return Mailbox::Info(info.name(), info.attributes().unionWith(bits), info.hierarchyDelimiter());
}

// Adds at most one inbox: nothing if an entry already carries the attribute, otherwise the first
// mailbox called INBOX in any letter case, as IMAP treats that name without regard to case. If
// there is none, the list stays as it is.
void appendInboxWhenMissing(std::vector<Mailbox::Info>& special, const std::vector<Mailbox::Info>& mailboxes) {
  const bool hasInbox = std::any_of(special.begin(), special.end(),
                                    [](const Mailbox::Info& i) { return i.attributes().contains(Attributes::inbox); });
  if (hasInbox) return;
  for (const auto& info : mailboxes) {
    if (equalsIgnoringCase(info.name(), "INBOX")) {
      special.push_back(withBits(info, Attributes{Attributes::inbox}));
      return;
    }
  }
}

}  // namespace

// Joins both rule sets. "Old Drafts" gets its bit from the substring rule only; "[Gmail]/Spam"
// gets junk from both, which is still one bit.
Attributes specialUseFromName(std::string_view relativeName) {
  return Attributes(
      static_cast<std::uint16_t>(bitFromNameRules(lowered(relativeName)) | bitFromExactName(relativeName)));
}

std::vector<Mailbox::Info> specialMailboxesByName(const std::vector<Mailbox::Info>& mailboxes,
                                                  const std::optional<NamespaceResponse>& namespaces) {
  std::vector<Mailbox::Info> special;
  for (const auto& info : mailboxes) {
    const std::string relative = namespaces ? namespaces->relativeMailboxName(info.name()) : info.name();
    // The inbox is kept even with no further role, and only the exact names apply to it, so a word
    // within its name cannot give it one.
    if (info.attributes().contains(Attributes::inbox)) {
      special.push_back(withBits(info, Attributes(bitFromExactName(relative))));
      continue;
    }
    const Attributes bits = specialUseFromName(relative);
    // A name such as "Projects" yields no bits and is left out.
    if (!bits.isEmpty()) special.push_back(withBits(info, bits));
  }
  appendInboxWhenMissing(special, mailboxes);
  return special;
}

std::vector<Mailbox::Info> specialMailboxesFromSpecialUse(const std::vector<Mailbox::Info>& specialUseListing,
                                                          const std::vector<Mailbox::Info>& mailboxes) {
  std::vector<Mailbox::Info> special;
  for (const auto& info : specialUseListing) {
    if (!info.attributes().intersection(Attributes(Attributes::specialUseMask)).isEmpty()) special.push_back(info);
  }
  // SPECIAL-USE defines no attribute for the inbox, so it is looked up in the full list.
  appendInboxWhenMissing(special, mailboxes);
  return special;
}

Mailbox::Info findStandardFolder(UndefinedFolderError::Folder role, const std::vector<Mailbox::Info>& specialMailboxes,
                                 const std::vector<Mailbox::Info>& mailboxes) {
  using Finder = std::optional<Mailbox::Info> (*)(const std::vector<Mailbox::Info>&);
  Finder finder = nullptr;
  switch (role) {
    case UndefinedFolderError::inbox:
      finder = &Mailbox::inbox;
      break;
    case UndefinedFolderError::trash:
      finder = &Mailbox::trash;
      break;
    case UndefinedFolderError::archive:
      finder = &Mailbox::archive;
      break;
    case UndefinedFolderError::sent:
      finder = &Mailbox::sent;
      break;
    case UndefinedFolderError::drafts:
      finder = &Mailbox::drafts;
      break;
    case UndefinedFolderError::junk:
      finder = &Mailbox::junk;
      break;
  }
  // For archive the finder sees both lists in one call, special mailboxes first, so it can weigh
  // the candidates together. For the other roles mailboxes is consulted only when specialMailboxes
  // gave nothing.
  if (role == UndefinedFolderError::archive) {
    std::vector<Mailbox::Info> joined = specialMailboxes;
    joined.insert(joined.end(), mailboxes.begin(), mailboxes.end());
    if (auto found = finder(joined)) return *found;
    throw UndefinedFolderError(role);
  }
  if (auto found = finder(specialMailboxes)) return *found;
  if (auto found = finder(mailboxes)) return *found;
  throw UndefinedFolderError(role);
}

}  // namespace tarnwick

// ---- the server's operations ------------------------------------------------------------------

#include "mailproto/imapcmd/mailbox_commands.hpp"
#include "mailproto/server/imap_server.hpp"

namespace tarnwick {

asio::awaitable<std::vector<Mailbox::Info>> IMAPServer::listSpecialUseMailboxes() {
  return onActor<std::vector<Mailbox::Info>>(
      [this]() -> asio::awaitable<std::vector<Mailbox::Info>> { co_return co_await listSpecialUseMailboxesBody(); });
}

asio::awaitable<std::vector<Mailbox::Info>> IMAPServer::listSpecialUseMailboxesBody() {
  const bool specialUse = hasCapabilityNamed("special-use", primaryConnection_->capabilities());
  const std::string everything = "*";
  // The full list comes first because both branches need it: to find the inbox and, without
  // SPECIAL-USE, to judge the names.
  std::vector<Mailbox::Info> all = co_await listMailboxes(everything);
  setMailboxes(all);
  std::vector<Mailbox::Info> special;
  if (specialUse) {
    ListCommand command;
    command.wildcard = "*";
    // This return option adds special-use attributes to the answer but does not limit it to such
    // mailboxes, which is why specialMailboxesFromSpecialUse() filters.
    command.returnOptions = {ListReturnOption::specialUse};
    command.timeout = 30;
    const std::vector<Mailbox::Info> answer = co_await executeOnPrimaryConnection(command);
    special = specialMailboxesFromSpecialUse(answer, all);
  } else {
    special = specialMailboxesByName(all, namespaces());
  }
  {
    // The lock covers just the assignment and no co_await: a coroutine may resume on another
    // thread, and a mutex must be unlocked by the thread that locked it.
    std::lock_guard guard(stateLock_);
    specialMailboxes_ = special;
  }
  co_return special;
}

// The folder getters look only at the stored lists and send nothing, so a listing has to have
// filled these first; without a match they throw UndefinedFolderError.
Mailbox::Info IMAPServer::inboxFolder() const {
  return findStandardFolder(UndefinedFolderError::inbox, specialMailboxes(), mailboxes());
}
Mailbox::Info IMAPServer::trashFolder() const {
  return findStandardFolder(UndefinedFolderError::trash, specialMailboxes(), mailboxes());
}
Mailbox::Info IMAPServer::archiveFolder() const {
  return findStandardFolder(UndefinedFolderError::archive, specialMailboxes(), mailboxes());
}
Mailbox::Info IMAPServer::sentFolder() const {
  return findStandardFolder(UndefinedFolderError::sent, specialMailboxes(), mailboxes());
}
Mailbox::Info IMAPServer::draftsFolder() const {
  return findStandardFolder(UndefinedFolderError::drafts, specialMailboxes(), mailboxes());
}
Mailbox::Info IMAPServer::junkFolder() const {
  return findStandardFolder(UndefinedFolderError::junk, specialMailboxes(), mailboxes());
}

template <MessageIdentifier Id>
asio::awaitable<void> IMAPServer::moveToStandardFolder(const MessageIdentifierSet<Id>& messages,
                                                       UndefinedFolderError::Folder role, bool refresh,
                                                       std::optional<Flag> flag) {
  // Lists only when one of the stored lists is empty; a folder created on the server later is not
  // noticed here.
  if (refresh && (mailboxes().empty() || specialMailboxes().empty())) (void)co_await listSpecialUseMailboxes();
  // The flag is set before the move, while the identifiers still refer to the messages in the
  // selected mailbox.
  if (flag) {
    const std::vector<Flag> flags{*flag};
    const StoreData::StoreType add = StoreData::StoreType::add;
    co_await store<Id>(flags, messages, add);
  }
  // Throws when no folder fits the role; nothing is moved then, but a requested flag has already
  // been stored.
  const Mailbox::Info folder = findStandardFolder(role, specialMailboxes(), mailboxes());
  const std::string destination = folder.name();
  (void)co_await move<Id>(messages, destination);
}

template <MessageIdentifier Id>
asio::awaitable<void> IMAPServer::moveToTrash(const MessageIdentifierSet<Id>& messages) {
  co_await moveToStandardFolder(messages, UndefinedFolderError::trash, true, std::nullopt);
}
// Marks the messages as seen on the way, which moveToTrash() and markAsJunk() do not.
template <MessageIdentifier Id>
asio::awaitable<void> IMAPServer::archive(const MessageIdentifierSet<Id>& messages) {
  co_await moveToStandardFolder(messages, UndefinedFolderError::archive, true, Flag::seen);
}
template <MessageIdentifier Id>
asio::awaitable<void> IMAPServer::markAsJunk(const MessageIdentifierSet<Id>& messages) {
  co_await moveToStandardFolder(messages, UndefinedFolderError::junk, true, std::nullopt);
}
// Passes refresh as false, unlike the three above, so it relies on lists loaded earlier and throws
// if they hold no drafts folder.
template <MessageIdentifier Id>
asio::awaitable<void> IMAPServer::saveAsDraft(const MessageIdentifierSet<Id>& messages) {
  co_await moveToStandardFolder(messages, UndefinedFolderError::drafts, false, Flag::draft);
}

// The templates are defined in this .cpp, so other translation units can link only to the
// instantiations named here; a further identifier type needs its own lines.
template asio::awaitable<void> IMAPServer::moveToTrash(const MessageIdentifierSet<UID>&);
template asio::awaitable<void> IMAPServer::moveToTrash(const MessageIdentifierSet<SequenceNumber>&);
template asio::awaitable<void> IMAPServer::archive(const MessageIdentifierSet<UID>&);
template asio::awaitable<void> IMAPServer::archive(const MessageIdentifierSet<SequenceNumber>&);
template asio::awaitable<void> IMAPServer::markAsJunk(const MessageIdentifierSet<UID>&);
template asio::awaitable<void> IMAPServer::markAsJunk(const MessageIdentifierSet<SequenceNumber>&);
template asio::awaitable<void> IMAPServer::saveAsDraft(const MessageIdentifierSet<UID>&);
template asio::awaitable<void> IMAPServer::saveAsDraft(const MessageIdentifierSet<SequenceNumber>&);

}  // namespace tarnwick
