// The system contact book against real Evolution Data Server services on a private session bus
// (testing/eds/with-eds.sh): contacts written through the book are read back through libebook
// directly and the other way round; and, without any session bus, the book has no access.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <libebook/libebook.h>

#include "core/contacts/system_contact_book.hpp"

namespace quenvale {
namespace {

/// The EDS tests write address books: only ever into the temporary home of with-eds.sh.
bool onPrivateBus() {
  // HOME decides where the services keep their data. A missing HOME or one outside this prefix
  // counts as not private, and SetUp then fails before a test body can add a book.
  const char* home = std::getenv("HOME");
  return home && std::string_view(home).starts_with("/tmp/kestovar-eds-");
}

// Text that libebook hands out comes from GLib's allocator, so it has to go back through g_free
// and not through delete.
struct Free {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, Free>;

/// A registry and libebook clients of the test's own, apart from the book's.
class Eds {
 public:
  // ASSERT macros return from the function and so cannot be used in a constructor. A failed
  // registry is recorded as a non-fatal failure instead, with registry_ left null for the
  // destructor's check.
  Eds() {
    GError* error = nullptr;
    registry_ = e_source_registry_new_sync(nullptr, &error);
    if (!registry_) ADD_FAILURE() << "registry: " << (error ? error->message : "?");
    if (error) g_error_free(error);
  }
  // Drops the references that client() collected before the registry's own, so pointers handed out
  // by client() are valid only while this object lives.
  ~Eds() {
    for (EClient* client : clients_) g_object_unref(client);
    if (registry_) g_object_unref(registry_);
  }

  /// A new local address book with this display name; returns its UID.
  std::string addBook(const std::string& uid, const std::string& name, const char* backend = "local") {
    // The caller picks the UID, so a test knows the container id in advance. The call returns once
    // the source is created, but the book may learn of it later; tests therefore go through
    // waitForContainer before using it.
    GError* error = nullptr;
    ESource* source = e_source_new_with_uid(uid.c_str(), nullptr, &error);
    e_source_set_display_name(source, name.c_str());
    e_source_set_parent(source, "local-stub");
    // Asking for the extension adds it to a source that lacks it, and that is what makes this
    // source an address book rather than some other kind.
    e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_ADDRESS_BOOK)),
                                      backend);
    GList* list = g_list_append(nullptr, source);
    if (!e_source_registry_create_sources_sync(registry_, list, nullptr, &error))
      ADD_FAILURE() << "create source: " << error->message;
    if (error) g_error_free(error);
    // The list only borrows the source: g_list_free releases the list cells, and the reference
    // from e_source_new_with_uid is dropped separately.
    g_list_free(list);
    g_object_unref(source);
    return uid;
  }

  // Connects to a book that addBook has registered. The result is borrowed: clients_ keeps the
  // reference, so callers must not unref it. On failure it records the error and returns null.
  EBookClient* client(const std::string& uid) {
    ESource* source = e_source_registry_ref_source(registry_, uid.c_str());
    GError* error = nullptr;
    // The value -1 tells libebook not to wait for the backend to reach its data store.
    EClient* client = e_book_client_connect_sync(source, static_cast<guint32>(-1), nullptr, &error);
    g_object_unref(source);
    if (!client) {
      ADD_FAILURE() << "connect: " << error->message;
      g_error_free(error);
      return nullptr;
    }
    clients_.push_back(client);
    return E_BOOK_CLIENT(client);
  }

 private:
  ESourceRegistry* registry_ = nullptr;
  std::vector<EClient*> clients_;
};

/// Waits (a bounded number of rounds, 20 s in all: the registry's signal can be slow on a loaded
/// machine) until the book lists the container.
void waitForContainer(const SystemContactBook& book, const std::string& uid) {
  // 800 rounds of 25 ms give the 20 s; the wait ends at the first round that finds the id.
  for (int round = 0; round < 800; ++round) {
    for (const auto& container : book.containers())
      if (container.id == uid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // FAIL returns from this helper only. The test is marked as failed but its body goes on.
  FAIL() << "the book never listed " << uid;
}

// Reads a contact past the book, by the part of the card id after the first "/":
// "kestovar-read/abc" asks for "abc". An id without a slash is used whole, since npos + 1 wraps to
// 0. The caller owns the returned contact and must unref it.
EContact* fetch(EBookClient* client, const std::string& cardId) {
  const std::string uid = cardId.substr(cardId.find('/') + 1);
  EContact* contact = nullptr;
  GError* error = nullptr;
  if (!e_book_client_get_contact_sync(client, uid.c_str(), &contact, nullptr, &error)) {
    // Absence is an expected answer here (the delete test relies on it), so the error is dropped
    // and null returned without failing the test.
    g_error_free(error);
    return nullptr;
  }
  return contact;
}

/// The values, and the TYPE values (upper case, joined by ","), of a contact's attributes of one name.
std::vector<std::pair<std::string, std::string>> entries(EContact* contact, const char* name) {
  std::vector<std::pair<std::string, std::string>> out;
  // The attribute list belongs to the contact and is walked without being freed. Order is the
  // stored order, which the tests compare by position.
  for (GList* item = e_vcard_get_attributes(E_VCARD(contact)); item; item = item->next) {
    auto* attribute = static_cast<EVCardAttribute*>(item->data);
    if (g_ascii_strcasecmp(e_vcard_attribute_get_name(attribute), name) != 0) continue;
    std::string types;
    // TYPE values are joined in their stored spelling: INTERNET and HOME give "INTERNET,HOME", a
    // custom "gym" stays lower-case, and an attribute without TYPE gives "".
    for (GList* type = e_vcard_attribute_get_param(attribute, EVC_TYPE); type; type = type->next)
      types += (types.empty() ? "" : ",") + std::string(static_cast<char*>(type->data));
    // The value is a fresh allocation, unlike the name and parameters, hence the owning wrapper.
    GText value(e_vcard_attribute_get_value(attribute));
    out.emplace_back(value.get(), types);
  }
  return out;
}

// The pointer from e_contact_get_const belongs to the contact, so the text is copied out and
// outlives it. A field that is not set reads as "", the same as an empty one.
std::string field(EContact* contact, EContactField id) {
  const char* value = static_cast<const char*>(e_contact_get_const(contact, id));
  return value ? value : "";
}

// GoogleTest builds a new fixture for each test, so the clients and the book are fresh, but the
// services and their address books persist between tests. That is why each test uses book UIDs of
// its own.
class SystemContactBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so nothing is written outside the private
    // home.
    ASSERT_TRUE(onPrivateBus()) << "run through testing/eds/with-eds.sh";
    ASSERT_TRUE(book.isAuthorized());
  }
  Eds eds;
  SystemContactBook book;
};

TEST_F(SystemContactBookTest, WrittenThroughTheBookReadsBackThroughLibebook) {
  const std::string uid = eds.addBook("kestovar-written", "Written");
  waitForContainer(book, uid);
  ContactCard card;
  card.givenName = "Zoë";
  // The comma, semicolon, backslash and line break in these fields all have a meaning in vCard
  // text. Left unescaped, the ";" in the family name would start the next part of N.
  card.middleName = "Ann,Marie";
  card.familyName = "Ørsted; Jr";
  card.nickname = "back\\slash";
  card.organization = "Acme, Inc.";
  card.jobTitle = "Line one\nLine two";
  card.emails = {{"work", "zoe@x.test"}, {"Gym", "zoe@gym.test"}, {std::nullopt, "third@x.test"}};
  card.phones = {{"Cell", "+44 20 7946 0000"}, {"home", "(555) 01-00"}};

  const ContactCard saved = book.create(card, uid);
  // A card id is the container's UID, a slash and the contact's own UID; fetch depends on this
  // form.
  EXPECT_TRUE(saved.id.starts_with(uid + "/"));
  EXPECT_EQ(saved.givenName, card.givenName);
  EXPECT_EQ(saved.familyName, card.familyName);
  // Labels come back normalised: "Gym" as "gym" and, for phones, "Cell" as "mobile". An entry
  // without a label stays without one.
  EXPECT_EQ(saved.emails, (std::vector<ContactCard::Labeled>{
                              {"work", "zoe@x.test"}, {"gym", "zoe@gym.test"}, {std::nullopt, "third@x.test"}}));
  EXPECT_EQ(saved.phones, (std::vector<ContactCard::Labeled>{{"mobile", "+44 20 7946 0000"}, {"home", "(555) 01-00"}}));
  EXPECT_EQ(book.contact(saved.id), saved);
  EXPECT_EQ(book.contactIds(uid), std::set<std::string>{saved.id});

  // From here on the contact is checked through libebook alone, so a mistake that the book makes
  // alike in writing and reading would still show.
  EContact* raw = fetch(eds.client(uid), saved.id);
  ASSERT_NE(raw, nullptr);
  // Through the vCard text and back: what the store wrote escapes as vCard needs.
  GText text(e_vcard_to_string(E_VCARD(raw), EVC_FORMAT_VCARD_30));
  g_object_unref(raw);
  EContact* contact = e_contact_new_from_vcard(text.get());
  // e_contact_get returns a copy of a structured field, which the caller frees with the matching
  // function; field() cannot be used for it.
  auto* name = static_cast<EContactName*>(e_contact_get(contact, E_CONTACT_NAME));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name->given, "Zoë");
  EXPECT_STREQ(name->additional, "Ann,Marie");
  EXPECT_STREQ(name->family, "Ørsted; Jr");
  e_contact_name_free(name);
  EXPECT_EQ(field(contact, E_CONTACT_NICKNAME), "back\\slash");
  EXPECT_EQ(field(contact, E_CONTACT_ORG), "Acme, Inc.");
  EXPECT_EQ(field(contact, E_CONTACT_TITLE), "Line one\nLine two");
  // The full name is made of the given, middle and family names joined by spaces.
  EXPECT_EQ(field(contact, E_CONTACT_FULL_NAME), "Zoë Ann,Marie Ørsted; Jr");
  // In the store the known labels are the standard types WORK, HOME and CELL (for "mobile"). The
  // custom label is written as "gym", and a missing label writes no TYPE at all.
  EXPECT_EQ(entries(contact, EVC_EMAIL), (std::vector<std::pair<std::string, std::string>>{
                                             {"zoe@x.test", "WORK"}, {"zoe@gym.test", "gym"}, {"third@x.test", ""}}));
  EXPECT_EQ(entries(contact, EVC_TEL),
            (std::vector<std::pair<std::string, std::string>>{{"+44 20 7946 0000", "CELL"}, {"(555) 01-00", "HOME"}}));
  g_object_unref(contact);
}

TEST_F(SystemContactBookTest, ReadsWhatLibebookWroteAndChangesOnlyWhatTheCardShows) {
  const std::string uid = eds.addBook("kestovar-read", "Read");
  waitForContainer(book, uid);
  EBookClient* client = eds.client(uid);
  // Besides the fields a card shows, this contact has a name prefix, a department, an address, a
  // note, a photo and a private EMAIL parameter. Most of these are checked again after the update.
  EContact* written = e_contact_new_from_vcard(
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jürgen Weiß\r\nN:Weiß;Jürgen;;Dr.;\r\nNICKNAME:Jü\r\n"
      "ORG:Müller\\, Söhne & Co;Sales\r\nTITLE:Chef\\nde cuisine\r\n"
      "EMAIL;X-EVOLUTION-UI-SLOT=1;TYPE=INTERNET,HOME:Juergen@Example.test\r\n"
      "EMAIL;TYPE=WORK:j.weiss@firm.test\r\nEMAIL:old@x.test\r\n"
      "TEL;TYPE=WORK,VOICE:+49 30 1234567\r\nTEL;TYPE=CELL:0170 1234567\r\n"
      "ADR;TYPE=HOME:;;Hauptstr. 1;Berlin;;10115;Germany\r\nNOTE:Kept as it is\r\n"
      "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
      "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\r\n"
      "END:VCARD\r\n");
  char* added = nullptr;
  GError* error = nullptr;
  ASSERT_TRUE(e_book_client_add_contact_sync(client, written, E_BOOK_OPERATION_FLAG_NONE, &added, nullptr, &error))
      << error->message;
  const std::string id = uid + "/" + added;
  g_free(added);
  g_object_unref(written);

  EContact* stored = fetch(client, id);
  ASSERT_NE(stored, nullptr);
  // The baseline is taken from the store and not from the text above, so the later comparison
  // holds whatever form the backend keeps the photo in.
  const auto photoBefore = entries(stored, EVC_PHOTO);
  ASSERT_EQ(photoBefore.size(), 1u);
  g_object_unref(stored);

  const auto card = book.contact(id);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->givenName, "Jürgen");
  EXPECT_EQ(card->familyName, "Weiß");
  EXPECT_EQ(card->nickname, "Jü");
  // Only the first part of ORG is the organization: the escaped comma belongs to it, while "Sales"
  // after the bare ";" is left out.
  EXPECT_EQ(card->organization, "Müller, Söhne & Co");
  EXPECT_EQ(card->jobTitle, "Chef\nde cuisine");
  // INTERNET is no label, so "INTERNET,HOME" reads as "home"; likewise VOICE is passed over in the
  // phone below.
  EXPECT_EQ(card->emails,
            (std::vector<ContactCard::Labeled>{
                {"home", "Juergen@Example.test"}, {"work", "j.weiss@firm.test"}, {std::nullopt, "old@x.test"}}));
  EXPECT_EQ(card->phones, (std::vector<ContactCard::Labeled>{{"work", "+49 30 1234567"}, {"mobile", "0170 1234567"}}));

  ContactChange change;
  change.nickname = "J";
  // The first address differs from a stored one only in case, so adding it relabels that entry
  // from "home" to "work" instead of making a second one. The other is new and goes to the end.
  change.addEmails = {{"work", "juergen@example.TEST"}, {"Gym", "gym@x.test"}};
  change.removeEmails = {"OLD@x.test"};
  // Phones match by number, not by punctuation: both spellings come down to +49301234567.
  change.removePhones = {"+49 (30) 123-4567"};
  const ContactCard updated = book.update(id, change);
  EXPECT_EQ(updated.emails,
            (std::vector<ContactCard::Labeled>{
                {"work", "Juergen@Example.test"}, {"work", "j.weiss@firm.test"}, {"gym", "gym@x.test"}}));
  EXPECT_EQ(book.contact(id), updated);

  EContact* contact = fetch(client, id);
  ASSERT_NE(contact, nullptr);
  EXPECT_EQ(field(contact, E_CONTACT_NICKNAME), "J");
  EXPECT_EQ(field(contact, E_CONTACT_NOTE), "Kept as it is");
  EXPECT_EQ(field(contact, E_CONTACT_FULL_NAME), "Jürgen Weiß");
  EXPECT_EQ(entries(contact, EVC_PHOTO), photoBefore);
  auto* address = static_cast<EContactAddress*>(e_contact_get(contact, E_CONTACT_ADDRESS_HOME));
  ASSERT_NE(address, nullptr);
  EXPECT_STREQ(address->locality, "Berlin");
  e_contact_address_free(address);
  auto* name = static_cast<EContactName*>(e_contact_get(contact, E_CONTACT_NAME));
  EXPECT_STREQ(name->prefixes, "Dr.");
  e_contact_name_free(name);
  // The relabelled entry is the stored one: its own text and its other parameters stay.
  const auto emails = entries(contact, EVC_EMAIL);
  // Three stored addresses, one removed, one relabelled in place and one added make three.
  ASSERT_EQ(emails.size(), 3u);
  EXPECT_EQ(emails[0], (std::pair<std::string, std::string>{"Juergen@Example.test", "WORK"}));
  EXPECT_EQ(emails[1], (std::pair<std::string, std::string>{"j.weiss@firm.test", "WORK"}));
  EXPECT_EQ(emails[2], (std::pair<std::string, std::string>{"gym@x.test", "gym"}));
  // entries() gives only values and types, so the attribute itself is looked up to reach its other
  // parameters.
  GList* first = nullptr;
  for (GList* item = e_vcard_get_attributes(E_VCARD(contact)); item; item = item->next)
    if (g_ascii_strcasecmp(e_vcard_attribute_get_name(static_cast<EVCardAttribute*>(item->data)), "EMAIL") == 0) {
      first = item;
      break;
    }
  ASSERT_NE(first, nullptr);
  EXPECT_NE(e_vcard_attribute_get_param(static_cast<EVCardAttribute*>(first->data), "X-EVOLUTION-UI-SLOT"), nullptr);
  EXPECT_EQ(entries(contact, EVC_TEL), (std::vector<std::pair<std::string, std::string>>{{"0170 1234567", "CELL"}}));

  // A change made elsewhere shows at the next read.
  e_contact_set(contact, E_CONTACT_TITLE, "Sous-chef");
  // This write goes through the test's own client, so the book is not told of it directly; the
  // read below must not return the card it gave before.
  ASSERT_TRUE(e_book_client_modify_contact_sync(client, contact, E_BOOK_OPERATION_FLAG_NONE, nullptr, &error));
  g_object_unref(contact);
  EXPECT_EQ(book.contact(id)->jobTitle, "Sous-chef");
}

TEST_F(SystemContactBookTest, DeletedContactsAndUnknownIdsAreNotFound) {
  const std::string uid = eds.addBook("kestovar-delete", "Delete");
  waitForContainer(book, uid);
  ContactCard card;
  card.organization = "Gone Ltd";
  const ContactCard saved = book.create(card, uid);
  book.remove(saved.id);
  // Asks the store itself, since the book's own answers could come from what it remembers.
  EXPECT_EQ(fetch(eds.client(uid), saved.id), nullptr);
  EXPECT_EQ(book.contact(saved.id), std::nullopt);
  EXPECT_TRUE(book.contactIds(uid).empty());
  // The ids are a removed contact, an unknown contact in a real book, an unknown book, an id
  // without a slash, and one with quotes and brackets. Those have a meaning in the address book's
  // query expressions, so the last id must be taken as plain text.
  for (const std::string& id :
       {saved.id, uid + "/no-such-contact", std::string("no-such-book/x"), std::string("x"), uid + "/\") (or #t \""}) {
    EXPECT_EQ(book.contact(id), std::nullopt) << id;
    // EXPECT_THROW checks just the type; catching by hand also allows the error's value and
    // message to be compared.
    try {
      book.remove(id);
      ADD_FAILURE() << "removed " << id;
    } catch (const ContactBookError& error) {
      EXPECT_EQ(error, ContactBookError::notFound(id));
      EXPECT_EQ(std::string(error.what()), "There is no contact with id " + id + ".");
    }
    ContactChange change;
    change.nickname = "x";
    EXPECT_THROW(book.update(id, change), ContactBookError) << id;
  }
}

TEST_F(SystemContactBookTest, RefusedCardsWriteNothing) {
  const std::string uid = eds.addBook("kestovar-refused", "Refused");
  waitForContainer(book, uid);
  // A middle name alone does not identify a contact, so create refuses the card.
  ContactCard nameless;
  nameless.middleName = "Marie";
  EXPECT_THROW(book.create(nameless, uid), ContactBookError);
  ContactCard badEmail;
  badEmail.givenName = "Ann";
  badEmail.emails = {{std::nullopt, "ann at x.test"}};
  EXPECT_THROW(book.create(badEmail, uid), ContactBookError);
  // Both refusals must come before anything is stored, or a partial contact would be listed here.
  EXPECT_TRUE(book.contactIds(uid).empty());

  // An address without a name is enough for a contact, so this card is accepted.
  ContactCard ann;
  ann.emails = {{std::nullopt, "ann@x.test"}};
  const ContactCard saved = book.create(ann, uid);
  EXPECT_EQ(saved.givenName, "");
  EXPECT_EQ(saved.emails, ann.emails);
  ContactChange change;
  // Taking away the one address would leave nothing to identify the contact by. The update is
  // refused as a whole and the stored card stays equal to the saved one.
  change.removeEmails = {"ann@x.test"};
  EXPECT_THROW(book.update(saved.id, change), ContactBookError);
  EXPECT_EQ(book.contact(saved.id), saved);
}

TEST_F(SystemContactBookTest, ContainersAreTheEnabledAddressBooksDefaultFirst) {
  eds.addBook("kestovar-google", "Google Contacts");
  eds.addBook("kestovar-family", "  Family\t");
  eds.addBook("kestovar-card", "Card");
  eds.addBook("kestovar-carddav", "Team", "carddav");
  waitForContainer(book, "kestovar-carddav");
  waitForContainer(book, "kestovar-card");
  const auto containers = book.containers();
  ASSERT_FALSE(containers.empty());
  EXPECT_TRUE(containers.front().isDefault);
  EXPECT_EQ(std::count_if(containers.begin(), containers.end(), [](const auto& c) { return c.isDefault; }), 1);
  // Returns a copy. A missing id yields an empty container, so the comparison fails too instead of
  // stopping the test.
  const auto find = [&](const std::string& id) {
    for (const auto& c : containers)
      if (c.id == id) return c;
    ADD_FAILURE() << "no container " << id;
    return ContactContainer{};
  };
  // The name can decide the icon: this book has the same local backend as the next two but gets
  // another symbol. Below, outer white space is trimmed, the name "Card" is replaced by a general
  // one, and the carddav backend has its own icon.
  EXPECT_EQ(find("kestovar-google"), (ContactContainer{"kestovar-google", "Google Contacts", "g.circle", false}));
  EXPECT_EQ(find("kestovar-family"), (ContactContainer{"kestovar-family", "Family", "laptopcomputer", false}));
  EXPECT_EQ(find("kestovar-card"), (ContactContainer{"kestovar-card", "On This Computer", "laptopcomputer", false}));
  EXPECT_EQ(find("kestovar-carddav"), (ContactContainer{"kestovar-carddav", "Team", "person.2", false}));
  // The default comes first whatever its name, so the order is checked from the second container
  // on: i = 2 compares entries 1 and 2. Equal names are allowed.
  for (std::size_t i = 2; i < containers.size(); ++i) EXPECT_LE(containers[i - 1].name, containers[i].name);
}

TEST_F(SystemContactBookTest, HostileCardsAreReadBoundedAndWrittenBackWhole) {
  const std::string uid = eds.addBook("kestovar-hostile", "Hostile");
  waitForContainer(book, uid);
  EBookClient* client = eds.client(uid);
  constexpr int emailCount = 3000;
  // The name, the number of addresses and the phone below are each meant to exceed the book's
  // limits; the size checks further down hold only while they do.
  const std::string longName(200000, 'n');
  std::string vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:x\r\nN:Family;" + longName + ";;;\r\n";
  for (int i = 0; i < emailCount; ++i) vcard += "EMAIL:a" + std::to_string(i) + "@x.test\r\n";
  vcard += "TEL:" + std::string(5000, '1') + "\r\nEND:VCARD\r\n";
  EContact* written = e_contact_new_from_vcard(vcard.c_str());
  char* added = nullptr;
  GError* error = nullptr;
  ASSERT_TRUE(e_book_client_add_contact_sync(client, written, E_BOOK_OPERATION_FLAG_NONE, &added, nullptr, &error));
  const std::string id = uid + "/" + added;
  g_free(added);
  g_object_unref(written);

  // Expected sizes come from default limits, matching the default-constructed book, so the test
  // follows if those numbers change.
  const SystemContactBook::Limits limits;
  const auto card = book.contact(id);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->givenName.size(), limits.textBytes);
  EXPECT_EQ(card->emails.size(), limits.entries);
  EXPECT_EQ(card->phones.front().value.size(), limits.entryBytes);
  bool listed = false;
  // The listing must cut a contact exactly as the single read does, or the two cards would differ.
  for (const auto& c : book.contacts()) listed = listed || c == *card;
  EXPECT_TRUE(listed);

  // A change of what the card shows leaves the rest of the stored contact whole.
  ContactChange change;
  change.jobTitle = "Tester";
  change.removeEmails = {"a0@x.test"};
  const ContactCard updated = book.update(id, change);
  EXPECT_EQ(updated.emails.front().value, "a1@x.test");
  EContact* contact = fetch(client, id);
  ASSERT_NE(contact, nullptr);
  // 3000 addresses less the removed one leave 2999 in the store, although the card shows no more
  // than its limit. Writing the cut card back would lose the rest, and would shorten the phone and
  // name checked next.
  EXPECT_EQ(entries(contact, EVC_EMAIL).size(), static_cast<std::size_t>(emailCount - 1));
  EXPECT_EQ(entries(contact, EVC_TEL).front().first.size(), 5000u);
  EXPECT_EQ(field(contact, E_CONTACT_GIVEN_NAME), longName);
  EXPECT_EQ(field(contact, E_CONTACT_TITLE), "Tester");
  g_object_unref(contact);
}

// A plain TEST, without the fixture, because SetUp demands the private bus and an authorised book.
TEST(SystemContactBookWithoutBus, HasNoAccessAndListsNoContainers) {
  SystemContactBook book;
  EXPECT_FALSE(book.isAuthorized());
  EXPECT_FALSE(book.requestAccess());
  try {
    book.contacts();
    FAIL() << "listed contacts without access";
  } catch (const ContactBookError& error) {
    EXPECT_EQ(error, ContactBookError::noAccess());
  }
  // Without access a read throws; an absent result is kept for a contact that was looked for and
  // not found.
  EXPECT_THROW(book.contact("a/b"), ContactBookError);
  ContactCard card;
  card.givenName = "Ann";
  EXPECT_THROW(book.create(card), ContactBookError);
  EXPECT_THROW(book.update("a/b", ContactChange{}), ContactBookError);
  EXPECT_THROW(book.remove("a/b"), ContactBookError);
  // Containers and contact ids are the exceptions: without access they are empty instead of
  // throwing.
  EXPECT_TRUE(book.containers().empty());
  EXPECT_TRUE(book.contactIds("system-address-book").empty());
}

}  // namespace
}  // namespace quenvale
