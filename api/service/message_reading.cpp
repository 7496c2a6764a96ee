// Reading messages and conversations, and the lookups that fill their records.

#include <asio/use_awaitable.hpp>

#include <unordered_map>

#include "api/service/mail_service.hpp"
#include "core/model/json_forms.hpp"
#include "core/outgoing/outgoing_message.hpp"
#include "core/store/address_list_column.hpp"
#include "core/store/app_database.hpp"
#include "core/store/id_groups.hpp"
#include "core/store/record_columns.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi {

using quenvale::AppDatabase;
using quenvale::Classification;
using quenvale::Database;
using quenvale::Row;

namespace {

Classification decodeClassification(const Row& row) {
  return Classification{quenvale::mailCategoryFromRawValue(row.optionalText("category").value_or(""))
                            .value_or(quenvale::MailCategory::primary),
                        quenvale::mailPriorityFromRawValue(row.optionalText("priority").value_or(""))
                            .value_or(quenvale::MailPriority::normal),
                        row.optionalText("reason").value_or(""),
                        quenvale::classificationSourceFromRawValue(row.optionalText("model").value_or(""))
                            .value_or(Classification::Source::rules),
                        row.optionalBoolean("uncertain").value_or(false)};
}

LocationRow decodeLocationRow(const Row& row) {
  return LocationRow{row.int64("id"),        row.boolean("isSeen"),    row.boolean("isFlagged"),
                     row.int64("flagColor"), row.optionalText("role"), row.optionalText("mailboxName").value_or("")};
}

constexpr const char* locationRowColumns =
    "SELECT l.messageId, l.id, l.isSeen, l.isFlagged, l.flagColor, b.role, b.name AS mailboxName\n"
    "FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId WHERE ";

std::map<std::int64_t, Classification> readClassifications(Database& db, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, Classification> result;
  quenvale::store::forEachIdGroup(ids, [&](const std::string& marks, quenvale::Arguments arguments) {
    db.forEach("SELECT * FROM classification WHERE messageId IN (" + marks + ")", arguments,
               [&](const Row& row) { result.emplace(row.int64("messageId"), decodeClassification(row)); });
  });
  return result;
}

}  // namespace

std::map<std::int64_t, Classification> MailService::classifications(const std::vector<std::int64_t>& messageIds) const {
  if (messageIds.empty()) return {};
  return db_->dbWriter().read([&](Database& db) { return readClassifications(db, messageIds); });
}

std::vector<LocationRow> MailService::locationRows(std::int64_t messageId) const {
  return db_->dbWriter().read([&](Database& db) {
    return db.fetchAll<LocationRow>(std::string(locationRowColumns) + "l.messageId = ? ORDER BY l.id", {messageId},
                                    decodeLocationRow);
  });
}

namespace {

/// What the details of messages take from the store beside the messages themselves.
struct Related {
  std::unordered_map<std::int64_t, std::vector<LocationRow>> locations;
  std::unordered_map<std::int64_t, std::vector<quenvale::Attachment>> attachments;
  std::map<std::int64_t, Classification> classifications;
  std::map<std::int64_t, std::string> accountEmails;
};

/// The copies and attachments of all the messages into `r`, a statement per group of ids rather
/// than per message.
void readCopiesAndFiles(Database& db, const std::vector<std::int64_t>& ids, Related& r) {
  quenvale::store::forEachIdGroup(ids, [&](const std::string& marks, const quenvale::Arguments& arguments) {
    db.forEach(std::string(locationRowColumns) + "l.messageId IN (" + marks + ") ORDER BY l.id", arguments,
               [&](const Row& row) { r.locations[row.int64("messageId")].push_back(decodeLocationRow(row)); });
    for (auto& attachment : quenvale::fetchRecords<quenvale::Attachment>(
             db, "SELECT * FROM attachment WHERE isInline = 0 AND messageId IN (" + marks + ") ORDER BY id", arguments))
      r.attachments[attachment.messageId].push_back(std::move(attachment));
  });
}

/// readCopiesAndFiles of one message: its rows come in id order from the indexes on messageId,
/// with no sort (a list of ids in IN takes one for the attachments).
void readCopiesAndFilesOfOne(Database& db, std::int64_t id, Related& r) {
  static const std::string locations = std::string(locationRowColumns) + "l.messageId = ? ORDER BY l.id";
  db.forEach(locations, {id}, [&](const Row& row) { r.locations[id].push_back(decodeLocationRow(row)); });
  for (auto& attachment : quenvale::fetchRecords<quenvale::Attachment>(
           db, "SELECT * FROM attachment WHERE isInline = 0 AND messageId = ? ORDER BY id", {id}))
    r.attachments[id].push_back(std::move(attachment));
}

/// Copies, attachments and classifications of all the messages, and the accounts' addresses.
Related readRelated(Database& db, const std::vector<std::int64_t>& ids) {
  Related r;
  readCopiesAndFiles(db, ids, r);
  r.classifications = readClassifications(db, ids);
  r.accountEmails = MailService::accountEmails(db);
  return r;
}

std::vector<std::int64_t> idsOf(const std::vector<quenvale::Message>& messages) {
  std::vector<std::int64_t> ids;
  ids.reserve(messages.size());
  for (const auto& message : messages) ids.push_back(message.id.value_or(0));
  return ids;
}

std::vector<MessageDetail> composeDetails(const std::vector<quenvale::Message>& messages,
                                          const std::vector<std::int64_t>& maxChars, const Related& related) {
  const auto ids = idsOf(messages);
  const auto& emails = related.accountEmails;

  std::vector<MessageDetail> result;
  result.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& message = messages[i];
    const std::int64_t id = ids[i];
    MessageDetail detail;
    detail.id = id;
    detail.threadId = message.threadId.value_or(id);
    if (auto email = emails.find(message.accountId); email != emails.end()) detail.account = email->second;
    detail.date = message.date;
    detail.from = quenvale::OutgoingMessage::entry(message.fromName, message.fromAddress);
    for (const auto& address : message.toAddresses)
      detail.to.push_back(quenvale::OutgoingMessage::entry(address.name, address.address));
    for (const auto& address : message.ccAddresses)
      detail.cc.push_back(quenvale::OutgoingMessage::entry(address.name, address.address));
    detail.subject = message.subject;

    const std::string& text = message.bodyText ? *message.bodyText : std::string();
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxChars[i], 0));
    // Counting the whole body is needed only when the cut could fall inside it: a body of at
    // most `limit` bytes has at most `limit` characters.
    if (text.size() <= limit) {
      detail.body = text;
    } else {
      detail.body = quenvale::unicode::prefixCharacters(text, limit);
      detail.bodyTruncated = detail.body.size() < text.size();
    }

    if (auto it = related.locations.find(id); it != related.locations.end()) {
      for (const auto& row : it->second) {
        detail.mailboxes.push_back(row.mailboxName);
        if (!row.isSeen) detail.unread = true;
        if (!detail.flag) detail.flag = flagName(row.isFlagged, row.flagColor);
      }
    }
    if (auto it = related.attachments.find(id); it != related.attachments.end()) {
      for (const auto& attachment : it->second)
        detail.attachments.push_back({attachment.id, attachment.filename, attachment.mimeType, attachment.size});
    }
    detail.isNewsletter = message.isNewsletter;
    if (auto c = related.classifications.find(id); c != related.classifications.end()) {
      detail.category = std::string(quenvale::rawValue(c->second.category));
      detail.priority = std::string(quenvale::rawValue(c->second.priority));
      detail.classificationReason = c->second.reason;
    }
    result.push_back(std::move(detail));
  }
  return result;
}

}  // namespace

std::vector<MessageDetail> MailService::details(const std::vector<quenvale::Message>& messages,
                                                const std::vector<std::int64_t>& maxChars) const {
  const auto ids = idsOf(messages);
  return composeDetails(messages, maxChars, db_->dbWriter().read([&](Database& db) { return readRelated(db, ids); }));
}

asio::awaitable<quenvale::Message> MailService::loadedMessage(std::int64_t id) const {
  auto message = db_->message(id);
  if (!message) throw ServiceError::notFound("message " + std::to_string(id));
  if (!message->isBodyLoaded && engine_) {
    // A body that cannot be fetched now (offline, server trouble) is no reason to fail the
    // read: the answer carries what the store holds, and the next read tries again.
    try {
      co_await engine_->loadBody(id);
    } catch (const std::exception&) {
    }
    if (auto again = db_->message(id)) message = std::move(again);
  }
  co_return std::move(*message);
}

namespace {
/// A message (the columns its detail shows) with its account's address and its classification,
/// and its copies and attachments when its body is in the store (or cannot be fetched), read in
/// one transaction.
struct StoredRead {
  std::optional<quenvale::Message> message;
  std::optional<Related> related;
};

/// The columns of a message that its detail shows (composeDetails) and that decide whether the
/// stored message answers (storedMessage), read as the whole record reads them: a detail reads
/// no headers of its thread, no HTML body and no unsubscribe fields.
auto detailColumns() {
  using quenvale::column;
  using R = quenvale::Message;
  return std::tuple{column("id", &R::id),
                    column("accountId", &R::accountId),
                    column("threadId", &R::threadId),
                    column("subject", &R::subject),
                    column("fromName", &R::fromName),
                    column("fromAddress", &R::fromAddress),
                    column<quenvale::AddressListJson>("toAddresses", &R::toAddresses),
                    column<quenvale::AddressListJson>("ccAddresses", &R::ccAddresses),
                    column("date", &R::date),
                    column("bodyText", &R::bodyText),
                    column("isBodyLoaded", &R::isBodyLoaded),
                    column("isNewsletter", &R::isNewsletter)};
}

/// A message's detail columns with its account's address and its classification (the table's
/// key is the message's id: one row at most), as readRelated reads them for it.
constexpr const char* detailStatement =
    "SELECT m.id AS id, m.accountId AS accountId, m.threadId AS threadId, m.subject AS subject, "
    "m.fromName AS fromName, m.fromAddress AS fromAddress, m.toAddresses AS toAddresses, "
    "m.ccAddresses AS ccAddresses, m.date AS date, m.bodyText AS bodyText, m.isBodyLoaded AS isBodyLoaded, "
    "m.isNewsletter AS isNewsletter, a.id AS account, a.email AS accountEmail, c.messageId AS classified, "
    "c.category AS category, c.priority AS priority, c.reason AS reason, c.model AS model, c.uncertain AS uncertain\n"
    "FROM message m LEFT JOIN account a ON a.id = m.accountId LEFT JOIN classification c ON c.messageId = m.id\n"
    "WHERE m.id = ?";

StoredRead readStored(const AppDatabase& store, std::int64_t id, bool canFetch) {
  // The copies and attachments are read while the message's row is being stepped: all three
  // statements see one committed state without a transaction begun and committed around them.
  return store.dbWriter().readInStatement([&](Database& db) {
    StoredRead r;
    Related related;
    bool complete = false;
    r.message = db.fetchOne<quenvale::Message>(detailStatement, {id}, [&](const Row& row) {
      auto message = quenvale::readRecord<quenvale::Message>(row, detailColumns());
      if (!row.isNull("account")) related.accountEmails.emplace(row.int64("account"), row.text("accountEmail"));
      if (!row.isNull("classified"))
        related.classifications.emplace(row.int64("classified"), decodeClassification(row));
      if (message.isBodyLoaded || !canFetch) {
        readCopiesAndFilesOfOne(db, id, related);
        complete = true;
      }
      return message;
    });
    if (r.message && complete) r.related = std::move(related);
    return r;
  });
}

MessageDetail detailOf(StoredRead read, std::int64_t maxChars) {
  std::vector<quenvale::Message> one;
  one.push_back(std::move(*read.message));
  return std::move(composeDetails(one, {maxChars}, *read.related).front());
}
}  // namespace

std::optional<MessageDetail> MailService::storedMessage(std::int64_t id, std::int64_t maxChars) const {
  auto read = readStored(*db_, id, static_cast<bool>(engine_));
  if (!read.message) throw ServiceError::notFound("message " + std::to_string(id));
  if (!read.related || (read.message->bodyText && read.message->bodyText->size() > smallBodyBytes)) return std::nullopt;
  return detailOf(std::move(read), maxChars);
}

asio::awaitable<MessageDetail> MailService::message(std::int64_t id, std::int64_t maxChars) const {
  // A message whose body is in the store is read with its copies, attachments and accounts in
  // one transaction; one whose body is still to be fetched is read again after the fetch.
  auto read = readStored(*db_, id, static_cast<bool>(engine_));
  if (!read.message) throw ServiceError::notFound("message " + std::to_string(id));
  if (read.related) co_return detailOf(std::move(read), maxChars);
  auto message = co_await loadedMessage(id);
  co_return std::move(details({message}, {maxChars}).front());
}

asio::awaitable<std::vector<MessageDetail>> MailService::thread(std::int64_t messageId, std::int64_t maxChars) const {
  auto first = db_->message(messageId);
  if (!first) throw ServiceError::notFound("message " + std::to_string(messageId));
  auto messages = db_->threadMessages(first->threadId.value_or(messageId));
  constexpr std::size_t kept = 30;
  if (messages.size() > kept) messages.erase(messages.begin(), messages.end() - kept);
  std::erase_if(messages, [](const quenvale::Message& m) { return !m.id.has_value(); });

  const std::int64_t count = static_cast<std::int64_t>(messages.size());
  const std::int64_t budget = std::max<std::int64_t>(count > 1 ? maxChars / count : maxChars, 2000);
  // Bodies are fetched one after another: the sync engine runs one operation at a time anyway.
  std::vector<quenvale::Message> loaded;
  loaded.reserve(messages.size());
  for (auto& message : messages) {
    if (message.isBodyLoaded) {
      loaded.push_back(std::move(message));
    } else {
      loaded.push_back(co_await loadedMessage(*message.id));
    }
  }
  co_return details(loaded, std::vector<std::int64_t>(loaded.size(), budget));
}

}  // namespace mailapi
