/*
 * Maps the choices of the mail intents between enum values, raw text, display titles and the
 * scopes or roles used to find mail, and words the failures. Text from a caller becomes a value by
 * searching the enum's list and comparing with the same rawValue switch that writes the text, so
 * reading and writing cannot drift apart. The functions keep no state of their own.
 */
#include "app/model/intents/intent_values.hpp"

#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::MailboxRole;
using quenvale::MailboxScope;

namespace {

template <class E, std::size_t N>
std::optional<E> fromRawValue(const std::array<E, N>& all, std::string_view text) {
  // The overload of rawValue for E does the comparing, in list order: "junk" is found at the ninth
  // search place, while "Junk" or an empty text matches nothing and gives nullopt. A value missing
  // from the list could be written but never read back.
  for (E value : all)
    if (rawValue(value) == text) return value;
  return std::nullopt;
}

}  // namespace

std::string_view rawValue(MailSearchPlace place) {
  // There is no default case, so a compiler that checks enum switches can point out a new
  // enumerator that has no text yet.
  switch (place) {
    case MailSearchPlace::everywhere:
      return "everywhere";
    case MailSearchPlace::inbox:
      return "inbox";
    case MailSearchPlace::unread:
      return "unread";
    case MailSearchPlace::flagged:
      return "flagged";
    case MailSearchPlace::today:
      return "today";
    case MailSearchPlace::sent:
      return "sent";
    case MailSearchPlace::drafts:
      return "drafts";
    case MailSearchPlace::archive:
      return "archive";
    case MailSearchPlace::junk:
      return "junk";
    case MailSearchPlace::trash:
      return "trash";
    case MailSearchPlace::attachments:
      return "attachments";
  }
  // Reached only by a number cast to the enum that names no enumerator; scope falls back to the
  // same place.
  return "everywhere";
}

std::string_view rawValue(MailMarkAction action) {
  switch (action) {
    case MailMarkAction::read:
      return "read";
    case MailMarkAction::unread:
      return "unread";
    case MailMarkAction::flag:
      return "flag";
    case MailMarkAction::unflag:
      return "unflag";
  }
  return "read";
}

std::string_view rawValue(MailDestination destination) {
  switch (destination) {
    case MailDestination::archive:
      return "archive";
    case MailDestination::trash:
      return "trash";
    case MailDestination::junk:
      return "junk";
    case MailDestination::inbox:
      return "inbox";
  }
  // The fallback agrees with role, which also gives archive for an unnamed value.
  return "archive";
}

std::optional<MailSearchPlace> mailSearchPlaceFromRawValue(std::string_view text) {
  return fromRawValue(allMailSearchPlaces, text);
}
std::optional<MailMarkAction> mailMarkActionFromRawValue(std::string_view text) {
  return fromRawValue(allMailMarkActions, text);
}
std::optional<MailDestination> mailDestinationFromRawValue(std::string_view text) {
  return fromRawValue(allMailDestinations, text);
}

// Titles cannot stand in for raw values: everywhere is shown as "All Mail", and even "Inbox"
// differs from "inbox" by its capital, so mailSearchPlaceFromRawValue would refuse both.
std::string title(MailSearchPlace place) {
  switch (place) {
    case MailSearchPlace::everywhere:
      return localized("All Mail");
    case MailSearchPlace::inbox:
      return localized("Inbox");
    case MailSearchPlace::unread:
      return localized("Unread");
    case MailSearchPlace::flagged:
      return localized("Flagged");
    case MailSearchPlace::today:
      return localized("Today");
    case MailSearchPlace::sent:
      return localized("Sent");
    case MailSearchPlace::drafts:
      return localized("Drafts");
    case MailSearchPlace::archive:
      return localized("Archive");
    case MailSearchPlace::junk:
      return localized("Junk");
    case MailSearchPlace::trash:
      return localized("Trash");
    case MailSearchPlace::attachments:
      return localized("Attachments");
  }
  return {};
}

// The titles name the state a message ends up in, not the act: flag is shown as "Flagged" and
// unflag as "Not Flagged".
std::string title(MailMarkAction action) {
  switch (action) {
    case MailMarkAction::read:
      return localized("Read");
    case MailMarkAction::unread:
      return localized("Unread");
    case MailMarkAction::flag:
      return localized("Flagged");
    case MailMarkAction::unflag:
      return localized("Not Flagged");
  }
  return {};
}

std::string title(MailDestination destination) {
  switch (destination) {
    case MailDestination::archive:
      return localized("Archive");
    case MailDestination::trash:
      return localized("Trash");
    case MailDestination::junk:
      return localized("Junk");
    case MailDestination::inbox:
      return localized("Inbox");
  }
  // An unnamed value has an empty title, although rawValue still gives it a text.
  return {};
}

std::string mailSearchPlaceTypeName() { return localized("Mailbox"); }
std::string mailMarkActionTypeName() { return localized("Mark"); }
std::string mailDestinationTypeName() { return localized("Destination"); }

// Inbox, Sent, Drafts, Archive, Junk and Trash turn into role scopes; the other five places have a
// scope of their own kind. Trash and Junk are therefore reached by naming them.
MailboxScope scope(MailSearchPlace place) {
  switch (place) {
    case MailSearchPlace::everywhere:
      return MailboxScope::everywhere();
    case MailSearchPlace::inbox:
      return MailboxScope::role(MailboxRole::inbox);
    case MailSearchPlace::unread:
      return MailboxScope::unread();
    case MailSearchPlace::flagged:
      return MailboxScope::flagged();
    case MailSearchPlace::today:
      return MailboxScope::today();
    case MailSearchPlace::sent:
      return MailboxScope::role(MailboxRole::sent);
    case MailSearchPlace::drafts:
      return MailboxScope::role(MailboxRole::drafts);
    case MailSearchPlace::archive:
      return MailboxScope::role(MailboxRole::archive);
    case MailSearchPlace::junk:
      return MailboxScope::role(MailboxRole::junk);
    case MailSearchPlace::trash:
      return MailboxScope::role(MailboxRole::trash);
    case MailSearchPlace::attachments:
      return MailboxScope::attachments();
  }
  return MailboxScope::everywhere();
}

MailboxRole role(MailDestination destination) {
  switch (destination) {
    case MailDestination::archive:
      return MailboxRole::archive;
    case MailDestination::trash:
      return MailboxRole::trash;
    case MailDestination::junk:
      return MailboxRole::junk;
    case MailDestination::inbox:
      return MailboxRole::inbox;
  }
  return MailboxRole::archive;
}

// The base is initialised before kind_, so the text is made from the parameter by a static
// function that needs no finished object. what() keeps that wording, while code that must tell
// failures apart branches on kind().
MailIntentError::MailIntentError(Kind kind) : std::runtime_error(text(kind)), kind_(kind) {}

std::string MailIntentError::text(Kind kind) {
  switch (kind) {
    case Kind::notFound:
      return localized("That email isn’t in Pelwyn any more.");
    case Kind::noAccount:
      return localized("Add a mail account in Pelwyn first.");
    case Kind::noRecipient:
      return localized("Who should the email go to?");
  }
  return {};
}

IntentDeclined::IntentDeclined() : std::runtime_error(localized("Nothing was changed: the request was declined.")) {}

}  // namespace kestovar
