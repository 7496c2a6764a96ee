#include "core/store/records.hpp"

#include "core/model/json_forms.hpp"

namespace quenvale {

namespace records {

std::string insertStatement(std::string_view table, const std::vector<std::string_view>& names) {
  std::string sql = "INSERT INTO \"" + std::string(table) + "\" (";
  std::string marks;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      sql += ", ";
      marks += ", ";
    }
    sql += "\"" + std::string(names[i]) + "\"";
    marks += "?";
  }
  return sql + ") VALUES (" + marks + ")";
}

std::string updateStatement(std::string_view table, const std::vector<std::string_view>& names) {
  std::string sql = "UPDATE \"" + std::string(table) + "\" SET ";
  bool first = true;
  for (auto name : names) {
    if (name == "id") continue;
    if (!first) sql += ", ";
    first = false;
    sql += "\"" + std::string(name) + "\" = ?";
  }
  return sql + " WHERE id = ?";
}

void throwMissingId(std::string_view table) {
  throw StoreError(StoreError::Kind::misuse, 0,
                   "A record of table " + std::string(table) + " without id cannot be updated");
}

}  // namespace records

namespace {

template <class E, class Parse>
E decodeEnum(const Row& row, std::string_view column, Parse parse) {
  auto text = row.text(column);
  auto value = parse(text);
  if (!value)
    throw StoreError::decoding("Column \"" + std::string(column) + "\" holds the unknown value \"" + text + "\"");
  return *value;
}

template <class T, class Parse>
T decodeJson(const std::string& text, std::string_view column, Parse parse) {
  try {
    return parse(text);
  } catch (const nlohmann::json::exception& error) {
    throw StoreError::decoding("Column \"" + std::string(column) + "\" holds unexpected JSON: " + error.what());
  }
}

std::vector<EmailAddress> addressesColumn(const Row& row, std::string_view column) {
  return decodeJson<std::vector<EmailAddress>>(row.text(column), column, parseAddressList);
}

std::vector<std::string> stringsColumn(const Row& row, std::string_view column) {
  return decodeJson<std::vector<std::string>>(row.text(column), column, parseStringList);
}

}  // namespace

// MARK: Account

Account RecordTraits<Account>::decode(const Row& row) {
  Account a;
  a.id = row.optionalInt64("id");
  a.email = row.text("email");
  a.username = row.text("username");
  a.displayName = row.text("displayName");
  a.fullName = row.text("fullName");
  a.imapHost = row.text("imapHost");
  a.imapPort = row.int64("imapPort");
  a.imapSecurity = decodeEnum<ConnectionSecurity>(row, "imapSecurity", connectionSecurityFromRawValue);
  a.smtpHost = row.text("smtpHost");
  a.smtpPort = row.int64("smtpPort");
  a.smtpSecurity = decodeEnum<ConnectionSecurity>(row, "smtpSecurity", connectionSecurityFromRawValue);
  a.authType = decodeEnum<AuthType>(row, "authType", authTypeFromRawValue);
  a.provider = decodeEnum<MailProvider>(row, "provider", mailProviderFromRawValue);
  a.createdAt = row.date("createdAt");
  a.isDemo = row.boolean("isDemo");
  a.syncId = row.text("syncId");
  a.ckSystemFields = row.optionalBlob("ckSystemFields");
  return a;
}

void RecordTraits<Account>::encode(const Account& a, Columns& out) {
  out.set("id", a.id);
  out.set("email", a.email);
  out.set("username", a.username);
  out.set("displayName", a.displayName);
  out.set("fullName", a.fullName);
  out.set("imapHost", a.imapHost);
  out.set("imapPort", a.imapPort);
  out.set("imapSecurity", rawValue(a.imapSecurity));
  out.set("smtpHost", a.smtpHost);
  out.set("smtpPort", a.smtpPort);
  out.set("smtpSecurity", rawValue(a.smtpSecurity));
  out.set("authType", rawValue(a.authType));
  out.set("provider", rawValue(a.provider));
  out.set("createdAt", a.createdAt);
  out.set("isDemo", a.isDemo);
  out.set("syncId", a.syncId);
  out.set("ckSystemFields", a.ckSystemFields);
}

// MARK: Mailbox

Mailbox RecordTraits<Mailbox>::decode(const Row& row) {
  Mailbox m;
  m.id = row.optionalInt64("id");
  m.accountId = row.int64("accountId");
  m.path = row.text("path");
  m.name = row.text("name");
  m.delimiter = row.optionalText("delimiter");
  if (!row.isNull("role")) m.role = decodeEnum<MailboxRole>(row, "role", mailboxRoleFromRawValue);
  m.uidValidity = row.optionalInt64("uidValidity");
  m.uidNext = row.optionalInt64("uidNext");
  m.highestModSeq = row.optionalInt64("highestModSeq");
  m.lastSyncAt = row.optionalDate("lastSyncAt");
  return m;
}

void RecordTraits<Mailbox>::encode(const Mailbox& m, Columns& out) {
  out.set("id", m.id);
  out.set("accountId", m.accountId);
  out.set("path", m.path);
  out.set("name", m.name);
  out.set("delimiter", m.delimiter);
  if (m.role)
    out.set("role", rawValue(*m.role));
  else
    out.set("role", nullptr);
  out.set("uidValidity", m.uidValidity);
  out.set("uidNext", m.uidNext);
  out.set("highestModSeq", m.highestModSeq);
  out.set("lastSyncAt", m.lastSyncAt);
}

// MARK: Message

Message RecordTraits<Message>::decode(const Row& row) {
  Message m;
  m.id = row.optionalInt64("id");
  m.accountId = row.int64("accountId");
  m.messageIdHeader = row.optionalText("messageIdHeader");
  m.threadId = row.optionalInt64("threadId");
  m.inReplyTo = row.optionalText("inReplyTo");
  m.referenceIds = stringsColumn(row, "referenceIds");
  m.subject = row.text("subject");
  m.fromName = row.optionalText("fromName");
  m.fromAddress = row.text("fromAddress");
  m.toAddresses = addressesColumn(row, "toAddresses");
  m.ccAddresses = addressesColumn(row, "ccAddresses");
  if (!row.isNull("replyToAddresses")) m.replyToAddresses = addressesColumn(row, "replyToAddresses");
  m.date = row.date("date");
  m.snippet = row.text("snippet");
  m.size = row.int64("size");
  m.hasAttachments = row.boolean("hasAttachments");
  m.bodyText = row.optionalText("bodyText");
  m.bodyHTML = row.optionalText("bodyHTML");
  m.isBodyLoaded = row.boolean("isBodyLoaded");
  m.contentHash = row.text("contentHash");
  m.isNewsletter = row.boolean("isNewsletter");
  m.listUnsubscribe = row.optionalText("listUnsubscribe");
  m.listUnsubscribePost = row.optionalText("listUnsubscribePost");
  return m;
}

void RecordTraits<Message>::encode(const Message& m, Columns& out) {
  out.set("id", m.id);
  out.set("accountId", m.accountId);
  out.set("messageIdHeader", m.messageIdHeader);
  out.set("threadId", m.threadId);
  out.set("inReplyTo", m.inReplyTo);
  out.set("referenceIds", stringListJson(m.referenceIds));
  out.set("subject", m.subject);
  out.set("fromName", m.fromName);
  out.set("fromAddress", m.fromAddress);
  out.set("toAddresses", addressListJson(m.toAddresses));
  out.set("ccAddresses", addressListJson(m.ccAddresses));
  if (m.replyToAddresses)
    out.set("replyToAddresses", addressListJson(*m.replyToAddresses));
  else
    out.set("replyToAddresses", nullptr);
  out.set("date", m.date);
  out.set("snippet", m.snippet);
  out.set("size", m.size);
  out.set("hasAttachments", m.hasAttachments);
  out.set("bodyText", m.bodyText);
  out.set("bodyHTML", m.bodyHTML);
  out.set("isBodyLoaded", m.isBodyLoaded);
  out.set("contentHash", m.contentHash);
  out.set("isNewsletter", m.isNewsletter);
  out.set("listUnsubscribe", m.listUnsubscribe);
  out.set("listUnsubscribePost", m.listUnsubscribePost);
}

// MARK: MessageLocation

MessageLocation RecordTraits<MessageLocation>::decode(const Row& row) {
  MessageLocation l;
  l.id = row.optionalInt64("id");
  l.messageId = row.int64("messageId");
  l.mailboxId = row.int64("mailboxId");
  l.uid = row.optionalInt64("uid");
  l.modSeq = row.optionalInt64("modSeq");
  l.isSeen = row.boolean("isSeen");
  l.isFlagged = row.boolean("isFlagged");
  l.isAnswered = row.boolean("isAnswered");
  l.keywords = stringsColumn(row, "keywords");
  l.flagColor = row.int64("flagColor");
  return l;
}

void RecordTraits<MessageLocation>::encode(const MessageLocation& l, Columns& out) {
  out.set("id", l.id);
  out.set("messageId", l.messageId);
  out.set("mailboxId", l.mailboxId);
  out.set("uid", l.uid);
  out.set("modSeq", l.modSeq);
  out.set("isSeen", l.isSeen);
  out.set("isFlagged", l.isFlagged);
  out.set("isAnswered", l.isAnswered);
  out.set("keywords", stringListJson(l.keywords));
  out.set("flagColor", l.flagColor);
}

// MARK: Attachment

Attachment RecordTraits<Attachment>::decode(const Row& row) {
  Attachment a;
  a.id = row.optionalInt64("id");
  a.messageId = row.int64("messageId");
  a.filename = row.text("filename");
  a.mimeType = row.text("mimeType");
  a.size = row.int64("size");
  a.contentId = row.optionalText("contentId");
  a.isInline = row.boolean("isInline");
  a.localPath = row.optionalText("localPath");
  a.section = row.optionalText("section");
  a.encoding = row.optionalText("encoding");
  return a;
}

void RecordTraits<Attachment>::encode(const Attachment& a, Columns& out) {
  out.set("id", a.id);
  out.set("messageId", a.messageId);
  out.set("filename", a.filename);
  out.set("mimeType", a.mimeType);
  out.set("size", a.size);
  out.set("contentId", a.contentId);
  out.set("isInline", a.isInline);
  out.set("localPath", a.localPath);
  out.set("section", a.section);
  out.set("encoding", a.encoding);
}

// MARK: MessageSummary

MessageSummary decodeMessageSummary(const Row& row) {
  MessageSummary s;
  s.id = row.int64("id");
  s.messageId = row.int64("messageId");
  s.mailboxId = row.int64("mailboxId");
  s.subject = row.text("subject");
  s.fromName = row.optionalText("fromName");
  s.fromAddress = row.text("fromAddress");
  s.date = row.date("date");
  s.snippet = row.text("snippet");
  s.hasAttachments = row.boolean("hasAttachments");
  s.isSeen = row.boolean("isSeen");
  s.isFlagged = row.boolean("isFlagged");
  s.flagColor = row.int64("flagColor");
  s.isAnswered = row.boolean("isAnswered");
  s.threadId = row.int64("threadId");
  s.threadCount = row.int64("threadCount");
  s.recipients = row.optionalText("recipients");
  s.participants = row.optionalText("participants");
  s.addressedToMe = row.optionalInt64("addressedToMe");
  return s;
}

}  // namespace quenvale
