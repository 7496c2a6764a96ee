// A parsed search as SQL conditions: free terms through the full-text index (and attachment
// file names), field filters on plain columns. Every text of the query is bound, never written
// into the SQL.

#include "core/store/app_database.hpp"

namespace quenvale {

namespace {

// Turns a parsed search into a list of SQL conditions and the arguments they bind. The conditions
// use the aliases m for the message and l for its location, so the surrounding query must define
// both. Placeholders are matched by position, so arguments must be appended in the order their
// conditions are. This term condition takes two: the full-text pattern, then the folded text.
constexpr const char* termCondition =
    "(m.id IN (SELECT rowid FROM message_ft WHERE message_ft MATCH ?) OR m.id IN (SELECT a.messageId FROM "
    "attachment a WHERE instr(pelwyn_fold(a.filename), ?) > 0))";

std::string like(const std::string& value) { return "%" + value + "%"; }

// The outer parentheses of termCondition let NOT cover both halves, so an excluded term rules out
// a match in the index as well as in a file name.
void appendTerms(AppDatabase::SQLConditions& out, const std::vector<SearchQuery::Term>& terms, bool excluded) {
  for (const SearchQuery::Term& term : terms) {
    auto pattern = SearchQuery::ftsPattern({term}, " ");
    // A term that yields no pattern is skipped whole, before anything is appended, so conditions
    // and arguments stay in step.
    if (!pattern) continue;
    out.conditions.push_back(excluded ? std::string("NOT ") + termCondition : std::string(termCondition));
    out.arguments.append(*pattern);
    out.arguments.append(AppDatabase::folded(term.text));
  }
}

}  // namespace

AppDatabase::SQLConditions AppDatabase::searchClause(const SearchQuery& query) {
  SQLConditions out;
  appendTerms(out, query.terms, false);
  appendTerms(out, query.excluded, true);
  // Each value gets its own condition: two senders give two conditions and four arguments.
  for (const std::string& v : query.from) {
    out.conditions.emplace_back("(m.fromAddress LIKE ? OR m.fromName LIKE ?)");
    out.arguments.append(like(v));
    out.arguments.append(like(v));
  }
  for (const std::string& v : query.to) {
    out.conditions.emplace_back("(m.toAddresses LIKE ? OR m.ccAddresses LIKE ?)");
    out.arguments.append(like(v));
    out.arguments.append(like(v));
  }
  for (const std::string& v : query.subject) {
    out.conditions.emplace_back("m.subject LIKE ?");
    out.arguments.append(like(v));
  }
  // An unset option adds no condition, while false asks for the opposite state.
  if (query.isUnread) out.conditions.emplace_back(*query.isUnread ? "l.isSeen = 0" : "l.isSeen = 1");
  if (query.isFlagged) out.conditions.emplace_back(*query.isFlagged ? "l.isFlagged = 1" : "l.isFlagged = 0");
  if (query.hasAttachment)
    out.conditions.emplace_back(*query.hasAttachment ? "m.hasAttachments = 1" : "m.hasAttachments = 0");
  // Unlike the fields above, several file names share one condition joined by OR, so one matching
  // attachment is enough.
  if (!query.filename.empty()) {
    std::string condition = "m.id IN (SELECT a.messageId FROM attachment a WHERE ";
    for (std::size_t i = 0; i < query.filename.size(); ++i) {
      if (i > 0) condition += " OR ";
      condition += "a.filename LIKE ?";
      out.arguments.append(like(query.filename[i]));
    }
    out.conditions.push_back(condition + ")");
  }
  // The range includes `after` and excludes `before`, so adjoining ranges share no message.
  if (query.after) {
    out.conditions.emplace_back("m.date >= ?");
    out.arguments.append(*query.after);
  }
  if (query.before) {
    out.conditions.emplace_back("m.date < ?");
    out.arguments.append(*query.before);
  }
  return out;
}

}  // namespace quenvale
