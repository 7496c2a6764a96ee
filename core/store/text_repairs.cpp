// Migrations that repair texts older builds stored in `message`: previews built by older
// rules and body texts that still carry HTML or style sheets. Each reads its candidates with
// one cheap SELECT on the stored preview and rebuilds them with the current routines, one
// UPDATE per row (which re-indexes the row through the full-text trigger).

#include <vector>

#include "core/model/message.hpp"
#include "core/store/app_database.hpp"
#include "core/store/migrations.hpp"
#include "core/support/regex.hpp"
#include "core/text/html_reader.hpp"

namespace quenvale::migrations {

namespace {

// Handed to makeSnippet by every rebuild below, so the migrations all work with the same limit.
constexpr std::size_t snippetLimit = 600;

std::string newSnippet(std::string_view text) { return Message::makeSnippet(text, snippetLimit); }

/// The shared step of the snippet rebuilds: a new snippet from the row's current body text.
void rebuildSnippets(Database& db, std::string_view candidates) {
  // The candidate ids are read before the first UPDATE: the updates change `snippet`, the very
  // column the candidate queries filter on.
  for (auto id : db.fetchInt64s(candidates)) {
    std::optional<std::string> body;
    db.forEach("SELECT bodyText FROM message WHERE id = ?", {id},
               [&](const Row& row) { body = row.optionalText("bodyText"); });
    // Empty when the row is gone or its bodyText is NULL; the old snippet then stays.
    if (!body) continue;
    db.execute("UPDATE message SET snippet = ? WHERE id = ?", {newSnippet(*body), id});
  }
}

// A field is empty when the column is NULL and also when the query did not select it, so an empty
// bodyHTML says something about the row only if the SELECT asked for that column.
struct Texts {
  std::optional<std::string> bodyText;
  std::optional<std::string> bodyHTML;
  std::optional<std::string> snippet;
};

// Gives nothing when no row has the id. `sql` must select bodyText, which is read without a check;
// the other two columns may be left out.
std::optional<Texts> readTexts(Database& db, std::string_view sql, std::int64_t id) {
  return db.fetchOne<Texts>(sql, {id}, [](const Row& row) {
    Texts t;
    t.bodyText = row.optionalText("bodyText");
    if (row.hasColumn("bodyHTML")) t.bodyHTML = row.optionalText("bodyHTML");
    if (row.hasColumn("snippet")) t.snippet = row.optionalText("snippet");
    return t;
  });
}

/// Readable text of the HTML body when there is one, else of the text itself.
std::string readableFrom(const Texts& texts, bool plainTextSourceForText) {
  // The flag matters for the fallback alone: stored HTML is read with false whatever the caller
  // passes. Without HTML the text is dereferenced unchecked, so callers must have made sure that
  // bodyText is present.
  if (texts.bodyHTML) return AppDatabase::readableBodyText(*texts.bodyHTML, false);
  return AppDatabase::readableBodyText(*texts.bodyText, plainTextSourceForText);
}

}  // namespace

// Takes snippets of 200 characters or more; one of 199 stays as it is. A NULL snippet makes the
// comparison NULL, so that row is not selected either.
void v17LongerSnippets(Database& db) {
  rebuildSnippets(db, "SELECT id FROM message WHERE bodyText IS NOT NULL AND length(snippet) >= 200");
}

// The pattern '%&%;%' asks for an ampersand with a semicolon anywhere after it, so "Q&A today;
// more" is a candidate too. Such an extra row just gets its snippet built again from its body.
void v18CleanSnippets(Database& db) {
  rebuildSnippets(db,
                  "SELECT id FROM message WHERE bodyText IS NOT NULL AND (snippet LIKE '%http%' OR snippet LIKE "
                  "'%www.%'\n  OR snippet LIKE '%&%;%' OR instr(snippet, char(847)) > 0 OR instr(snippet, "
                  "char(173)) > 0\n  OR instr(snippet, char(8203)) > 0 OR instr(snippet, char(8204)) > 0 OR "
                  "instr(snippet, char(65279)) > 0)");
}

// The preview is a cheap first filter, and looksLikeHTMLDocument then judges the whole body. LIKE
// ignores the case of ASCII letters in SQLite, so '<!DOCTYPE' is found as well.
void v24HTMLInTextPart(Database& db) {
  auto ids = db.fetchInt64s(
      "SELECT id FROM message WHERE bodyHTML IS NULL AND bodyText IS NOT NULL\n  AND (snippet LIKE '<!doctype%' "
      "OR snippet LIKE '<html%')");
  for (auto id : ids) {
    auto texts = readTexts(db, "SELECT bodyText FROM message WHERE id = ?", id);
    if (!texts || !texts->bodyText || !AppDatabase::looksLikeHTMLDocument(*texts->bodyText)) continue;
    // The document moves to bodyHTML while its readable form takes its place in bodyText, both in
    // one UPDATE, so the original markup is kept. The row then has a bodyHTML and no longer
    // matches the candidate query.
    const std::string& html = *texts->bodyText;
    std::string readable = AppDatabase::readableBodyText(html, false);
    db.execute("UPDATE message SET bodyHTML = ?, bodyText = ?, snippet = ? WHERE id = ?",
               {html, readable, newSnippet(readable), id});
  }
}

// Looks for five equal line characters in a row; a run of four does not make a row a candidate.
// The bodies are left alone, and the new snippet comes from makeSnippet as it is now.
void v25SnippetRules(Database& db) {
  rebuildSnippets(db,
                  "SELECT id FROM message WHERE bodyText IS NOT NULL AND (instr(snippet, '_____') > 0\n  OR "
                  "instr(snippet, '-----') > 0 OR instr(snippet, '=====') > 0 OR instr(snippet, '*****') > 0\n  "
                  "OR instr(snippet, '~~~~~') > 0 OR instr(snippet, '\u2500\u2500\u2500\u2500\u2500') > 0 OR "
                  "instr(snippet, '\u2501\u2501\u2501\u2501\u2501') > 0\n  OR instr(snippet, "
                  "'\u2550\u2550\u2550\u2550\u2550') > 0)");
}

// Repeats the ampersand pattern of v18CleanSnippets, so rows that still match it get another
// rebuild. The bracket in '[cid:' has no special meaning in SQLite's LIKE and is matched as it
// stands.
void v26SnippetEntities(Database& db) {
  rebuildSnippets(db,
                  "SELECT id FROM message WHERE bodyText IS NOT NULL AND (snippet LIKE '%&%;%' OR snippet LIKE "
                  "'%[cid:%')");
}

// The counterpart of v24HTMLInTextPart for rows that already have a bodyHTML. The test looks at
// bodyText, but the new text is read from the stored bodyHTML, which stays unchanged; the document
// found in bodyText is overwritten.
void v27HTMLInTextPartWithHTML(Database& db) {
  auto ids = db.fetchInt64s(
      "SELECT id FROM message WHERE bodyHTML IS NOT NULL AND bodyText IS NOT NULL\n  AND (snippet LIKE "
      "'<!doctype%' OR snippet LIKE '<html%')");
  for (auto id : ids) {
    auto texts = readTexts(db, "SELECT bodyText, bodyHTML FROM message WHERE id = ?", id);
    if (!texts || !texts->bodyText || !AppDatabase::looksLikeHTMLDocument(*texts->bodyText) || !texts->bodyHTML)
      continue;
    std::string readable = AppDatabase::readableBodyText(*texts->bodyHTML, false);
    db.execute("UPDATE message SET bodyText = ?, snippet = ? WHERE id = ?", {readable, newSnippet(readable), id});
  }
}

// The same rule as v25SnippetRules, five equal characters in a row, for three further dash
// characters.
void v28SnippetDashLines(Database& db) {
  rebuildSnippets(db,
                  "SELECT id FROM message WHERE bodyText IS NOT NULL AND (instr(snippet, "
                  "'\u2014\u2014\u2014\u2014\u2014') > 0\n  OR instr(snippet, '\u2013\u2013\u2013\u2013\u2013') > "
                  "0 OR instr(snippet, '\u2015\u2015\u2015\u2015\u2015') > 0)");
}

// The tag names are matched as prefixes, so '<p' also finds '<pre'. These hits merely choose
// candidates; a row is rewritten when its whole body passes passesShortMarkupTest. instr heeds
// letter case, hence the lower().
void v29MarkupInTextPart(Database& db) {
  auto ids = db.fetchInt64s(
      "SELECT id FROM message WHERE bodyText IS NOT NULL AND (instr(lower(snippet), '<td') > 0\n  OR "
      "instr(lower(snippet), '<tr') > 0 OR instr(lower(snippet), '</a>') > 0\n  OR instr(lower(snippet), '<div') "
      "> 0 OR instr(lower(snippet), '<span') > 0\n  OR instr(lower(snippet), '<p') > 0 OR instr(lower(snippet), "
      "'<br') > 0\n  OR instr(lower(snippet), '<strong') > 0 OR instr(lower(snippet), '<table') > 0)");
  for (auto id : ids) {
    auto texts = readTexts(db, "SELECT bodyText, bodyHTML FROM message WHERE id = ?", id);
    if (!texts || !texts->bodyText || !AppDatabase::passesShortMarkupTest(*texts->bodyText)) continue;
    std::string readable = readableFrom(*texts, false);
    db.execute("UPDATE message SET bodyText = ?, snippet = ? WHERE id = ?", {readable, newSnippet(readable), id});
  }
}

// Casts a wider net than v29MarkupInTextPart: a single '<' in the preview is enough. A body that
// fails the markup test keeps its text, and at most its snippet changes.
void v31MarkupInPreviews(Database& db) {
  auto ids = db.fetchInt64s("SELECT id FROM message WHERE bodyText IS NOT NULL AND instr(snippet, '<') > 0");
  for (auto id : ids) {
    auto texts = readTexts(db, "SELECT bodyText, bodyHTML, snippet FROM message WHERE id = ?", id);
    if (!texts || !texts->bodyText) continue;
    const std::string& text = *texts->bodyText;
    // When the test fails, `rebuilt` is a plain copy of the body. The comparison below then comes
    // down to the snippet, and the row is skipped if that is the same too.
    std::string rebuilt = AppDatabase::passesShortMarkupTest(text) ? readableFrom(*texts, false) : text;
    std::string snippet = newSnippet(rebuilt);
    // Rewriting an unchanged row would only re-index it.
    if (rebuilt == text && texts->snippet && *texts->snippet == snippet) continue;
    db.execute("UPDATE message SET bodyText = ?, snippet = ? WHERE id = ?", {rebuilt, snippet, id});
  }
}

// The query asks for an '@' within the first 80 characters of the snippet; whether an address
// really opens it is left to the expression below.
void v32TagTailInText(Database& db) {
  struct Candidate {
    std::int64_t id;
    std::string snippet;
  };
  auto candidates = db.fetchAll<Candidate>(
      "SELECT id, snippet FROM message WHERE bodyHTML IS NULL AND bodyText IS NOT NULL AND "
      "instr(substr(snippet, 1, 80), '@') > 0",
      {}, [](const Row& row) {
        return Candidate{row.int64("id"), row.text("snippet")};
      });
  const Regex leadingAddress(R"(^[^\s@<>"]+@[^\s@<>"]+\.[a-zA-Z]{2,}\s)");
  for (const auto& candidate : candidates) {
    auto match = leadingAddress.firstMatch(candidate.snippet);
    if (!match) continue;
    // The body is marked as never fetched so that it is downloaded and stored again.
    db.execute("UPDATE message SET isBodyLoaded = 0, snippet = ? WHERE id = ?",
               {candidate.snippet.substr(match->end), candidate.id});
  }
}

// Filters on the body itself, not the preview, so markup far down in a long text is found. Both
// texts of every candidate are held in memory until the loop ends.
void v33HTMLReader(Database& db) {
  struct Candidate {
    std::int64_t id;
    Texts texts;
  };
  auto candidates = db.fetchAll<Candidate>(
      "SELECT id, bodyText, bodyHTML FROM message WHERE bodyText IS NOT NULL\n  AND (instr(bodyText, '{') > 0 OR "
      "instr(bodyText, '<') > 0)",
      {}, [](const Row& row) {
        return Candidate{row.int64("id"), Texts{row.optionalText("bodyText"), row.optionalText("bodyHTML"), {}}};
      });
  for (const auto& candidate : candidates) {
    const std::string& text = *candidate.texts.bodyText;
    // Three tests run in turn and the first that holds decides: at least two CSS rules, at least
    // two "!important", or the markup test. One rule or one "!important" alone does not cause a
    // rebuild.
    bool rebuild = HTMLReader::cssRulePattern().count(text) > 1;
    if (!rebuild) {
      std::size_t importants = 0;
      // Stops at the second find, as a higher count would not change the outcome.
      for (auto at = text.find("!important"); at != std::string::npos && importants < 2;
           at = text.find("!important", at + 1))
        ++importants;
      rebuild = importants >= 2;
    }
    if (!rebuild) rebuild = AppDatabase::passesShortMarkupTest(text);
    if (!rebuild) continue;
    // A text body that carries tags is read as plain text with tags.
    std::string readable = readableFrom(candidate.texts, true);
    db.execute("UPDATE message SET bodyText = ?, snippet = ? WHERE id = ?",
               {readable, newSnippet(readable), candidate.id});
  }
}

}  // namespace quenvale::migrations
