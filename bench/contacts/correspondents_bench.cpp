// Address completion over the correspondents: at each keystroke the typed text is looked up among
// the people of the stored mail (the ten best), linked to the contact cards and stripped of
// automated senders. The store holds 100,000 correspondents (one account, 150,000 messages, each
// with a sender, one to three To and up to two Cc entries; a few people appear very often), and
// the book 20,000 contacts, half of them holding a correspondent's address.
//
//   correspondents_bench [--data=DIR] [--keystrokes=N]
//
// Prints p50, p99 and the largest time per keystroke (first run, and the median of five runs of
// each keystroke, which leaves out the moments a loaded machine did not run the process), the
// slowest keystrokes, texts of one or two characters that few correspondents hold, and the
// one-off read of 5000 correspondents without a text that compose windows make.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/contacts/correspondent_links.hpp"
#include "core/store/app_database.hpp"

namespace {

using namespace quenvale;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int correspondentCount = 100'000;
constexpr int messageCount = 150'000;
constexpr int contactCount = 20'000;
constexpr std::int64_t firstDate = 1'600'000'000;

const char* const firstNames[] = {
    "james",   "mary",    "john",    "patricia", "robert",  "jennifer", "michael", "linda",    "david",    "elizabeth",
    "william", "barbara", "richard", "susan",    "joseph",  "jessica",  "thomas",  "sarah",    "chris",    "karen",
    "daniel",  "nancy",   "matthew", "lisa",     "anthony", "betty",    "mark",    "margaret", "donald",   "sandra",
    "steven",  "ashley",  "zoë",     "jürgen",   "siobhan", "ngozi",    "wei",     "priya",    "olusegun", "agnieszka"};
const char* const lastNames[] = {"smith",    "johnson",   "williams", "brown",     "jones",    "garcia",   "miller",
                                 "davis",    "rodriguez", "martinez", "hernandez", "lopez",    "gonzalez", "wilson",
                                 "anderson", "thomas",    "taylor",   "moore",     "jackson",  "martin",   "lee",
                                 "perez",    "thompson",  "white",    "harris",    "sanchez",  "clark",    "ramirez",
                                 "lewis",    "robinson",  "walker",   "young",     "allen",    "king",     "wright",
                                 "scott",    "torres",    "nguyen",   "hill",      "flores",   "green",    "adams",
                                 "nelson",   "baker",     "hall",     "rivera",    "campbell", "mitchell", "carter",
                                 "roberts",  "müller",    "kowalski", "okafor",    "chen",     "patel"};
const char* const domains[] = {"gmail.com", "example.org", "corp.test", "mail.example", "uni.edu", "web.de"};

struct Person {
  std::string name;
  std::string address;
};

std::string capitalised(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

std::vector<Person> makePeople(std::mt19937& random) {
  std::vector<Person> people;
  for (int i = 0; i < correspondentCount; ++i) {
    const std::string first = firstNames[random() % std::size(firstNames)];
    const std::string last = lastNames[random() % std::size(lastNames)];
    const std::string address = (i % 50 == 0 ? std::string(i % 100 == 0 ? "noreply" : "info") + "+" : "") + first +
                                "." + last + std::to_string(i) + "@" + domains[random() % std::size(domains)];
    people.push_back({capitalised(first) + " " + capitalised(last), address});
  }
  return people;
}

std::shared_ptr<AppDatabase> buildStore(const fs::path& folder, const std::vector<Person>& people,
                                        std::mt19937& random) {
  const bool exists = fs::exists(folder / AppDatabase::fileName);
  auto store = AppDatabase::openShared(folder);
  if (exists) return store;
  const auto start = Clock::now();
  const std::int64_t account =
      *store
           ->addAccount(Account::make(std::nullopt, "me@home.test", std::nullopt, "Me", "", "imap.home.test", 993,
                                      ConnectionSecurity::tls, "smtp.home.test", 465, ConnectionSecurity::tls,
                                      AuthType::password, MailProvider::generic, Date{}, false))
           .id;
  const std::int64_t inbox = store->dbWriter().write([&](Database& db) {
    return *AppDatabase::saveMailboxes(
                db, {Mailbox::make(std::nullopt, account, "INBOX", "Inbox", "/", MailboxRole::inbox)}, account)
                .front()
                .id;
  });
  // Every person appears once in turn; the rest of the appearances follow a skewed rank, so a
  // few people appear thousands of times.
  std::size_t next = 0;
  const auto pick = [&]() -> const Person& {
    if (next < people.size()) return people[next++];
    const double u = std::uniform_real_distribution<double>(0, 1)(random);
    return people[static_cast<std::size_t>(std::pow(u, 3.0) * (people.size() - 1))];
  };
  const auto address = [](const Person& p) { return EmailAddress(p.name, p.address); };
  std::vector<SyncedHeader> batch;
  for (int i = 0; i < messageCount; ++i) {
    SyncedHeader h;
    h.uid = i + 1;
    h.messageIdHeader = "<m" + std::to_string(i) + "@bench>";
    h.subject = "Message " + std::to_string(i);
    h.from = address(pick());
    h.to = {EmailAddress("Me", "me@home.test")};
    for (int n = static_cast<int>(random() % 3); n > 0; --n) h.to.push_back(address(pick()));
    for (int n = static_cast<int>(random() % 3); n > 0; --n) h.cc.push_back(address(pick()));
    h.date = Date(std::chrono::seconds(firstDate + i * 60));
    h.size = 1000;
    batch.push_back(std::move(h));
    if (batch.size() == 1000) {
      store->saveHeaders(batch, account, inbox);
      batch.clear();
    }
  }
  if (!batch.empty()) store->saveHeaders(batch, account, inbox);
  std::printf("built the store in %.1f s\n", std::chrono::duration<double>(Clock::now() - start).count());
  return store;
}

std::vector<ContactCard> makeCards(const std::vector<Person>& people, std::mt19937& random) {
  std::vector<ContactCard> cards;
  for (int i = 0; i < contactCount; ++i) {
    const Person& p = people[random() % people.size()];
    ContactCard card;
    card.id = "book/" + std::to_string(i);
    card.givenName = p.name.substr(0, p.name.find(' '));
    card.familyName = p.name.substr(p.name.find(' ') + 1);
    card.emails.push_back({"work", i % 2 ? p.address : "other" + std::to_string(i) + "@elsewhere.test"});
    if (i % 3 == 0) card.emails.push_back({"home", "home" + std::to_string(i) + "@home.example"});
    card.phones.push_back({"mobile", "+44 20 " + std::to_string(7000000 + i)});
    cards.push_back(std::move(card));
  }
  return cards;
}

/// The texts typed for one recipient: prefixes of its name or of its address, up to 8 characters.
std::vector<std::string> keystrokes(const Person& p, bool byName) {
  const std::string text = byName ? p.name : p.address;
  std::vector<std::string> out;
  for (std::size_t n = 1; n <= std::min<std::size_t>(8, text.size()); ++n) {
    if ((static_cast<unsigned char>(text[n - 1]) & 0xC0) == 0xC0) continue;  // inside a character
    out.push_back(text.substr(0, n));
  }
  return out;
}

struct Figures {
  double p50, p99, max;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return {at(0.5), at(0.99), ms.back()};
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// One keystroke: the ten best, linked to contacts, automated senders left out.
std::vector<Correspondent> complete(AppDatabase& store, const ContactAddressIndex& cards, const std::string& typed) {
  auto found = matched(store.correspondents(typed, 10), cards);
  std::erase_if(found, [](const Correspondent& c) { return c.isAutomated(); });
  return found;
}

/// Storing batches of 500 headers as a sync does, each followed by the refresh of the ranking,
/// then deleting them again (so the stored benchmark store stays as built): the time of each.
void refreshPerBatch(AppDatabase& store, const std::vector<Person>& people, std::mt19937& random) {
  constexpr int batches = 10, batchSize = 500;
  const auto [account, inbox] = store.dbWriter().read([](Database& db) {
    return std::pair(*db.fetchInt64("SELECT MIN(id) FROM account"),
                     *db.fetchInt64("SELECT MIN(id) FROM mailbox WHERE role = 'inbox'"));
  });
  const std::int64_t before =
      *store.dbWriter().read([](Database& db) { return db.fetchInt64("SELECT MAX(id) FROM message"); });
  const std::int64_t firstUID = 1'000'000;
  std::vector<double> storing, refreshing;
  for (int b = 0; b < batches; ++b) {
    std::vector<SyncedHeader> batch;
    for (int i = 0; i < batchSize; ++i) {
      const auto& from = people[random() % people.size()];
      SyncedHeader h;
      h.uid = firstUID + b * batchSize + i;
      h.messageIdHeader = "<extra" + std::to_string(h.uid) + "@bench>";
      h.subject = "Extra " + std::to_string(h.uid);
      h.from = EmailAddress(from.name, from.address);
      h.to = {EmailAddress("Me", "me@home.test")};
      for (int n = static_cast<int>(random() % 3); n > 0; --n) {
        const auto& p = people[random() % people.size()];
        h.cc.push_back(EmailAddress(p.name, p.address));
      }
      h.date = Date(std::chrono::seconds(firstDate + (messageCount + b * batchSize + i) * 60));
      h.size = 1000;
      batch.push_back(std::move(h));
    }
    auto start = Clock::now();
    store.saveHeaders(batch, account, inbox);
    storing.push_back(millisecondsSince(start));
    start = Clock::now();
    store.refreshCorrespondents();
    refreshing.push_back(millisecondsSince(start));
  }
  const auto deleteStart = Clock::now();
  store.dbWriter().write([&](Database& db) { db.execute("DELETE FROM message WHERE id > ?", {before}); });
  const double deleting = millisecondsSince(deleteStart);
  const auto refreshStart = Clock::now();
  store.refreshCorrespondents();
  const double afterDelete = millisecondsSince(refreshStart);
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf(
      "batches of %d headers: storing median %.1f ms, refreshing the ranking after each median %.1f ms (max %.1f)\n",
      batchSize, median(storing), median(refreshing), *std::max_element(refreshing.begin(), refreshing.end()));
  std::printf("deleting the %d messages %.1f ms, refreshing after the deletion %.1f ms\n", batches * batchSize,
              deleting, afterDelete);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data = fs::path(argv[0]).parent_path() / "correspondents_data";
  int typedRecipients = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--data=")) data = arg.substr(7);
    if (arg.starts_with("--keystrokes=")) typedRecipients = std::stoi(arg.substr(13));
  }
  std::mt19937 random(2026);
  const auto people = makePeople(random);
  fs::create_directories(data);
  auto store = buildStore(data / "store", people, random);
  const auto cardList = makeCards(people, random);
  // The application keeps the index with the contact list it last loaded.
  auto indexStart = Clock::now();
  const ContactAddressIndex cards(cardList);
  const double indexMs = std::chrono::duration<double, std::milli>(Clock::now() - indexStart).count();
  // The ranking is counted in bulk: the first refresh counts all the stored mail once.
  const auto refreshStart = Clock::now();
  store->refreshCorrespondents();
  std::printf("ranking brought up to date in %.1f ms (a no-op once counted)\n", millisecondsSince(refreshStart));
  std::printf("correspondents: %zu, contacts: %zu (address index built once in %.1f ms)\n",
              store->correspondents(std::nullopt, -1).size(), cardList.size(), indexMs);
  refreshPerBatch(*store, people, random);

  std::vector<std::vector<std::string>> sessions;
  for (int i = 0; i < typedRecipients; ++i)
    sessions.push_back(keystrokes(people[random() % people.size()], i % 2 == 0));

  // Warm the page cache once, as an application that has been running would have it.
  complete(*store, cards, "a");
  std::vector<double> total, lookUp, link, steady;
  std::vector<std::pair<double, std::string>> slowest;
  for (const auto& session : sessions)
    for (const auto& typed : session) {
      auto start = Clock::now();
      auto ranked = store->correspondents(typed, 10);
      lookUp.push_back(millisecondsSince(start));
      auto linkStart = Clock::now();
      auto linked = matched(ranked, cards);
      std::erase_if(linked, [](const Correspondent& c) { return c.isAutomated(); });
      link.push_back(millisecondsSince(linkStart));
      total.push_back(millisecondsSince(start));
      // The same keystroke four more times: the median of the five leaves out the moments
      // the process was not running (the machine is shared).
      std::vector<double> again = {total.back()};
      for (int i = 0; i < 4; ++i) {
        auto repeat = Clock::now();
        complete(*store, cards, typed);
        again.push_back(millisecondsSince(repeat));
      }
      std::sort(again.begin(), again.end());
      steady.push_back(again[2]);
      slowest.emplace_back(steady.back(), typed);
    }
  const auto print = [](const char* what, const Figures& f, std::size_t n) {
    std::printf("%-44s p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms  (%zu keystrokes)\n", what, f.p50, f.p99, f.max, n);
  };
  print("keystroke (look-up + links + automated)", figures(total), total.size());
  print("  look-up of the ten best", figures(lookUp), lookUp.size());
  print("  links through the index of 20,000 contacts", figures(link), link.size());
  print("keystroke, median of five runs of each", figures(steady), steady.size());

  std::sort(slowest.rbegin(), slowest.rend());
  std::printf("slowest keystrokes:");
  for (std::size_t i = 0; i < std::min<std::size_t>(12, slowest.size()); ++i)
    std::printf(" \"%s\" %.2f ms;", slowest[i].second.c_str(), slowest[i].first);
  std::printf("\n");

  // Texts of one or two characters that few correspondents hold, or none (a rare letter, a
  // typo): the first ranks do not hold ten of them. The median of five runs of each.
  std::vector<double> rare;
  for (const char* typed : {"q", "Q", "qz", "zq", "xq", "7q", "kx", "vw", "yj", "fq", "ö", "ñ"}) {
    std::vector<double> again;
    for (int i = 0; i < 5; ++i) {
      auto start = Clock::now();
      complete(*store, cards, typed);
      again.push_back(millisecondsSince(start));
    }
    std::sort(again.begin(), again.end());
    rare.push_back(again[2]);
  }
  print("rare texts of one or two characters", figures(rare), rare.size());

  std::vector<double> load;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    store->correspondents(std::nullopt, 5000);
    load.push_back(millisecondsSince(start));
  }
  print("read of 5000 without a text", figures(load), load.size());
  return 0;
}
