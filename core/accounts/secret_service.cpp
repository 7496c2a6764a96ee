// The Secret Service backend (libsecret). Every item carries four attributes: "service" and
// "account" (the key), "keychain" ("dataProtection" or "legacy") and "synchronizable" ("1" or
// "0"). Replacing an item's secret rewrites it with its own attributes, so the synchronisable
// mark of an existing item never changes.

#include <libsecret/secret.h>

#include "core/accounts/secret_backend.hpp"

namespace quenvale {

namespace {

// The static is built once and outlives every call. With SECRET_SCHEMA_NONE libsecret matches the
// schema name as well as the attributes, so renaming the schema would hide the items already
// stored. The null entry ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema value = {"com.brennacott.kestovar.Secret",
                                     SECRET_SCHEMA_NONE,
                                     {
                                         {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"keychain", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     },
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

// These words are stored with the items, so changing one would cut off everything saved under it.
const char* keychainName(SecretKeychain keychain) {
  return keychain == SecretKeychain::legacy ? "legacy" : "dataProtection";
}

// Owns its table and frees keys and values with g_free, which is why set duplicates both, literals
// included. Setting a key again replaces its earlier value.
struct HashTable {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  ~HashTable() { g_hash_table_unref(table); }
  void set(const char* key, const std::string& value) {
    g_hash_table_insert(table, g_strdup(key), g_strdup(value.c_str()));
  }
};

// An attribute left out of the table matches any value. A query without an account and with
// SyncMatch::local therefore sets service, keychain and synchronizable "0", and finds the local
// items of every account of that service.
void fill(HashTable& attributes, const SecretQuery& query) {
  attributes.set("service", query.service);
  if (query.account) attributes.set("account", *query.account);
  attributes.set("keychain", keychainName(query.keychain));
  if (query.sync == SyncMatch::synchronizable) attributes.set("synchronizable", "1");
  if (query.sync == SyncMatch::local) attributes.set("synchronizable", "0");
}

// Takes ownership of the error and frees it after copying its text. Errors of libsecret's own
// domain become refused; others, such as a failed bus connection, become notAvailable. A null
// error is accepted and gives notAvailable with an empty message.
SecretStatus failure(GError* error) {
  SecretStatus status;
  status.code = SecretStatus::notAvailable;
  if (error) {
    if (error->domain == SECRET_ERROR) status.code = SecretStatus::refused;
    status.message = error->message;
    g_error_free(error);
  }
  return status;
}

// Copies the value out, so the result stays valid after the table is released; a missing attribute
// reads as an empty string.
std::string text(GHashTable* attributes, const char* key) {
  auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, key));
  return value ? value : "";
}

class SecretServiceBackend final : public SecretBackend {
 public:
  SecretStatus find(const SecretQuery& query, std::string& data) override {
    HashTable attributes;
    fill(attributes, query);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attributes.table, nullptr, &error);
    // A null value comes back both on failure and when nothing matches, so the error has to be
    // looked at first.
    if (error) return failure(error);
    if (!value) return {SecretStatus::itemNotFound, ""};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to the value and must be copied before the unref. Passing the length keeps
    // zero bytes inside the secret.
    data.assign(bytes, length);
    secret_value_unref(value);
    return {};
  }

  // Storing alone would create an item that is missing, so the matches are searched first and each
  // is then written back under its own attributes. The first failure ends the loop, and items
  // already rewritten keep the new data.
  SecretStatus update(const SecretQuery& query, const std::string& data) override {
    std::vector<SecretItemAttributes> found;
    if (auto status = search(query, found); !status.ok()) return status;
    if (found.empty()) return {SecretStatus::itemNotFound, ""};
    for (const auto& item : found)
      if (auto status = store(item, query.keychain, data); !status.ok()) return status;
    return {};
  }

  SecretStatus add(const SecretItemAttributes& item, SecretKeychain keychain, const std::string& data) override {
    std::vector<SecretItemAttributes> found;
    // The mark is part of an item's identity here: a synchronizable item can be added beside a
    // local one of the same service and account, because the query for "1" does not match "0".
    SecretQuery exact{item.service, item.account, keychain,
                      item.synchronizable ? SyncMatch::synchronizable : SyncMatch::local};
    if (auto status = search(exact, found); !status.ok()) return status;
    if (!found.empty()) return {SecretStatus::duplicateItem, ""};
    return store(item, keychain, data);
  }

  SecretStatus remove(const SecretQuery& query) override {
    HashTable attributes;
    fill(attributes, query);
    GError* error = nullptr;
    // False without an error means that nothing was removed, which is reported as itemNotFound.
    gboolean removed = secret_password_clearv_sync(schema(), attributes.table, nullptr, &error);
    if (error) return failure(error);
    return removed ? SecretStatus{} : SecretStatus{SecretStatus::itemNotFound, ""};
  }

  SecretStatus list(SecretKeychain keychain, std::vector<SecretItemAttributes>& items) override {
    HashTable attributes;
    // The table is built by hand because fill would also set a service and narrow the listing.
    attributes.set("keychain", keychainName(keychain));
    return searchTable(attributes, items);
  }

 private:
  SecretStatus search(const SecretQuery& query, std::vector<SecretItemAttributes>& items) {
    HashTable attributes;
    fill(attributes, query);
    return searchTable(attributes, items);
  }

  SecretStatus searchTable(HashTable& attributes, std::vector<SecretItemAttributes>& items) {
    // Cleared before the search, so a failed call leaves no items of an earlier one behind.
    items.clear();
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL libsecret returns one match at most. SECRET_SEARCH_UNLOCK may
    // prompt the user and block until the prompt is answered. The secrets themselves are not
    // loaded, as only attributes are read.
    GList* found = secret_password_searchv_sync(
        schema(), attributes.table, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
        &error);
    if (error) return failure(error);
    for (GList* l = found; l; l = l->next) {
      GHashTable* itemAttributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
      if (!itemAttributes) continue;
      items.push_back(SecretItemAttributes{text(itemAttributes, "service"), text(itemAttributes, "account"),
                                           text(itemAttributes, "synchronizable") == "1"});
      g_hash_table_unref(itemAttributes);
    }
    // The list owns a reference to each item, so both the items and the list cells are released.
    g_list_free_full(found, g_object_unref);
    return {};
  }

  // Shared by add and update: libsecret replaces an item whose attributes are the same and creates
  // one otherwise. The duplicate check therefore has to happen in add, before this call.
  SecretStatus store(const SecretItemAttributes& item, SecretKeychain keychain, const std::string& data) {
    HashTable attributes;
    attributes.set("service", item.service);
    attributes.set("account", item.account);
    attributes.set("keychain", keychainName(keychain));
    attributes.set("synchronizable", item.synchronizable ? "1" : "0");
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    std::string label = item.service + " " + item.account;
    GError* error = nullptr;
    gboolean stored = secret_password_storev_binary_sync(schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                         label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    // A false result without an error is also treated as a failure, which failure accepts as null.
    if (error || !stored) return failure(error);
    return {};
  }
};

}  // namespace

std::shared_ptr<SecretBackend> makeSecretServiceBackend() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace quenvale
