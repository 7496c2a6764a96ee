// The search field’s everyday-language reading, the orders of in-memory lists,
// scope titles, the add-favourite picker, reminders and the remaining plain state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "app/model/lists/mail_reminders.hpp"
#include "app/model/lists/sort_orders.hpp"
#include "app/model/tests/list_fixture.hpp"
#include "core/mailrules/language_model.hpp"
#include "core/mailrules/smart_search_model.hpp"
#include "core/rules/natural_search.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar::testing {
namespace {

using quenvale::MailboxRole;
using quenvale::MailboxScope;

// MARK: Orders

template <class T, class Less>
std::vector<std::string> sortedNames(std::vector<T> items, Less less, std::string (*name)(const T&)) {
  // The sort is stable and works on its own copy, so items that neither precede nor follow each
  // other keep the order they were passed in. Several expectations below rest on that, such as
  // "zoom" before "same1" and "bea" before "bea2".
  std::stable_sort(items.begin(), items.end(), less);
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(name(item));
  return names;
}

TEST(SortOrders, FoldersByRoleThenPathInNaturalOrder) {
  // The two strings and the role are all that vary between boxes, so a difference in order can
  // come only from the path or the role.
  auto box = [](std::string path, std::optional<MailboxRole> role) {
    return mailboxWith(std::nullopt, 1, std::move(path), "/", role);
  };
  // The unary plus turns the captureless lambda into a plain function pointer, the form in which
  // sortedNames takes its name reader.
  auto path = +[](const quenvale::Mailbox& m) { return m.path; };
  // The role outranks the path: "Sent Messages" comes before "Archive", and "Projects", which has
  // no role, comes last although its path would sort before "Sent Messages".
  EXPECT_EQ(
      sortedNames<quenvale::Mailbox>({box("INBOX", MailboxRole::inbox), box("Archive", MailboxRole::archive),
                                      box("Sent Messages", MailboxRole::sent), box("All Mail", MailboxRole::all),
                                      box("Drafts", MailboxRole::drafts), box("Projects", std::nullopt),
                                      box("Deleted Messages", MailboxRole::trash), box("Junk", MailboxRole::junk)},
                                     mailboxPrecedes, path),
      (std::vector<std::string>{"INBOX", "Drafts", "Sent Messages", "Junk", "Deleted Messages", "Archive", "All Mail",
                                "Projects"}));
  // Within one role, or with none, the path decides. Digit runs count as numbers, so "Folder 9"
  // precedes "Folder 10" where a byte comparison would put '1' before '9'. Case is ignored, or
  // "archive old" would land after "Clients", and a parent comes right before its child.
  EXPECT_EQ(sortedNames<quenvale::Mailbox>(
                {box("Folder 10", std::nullopt), box("archive old", std::nullopt), box("Clients/Acme", std::nullopt),
                 box("Folder 9", std::nullopt), box("Archive New", std::nullopt), box("Clients", std::nullopt),
                 box("Spam 2", MailboxRole::junk), box("Spam 1", MailboxRole::junk)},
                mailboxPrecedes, path),
            (std::vector<std::string>{"Spam 1", "Spam 2", "Archive New", "archive old", "Clients", "Clients/Acme",
                                      "Folder 9", "Folder 10"}));
  // Letters beyond ASCII are compared without regard to case too.
  EXPECT_FALSE(
      naturalLess("\xC3\x89"
                  "cole",
                  "\xC3\xA9"
                  "cole"));
  // The swapped call is needed as well: a single false would also fit an order that puts one case
  // after the other. Only false both ways shows that the two are equal.
  EXPECT_FALSE(
      naturalLess("\xC3\xA9"
                  "cole",
                  "\xC3\x89"
                  "cole"));
}

TEST(SortOrders, EventsOfARangeAndOfADay) {
  using Event = quenvale::CalendarStore::Event;
  // Nine hours after the clock's epoch. The other starts are offsets from it: "evening" falls at
  // minus 3 hours, "allToday" at 0 and "allYesterday" at minus 24, so the all-day events lead by
  // their flag first and by their start second.
  const quenvale::Instant nine = quenvale::Instant(std::chrono::hours(9));
  auto event = [](std::string id, std::string title, quenvale::Instant start, bool allDay = false) {
    Event e;
    e.id = std::move(id);
    e.title = std::move(title);
    e.start = start;
    e.end = start + std::chrono::hours(1);
    e.isAllDay = allDay;
    return e;
  };
  auto id = +[](const Event& e) { return e.id; };
  // Same start: upper case before lower case, the empty title first, identical titles kept.
  EXPECT_EQ(sortedNames<Event>({event("budget", "budget review", nine), event("zoom", "Zoom call", nine),
                                event("same1", "Zoom call", nine), event("empty", "", nine),
                                event("early", "z", nine - std::chrono::hours(1))},
                               rangeEventPrecedes, id),
            (std::vector<std::string>{"early", "empty", "zoom", "same1", "budget"}));
  // A day: all-day events first (the one begun yesterday first), timed ones by start, ties kept.
  EXPECT_EQ(sortedNames<Event>({event("timedB", "b", nine), event("evening", "x", nine - std::chrono::hours(12)),
                                event("timedA", "a", nine), event("allToday", "t", nine - std::chrono::hours(9), true),
                                event("allYesterday", "y", nine - std::chrono::hours(33), true)},
                               dayEventPrecedes, id),
            (std::vector<std::string>{"allYesterday", "allToday", "evening", "timedB", "timedA"}));
}

TEST(SortOrders, RangeEventsSortedAsTheStableOrder) {
  // Many events on few starts, so that most comparisons fall to the titles: equal ones, canonically
  // equal ones (composed and decomposed "é"), cases, the empty title. The result must be the one
  // std::stable_sort gives with the comparison.
  using Event = quenvale::CalendarStore::Event;
  const char* const titles[] = {"Zoom call",  "budget review", "",   "\u00e9cole", "e\u0301cole",
                                "\u00c9cole", "ecole",         "Ab", "ab",         "a"};
  // The sizes 0, 1 and 2 cover the edges of a sort. With 500 events there are only 5 starts times
  // 10 titles, or 50 combinations, so many events tie completely and must keep their insertion
  // order.
  for (std::size_t count : {0, 1, 2, 500}) {
    std::vector<Event> events;
    // A fixed seed, set anew for each size, gives the same events on every run, so a failure can
    // be repeated.
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < count; ++i) {
      // Unsigned arithmetic wraps at 32 bits, which is well defined. The title and the start are
      // taken from the higher bits because the low bits of such a generator repeat quickly. The
      // first step gives 3429651764: shifted by 8 and taken modulo 10 that is 7, the title "Ab";
      // shifted by 20 and taken modulo 5 it is 0, the start at hour 0.
      seed = seed * 1103515245 + 12345;
      Event e;
      // The insertion position as id tells apart events that share start and title, so two tied
      // events that changed places show up in the comparison.
      e.id = std::to_string(i);
      e.title = std::string(titles[(seed >> 8) % std::size(titles)]);
      e.start = quenvale::Instant(std::chrono::hours((seed >> 20) % 5));
      events.push_back(std::move(e));
    }
    // The copy has to be made before sortRangeEvents runs, as that sorts in place and both sorts
    // must start from the same insertion order.
    auto expected = events;
    std::stable_sort(expected.begin(), expected.end(), rangeEventPrecedes);
    sortRangeEvents(events);
    EXPECT_EQ(events, expected) << count;
  }
}

TEST(SortOrders, InlineFilesAndContacts) {
  // The comparison is a template that needs no more of a file than its contentId, so this small
  // type can stand in for one.
  struct InlineFile {
    std::string contentId;
  };
  std::vector<InlineFile> files{{"img9"}, {"img10"}, {"Img2"}};
  std::stable_sort(files.begin(), files.end(), inlineFilePrecedes<InlineFile>);
  // Unlike folders, inline files compare as plain text: 'I' comes before 'i', so "Img2" leads, and
  // "img10" precedes "img9" because '1' is less than '9'.
  EXPECT_EQ(files[0].contentId, "Img2");
  EXPECT_EQ(files[1].contentId, "img10");
  // Canonically equal texts are equal: neither precedes the other.
  EXPECT_FALSE(plainLess("e\xCC\x81", "\xC3\xA9"));
  EXPECT_FALSE(plainLess("\xC3\xA9", "e\xCC\x81"));

  auto card = [](std::string id, std::string given, std::string organization = "") {
    quenvale::ContactCard c;
    c.id = std::move(id);
    c.givenName = std::move(given);
    c.organization = std::move(organization);
    return c;
  };
  auto cardId = +[](const quenvale::ContactCard& c) { return c.id; };
  // A card without a given name sorts by its organization, so "Acme" takes its place before
  // "adam", with case ignored. "Anna 9" precedes "Anna 10" by number, and the two cards named Bea
  // are tied and keep their order.
  EXPECT_EQ(sortedNames<quenvale::ContactCard>({card("bea", "Bea"), card("anna10", "Anna 10"), card("adam", "adam"),
                                                card("acme", "", "Acme"), card("anna9", "Anna 9"), card("bea2", "Bea")},
                                               contactPrecedes, cardId),
            (std::vector<std::string>{"acme", "adam", "anna9", "anna10", "bea", "bea2"}));
}

/// Sets the locale the program's orders follow (through the environment: test programs never
/// set their C locale) for as long as it lives.
class LocaleForOrders {
 public:
  // All three variables are saved before the first change. Only LC_ALL is set, since it overrides
  // LC_COLLATE and LANG.
  explicit LocaleForOrders(const char* name) {
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
      const char* value = std::getenv(variable);
      // The value is copied into a string because a later setenv may invalidate the pointer getenv
      // returned. An unset variable is kept as nullopt, apart from one set to an empty text.
      saved_.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("LC_ALL", name, 1);
  }
  // Puts each variable back as it was: one that had no value is removed again, since setting it to
  // an empty text would leave it defined.
  ~LocaleForOrders() {
    for (const auto& [variable, value] : saved_) {
      if (value)
        ::setenv(variable, value->c_str(), 1);
      else
        ::unsetenv(variable);
    }
  }

 private:
  // The names may be held as bare pointers because they point to string literals, which live as
  // long as the program.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Folders and contacts follow the user's language: in German an accented name sorts with its
// letter, in Swedish Å and Ä come after Z; digit runs compare by value in both.
TEST(SortOrders, FoldersAndContactsFollowTheUsersLocale) {
  auto box = [](std::string path) { return mailboxWith(std::nullopt, 1, std::move(path), "/", std::nullopt); };
  auto path = +[](const quenvale::Mailbox& m) { return m.path; };
  auto card = [](std::string given) {
    quenvale::ContactCard c;
    // The id takes its copy before the next line moves the text away. With the name as id, the
    // sorted ids can be compared directly with the expected list of names.
    c.id = given;
    c.givenName = std::move(given);
    return c;
  };
  auto cardId = +[](const quenvale::ContactCard& c) { return c.id; };
  // The escapes are UTF-8: C3 84 is Ä, C3 A4 is ä and C3 85 is Å. The two "ämter" names differ in
  // case as well as in number, so 9 before 10 holds only if the number weighs more than the case.
  const std::vector<std::string> names = {"Zeitung",        "\xC3\x84mter 10", "Oslo",
                                          "\xC3\xA4mter 9", "\xC3\x85rhus",    "Ablage"};
  struct Case {
    const char* locale;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"de_DE.UTF-8", {"Ablage", "\xC3\xA4mter 9", "\xC3\x84mter 10", "\xC3\x85rhus", "Oslo", "Zeitung"}},
      {"sv_SE.UTF-8", {"Ablage", "Oslo", "Zeitung", "\xC3\x85rhus", "\xC3\xA4mter 9", "\xC3\x84mter 10"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // Lives for one pass of the loop, so the old environment is back before the next case begins.
    // The same six names must come out in two different orders within one process, so a locale
    // remembered from the first case would fail the second.
    LocaleForOrders locale(c.locale);
    std::vector<quenvale::Mailbox> boxes;
    std::vector<quenvale::ContactCard> cards;
    for (const auto& name : names) {
      boxes.push_back(box(name));
      cards.push_back(card(name));
    }
    EXPECT_EQ(sortedNames<quenvale::Mailbox>(boxes, mailboxPrecedes, path), c.order);
    EXPECT_EQ(sortedNames<quenvale::ContactCard>(cards, contactPrecedes, cardId), c.order);
  }
}

// MARK: Smart search

nlohmann::json filters(std::vector<std::string> keywords, bool unread) {
  // Builds a complete answer in which every key is present. Only the keywords and the unread flag
  // carry a wish; the other values say that the text asked for nothing of the kind.
  return {{"keywords", keywords},
          {"senders", nlohmann::json::array()},
          {"recipients", nlohmann::json::array()},
          {"attachment", "notMentioned"},
          {"unreadOnly", unread},
          {"flaggedOnly", false},
          {"period", "notMentioned"},
          {"lastDays", 0},
          {"fromDate", ""},
          {"toDate", ""}};
}

// Gives a canned answer and records what it was asked, so that tests can check both how often the
// model was consulted and with which text. Tests change "available" and "answer" directly, and
// each call reads their current values.
struct FakeLanguageModel : quenvale::OnDeviceLanguageModel {
  bool available = true;
  nlohmann::json answer = filters({"invoices"}, true);
  int prewarms = 0;
  std::vector<std::string> prompts;
  bool isAvailable() const override { return available; }
  void prewarm(const std::string&) override { ++prewarms; }
  asio::awaitable<nlohmann::json> respond(std::string, std::string prompt, quenvale::GenerationSchema) override {
    prompts.push_back(prompt);
    co_return answer;
  }
};

class SmartSearchTest : public ListTest {
 protected:
  SmartSearchTest() {
    language = std::make_shared<FakeLanguageModel>();
    // The search model shares the fake with the test through the pointer, so a change made in a
    // test after this point still takes effect.
    loaded().smartSearch =
        std::make_shared<quenvale::SmartSearchModel>(language, asio::any_io_executor(model().executor()));
  }
  // Runs the loop without moving the clock, so the typing pause has not passed on return and only
  // the work that needs no waiting is done.
  void type(const std::string& text) {
    model().searchText = text;
    runUntilIdle();
  }
  /// Lets the pause pass and waits for the model's answer to be handled (the time limit's
  /// timer hands it back to the main loop from its own thread).
  void pause() {
    clock_->advance(AppModel::interpretPause);
    settle();
    // When the model was not asked, the flag is already false and this wait ends at once. The
    // settle after it lets the list queries that follow from the answer finish.
    runUntil([&] { return !model().isInterpreting.peek(); });
    settle();
  }
  /// An unread message about invoices from seven days before the clock's now.
  void addRecentInvoice() {
    // Mail ages count back from base, while the clock may stand elsewhere, so the difference is
    // added in. If now were base plus 100 s, the age would be 604800 - 100 = 604700 s, and base
    // minus that is exactly seven days before now.
    const auto age =
        std::chrono::duration_cast<std::chrono::seconds>(base - clock_->now()) + std::chrono::hours(24 * 7);
    Mail mail;
    mail.uid = 90;
    mail.subject = "invoices";
    mail.ageSeconds = age.count();
    add(inbox, mail);
  }
  // The expected reading is computed instead of written out, because words such as "last week"
  // depend on the clock's now.
  quenvale::SearchQuery rules(const std::string& text) {
    return quenvale::NaturalSearch::interpret(text, clock_->now(), quenvale::SearchCalendar::current());
  }
  std::shared_ptr<FakeLanguageModel> language;
};

TEST_F(SmartSearchTest, QuerySyntaxAndPlainWordsAreSearchedAsParsedWithoutTheModel) {
  for (const std::string text : {"from:ann invoices", "hello world"}) {
    type(text);
    pause();
    // "hello world" does go to the model, as the prompts below show, but the canned answer about
    // unread invoices is not adopted. This test adds no mail for it to find.
    EXPECT_EQ(model().smartQuery.peek(), std::nullopt) << text;
    EXPECT_EQ(model().searchQuery(), quenvale::SearchQuery::parsing(text, quenvale::SearchCalendar::current()));
  }
  EXPECT_EQ(language->prompts, std::vector<std::string>{"hello world"}) << "only everyday language reaches the model";
  // With the setting off, even a text that names a period gets no smart reading, neither from the
  // rules nor from the model. The single prompt counted below is still the one for "hello world".
  settings_->set("smartSearch", false);
  type("invoices from last week");
  pause();
  EXPECT_EQ(model().smartQuery.peek(), std::nullopt);
  EXPECT_EQ(language->prompts.size(), 1u);
}

TEST_F(SmartSearchTest, KeystrokesWithinThePauseAskTheModelOnceAndItsReadingIsAdoptedWhenItFindsMail) {
  addRecentInvoice();
  const std::string text = "invoices last week";
  // Types the last letters one at a time: the text is 18 characters long, so the lengths run from
  // 14 ("invoices last ") to 18, five keystrokes 100 ms apart. No prompt has been sent after the
  // last one, so each keystroke starts the pause anew.
  for (std::size_t length = text.size() - 4; length <= text.size(); ++length) {
    type(text.substr(0, length));
    clock_->advance(std::chrono::milliseconds(100));
    runUntilIdle();
  }
  EXPECT_EQ(model().smartQuery.peek(), rules(text)) << "the rules' reading is in force before the model answers";
  EXPECT_TRUE(language->prompts.empty());
  pause();
  EXPECT_EQ(language->prompts, std::vector<std::string>{text});
  // Five keystrokes lead to one prewarm, so the model is not warmed up again while the same typing
  // goes on.
  EXPECT_EQ(language->prewarms, 1);
  EXPECT_FALSE(model().isInterpreting.peek());
  ASSERT_TRUE(model().smartQuery.peek());
  // The typed text says nothing about unread mail. The flag can only come from the canned answer,
  // which makes it the mark of an adopted reading.
  EXPECT_TRUE(model().smartQuery.peek()->isUnread) << "the model's reading, merged with the rules', is adopted";
  EXPECT_EQ(shownIds(), std::vector<std::int64_t>{location(inbox, 90)});

  // "Edit Filters" puts the reading into the field; "Exact Words" searches the words as typed,
  // also after the text changed and came back.
  const std::string canonical = model().smartQuery.peek()->text(quenvale::SearchCalendar::current());
  model().editSmartFilters();
  EXPECT_EQ(model().searchText.peek(), canonical);
  type(text);
  model().useExactWords();
  EXPECT_EQ(model().smartQuery.peek(), std::nullopt);
  // Leaving the text and coming back shows that the choice of exact words is remembered for this
  // text. The full pause afterwards gives the model every chance to bring a smart reading back.
  type("invoices");
  type(text);
  pause();
  EXPECT_EQ(model().smartQuery.peek(), std::nullopt);
}

TEST_F(SmartSearchTest, AReadingThatFindsNothingKeepsTheRulesReading) {
  const std::string text = "invoices last week";
  type(text);
  // Counted after typing, so the queries caused by the new text itself are not mistaken for the
  // reload that follows the model's answer.
  const auto queriesBefore = model().listQueries;
  pause();
  EXPECT_EQ(language->prompts.size(), 1u);
  EXPECT_EQ(model().smartQuery.peek(), rules(text));
  EXPECT_GT(model().listQueries, queriesBefore) << "the list is read again after the model's answer";
  // The same text again neither cancels nor reloads.
  const auto queriesAfter = model().listQueries;
  type(text);
  pause();
  EXPECT_EQ(model().listQueries, queriesAfter);
  EXPECT_EQ(language->prompts.size(), 1u);
}

TEST_F(SmartSearchTest, WithoutTheModelTheRulesReadingIsUsedAndNothingIsInterpreted) {
  language->available = false;
  // Counting changes also catches a flag that went up and came down again in between, which a look
  // at its final value would miss.
  const auto interpreting = model().registrar().changeCount(model().isInterpreting.id());
  const std::string text = "invoices last week";
  type(text);
  clock_->advance(AppModel::interpretPause);
  settle();
  EXPECT_EQ(model().smartQuery.peek(), rules(text));
  EXPECT_TRUE(language->prompts.empty());
  EXPECT_EQ(language->prewarms, 0);
  EXPECT_EQ(model().registrar().changeCount(model().isInterpreting.id()), interpreting)
      << "isInterpreting never became true";
}

// MARK: Titles, favourites, reminders and plain state

TEST_F(ListTest, TitlesOfScopesAndLocationLabels) {
  AppModel& m = loaded();
  quenvale::SmartMailbox receipts;
  receipts.id = 5;
  receipts.name = "Receipts";
  // Only the id 5 exists, so the scope for 6 below shows the title of a smart mailbox that is
  // unknown.
  m.smartMailboxes = std::vector<quenvale::SmartMailbox>{receipts};
  // An unknown mailbox or smart mailbox has an empty title, while a contact container without a
  // known name falls back to the general word "Contacts".
  const std::vector<std::pair<MailboxScope, std::string>> cases = {
      {MailboxScope::role(MailboxRole::inbox), "All Inboxes"},
      {MailboxScope::role(MailboxRole::drafts), "Drafts"},
      {MailboxScope::mailbox(work), "Work"},
      {MailboxScope::mailbox(inbox), "Inbox"},
      {MailboxScope::mailbox(9999), ""},
      {MailboxScope::accountFlagged(account), "Flagged — Me"},
      {MailboxScope::smart(5), "Receipts"},
      {MailboxScope::smart(6), ""},
      {MailboxScope::everywhere(), "All Mailboxes"},
      {MailboxScope::calendarItem("nope"), "Calendar"},
      {MailboxScope::contactContainer("nope"), "Contacts"},
      {MailboxScope::contactContainer("work"), "Work contacts"},
  };
  // Set after the list of cases but before the first call of title, which asks it for the name. A
  // nullopt leads to the fallback title.
  m.contactContainerName = [](const std::string& id) -> std::optional<std::string> {
    if (id == "work") return "Work contacts";
    return std::nullopt;
  };
  for (const auto& [scope, title] : cases) EXPECT_EQ(m.title(scope), title);

  m.selectedScope = MailboxScope::mailbox(work);
  EXPECT_EQ(m.windowTitle(), "Work");
  EXPECT_EQ(m.locationLabel(work), std::nullopt) << "a single mailbox needs no location";
  m.searchText = "x";
  EXPECT_EQ(m.windowTitle(), "Search Results");
  EXPECT_EQ(m.locationLabel(work), std::nullopt) << "one real account needs no location";
  // The list is copied, extended and assigned back as a whole. The second account starts as a copy
  // of the first and needs an id of its own to count as another one.
  auto accounts = m.accounts.peek();
  auto second = accounts.front();
  second.id = 77;
  second.displayName = "";
  second.email = "two@example.org";
  accounts.push_back(second);
  m.accounts = accounts;
  // With two accounts the folder's name alone is ambiguous, so the account's name is added. The
  // dashes differ: the title uses an em dash, the location label an en dash. The label appears now
  // because the search is still on and there is more than one account.
  EXPECT_EQ(m.title(MailboxScope::mailbox(work)), "Work — Me");
  EXPECT_EQ(m.locationLabel(work), std::optional<std::string>("Work – Me"));
  m.listTotal = 12;
  EXPECT_EQ(m.listSubtitle(), "12 messages");
  m.listUnread = 3;
  EXPECT_EQ(m.listSubtitle(), "12 messages, 3 unread");
}

TEST_F(ListTest, TheAddFavouritePickerAndItsAddButton) {
  AppModel& m = loaded();
  using Kind = AppModel::FavoritePickerRow::Kind;
  auto rows = m.favoritePickerRows();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, Kind::prompt);
  EXPECT_EQ(rows[1].kind, Kind::divider) << "no hidden built-in favourite: the first account follows";
  EXPECT_EQ(rows[2].kind, Kind::header);
  EXPECT_EQ(rows[3].label, "    Inbox");

  m.setFavoriteHidden("flagged", true);
  m.setFavoriteHidden("junk", true);
  // The rows are a snapshot, so they have to be fetched again after the hidden favourites change.
  rows = m.favoritePickerRows();
  EXPECT_EQ(rows[2].label, "Flagged");
  EXPECT_EQ(rows[3].label, "All Junk");
  // Choosing a hidden built-in favourite takes it off the hidden list, which leaves "flagged" as
  // its only entry.
  m.addFavoriteChoice(*rows[3].choice);
  EXPECT_EQ(settings_->textList("hiddenFavorites"), std::optional<std::vector<std::string>>({"flagged"}));

  // The local name hides the fixture's member of the same name even within its own initializer,
  // hence this->work.
  const AppModel::FavoriteChoice work{std::nullopt, MailboxScope::mailbox(this->work)};
  m.addFavoriteChoice(work);
  // Adding the same mailbox twice stores it once. The entry is its kind and id as text, "mailbox:"
  // followed by the number.
  m.addFavoriteChoice(work);
  EXPECT_EQ(settings_->textList("sidebarFavorites"),
            std::optional<std::vector<std::string>>({"mailbox:" + std::to_string(this->work)}));
}

TEST_F(ListTest, ThePickerIndentsFoldersByDepthAndOffersOnlyRealAccounts) {
  AppModel& m = loaded();
  using quenvale::Mailbox;
  auto accounts = m.accounts.peek();
  auto demo = accounts.front();
  demo.id = 80;
  demo.displayName = "Demo";
  demo.isDemo = true;
  // A real account whose id no mailbox refers to, which makes it an account without folders.
  auto empty = accounts.front();
  empty.id = 81;
  empty.displayName = "Empty";
  accounts.push_back(demo);
  accounts.push_back(empty);
  m.accounts = accounts;
  auto mailboxes = m.mailboxes.peek();
  // One separator in the path puts the folder on the second level, eight spaces deep; the two in
  // the next path make twelve. The label shows the last part of the path only.
  mailboxes.push_back(Mailbox::make(90, account, "Work/Clients", "Clients", "/"));
  mailboxes.push_back(Mailbox::make(91, account, "Work/Clients/Acme", "Acme", "/"));
  mailboxes.push_back(Mailbox::make(92, 80, "INBOX", "Inbox", "/", quenvale::MailboxRole::inbox));
  m.mailboxes = mailboxes;
  quenvale::SmartMailbox receipts;
  receipts.id = 5;
  receipts.name = "Receipts";
  m.smartMailboxes = std::vector<quenvale::SmartMailbox>{receipts};

  std::vector<std::string> labels;
  for (const auto& row : m.favoritePickerRows()) labels.push_back(row.label);
  // Folders in sidebar order, four spaces deeper per level; dividers have no label; the demo
  // account and its inbox are not offered, and an account without folders shows only its header.
  const std::vector<std::string> expected = {
      "Choose a mailbox", "", "Me",    "    Inbox", "    Drafts", "    Trash", "    Work", "        Clients",
      "            Acme", "", "Empty", "",          "Receipts"};
  EXPECT_EQ(labels, expected);
  // The indexes follow the expected labels above: 8 is "Acme", 10 is the header "Empty" and the
  // last row is the smart mailbox.
  const auto rows = m.favoritePickerRows();
  using Kind = AppModel::FavoritePickerRow::Kind;
  EXPECT_EQ(rows[10].kind, Kind::header);
  EXPECT_FALSE(rows[10].choice) << "an account's header is no choice";
  EXPECT_EQ(rows[8].choice, (AppModel::FavoriteChoice{std::nullopt, MailboxScope::mailbox(91)}));
  EXPECT_EQ(rows.back().choice, (AppModel::FavoriteChoice{std::nullopt, MailboxScope::smart(5)}));
}

TEST_F(ListTest, DueRemindersLeadTheInboxAndAreKeptInTheSettings) {
  Mail mail;
  mail.uid = 1;
  mail.ageSeconds = 100;
  const auto older = add(inbox, mail);
  mail.uid = 2;
  mail.ageSeconds = 10;
  const auto newer = add(inbox, mail);
  // Reminders refer to the message, while add returns the id of its place in a folder, so the
  // message's id has to be looked up first.
  const auto olderMessage = db_->dbWriter().read([&](quenvale::Database& d) {
    return *d.fetchInt64("SELECT messageId FROM messageLocation WHERE id = ?", {older});
  });
  AppModel& m = loaded();
  m.reminders = std::make_shared<MailReminders>(settings_, m.registrar(), clock_->now());
  std::vector<std::string> withdrawn;
  // Set before the removal below, which reports the withdrawn notification through this function.
  m.reminders->withdrawNotification = [&](const std::string& id) { withdrawn.push_back(id); };
  const auto now = clock_->now();
  // One reminder is a minute overdue and one is due in a minute. Only the overdue one may move its
  // row: by date the message aged 100 s would stand below the one aged 10 s.
  m.reminders->add({olderMessage, 0, now - std::chrono::minutes(1)});
  m.reminders->add({987655, 0, now + std::chrono::minutes(1)});
  m.reloadList(false);
  settle();
  EXPECT_EQ(shownIds(), (std::vector<std::int64_t>{older, newer})) << "the due reminder's row comes first";
  m.reminders->remove(m.reminders->reminders()[1]);
  // The notification's id is "remind-" followed by the message id, so it can be withdrawn without
  // being stored anywhere else.
  EXPECT_EQ(withdrawn, std::vector<std::string>{"remind-987655"});
  ASSERT_EQ(m.reminders->reminders().size(), 1u);
  // A second object built on the same settings sees only what was written there, so equal lists
  // show that both the additions and the removal were saved.
  EXPECT_EQ(MailReminders(settings_, m.registrar(), clock_->now()).reminders(), m.reminders->reminders())
      << "written back";
}

TEST_F(ListTest, ClosingTheAssistantPanelRefusesWaitingApprovalsAndStopsItsWork) {
  AppModel& m = loaded();
  m.aiPanelShown = true;
  // Two tool calls wait for their approval cards.
  std::vector<bool> answers;
  for (const char* card : {"card-1", "card-2"}) {
    // The model's map and the waiting coroutine share the waiter, so it outlives its removal from
    // the map when the panel closes and the coroutine can still fetch its result.
    auto waiter = std::make_shared<MainTask<bool>>(*main_);
    m.aiApprovalWaiters[card] = waiter;
    asio::co_spawn(
        asio::any_io_executor(m.executor()),
        [waiter]() -> asio::awaitable<bool> { co_return co_await waiter->result(); },
        [&](std::exception_ptr, bool allowed) { answers.push_back(allowed); });
  }
  // The work is in place before the panel is set to open a second time, so that assignment could
  // wrongly cancel it or refuse the waiting calls.
  m.aiWork = std::make_shared<MainWork>(*main_);
  m.aiPanelShown = true;
  runUntilIdle();
  EXPECT_TRUE(answers.empty()) << "assigning an open panel again changes nothing";
  EXPECT_EQ(m.aiApprovalWaiters.size(), 2u);
  m.aiPanelShown = false;
  // The refused calls resume on the main loop, so their answers arrive only once it has run.
  runUntilIdle();
  EXPECT_EQ(answers, (std::vector<bool>{false, false})) << "each waiting call resumes, refused";
  EXPECT_TRUE(m.aiWork->isCancelled());
  EXPECT_TRUE(m.aiApprovalWaiters.empty());
  EXPECT_EQ(settings_->object("aiPanelShown"), std::optional<SettingValue>(false));

  EXPECT_EQ(AppModel::addressFieldLabels("", ""), (AppModel::AddressFieldLabels{std::nullopt, ""}));
  // An empty first label means that none is shown, and an empty second one takes over the first:
  // "To" and "" give "To" twice, while "" and "Cc" give no shown label but still "Cc".
  EXPECT_EQ(AppModel::addressFieldLabels("To", ""), (AppModel::AddressFieldLabels{"To", "To"}));
  EXPECT_EQ(AppModel::addressFieldLabels("", "Cc"), (AppModel::AddressFieldLabels{std::nullopt, "Cc"}));
  EXPECT_EQ(AppModel::addressFieldUpdate("ann@", "bob@example.org"), std::optional<std::string>("bob@example.org"));
  EXPECT_EQ(AppModel::addressFieldUpdate("ann@", "ann@"), std::nullopt) << "an unchanged text leaves the field alone";
  // An emptied text is a real update, which is why "no change" is reported as nullopt and not as
  // an empty string.
  EXPECT_EQ(AppModel::addressFieldUpdate("ann@", ""), std::optional<std::string>(""));
}

TEST_F(ListTest, AddressesSeenInMailAreReadOffTheMainThreadAtMostEveryFiveMinutes) {
  using quenvale::EmailAddress;
  auto mailFrom = [&](std::int64_t uid, std::optional<std::string> name, std::string address) {
    quenvale::SyncedHeader h;
    h.uid = uid;
    h.messageIdHeader = "<known." + std::to_string(uid) + "@x>";
    h.subject = "Hello";
    h.from = EmailAddress(std::move(name), std::move(address));
    h.to = {EmailAddress("", "me@example.org")};
    h.date = base;
    h.size = 100;
    // The header goes straight into the store, so the model learns of the sender only when it next
    // reads the addresses.
    db_->saveHeaders({h}, account, inbox);
  };
  AppModel& m = steppedModel();
  const auto announced = [&] { return m.registrar().changeCount(m.mailAddresses.id()); };
  const auto before = announced();

  // An empty store: the read waits for the background executor; a field that begins editing
  // meanwhile starts no second read; finding nobody still counts as a read.
  m.loadKnownAddressesIfNeeded();
  // Runs the main loop only. The background read has not finished by then, which leaves time to
  // ask a second time while it is under way; settle then lets it complete.
  runUntilIdle();
  EXPECT_TRUE(m.readingAddresses);
  EXPECT_FALSE(m.addressesReadAt);
  m.loadKnownAddressesIfNeeded();
  settle();
  EXPECT_FALSE(m.readingAddresses);
  // One more change although the addresses were asked for twice: the second request found the
  // first read still running.
  EXPECT_EQ(announced(), before + 1);
  EXPECT_TRUE(m.mailAddresses.peek().empty());
  EXPECT_EQ(m.addressesReadAt, std::optional(clock_->now()));

  // Both spellings of Ann's address count as one person with two messages, which ranks her above
  // Bob with one. The second message has no name, so the name comes from the first.
  mailFrom(1, "Ann Lee", "Ann@Example.org");
  mailFrom(2, std::nullopt, "ann@example.org");
  mailFrom(3, "Shop", "noreply@shop.example");
  mailFrom(4, "Bob", "bob@example.org");
  // Exactly 300 s is still too early. One second more, as below, is enough for a new read.
  clock_->advance(std::chrono::seconds(300));
  m.loadKnownAddressesIfNeeded();
  settle();
  EXPECT_EQ(announced(), before + 1) << "read 300 s ago: not again";

  // A failed read changes nothing, so the next request reads again.
  clock_->advance(std::chrono::seconds(1));
  // With the table renamed the query fails, and renaming it back makes the next read work again
  // without any loss of data.
  auto renameRanking = [&](const char* from, const char* to) {
    db_->dbWriter().write(
        [&](quenvale::Database& d) { d.execute(std::string("ALTER TABLE ") + from + " RENAME TO " + to); });
  };
  const auto readAt = m.addressesReadAt;
  renameRanking("correspondentState", "correspondentStateAway");
  m.loadKnownAddressesIfNeeded();
  settle();
  EXPECT_FALSE(m.readingAddresses);
  EXPECT_EQ(announced(), before + 1);
  // The time of the last successful read stays as it was. That is why the request below reads
  // again at once, although the clock has not moved since the failure.
  EXPECT_EQ(m.addressesReadAt, readAt);
  renameRanking("correspondentStateAway", "correspondentState");
  m.loadKnownAddressesIfNeeded();
  settle();
  EXPECT_EQ(announced(), before + 2);
  EXPECT_EQ(m.mailAddresses.peek(),
            (std::vector<EmailAddress>{{"Ann Lee", "ann@example.org"}, {"Bob", "bob@example.org"}}))
      << "most frequent first, lower-cased, automated senders left out";
  EXPECT_EQ(m.addressesReadAt, std::optional(clock_->now()));
}

TEST_F(ListTest, TheViewCalendarTakesItsFirstWeekdayFromTheSettingWhenItIsOneToSeven) {
  AppModel& m = loaded();
  quenvale::Calendar user;
  // The user's own first weekday is the fallback. It is 1, so the one accepted setting, 2, can be
  // told from the rejected ones: 0 and 9 lie outside the range and "x" is not a number.
  user.firstWeekday = 1;
  for (const auto& [stored, expected] : std::vector<std::pair<SettingValue, int>>{
           {std::int64_t{2}, 2}, {std::int64_t{0}, 1}, {std::int64_t{9}, 1}, {std::string("x"), 1}}) {
    settings_->set("calendarFirstWeekday", stored);
    EXPECT_EQ(m.viewCalendar(user).firstWeekday, expected);
  }
}

TEST_F(ListTest, TheInboxCategoryReloadsOnlyOnChange) {
  AppModel& m = loaded();
  // Lets the queries from loading finish before they are counted, or they would look like a reload
  // caused by the assignment.
  settle();
  const auto before = m.listQueries;
  // Assigns the value it already has, which must not lead to a query.
  m.inboxCategory = m.inboxCategory.peek();
  settle();
  EXPECT_EQ(m.listQueries, before);
  m.inboxCategory = quenvale::MailCategory::updates;
  settle();
  EXPECT_GT(m.listQueries, before);
}

}  // namespace
}  // namespace kestovar::testing
