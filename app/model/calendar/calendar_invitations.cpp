// Reading and answering an invitation that arrived by mail, as the invitation bar of a message
// does: the message's calendar part is fetched once and kept; an accepted meeting goes into the
// user's calendar, the answer goes to the organiser as an iTIP REPLY (RFC 5546 3.2.3) and is
// remembered per invitation UID across launches.

#include <algorithm>
#include <cctype>
#include <fstream>

#include "app/model/calendar/calendar_model.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/model/off_main.hpp"
#include "core/calendars/ics_text.hpp"
#include "core/support/localized.hpp"
#include "core/support/logger.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::CalDAVService;
using quenvale::EmailAddress;
using quenvale::Instant;
using quenvale::Invitation;

namespace {

const quenvale::Logger& invitationLog() {
  static const quenvale::Logger logger("com.brennacott.kestovar", "calendars");
  return logger;
}

constexpr const char* answersKey = "invitationAnswers";

// The invitation's own text as a stored event: the iTIP method belongs to the message, not to a
// calendar (RFC 5546 1.4).
std::string withoutMethod(std::string ics) {
  for (std::size_t at = ics.find("METHOD:"); at != std::string::npos; at = ics.find("METHOD:", at)) {
    if (at != 0 && ics[at - 1] != '\n') {
      ++at;
      continue;
    }
    const std::size_t end = ics.find('\n', at);
    ics.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  return ics;
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isCalendarPart(const quenvale::Attachment& attachment) {
  return lowered(attachment.mimeType).starts_with("text/calendar") || lowered(attachment.filename).ends_with(".ics");
}

/// The file's text when it has at most `limit` bytes; an empty optional when it cannot be read,
/// and `tooLong` set when it is longer.
std::optional<std::string> readAtMost(const std::filesystem::path& file, std::uintmax_t limit, bool& tooLong) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(limit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  tooLong = text.size() > limit;
  return text;
}

}  // namespace

asio::awaitable<std::optional<Invitation>> CalendarModel::invitation(std::int64_t messageId,
                                                                     std::vector<quenvale::Attachment> attachments) {
  auto keep = shared_from_this();
  if (auto kept = invitations_.find(messageId); kept != invitations_.end()) co_return kept->second.invitation;
  const auto part = std::find_if(attachments.begin(), attachments.end(), isCalendarPart);
  if (part == attachments.end() || !part->id) co_return std::nullopt;
  // A part announced as far larger than any text read here is not fetched at all (a transfer
  // encoding makes the announced size up to a third larger than the text).
  if (part->size > static_cast<std::int64_t>(invitationTextLimit) * 2) {
    keepInvitation(messageId, {});
    co_return std::nullopt;
  }
  std::optional<std::filesystem::path> file;
  if (model().environment().screenshotMode && part->localPath) {
    file = std::filesystem::path(*part->localPath);
  } else if (auto attachmentOps = model().attachmentOps) {
    try {
      file = co_await attachmentOps->downloadAttachment(*part);
    } catch (const std::exception& error) {
      // Not kept: the next look at the message fetches it again.
      invitationLog().error("Calendars: a message's calendar part could not be fetched: {}",
                            {quenvale::pub(error.what())});
      co_return std::nullopt;
    }
    if (model_.expired()) co_return std::nullopt;
  }
  if (!file) co_return std::nullopt;
  bool tooLong = false;
  auto text = readAtMost(*file, invitationTextLimit, tooLong);
  if (!text) co_return std::nullopt;
  if (tooLong) {
    keepInvitation(messageId, {});
    co_return std::nullopt;
  }
  if (!quenvale::unicode::isValidUtf8(*text)) co_return std::nullopt;
  auto parsed = Invitation::parse(*text, services_.userCalendar);
  keepInvitation(messageId, {parsed, parsed ? std::move(*text) : std::string()});
  co_return parsed;
}

std::optional<std::string> CalendarModel::invitationText(std::int64_t messageId) const {
  auto kept = invitations_.find(messageId);
  if (kept == invitations_.end() || !kept->second.invitation) return std::nullopt;
  return kept->second.ics;
}

void CalendarModel::keepInvitation(std::int64_t messageId, KeptInvitation kept) {
  // Two reads of one message that ran side by side: the first kept stays.
  if (invitations_.contains(messageId)) return;
  invitationBytes_ += kept.ics.size();
  invitations_[messageId] = std::move(kept);
  invitationOrder_.push_back(messageId);
  while (invitationOrder_.size() > 1 &&
         (invitationOrder_.size() > invitationsKept || invitationBytes_ > invitationBytesKept)) {
    auto oldest = invitations_.find(invitationOrder_.front());
    invitationBytes_ -= oldest->second.ics.size();
    invitations_.erase(oldest);
    invitationOrder_.pop_front();
  }
}

std::map<std::string, Invitation::Response> CalendarModel::loadInvitationAnswers(const Settings& settings) {
  std::map<std::string, Invitation::Response> answers;
  const auto stored = settings.dictionary(answersKey);
  if (!stored) return answers;
  for (const auto& [uid, value] : *stored) {
    const std::string* raw = value.asText();
    if (!raw) continue;
    // Exact raw values only: "accepted" is not an answer this application wrote.
    for (const auto response : Invitation::allResponses) {
      if (*raw == Invitation::rawValue(response)) answers[uid] = response;
    }
  }
  return answers;
}

asio::awaitable<bool> CalendarModel::isInCalendar(Invitation invitation) {
  auto keep = shared_from_this();
  if (services_.calendar && calendarAccess.peek() == Access::granted &&
      services_.calendar->eventWithUID(invitation.uid))
    co_return true;
  // A meeting kept as its organiser sent it on a CalDAV server is found by its UID wherever its
  // occurrences lie now.
  if (auto calDAV = services_.calDAV) {
    std::function<bool()> lookUp = [calDAV, uid = invitation.uid] {
      try {
        return calDAV->objectWithUID(uid).has_value();
      } catch (const std::exception&) {
        return false;
      }
    };
    const bool kept = co_await runOffMain<bool>(model().environment().background, std::move(lookUp));
    if (model_.expired()) co_return false;
    if (kept) co_return true;
  }
  const auto margin = std::chrono::seconds(60);
  const Instant from = invitation.start - margin;
  const Instant to = invitation.end + margin;
  const auto events = co_await loadEvents(from, to, std::nullopt);
  if (model_.expired()) co_return false;
  for (const auto& event : events) {
    if (event.externalId == invitation.uid) co_return true;
    const auto apart = event.start > invitation.start ? event.start - invitation.start : invitation.start - event.start;
    if (event.title.get() != invitation.summary || apart >= margin) continue;
    // The meetings a CalDAV server keeps were looked up by their UID above: another meeting of
    // the same title and time there is not this one. Elsewhere (Google's and Microsoft's
    // calendars keep plain copies) title and start stand for the UID.
    if (services_.calDAV && services_.calDAV->keepsMeetingTexts(event.calendarId)) continue;
    co_return true;
  }
  co_return false;
}

asio::awaitable<std::optional<std::string>> CalendarModel::replyToInvitation(Invitation invitation, std::string ics,
                                                                             Invitation::Response response,
                                                                             std::int64_t accountId) {
  auto keep = shared_from_this();
  AppModel& m = model();
  const quenvale::Account* found = nullptr;
  for (const auto& account : m.accounts.peek()) {
    if (account.id == accountId) found = &account;
  }
  if (!invitation.organizer || !found) co_return quenvale::localized("The invitation has no organizer to answer.");
  const quenvale::Account account = *found;
  const auto attendee = invitation.attendee(m.ownAddresses());
  const std::string address = attendee ? attendee->email : account.email;

  std::optional<std::string> calendarError;
  bool added = false;
  if (response != Invitation::Response::declined) {
    const bool present = co_await isInCalendar(invitation);
    if (model_.expired()) co_return std::nullopt;
    if (!present) {
      try {
        // The meeting's own text keeps its UID and repetition, so that the organiser's later
        // updates and cancellations find it; only a calendar that takes no text of ours (Google's,
        // Microsoft's) gets a plain copy.
        const auto calendarId = defaultCalendarId();
        bool keptAsSent = false;
        if (calendarId && CalDAVService::isCalDAV(*calendarId) && services_.calDAV) {
          std::string target = *calendarId;
          std::string text = withoutMethod(ics);
          const auto stored = co_await onService(services_.calDAV->addObject(std::move(target), std::move(text)));
          keptAsSent = stored.has_value();
        } else if (calendarId && services_.calendar && services_.calendar->backend()) {
          services_.calendar->backend()->create(*calendarId, withoutMethod(ics));
          keptAsSent = true;
        }
        if (!keptAsSent) {
          std::vector<std::string> notes;
          if (invitation.description) notes.push_back(*invitation.description);
          notes.push_back(quenvale::localized("Invitation from ") +
                          invitation.organizer->name.value_or(invitation.organizer->email));
          std::string joined;
          for (const auto& part : notes) joined += (joined.empty() ? "" : "\n\n") + part;
          NewEvent event(invitation.summary, invitation.start, invitation.end, invitation.isAllDay, invitation.location,
                         joined, std::nullopt, std::nullopt, std::nullopt, std::nullopt, CalendarStore::Repeat::never);
          event.notifyAttendees = false;
          co_await saveEvent(std::move(event));
        }
        added = true;
      } catch (const std::exception& error) {
        calendarError = errorText(error);
      }
      if (model_.expired()) co_return std::nullopt;
      co_await reloadVisibleEventsNow();
    }
  }

  auto message = replyMessage(
      account, EmailAddress(invitation.organizer->name, invitation.organizer->email), invitation.summary, response,
      invitation.reply(response, EmailAddress(account.senderName(), address), Instant(model().clock().now())), address);
  std::optional<std::string> failure;
  try {
    co_await services_.send(std::move(message));
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (failure) co_return quenvale::localized("The answer could not be sent: ") + *failure;
  if (model_.expired()) co_return std::nullopt;

  auto answers = invitationAnswers.peek();
  answers[invitation.uid] = response;
  invitationAnswers = answers;
  SettingDictionary stored;
  for (const auto& [uid, answer] : answers) stored[uid] = SettingValue(Invitation::rawValue(answer));
  model().settings().set(answersKey, SettingValue(std::move(stored)));

  if (calendarError)
    co_return quenvale::localized("Answer sent, but the event couldn't be added to your calendar: ") + *calendarError;
  if (added) co_return quenvale::localized("Added to your calendar.");
  co_return std::nullopt;
}

namespace {

// One change that an organiser's mail makes to the meeting kept in the user's calendar.
struct FollowStep {
  enum class Kind { replaceMaster, replaceOccurrence, removeOccurrence, removeAll };
  Kind kind = Kind::replaceMaster;
  std::string text;  ///< replacements: the received VEVENT with the zones it names
  std::optional<Instant> recurrenceId;
  bool andLater = false;  ///< removeOccurrence: the later occurrences go too
};

struct FollowPlan {
  enum class Outcome { unreadable, notOrganiser, steps };
  Outcome outcome = Outcome::unreadable;
  std::vector<FollowStep> steps;
};

// What the organiser's REQUEST or CANCEL changes in the kept text: each of its VEVENTs of that UID
// that is not older (a lower SEQUENCE) than the version kept of the same occurrence, or of the
// series. Only mail from the meeting's own organiser naming that organiser counts.
FollowPlan planFollow(const std::string& keptText, const std::string& uid, const Invitation& invitation,
                      const std::string& ics, const std::string& sender, const quenvale::Calendar& cal) {
  using quenvale::CalendarObject;
  using quenvale::unicode::lowercased;
  FollowPlan plan;
  const auto kept = CalendarObject::parse(keptText, cal);
  if (!kept || kept->components.empty()) return plan;
  const CalendarObject::Component* master = kept->components.front().get();
  for (const auto& component : kept->components) {
    if (!component->recurrenceId) {
      master = component.get();
      break;
    }
  }
  // Whole addresses, case ignored: the meeting's organiser sent it and the text names them.
  const std::string organiser = lowercased(master->organizerEmail.value_or(""));
  if (organiser.empty() || lowercased(sender) != organiser || !invitation.organizer ||
      lowercased(invitation.organizer->email) != organiser) {
    plan.outcome = FollowPlan::Outcome::notOrganiser;
    return plan;
  }
  plan.outcome = FollowPlan::Outcome::steps;
  const auto zones = quenvale::icstext::components(ics, "VTIMEZONE");
  for (const auto& block : quenvale::icstext::components(ics, "VEVENT")) {
    auto blocks = zones;
    blocks.push_back(block);
    std::string text = quenvale::icstext::calendarText(blocks);
    const auto read = CalendarObject::parse(text, cal);
    if (!read || read->components.empty()) continue;
    const CalendarObject::Component& component = *read->components.front();
    if (component.uid != uid) continue;
    // The version kept of the same occurrence, or the series.
    const CalendarObject::Component* before = master;
    for (const auto& each : kept->components) {
      if (component.recurrenceId && each->recurrenceId == component.recurrenceId) before = each.get();
    }
    if (component.sequence < before->sequence) continue;
    FollowStep step;
    step.recurrenceId = component.recurrenceId;
    if (invitation.method == Invitation::Method::request) {
      step.kind = component.recurrenceId ? FollowStep::Kind::replaceOccurrence : FollowStep::Kind::replaceMaster;
      step.text = std::move(text);
    } else {
      step.kind = component.recurrenceId ? FollowStep::Kind::removeOccurrence : FollowStep::Kind::removeAll;
      step.andLater = std::any_of(block.begin(), block.end(), [](const std::string& line) {
        return lowered(line).starts_with("recurrence-id") &&
               lowered(line).find("range=thisandfuture") != std::string::npos;
      });
    }
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

}  // namespace

asio::awaitable<std::optional<std::string>> CalendarModel::followInvitation(std::string ics, std::string sender) {
  using quenvale::CalendarBackend;
  auto keep = shared_from_this();
  quenvale::CalendarBackend* backend = services_.calendar ? services_.calendar->backend() : nullptr;
  const auto& cal = services_.userCalendar;
  const auto invitation = Invitation::parse(ics, cal);
  if (!invitation ||
      (invitation->method != Invitation::Method::request && invitation->method != Invitation::Method::cancel))
    co_return std::nullopt;
  std::optional<std::string> failure;
  std::optional<FollowPlan> plan;
  try {
    // The meeting kept in the system store, else in a calendar of the calendar service. Like
    // every write of the stores, none to a calendar that cannot be changed.
    std::optional<CalendarBackend::Item> item;
    if (backend) {
      for (auto& each : backend->itemsWithUid(invitation->uid)) {
        if (!quenvale::icstext::components(each.ics, "VEVENT").empty()) {
          item = std::move(each);
          break;
        }
      }
      if (item && !backend->canModify(item->calendarId)) item.reset();
    }
    std::optional<CalDAVService::StoredObject> stored;
    if (!item && services_.calDAV) stored = services_.calDAV->objectWithUID(invitation->uid);
    if (!item && !stored) co_return std::nullopt;

    plan = planFollow(item ? item->ics : stored->ics, invitation->uid, *invitation, ics, sender, cal);
    if (item) {
      const std::string eventId = quenvale::SystemCalendarStore::eventId(item->calendarId, item->uid);
      for (const auto& step : plan->steps) {
        switch (step.kind) {
          case FollowStep::Kind::replaceMaster:
            backend->replaceMaster(item->calendarId, item->uid, step.text);
            break;
          case FollowStep::Kind::replaceOccurrence:
            backend->replaceOccurrence(item->calendarId, item->uid, step.text);
            break;
          case FollowStep::Kind::removeOccurrence:
            services_.calendar->remove(
                eventId, step.recurrenceId,
                step.andLater ? CalendarStore::DeleteScope::futureEvents : CalendarStore::DeleteScope::thisEvent);
            break;
          case FollowStep::Kind::removeAll:
            services_.calendar->remove(eventId, std::nullopt, CalendarStore::DeleteScope::all);
            break;
        }
      }
    } else if (!plan->steps.empty()) {
      // The whole new text is worked out first and written to the server once.
      std::string text = stored->ics;
      bool whole = false;
      const Instant now(model().clock().now());
      for (const auto& step : plan->steps) {
        switch (step.kind) {
          case FollowStep::Kind::replaceMaster:
            text = quenvale::icstext::replacingMaster(text, step.text);
            break;
          case FollowStep::Kind::replaceOccurrence:
            if (auto replaced = quenvale::icstext::replacingOccurrence(text, step.text)) text = std::move(*replaced);
            break;
          case FollowStep::Kind::removeOccurrence:
            if (auto removed =
                    quenvale::CalendarObject::removingOccurrences(text, *step.recurrenceId, !step.andLater, now, cal)) {
              text = std::move(*removed);
            } else {
              whole = true;  // the meeting is no series (any more): the occurrence is all of it
            }
            break;
          case FollowStep::Kind::removeAll:
            whole = true;
            break;
        }
        if (whole) break;
      }
      std::string eventId = stored->eventId;
      if (whole) {
        co_await onService(services_.calDAV->removeObject(std::move(eventId)));
      } else {
        co_await onService(services_.calDAV->replaceObject(std::move(eventId), std::move(text)));
      }
    }
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (model_.expired()) co_return std::nullopt;
  if (failure) co_return quenvale::localized("Your calendar couldn\u2019t be updated: ") + *failure;
  if (!plan || plan->outcome == FollowPlan::Outcome::unreadable) co_return std::nullopt;
  if (plan->outcome == FollowPlan::Outcome::notOrganiser)
    co_return quenvale::localized(
        "This message doesn\u2019t come from the meeting\u2019s organizer, so your calendar wasn\u2019t changed.");
  if (plan->steps.empty()) co_return quenvale::localized("Your calendar already has a newer version of this meeting.");
  co_await reloadVisibleEventsNow();
  const bool removed = std::any_of(plan->steps.begin(), plan->steps.end(), [](const FollowStep& step) {
    return step.kind == FollowStep::Kind::removeOccurrence || step.kind == FollowStep::Kind::removeAll;
  });
  if (removed) co_return quenvale::localized("Removed from your calendar.");
  co_return quenvale::localized("Your calendar was updated.");
}

}  // namespace kestovar
