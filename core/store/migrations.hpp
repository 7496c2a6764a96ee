#pragma once
// The store's migrations, registered in their fixed order (the order is part of the file
// format). Schema steps live in schema_migrations.cpp, stored-text repairs in text_repairs.cpp.

#include "core/store/migrator.hpp"

namespace quenvale {

void registerMigrations(Migrator& migrator);

namespace migrations {

// Schema and data conversions.
void v1(Database& db);
void v2Sync(Database& db);
void v3Attachments(Database& db);
void v4Threads(Database& db);
void v5FullName(Database& db);
void v6ICloud(Database& db);
void v7SmartMailboxes(Database& db);
void v8FlagColors(Database& db);
void v9API(Database& db);
void v10Classification(Database& db);
void v11Backfill(Database& db);
void v12CalDAV(Database& db);
void v13Unsubscribe(Database& db);
void v14Signatures(Database& db);
void v15Filters(Database& db);
void v16FiltersICloud(Database& db);
void v19LocationCounts(Database& db);
void v20FlaggedUnread(Database& db);
void v21MailboxRemovals(Database& db);
void v22CalendarSeries(Database& db);
void v23SignatureAccounts(Database& db);
void v30ReplyTo(Database& db);
void v34LargeStores(Database& db);
void v35ConversationIndex(Database& db);
void v36LocationOrder(Database& db);
void v37UnreadConversations(Database& db);
void v38BatchedFullText(Database& db);
void v39TypedLocationOrder(Database& db);
void v40UnreadCopies(Database& db);
void v41UnreadTallies(Database& db);
void v42CorrespondentRanking(Database& db);
void v43CategoryCounts(Database& db);
/// The counts per scope as the 34th step kept them (table scopeCount with its triggers).
void createScopeCounts(Database& db);
void v44CalendarSpans(Database& db);
void v45FlagCounts(Database& db);
void v46APIClientVersion(Database& db);
void v47CorrespondentShortTexts(Database& db);
void v48CoveringCountIndexes(Database& db);
void v49UnreadCopySubjects(Database& db);
void v50BatchedHeaderWrites(Database& db);
void v51CoveredMessageIndexes(Database& db);
void v52UnreadContentKeys(Database& db);
void v53MessageKeyColumn(Database& db);
void v54FoldedDotlessI(Database& db);
void v55ConversationSummaries(Database& db);
void v56AuditJournal(Database& db);
void v57ShortHeadKeys(Database& db);
void v58ListedLocationIndex(Database& db);
void v59AuditJournalIdentity(Database& db);
void v60UnindexedSenders(Database& db);

// Stored text repairs.
void v17LongerSnippets(Database& db);
void v18CleanSnippets(Database& db);
void v24HTMLInTextPart(Database& db);
void v25SnippetRules(Database& db);
void v26SnippetEntities(Database& db);
void v27HTMLInTextPartWithHTML(Database& db);
void v28SnippetDashLines(Database& db);
void v29MarkupInTextPart(Database& db);
void v31MarkupInPreviews(Database& db);
void v32TagTailInText(Database& db);
void v33HTMLReader(Database& db);

/// The `server` values the calendar client stores for Google and Microsoft calendar accounts.
inline constexpr const char* googleCalendarServer = "https://www.googleapis.com/calendar/v3";
inline constexpr const char* microsoftGraphServer = "https://graph.microsoft.com/v1.0";

}  // namespace migrations

}  // namespace quenvale
