// Adding several accounts (the address reader, the rows' look-ups and adds over fakes of the
// servers) and the add-calendar sheet's rows.
#include <asio/thread_pool.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "app/model/start/bulk_accounts.hpp"
#include "app/model/start/calendar_sheet.hpp"
#include "app/model/tests/launch_fixture.hpp"
#include "core/contacts/memory_contact_book.hpp"

namespace kestovar::testing {
namespace account_setup_test {

// Writes the demo account straight to the database, so call it before the model starts or the
// model has to read the list again. The flag isDemo is what the tests rely on: such an account
// neither blocks an address nor shows up in the calendar sheet.
void addDemo(quenvale::AppDatabase& db, const std::string& email) {
  quenvale::Account demo;
  demo.email = email;
  demo.username = email;
  demo.imapHost = "127.0.0.1";
  demo.smtpHost = "127.0.0.1";
  demo.syncId = "sync-" + email;
  demo.isDemo = true;
  db.addAccount(demo);
}

using quenvale::DiscoveredSettings;
using State = BulkAccounts::Row::State;

// Expected lists are in order of first appearance and in small letters. In the last case a, b, a,
// c, b gives a, b, c: a repeat is dropped and does not move the first one.
TEST(BulkAddresses, ReadsPastedLists) {
  struct Case {
    const char* text;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"", {}},
      {"\n\n   \n\t\n", {}},
      // Capitals and small letters are one address; the display name and brackets fall away.
      {"ADA@Example.org; ada@example.org\n(bob@example.net)", {"ada@example.org", "bob@example.net"}},
      {"Ada Lovelace <ada@example.org>, 'bob@example.net'", {"ada@example.org", "bob@example.net"}},
      {"\"Carol\" <carol@example.org>;;; ,, <dave@example.org>", {"carol@example.org", "dave@example.org"}},
      // An at sign without a full stop, a full stop without an at sign: not addresses.
      {"user@localhost\nwww.example.org\nreal@example.org", {"real@example.org"}},
      // Line ends of another system.
      {"ada@example.org\r\nbob@example.net\r\n", {"ada@example.org", "bob@example.net"}},
      {"a@x.org,b@x.org,a@x.org,c@x.org,b@x.org", {"a@x.org", "b@x.org", "c@x.org"}},
  };
  // The pasted text is printed with a failure, since the loop gives every case the same line
  // number.
  for (const auto& c : cases) {
    const auto list = bulkAddresses(c.text);
    EXPECT_EQ(list.addresses, c.addresses) << c.text;
    EXPECT_FALSE(list.tooMany) << c.text;
  }
}

TEST(BulkAddresses, AListLongerThanAllowedIsRefusedNotTruncatedSilently) {
  auto lines = [](std::size_t count, bool same) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "user" + std::to_string(same ? 0 : i) + "@example.org\n";
    return text;
  };
  // The limit is inclusive: a list of exactly maxBulkAddresses addresses is still accepted.
  const auto exactly = bulkAddresses(lines(maxBulkAddresses, false));
  EXPECT_EQ(exactly.addresses.size(), maxBulkAddresses);
  EXPECT_FALSE(exactly.tooMany);

  // Past the limit the list is still cut to maxBulkAddresses entries, so a caller must look at
  // tooMany; the size alone cannot tell this case from the one above.
  const auto pasted = bulkAddresses(lines(100'000, false));
  EXPECT_TRUE(pasted.tooMany);
  EXPECT_EQ(pasted.addresses.size(), maxBulkAddresses);
  // The number is spelled out here, so a change of the limit has to be made in this sentence as
  // well.
  EXPECT_EQ(tooManyAddressesText(), "This list holds more than 200 addresses. Add at most 200 at a time.");

  // Repeats do not count against the limit.
  const auto repeated = bulkAddresses(lines(100'000, true));
  EXPECT_FALSE(repeated.tooMany);
  EXPECT_EQ(repeated.addresses, std::vector<std::string>{"user0@example.org"});
}

// Puts both servers on one host and leaves the user name empty, which makes makeAccount fall back
// on the address. Provider, security and needsConfirmation keep their defaults until a test sets
// them.
DiscoveredSettings settingsAt(std::string host, std::string source = "provider", std::string name = "Example Mail") {
  DiscoveredSettings settings;
  settings.providerName = std::move(name);
  settings.imapHost = host;
  settings.imapPort = 993;
  settings.smtpHost = host;
  settings.smtpPort = 465;
  settings.username = "";
  settings.source = std::move(source);
  return settings;
}

TEST(BulkAddresses, ServerTextsAndTheServersShownBeforeAPassword) {
  EXPECT_EQ(serverSummary(settingsAt("imap.example.org"), "a@example.org"), "Example Mail");
  // A provider name with an at sign could pass for an address, so the summary shows the domain of
  // the typed address instead.
  EXPECT_EQ(serverSummary(settingsAt("imap.example.org", "provider", "a@b"), "a@example.org"), "example.org");
  // An empty provider name also falls back on the domain. Between the at signs of
  // "a@@example.org@" lie "a", "", "example.org" and "", and the last part that isn't empty is
  // taken.
  EXPECT_EQ(serverSummary(settingsAt("imap.example.org", "provider", ""), "a@@example.org@"), "example.org");

  EXPECT_EQ(appPasswordPage("me@gmail.com", quenvale::MailProvider::generic),
            "https://myaccount.google.com/apppasswords");
  // The address belongs to a company's own domain, so here the provider found by the look-up
  // decides, where the line before had only the domain to go by.
  EXPECT_EQ(appPasswordPage("me@company.example", quenvale::MailProvider::gmail),
            "https://myaccount.google.com/apppasswords");
  EXPECT_NE(appPasswordPage("me@ICLOUD.com", quenvale::MailProvider::generic), "");
  EXPECT_NE(appPasswordPage("me@yahoo.co.uk", quenvale::MailProvider::generic), "");
  // The domain has to match as a whole name: "notyahoo.com" ends in "yahoo.com" but is another
  // domain, so it gets no page.
  EXPECT_EQ(appPasswordPage("me@notyahoo.com", quenvale::MailProvider::generic), "");

  struct Case {
    DiscoveredSettings settings;
    const char* email;
    bool shown;
  };
  // The host lies inside the address's domain, so needsConfirmation alone is what makes these
  // servers appear.
  DiscoveredSettings mx = settingsAt("mx.example.org", "MX");
  mx.needsConfirmation = true;
  DiscoveredSettings gmail = settingsAt("imap.gmail.com", "provider (alternate)");
  gmail.provider = quenvale::MailProvider::gmail;
  // The provider field says Gmail, but the host only begins like Gmail's and belongs to another
  // domain. The field must not be enough to skip showing the servers.
  DiscoveredSettings posing = settingsAt("imap.gmail.com.attacker.example");
  posing.provider = quenvale::MailProvider::gmail;
  // Both hosts count: the incoming one fits the address, the outgoing one does not, and that is
  // enough to show them.
  DiscoveredSettings split = settingsAt("imap.example.org");
  split.smtpHost = "smtp.elsewhere.example";
  const Case cases[] = {
      {settingsAt("imap.example.org"), "me@example.org", false},
      {settingsAt("mail.example.org"), "me@sub.example.org", false},
      {settingsAt("imap.example.org.evil.example"), "me@example.org", true},
      {mx, "me@example.org", true},
      {gmail, "me@company.example", false},
      {posing, "me@company.example", true},
      {split, "me@example.org", true},
      {settingsAt("imap.provider.example", "ISPDB"), "me@customer.example", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(serversNeedShowing(c.settings, c.email), c.shown) << c.settings.imapHost << " " << c.email;
}

class BulkAccountsTest : public LaunchTest {
 protected:
  // The executor has to be replaced before the model is created, because the model is built from
  // this environment.
  BulkAccountsTest() {
    // Look-ups on a thread of their own, so that the rows can be edited while they run.
    auto env = environment();
    env.background = lookUps_.get_executor();
    model_ = AppModel::create(db_, env);
  }
  // The order matters. join() waits for look-ups still running, which use this fixture's members;
  // they may hand results to the main loop, so it is run once more before the rows are released. A
  // gate that never opens would make join() wait forever.
  ~BulkAccountsTest() override {
    runUntilIdle();
    lookUps_.join();
    runUntilIdle();
    bulk_.reset();
  }

  std::shared_ptr<BulkAccounts> make() {
    BulkAccounts::Services services;
    // Runs on a pool thread and blocks there while a gate is closed. The domain picks the answer:
    // nothing found, a guess, a host elsewhere, web sign-in required, or plain settings at "imap."
    // plus the domain.
    services.discover = [this](const std::string& email) -> std::optional<DiscoveredSettings> {
      std::shared_future<void> gate;
      {
        // The future is copied under the lock and waited for after it is released; waiting inside
        // would hold up the look-ups of all other addresses.
        std::lock_guard guard(mutex_);
        if (auto it = gates_.find(email); it != gates_.end()) gate = it->second;
      }
      if (gate.valid()) gate.wait();
      const std::string domain = email.substr(email.find('@') + 1);
      if (domain == "nowhere.example") return std::nullopt;
      if (domain == "guessed.example") return settingsAt("mail.guessed.example", "guess", "");
      if (domain == "hosted.example") return settingsAt("imap.hosting.example");
      if (domain == "outlook.com") {
        auto settings = settingsAt("outlook.office365.com", "provider", "Outlook");
        settings.provider = quenvale::MailProvider::outlook;
        // Requiring web sign-in is what makes usesWebSignIn true for this row and keeps it out of
        // the adds with passwords.
        settings.supportsOAuth = settings.requiresOAuth = true;
        return settings;
      }
      return settingsAt("imap." + domain);
    };
    services.webSignIn = [this](quenvale::OAuthProvider provider,
                                std::string hint) -> asio::awaitable<std::optional<quenvale::OAuthTokens>> {
      // The hint is recorded before answering, so a sign-in the user closes leaves an entry too.
      signInHints_.push_back(provider.name + " " + hint);
      co_return signInAnswer_;
    };
    // Reads card_ at each call, so a test can change the card after the rows object is made.
    services.ownCard = [this] { return card_; };
    bulk_ = BulkAccounts::make(model_, services);
    return bulk_;
  }

  // The reference points into the list of rows and is good only until that list changes; look the
  // row up again after each step. An unknown address throws, which fails the test with the address
  // in the message.
  const BulkAccounts::Row& row(const std::string& email) {
    for (const auto& r : bulk_->rows.peek())
      if (r.email == email) return r;
    throw std::runtime_error("no row " + email);
  }
  /// How many accounts the model shows once it has read the list again after an account was
  /// added (off the main thread), waiting up to ten seconds for `expected`.
  std::size_t accountsShownOnceRead(const AppModel& m, std::size_t expected) {
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m.accounts.peek().size() != expected && std::chrono::steady_clock::now() < until) {
      // The list is read off the main thread but its result arrives on it, so the main loop has to
      // be run between the short sleeps.
      runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Returns the real count even when time ran out, so the caller's comparison shows what was
    // there.
    return m.accounts.peek().size();
  }

  // Four threads, so that one look-up held at a gate leaves three for the others.
  asio::thread_pool lookUps_{4};
  std::mutex mutex_;
  // Fill this before listing starts; look-ups read it from their own threads.
  std::map<std::string, std::shared_future<void>> gates_;
  std::optional<BulkAccounts::OwnCard> card_;
  // Empty stands for a sign-in window the user closed.
  std::optional<quenvale::OAuthTokens> signInAnswer_;
  std::vector<std::string> signInHints_;
  std::shared_ptr<BulkAccounts> bulk_;
};

TEST_F(BulkAccountsTest, ListsNewAddressesLooksThemUpAndKeepsWhatWasTypedMeanwhile) {
  // Stored with capitals and typed without them below: the check for known addresses must not
  // depend on case.
  storedAccount("Ada@Example.org");
  addDemo(*db_, "demo@example.org");
  AppModel& m = started();
  runUntilIdle();
  auto bulk = make();
  // Holds back one look-up until set_value. Should the test stop early, destroying the promise
  // makes the future ready as well, so the pool can still be joined.
  std::promise<void> slow;
  gates_["slow@example.net"] = slow.get_future().share();
  bulk->text = "ada@example.org\ndemo@example.org, slow@example.net; who@nowhere.example\nme@guessed.example";
  ASSERT_TRUE(bulk->canContinue());

  // Started without waiting for its end, because the test has to act while one look-up is still
  // running.
  auto listing = startOnMain(*main_, bulk->listAddresses());
  // Waiting for `listed` alone would be too early, since the rows appear while still being looked
  // up. Only the held-back row may remain in that state.
  runUntil([&] {
    if (!bulk->listed.peek()) return false;
    for (const auto& r : bulk->rows.peek())
      if (r.email != "slow@example.net" && r.state == State::lookingUp) return false;
    return true;
  });
  EXPECT_TRUE(bulk->listed.peek());
  EXPECT_EQ(bulk->note.peek(), std::optional<std::string>("Already in Pelwyn: ada@example.org"));
  // A demo account's address counts as new.
  ASSERT_EQ(bulk->rows.peek().size(), 4u);
  // Five addresses were typed and one is stored already, which leaves four rows.
  EXPECT_EQ(row("demo@example.org").state, State::ready);
  EXPECT_EQ(row("who@nowhere.example").failure, "Not a valid email address.");
  EXPECT_FALSE(bulk->offersControls(row("who@nowhere.example")));
  // A guess fails but keeps its settings and its controls.
  EXPECT_EQ(row("me@guessed.example").state, State::failed);
  EXPECT_TRUE(bulk->offersControls(row("me@guessed.example")));

  EXPECT_EQ(row("slow@example.net").state, State::lookingUp);
  // The password arrives before the look-up's answer. The answer has to be filled into the row as
  // it is then, not into a copy taken at the start, or the typed text would be lost.
  bulk->setPassword(row("slow@example.net").id, "typed while it looked");
  slow.set_value();
  runUntil([&] { return listing->done; });
  EXPECT_EQ(row("slow@example.net").state, State::ready);
  EXPECT_EQ(row("slow@example.net").password, "typed while it looked");
  // The stored account and the demo one: listing and looking up add no account.
  EXPECT_EQ(accountsShownOnceRead(m, 2), 2u);
}

TEST_F(BulkAccountsTest, AddsWithPasswordsOneAfterAnotherAndSignsInOnTheWeb) {
  AppModel& m = started();
  runUntilIdle();
  auto bulk = make();
  bulk->fullName = "Ada Lovelace";
  bulk->text = "one@example.org two@example.org far@hosted.example me@outlook.com";
  run(bulk->listAddresses());
  // A copy of the rows, to compare with after the second call: listing again must neither repeat
  // the look-ups' rows nor reset them.
  const auto firstRows = bulk->rows.peek();
  run(bulk->listAddresses());
  EXPECT_EQ(bulk->rows.peek(), firstRows) << "listed once";
  for (const char* email : {"one@example.org", "two@example.org", "far@hosted.example"})
    bulk->setPassword(row(email).id, std::string("pw-") + email);
  EXPECT_TRUE(bulk->usesWebSignIn(row("me@outlook.com")));
  // Servers at another domain than the address wait to be shown and accepted.
  EXPECT_TRUE(bulk->awaitsAcceptance(row("far@hosted.example")));

  server_->refuseLogin = false;
  int checks = 0;
  // The fake calls this during each login. The first check passes and the second turns refusal on,
  // so the result depends on the rows being added one at a time in their order.
  server_->duringLogin = [&] {
    ++checks;
    if (checks == 2) server_->refuseLogin = true;
  };
  run(bulk->addAllWithPasswords());
  EXPECT_EQ(checks, 2) << "neither the web sign-in row nor the row with servers to accept was sent a password";
  EXPECT_EQ(row("one@example.org").state, State::added);
  // Once the account is stored the row drops its password; a refused row keeps it.
  EXPECT_EQ(row("one@example.org").password, "");
  EXPECT_EQ(row("two@example.org").state, State::failed);
  EXPECT_EQ(row("two@example.org").failure, "The server refused the password.");
  EXPECT_EQ(row("two@example.org").password, "pw-two@example.org") << "kept for another try";
  EXPECT_EQ(row("far@hosted.example").state, State::ready);
  EXPECT_EQ(bulk->addedCount(), 1u);
  EXPECT_EQ(sync_->synced.size(), 1u);

  server_->refuseLogin = false;
  // The hook counts into a local variable and would go on changing it, so it is removed before the
  // next logins.
  server_->duringLogin = nullptr;
  run(bulk->addWithPassword(row("far@hosted.example").id));
  // Asking for this row by name makes no exception: the password is held back until acceptServers
  // was called.
  EXPECT_EQ(row("far@hosted.example").state, State::ready) << "not accepted yet";
  bulk->acceptServers(row("far@hosted.example").id);
  run(bulk->addWithPassword(row("far@hosted.example").id));
  EXPECT_EQ(row("far@hosted.example").state, State::added);
  const auto stored = db_->existingAccount("far@hosted.example", "imap.hosting.example");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->fullName, "Ada Lovelace");
  EXPECT_EQ(stored->displayName, "Example Mail");
  // The password is found under the stored account's own key, so the secret and the record belong
  // together.
  EXPECT_EQ(accountStore().secret(stored->credentialKey()), "pw-far@hosted.example");

  // The user closes the sign-in: the row is ready again, with no message.
  run(bulk->signIn(row("me@outlook.com").id));
  EXPECT_EQ(row("me@outlook.com").state, State::ready);
  EXPECT_EQ(row("me@outlook.com").failure, "");
  // Signed in as another address than typed: the account takes the signed-in one.
  signInAnswer_ = quenvale::OAuthTokens{"access", "refresh", {}, std::string("me@live.example"), std::nullopt};
  run(bulk->signIn(row("me@outlook.com").id));
  EXPECT_EQ(row("me@outlook.com").state, State::added);
  // Both tries pass the typed address as the hint; the signed-in address only takes its place in
  // the account.
  EXPECT_EQ(signInHints_, (std::vector<std::string>{"Microsoft me@outlook.com", "Microsoft me@outlook.com"}));
  const auto signedIn = db_->existingAccount("me@live.example", "outlook.office365.com");
  ASSERT_TRUE(signedIn);
  EXPECT_EQ(signedIn->authType, quenvale::AuthType::oauth2);
  EXPECT_EQ(accountsShownOnceRead(m, 3), 3u);

  // An address added meanwhile is refused by the model, and the row says so.
  bulk->setPassword(row("two@example.org").id, "again");
  // Stored straight in the database, behind the back of the rows, so the row still looks new when
  // it is tried again.
  db_->addAccount(*bulk->makeAccount(row("two@example.org"), false));
  run(bulk->addWithPassword(row("two@example.org").id));
  EXPECT_EQ(row("two@example.org").failure,
            "two@example.org is already in Pelwyn. To show its calendars, use Add Calendar… in Settings › Accounts.");
}

TEST_F(BulkAccountsTest, MakesTheAccountRecordOfARow) {
  started();
  runUntilIdle();
  auto bulk = make();
  bulk->fullName = "Ada Lovelace";
  // A row built by hand: makeAccount works from the row it is given and the shared full name,
  // without any listing.
  BulkAccounts::Row row;
  row.email = "ada@example.org";
  EXPECT_FALSE(bulk->makeAccount(row, false)) << "no settings yet";
  row.settings = settingsAt("imap.example.org", "provider", "mail@example.org");
  row.settings->username = "ada.l";
  // The summary avoids a provider name with an at sign; the account's name takes it all the same.
  EXPECT_EQ(serverSummary(*row.settings, row.email), "example.org");
  const auto password = bulk->makeAccount(row, false);
  ASSERT_TRUE(password);
  EXPECT_EQ(password->displayName, "mail@example.org");
  EXPECT_EQ(password->username, "ada.l");
  EXPECT_EQ(password->fullName, "Ada Lovelace");
  EXPECT_EQ(password->authType, quenvale::AuthType::password);
  // The id stays empty because the database hands it out when the account is stored.
  EXPECT_FALSE(password->id);
  EXPECT_FALSE(password->isDemo);
  // Web sign-in ignores the found user name "ada.l" and uses the address itself.
  const auto web = bulk->makeAccount(row, true);
  EXPECT_EQ(web->username, "ada@example.org");
  EXPECT_EQ(web->authType, quenvale::AuthType::oauth2);
  // With neither provider name nor user name, the display name comes from the address's domain and
  // the user name from the whole address.
  row.settings->providerName = std::nullopt;
  row.settings->username.clear();
  EXPECT_EQ(bulk->makeAccount(row, false)->displayName, "example.org");
  EXPECT_EQ(bulk->makeAccount(row, false)->username, "ada@example.org");
}

TEST_F(BulkAccountsTest, FillsFromTheOwnCard) {
  storedAccount("ada@example.org");
  started();
  runUntilIdle();
  auto bulk = make();
  // Without a card this leaves the name alone and says nothing; only the button press below
  // explains itself with a note.
  bulk->prefillName();
  EXPECT_EQ(bulk->fullName.peek(), "");
  bulk->fillFromMyCard();
  EXPECT_TRUE(bulk->note.peek() && bulk->note.peek()->starts_with("My Card wasn’t found."));

  card_ = BulkAccounts::OwnCard{"Ada Lovelace", {"ADA@example.org", "Ada@Work.example", "home@example.net"}};
  bulk->prefillName();
  EXPECT_EQ(bulk->fullName.peek(), "Ada Lovelace");
  bulk->text = "Someone <other@example.org>, home@example.net";
  bulk->fillFromMyCard();
  EXPECT_EQ(bulk->text.peek(), "other@example.org\nhome@example.net\nada@work.example");
  // A press that succeeds also takes away the note left by the earlier one.
  EXPECT_FALSE(bulk->note.peek());
  // A second press adds nothing; the text stays one address a line.
  bulk->fillFromMyCard();
  EXPECT_EQ(bulk->text.peek(), "other@example.org\nhome@example.net\nada@work.example");

  card_ = BulkAccounts::OwnCard{"Ada Lovelace", {"ada@example.org"}};
  bulk->fillFromMyCard();
  EXPECT_EQ(bulk->note.peek(), std::optional<std::string>("All addresses on My Card are already in Pelwyn."));
}

TEST(BulkOwnCard, IsTheBookCardTheDesktopMarksAsTheUsers) {
  quenvale::ContactCard me;
  me.id = "system/own-uid";
  me.givenName = "Ada";
  me.familyName = "Lovelace";
  me.emails = {{"home", "Ada@Home.example"}, {std::nullopt, "ada@work.example"}};
  quenvale::ContactCard other;
  other.id = "system/other-uid";
  other.givenName = "Bob";
  other.emails = {{std::nullopt, "bob@example.org"}};
  // The user's card is second in the book, so it has to be found by its identifier and not by its
  // place.
  quenvale::MemoryContactBook book({other, me});

  const auto own = BulkAccounts::ownCardIn(book, "own-uid");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->name, "Ada Lovelace");
  // Addresses keep the capitals of the card here; fillFromMyCard is what lowers them.
  EXPECT_EQ(own->addresses, (std::vector<std::string>{"Ada@Home.example", "ada@work.example"}));
  // An empty identifier means no card is marked, and must not match some card by chance.
  EXPECT_FALSE(BulkAccounts::ownCardIn(book, ""));
  EXPECT_FALSE(BulkAccounts::ownCardIn(book, "gone-uid"));
  EXPECT_FALSE(BulkAccounts::ownCardIn(book, "x/own-uid")) << "a contact's own identifier, not a path";
  me.givenName.clear();
  // With only a family name, the name has no leading blank.
  EXPECT_EQ(BulkAccounts::ownCardIn(quenvale::MemoryContactBook({me}), "own-uid")->name, "Lovelace");
}

TEST_F(LaunchTest, TheCalendarSheetListsRealAccountsAndStartsTheirCalendars) {
  addDemo(*db_, "demo@example.org");
  AppModel& m = started();
  runUntilIdle();
  // The database holds just the demo account, which the sheet leaves out.
  EXPECT_TRUE(calendarSheetRows(m).empty());

  const auto ada = storedAccount("ada@example.org");
  const auto bob = storedAccount("bob@example.org");
  // The accounts were stored after the start, so the model is told to read them again before the
  // rows are made.
  m.reloadAccounts();
  auto rows = calendarSheetRows(m);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].account.email, "ada@example.org");
  EXPECT_FALSE(rows[0].added);
  // Links are keyed by account id. Having an entry marks the row as added, so only Bob's row
  // changes.
  m.calendarLinks = {{*bob.id, 7}};
  rows = calendarSheetRows(m);
  EXPECT_FALSE(rows[0].added);
  EXPECT_TRUE(rows[1].added);

  // The add returns at once and runs on with both flags off.
  std::vector<std::string> calls;
  auto gate = std::make_shared<Gate>(*main_);
  // The captures live in the lambda object, not in the coroutine, so m.addCalendars must not be
  // replaced while a call waits at the gate.
  m.addCalendars = [&calls, gate](quenvale::Account account, bool quiet, bool access) -> asio::awaitable<void> {
    co_await gate->pass();
    // Each flag that is on would add a word, so the bare address expected below shows both were
    // off.
    calls.push_back(account.email + (quiet ? " quiet" : "") + (access ? " access" : ""));
  };
  addCalendarsFromSheet(m, ada);
  runUntilIdle();
  // Still empty after the loop has run dry: the add is waiting at the gate while the sheet's call
  // has long returned.
  EXPECT_TRUE(calls.empty());
  gate->open();
  runUntilIdle();
  EXPECT_EQ(calls, std::vector<std::string>{"ada@example.org"});
}

}  // namespace account_setup_test
}  // namespace kestovar::testing
