// The derived values of contact cards and changes, and the check run before every save.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/contacts/contact_book.hpp"
#include "core/contacts/contact_card.hpp"

namespace quenvale {
namespace {

// Checks values computed from a card or a change alone, without any book or store behind them.
// Small builders make cards holding just the fields a case needs, and most tests walk a table of
// such cases, printing the case's name or the card's names on failure. The last tests cover
// validateCard, which reports through ContactBookError, and the JSON form, which must bring back
// an equal card.
ContactCard named(std::string given, std::string family = "", std::string middle = "") {
  ContactCard card;
  card.givenName = std::move(given);
  card.familyName = std::move(family);
  card.middleName = std::move(middle);
  return card;
}

ContactCard organisation(std::string name) {
  ContactCard card;
  card.organization = std::move(name);
  return card;
}

ContactCard withEmail(std::string address, std::optional<std::string> label = std::nullopt) {
  ContactCard card;
  card.emails.push_back({std::move(label), std::move(address)});
  return card;
}

TEST(ContactCard, DisplayNameFallsBackToOrganisationThenEmailThenNoName) {
  struct Case {
    const char* name;
    ContactCard card;
    std::string expected;
  };
  const Case cases[] = {
      {"all-names", named("Ann", "Lee", "Marie"), "Ann Marie Lee"},
      {"family-only", named("", "Lee"), "Lee"},
      {"space-is-not-empty", named(" "), " "},
      {"organisation", organisation("Acme"), "Acme"},
      {"email", withEmail("a@x.test"), "a@x.test"},
      {"nothing", ContactCard{}, "No Name"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.card.displayName(), c.expected) << c.name;
}

TEST(ContactCard, InitialsTakeFirstCharactersUpperCased) {
  EXPECT_EQ(named("anna", "smith").initials(), "AS");
  EXPECT_EQ(organisation("Acme").initials(), "A");
  // An empty card has no name to take letters from, so its initial agrees with the "No Name" it
  // displays.
  EXPECT_EQ(ContactCard{}.initials(), "N");
  // Two initials can thus give three letters, so a caller can't rely on a length of two.
  EXPECT_EQ(named("élodie", "ßmith").initials(), "ÉSS");  // full upper-casing: ß becomes SS
  EXPECT_EQ(named("", "östlund").initials(), "Ö");
}

TEST(ContactCard, LowercaseNamesExcuseParticlesAfterTheFirstWord) {
  struct Case {
    ContactCard card;
    bool expected;
  };
  // A particle is excused by its place: "van" passes after "Pieter" but is reported when no given
  // name precedes it. The part after a hyphen counts too ("Anna-marie"), while a word starting
  // with an apostrophe ("'lee") passes, and so does a lower-case organisation.
  const Case cases[] = {
      {named("Pieter", "van Dalen"), false}, {named("pieter", "Dalen"), true},     {named("", "van Dalen"), true},
      {named("Maria", "de la Cruz"), false}, {named("Anna-marie", "Stone"), true}, {named("", "O'Brien"), false},
      {organisation("acme"), false},         {named("Ann", "Lee", "de"), false},   {named("Ann", "'lee"), false},
      {named("Émile", "zola"), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.card.hasLowercaseName(), c.expected) << c.card.givenName << "|" << c.card.familyName;
}

TEST(ContactCard, MatchesNamesIgnoringCaseAndDiacriticsAndPhonesByDigits) {
  ContactCard acme = organisation("ACME");
  ContactCard jose = named("José", "Núñez");
  jose.phones.push_back({"mobile", "+1 (555) 010-9999"});
  jose.emails.push_back({"work", "jn@corp.test"});
  struct Case {
    const char* name;
    const ContactCard* card;
    const char* search;
    bool expected;
  };
  // A phone search compares digits: "+1 (555) 010-9999" is 15550109999, which holds both 555 and
  // the 1555 of "+1 555". Two digits are too few to match by number, three are enough. Blank text
  // matches, and outer spaces and tabs are dropped first.
  const Case cases[] = {
      {"blank", &acme, "  ", true},
      {"case", &acme, "acm", true},
      {"diacritics", &jose, "jose nunez", true},
      {"email", &jose, "CORP.test", true},
      {"digits", &jose, "555", true},
      {"too-few-digits", &jose, "55", false},
      {"formatted-digits", &jose, "+1 555", true},
      {"trimmed", &jose, "\t555 ", true},
      {"other", &jose, "smith", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.card->matches(c.search), c.expected) << c.name;
  // The displayed fallback is searchable as well, so a card without any data can be found by what
  // the user sees.
  EXPECT_TRUE(ContactCard{}.matches("no name"));
}

TEST(ContactChange, AppliedRelabelsMatchingEntriesAndRemovesByCaseAndDigits) {
  ContactCard card = withEmail("Ann@X.test", "home");
  card.phones.push_back({"work", "(555) 01-00"});
  card.givenName = "Ann";

  ContactChange relabel;
  // The address matches despite its case, so no second entry appears: the label changes and the
  // stored spelling stays.
  relabel.addEmails = {{"work", "ann@x.TEST"}};
  ContactCard result = relabel.applied(card);
  ASSERT_EQ(result.emails.size(), 1u);
  EXPECT_EQ(result.emails[0], (ContactCard::Labeled{"work", "Ann@X.test"}));

  ContactChange unlabeled;
  // An added entry without a label that matches an existing one must not wipe the "home" label;
  // the card comes back unchanged.
  unlabeled.addEmails = {{std::nullopt, "ANN@x.test"}};
  EXPECT_EQ(unlabeled.applied(card), card);

  ContactChange remove;
  remove.removeEmails = {"ANN@X.TEST"};
  // Both spellings reduce to 5550100, so the number is removed although its punctuation differs.
  remove.removePhones = {"555 0100"};
  // An empty string is a value to set, which clears the name; leaving the field unset would keep
  // "Ann".
  remove.givenName = "";
  result = remove.applied(card);
  EXPECT_TRUE(result.emails.empty());
  EXPECT_TRUE(result.phones.empty());
  EXPECT_EQ(result.givenName, "");

  // Entries added earlier in the same change take part in the matching.
  ContactChange twice;
  // Each pair yields one new entry: the second e-mail relabels the first, and both numbers reduce
  // to 44201234. With the entry the card already had, that makes two of each. The first spelling
  // is kept with the last label.
  twice.addEmails = {{"home", "b@x.test"}, {"work", "B@x.test"}};
  twice.addPhones = {{std::nullopt, "+44 20 1234"}, {"mobile", "44-20-1234"}};
  result = twice.applied(card);
  EXPECT_EQ(result.emails.back(), (ContactCard::Labeled{"work", "b@x.test"}));
  EXPECT_EQ(result.emails.size(), 2u);
  EXPECT_EQ(result.phones.back(), (ContactCard::Labeled{"mobile", "+44 20 1234"}));
  EXPECT_EQ(result.phones.size(), 2u);
  EXPECT_EQ(result.id, card.id);
}

TEST(ContactChange, IsEmptyOnlyForTheDefaultChange) {
  EXPECT_TRUE(ContactChange{}.isEmpty());
  ContactChange change;
  change.removeEmails = {"a@x.test"};
  EXPECT_FALSE(change.isEmpty());
  change = {};
  // Setting a name to the empty string is still a change, so emptiness depends on whether the
  // field is present, not on its text.
  change.givenName = "";
  EXPECT_FALSE(change.isEmpty());
}

TEST(ValidateCard, NeedsANameOrEmailAndWellFormedEmails) {
  struct Case {
    const char* name;
    ContactCard card;
    std::optional<ContactBookError> expected;
  };
  ContactCard spaced = named(" \t", "");
  ContactCard twoBad = named("Ann");
  // One good address comes before two bad ones, which shows that checking goes on past a valid
  // entry and reports the first failure in list order.
  twoBad.emails = {{std::nullopt, "ok@x.test"}, {std::nullopt, "a @x.test"}, {std::nullopt, "x"}};
  const Case cases[] = {
      {"middle-name-only", named("", "", "Marie"), ContactBookError::emptyName()},
      {"blank-names", spaced, ContactBookError::emptyName()},
      {"no-at", withEmail("x"), ContactBookError::invalidEmail("x")},
      {"first-bad-reported", twoBad, ContactBookError::invalidEmail("a @x.test")},
      {"family-name", named("", "Lee"), std::nullopt},
      {"email-only", withEmail("a@x.test"), std::nullopt},
  };
  for (const auto& c : cases) {
    try {
      validateCard(c.card);
      // Reached only when nothing was thrown, so a case that expects an error fails here.
      EXPECT_FALSE(c.expected) << c.name;
    } catch (const ContactBookError& error) {
      // Must be an ASSERT, since the next line dereferences the optional.
      ASSERT_TRUE(c.expected) << c.name << ": " << error.what();
      EXPECT_EQ(error, *c.expected) << c.name;
    }
  }
  EXPECT_STREQ(ContactBookError::invalidEmail("x").what(), "\u201cx\u201d is not an email address.");
  EXPECT_STREQ(ContactBookError::notFound("42").what(), "There is no contact with id 42.");
  EXPECT_STREQ(ContactBookError::noAccess().what(),
               "Pelwyn has no access to your contacts: the system address book (Evolution Data Server) doesn't "
               "answer.");
}

TEST(ContactCard, JsonWritesAllNineKeysAndLeavesOutAbsentLabels) {
  ContactCard card = named("Ann", "Lee");
  card.id = "7";
  card.emails = {{std::nullopt, "a@x.test"}};
  card.phones = {{"work", "1"}};
  const nlohmann::json json = card;
  // The size counts empty fields too: unset names are written as empty strings, whereas an absent
  // label gets no key.
  EXPECT_EQ(json.size(), 9u);
  EXPECT_FALSE(json["emails"][0].contains("label"));
  EXPECT_EQ(json["phones"][0]["label"], "work");
  EXPECT_EQ(json.get<ContactCard>(), card);
  nlohmann::json missing = json;
  // Reading is strict: jobTitle is empty on this card, yet leaving out its key throws instead of
  // giving a default.
  missing.erase("jobTitle");
  EXPECT_THROW(missing.get<ContactCard>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace quenvale
