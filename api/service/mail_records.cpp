// JSON form of the mail service's records and its error type.

#include "api/service/mail_records.hpp"

#include <array>
#include <cstdio>
#include <ctime>

namespace mailapi {

std::string isoDateText(Date date) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text.data();
}

std::optional<std::string> flagName(bool isFlagged, std::int64_t flagColor) {
  static constexpr const char* names[] = {"red", "orange", "yellow", "green", "blue", "purple", "gray"};
  if (!isFlagged) return std::nullopt;
  return std::string(flagColor >= 0 && flagColor <= 6 ? names[flagColor] : names[0]);
}

namespace {
template <class T>
void putOptional(nlohmann::json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}
}  // namespace

void to_json(nlohmann::json& j, const MailboxInfo& v) {
  j = nlohmann::json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["path"] = v.path;
  putOptional(j, "role", v.role);
  j["unread"] = v.unread;
  j["total"] = v.total;
}

void to_json(nlohmann::json& j, const AccountInfo& v) {
  j = nlohmann::json::object();
  j["id"] = v.id;
  j["email"] = v.email;
  j["name"] = v.name;
  j["mailboxes"] = v.mailboxes;
  putOptional(j, "demo", v.demo);
}

void to_json(nlohmann::json& j, const MessageItem& v) {
  j = nlohmann::json::object();
  j["id"] = v.id;
  j["threadId"] = v.threadId;
  j["date"] = isoDateText(v.date);
  j["from"] = v.from;
  putOptional(j, "fromName", v.fromName);
  j["subject"] = v.subject;
  j["snippet"] = v.snippet;
  j["mailbox"] = v.mailbox;
  j["account"] = v.account;
  j["unread"] = v.unread;
  putOptional(j, "flag", v.flag);
  j["hasAttachments"] = v.hasAttachments;
  putOptional(j, "threadCount", v.threadCount);
  putOptional(j, "category", v.category);
  putOptional(j, "priority", v.priority);
}

void to_json(nlohmann::json& j, const AttachmentInfo& v) {
  j = nlohmann::json::object();
  putOptional(j, "id", v.id);
  j["filename"] = v.filename;
  j["mimeType"] = v.mimeType;
  j["size"] = v.size;
}

void to_json(nlohmann::json& j, const MessageDetail& v) {
  j = nlohmann::json::object();
  j["id"] = v.id;
  j["threadId"] = v.threadId;
  j["account"] = v.account;
  j["mailboxes"] = v.mailboxes;
  j["date"] = isoDateText(v.date);
  j["from"] = v.from;
  j["to"] = v.to;
  j["cc"] = v.cc;
  j["subject"] = v.subject;
  j["body"] = v.body;
  j["bodyTruncated"] = v.bodyTruncated;
  j["attachments"] = v.attachments;
  j["unread"] = v.unread;
  putOptional(j, "flag", v.flag);
  j["isNewsletter"] = v.isNewsletter;
  putOptional(j, "category", v.category);
  putOptional(j, "priority", v.priority);
  putOptional(j, "classificationReason", v.classificationReason);
}

void to_json(nlohmann::json& j, const InboxSummary::AccountCounts& v) {
  j = nlohmann::json::object();
  j["account"] = v.account;
  j["unreadInInbox"] = v.unreadInInbox;
  putOptional(j, "demo", v.demo);
}

void to_json(nlohmann::json& j, const InboxSummary::Sender& v) {
  j = nlohmann::json::object();
  j["from"] = v.from;
  putOptional(j, "name", v.name);
  j["unread"] = v.unread;
}

void to_json(nlohmann::json& j, const InboxSummary& v) {
  j = nlohmann::json::object();
  j["unreadInInboxes"] = v.unreadInInboxes;
  j["receivedToday"] = v.receivedToday;
  j["flagged"] = v.flagged;
  j["unreadNewsletters"] = v.unreadNewsletters;
  j["accounts"] = v.accounts;
  j["topUnreadSenders"] = v.topUnreadSenders;
  j["unreadByCategory"] = nlohmann::json::object();
  for (const auto& [category, count] : v.unreadByCategory) j["unreadByCategory"][category] = count;
  j["unreadImportant"] = v.unreadImportant;
}

void to_json(nlohmann::json& j, const SignatureInfo& v) {
  j = nlohmann::json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["text"] = v.text;
  j["defaultFor"] = v.defaultFor;
}

void to_json(nlohmann::json& j, const SendPreview& v) {
  j = nlohmann::json::object();
  j["from"] = v.from;
  j["to"] = v.to;
  j["cc"] = v.cc;
  j["bcc"] = v.bcc;
  j["subject"] = v.subject;
  j["body"] = v.body;
  if (v.htmlBody) j["htmlBody"] = *v.htmlBody;
  if (v.signature) j["signature"] = *v.signature;
  j["attachments"] = v.attachments;
  if (v.inReplyTo) j["inReplyTo"] = *v.inReplyTo;
  if (v.forwarding) j["forwarding"] = *v.forwarding;
}

void to_json(nlohmann::json& j, const DuplicateInfo& v) {
  j = nlohmann::json::object();
  j["group"] = v.group;
  j["kind"] = v.kind;
  j["subject"] = v.subject;
  j["from"] = v.from;
  j["date"] = isoDateText(v.date);
  j["account"] = v.account;
  j["keeps"] = v.keeps;
  j["moves"] = v.moves;
}

std::string jsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void to_json(nlohmann::json& j, const EventInfo& v) {
  j = nlohmann::json::object();
  j["id"] = v.id;
  j["title"] = v.title;
  j["start"] = isoDateText(v.start);
  j["end"] = isoDateText(v.end);
  j["allDay"] = v.allDay;
  putOptional(j, "location", v.location);
  j["calendar"] = v.calendar;
  putOptional(j, "notes", v.notes);
  j["attendees"] = v.attendees;
}

void to_json(nlohmann::json& j, const Slot& v) {
  j = nlohmann::json::object();
  j["start"] = isoDateText(v.start);
  j["end"] = isoDateText(v.end);
  j["minutes"] = v.minutes;
}

void to_json(nlohmann::json& j, const ContactPage& v) {
  j = nlohmann::json::object();
  j["total"] = v.total;
  j["offset"] = v.offset;
  j["contacts"] = v.contacts;
}

nlohmann::json correspondentJSON(const quenvale::Correspondent& v) {
  auto j = nlohmann::json::object();
  j["address"] = v.address;
  putOptional(j, "name", v.name);
  j["messages"] = v.messages;
  j["lastSeen"] = isoDateText(v.lastSeen);
  putOptional(j, "contactId", v.contactId);
  putOptional(j, "contactName", v.contactName);
  return j;
}

}  // namespace mailapi
