// The duplicate cleaner's and the unsubscribe bar's texts and choices.
#include "app/window/message_list/list_sheets_rules.hpp"

#include <algorithm>

#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::DuplicateGroup;
using quenvale::localized;

// Works out the choices and wording for cleaning up duplicates and for leaving a mailing list. The
// selection is a set of group ids that the caller holds and passes in: preselectedDuplicates gives
// its first value, selectAllToggled a replacement, and copiesToMove and selectedDuplicates read
// from it what will be moved. The unsubscribe functions are separate and depend only on the
// message, the method or the two flags they are given.
std::set<std::string> preselectedDuplicates(const std::vector<DuplicateGroup>& groups) {
  std::set<std::string> selected;
  for (const auto& group : groups)
    if (group.kind == DuplicateGroup::Kind::sameMailbox) selected.insert(group.id);
  return selected;
}

// Only the extras count, since each group's `keep` stays where it is: selected groups with 1 and 3
// extras give 4. A selected id that matches no group adds nothing.
std::int64_t copiesToMove(const std::vector<DuplicateGroup>& groups, const std::set<std::string>& selected) {
  std::int64_t count = 0;
  for (const auto& group : groups)
    if (selected.contains(group.id)) count += static_cast<std::int64_t>(group.extras.size());
  return count;
}

std::string selectAllTitle(const std::vector<DuplicateGroup>& groups, const std::set<std::string>& selected) {
  // Compares sizes only, which relies on group ids being unique and on the selection holding no id
  // from outside these groups.
  return localized(selected.size() == groups.size() ? "Select None" : "Select All");
}

std::set<std::string> selectAllToggled(const std::vector<DuplicateGroup>& groups,
                                       const std::set<std::string>& selected) {
  // The same test as in selectAllTitle, so that the button does what its title says; change them
  // together. A partial selection, say 2 of 5, becomes all 5.
  if (selected.size() == groups.size()) return {};
  std::set<std::string> all;
  for (const auto& group : groups) all.insert(group.id);
  return all;
}

std::string moveCopiesTitle(std::int64_t count) {
  if (count == 1) return localized("Move 1 Copy to Trash");
  return localized("Move ") + std::to_string(count) + localized(" Copies to Trash");
}

std::string movedCopiesTitle(std::int64_t moved) {
  return localized("Moved ") + std::to_string(moved) + localized(" copies to the Trash");
}

std::string duplicateSectionTitle(DuplicateGroup::Kind kind, std::size_t count) {
  const std::string title = localized(kind == DuplicateGroup::Kind::sameMailbox ? "Copies in the same mailbox"
                                                                                : "Same email in several mailboxes");
  return title + " (" + std::to_string(count) + ")";
}

std::string duplicateKeepLine(const DuplicateGroup& group, const std::vector<quenvale::Account>& accounts) {
  std::vector<std::string> names;
  for (const auto& copy : group.extras) names.push_back(copy.mailboxName);
  // Sorting has to come first, because std::unique drops only neighbouring repeats: Inbox,
  // Archive, Inbox becomes Archive, Inbox.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string from;
  for (std::size_t i = 0; i < names.size(); ++i) from += (i ? ", " : "") + names[i];
  // Stays empty when no account has the group's id; the line then ends after the separator.
  std::string account;
  for (const auto& a : accounts)
    if (a.id == group.accountId) account = a.displayName;
  // The number is that of the copies, not of the mailboxes named: three extras in two mailboxes
  // read as 3 from two names.
  return localized("Keeps the copy in ") + group.keep.mailboxName + localized(" · moves ") +
         std::to_string(group.extras.size()) + localized(" from ") + from + " · " + account;
}

std::vector<DuplicateGroup> selectedDuplicates(const std::vector<DuplicateGroup>& groups,
                                               const std::set<std::string>& selected) {
  std::vector<DuplicateGroup> chosen;
  // Walks the groups and not the set, which would give the order of the ids.
  for (const auto& group : groups)
    if (selected.contains(group.id)) chosen.push_back(group);
  return chosen;
}

std::string unsubscribeQuestion(const quenvale::Message& message) {
  const std::string& who = message.fromName ? *message.fromName : message.fromAddress;
  return localized("Unsubscribe from “") + who + localized("”?");
}

std::string unsubscribeExplanation(const std::optional<quenvale::Unsubscribe::Method>& method) {
  if (!method) return {};
  if (std::holds_alternative<quenvale::Unsubscribe::OneClick>(*method))
    return localized("Pelwyn asks the sender to stop sending you this mailing list.");
  if (const auto* email = std::get_if<quenvale::Unsubscribe::Email>(&*method))
    return localized("Pelwyn sends an unsubscribe email to ") + email->mailto.address +
           localized(" from your account.");
  // Any method that is neither one click nor email ends here.
  return localized("The sender's unsubscribe page opens in your browser.");
}

UnsubscribeBarLook unsubscribeBarLook(bool unsubscribed, bool working) {
  UnsubscribeBarLook look;
  look.symbol = unsubscribed ? "checkmark.circle" : "envelope.badge";
  look.text =
      localized(unsubscribed ? "You unsubscribed from this mailing list." : "This message is from a mailing list.");
  // Progress follows `working` alone, while the button needs both flags off, so it is gone during
  // the request and after it succeeded.
  look.progress = working;
  look.button = !working && !unsubscribed;
  return look;
}

}  // namespace kestovar
