// The stored-text repairs on rows in the shapes older builds left behind. Each case stops a
// store just before the repair, stores the old row, and runs the remaining migrations.

#include <gmock/gmock.h>

#include "core/model/message.hpp"
#include "core/store/app_database.hpp"

namespace quenvale {
namespace {

// One message row as read back after the migrations. A NULL column arrives as nullopt, so a text
// that was never stored stays distinct from an empty one.
struct StoredTexts {
  std::optional<std::string> snippet, bodyText, bodyHTML;
  bool isBodyLoaded = true;
};

// A store halted between two migrations. The order of calls matters: construct, add() the old
// rows, finish(), and only then look at texts() and rewrites(). A row added after finish() would
// meet no repair at all.
class Repair {
 public:
  // `lastBefore` names the last migration that is applied, so the repair under test is the first
  // one finish() runs. The account goes into a store with no other, and add() relies on its id
  // being 1.
  explicit Repair(const char* lastBefore) : writer_(std::make_unique<DatabaseQueue>()) {
    AppDatabase::migrator().migrate(*writer_, lastBefore);
    writer_->write([](Database& db) {
      db.execute(
          "INSERT INTO account (email, displayName, imapHost, imapPort, imapSecurity, smtpHost, smtpPort, "
          "smtpSecurity, authType, provider, createdAt, syncId) VALUES ('a@x', 'A', 'h', 1, 'tls', 'h', 1, "
          "'tls', 'password', 'generic', '2024-01-01 00:00:00.000', 'S')");
    });
    // Count the rewrites of each row.
    writer_->writeWithoutTransaction([](Database& db) {
      // The table and trigger are temporary, so they belong to this connection and stay out of the
      // store's own schema while the migrations run. AFTER UPDATE fires even when the new values
      // equal the old ones, which is how a needless write shows up.
      db.execute(
          "CREATE TEMP TABLE rewrites (id INTEGER);"
          "CREATE TEMP TRIGGER countRewrites AFTER UPDATE ON main.message BEGIN "
          "INSERT INTO rewrites VALUES (new.id); END;");
    });
  }

  // Stores the row as given, without deriving the preview from the body, so a test can pair a
  // stale preview with any text. isBodyLoaded is not listed and starts at the column's default.
  std::int64_t add(const std::string& snippet, std::optional<std::string> bodyText,
                   std::optional<std::string> bodyHTML = std::nullopt) {
    // Bound by position: the order must match the three question marks, where bodyHTML comes last.
    Arguments arguments;
    arguments.append(snippet);
    arguments.append(bodyText);
    arguments.append(bodyHTML);
    return writer_->write([&](Database& db) {
      db.execute(
          "INSERT INTO message (accountId, subject, fromAddress, toAddresses, ccAddresses, date, snippet, size, "
          "hasAttachments, bodyText, contentHash, isNewsletter, bodyHTML) VALUES (1, 's', 'f@x', '[]', '[]', "
          "'2024-01-01 00:00:00.000', ?, 1, 0, ?, 'h', 0, ?)",
          arguments);
      return db.lastInsertedRowId();
    });
  }

  // With no name given, every remaining migration runs, not just the one under test. The
  // expectations therefore describe a row after the later repairs too.
  void finish() { AppDatabase::migrator().migrate(*writer_); }

  // The result is dereferenced unchecked, so `id` must be one that add() returned.
  StoredTexts texts(std::int64_t id) {
    return *writer_->read([&](Database& db) {
      return db.fetchOne<StoredTexts>("SELECT snippet, bodyText, bodyHTML, isBodyLoaded FROM message WHERE id = ?",
                                      {id}, [](const Row& r) {
                                        return StoredTexts{r.optionalText("snippet"), r.optionalText("bodyText"),
                                                           r.optionalText("bodyHTML"), r.boolean("isBodyLoaded")};
                                      });
    });
  }

  // Counts updates by all migrations since the row was added; 0 means that none of them touched
  // it.
  std::int64_t rewrites(std::int64_t id) {
    return writer_
        ->read([&](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM temp.rewrites WHERE id = ?", {id}); })
        .value_or(0);
  }

 private:
  std::unique_ptr<DatabaseQueue> writer_;
};

std::string snippetOf(const std::string& text) { return Message::makeSnippet(text, 600); }

// Numbered words make any cut visible: words(1000) is 7,890 characters, far more than the 600 a
// preview holds.
std::string words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "word" + std::to_string(i) + " ";
  return text;
}

TEST(TextRepairs, LongerSnippets) {
  Repair r("v16-filters-icloud");
  const std::string body = words(1000);
  // The preview shares nothing with the body, so a rebuilt one can't be mistaken for the old. At
  // 250 characters it is rebuilt; the one of 150 below stays.
  auto cut = r.add(std::string(250, 'x'), body);
  auto shortOne = r.add(std::string(150, 'y'), body);
  r.finish();
  EXPECT_EQ(r.texts(cut).snippet, snippetOf(body));
  EXPECT_EQ(r.texts(cut).snippet->size(), 600u);
  EXPECT_EQ(r.texts(shortOne).snippet, std::string(150, 'y'));
  EXPECT_EQ(r.rewrites(shortOne), 0);
}

TEST(TextRepairs, CleanSnippetsRulesEntitiesAndDashLines) {
  Repair r("v17-longer-snippets");
  // The bytes C2 AD are a soft hyphen in UTF-8. The body says something else, which proves that
  // the preview is made anew from the body rather than cleaned in place.
  auto softHyphen = r.add("soft\xC2\xADhyphen", "Plain body text");
  // Without a body there is nothing to rebuild from, so the preview must survive with its link.
  auto noBody = r.add("see https://x.org", std::nullopt);
  auto entity = r.add("Tom &amp; Jerry", "Tom &amp; Jerry");
  auto ruled = r.add("a _____ b", "above\n__________\nbelow");
  auto dashes = r.add("a \xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94 b",
                      "top \xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94 end");
  auto image = r.add("pic [cid:image001.png@01D9] here", "pic [cid:image001.png@01D9] here");
  r.finish();
  EXPECT_EQ(r.texts(softHyphen).snippet, "Plain body text");
  EXPECT_EQ(r.texts(noBody).snippet, "see https://x.org");
  EXPECT_EQ(r.texts(entity).snippet, "Tom & Jerry");
  EXPECT_EQ(r.texts(ruled).snippet, "above below");
  EXPECT_EQ(r.texts(dashes).snippet, "top end");
  EXPECT_EQ(r.texts(image).snippet, "pic here");
}

TEST(TextRepairs, HTMLDocumentInTheTextPart) {
  Repair r("v23-signature-accounts");
  const std::string document =
      "<!DOCTYPE html><html><head><style>p{color:red}</style></head><body><p>Hello "
      "there</p></body></html>";
  auto plain = r.add("<!doctype html><html>", document);
  // White space before the tag must not hide a document, while "<html" in the middle of a
  // sentence, as in the next row, must not make one.
  auto indented = r.add("<html> Hello", "  \n\t<html><body><p>Indented</p></body></html>");
  auto notADocument = r.add("<html is mentioned", "just text about <html tags");
  const std::string html = "<p>Real HTML part</p>";
  // A row with an HTML part of its own keeps it, and its text is taken from that part instead of
  // from the document in the text column.
  auto withHTML = r.add("<!doctype html>", document, html);
  r.finish();

  auto t = r.texts(plain);
  EXPECT_EQ(t.bodyHTML, document);
  // The first check ties the migration to the shared function, the second pins the actual words,
  // so a change to both at once is still noticed.
  EXPECT_EQ(t.bodyText, AppDatabase::readableBodyText(document, false));
  EXPECT_EQ(t.bodyText, "Hello there");
  EXPECT_EQ(t.snippet, "Hello there");
  EXPECT_EQ(r.texts(indented).bodyText, "Indented");
  EXPECT_EQ(r.texts(notADocument).bodyHTML, std::nullopt);
  t = r.texts(withHTML);
  EXPECT_EQ(t.bodyHTML, html);
  EXPECT_EQ(t.bodyText, "Real HTML part");
  EXPECT_EQ(t.snippet, "Real HTML part");
}

TEST(TextRepairs, MarkupInTheTextPart) {
  Repair r("v28-snippet-dash-lines");
  // Closing tags count as matches too, so three cells are written as lone opening tags.
  const std::string threeOpeners = "<td>a <td>b <td>c";
  // Four opening tags are enough to count as markup and three are not; the two strings sit on
  // either side of that limit.
  const std::string fourOpeners = "<td>a <td>b <td>c <td>d";
  auto three = r.add("<td>a <td>b <td>c", threeOpeners);
  auto fourFromText = r.add("<td>a <td>b", fourOpeners);
  auto fourFromHTML = r.add("<td>a <td>b", fourOpeners, "<p>From the HTML part</p>");
  r.finish();
  // v31 later sees "<" in the preview: it keeps the three-cell text and only rebuilds the preview.
  EXPECT_EQ(r.texts(three).bodyText, threeOpeners);
  EXPECT_EQ(r.texts(three).snippet, snippetOf(threeOpeners));
  EXPECT_EQ(r.texts(fourFromText).bodyText, AppDatabase::readableBodyText(fourOpeners, false));
  EXPECT_EQ(r.texts(fourFromText).bodyText, "a b c d");
  EXPECT_EQ(r.texts(fourFromHTML).bodyText, "From the HTML part");
  EXPECT_EQ(r.texts(fourFromHTML).snippet, "From the HTML part");
}

TEST(TextRepairs, MarkupInPreviewsWritesOnlyRowsThatChange) {
  Repair r("v30-reply-to");
  // The "<" makes this row a candidate, but its rebuilt preview equals the stored one, so no
  // update may be issued.
  auto unchanged = r.add("a < b", "a < b");
  auto stale = r.add("x <y", "fresh text");
  auto tagged = r.add("<b>x", "<span class=\"c\">Styled</span> words");
  r.finish();
  EXPECT_EQ(r.rewrites(unchanged), 0);
  EXPECT_EQ(r.texts(stale).snippet, "fresh text");
  EXPECT_EQ(r.texts(tagged).bodyText, "Styled words");
}

TEST(TextRepairs, AddressLeftAtTheStartOfAPreview) {
  Repair r("v31-markup-in-previews");
  auto leading = r.add("john@example.org Hello there", "Hello there");
  auto later = r.add("Hi john@example.org Hello", "Hi");
  // The same leading address as in the first row, but with an HTML part present the preview is
  // left alone.
  auto withHTML = r.add("john@example.org Hello", "Hello", "<p>Hello</p>");
  r.finish();
  EXPECT_EQ(r.texts(leading).snippet, "Hello there");
  // Besides the new preview, the repair clears the loaded flag of this row; the row with the
  // address further in keeps it.
  EXPECT_FALSE(r.texts(leading).isBodyLoaded);
  EXPECT_EQ(r.texts(later).snippet, "Hi john@example.org Hello");
  EXPECT_TRUE(r.texts(later).isBodyLoaded);
  EXPECT_EQ(r.texts(withHTML).snippet, "john@example.org Hello");
}

TEST(TextRepairs, StyleSheetsAndMarkupLeftInBodyText) {
  Repair r("v32-tag-tail-in-text");
  const std::string css = "p { margin: 0 }\n.c { color: red }\nActual words";
  auto twoRules = r.add("Actual words", css);
  auto oneBrace = r.add("a { b", "a { b and no markup");
  // Only one brace opens here, as in the row above, so it is the two "!important" marks that get
  // this text rewritten, and just once.
  auto importants = r.add("x", "x { a: b !important; c: d !important; Text");
  r.finish();
  EXPECT_EQ(r.texts(twoRules).bodyText, AppDatabase::readableBodyText(css, true));
  EXPECT_EQ(r.texts(twoRules).snippet, "Actual words");
  EXPECT_EQ(r.rewrites(oneBrace), 0);
  EXPECT_EQ(r.rewrites(importants), 1);
}

TEST(TextRepairs, BodyPatternTests) {
  // The space before the tag includes U+2003, so skipping ASCII blanks alone would fail here.
  EXPECT_TRUE(AppDatabase::looksLikeHTMLDocument(" \n\u2003<!DOCTYPE HTML>"));
  EXPECT_TRUE(AppDatabase::looksLikeHTMLDocument("<HTML lang=en>"));
  EXPECT_FALSE(AppDatabase::looksLikeHTMLDocument("x<html>"));
  EXPECT_FALSE(AppDatabase::looksLikeHTMLDocument(""));
  EXPECT_FALSE(AppDatabase::passesMarkupTest("<td>a <td>b <td>c"));
  EXPECT_TRUE(AppDatabase::passesMarkupTest("<td>a <td>b <td>c <td>d"));
  EXPECT_FALSE(AppDatabase::passesMarkupTest("x !important y"));
  EXPECT_TRUE(AppDatabase::passesMarkupTest("x !important y !important"));
  // A single tag with an attribute is enough, unlike the bare cells above that need four.
  EXPECT_TRUE(AppDatabase::passesMarkupTest("<a href=\"x\">link"));
  EXPECT_TRUE(AppDatabase::passesMarkupTest("<o:p></o:p>"));
  EXPECT_TRUE(AppDatabase::passesMarkupTest("a { color: red } b { color: blue }"));
  // The same two style rules pass the full test one line up: braces alone do not satisfy the short
  // one.
  EXPECT_FALSE(AppDatabase::passesShortMarkupTest("a { color: red } b { color: blue }"));
  EXPECT_EQ(AppDatabase::readableBodyText("<p>No braces</p>", false), "No braces");
}

}  // namespace
}  // namespace quenvale
