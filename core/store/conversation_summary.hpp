#pragma once
// The kept summary of every conversation in every scope a list reads it in (a mailbox "m" + id, a
// role "r" + role, everywhere outside trash and junk "e"): its head (the newest location there, by
// date and then location id), how many messages it has there, whether all of them are read, any
// flagged (and the greatest colour of the flagged ones), any with attachments, and its senders
// newest first. A threaded list newest first reads its page from here by the heads' order instead
// of gathering every location of each conversation it shows.
//
// The summary of a conversation is always derived again whole from its locations (a few rows),
// never adjusted by differences, so every statement below is safe to run twice. Triggers run it
// for the conversations each write touches, in the write's own transaction; a batch of headers
// inserted without triggers runs it once for the conversations of its new locations
// (LocationBatch). The statements use only SQLite's own functions, so SQLite's shell can write
// the rows they follow.

#include <string>

namespace quenvale {
class Database;
class Arguments;
}  // namespace quenvale

namespace quenvale::store {

/// `headKey` of a location, from its message's date and its id: ordered as the pair (date
/// text, id), since the separator sorts below every character a date holds.
std::string conversationHeadKey(const std::string& date, const std::string& locationId);

/// The statements that derive again the summaries of the conversations `threads` names (a
/// SELECT of one column `t` of thread ids; it may name a thread twice, or one without locations):
/// the old rows go and the new ones are written. Usable in a trigger (no WITH clause).
std::string conversationSummaryRefresh(const std::string& threads);
/// The two statements of conversationSummaryRefresh, apart: the removal, then the derivation.
std::string conversationSummaryRemoval(const std::string& threads);
std::string conversationSummaryDerivation(const std::string& threads);
/// Does what conversationSummaryRefresh does, with `arguments` bound to `threads`, summing the
/// locations up in the program: for many conversations at once (a batch of headers) that costs a
/// fraction of the statements' sorting.
void refreshConversationSummaries(Database& db, const std::string& threads, const Arguments& arguments);

/// The statement that inserts the rows of conversationSummary derived from the locations `rows`
/// yields (a SELECT of id, messageId, mailboxId, isSeen, isFlagged, flagColor, date,
/// hasAttachments, sender and thread, every location of each conversation it names).
std::string conversationSummaryInsert(const std::string& rows);

/// The locations of every message, as conversationSummaryInsert reads them.
std::string allConversationLocations();

}  // namespace quenvale::store
