/*
 * Pins down the contact rules with exact expected values: searching, list titles and subtitles,
 * turning an edit into a change, when the editor may save, and avatar initials. The search and
 * title tests share one constant list of four cards, while the edit and editor tests build cards
 * of their own. Several tests are tables whose rows are run by a loop, with the query or row name
 * streamed into the failure message so that a broken row can be told from its neighbours.
 */
#include "app/window/contacts/contacts_rules.hpp"

#include <gtest/gtest.h>

namespace kestovar::testing {
namespace {

using quenvale::ContactCard;
using quenvale::ContactChange;

// Takes only the fields most tests need; nickname, job title and middle name are set on the
// returned card by the tests that use them.
ContactCard card(std::string id, std::string given, std::string family, std::string organization = "",
                 std::vector<ContactCard::Labeled> emails = {}, std::vector<ContactCard::Labeled> phones = {}) {
  ContactCard c;
  c.id = std::move(id);
  c.givenName = std::move(given);
  c.familyName = std::move(family);
  c.organization = std::move(organization);
  c.emails = std::move(emails);
  c.phones = std::move(phones);
  return c;
}

// Order matters: the tests expect positions in this list, while filters name ids. Ids start at 1
// and positions at 0, so card "2" is position 1. Inserting a card anywhere but at the end shifts
// the expected results.
const std::vector<ContactCard> people = {
    card("1", "Zoë", "Åberg", "Brennacott", {{"work", "zoe@brennacott.test"}}, {{"mobile", "+44 (20) 7946-0018"}}),
    card("2", "Ana", "Berg", "", {{"home", "ana@x.test"}}),
    card("3", "", "", "Kestrel Ltd"),
    card("4", "Bo", "Lind", "", {}, {{"main", "555 0101"}}),
};

TEST(ContactsList, TheSearchIndexAnswersAsTheCardsDo) {
  const ContactSearch search(people);
  const std::vector<std::string> queries = {"",        "  ",   "zoe", "ÅBERG", "  berg  ", "brenna", "x.test",
                                            "kestrel", "7946", "79",  "0101",  "nobody",   "20 79",  "ana@"};
  // The expected value comes from the card's own matching, so this loop proves that the two agree,
  // not that either answer is right. The fixed results after it do that for a few queries.
  for (const auto& query : queries) {
    for (std::size_t i = 0; i < people.size(); ++i)
      EXPECT_EQ(search.matches(i, query), people[i].matches(query)) << '"' << query << "\" card " << i;
  }
  // "berg" finds both Berg and Åberg, so a match may start inside a word and ignores case.
  EXPECT_EQ(search.visible(people, std::nullopt, "berg"), (std::vector<std::size_t>{0, 1}));
  // The set holds card ids but the result holds positions: ids "2" and "3" give 1 and 2.
  EXPECT_EQ(search.visible(people, std::set<std::string>{"2", "3"}, ""), (std::vector<std::size_t>{1, 2}));
  // An empty set lets no card through, whereas nullopt means no restriction at all.
  EXPECT_TRUE(search.visible(people, std::set<std::string>{}, "").empty());
  // A list the index was not made from is still searched, card by card.
  EXPECT_EQ(ContactSearch().visible(people, std::nullopt, "lind"), (std::vector<std::size_t>{3}));
}

// A true answer lets a caller search only the earlier result, so it must never lose a card.
// Containing the wider text is not enough: "bo 555 0101" contains "bo" and must still answer
// false. Accents and outer spaces don't count, as "ab" to "åberg" and "  be" to "berg  " show.
TEST(ContactsList, AQueryTypedOnIsSearchedAmongWhatTheShorterFound) {
  const ContactSearch search(people);
  struct Case {
    const char* wider;
    const char* query;
    bool narrows;
  };
  // "79" is too short a number to be matched by digits, "7946" is not: the first card's number
  // holds it, and none of the cards holds "79".
  const std::vector<Case> cases = {
      {"", "berg", true},           {"be", "berg", true},    {"  be", "berg  ", true}, {"erg", "berg", true},
      {"berg", "be", false},        {"berg", "", false},     {"ab", "åberg", true},    {"ana", "ana@x", true},
      {"79", "7946", false},        {"794", "7946", true},   {"946", "7946", true},    {"794", "7 946", false},
      {"bo", "bo 555 0101", false}, {"0101", "x0101", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContactSearch::narrows(c.wider, c.query), c.narrows) << '"' << c.wider << "\" -> \"" << c.query << '"';
    // Where it narrows, searching what the wider query found gives what the whole list gives.
    if (c.narrows)
      EXPECT_EQ(search.matching(search.visible(people, std::nullopt, c.wider), c.query),
                search.visible(people, std::nullopt, c.query))
          << '"' << c.wider << "\" -> \"" << c.query << '"';
  }
}

TEST(ContactsList, TitlesAndRows) {
  const std::vector<quenvale::ContactContainer> containers = {{"c1", "Work", "building.2", false}};
  EXPECT_EQ(contactListTitle(std::nullopt, containers), "All Contacts");
  EXPECT_EQ(contactListTitle("c1", containers), "Work");
  // An id that no container has falls back to the title for the whole list.
  EXPECT_EQ(contactListTitle("gone", containers), "All Contacts");
  EXPECT_EQ(contactSearchPlaceholder("All Contacts", 12), "Search All Contacts (12)");
  EXPECT_EQ(contactRowSubtitle(people[0]), "Brennacott");
  EXPECT_EQ(contactRowSubtitle(people[1]), "ana@x.test");
  // This card has a phone number but neither organization nor email, and a number is not used as a
  // subtitle. The first card has both of the others and shows its organization.
  EXPECT_EQ(contactRowSubtitle(people[3]), std::nullopt);
}

TEST(ContactCardView, SubtitleAndLabels) {
  // A copy, since the shared list is constant and the steps below change the card one field at a
  // time.
  auto c = people[0];
  EXPECT_EQ(contactCardSubtitle(c), "Brennacott");
  c.jobTitle = "Engineer";
  EXPECT_EQ(contactCardSubtitle(c), "Engineer \u00B7 Brennacott");
  c.organization.clear();
  EXPECT_EQ(contactCardSubtitle(c), "Engineer");
  // With neither job nor organization the result is an empty string; the email that serves as the
  // row's subtitle is not used here.
  EXPECT_EQ(contactCardSubtitle(people[1]), "");
  EXPECT_EQ(capitalisedLabel("home"), "Home");
  EXPECT_EQ(capitalisedLabel("HOME fax"), "Home Fax");
}

TEST(ContactCardView, AnEditBecomesTheChangeItMakes) {
  const ContactCard old =
      card("1", "Ana", "Berg", "", {{"home", "ana@x.test"}, {"work", "ana@work.test"}}, {{"mobile", "+46 70 123"}});
  struct Case {
    const char* name;
    std::function<void(ContactCard&)> edit;
    ContactChange expected;
  };
  // Builds an expected change from a default one, so a row names just the fields that should
  // differ and the comparison also catches extra ones.
  auto with = [](std::function<void(ContactChange&)> set) {
    ContactChange change;
    set(change);
    return change;
  };
  // "79" is too short a number to be matched by digits, "7946" is not: the first card's number
  // holds it, and none of the cards holds "79".
  const std::vector<Case> cases = {
      {"nothing", [](ContactCard&) {}, {}},
      {"case of an address only", [](ContactCard& c) { c.emails[0].value = "ANA@X.test"; }, {}},
      {"punctuation of a number only", [](ContactCard& c) { c.phones[0].value = "+4670123"; }, {}},
      {"a name emptied", [](ContactCard& c) { c.familyName.clear(); },
       with([](ContactChange& w) { w.familyName = ""; })},
      {"a label only", [](ContactCard& c) { c.emails[1].label = "other"; }, with([](ContactChange& w) {
         // A new label on a kept address is expressed as adding that address again, with nothing
         // removed.
         w.addEmails = {{"other", "ana@work.test"}};
       })},
      {"an address replaced", [](ContactCard& c) { c.emails[0].value = "ana@y.test"; }, with([](ContactChange& w) {
         w.addEmails = {{"home", "ana@y.test"}};
         // Removal goes by value alone, without the label.
         w.removeEmails = {"ana@x.test"};
       })},
      {"a number added and a label dropped",
       [](ContactCard& c) {
         c.phones[0].label = std::nullopt;
         c.phones.push_back({"home", "555"});
       },
       with([](ContactChange& w) {
         // Dropping a label also adds the number again, here with no label, beside the new number.
         w.addPhones = {{std::nullopt, "+46 70 123"}, {"home", "555"}};
       })},
  };
  for (const auto& c : cases) {
    // Each row edits a fresh copy, so no row sees the edits of another.
    ContactCard edited = old;
    c.edit(edited);
    EXPECT_EQ(makeContactChange(old, edited), c.expected) << c.name;
  }
}

TEST(ContactEditor, WhatItTakesAndWhenItSaves) {
  struct SaveCase {
    const char* name;
    ContactCard card;
    std::string newEmail;
    bool expected;
  };
  // Holds everything that does not make a card worth saving by itself: phones, nickname and job.
  ContactCard phonesOnly = card("", "", "");
  phonesOnly.phones = {{"mobile", "555 0101"}};
  phonesOnly.nickname = "Bo";
  phonesOnly.jobTitle = "Chef";
  const std::vector<SaveCase> saves = {
      {"empty", card("", "", ""), "", false},
      {"blank names", card("", "  ", "\t"), "", false},
      {"one letter", card("", " ", "x"), "", true},
      {"phones, nickname and job only", phonesOnly, "", false},
      {"an address typed", card("", "", ""), "a@b", true},
      {"an entry without value", card("", "", "", "", {{"home", ""}}), "", true},
  };
  for (const auto& c : saves) EXPECT_EQ(contactCanSave(c.card, c.newEmail), c.expected) << c.name;

  ContactCard edited = card("", "", "");
  std::string typed = "  Ana@X.test ";
  EXPECT_TRUE(commitNewEmail(edited, typed, "work"));
  EXPECT_EQ(edited.emails, (std::vector<ContactCard::Labeled>{{"work", "Ana@X.test"}}));
  EXPECT_EQ(typed, "");
  // Same address in another case: refused as a duplicate, and the typed text stays for the user to
  // correct. A successful commit trims the address and empties the text.
  typed = "ana@x.TEST";
  EXPECT_FALSE(commitNewEmail(edited, typed, "home"));
  EXPECT_EQ(typed, "ana@x.TEST");
  typed = "no-at-sign";
  EXPECT_FALSE(commitNewEmail(edited, typed, "home"));

  std::string number = "12";
  EXPECT_FALSE(commitNewPhone(edited, number, "mobile"));
  number = " +1 (555) 01-2 ";
  EXPECT_TRUE(commitNewPhone(edited, number, "mobile"));
  // Unlike an address, a number already on the card is accepted again, which is why two phones are
  // expected. Outer spaces are trimmed but the punctuation is kept.
  number = "+1 (555) 01-2";
  EXPECT_TRUE(commitNewPhone(edited, number, "mobile"));
  EXPECT_EQ(edited.phones.size(), 2u);
  EXPECT_EQ(edited.phones[0].value, "+1 (555) 01-2");

  EXPECT_EQ(labelTitle("icloud"), "iCloud");
  EXPECT_EQ(labelTitle("iphone"), "iPhone");
  EXPECT_EQ(labelTitle("iCloud"), "iCloud");
  // Labels without a special spelling come back unchanged, not capitalised.
  EXPECT_EQ(labelTitle("fax"), "fax");
  EXPECT_EQ(emailLabelChoices().size(), 4u);
  EXPECT_EQ(phoneLabelChoices().front(), "mobile");
}

TEST(ContactAvatar, InitialsOrAPerson) {
  EXPECT_TRUE(avatarShowsInitials(card("", "ana", "berg")));
  EXPECT_EQ(card("", "ana", "berg").initials(), "AB");
  EXPECT_TRUE(avatarShowsInitials(card("", "", "", "kestrel")));
  EXPECT_EQ(card("", "", "", "kestrel").initials(), "K");
  // A middle name alone gives no initials, nor does a blank given name with an email; both show
  // the person instead.
  ContactCard middle = card("", "", "");
  middle.middleName = "Maria";
  EXPECT_FALSE(avatarShowsInitials(middle));
  EXPECT_FALSE(avatarShowsInitials(card("", "  ", "", "", {{"home", "a@b.test"}})));
}

}  // namespace
}  // namespace kestovar::testing
