#include <fstream>

#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

using quenvale::MailboxRole;
using quenvale::MailboxScope;

using ReadersTest = ModelTest;

// An entry counts when it is a lower-case "mailbox" or "smart" followed by one signed number. A
// doubled colon is tolerated, so "mailbox::7" gives 7, while the extra number in "mailbox:1:2"
// rejects the entry. The twenty-digit number does not fit 64 bits and is dropped, not clamped.
TEST_F(ReadersTest, FavouritesParseOnlyMailboxAndSmartEntries) {
  settings_->set("sidebarFavorites",
                 textListValue({"mailbox:12", "smart:3", "inbox:1", "mailbox:x", "mailbox:1:2", "mailbox::7",
                                "Mailbox:8", "mailbox:+9", "smart:-4", "mailbox:99999999999999999999"}));
  EXPECT_EQ(model().favorites.get(),
            (std::vector<MailboxScope>{MailboxScope::mailbox(12), MailboxScope::smart(3), MailboxScope::mailbox(7),
                                       MailboxScope::mailbox(9), MailboxScope::smart(-4)}));
  // Reading does not rewrite the stored list.
  EXPECT_EQ(settings_->textList("sidebarFavorites")->size(), 10u);

  // Only mailbox and smart scopes have a stored form; the flag colour and the role are left out
  // without an error. Saving replaces the whole list, so the malformed entries that reading had
  // left in place are gone afterwards.
  model().saveFavorites({MailboxScope::mailbox(1), MailboxScope::flagColor(quenvale::FlagColor::red),
                         MailboxScope::smart(2), MailboxScope::role(MailboxRole::inbox)});
  EXPECT_EQ(settings_->textList("sidebarFavorites"), (std::vector<std::string>{"mailbox:1", "smart:2"}));
}

TEST_F(ReadersTest, EndpointPortAndBooleanDefaults) {
  // Nothing is stored yet, so this is the default port. Zero and negative numbers below lead back
  // to the same value.
  EXPECT_EQ(model().mcpEndpoint(), "http://127.0.0.1:8765/mcp");
  settings_->set("apiPort", 0);
  EXPECT_EQ(model().mcpEndpoint(), "http://127.0.0.1:8765/mcp");
  settings_->set("apiPort", -3);
  EXPECT_EQ(model().apiPort(), 8765);
  settings_->set("apiPort", 9000);
  EXPECT_EQ(model().mcpEndpoint(), "http://127.0.0.1:9000/mcp");
  // 70000 is above 65535, the highest TCP port. It gives the default instead of being cut to 16
  // bits, which would make it 4464.
  settings_->set("apiPort", 70000);
  EXPECT_EQ(model().apiPort(), 8765);

  EXPECT_TRUE(model().aiPanelTools());
  // Text is not taken as a Boolean here, so the default of true stands. Settings::boolean would
  // convert "no" to false, so swapping that accessor in would change the result.
  settings_->set("aiPanelTools", "no");
  EXPECT_TRUE(model().aiPanelTools());
  settings_->set("aiPanelTools", false);
  EXPECT_FALSE(model().aiPanelTools());
}

TEST_F(ReadersTest, SearchRolesAndCountsRequest) {
  // With nothing stored, trash is searched and junk is not. The two settings act independently, so
  // the next reads swap one role for the other.
  EXPECT_EQ(model().searchRoles(), (std::set<MailboxRole>{MailboxRole::trash}));
  settings_->set("searchIncludesTrash", false);
  settings_->set("searchIncludesJunk", true);
  EXPECT_EQ(model().searchRoles(), (std::set<MailboxRole>{MailboxRole::junk}));

  // The default asks for primary mail only; storing false under showCategories is what turns this
  // off in the request below.
  EXPECT_TRUE(model().countsRequest().primaryOnly);
  settings_->set("showCategories", false);
  // The account without an id cannot be asked about and is skipped. The others keep the model's
  // order, giving 4, 2 and not 2, 4.
  model().accounts = {accountWith(4), accountWith(std::nullopt), accountWith(2)};
  auto inbox = mailboxWith(7, 4, "INBOX", std::nullopt, MailboxRole::inbox);
  // Right role but no id, so it adds nothing to inboxIds. The Sent mailbox has an id but the wrong
  // role, which leaves only 7.
  auto noId = mailboxWith(std::nullopt, 4, "INBOX", std::nullopt, MailboxRole::inbox);
  auto sent = mailboxWith(8, 4, "Sent", std::nullopt, MailboxRole::sent);
  model().mailboxes = {inbox, noId, sent};
  const CountsRequest request = model().countsRequest();
  EXPECT_EQ(request.accountIds, (std::vector<std::int64_t>{4, 2}));
  EXPECT_TRUE(request.smartIds.empty());
  EXPECT_EQ(request.inboxIds, std::vector<std::int64_t>{7});
  EXPECT_FALSE(request.primaryOnly);
}

TEST_F(ReadersTest, FolderDepthAndCachedListValidity) {
  // Depth is the number of delimiters in the path: "a/b/c" has two. A trailing one counts too, so
  // "a/b/" is also 2 although it names only two levels.
  auto folder = mailboxWith(std::nullopt, 1, "a/b/c");
  EXPECT_EQ(AppModel::depth(folder), 2);
  folder.path = "a/b/";
  EXPECT_EQ(AppModel::depth(folder), 2);
  // A mailbox with a role sits at the top level whatever its path says.
  folder.role = MailboxRole::archive;
  EXPECT_EQ(AppModel::depth(folder), 0);
  // The role must go first, or the 0 expected below would come from the role and say nothing about
  // the empty delimiter.
  folder.role.reset();
  folder.delimiter = "";
  EXPECT_EQ(AppModel::depth(folder), 0);

  // An empty list of recorded versions has nothing that could be out of date, so it is valid.
  EXPECT_TRUE(model().checkMailboxRemovals({}));
  // A mailbox the store has no removal version for counts as version 0.
  EXPECT_TRUE(model().checkMailboxRemovals({{42, 0}}));
  // The recorded version 1 differs from the store's 0, so a list cached with it must not be used.
  EXPECT_FALSE(model().checkMailboxRemovals({{42, 1}}));
}

TEST_F(ReadersTest, CalendarAccountsFollowTheUsersOrderStably) {
  // The order names an unknown "q" and repeats "z". The first mention decides: z ranks 0 and x
  // ranks 2, so z leads. If the last mention counted, z would rank 3 and fall behind x. The
  // unnamed y goes to the end.
  auto sorted = AppModel::sortCalendarAccounts(
      {calendarAccountWith("x"), calendarAccountWith("y"), calendarAccountWith("z")}, {"z", "q", "x", "z"});
  std::vector<std::string> ids;
  for (const auto& a : sorted) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "x", "y"}));
}

TEST(SettingReaders, ReadingDiscardingAndComposing) {
  auto s = Settings::inMemory();
  // An empty store shows the default of each reader. The rest of the test overrides them one at a
  // time in the same store, so earlier writes stay in effect.
  EXPECT_TRUE(AppModel::showPreviewPane(*s));
  EXPECT_EQ(AppModel::markReadMode(*s), MarkReadMode::whenOpened);
  EXPECT_FALSE(AppModel::discardTo(*s));
  EXPECT_FALSE(AppModel::composeFormatIsPlain(*s));
  EXPECT_EQ(AppModel::composeCopySelf(*s), "");
  EXPECT_EQ(AppModel::undoSendDelay(*s), 10);

  // Mode names match by exact case. An unknown one is ignored, and the reader goes on to
  // markReadOnOpen, which the next steps set.
  s->set("markReadMode", "Manually");
  EXPECT_EQ(AppModel::markReadMode(*s), MarkReadMode::whenOpened);
  s->set("markReadOnOpen", false);
  EXPECT_EQ(AppModel::markReadMode(*s), MarkReadMode::manually);
  // Only a real Boolean false selects the manual mode; the text "false" falls through to the
  // default.
  s->set("markReadOnOpen", "false");
  EXPECT_EQ(AppModel::markReadMode(*s), MarkReadMode::whenOpened);
  // A recognised markReadMode wins over markReadOnOpen, which is set to false here to show that it
  // no longer matters.
  s->set("markReadMode", "afterDelay");
  s->set("markReadOnOpen", false);
  EXPECT_EQ(AppModel::markReadMode(*s), MarkReadMode::afterDelay);

  s->set("discardTo", "Archive");
  EXPECT_FALSE(AppModel::discardTo(*s));
  s->set("discardTo", "archive");
  EXPECT_TRUE(AppModel::discardTo(*s));
  s->set("composeFormat", "PLAIN");
  EXPECT_FALSE(AppModel::composeFormatIsPlain(*s));
  s->set("composeFormat", "plain");
  EXPECT_TRUE(AppModel::composeFormatIsPlain(*s));

  // The field name alone has no effect. It is used only once composeCopySelf is on, and "cc"
  // stands in when no field is stored.
  s->set("composeCopySelfField", "bcc");
  EXPECT_EQ(AppModel::composeCopySelf(*s), "");
  s->set("composeCopySelf", true);
  EXPECT_EQ(AppModel::composeCopySelf(*s), "bcc");
  s->remove("composeCopySelfField");
  EXPECT_EQ(AppModel::composeCopySelf(*s), "cc");

  // Integers pass through unchanged, even 0 and negative ones. Numeric text and fractions are not
  // converted: "30" and 2.5 both give the default 10.
  for (const auto& [stored, expected] :
       std::vector<std::pair<SettingValue, std::int64_t>>{{0, 0}, {-5, -5}, {"30", 10}, {2.5, 10}}) {
    s->set("undoSendDelay", stored);
    EXPECT_EQ(AppModel::undoSendDelay(*s), expected);
  }
  // These switches are on by default, and the text "false" does not turn them off.
  for (const char* key : {"showPreviewPane", "quoteOriginal", "selectNextAfterDiscard", "composeSpellcheck"}) {
    s->set(key, "false");
  }
  EXPECT_TRUE(AppModel::showPreviewPane(*s));
  EXPECT_TRUE(AppModel::quoteOriginal(*s));
  EXPECT_TRUE(AppModel::selectNextAfterDiscard(*s));
  EXPECT_TRUE(AppModel::composeSpellcheck(*s));
}

TEST(SettingReaders, MarkedDomainEntries) {
  auto s = Settings::inMemory();
  // Commas and spaces separate, empty pieces vanish, letters become lower case and a missing "@"
  // is put in front. A piece that already starts with "@" gets no second one, so the lone "@" at
  // the end stays as it is.
  s->set("composeDomains", "Alpha.example, @Beta.example,,gamma.EXAMPLE  @ ");
  EXPECT_TRUE(AppModel::composeDomains(*s).empty());
  // The stored domains yield nothing until this switch is on.
  s->set("composeMarkDomains", true);
  EXPECT_EQ(AppModel::composeDomains(*s),
            (std::vector<std::string>{"@alpha.example", "@beta.example", "@gamma.example", "@"}));
  s->set("composeDomains", ", ,,  ");
  EXPECT_TRUE(AppModel::composeDomains(*s).empty());
  // Only commas and spaces separate.
  s->set("composeDomains", "a.example\tb.example\nc.example");
  // The tab and the line break stay inside the entry, so the three names make one domain with a
  // single "@" in front.
  EXPECT_EQ(AppModel::composeDomains(*s), std::vector<std::string>{"@a.example\tb.example\nc.example"});
}

TEST(SettingReaders, InvitationSequencesPerEvent) {
  auto s = Settings::inMemory();
  // The call both returns a number and records it, so the same event gets 0 and then 1. Another
  // event starts its own count.
  EXPECT_EQ(AppModel::nextInvitationSequence(*s, "uid-a"), 0);
  EXPECT_EQ(AppModel::nextInvitationSequence(*s, "uid-a"), 1);
  EXPECT_EQ(AppModel::nextInvitationSequence(*s, "uid-b"), 0);
  EXPECT_EQ(AppModel::nextInvitationSequence(*s, std::nullopt), 0);
  // Without an event id nothing is recorded; otherwise events lacking one would share a counter
  // under the bare prefix.
  EXPECT_FALSE(s->has("invitationSequence."));
  // A stored value of the wrong kind still counts as present. The list reads as 0, as
  // Settings::integer does, and the next number is 0 + 1 = 1.
  s->set("invitationSequence.uid-c", SettingValue(SettingList{}));
  EXPECT_EQ(AppModel::nextInvitationSequence(*s, "uid-c"), 1);
}

TEST(SettingReaders, OccurrenceKeysTruncateTowardZero) {
  using quenvale::instantFromSeconds;
  EXPECT_EQ(AppModel::occurrenceKey("ev", instantFromSeconds(2.9)), "ev@2");
  // Rounding down would give -3 here. The key uses whole seconds cut toward zero.
  EXPECT_EQ(AppModel::occurrenceKey("ev", instantFromSeconds(-2.9)), "ev@-2");
  EXPECT_EQ(AppModel::occurrenceKey("ev", instantFromSeconds(0)), "ev@0");
  EXPECT_EQ(AppModel::occurrenceKey("ev", instantFromSeconds(86400 + 5)), "ev@86405");
}

TEST(SettingReaders, CalendarAccountsGroupedByTitleIgnoringCase) {
  std::vector<AppModel::CalendarPair> pairs = {{calendarAccountWith("1", "Work"), {}},
                                               {calendarAccountWith("2", "WORK"), {}},
                                               {calendarAccountWith("3", " work"), {}}};
  // The key is the title in lower case but not trimmed, so " work" keeps its own group. Accounts
  // stay in their input order within a group.
  auto groups = AppModel::calendarAccountsByTitle(pairs);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups["work"].size(), 2u);
  EXPECT_EQ(groups["work"][1].first.id, "2");
  EXPECT_EQ(groups[" work"].size(), 1u);
  EXPECT_TRUE(AppModel::calendarAccountsByTitle({}).empty());
}

TEST(LocationsDrag, TextsRoundTripAndMalformedPiecesAreSkipped) {
  EXPECT_EQ(AppModel::locationsText({12, -3}), "kestovar-locations:12,-3");
  EXPECT_TRUE(AppModel::draggedLocationIds({}).empty());
  EXPECT_TRUE(AppModel::draggedLocationIds({"kestovar-locations:"}).empty());
  // A piece must be an optional single sign followed by digits and nothing else. "+4" passes,
  // while " 5", "-" and "+-1" are skipped without affecting their neighbours.
  EXPECT_EQ(AppModel::draggedLocationIds({"kestovar-locations:12,,x,-3,+4, 5,-,+,+-1,--1"}),
            (std::vector<std::int64_t>{12, -3, 4}));
  EXPECT_TRUE(AppModel::draggedLocationIds({"KESTOVAR-LOCATIONS:1"}).empty());
  // Texts without the prefix are passed over, and ids from several texts are joined in order with
  // duplicates kept.
  EXPECT_EQ(AppModel::draggedLocationIds({"kestovar-locations:1,2", "other text", "kestovar-locations:2"}),
            (std::vector<std::int64_t>{1, 2, 2}));
  // The largest 64-bit value is accepted; one more overflows and is dropped rather than clamped to
  // it.
  EXPECT_EQ(AppModel::draggedLocationIds({"kestovar-locations:9223372036854775807,9223372036854775808"}),
            std::vector<std::int64_t>{9223372036854775807});
}

TEST(LocationsDrag, PermanentDeleteQuestion) {
  EXPECT_EQ(AppModel::permanentDeleteQuestion(1), "Delete this message permanently?");
  EXPECT_EQ(AppModel::permanentDeleteQuestion(2), "Delete 2 messages permanently?");
  // Only a count of 1 is singular, so 0 takes the plural form.
  EXPECT_EQ(AppModel::permanentDeleteQuestion(0), "Delete 0 messages permanently?");
}

}  // namespace
}  // namespace kestovar::testing

namespace kestovar::testing {
namespace {

TEST(InternetAccounts, OpensTheOnlineAccountsPanelOfTheSettingsOnPathAndSaysWhenItIsNotThere) {
  TemporaryFolder folder;
  // Copied into a string because setenv may invalidate what getenv returned, and the value is
  // needed to put PATH back.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const auto heard = folder.path / "arguments";
  {
    // The inner block closes the stream before the script is started. Until then text could still
    // be buffered, and Linux refuses to execute a file that is open for writing.
    std::ofstream script(folder.path / "gnome-control-center");
    // The arguments go to a ".part" file that is then renamed. The wait below checks only that the
    // file exists, so it must never appear half written.
    script << "#!/bin/sh\necho \"$@\" > '" << heard.string() << ".part' && mv '" << heard.string() << ".part' '"
           << heard.string() << "'\n";
  }
  // A file made by ofstream has no execute permission, and the script could not be started without
  // it.
  std::filesystem::permissions(folder.path / "gnome-control-center", std::filesystem::perms::owner_all);

  // Without the program on PATH nothing is started and the caller hears it.
  ::setenv("PATH", (folder.path / "empty").c_str(), 1);
  EXPECT_FALSE(AppModel::openInternetAccounts());
  EXPECT_EQ(AppModel::onlineAccountsMissing().title, "GNOME Settings isn\u2019t installed");
  ::setenv("PATH", (folder.path.string() + ":" + path).c_str(), 1);
  // The folder comes first so that the script wins over an installed program. The old PATH follows
  // because the script itself has to find mv.
  EXPECT_TRUE(AppModel::openInternetAccounts());
  ::setenv("PATH", path.c_str(), 1);
  // The script runs on its own, so this waits up to 500 × 10 ms = 5 s. If the file never comes,
  // the line read below stays empty and the comparison fails.
  for (int i = 0; i < 500 && !std::filesystem::exists(heard); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(heard);
  std::string arguments;
  std::getline(in, arguments);
  EXPECT_EQ(arguments, "online-accounts");
}

}  // namespace
}  // namespace kestovar::testing
