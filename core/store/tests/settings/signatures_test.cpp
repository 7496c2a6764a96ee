/*
 * Checks how signatures are linked to accounts, how each account's default follows those links,
 * and how signature HTML becomes plain text. An account can use several signatures and have at
 * most one default, which is among those it uses. The tests change links through setSignature and
 * setDefaultSignature and read them back through the small fixture helpers. Deleting a signature
 * or an account has to clear the links on its side.
 */
#include <gtest/gtest.h>

#include "core/store/tests/settings/fixture.hpp"

namespace quenvale {
namespace {

using testing::addAccount;
using testing::at;

struct Signatures : ::testing::Test {
  std::shared_ptr<AppDatabase> store = AppDatabase::inMemory();
  // Members are initialised in the order they are declared, so store has to stay above the two
  // ids, which come from inserting accounts into it.
  std::int64_t account = *addAccount(*store, "ann@example.org").id;
  std::int64_t other = *addAccount(*store, "bob@example.org").id;

  std::int64_t add(const std::string& name) {
    return *store->saveSignature({std::nullopt, name, "<p>" + name + "</p>", at(1000)}).id;
  }
  // An account that is missing from the map counts as using no signature.
  std::set<std::int64_t> used(std::int64_t accountId) {
    auto links = store->signatureAccounts();
    return links.contains(accountId) ? links[accountId] : std::set<std::int64_t>{};
  }
  std::optional<std::int64_t> defaultOf(std::int64_t accountId) {
    auto defaults = store->defaultSignatures();
    auto it = defaults.find(accountId);
    return it == defaults.end() ? std::nullopt : std::optional(it->second);
  }
};

TEST_F(Signatures, UsingAndDroppingKeepsTheDefaultAmongTheUsed) {
  const auto first = add("First");
  const auto second = add("Second");
  store->setSignature(first, true, account);
  store->setSignature(second, true, account);
  EXPECT_EQ(defaultOf(account), first);  // the first one used became the default and stays
  EXPECT_EQ(used(account), (std::set<std::int64_t>{first, second}));

  store->setSignature(first, false, account);  // the default goes: the lowest remaining id follows
  EXPECT_EQ(defaultOf(account), second);
  store->setSignature(first, false, account);  // not used: nothing changes
  EXPECT_EQ(defaultOf(account), second);
  // The last used signature goes, so there is no successor and the account is left without a
  // default.
  store->setSignature(second, false, account);
  EXPECT_FALSE(defaultOf(account));
  EXPECT_TRUE(used(account).empty());

  // Dropping a signature that is not the default leaves the default alone.
  store->setSignature(first, true, account);
  store->setSignature(second, true, account);
  store->setSignature(second, false, account);
  EXPECT_EQ(defaultOf(account), first);
}

TEST_F(Signatures, SettingAndClearingTheDefault) {
  const auto first = add("First");
  const auto second = add("Second");
  store->setSignature(first, true, account);
  store->setDefaultSignature(second, account);  // not used yet: it becomes used too
  EXPECT_EQ(defaultOf(account), second);
  EXPECT_EQ(used(account), (std::set<std::int64_t>{first, second}));
  // Clearing the default keeps both links and picks no successor, unlike dropping the default
  // signature with setSignature. An account may therefore use signatures and still have no
  // default.
  store->setDefaultSignature(std::nullopt, account);
  EXPECT_FALSE(defaultOf(account));
  EXPECT_EQ(used(account), (std::set<std::int64_t>{first, second}));

  // Rows that do not exist break a foreign key, and nothing of the call remains.
  EXPECT_THROW(store->setDefaultSignature(first, 999), StoreError);
  EXPECT_THROW(store->setSignature(999, true, account), StoreError);
  EXPECT_EQ(used(account), (std::set<std::int64_t>{first, second}));
}

TEST_F(Signatures, DeletingSignaturesAndAccountsRemovesTheirLinks) {
  const auto shared = add("Shared");
  // One call links the signature and makes it the default, so the deletion below has both to
  // clear, for two accounts.
  store->setDefaultSignature(shared, account);
  store->setDefaultSignature(shared, other);
  store->deleteSignature(shared);
  store->deleteSignature(shared);  // already gone: no error
  EXPECT_TRUE(store->defaultSignatures().empty());
  EXPECT_TRUE(store->signatureAccounts().empty());

  const auto kept = add("Kept");
  store->setSignature(kept, true, account);
  store->setSignature(kept, true, other);
  // The account is removed with plain SQL, so the database has to drop its link itself. The
  // signature stays, as does the other account's link with its default.
  store->dbWriter().write([&](Database& db) { db.execute("DELETE FROM account WHERE id = ?", {account}); });
  EXPECT_EQ(store->defaultSignatures(), (std::map<std::int64_t, std::int64_t>{{other, kept}}));
  EXPECT_EQ(store->signatureAccounts().size(), 1u);
}

TEST_F(Signatures, SaveReadsBackInBinaryNameOrder) {
  add("private");
  Signature work = store->saveSignature({std::nullopt, "Work", "<b>W</b>", at(1'700'000'000)});
  auto list = store->signatures();
  ASSERT_EQ(list.size(), 2u);
  // Binary order puts capitals before small letters, so "Work" precedes "private"; an order that
  // ignored case would give the reverse.
  EXPECT_EQ(list[0], work);
  EXPECT_EQ(list[1].name, "private");

  work.html = "changed";
  // The record now has an id, so saving updates its row and returns the same record.
  EXPECT_EQ(store->saveSignature(work), work);
  EXPECT_EQ(store->signatures()[0].html, "changed");

  // A record whose row is gone comes back under its own id.
  store->deleteSignature(*work.id);
  EXPECT_EQ(store->saveSignature(work).id, work.id);
  EXPECT_EQ(store->signatures()[0], work);
}

TEST(SignaturePlainText, Cases) {
  struct Case {
    const char* html;
    const char* text;
  };
  // Closing blocks and line breaks become newlines, but four breaks in a row shrink to two,
  // leaving one empty line. Style and script are dropped with their content, whatever the case of
  // the tag. Entities are decoded once, so &amp;lt; ends as &lt; and not as a bare bracket, and
  // those the converter does not know, such as &eacute; and &#38;, stay as written. Whitespace at
  // both ends goes, while the blanks before the CR LF inside the text remain.
  const Case cases[] = {
      {"<p>Team Desk</p><p>Phone &amp; fax: 1&nbsp;2</p>", "Team Desk\nPhone & fax: 1 2"},
      {"<style>p{color:red}</style><div>Hi</div>", "Hi"},
      {"<SCRIPT type=x>alert(1)</script>Hi", "Hi"},
      {"Line 1<BR/>Line 2", "Line 1\nLine 2"},
      {"A<br><br><br><br>B", "A\n\nB"},
      {"<a href=\"mailto:me@example.org\">Write to me</a>", "Write to me"},
      {"<a href='https://example.org'>Site</a>", "Site"},
      {"&eacute; &#38; &#39;x&apos; &quot;q&quot; &lt;tag&gt;", "&eacute; &#38; 'x' \"q\" <tag>"},
      {"&amp;lt;", "&lt;"},
      {"<ul><li> one </li><li>\ttwo</li></ul>", "one\ntwo"},
      {"  \u00a0 Name \u3000\r\nNext\u2028", "Name \u3000\r\nNext"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Signature::plainText(c.html), c.text) << c.html;
  // The member form converts the record's own html; the name does not appear in the result.
  EXPECT_EQ((Signature{std::nullopt, "n", "<p>x</p>", {}}).plainText(), "x");
}

}  // namespace
}  // namespace quenvale
