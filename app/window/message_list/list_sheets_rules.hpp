#pragma once
// The texts and choices of the message list's sheets and bars about whole groups of mail,
// decided without a display: the duplicate cleaner and the unsubscribe bar.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/mailrules/duplicates.hpp"
#include "core/model/account.hpp"
#include "core/model/message.hpp"
#include "core/text/unsubscribe.hpp"

namespace kestovar {

// MARK: Duplicate cleaner

/// The groups of copies in one mailbox start selected, the others not.
std::set<std::string> preselectedDuplicates(const std::vector<quenvale::DuplicateGroup>& groups);
/// The extra copies of the selected groups.
std::int64_t copiesToMove(const std::vector<quenvale::DuplicateGroup>& groups, const std::set<std::string>& selected);
/// "Select None" when every group is selected, else "Select All"; and what the button selects.
std::string selectAllTitle(const std::vector<quenvale::DuplicateGroup>& groups, const std::set<std::string>& selected);
std::set<std::string> selectAllToggled(const std::vector<quenvale::DuplicateGroup>& groups,
                                       const std::set<std::string>& selected);
/// "Move 1 Copy to Trash" or "Move N Copies to Trash".
std::string moveCopiesTitle(std::int64_t count);
/// "Moved N copies to the Trash".
std::string movedCopiesTitle(std::int64_t moved);
/// "Copies in the same mailbox (2)".
std::string duplicateSectionTitle(quenvale::DuplicateGroup::Kind kind, std::size_t count);
/// "Keeps the copy in Inbox · moves 3 from Archive, Inbox · Work".
std::string duplicateKeepLine(const quenvale::DuplicateGroup& group, const std::vector<quenvale::Account>& accounts);
/// The selected groups in the order found (newest first).
std::vector<quenvale::DuplicateGroup> selectedDuplicates(const std::vector<quenvale::DuplicateGroup>& groups,
                                                         const std::set<std::string>& selected);

// MARK: Unsubscribe bar

/// "Unsubscribe from “Name”?" (the address when the message has no name).
std::string unsubscribeQuestion(const quenvale::Message& message);
/// What the confirmation promises for the method the bar offers.
std::string unsubscribeExplanation(const std::optional<quenvale::Unsubscribe::Method>& method);

struct UnsubscribeBarLook {
  std::string symbol;
  std::string text;
  bool button = false;
  bool progress = false;
  bool operator==(const UnsubscribeBarLook&) const = default;
};
UnsubscribeBarLook unsubscribeBarLook(bool unsubscribed, bool working);

}  // namespace kestovar
