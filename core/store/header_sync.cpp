// Fetched headers into rows: flags of known places, extra places of known messages, new
// messages with their attachment rows, and threading by Message-ID, In-Reply-To and References.
// A batch writes the side rows of its new locations and the full-text rows of its new messages
// at its end, a few statements for all of them (see location_batch.hpp).

#include <algorithm>
#include <span>
#include <unordered_map>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core/store/app_database.hpp"
#include "core/store/conversation_summary.hpp"
#include "core/store/date_text.hpp"
#include "core/store/header_batch.hpp"
#include "core/store/id_groups.hpp"
#include "core/store/location_batch.hpp"
#include "core/support/store_json.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

using store::idGroupSize;
using store::jsonIntegers;
using store::placeholders;

void setFlags(MessageLocation& place, const SyncedFlags& flags) {
  place.isSeen = flags.seen;
  place.isFlagged = flags.flagged;
  place.isAnswered = flags.answered;
  place.keywords = flags.keywords;
  place.flagColor = rawValue(flagColorFromKeywords(flags.keywords));
}

/// NULL when no usable entry is left or the only one is the sender itself (any case).
std::optional<std::vector<EmailAddress>> replyToAddresses(const SyncedHeader& header) {
  std::vector<EmailAddress> kept;
  for (const auto& entry : header.replyTo)
    if (!entry.address.empty()) kept.push_back(entry);
  if (kept.empty()) return std::nullopt;
  if (kept.size() == 1 && unicode::lowercased(kept[0].address) == unicode::lowercased(header.from.address))
    return std::nullopt;
  return kept;
}

/// The empty text settles a missing List-Unsubscribe; NULL on a newsletter leaves it to be
/// fetched later.
std::optional<std::string> listUnsubscribeValue(const SyncedHeader& header) {
  if (header.listUnsubscribe) return header.listUnsubscribe;
  if (header.isNewsletter) return std::nullopt;
  return std::string();
}

Message newMessage(const SyncedHeader& header, std::int64_t accountId) {
  Message message = Message::make(std::nullopt, accountId, header.messageIdHeader, header.subject, header.from,
                                  header.to, header.cc, header.date, std::nullopt, header.size, header.hasAttachments,
                                  header.isNewsletter, header.inReplyTo, header.references);
  message.replyToAddresses = replyToAddresses(header);
  message.listUnsubscribe = listUnsubscribeValue(header);
  message.listUnsubscribePost = header.listUnsubscribePost;
  return message;
}

bool sameAddress(const std::string& a, const std::string& b) {
  return a == b || unicode::lowercased(a) == unicode::lowercased(b);
}

/// The stored message of the account with this Message-ID and the same sender. A Message-ID
/// alone is no proof of identity: anyone who knows a conversation's ids could otherwise have
/// their mail shown under a genuine message's headers.
std::optional<std::int64_t> storedMessage(Database& db, std::int64_t accountId, const std::string& messageIdHeader,
                                          const std::string& fromAddress) {
  std::optional<std::int64_t> found;
  db.forEach("SELECT id, fromAddress FROM message WHERE accountId = ? AND messageKey = ? AND messageIdHeader = ?",
             {accountId, referenceKey(messageIdHeader), toSQL(messageIdHeader)}, [&](const Row& row) {
               if (!found && sameAddress(row.text(1), fromAddress)) found = row.int64(0);
             });
  return found;
}

/// A LIKE pattern (escape character "\") that finds `id` as one whole element of a
/// `referenceIds` array wrapped as ",<elements>,": the id is written exactly as the store's
/// JSON writes it (quotes, "\/", "\"", "\\"), and LIKE's own wildcards are escaped.
std::string referenceElementPattern(const std::string& id) {
  const std::string element = storeJsonText(nlohmann::json(id));
  std::string pattern = "%,";
  pattern.reserve(element.size() + 8);
  for (char c : element) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern += ",%";
  return pattern;
}

/// Whether the LIKE pattern of `id` stays within the connection's limit; SQLite rejects longer
/// patterns outright ("pattern too complex"), which would fail the whole batch on every retry.
/// Such an id (far beyond any line a message may hold) is then matched by In-Reply-To only. The
/// pattern is built only for an id long enough to come near the limit: a byte takes at most six
/// characters in JSON and each of those at most two in the pattern, around "%,", '"' and ",%".
bool patternFits(Database& db, const std::string& id) {
  const auto limit = static_cast<std::size_t>(sqlite3_limit(db.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
  if (8 + 12 * id.size() <= limit) return true;
  return referenceElementPattern(id).size() <= limit;
}

/// The text a stored JSON element decodes to for `id` (invalid UTF-8 replaced as the writer does).
std::string storedForm(const std::string& id) {
  if (unicode::isValidUtf8(id)) return id;
  return nlohmann::json::parse(storeJsonText(nlohmann::json(id))).get<std::string>();
}

/// ASCII letters in lower case, as SQLite's lower() folds them.
std::string asciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

/// An address as sameAddress compares it: in lower case (ICU's root rules fold ASCII letters as
/// SQLite's lower() does, so an ASCII address needs no ICU).
std::string senderKey(std::string_view address) {
  if (std::all_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return asciiLowered(address);
  return unicode::lowercased(address);
}

/// A new message's own Message-ID as the messages answering or citing it are sought: whether
/// its LIKE pattern fits, whether it holds NUL, its stored form in lower case, and the reference
/// keys it may be filed under (its own and its stored form's).
struct SoughtId {
  SoughtId(Database& db, const std::string& header)
      : citable(patternFits(db, header)), holdsNul(header.find('\0') != std::string::npos) {
    // Valid UTF-8 is its own stored form.
    const std::int64_t key = referenceKey(header);
    if (unicode::isValidUtf8(header)) {
      lowered = asciiLowered(header);
      keys = {key};
      return;
    }
    const std::string stored = storedForm(header);
    lowered = asciiLowered(stored);
    keys = {key, referenceKey(stored)};
  }
  bool citable;
  bool holdsNul;
  std::string lowered;
  std::set<std::int64_t> keys;
};

/// Whether one text element of a stored References array is `lowered` (an id in its stored
/// form, ASCII letters in lower case). A column that is no JSON array cites nothing.
bool citesAmong(std::string_view referenceIds, const std::string& lowered) {
  const nlohmann::json parsed = nlohmann::json::parse(referenceIds, nullptr, false);
  if (!parsed.is_array()) return false;
  for (const auto& element : parsed)
    if (element.is_string() && asciiLowered(element.get_ref<const std::string&>()) == lowered) return true;
  return false;
}

/// The full-text rows of the messages (and their attachment names) that one batch of headers
/// inserts, held back while the batch runs and written at its end, one statement for each index
/// with the ids bound as one JSON array: the index then takes the batch in one piece. (Each
/// statement of such a write opens a savepoint, at which the index flushes what it holds as a
/// segment of its own; a statement per message, or per group of ids, left many small segments
/// for the index to merge.)
class FullTextBatch {
 public:
  explicit FullTextBatch(Database& db) : db_(db), outer_(db.fullTextDeferred()) { db_.setFullTextDeferred(true); }
  ~FullTextBatch() { db_.setFullTextDeferred(outer_); }
  FullTextBatch(const FullTextBatch&) = delete;
  FullTextBatch& operator=(const FullTextBatch&) = delete;

  void inserted(std::int64_t messageId) { messages_.push_back(messageId); }

  /// Writes the rows held back so far; a second call after a failure writes only the rest.
  void write() {
    writeFrom(messagesWritten_,
              "INSERT INTO \"message_ft\"(\"rowid\", \"subject\", \"fromName\", \"fromAddress\", \"bodyText\")\n"
              "SELECT id, subject, fromName, fromAddress, bodyText FROM message WHERE id IN (");
    writeFrom(namesWritten_,
              "INSERT INTO attachment_ft (rowid, foldedName)\n"
              "SELECT id, pelwyn_fold(filename) FROM attachment WHERE messageId IN (");
  }

 private:
  void writeFrom(std::size_t& written, const std::string& insertHead) {
    if (written == messages_.size()) return;
    const std::string ids = jsonIntegers(std::span(messages_).subspan(written));
    db_.execute(insertHead + "SELECT value FROM json_each(?)) ORDER BY id", {ids});
    written = messages_.size();
  }

  Database& db_;
  bool outer_;
  std::vector<std::int64_t> messages_;
  std::size_t messagesWritten_ = 0;
  std::size_t namesWritten_ = 0;
};

}  // namespace

void AppDatabase::insertAttachments(Database& db, const std::vector<SyncedAttachment>& attachments,
                                    std::int64_t messageId) {
  for (const auto& part : attachments) {
    Attachment row;
    row.messageId = messageId;
    row.filename = part.filename;
    row.mimeType = part.mimeType;
    row.size = part.size;
    row.contentId = part.contentId;
    row.isInline = part.isInline;
    row.section = part.section;
    row.encoding = part.encoding;
    insertRecord(db, row);
  }
}

namespace {

/// The thread keys of the stored messages of the account that a new message joins (those it
/// names by Message-ID in In-Reply-To or References, those whose In-Reply-To is its id and those
/// citing its id as one element of their References, letter case of ASCII ignored there), whose
/// id is not `id`.
std::set<std::int64_t> threadCandidates(Database& db, const Message& message, std::int64_t id) {
  const std::int64_t accountId = message.accountId;
  std::set<std::int64_t> candidates;
  auto collect = [&](const Row& row) {
    if (auto key = row.optionalInt64(0)) candidates.insert(*key);
  };

  std::vector<std::string> referenced;
  if (message.inReplyTo) referenced.push_back(*message.inReplyTo);
  for (const auto& reference : message.referenceIds)
    if (std::find(referenced.begin(), referenced.end(), reference) == referenced.end()) referenced.push_back(reference);
  // Grouped so that a References header with tens of thousands of ids stays within SQLite's
  // limit on bound arguments (each id binds its key and itself); the union of the groups is the
  // same set of candidates.
  constexpr std::size_t group = idGroupSize / 2;
  for (std::size_t start = 0; start < referenced.size(); start += group) {
    const std::size_t count = std::min(group, referenced.size() - start);
    Arguments arguments{accountId, id};
    for (std::size_t i = start; i < start + count; ++i) arguments.append(referenceKey(referenced[i]));
    for (std::size_t i = start; i < start + count; ++i) arguments.append(referenced[i]);
    db.forEach(
        "SELECT COALESCE(threadId, id) FROM message\n"
        "WHERE accountId = ? AND id != ? AND messageKey IN (" +
            placeholders(count) + ") AND messageIdHeader IN (" + placeholders(count) + ")",
        arguments, collect);
  }

  if (!message.messageIdHeader) return candidates;
  const std::string& header = *message.messageIdHeader;
  // An id too long for a LIKE pattern is matched by In-Reply-To only, as it always was; the
  // decoded element of an id holding NUL may differ from its stored form, so such an id is
  // sought in the stored text, through every message of the account.
  const SoughtId sought(db, header);
  // The messages filed under the id's key answer it or cite it, or share the key by chance:
  // each is checked against its own columns.
  for (std::int64_t key : sought.keys)
    db.forEach(
        "SELECT COALESCE(m.threadId, m.id), m.inReplyTo, m.referenceIds FROM messageReference r\n"
        "CROSS JOIN message m ON m.id = r.messageId\n"
        "WHERE r.referenceKey = ? AND m.accountId = ? AND m.id != ?",
        {key, accountId, id}, [&](const Row& row) {
          const bool answers = !row.isNull(1) && row.textView(1) == header;
          if (answers || (sought.citable && !sought.holdsNul && citesAmong(row.textView(2), sought.lowered)))
            collect(row);
        });
  if (sought.citable && sought.holdsNul)
    db.forEach(
        "SELECT COALESCE(threadId, id) FROM message\n"
        "WHERE accountId = ? AND id != ? AND (',' || trim(referenceIds, '[]') || ',') LIKE ? "
        "ESCAPE '\\'",
        {accountId, id, referenceElementPattern(header)}, collect);
  return candidates;
}

/// Joins the conversations of `candidates` other than `key` into the one of `key`.
void mergeThreads(Database& db, std::int64_t key, const std::set<std::int64_t>& candidates) {
  store::mergeConversations(db, key, candidates);
}

/// The conversations a batch's new messages join, found as threadCandidates and storedMessage
/// find them, from two statements for the whole batch instead of two or three a message: the
/// stored messages of the account filed under the keys of the ids the batch names (its
/// Message-IDs, In-Reply-To and References) and those filed in messageReference under the keys
/// of its Message-IDs, read before the batch writes, and the messages the batch inserts, noted
/// as they go in. Conversations the batch joins are noted too, so that every message answers
/// with the key its conversation has now.
class ConversationIndex {
 public:
  ConversationIndex(Database& db, std::int64_t accountId, const std::vector<SyncedHeader>& headers)
      : accountId_(accountId) {
    std::vector<std::int64_t> namedKeys, ownKeys;
    for (const auto& header : headers) {
      if (header.inReplyTo) namedKeys.push_back(referenceKey(*header.inReplyTo));
      for (const auto& reference : header.references) namedKeys.push_back(referenceKey(reference));
      if (!header.messageIdHeader) continue;
      const std::string& id = *header.messageIdHeader;
      const std::int64_t key = referenceKey(id);
      namedKeys.push_back(key);
      ownKeys.push_back(key);
      if (!unicode::isValidUtf8(id)) ownKeys.push_back(referenceKey(storedForm(id)));
    }
    const std::string named = jsonIntegers(namedKeys), cited = jsonIntegers(ownKeys);
    db.forEach(
        "SELECT id, COALESCE(threadId, id), messageIdHeader, fromAddress FROM message\n"
        "WHERE accountId = ? AND messageKey IN (SELECT value FROM json_each(?))\n"
        "ORDER BY id",
        {accountId, named}, [&](const Row& row) { file(row.text(2), row.int64(0), row.int64(1), row.textView(3)); });
    db.forEach(
        "SELECT r.referenceKey, m.id, COALESCE(m.threadId, m.id), m.inReplyTo, m.referenceIds\n"
        "FROM messageReference r CROSS JOIN message m ON m.id = r.messageId\n"
        "WHERE r.referenceKey IN (SELECT value FROM json_each(?)) AND m.accountId = ?",
        {cited, accountId}, [&](const Row& row) {
          Citing citing{row.int64(1), row.int64(2), row.isNull(3) ? std::nullopt : std::optional(row.text(3)), {}};
          const nlohmann::json parsed = nlohmann::json::parse(row.textView(4), nullptr, false);
          if (parsed.is_array())
            for (const auto& element : parsed)
              if (element.is_string()) citing.lowered.push_back(asciiLowered(element.get_ref<const std::string&>()));
          byCitedKey_[row.int64(0)].push_back(citings_.size());
          citings_.push_back(std::move(citing));
        });
  }

  /// As storedMessage.
  std::optional<std::int64_t> storedMessage(const std::string& messageIdHeader, const std::string& fromAddress) const {
    const auto found = byMessageId_.find(messageIdHeader);
    if (found == byMessageId_.end()) return std::nullopt;
    const auto sender = found->second.firstBySender.find(senderKey(fromAddress));
    if (sender == found->second.firstBySender.end()) return std::nullopt;
    return sender->second;
  }

  /// As threadCandidates, for a message about to be inserted.
  /// `id` is the one the message is about to get: no message the index holds has it yet.
  std::set<std::int64_t> candidates(Database& db, const Message& message, std::int64_t id) {
    std::set<std::int64_t> candidates;
    auto collectNamed = [&](const std::string& referenced) {
      const auto found = byMessageId_.find(referenced);
      if (found == byMessageId_.end()) return;
      currentThreads(found->second.threads);
      candidates.insert(found->second.threads.begin(), found->second.threads.end());
    };
    if (message.inReplyTo) collectNamed(*message.inReplyTo);
    for (const auto& reference : message.referenceIds) collectNamed(reference);

    if (!message.messageIdHeader) return candidates;
    const std::string& header = *message.messageIdHeader;
    const SoughtId sought(db, header);
    // The messages answering or citing an id are checked once for it: the next message of the
    // same id checks only those filed since. An id nothing is filed under yet (most of them) gets
    // no entry: a missing one reads as one with nothing checked and no conversations.
    Cited* cited = nullptr;
    if (const auto known = citedBy_.find(header); known != citedBy_.end()) cited = &known->second;
    for (std::int64_t key : sought.keys) {
      const auto filed = byCitedKey_.find(key);
      if (filed == byCitedKey_.end()) continue;
      if (!cited) cited = &citedBy_[header];
      std::size_t& checked = cited->checked[key];
      for (; checked < filed->second.size(); ++checked) {
        const Citing& citing = citings_[filed->second[checked]];
        const bool answers = citing.inReplyTo && *citing.inReplyTo == header;
        const bool cites =
            sought.citable && !sought.holdsNul &&
            std::find(citing.lowered.begin(), citing.lowered.end(), sought.lowered) != citing.lowered.end();
        if (answers || cites) cited->threads.insert(citing.thread);
      }
    }
    if (cited) {
      currentThreads(cited->threads);
      candidates.insert(cited->threads.begin(), cited->threads.end());
    }
    // The messages citing an id that holds NUL are filed under the key of what SQLite's JSON
    // reading gives back of it (this SQLite ends the text at the NUL): that key is asked of
    // SQLite, from the element as the store writes it, and what is filed there is checked against
    // the stored text, instead of the References of every message of the account.
    if (sought.citable && sought.holdsNul)
      db.forEach(
          "SELECT COALESCE(m.threadId, m.id) FROM messageReference r CROSS JOIN message m ON m.id = r.messageId\n"
          "WHERE r.referenceKey = (SELECT pelwyn_reference_key(value) FROM json_each(?)) AND m.accountId = ? AND "
          "m.id != ?\n"
          "  AND (',' || trim(m.referenceIds, '[]') || ',') LIKE ? ESCAPE '\\'",
          {storeJsonText(nlohmann::json::array({header})), accountId_, id, referenceElementPattern(header)},
          [&](const Row& row) {
            if (auto key = row.optionalInt64(0)) candidates.insert(*key);
          });
    return candidates;
  }

  /// A message the batch inserted, in its conversation `message.threadId`, filed in
  /// messageReference under `citedKeys`.
  void inserted(const Message& message, const std::vector<std::int64_t>& citedKeys) {
    if (message.messageIdHeader) file(*message.messageIdHeader, *message.id, *message.threadId, message.fromAddress);
    if (citedKeys.empty()) return;
    Citing citing{*message.id, *message.threadId, message.inReplyTo, {}};
    citing.lowered.reserve(message.referenceIds.size());
    for (const auto& reference : message.referenceIds) citing.lowered.push_back(asciiLowered(storedForm(reference)));
    for (std::int64_t key : citedKeys) byCitedKey_[key].push_back(citings_.size());
    citings_.push_back(std::move(citing));
  }

  /// The conversations of `candidates` other than `key` joined into the one of `key`.
  void joined(std::int64_t key, const std::set<std::int64_t>& candidates) {
    for (std::int64_t other : candidates)
      if (other != key) joinedInto_[other] = key;
  }

 private:
  /// The messages of one Message-ID, as much of them as the lookups need: however many messages
  /// share an id (a sender that gives every message the same one), a lookup costs what the
  /// distinct senders and conversations cost.
  struct Named {
    /// The first message of each sender, by the sender's address in lower case (addresses are
    /// the same sender when they are so).
    std::unordered_map<std::string, std::int64_t> firstBySender;
    /// Their conversations, each once.
    std::set<std::int64_t> threads;
  };
  /// The conversations of the messages found answering or citing one Message-ID, and how many
  /// of those filed under each of its keys were checked.
  struct Cited {
    std::unordered_map<std::int64_t, std::size_t> checked;
    std::set<std::int64_t> threads;
  };
  struct Citing {
    std::int64_t id;
    std::int64_t thread;
    std::optional<std::string> inReplyTo;
    /// The text elements of its References as stored, ASCII letters in lower case.
    std::vector<std::string> lowered;
  };

  /// Files a message under its Message-ID; messages come in the order of their ids.
  void file(const std::string& messageIdHeader, std::int64_t id, std::int64_t thread, std::string_view fromAddress) {
    Named& named = byMessageId_[messageIdHeader];
    named.firstBySender.try_emplace(senderKey(fromAddress), id);
    named.threads.insert(thread);
  }

  /// The key the conversation first keyed `thread` has now.
  std::int64_t current(std::int64_t thread) const {
    for (auto next = joinedInto_.find(thread); next != joinedInto_.end(); next = joinedInto_.find(thread))
      thread = next->second;
    return thread;
  }

  /// `threads` as the keys their conversations have now (fewer, once some were joined).
  void currentThreads(std::set<std::int64_t>& threads) const {
    if (std::none_of(threads.begin(), threads.end(), [&](std::int64_t t) { return joinedInto_.contains(t); })) return;
    std::set<std::int64_t> now;
    for (std::int64_t thread : threads) now.insert(current(thread));
    threads = std::move(now);
  }

  std::int64_t accountId_;
  /// By Message-ID as stored.
  std::unordered_map<std::string, Named> byMessageId_;
  std::vector<Citing> citings_;
  /// Indexes into citings_, by the keys they are filed under, in the order they were filed.
  std::unordered_map<std::int64_t, std::vector<std::size_t>> byCitedKey_;
  /// By Message-ID as a new message holds it.
  std::unordered_map<std::string, Cited> citedBy_;
  std::unordered_map<std::int64_t, std::int64_t> joinedInto_;
};

/// The id the store gives the next message it inserts: past every id it ever gave (the table is
/// AUTOINCREMENT).
std::int64_t nextMessageId(Database& db) {
  return std::max(db.fetchInt64("SELECT seq FROM sqlite_sequence WHERE name = 'message'").value_or(0),
                  db.fetchInt64("SELECT MAX(id) FROM message").value_or(0)) +
         1;
}

}  // namespace

void AppDatabase::assignThread(Database& db, Message& message) {
  if (!message.id) return;
  const std::int64_t id = *message.id;
  const std::set<std::int64_t> candidates = threadCandidates(db, message, id);
  const std::int64_t key = candidates.empty() ? id : *candidates.begin();
  message.threadId = key;
  db.execute("UPDATE message SET threadId = ? WHERE id = ?", {key, id});
  mergeThreads(db, key, candidates);
}

std::set<std::int64_t> AppDatabase::saveHeaders(const std::vector<SyncedHeader>& headers, std::int64_t accountId,
                                                std::int64_t mailboxId) const {
  if (headers.empty()) return {};
  return dbWriter_->write([&](Database& db) { return saveHeaders(db, headers, accountId, mailboxId); });
}

namespace {

/// The store's triggers, off while a batch inserts its new rows and on for the rest (see
/// header_batch.hpp); on again when the batch ends, however it ends.
class TriggerSwitch {
 public:
  TriggerSwitch(Database& db, store::NewRowWrites writes)
      : db_(db), allowed_(writes == store::NewRowWrites::withoutTriggers && db.triggersEnabled()) {}
  ~TriggerSwitch() {
    try {
      on();
    } catch (...) {
      // Switching a connection's setting back fails only on a closed connection.
    }
  }
  TriggerSwitch(const TriggerSwitch&) = delete;
  TriggerSwitch& operator=(const TriggerSwitch&) = delete;

  void off() {
    if (!allowed_ || off_) return;
    db_.setTriggersEnabled(false);
    off_ = true;
  }
  void on() {
    if (!off_) return;
    db_.setTriggersEnabled(true);
    off_ = false;
  }
  bool isOff() const { return off_; }

 private:
  Database& db_;
  bool allowed_;
  bool off_ = false;
};

/// The rows messageReference_ai files for a new message (each text element of its References
/// and its In-Reply-To, under their keys), for one inserted while triggers are off.
const std::string citedIdRows =
    "INSERT OR IGNORE INTO messageReference (referenceKey, messageId)\n"
    "SELECT pelwyn_reference_key(r.value), m.id FROM message m,\n"
    "    json_each(CASE WHEN json_valid(m.referenceIds) AND json_type(m.referenceIds) = 'array'\n"
    "              THEN m.referenceIds ELSE '[]' END) r\n"
    "WHERE m.id = ?1 AND r.type = 'text'\n"
    "UNION ALL SELECT pelwyn_reference_key(m.inReplyTo), m.id FROM message m WHERE m.id = ?1 AND m.inReplyTo IS NOT "
    "NULL";

/// The messageReference rows of a batch's new messages, held while the batch runs (its own
/// messages find each other through ConversationIndex) and written at its end, a few statements
/// for all of them instead of one a row.
class CitedIdBatch {
 public:
  void add(const std::vector<std::int64_t>& keys, std::int64_t messageId) {
    for (std::int64_t key : keys) rows_.emplace_back(key, messageId);
  }

  /// Writes the rows held back so far; a second call after a failure writes only the rest.
  void write(Database& db) {
    if (written_ == rows_.size()) return;
    std::sort(rows_.begin() + static_cast<std::ptrdiff_t>(written_), rows_.end());
    constexpr std::size_t group = idGroupSize / 2;
    while (written_ < rows_.size()) {
      const std::size_t count = std::min(group, rows_.size() - written_);
      std::string sql = "INSERT OR IGNORE INTO messageReference (referenceKey, messageId) VALUES ";
      sql.reserve(sql.size() + count * 7);
      Arguments arguments;
      for (std::size_t i = 0; i < count; ++i) {
        sql += i == 0 ? "(?,?)" : ",(?,?)";
        arguments.append(rows_[written_ + i].first);
        arguments.append(rows_[written_ + i].second);
      }
      db.execute(sql, arguments);
      written_ += count;
    }
  }

 private:
  std::vector<std::pair<std::int64_t, std::int64_t>> rows_;
  std::size_t written_ = 0;
};

/// Files the ids a new message cites, inserted while triggers are off, as citedIdRows does, from
/// the message itself: its In-Reply-To as the column holds it, and each id of its References,
/// whose stored element reads back as the id when the id is valid UTF-8 without NUL. A message
/// citing another id is filed by citedIdRows from its stored row. The keys it filed, none for
/// such a message. With `later`, the rows of a message filed from itself are held there, for the
/// end of the batch.
std::vector<std::int64_t> writeCitedIds(Database& db, const Message& message, CitedIdBatch* later) {
  std::vector<std::int64_t> keys;
  keys.reserve(message.referenceIds.size() + 1);
  for (const auto& id : message.referenceIds) {
    if (id.find('\0') != std::string::npos || !unicode::isValidUtf8(id)) {
      db.execute(citedIdRows, {*message.id});
      return {};
    }
    keys.push_back(referenceKey(id));
  }
  if (message.inReplyTo) keys.push_back(referenceKey(*message.inReplyTo));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (later) {
    later->add(keys, *message.id);
    return keys;
  }
  for (std::int64_t key : keys)
    db.execute("INSERT OR IGNORE INTO messageReference (referenceKey, messageId) VALUES (?, ?)", {key, *message.id});
  return keys;
}

/// The keys messageReference holds for a message.
std::vector<std::int64_t> citedKeys(Database& db, std::int64_t messageId) {
  return db.fetchInt64s("SELECT referenceKey FROM messageReference WHERE messageId = ?", {messageId});
}

std::set<std::int64_t> saveHeadersInBatch(Database& db, const std::vector<SyncedHeader>& headers,
                                          std::int64_t accountId, std::int64_t mailboxId, FullTextBatch& fullText,
                                          store::LocationBatch& locations, CitedIdBatch& citedIds,
                                          TriggerSwitch& triggers, store::ConversationLookup lookup) {
  std::set<std::int64_t> placedElsewhere;
  std::optional<ConversationIndex> index;
  if (lookup == store::ConversationLookup::wholeBatch) index.emplace(db, accountId, headers);
  std::int64_t nextId = nextMessageId(db);
  // The places of the mailbox the batch names, asked for at once: a backfill's UIDs are all new,
  // and their places need no lookup one by one. Those the batch itself places join them.
  std::vector<std::int64_t> uids;
  uids.reserve(headers.size());
  for (const auto& header : headers) uids.push_back(header.uid);
  const std::vector<std::int64_t> stored =
      db.fetchInt64s("SELECT uid FROM messageLocation WHERE mailboxId = ? AND uid IN (SELECT value FROM json_each(?))",
                     {mailboxId, jsonIntegers(uids)});
  std::set<std::int64_t> placed(stored.begin(), stored.end());
  for (const auto& header : headers) {
    std::optional<MessageLocation> known;
    if (placed.contains(header.uid))
      known = fetchRecord<MessageLocation>(db, "SELECT * FROM messageLocation WHERE mailboxId = ? AND uid = ?",
                                           {mailboxId, header.uid});
    if (known) {
      // The row triggers of an update count the batch's new locations as written already.
      triggers.on();
      locations.write();
      MessageLocation changed = *known;
      setFlags(changed, header.flags);
      updateChangedColumns(db, *known, changed);
      continue;
    }

    std::optional<std::int64_t> messageId;
    // What the conversation summaries read of a message this batch inserts.
    std::optional<store::SummarizedLocation> summarized;
    if (header.messageIdHeader)
      messageId = index ? index->storedMessage(*header.messageIdHeader, header.from.address)
                        : storedMessage(db, accountId, *header.messageIdHeader, header.from.address);
    if (messageId) {
      auto elsewhere = db.fetchInt64(
          "SELECT EXISTS (SELECT 1 FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId\n"
          "               WHERE l.messageId = ? AND (b.role IS NULL OR b.role != 'all'))",
          {*messageId});
      if (elsewhere.value_or(0) != 0) placedElsewhere.insert(*messageId);
    } else {
      // The message is threaded before it is written, under the id it is about to get, so that
      // its row goes in once with its conversation.
      Message message = newMessage(header, accountId);
      const std::set<std::int64_t> candidates =
          index ? index->candidates(db, message, nextId) : threadCandidates(db, message, nextId);
      const std::int64_t key = candidates.empty() ? nextId : *candidates.begin();
      message.id = nextId;
      message.threadId = key;
      triggers.off();
      insertRecord(db, message);
      if (*message.id != nextId) throw StoreError(StoreError::Kind::misuse, 0, "A new message got an unforeseen id");
      // The messages that follow in the batch find this one by the ids it cites: through the
      // rows written now, or through the index, which files it under the same keys.
      std::vector<std::int64_t> cited;
      if (triggers.isOff()) cited = writeCitedIds(db, message, index ? &citedIds : nullptr);
      if (index) {
        const bool someCited = message.inReplyTo || !message.referenceIds.empty();
        if (someCited && cited.empty()) cited = citedKeys(db, *message.id);
        index->inserted(message, cited);
      }
      ++nextId;
      fullText.inserted(*message.id);
      if (candidates.size() > 1) {
        // The conversations joined move their rows, the batch's new locations among them.
        triggers.on();
        locations.write();
        mergeThreads(db, key, candidates);
        if (index) index->joined(key, candidates);
      }
      triggers.off();
      AppDatabase::insertAttachments(db, header.attachments, *message.id);
      messageId = message.id;
      summarized.emplace();
      summarized->hasAttachments = message.hasAttachments ? 1 : 0;
      summarized->thread = key;
      summarized->date = storeDateText(message.date);
      summarized->sender = message.fromName && !message.fromName->empty() ? *message.fromName : message.fromAddress;
    }

    MessageLocation place =
        MessageLocation::make(std::nullopt, *messageId, mailboxId, header.uid, false, false, false, {});
    setFlags(place, header.flags);
    triggers.off();
    insertRecord(db, place);
    if (summarized) {
      summarized->id = *place.id;
      summarized->messageId = place.messageId;
      summarized->mailboxId = place.mailboxId;
      summarized->isSeen = place.isSeen ? 1 : 0;
      summarized->isFlagged = place.isFlagged ? 1 : 0;
      summarized->flagColor = place.isFlagged ? place.flagColor : 0;
      locations.inserted(std::move(*summarized));
    } else {
      locations.inserted(*place.id, place.messageId, place.mailboxId, place.isSeen);
    }
    placed.insert(header.uid);
  }
  return placedElsewhere;
}

}  // namespace

std::set<std::int64_t> store::saveHeaders(Database& db, const std::vector<SyncedHeader>& headers,
                                          std::int64_t accountId, std::int64_t mailboxId, NewRowWrites writes,
                                          ConversationLookup lookup) {
  FullTextBatch fullText(db);
  store::LocationBatch locations(db);
  CitedIdBatch citedIds;
  TriggerSwitch triggers(db, writes);
  try {
    auto placed =
        saveHeadersInBatch(db, headers, accountId, mailboxId, fullText, locations, citedIds, triggers, lookup);
    citedIds.write(db);
    triggers.on();
    locations.write();
    fullText.write();
    return placed;
  } catch (...) {
    // What was inserted before the failure stays in the caller's transaction, as it would
    // with rows written one by one: it gets its side rows and full-text rows all the same.
    try {
      citedIds.write(db);
      triggers.on();
      locations.write();
      fullText.write();
    } catch (...) {
      // The original error is the one to report.
    }
    throw;
  }
}

std::set<std::int64_t> AppDatabase::saveHeaders(Database& db, const std::vector<SyncedHeader>& headers,
                                                std::int64_t accountId, std::int64_t mailboxId) {
  return store::saveHeaders(db, headers, accountId, mailboxId, store::NewRowWrites::withoutTriggers);
}

std::vector<std::int64_t> AppDatabase::knownUIDs(Database& db, std::int64_t mailboxId) {
  return db.fetchInt64s("SELECT uid FROM messageLocation WHERE mailboxId = ? AND uid IS NOT NULL", {mailboxId});
}

std::vector<std::string> AppDatabase::messageIdHeaders(Database& db, const std::vector<std::int64_t>& uids,
                                                       std::int64_t mailboxId) {
  std::vector<std::string> result;
  for (std::size_t start = 0; start < uids.size(); start += idGroupSize) {
    const std::size_t count = std::min(idGroupSize, uids.size() - start);
    Arguments arguments{mailboxId};
    for (std::size_t i = start; i < start + count; ++i) arguments.append(uids[i]);
    db.forEach(
        "SELECT m.messageIdHeader FROM messageLocation l JOIN message m ON m.id = l.messageId\n"
        "WHERE l.mailboxId = ? AND l.uid IN (" +
            placeholders(count) + ") AND m.messageIdHeader IS NOT NULL",
        arguments, [&](const Row& row) { result.push_back(row.text(0)); });
  }
  return result;
}

}  // namespace quenvale
