/*
 * Builds the message values that shortcuts and the desktop's search show, and runs the store
 * searches that yield them. A value comes either from a list row, which already carries its
 * snippet and state, or from a message record, whose unread and flagged state is worked out from
 * the places the message lies in. findMessages does the searching: it turns the text into a
 * filter, reads rows and reduces them to one per message; suggested and matching are fixed calls
 * of it. Nothing is kept between calls.
 */
#include "app/model/intents/mail_entity.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <set>

#include "core/rules/natural_search.hpp"
#include "core/rules/search_query.hpp"
#include "core/store/app_database.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

std::string subjectOrPlaceholder(const std::string& subject) { return subject.empty() ? noSubjectText() : subject; }

// A name that is present but empty counts as missing, so the address stands in for it.
std::string senderText(const std::optional<std::string>& name, const std::string& address) {
  return name && !name->empty() ? *name : address;
}

}  // namespace

std::string noSubjectText() { return localized("(No Subject)"); }
std::string mailEntityTypeName() { return localized("Email"); }
std::string mailEntityCountText(std::int64_t count) {
  return quenvale::localizedCount("%lld email", "%lld emails", count);
}

std::string abbreviatedDateTimeText(quenvale::Date date) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale()));
  // ICU may return null for a format it cannot make; the text is then empty and a subtitle ends
  // after its " · ".
  if (!format) return {};
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  icu::UnicodeString text;
  format->format(static_cast<UDate>(millis), text);
  std::string out;
  return text.toUTF8String(out);
}

MailMessageEntity MailMessageEntity::fromSummary(const quenvale::MessageSummary& row) {
  MailMessageEntity entity;
  entity.id = row.messageId;
  entity.subject = subjectOrPlaceholder(row.subject);
  entity.from = senderText(row.fromName, row.fromAddress);
  entity.date = row.date;
  entity.preview = row.snippet;
  entity.isUnread = !row.isSeen;
  entity.isFlagged = row.isFlagged;
  entity.hasAttachments = row.hasAttachments;
  return entity;
}

MailMessageEntity MailMessageEntity::fromMessage(const quenvale::Message& message, bool isUnread, bool isFlagged) {
  MailMessageEntity entity;
  // A record without an id gives 0, the same value as an entity that was never filled.
  entity.id = message.id.value_or(0);
  entity.subject = subjectOrPlaceholder(message.subject);
  entity.from = senderText(message.fromName, message.fromAddress);
  entity.date = message.date;
  if (message.bodyText) entity.preview = quenvale::unicode::prefixCharacters(*message.bodyText, 200);
  entity.isUnread = isUnread;
  entity.isFlagged = isFlagged;
  entity.hasAttachments = message.hasAttachments;
  return entity;
}

MailMessageEntity::Display MailMessageEntity::display() const {
  return Display{subject, from + " · " + abbreviatedDateTimeText(date), isUnread ? "envelope.badge" : "envelope"};
}

namespace mail_query {

std::vector<MailMessageEntity> entities(const quenvale::AppDatabase& db, const std::vector<std::int64_t>& ids) {
  std::vector<MailMessageEntity> found;
  for (std::int64_t id : ids) {
    std::optional<quenvale::Message> message;
    try {
      message = db.message(id);
    } catch (const std::exception&) {
      // A read that throws drops this id alone; the ids after it are still resolved.
      continue;
    }
    if (!message) continue;
    std::vector<quenvale::MessageLocation> places;
    try {
      places = db.locations(id);
    } catch (const std::exception&) {
    }
    // With no places, or when reading them failed, both tests are false: the message is still
    // returned, as read and unflagged.
    const bool unread = std::any_of(places.begin(), places.end(), [](const auto& p) { return !p.isSeen; });
    const bool flagged = std::any_of(places.begin(), places.end(), [](const auto& p) { return p.isFlagged; });
    found.push_back(MailMessageEntity::fromMessage(*message, unread, flagged));
  }
  return found;
}

std::vector<MailMessageEntity> findMessages(const quenvale::AppDatabase& db, const std::optional<std::string>& text,
                                            const quenvale::MailboxScope& scope, std::int64_t limit, quenvale::Date now,
                                            const quenvale::SearchCalendar& calendar) {
  // A limit of 0 or less becomes 1 and 500 becomes 50, which also keeps the page size below
  // positive.
  limit = std::clamp<std::int64_t>(limit, 1, maxLimit);
  const std::string trimmed = quenvale::unicode::trimmedWhiteSpace(text.value_or(""));
  std::optional<quenvale::SearchQuery> filter;
  if (!trimmed.empty()) {
    filter = quenvale::NaturalSearch::looksNatural(trimmed, now, calendar)
                 ? quenvale::NaturalSearch::interpret(trimmed, now, calendar)
                 : quenvale::SearchQuery::parsing(trimmed, calendar);
  }
  // A message in several mailboxes can fill several rows, so a page is larger than the limit. With
  // limit 10, if the first 40 rows hold 8 different messages, the next round reads 160 rows and
  // starts the result anew.
  std::int64_t pageSize = 4 * limit;
  for (;;) {
    std::vector<quenvale::MessageSummary> rows;
    try {
      rows = db.messages(scope, filter, false, false, std::nullopt, quenvale::MessageSort::date, false, {},
                         std::nullopt, pageSize);
    } catch (const std::exception&) {
      // No rows count as a short page, so a failed read ends the loop with an empty result, even
      // after an earlier page gave some messages.
      rows.clear();
    }
    std::vector<MailMessageEntity> result;
    std::set<std::int64_t> seen;
    for (const auto& row : rows) {
      // The first row of a message decides its entity, so its state is that row's, while
      // entities() looks at every place.
      if (!seen.insert(row.messageId).second) continue;
      result.push_back(MailMessageEntity::fromSummary(row));
      if (static_cast<std::int64_t>(result.size()) == limit) break;
    }
    // The last test bounds the work: after the largest page the result is returned even when it is
    // shorter than the limit.
    if (static_cast<std::int64_t>(result.size()) == limit || static_cast<std::int64_t>(rows.size()) < pageSize ||
        pageSize >= 64 * limit)
      return result;
    pageSize *= 4;
  }
}

std::vector<MailMessageEntity> suggested(const quenvale::AppDatabase& db, quenvale::Date now,
                                         const quenvale::SearchCalendar& calendar) {
  return findMessages(db, std::nullopt, quenvale::MailboxScope::role(quenvale::MailboxRole::inbox), 10, now, calendar);
}

std::vector<MailMessageEntity> matching(const quenvale::AppDatabase& db, const std::string& text, quenvale::Date now,
                                        const quenvale::SearchCalendar& calendar) {
  return findMessages(db, text, quenvale::MailboxScope::everywhere(), 20, now, calendar);
}

}  // namespace mail_query

}  // namespace kestovar
