#pragma once
// The kept summary of every conversation in every mailbox that holds it: its head there (the
// newest location, by date and then location id), how many messages it has there, whether all of
// them are read, any flagged (and the greatest colour of the flagged ones), any with attachments,
// its senders newest first, and how far the conversation is shared (`shared`: 0 when it lies in
// no other mailbox, 2 when another mailbox of the row's own role holds it, 1 when only mailboxes
// of other roles or none do), and whether it is open (unread, or shared within its role: the rows
// a list of unread or kept conversations reads). A threaded list newest first of a mailbox merges
// its page from its open rows and its others in the heads' order; the lists of a role or of
// everywhere merge the rows of their mailboxes in that order, and only a conversation shared within the scope is looked up in its other
// mailboxes (and gathered from its locations when more than one of them lies in the scope).
//
// The row of a conversation in a mailbox is always derived again whole from its locations there
// (a few rows), never adjusted by differences, so every statement below is safe to run twice.
// Triggers run it for the conversations and mailboxes each write touches, in the write's own
// transaction; a batch of headers inserted without triggers writes the rows of its new locations
// once (writeConversationSummaries). The triggers use only SQLite's own functions (but for the
// one that waits for a batch of new locations), so SQLite's shell can change the rows they follow.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quenvale {
class Database;
}  // namespace quenvale

namespace quenvale::store {

/// `headKey` of a location, from its message's date and its id (SQL expressions): the date, a
/// character that counts the id's digits, and the digits. Ordered as the pair (date text, id),
/// since that character (1 to 19) sorts below every character a date holds and a shorter id
/// below a longer one.
std::string conversationHeadKey(const std::string& date, const std::string& locationId);
/// The location id a `headKey` (an SQL expression) ends in.
std::string conversationHeadId(const std::string& headKey);

/// The statements that derive again the rows of the conversations in the mailboxes `pairs`
/// names (a SELECT of the columns `t`, a thread id, and `b`, a mailbox id; it may name a pair
/// twice, or one without locations), and mark again which of those conversations are shared.
/// Usable in a trigger (no WITH clause).
std::string conversationSummaryRefresh(const std::string& pairs);
/// The same for the conversations `threads` names (a SELECT of the column `t`) in every mailbox.
std::string conversationSummaryRefreshWhole(const std::string& threads);

/// The statement that fills conversationSummary from every location of the store (its rows are
/// not marked shared yet), and the one that marks every shared conversation afterwards.
std::string conversationSummaryOfAllLocations();
std::string conversationSummaryMarkAllShared();
/// The statement that marks again how far the conversations of the mailbox `mailboxId` (an SQL
/// expression) are shared, after the mailbox's role changed.
std::string conversationSummaryMarkSharedOfMailbox(const std::string& mailboxId);

/// Moves the messages of the conversations `others` into the conversation `key` (their thread
/// ids), holding the triggers of the messages moved back: the rows of the conversations are
/// derived again once at the end.
void mergeConversations(Database& db, std::int64_t key, const std::set<std::int64_t>& others);

/// A location as the summaries read it: its own columns (`flagColor` 0 unless flagged), and its
/// message's (`thread` its conversation's key, `sender` its name or else its address).
struct SummarizedLocation {
  std::int64_t id = 0, messageId = 0, mailboxId = 0, isSeen = 0, isFlagged = 0, flagColor = 0, hasAttachments = 0,
               thread = 0;
  std::string date, sender;
};

/// Writes the rows of the conversations of the locations above `after` up to `last` (ids), all
/// inserted since the rows were last written, and marks the conversations that they spread to
/// another mailbox: the rows of a conversation new to a mailbox from the new locations as read
/// once, the others derived again from their locations. `given`, when there, holds every one of
/// those locations as it stands (they are not read again). The conversations keyed at or above
/// `newFrom` (the first message id of the batch) are looked up in one read of the rows above it.
void writeConversationSummaries(Database& db, std::int64_t after, std::int64_t last,
                                std::vector<SummarizedLocation>* given, std::int64_t newFrom);

}  // namespace quenvale::store
