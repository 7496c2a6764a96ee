// The shell's decisions without a window: the unread summary, the notification plan, the popover
// table, What's New after an update, the Save As file, and the sign-in texts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/model/start/password_help.hpp"
#include "app/model/start/settings.hpp"
#include "app/model/start/shell_services.hpp"

namespace kestovar::testing {
namespace shell_services_test {

using quenvale::Account;
using quenvale::AccountIssue;
using quenvale::NewMailNotice;

TEST(UnreadSummary, LabelAndLinesFollowTheCounts) {
  // No counts means zero unread. The badge and the pending line are then absent altogether, not
  // shown as "0".
  const auto none = unreadSummary(allInboxesUnread({}), 0);
  EXPECT_EQ(none.unreadLine, "No unread messages");
  EXPECT_EQ(none.symbol, "envelope");
  EXPECT_FALSE(none.badge);
  EXPECT_FALSE(none.pendingLine);

  // Only the inbox entry is used. The 9 flagged messages are there to show that they are not added
  // to the 3.
  std::unordered_map<quenvale::MailboxScope, std::int64_t> counts{
      {quenvale::MailboxScope::role(quenvale::MailboxRole::inbox), 3}, {quenvale::MailboxScope::flagged(), 9}};
  const auto some = unreadSummary(allInboxesUnread(counts), 2);
  EXPECT_EQ(some.unreadLine, "3 unread messages");
  EXPECT_EQ(some.symbol, "envelope.badge.fill");
  EXPECT_EQ(some.badge, "3");
  EXPECT_EQ(some.pendingLine, "2 changes waiting to sync");

  // One of each is said in the singular.
  const auto one = unreadSummary(1, 1);
  EXPECT_EQ(one.unreadLine, "1 unread message");
  EXPECT_EQ(one.pendingLine, "1 change waiting to sync");
}

// Ids run from 1, and sender and subject carry the same number, so a test can work out what
// belongs to a message from its index.
std::vector<NewMailNotice> batchOf(int size) {
  std::vector<NewMailNotice> batch;
  for (int i = 1; i <= size; ++i)
    batch.push_back({i, "Work", "Sender " + std::to_string(i), "Subject " + std::to_string(i)});
  return batch;
}

TEST(NewMailNotifications, FewMessagesEachGetOneAndFourOrMoreGetASummary) {
  // Three is the largest batch that still gets one notification per message. The null function
  // means that no conversation has a rule of its own, so the setting alone decides.
  const auto three = planNewMailNotifications(batchOf(3), true, nullptr);
  ASSERT_EQ(three.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(three[i].id, "message-" + std::to_string(i + 1));
    EXPECT_EQ(three[i].messageId, i + 1);
    EXPECT_EQ(three[i].title, "Sender " + std::to_string(i + 1));
    EXPECT_EQ(three[i].subtitle, "Subject " + std::to_string(i + 1));
    EXPECT_EQ(three[i].body, "Work");
    // The notice's "Work" is used as the thread id as well as the body, so notices that share it
    // are grouped together.
    EXPECT_EQ(three[i].threadId, "Work");
  }

  const auto four = planNewMailNotifications(batchOf(4), true, nullptr);
  ASSERT_EQ(four.size(), 1u);
  EXPECT_EQ(four[0].title, "4 new messages");
  // The body stops after three messages; the fourth is noticed only through the count in the
  // title.
  EXPECT_EQ(four[0].body, "Sender 1: Subject 1\nSender 2: Subject 2\nSender 3: Subject 3");
  EXPECT_FALSE(four[0].messageId) << "a click on the summary opens nothing";
  // 36 characters is the length of a UUID in text form.
  EXPECT_EQ(four[0].id.size(), 36u);
  // The same batch planned twice gets two ids, so the id does not come from the content and a
  // later summary cannot be mistaken for an earlier one.
  EXPECT_NE(four[0].id, planNewMailNotifications(batchOf(4), true, nullptr)[0].id);
}

TEST(NewMailNotifications, ConversationRulesOverrideTheSetting) {
  // Setting off, one conversation set to notify: only that message.
  const auto one = planNewMailNotifications(batchOf(10), false, [](std::int64_t id) -> std::optional<bool> {
    // The rule has three answers: true notifies, false mutes and an empty one leaves it to the
    // setting.
    if (id == 7) return true;
    return std::nullopt;
  });
  // Rules are applied before the messages are counted. Ten came in but one is left, so it gets its
  // own notification instead of a summary.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].messageId, 7);

  // Setting on, one conversation muted: the others only.
  const auto muted = planNewMailNotifications(batchOf(3), true, [](std::int64_t id) -> std::optional<bool> {
    if (id == 2) return false;
    return std::nullopt;
  });
  // Two of three remain, and they keep the order of the batch.
  ASSERT_EQ(muted.size(), 2u);
  EXPECT_EQ(muted[0].messageId, 1);
  EXPECT_EQ(muted[1].messageId, 3);

  EXPECT_TRUE(planNewMailNotifications(batchOf(3), false, nullptr).empty());
  // An empty batch plans nothing, so there is never a summary of zero messages.
  EXPECT_TRUE(planNewMailNotifications({}, true, nullptr).empty());
}

TEST(NewMailNotifications, TheSettingIsOnUnlessStoredAsFalse) {
  auto settings = Settings::inMemory();
  EXPECT_TRUE(newMailNotificationsOn(*settings));
  settings->set("newMailNotifications", "false");
  EXPECT_TRUE(newMailNotificationsOn(*settings)) << "text is not a Boolean";
  // A stored 0 does not switch notifications off, although Settings::boolean would read it as
  // false. Only a Boolean false does.
  settings->set("newMailNotifications", 0);
  EXPECT_TRUE(newMailNotificationsOn(*settings));
  settings->set("newMailNotifications", false);
  EXPECT_FALSE(newMailNotificationsOn(*settings));
}

TEST(NewMailNotifications, ActionIdentifiers) {
  EXPECT_EQ(notificationResponse("reply"), NotificationResponse::reply);
  EXPECT_EQ(notificationResponse("markRead"), NotificationResponse::markRead);
  // The enumerator is called remove because delete is a reserved word in C++.
  EXPECT_EQ(notificationResponse("delete"), NotificationResponse::remove);
  EXPECT_EQ(notificationResponse("default"), NotificationResponse::open);
  // An empty identifier is treated like a click on the notification itself.
  EXPECT_EQ(notificationResponse(""), NotificationResponse::open);
}

TEST(OpenPopovers, CountsFollowPopoversAndTheirAnchors) {
  OpenPopovers table;
  // Only the addresses matter: the table uses them as keys to tell windows apart.
  int windowA = 0, windowB = 0;
  {
    // Registrations report to the table when they are destroyed, so the table is declared first
    // and outlives them.
    PopoverRegistration first(table), second(table);
    first.setWindow(&windowA);
    second.setWindow(&windowA);
    // A registration counts only while it is shown and also has a window. setShown and setWindow
    // may come in either order, and each moves the count when it completes or breaks that pair.
    first.setShown(true);
    second.setShown(true);
    EXPECT_EQ(table.count(&windowA), 2);
    first.setShown(true);  // shown again in the same window: still one each
    EXPECT_EQ(table.count(&windowA), 2);
    first.setShown(false);
    EXPECT_EQ(table.count(&windowA), 1);

    // The anchor moves to another window while its popover is shown.
    second.setWindow(&windowB);
    // The move takes the count from the old window as well as adding it to the new one. first was
    // hidden above, so window A drops to none.
    EXPECT_FALSE(table.hasOpenPopover(&windowA));
    EXPECT_EQ(table.count(&windowB), 1);
    EXPECT_EQ(table.windowsWithPopovers(), 1u);

    // The anchor leaves its window.
    second.setWindow(std::nullopt);
    EXPECT_EQ(table.windowsWithPopovers(), 0u);
    // The registration still remembers that it is shown, so giving it a window counts it again
    // without another setShown.
    second.setWindow(&windowB);
    EXPECT_EQ(table.count(&windowB), 1);
  }
  // Registrations that go away while shown take their count with them.
  EXPECT_EQ(table.windowsWithPopovers(), 0u);

  // Shown before its window is known: counted once the window is.
  PopoverRegistration early(table);
  early.setShown(true);
  EXPECT_EQ(table.windowsWithPopovers(), 0u);
  // Being shown was remembered while there was no window to count it under, so this call alone
  // brings the count to 1.
  early.setWindow(&windowA);
  EXPECT_EQ(table.count(&windowA), 1);

  // Window B has no entry at this point. Its count must stay 0 and not turn negative, and window
  // A's popover must remain the only one listed.
  table.decrement(&windowB);
  EXPECT_EQ(table.count(&windowB), 0);
  EXPECT_EQ(table.windowsWithPopovers(), 1u) << "decrementing an absent window adds no entry";
}

// The builds are out of order on purpose, so that sorting is put to the test. Build 128 has no
// items, and build 131 carries an extra key that parsing must tolerate.
const char* releaseFile = R"json([
  {"build": 125, "version": "1.2", "items": [{"icon": "star", "title": "A", "text": "a"}]},
  {"build": 131, "version": "1.4", "items": [{"icon": "star", "title": "C", "text": "c", "extra": 1}]},
  {"build": 128, "version": "1.2.5", "items": []},
  {"build": 130, "version": "1.3", "items": [{"icon": "star", "title": "B", "text": "b"},
                                              {"icon": "bolt", "title": "B2", "text": "b2"}]},
  {"build": 110, "version": "1.0", "items": [{"icon": "star", "title": "Old", "text": "old"}]}
])json";

TEST(WhatsNew, ReadsTheFileNewestFirstOrNothingWhenAnyPartIsWrong) {
  const auto all = WhatsNew::parse(releaseFile);
  // The release without items is kept by the parser; leaving it out is up to releasesToShow.
  // Sorted, the builds are 131, 130, 128, 125 and 110.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].build, 131);
  EXPECT_EQ(all[1].build, 130);
  EXPECT_EQ(all[1].items[1].title, "B2");
  EXPECT_EQ(all[4].build, 110);

  // One fault each: an item without text, a build stored as text, a fractional build, no build, an
  // object where the array should be, and JSON that breaks off.
  for (const char* broken : {
           R"([{"build": 1, "version": "1", "items": [{"icon": "i", "title": "t"}]}])",
           R"([{"build": "1", "version": "1", "items": []}])",
           R"([{"build": 1.5, "version": "1", "items": []}])",
           R"([{"version": "1", "items": []}])",
           R"({"build": 1, "version": "1", "items": []})",
           R"([{"build": 1, "version": "1", "items": [)",
       }) {
    // One bad part discards the whole file, so a reader never gets a partial list of releases.
    EXPECT_TRUE(WhatsNew::parse(broken).empty()) << broken;
  }
}

TEST(WhatsNew, AfterAnUpdateShowsTheReleasesBetweenAndRecordsTheBuild) {
  const auto all = WhatsNew::parse(releaseFile);
  struct Case {
    std::optional<std::int64_t> last;
    std::int64_t current;
    std::vector<std::int64_t> shown;
  };
  // A release is shown when it is newer than the last build, not newer than the current one, and
  // has items. From 120 to 130 this leaves 130 and 125: 110 is too old, 131 too new and 128 empty.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, 130, {}},  // first run
           {120, 130, {130, 125}},   // 128 has no notes; 131 is newer than this build
           {130, 130, {}},           // same build
           {131, 125, {}},           // an older build after a newer one
           {120, 0, {}},             // a build number that was not a number
       }) {
    auto settings = Settings::inMemory();
    // Without a last build the key stays absent, which is how a first run is recognised.
    if (c.last) settings->set("lastOpenedBuild", *c.last);
    std::vector<std::int64_t> builds;
    for (const auto& release : WhatsNew::releasesToShow(*settings, c.current, all)) builds.push_back(release.build);
    EXPECT_EQ(builds, c.shown) << "last " << c.last.value_or(0) << " current " << c.current;
    // The current build is recorded in each of these cases, even when it is lower than the last
    // one or 0. The next start therefore compares against the build that really ran.
    EXPECT_EQ(settings->integer("lastOpenedBuild"), c.current);
  }
  // The line describes the first release in the list it is given, not the highest: 130 is passed
  // ahead of 131 and is the one named.
  EXPECT_EQ(WhatsNew::versionLine({all[1], all[0]}), "Version 1.3 (130)");
  // At most two releases are taken from the front of the list, fewer when the list is shorter.
  EXPECT_EQ(WhatsNew::newest(all).size(), 2u);
  EXPECT_EQ(WhatsNew::newest(all)[1].build, 130);
  EXPECT_EQ(WhatsNew::newest({all[4]}).size(), 1u);
}

TEST(WhatsNew, BuildNumbersAreWholeDecimalNumbers) {
  // A sign is allowed, but the rest must be digits from start to end. Surrounding spaces, a
  // decimal point or a lone sign give 0, the same value as for a text that is no number at all.
  for (const auto& [text, number] : std::vector<std::pair<std::string, std::int64_t>>{
           {"130", 130}, {"+7", 7}, {"-3", -3}, {"1.2", 0}, {"", 0}, {" 5", 0}, {"5 ", 0}, {"x", 0}, {"+", 0}}) {
    EXPECT_EQ(WhatsNew::buildNumber(text), number) << "'" << text << "'";
  }
}

TEST(SaveAsEML, ProposedFileNames) {
  // One hundred characters are cut to 80 before the extension is added.
  const std::string hundred(100, 'x');
  const std::string eighty(80, 'x');
  // "é" written as e + combining acute: the 80th character keeps its mark.
  const std::string combining = std::string(79, 'a') + "e\xCC\x81" + "zzz";
  // Slashes become "-" and leading dots are removed, so "../../etc/passwd" turns into
  // "..-..-etc-passwd" and then "-..-etc-passwd". That name can neither leave the chosen folder
  // nor be hidden. Blanks at the ends are trimmed, an inner line break becomes a space, and a name
  // with nothing left falls back to "Message".
  for (const auto& [subject, name] : std::vector<std::pair<std::string, std::string>>{
           {"Re: Q1/Q2 plan", "Re- Q1-Q2 plan.eml"},
           {"", "Message.eml"},
           {"  \t ", "Message.eml"},
           {hundred, eighty + ".eml"},
           {std::string(78, 'y') + "      ", std::string(78, 'y') + ".eml"},
           {"  padded  ", "padded.eml"},
           {"line\nbreak\r\n", "line break.eml"},
           {"../../etc/passwd", "-..-etc-passwd.eml"},
           {".hidden", "hidden.eml"},
           {"..", "Message.eml"},
           {"Grüße – Ü", "Grüße – Ü.eml"},
           {combining, std::string(79, 'a') + "e\xCC\x81.eml"},
       }) {
    // The limit counts characters as a reader sees them. The combining case keeps 79 letters plus
    // an "e" with its accent, which is 80 characters but 82 bytes; a cut at 80 bytes would lose
    // the accent.
    EXPECT_EQ(emlFileName(subject), name) << subject;
  }
}

// A new folder for one test, removed with its content when the object goes out of scope.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    // mkdtemp writes the chosen name over the X characters, so it needs a string it can modify and
    // not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "eml-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path)) found.push_back(entry.path().filename());
    // Directory entries come in no particular order, so they are sorted to make comparisons
    // repeatable.
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST(StartFolders, TheUsersFolderOfThatKindElseHomeNeverTheWorkingFolder) {
  TempFolder home;
  const auto documents = home.path / "Documents";
  std::filesystem::create_directory(documents);
  const auto file = home.path / "a file";
  std::ofstream(file) << "x";
  // An existing folder is returned as it is; the cases after it fall back to home.
  EXPECT_EQ(startFolder(documents.c_str(), home.path), documents);
  EXPECT_EQ(startFolder((home.path / "Missing").c_str(), home.path), home.path) << "a folder that is not there";
  EXPECT_EQ(startFolder(file.c_str(), home.path), home.path) << "a file, not a folder";
  // An empty path names no folder and gets the same answer as a null pointer. Passing it on would
  // leave the choice to whatever folder the process runs in.
  EXPECT_EQ(startFolder("", home.path), home.path);
  EXPECT_EQ(startFolder(nullptr, home.path), home.path) << "no such folder set";
}

// Copies the stream buffer as a whole, so blanks, line ends and NUL bytes come back unchanged;
// reading with >> into a string would stop at the first blank.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SaveAsEML, WritesTheBytesWholeOrLeavesTheOldFile) {
  TempFolder folder;
  const auto target = folder.path / "Message.eml";
  // The length is given because the text contains a NUL byte. Built from the literal alone, the
  // string would end after "body" with 18 of its 29 bytes.
  const std::string source("Subject: x\r\n\r\nbody\0with nul\r\n", 29);
  // Written first so that the next call has to replace an existing file, not only create one.
  writeFileAtomically(target, "old");
  writeFileAtomically(target, source);
  EXPECT_EQ(readAll(target), source);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"Message.eml"}) << "no temporary file is left";
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // 0044 holds the read bits for the group and for others. With the common umask 022 the file gets
  // 0644 and both are set, in contrast to the settings file, which stays private.
  EXPECT_NE(info.st_mode & 0044, 0u) << "readable like any saved file, not 0600";

  // A target that cannot be replaced (a folder of that name): an error, the folder untouched,
  // no temporary file left.
  std::filesystem::create_directory(folder.path / "taken.eml");
  // A file cannot be renamed over a folder, so the failure comes late, after the new content was
  // written elsewhere. The temporary file has to be cleaned up on that path too.
  EXPECT_THROW(writeFileAtomically(folder.path / "taken.eml", source), std::system_error);
  EXPECT_TRUE(std::filesystem::is_directory(folder.path / "taken.eml"));
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"Message.eml", "taken.eml"}));

  // A missing parent folder is an error here and is not created, unlike the folder of the settings
  // file.
  EXPECT_THROW(writeFileAtomically(folder.path / "missing" / "a.eml", source), std::system_error);
}

// The display name is fixed to "Work" while the email varies, so a test can tell which of the two
// a text was built from.
Account accountOf(std::int64_t id, std::string email, quenvale::AuthType auth = quenvale::AuthType::password,
                  quenvale::MailProvider provider = quenvale::MailProvider::generic) {
  Account account;
  account.id = id;
  account.email = std::move(email);
  account.displayName = "Work";
  account.authType = auth;
  account.provider = provider;
  return account;
}

TEST(SignInAgain, OnlyIssuesThatASignInSolvesAreShownInOrder) {
  const std::vector<AccountIssue> issues{
      {accountOf(1, "a@example.test"), AccountIssue::Kind::other, "timed out"},
      {accountOf(2, "b@example.test"), AccountIssue::Kind::authenticationFailed, "no"},
      {accountOf(3, "c@example.test"), AccountIssue::Kind::missingCredentials, "none"},
  };
  // The timeout has kind other, and signing in again would not cure it, so it is left out. The
  // remaining two keep their order.
  const auto shown = signInIssues(issues);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].id(), 2);
  EXPECT_EQ(shown[1].id(), 3);
  // The bar names the account by its email, whereas the title of the sign-in dialog uses the
  // display name.
  EXPECT_EQ(issueBarText(shown[0]), "Can't sign in to b@example.test.");
  EXPECT_TRUE(signInIssues({issues[0]}).empty());
}

TEST(SignInAgain, PathAndExplanationByAccountAndIssue) {
  using quenvale::AuthType;
  using quenvale::MailProvider;
  const auto gmail = accountOf(1, "g@example.test", AuthType::oauth2, MailProvider::gmail);
  const auto otherOAuth = accountOf(2, "o@example.test", AuthType::oauth2, MailProvider::yandex);
  const auto passwordGmail = accountOf(3, "p@example.test", AuthType::password, MailProvider::gmail);
  // Two things must hold for a provider sign-in: the account uses OAuth and its provider is one
  // that the app can sign in to. The Yandex account fails the second and the Gmail account with a
  // password fails the first.
  ASSERT_TRUE(reauthenticationProvider(gmail));
  EXPECT_EQ(reauthenticationProvider(gmail)->name, "Google");
  EXPECT_EQ(reauthenticationProvider(accountOf(4, "m@example.test", AuthType::oauth2, MailProvider::outlook))->name,
            "Microsoft");
  EXPECT_FALSE(reauthenticationProvider(otherOAuth)) << "signs in with a password";
  EXPECT_FALSE(reauthenticationProvider(passwordGmail));

  // The second argument says whether the account signs in through its provider; it is true for the
  // Gmail account and false for the one without a provider.
  const auto missing = reauthenticationTexts({gmail, AccountIssue::Kind::missingCredentials, ""}, true);
  EXPECT_EQ(missing.title, "Sign in to Work");
  // Only the telling part of the sentence is compared, so the words around it may change without
  // breaking the test.
  EXPECT_NE(missing.explanation.find("isn't in the keyring"), std::string::npos);
  EXPECT_EQ(reauthenticationTexts({gmail, AccountIssue::Kind::authenticationFailed, ""}, true).explanation,
            "Access to this account was withdrawn or expired. Sign in again to keep receiving mail.");
  const std::string rejected =
      "The server no longer accepts the saved password. If you changed it or created a new app password, enter it "
      "here.";
  // With a password sign-in, a rejected password and an issue of kind other lead to the same
  // explanation.
  EXPECT_EQ(reauthenticationTexts({otherOAuth, AccountIssue::Kind::authenticationFailed, ""}, false).explanation,
            rejected);
  EXPECT_EQ(reauthenticationTexts({otherOAuth, AccountIssue::Kind::other, ""}, false).explanation, rejected);

  // The message of the exception reaches the user word for word.
  EXPECT_EQ(signInErrorText(std::make_exception_ptr(std::runtime_error("store is read-only"))), "store is read-only");
}

// Gmail, iCloud and Yandex need an app password: their help names the provider's page; the
// iCloud link reads "Create password". The other providers get no help row.
TEST(PasswordHelp, OnlyTheProvidersThatNeedAnAppPasswordGetHelp) {
  using quenvale::MailProvider;
  // An empty help means that no row is shown, and it compares equal only to another empty one. The
  // other rows must match in explanation, link text and address alike.
  struct Case {
    MailProvider provider;
    std::optional<PasswordHelp> help;
  };
  const std::vector<Case> cases = {
      {MailProvider::gmail, PasswordHelp{"Gmail needs an app password (2-Step Verification must be on).",
                                         "Create app password", "https://myaccount.google.com/apppasswords"}},
      {MailProvider::icloud, PasswordHelp{"iCloud needs an app-specific password.", "Create password",
                                          "https://account.apple.com/account/manage"}},
      {MailProvider::yandex, PasswordHelp{"Yandex needs an app password.", "Create app password",
                                          "https://id.yandex.com/security/app-passwords"}},
      {MailProvider::generic, std::nullopt},
      {MailProvider::outlook, std::nullopt},
  };
  // The provider's raw value is printed on failure, because the loop would otherwise not say which
  // row was wrong.
  for (const auto& c : cases) EXPECT_EQ(PasswordHelp::forProvider(c.provider), c.help) << rawValue(c.provider);
}

}  // namespace shell_services_test
}  // namespace kestovar::testing
