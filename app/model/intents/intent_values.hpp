#pragma once
// The choices a shortcut or another program gives the mail intents (where a search looks, how
// messages are marked, where they are moved) and the failures the intents report. Each choice
// has a stored raw value, which is what a saved shortcut or a caller on the bus passes, and a
// title shown to the user. A raw value is read exactly: letter case counts and any other text
// gives no choice.

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/model/mailbox_scope.hpp"

namespace kestovar {

enum class MailSearchPlace {
  everywhere,
  inbox,
  unread,
  flagged,
  today,
  sent,
  drafts,
  archive,
  junk,
  trash,
  attachments
};
enum class MailMarkAction { read, unread, flag, unflag };
enum class MailDestination { archive, trash, junk, inbox };

inline constexpr std::array<MailSearchPlace, 11> allMailSearchPlaces = {
    MailSearchPlace::everywhere, MailSearchPlace::inbox, MailSearchPlace::unread,     MailSearchPlace::flagged,
    MailSearchPlace::today,      MailSearchPlace::sent,  MailSearchPlace::drafts,     MailSearchPlace::archive,
    MailSearchPlace::junk,       MailSearchPlace::trash, MailSearchPlace::attachments};
inline constexpr std::array<MailMarkAction, 4> allMailMarkActions = {MailMarkAction::read, MailMarkAction::unread,
                                                                     MailMarkAction::flag, MailMarkAction::unflag};
inline constexpr std::array<MailDestination, 4> allMailDestinations = {MailDestination::archive, MailDestination::trash,
                                                                       MailDestination::junk, MailDestination::inbox};

std::string_view rawValue(MailSearchPlace place);
std::string_view rawValue(MailMarkAction action);
std::string_view rawValue(MailDestination destination);
std::optional<MailSearchPlace> mailSearchPlaceFromRawValue(std::string_view text);
std::optional<MailMarkAction> mailMarkActionFromRawValue(std::string_view text);
std::optional<MailDestination> mailDestinationFromRawValue(std::string_view text);

/// The titles a picker shows ("All Mail", "Flagged", "Inbox"...), in the user's language.
std::string title(MailSearchPlace place);
std::string title(MailMarkAction action);
std::string title(MailDestination destination);
/// The names of the three kinds of choice: "Mailbox", "Mark", "Destination".
std::string mailSearchPlaceTypeName();
std::string mailMarkActionTypeName();
std::string mailDestinationTypeName();

/// The list a search place reads: the role scopes cover that role in every account; the others
/// leave out Trash and Junk.
quenvale::MailboxScope scope(MailSearchPlace place);
/// The mailbox role a destination moves to.
quenvale::MailboxRole role(MailDestination destination);

/// A failure of an intent, with the text the user is shown.
class MailIntentError : public std::runtime_error {
 public:
  enum class Kind { notFound, noAccount, noRecipient };
  explicit MailIntentError(Kind kind);
  Kind kind() const { return kind_; }
  /// "That email isn’t in Pelwyn any more.", "Add a mail account in Pelwyn first.", "Who should
  /// the email go to?", in the user's language.
  static std::string text(Kind kind);

 private:
  Kind kind_;
};

/// The user said no to an intent's question (or the question could not be asked): nothing changed.
class IntentDeclined : public std::runtime_error {
 public:
  IntentDeclined();
  explicit IntentDeclined(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace kestovar
