#include "core/contacts/system_contact_book.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <libebook/libebook.h>

#include "core/contacts/contact_vcard.hpp"
#include "core/eds/dispatched_context.hpp"

#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

using vcard::attributesNamed;
using vcard::attributeValue;
using vcard::cardFrom;
using vcard::cardLabel;

constexpr const char* addressBookService = "org.gnome.evolution.dataserver.AddressBook10";
constexpr const char* registryService = "org.gnome.evolution.dataserver.Sources5";
/// How long a service may take to start when the bus activates it.
constexpr int serviceStartMilliseconds = 20000;

template <class T>
struct Unref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
};

[[noreturn]] void throwStoreError(GError* error) {
  if (!error) throw ContactStoreError("", 0, "The contact store failed.");
  throw ContactStoreError(g_quark_to_string(error->domain), error->code, error->message);
}

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

std::string text(const char* value) { return value ? value : ""; }

/// The "all contacts" expression, built by the query functions like every other one.
std::string allContactsQuery() {
  EBookQuery* query = e_book_query_any_field_contains("");
  GText sexp(e_book_query_to_string(query));
  e_book_query_unref(query);
  return sexp.get();
}

bool pingService(GDBusConnection* bus, const char* name) {
  ErrorHolder error;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, serviceStartMilliseconds, nullptr, error.out());
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

void setTypeLabel(EVCardAttribute* attribute, const std::optional<std::string>& label) {
  e_vcard_attribute_remove_param(attribute, EVC_TYPE);
  if (label)
    e_vcard_attribute_add_param_with_value(attribute, e_vcard_attribute_param_new(EVC_TYPE),
                                           SystemContactBook::storeLabel(*label).c_str());
}

/// Sets the contact's entries of one kind to the card's, matching stored entries by `key` of
/// what the card showed of them: a matched entry keeps its identity and its own text and gets
/// the card's label when one is given; stored entries past what the card could show stay as
/// they are; the others are dropped.
template <class Key>
void writeEntries(EContact* contact, const char* name, const std::vector<ContactCard::Labeled>& entries,
                  const SystemContactBook::Limits& limits, Key key) {
  const std::vector<EVCardAttribute*> stored = attributesNamed(contact, name);
  std::vector<std::string> storedKeys;
  for (std::size_t i = 0; i < stored.size() && i < limits.entries; ++i)
    storedKeys.push_back(key(attributeValue(stored[i], limits.entryBytes)));
  std::vector<EVCardAttribute*> result;
  for (const auto& entry : entries) {
    const std::string wanted = key(entry.value);
    auto found = std::find(storedKeys.begin(), storedKeys.end(), wanted);
    if (found == storedKeys.end()) {
      EVCardAttribute* attribute = e_vcard_attribute_new(nullptr, name);
      setTypeLabel(attribute, entry.label);
      e_vcard_attribute_add_value(attribute, entry.value.c_str());
      result.push_back(attribute);
      continue;
    }
    EVCardAttribute* attribute = e_vcard_attribute_copy(stored[found - storedKeys.begin()]);
    if (entry.label && cardLabel(attribute) != entry.label) setTypeLabel(attribute, entry.label);
    result.push_back(attribute);
  }
  for (std::size_t i = limits.entries; i < stored.size(); ++i) result.push_back(e_vcard_attribute_copy(stored[i]));
  e_vcard_remove_attributes(E_VCARD(contact), nullptr, name);
  for (EVCardAttribute* attribute : result) e_vcard_append_attribute(E_VCARD(contact), attribute);
}

void setText(EContact* contact, EContactField field, const std::string& value) {
  e_contact_set(contact, field, value.empty() ? nullptr : value.c_str());
}

/// Writes `card` into `contact`, whose card as read is `before` (an empty card for a new one).
/// Only what differs from `before` is written, so texts the card showed cut stay whole.
void write(const ContactCard& card, const ContactCard& before, EContact* contact,
           const SystemContactBook::Limits& limits) {
  const bool namesChanged = card.givenName != before.givenName || card.middleName != before.middleName ||
                            card.familyName != before.familyName;
  if (namesChanged) {
    EContactName* name = static_cast<EContactName*>(e_contact_get(contact, E_CONTACT_NAME));
    if (!name) name = e_contact_name_new();
    g_free(name->given);
    g_free(name->additional);
    g_free(name->family);
    name->given = g_strdup(card.givenName.c_str());
    name->additional = g_strdup(card.middleName.c_str());
    name->family = g_strdup(card.familyName.c_str());
    e_contact_set(contact, E_CONTACT_NAME, name);
    e_contact_name_free(name);
  }
  if (card.nickname != before.nickname) setText(contact, E_CONTACT_NICKNAME, card.nickname);
  if (card.organization != before.organization) setText(contact, E_CONTACT_ORG, card.organization);
  if (card.jobTitle != before.jobTitle) setText(contact, E_CONTACT_TITLE, card.jobTitle);
  // Other programs show the formatted name; keep it in step with what this card shows. It is
  // written as a plain attribute: setting it as a contact field would also make a structured
  // name out of it when the contact has none, and an address would come back as a given name.
  if (namesChanged || card.organization != before.organization || !e_contact_get_const(contact, E_CONTACT_FULL_NAME)) {
    e_vcard_remove_attributes(E_VCARD(contact), nullptr, EVC_FN);
    EVCardAttribute* fullName = e_vcard_attribute_new(nullptr, EVC_FN);
    e_vcard_attribute_add_value(fullName, card.displayName().c_str());
    e_vcard_append_attribute(E_VCARD(contact), fullName);
  }
  writeEntries(contact, EVC_EMAIL, card.emails, limits, [](std::string_view v) { return unicode::lowercased(v); });
  writeEntries(contact, EVC_TEL, card.phones, limits, [](std::string_view v) { return phoneDigits(v); });
}

std::pair<std::string, std::string> splitId(const std::string& id) {
  const auto slash = id.find('/');
  if (slash == std::string::npos) return {};
  return {id.substr(0, slash), id.substr(slash + 1)};
}

}  // namespace

// The registry and the connected books, kept for the life of the book. The books' signals go to a
// context of their own, drained before each use. The registry's go to one dispatched by a thread of
// its own (dispatched_context.hpp): the registry is one per program, and the calendar store hears
// through it of changes made elsewhere, when no contact is asked for.
struct SystemContactBook::Session {
  std::mutex mutex;
  GMainContext* context = g_main_context_new();
  DispatchedContext registryContext;
  Ref<ESourceRegistry> registry;
  std::map<std::string, Ref<EBookClient>> clients;

  ~Session() {
    clients.clear();
    registryContext.stop();
    registry.reset();
    drain();
    g_main_context_unref(context);
  }

  void drain() {
    if (!g_main_context_acquire(context)) return;
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_release(context);
  }

  /// Under `mutex`.
  ESourceRegistry* sources() {
    if (!registry) {
      ErrorHolder error;
      registry.reset(
          registryContext.makeThenDispatch([&] { return e_source_registry_new_sync(nullptr, error.out()); }));
      if (!registry) throwStoreError(error.error);
    }
    drain();
    return registry.get();
  }

  /// Under `mutex`: the enabled address book with this UID, or nothing.
  Ref<ESource> addressBook(const std::string& uid) {
    Ref<ESource> source(e_source_registry_ref_source(sources(), uid.c_str()));
    if (!source || !e_source_has_extension(source.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK) ||
        !e_source_registry_check_enabled(registry.get(), source.get()))
      return nullptr;
    return source;
  }

  /// Under `mutex`: the connected client of an address book.
  EBookClient* client(ESource* source) {
    const std::string uid = e_source_get_uid(source);
    if (auto found = clients.find(uid); found != clients.end()) return found->second.get();
    ErrorHolder error;
    g_main_context_push_thread_default(context);
    // Wait as long as the backend takes to open: a bounded wait made every connect take the
    // whole bound.
    EClient* connected = e_book_client_connect_sync(source, static_cast<guint32>(-1), nullptr, error.out());
    g_main_context_pop_thread_default(context);
    if (!connected) throwStoreError(error.error);
    return clients.emplace(uid, Ref<EBookClient>(E_BOOK_CLIENT(connected))).first->second.get();
  }

  struct Stored {
    Ref<ESource> source;
    EBookClient* client = nullptr;
    Ref<EContact> contact;
  };
  /// Under `mutex`: the stored contact of a card id, with its book; notFound when there is none
  /// (the store's own error of the fetch is dropped).
  Stored stored(const std::string& id) {
    const auto [sourceUid, contactUid] = splitId(id);
    Stored out;
    if (!sourceUid.empty()) out.source = addressBook(sourceUid);
    if (!out.source || contactUid.empty()) throw ContactBookError::notFound(id);
    out.client = client(out.source.get());
    EContact* found = nullptr;
    ErrorHolder error;
    if (!e_book_client_get_contact_sync(out.client, contactUid.c_str(), &found, nullptr, error.out()))
      throw ContactBookError::notFound(id);
    out.contact.reset(found);
    return out;
  }

  /// Forgets a client after a failed call, so that the next call connects afresh (the backend
  /// may have gone away).
  void forget(ESource* source) { clients.erase(e_source_get_uid(source)); }

  /// Under `mutex`: the enabled address books, the default one first, then by name.
  std::vector<Ref<ESource>> addressBooks(std::string& defaultUid) {
    ESourceRegistry* registry = sources();
    Ref<ESource> fallback(e_source_registry_ref_default_address_book(registry));
    defaultUid = fallback ? e_source_get_uid(fallback.get()) : "";
    std::vector<Ref<ESource>> books;
    GList* list = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
    for (GList* item = list; item; item = item->next) books.emplace_back(E_SOURCE(item->data));
    g_list_free(list);
    std::stable_sort(books.begin(), books.end(), [&](const Ref<ESource>& a, const Ref<ESource>& b) {
      const bool aDefault = defaultUid == e_source_get_uid(a.get());
      const bool bDefault = defaultUid == e_source_get_uid(b.get());
      if (aDefault != bDefault) return aDefault;
      const int byName = g_strcmp0(e_source_get_display_name(a.get()), e_source_get_display_name(b.get()));
      if (byName != 0) return byName < 0;
      return g_strcmp0(e_source_get_uid(a.get()), e_source_get_uid(b.get())) < 0;
    });
    return books;
  }
};

SystemContactBook& SystemContactBook::shared() {
  static SystemContactBook book;
  return book;
}

SystemContactBook::SystemContactBook() : SystemContactBook(Limits{}) {}

SystemContactBook::SystemContactBook(Limits limits) : limits_(limits), session_(std::make_unique<Session>()) {}

SystemContactBook::~SystemContactBook() = default;

std::string SystemContactBook::storeLabel(const std::string& label) {
  const std::string lowered = unicode::lowercased(label);
  if (lowered == "cell") return "CELL";
  for (const auto& standard : vcard::standardLabels)
    if (lowered == standard.card) return standard.type;
  return lowered;
}

bool SystemContactBook::isAuthorized() const {
  ErrorHolder error;
  Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return false;
  return pingService(bus.get(), registryService) && pingService(bus.get(), addressBookService);
}

bool SystemContactBook::requestAccess() { return isAuthorized(); }

std::vector<ContactCard> SystemContactBook::contacts() const {
  if (!isAuthorized()) throw ContactBookError::noAccess();
  std::lock_guard guard(session_->mutex);
  std::string defaultUid;
  std::vector<ContactCard> cards;
  const std::string query = allContactsQuery();
  for (const auto& source : session_->addressBooks(defaultUid)) {
    EBookClient* client = session_->client(source.get());
    ErrorHolder error;
    GSList* found = nullptr;
    if (!e_book_client_get_contacts_sync(client, query.c_str(), &found, nullptr, error.out())) {
      session_->forget(source.get());
      throwStoreError(error.error);
    }
    const std::string uid = e_source_get_uid(source.get());
    for (GSList* item = found; item; item = item->next) {
      cards.push_back(cardFrom(E_CONTACT(item->data), uid, limits_));
      // Each vCard goes as soon as its card is made, so the whole book is never held twice.
      g_object_unref(item->data);
      item->data = nullptr;
    }
    g_slist_free(found);
  }
  return cards;
}

std::optional<ContactCard> SystemContactBook::contact(const std::string& id) const {
  if (!isAuthorized()) throw ContactBookError::noAccess();
  const auto [sourceUid, contactUid] = splitId(id);
  if (sourceUid.empty() || contactUid.empty()) return std::nullopt;
  std::lock_guard guard(session_->mutex);
  Ref<ESource> source = session_->addressBook(sourceUid);
  if (!source) return std::nullopt;
  EContact* found = nullptr;
  ErrorHolder error;
  if (!e_book_client_get_contact_sync(session_->client(source.get()), contactUid.c_str(), &found, nullptr, error.out()))
    return std::nullopt;
  Ref<EContact> contact(found);
  return cardFrom(contact.get(), sourceUid, limits_);
}

ContactCard SystemContactBook::create(const ContactCard& card) { return create(card, std::nullopt); }

ContactCard SystemContactBook::create(const ContactCard& card, const std::optional<std::string>& containerId) {
  if (!isAuthorized()) throw ContactBookError::noAccess();
  validateCard(card);
  std::lock_guard guard(session_->mutex);
  Ref<ESource> source;
  if (containerId) {
    source = session_->addressBook(*containerId);
    if (!source) throw ContactStoreError("", 0, "There is no address book with id " + *containerId + ".");
  } else {
    source.reset(e_source_registry_ref_default_address_book(session_->sources()));
    if (!source) throw ContactStoreError("", 0, "There is no default address book.");
  }
  Ref<EContact> contact(e_contact_new());
  write(card, ContactCard{}, contact.get(), limits_);
  EBookClient* client = session_->client(source.get());
  ErrorHolder error;
  char* addedUid = nullptr;
  if (!e_book_client_add_contact_sync(client, contact.get(), E_BOOK_OPERATION_FLAG_NONE, &addedUid, nullptr,
                                      error.out())) {
    session_->forget(source.get());
    throwStoreError(error.error);
  }
  GText uid(addedUid);
  e_contact_set(contact.get(), E_CONTACT_UID, uid.get());
  return cardFrom(contact.get(), e_source_get_uid(source.get()), limits_);
}

ContactCard SystemContactBook::update(const std::string& id, const ContactChange& change) {
  if (!isAuthorized()) throw ContactBookError::noAccess();
  std::lock_guard guard(session_->mutex);
  Session::Stored stored = session_->stored(id);
  const std::string sourceUid = e_source_get_uid(stored.source.get());
  const ContactCard before = cardFrom(stored.contact.get(), sourceUid, limits_);
  const ContactCard changed = change.applied(before);
  validateCard(changed);
  write(changed, before, stored.contact.get(), limits_);
  ErrorHolder error;
  if (!e_book_client_modify_contact_sync(stored.client, stored.contact.get(), E_BOOK_OPERATION_FLAG_NONE, nullptr,
                                         error.out())) {
    session_->forget(stored.source.get());
    throwStoreError(error.error);
  }
  return cardFrom(stored.contact.get(), sourceUid, limits_);
}

void SystemContactBook::remove(const std::string& id) {
  if (!isAuthorized()) throw ContactBookError::noAccess();
  std::lock_guard guard(session_->mutex);
  Session::Stored stored = session_->stored(id);
  ErrorHolder error;
  if (!e_book_client_remove_contact_by_uid_sync(stored.client, splitId(id).second.c_str(), E_BOOK_OPERATION_FLAG_NONE,
                                                nullptr, error.out())) {
    session_->forget(stored.source.get());
    throwStoreError(error.error);
  }
}

namespace {

enum class ContainerType { local, exchange, cardDAV, other };

ContainerType containerType(ESource* source) {
  auto* extension = E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_ADDRESS_BOOK));
  const std::string backend = text(e_source_backend_get_backend_name(extension));
  if (backend == "local") return ContainerType::local;
  if (backend == "ews" || backend == "mapi" || backend == "exchange") return ContainerType::exchange;
  if (backend == "carddav" || backend == "webdav") return ContainerType::cardDAV;
  return ContainerType::other;
}

ContactContainer containerFrom(ESource* source, const std::string& defaultUid) {
  ContactContainer container;
  container.id = e_source_get_uid(source);
  container.isDefault = container.id == defaultUid;
  std::string fallback;
  switch (containerType(source)) {
    case ContainerType::local:
      fallback = localized("On This Computer");
      container.icon = "laptopcomputer";
      break;
    case ContainerType::exchange:
      fallback = "Exchange";
      container.icon = "building.2";
      break;
    case ContainerType::cardDAV:
      // An address book on a CardDAV server, whichever server it is: nothing here says which.
      fallback = "CardDAV";
      container.icon = "person.2";
      break;
    case ContainerType::other:
      fallback = localized("Contacts");
      container.icon = "person.2";
      break;
  }
  std::string name = text(e_source_get_display_name(source));
  const auto first = name.find_first_not_of(" \t");
  name = first == std::string::npos ? "" : name.substr(first, name.find_last_not_of(" \t") - first + 1);
  container.name = name.empty() || name == "Card" ? fallback : name;
  const std::string folded = unicode::lowercased(container.name);
  if (folded.find("google") != std::string::npos || folded.find("gmail") != std::string::npos)
    container.icon = "g.circle";
  return container;
}

}  // namespace

std::vector<ContactContainer> SystemContactBook::containers() const {
  if (!isAuthorized()) return {};
  std::lock_guard guard(session_->mutex);
  std::string defaultUid;
  std::vector<ContactContainer> out;
  for (const auto& source : session_->addressBooks(defaultUid)) out.push_back(containerFrom(source.get(), defaultUid));
  std::stable_sort(out.begin(), out.end(), [](const ContactContainer& a, const ContactContainer& b) {
    if (a.isDefault != b.isDefault) return a.isDefault;
    return unicode::nfc(a.name) < unicode::nfc(b.name);
  });
  return out;
}

std::set<std::string> SystemContactBook::contactIds(const std::string& containerId) const {
  if (!isAuthorized()) return {};
  std::lock_guard guard(session_->mutex);
  Ref<ESource> source = session_->addressBook(containerId);
  if (!source) return {};
  GSList* uids = nullptr;
  ErrorHolder error;
  if (!e_book_client_get_contacts_uids_sync(session_->client(source.get()), allContactsQuery().c_str(), &uids, nullptr,
                                            error.out())) {
    session_->forget(source.get());
    throwStoreError(error.error);
  }
  std::set<std::string> ids;
  for (GSList* item = uids; item; item = item->next) ids.insert(containerId + "/" + static_cast<char*>(item->data));
  g_slist_free_full(uids, g_free);
  return ids;
}

}  // namespace quenvale
