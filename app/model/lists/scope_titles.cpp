// The names the windows show for scopes: the window title, the sidebar's names, the list's
// subtitle and the location label of rows in mixed lists. Computed from observed fields, so a view
// that shows one redraws when they change.
#include <algorithm>

#include "app/model/app_model.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::MailboxRole;
using quenvale::MailboxScope;

namespace {

// Each "%lld" of the translated text (a form chosen for the count) takes the next number, so a
// translation keyed by the English text may choose its own forms.
std::string withCounts(std::string text, std::initializer_list<std::int64_t> numbers) {
  std::string out;
  // The scan reads `text` and writes to `out`, so inserted digits are never searched for
  // placeholders. Once the numbers run out, a further "%lld" is copied as it stands. With {12, 3},
  // "%lld messages, %lld unread" becomes "12 messages, 3 unread".
  auto next = numbers.begin();
  for (std::size_t at = 0; at < text.size();) {
    if (next != numbers.end() && text.compare(at, 4, "%lld") == 0) {
      out += std::to_string(*next++);
      at += 4;
    } else {
      out += text[at++];
    }
  }
  return out;
}

// The pointer refers into the vector passed in, so it must not be kept past a change to that
// vector. An account that has no id yet never matches.
const quenvale::Account* accountWithId(const std::vector<quenvale::Account>& accounts, std::int64_t id) {
  auto found = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == id; });
  return found == accounts.end() ? nullptr : &*found;
}

}  // namespace

std::string AppModel::roleName(MailboxRole role) {
  // Indexed by the role's numeric value, so the order here must follow the enum, and a new role
  // needs its entry here too. The English words are also the keys for the translation.
  static constexpr const char* names[] = {"Inbox", "Drafts", "Sent", "Junk", "Trash", "Archive", "All Mail"};
  return localized(names[static_cast<int>(role)]);
}

std::string AppModel::windowTitle() {
  // A running search takes precedence over whatever scope is selected.
  if (isSearching()) return localized("Search Results");
  const auto& scope = selectedScope.get();
  if (!scope) return "Pelwyn";
  return title(*scope);
}

std::string AppModel::title(const MailboxScope& scope) {
  using Kind = MailboxScope::Kind;
  switch (scope.kind()) {
    case Kind::mailbox: {
      auto found = mailbox(scope.id());
      // The scope may name a mailbox that can't be found; the title is then empty.
      if (!found) return "";
      // A mailbox with a role shows the translated role name in place of its own name.
      std::string name = found->role ? roleName(*found->role) : found->name;
      const auto& all = accounts.get();
      // With one account the name alone is enough. With two, an inbox of the account "Work" reads
      // "Inbox — Work". Demo accounts count here, unlike in locationLabel.
      if (all.size() >= 2) {
        if (const auto* account = accountWithId(all, found->accountId)) name += " — " + account->displayName;
      }
      return name;
    }
    case Kind::role:
      // Told apart from a single inbox, which the mailbox case above titles "Inbox".
      if (scope.mailboxRole() == MailboxRole::inbox) return localized("All Inboxes");
      return roleName(scope.mailboxRole());
    case Kind::accountFlagged: {
      const auto* account = accountWithId(accounts.get(), scope.id());
      return quenvale::localizedFormat("Flagged — %1$s", {account ? account->displayName : std::string()});
    }
    case Kind::smart:
      for (const auto& smart : smartMailboxes.get()) {
        if (smart.id == scope.id()) return smart.name;
      }
      return "";
    case Kind::flagColor:
      return quenvale::localizedFormat("Flagged — %1$s", {quenvale::localizedName(scope.color())});
    case Kind::calendarAccount:
      for (const auto& account : calendarAccounts.get()) {
        if (account.id == scope.identifier()) return account.title;
      }
      return localized("Calendar");
    case Kind::calendarItem:
      for (const auto& account : calendarAccounts.get()) {
        for (const auto& calendar : account.calendars) {
          if (calendar.id == scope.identifier()) return calendar.title;
        }
      }
      return localized("Calendar");
    case Kind::contactContainer:
      // The lookup may be unset, or may have no name for this container; both end in the general
      // title.
      if (contactContainerName) {
        if (auto name = contactContainerName(scope.identifier())) return *name;
      }
      return localized("Contacts");
    case Kind::flagged:
      return localized("Flagged");
    case Kind::important:
      return localized("Important");
    case Kind::unread:
      return localized("Unread");
    case Kind::today:
      return localized("Today");
    case Kind::attachments:
      return localized("Attachments");
    case Kind::everywhere:
      return localized("All Mailboxes");
    case Kind::calendar:
      return localized("All Calendars");
    case Kind::contacts:
      return localized("Contacts");
  }
  return "";
}

std::string AppModel::listSubtitle() {
  // The total is raised to at least 0 before the unsigned cast, since -1 would otherwise pick the
  // plural form for a huge number.
  const std::int64_t total = listTotal.get(), unread = listUnread.get();
  // The form follows the total: "1 message", "2 messages".
  const auto n = static_cast<unsigned long long>(std::max<std::int64_t>(total, 0));
  // Without unread messages the second part is dropped: 1 and 0 give "1 message", 5 and 2 give "5
  // messages, 2 unread".
  if (unread < 1) return withCounts(quenvale::localizedPlural("%lld message", "%lld messages", n), {total});
  return withCounts(quenvale::localizedPlural("%lld message, %lld unread", "%lld messages, %lld unread", n),
                    {total, unread});
}

std::optional<std::string> AppModel::locationLabel(std::int64_t mailboxId) {
  const auto& scope = selectedScope.get();
  // A search counts as mixed even when one mailbox is selected, and so does having no scope.
  const bool mixed = !scope || scope->kind() != MailboxScope::Kind::mailbox || isSearching();
  if (!mixed) return std::nullopt;
  const auto& all = accounts.get();
  // Rows need a label only when at least two accounts that aren't demo ones exist.
  if (std::count_if(all.begin(), all.end(), [](const auto& a) { return !a.isDemo; }) < 2) return std::nullopt;
  auto found = mailbox(mailboxId);
  if (!found) return std::nullopt;
  const auto* account = accountWithId(all, found->accountId);
  if (!account) return std::nullopt;
  const std::string where = found->role ? roleName(*found->role) : found->name;
  // An account without a display name is shown by its address, so the label never ends in a bare
  // dash while one of the two is set.
  return where + " – " + (account->displayName.empty() ? account->email : account->displayName);
}

}  // namespace kestovar
