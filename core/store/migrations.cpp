// The order of this list is part of the file format: never reorder, rename or remove a step.

#include "core/store/migrations.hpp"

namespace quenvale {

// Builds the ordered list of schema steps by handing the Migrator one name and one function per
// step, from v1 to v60. It has no branches and reads no state, so each call makes the same
// registrations in the same sequence. The work of a step lives in its function in the migrations
// namespace, which the using directive opens for this body only. The name and the function are
// separate arguments that the compiler does not check against each other, so a mismatched pair
// could still build.
void registerMigrations(Migrator& m) {
  using namespace migrations;
  m.registerMigration("v1", v1);
  m.registerMigration("v2-sync", v2Sync);
  m.registerMigration("v3-attachments", v3Attachments);
  m.registerMigration("v4-threads", v4Threads);
  m.registerMigration("v5-full-name", v5FullName);
  // The function name cannot be derived mechanically from the string: "icloud" becomes ICloud
  // here, as "api" becomes API in v9 and "caldav" becomes CalDAV in v12. Copy the exact spelling
  // of both when searching or editing.
  m.registerMigration("v6-icloud", v6ICloud);
  m.registerMigration("v7-smart-mailboxes", v7SmartMailboxes);
  m.registerMigration("v8-flag-colors", v8FlagColors);
  m.registerMigration("v9-api", v9API);
  // Sequence comes from the calls, not from sorting the names. Compared as text,
  // "v10-classification" comes before "v2-sync" because '1' is less than '2', so a sorted listing
  // of the names does not show the registration order.
  m.registerMigration("v10-classification", v10Classification);
  m.registerMigration("v11-backfill", v11Backfill);
  m.registerMigration("v12-caldav", v12CalDAV);
  m.registerMigration("v13-unsubscribe", v13Unsubscribe);
  m.registerMigration("v14-signatures", v14Signatures);
  m.registerMigration("v15-filters", v15Filters);
  m.registerMigration("v16-filters-icloud", v16FiltersICloud);
  m.registerMigration("v17-longer-snippets", v17LongerSnippets);
  m.registerMigration("v18-clean-snippets", v18CleanSnippets);
  m.registerMigration("v19-location-counts", v19LocationCounts);
  m.registerMigration("v20-flagged-unread", v20FlaggedUnread);
  m.registerMigration("v21-mailbox-removals", v21MailboxRemovals);
  m.registerMigration("v22-calendar-series", v22CalendarSeries);
  m.registerMigration("v23-signature-accounts", v23SignatureAccounts);
  m.registerMigration("v24-html-in-text-part", v24HTMLInTextPart);
  m.registerMigration("v25-snippet-rules", v25SnippetRules);
  m.registerMigration("v26-snippet-entities", v26SnippetEntities);
  m.registerMigration("v27-html-in-text-part-with-html", v27HTMLInTextPartWithHTML);
  m.registerMigration("v28-snippet-dash-lines", v28SnippetDashLines);
  m.registerMigration("v29-markup-in-text-part", v29MarkupInTextPart);
  m.registerMigration("v30-reply-to", v30ReplyTo);
  m.registerMigration("v31-markup-in-previews", v31MarkupInPreviews);
  m.registerMigration("v32-tag-tail-in-text", v32TagTailInText);
  m.registerMigration("v33-html-reader", v33HTMLReader);
  m.registerMigration("v34-large-stores", v34LargeStores);
  m.registerMigration("v35-conversation-index", v35ConversationIndex);
  m.registerMigration("v36-location-order", v36LocationOrder);
  m.registerMigration("v37-unread-conversations", v37UnreadConversations);
  m.registerMigration("v38-batched-full-text", v38BatchedFullText);
  // This is a separate entry from "v36-location-order" despite the similar wording. The number is
  // part of the string, so the two names stay distinct.
  m.registerMigration("v39-typed-location-order", v39TypedLocationOrder);
  m.registerMigration("v40-unread-copies", v40UnreadCopies);
  m.registerMigration("v41-unread-tallies", v41UnreadTallies);
  m.registerMigration("v42-correspondent-ranking", v42CorrespondentRanking);
  m.registerMigration("v43-category-counts", v43CategoryCounts);
  m.registerMigration("v44-calendar-spans", v44CalendarSpans);
  m.registerMigration("v45-flag-counts", v45FlagCounts);
  m.registerMigration("v46-api-client-version", v46APIClientVersion);
  m.registerMigration("v47-correspondent-short-texts", v47CorrespondentShortTexts);
  m.registerMigration("v48-covering-count-indexes", v48CoveringCountIndexes);
  m.registerMigration("v49-unread-copy-subjects", v49UnreadCopySubjects);
  m.registerMigration("v50-batched-header-writes", v50BatchedHeaderWrites);
  m.registerMigration("v51-covered-message-indexes", v51CoveredMessageIndexes);
  m.registerMigration("v52-unread-content-keys", v52UnreadContentKeys);
  m.registerMigration("v53-message-key-column", v53MessageKeyColumn);
  m.registerMigration("v54-folded-dotless-i", v54FoldedDotlessI);
  m.registerMigration("v55-conversation-summaries", v55ConversationSummaries);
  m.registerMigration("v56-audit-journal", v56AuditJournal);
  m.registerMigration("v57-short-head-keys", v57ShortHeadKeys);
  m.registerMigration("v58-listed-location-index", v58ListedLocationIndex);
  m.registerMigration("v59-audit-journal-identity", v59AuditJournalIdentity);
  // A new step goes after this one, with a number and name not used above, since inserting it
  // earlier would change the order of the existing entries.
  m.registerMigration("v60-unindexed-senders", v60UnindexedSenders);
}

}  // namespace quenvale
