// The recipient completion per keystroke: the suggestions for each prefix of typed names and
// addresses, over the contacts and the known addresses of a large store (the 5,000 most frequent
// correspondents the fields read, and all 100,000 for headroom). Prints p50, p99 and the worst
// time per keystroke in microseconds. CPU-bound and single-threaded; wall-clock figures on a
// shared machine are noisy: run it a few times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/model/compose/address_suggestions.hpp"

namespace {

const char* const given[] = {"Ann", "Bo",   "Cyril", "Dana", "Émile", "Farah", "Gus",   "Hana", "Ivo",  "Jun",
                             "Kai", "Lena", "Mo",    "Nia",  "Olek",  "Pia",   "Quinn", "Rui",  "Sven", "Tove"};
const char* const family[] = {"Berg",   "Lee",   "Novak",  "Okafor",   "Silva",
                              "Tanaka", "Weber", "Åström", "Kowalski", "Rossi"};

std::vector<quenvale::EmailAddress> correspondents(std::size_t count, std::mt19937& random) {
  std::vector<quenvale::EmailAddress> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string g = given[random() % 20];
    const std::string f = family[random() % 10];
    std::string local = g + "." + f + std::to_string(i);
    for (char& c : local)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::optional<std::string> name;
    if (random() % 4) name = g + " " + f;
    out.emplace_back(name, local + "@example" + std::to_string(i % 50) + ".com");
  }
  return out;
}

void run(const char* title, const std::vector<quenvale::ContactCard>& contacts,
         const std::vector<quenvale::EmailAddress>& mail, const std::vector<std::string>& typed) {
  std::vector<double> times;
  std::size_t shown = 0;
  for (int round = 0; round < 5; ++round) {
    for (const auto& word : typed) {
      const std::string head = "Someone <someone@example.com>, ";
      for (std::size_t n = 1; n <= word.size(); ++n) {
        const std::string text = head + word.substr(0, n);
        const auto start = std::chrono::steady_clock::now();
        const auto found = kestovar::addressSuggestions(text, 8, contacts, mail);
        const auto end = std::chrono::steady_clock::now();
        shown += found.size();
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      }
    }
  }
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) {
    return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
  };
  std::printf("%-44s keystrokes %6zu  p50 %8.1f us  p99 %8.1f us  max %8.1f us  (%zu shown)\n", title, times.size(),
              at(0.5), at(0.99), times.back(), shown);
}

}  // namespace

int main() {
  std::mt19937 random(45);
  std::vector<quenvale::ContactCard> contacts;
  for (int i = 0; i < 2000; ++i) {
    quenvale::ContactCard card;
    card.givenName = given[random() % 20];
    card.familyName = family[random() % 10];
    card.emails.push_back({std::string("work"), "c" + std::to_string(i) + "@corp.example"});
    if (i % 3 == 0) card.emails.push_back({std::string("home"), "home" + std::to_string(i) + "@mail.example"});
    contacts.push_back(std::move(card));
  }
  const auto all = correspondents(100'000, random);
  const std::vector<quenvale::EmailAddress> read(all.begin(), all.begin() + 5000);
  // Prefixes that match many, few and none, names and addresses.
  const std::vector<std::string> typed = {"ann",         "tove.weber", "quinn okafor", "zz-nobody", "émile",
                                          "ivo.rossi99", "k",          "lena.",        "someone@"};
  run("2,000 contacts + 5,000 known addresses", contacts, read, typed);
  run("2,000 contacts + 100,000 addresses (headroom)", contacts, all, typed);
  run("no contacts + 100,000 addresses (headroom)", {}, all, typed);
  return 0;
}
