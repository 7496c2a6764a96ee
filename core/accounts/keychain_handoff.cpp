/*
 * Passes stored secrets from one build to another through a JSON file. run compares the build's
 * team with the maker's: a match exports the secrets under the service prefix, another team
 * imports them and then removes the file. An exporting run also registers its file and backend, so
 * that refreshExport can repeat the export later until unregisterExport clears them. Failures
 * inside run and refreshExport do not reach the caller as standard exceptions.
 */
#include "core/accounts/keychain_handoff.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/accounts/credential_store.hpp"
#include "core/accounts/url_text.hpp"
#include "core/support/crypto.hpp"
#include "core/support/data_folder.hpp"
#include "core/support/unicode_text.hpp"

#ifndef KESTOVAR_MAKER_TEAM_ID
#define KESTOVAR_MAKER_TEAM_ID ""
#endif
#ifndef KESTOVAR_TEAM_ID
#define KESTOVAR_TEAM_ID ""
#endif
#ifndef KESTOVAR_KEYCHAIN_HANDOFF
#define KESTOVAR_KEYCHAIN_HANDOFF 0
#endif

namespace quenvale {

namespace {

// Shared by run, refreshExport and unregisterExport. Both values are set and cleared together
// under the mutex.
struct Registration {
  std::mutex mutex;
  std::optional<std::filesystem::path> file;
  std::shared_ptr<SecretBackend> backend;
};

// A local static is built on first use, and the language makes that safe when several threads
// arrive at once.
Registration& registration() {
  static Registration value;
  return value;
}

// substr stops at the end of the text, so a text shorter than the prefix compares unequal instead
// of throwing.
bool hasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::optional<std::string> readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

// Writes the bytes to a new file beside the target (0600 from its creation, so no other user
// can open it in between) and renames it over the target.
void writeAtomically(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::path temporary = file;
  temporary += "." + randomUUIDString() + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::filesystem::filesystem_error("create", temporary, std::error_code(errno, std::generic_category()));
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write may take fewer bytes than offered. If it takes 60 of 100, the next round starts at
    // byte 60 and offers the remaining 40.
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      // A signal interrupted the call before it wrote anything, so the same bytes are tried again.
      if (errno == EINTR) continue;
      // errno is saved first because close and unlink may change it.
      auto code = std::error_code(errno, std::generic_category());
      ::close(fd);
      ::unlink(temporary.c_str());
      throw std::filesystem::filesystem_error("write", temporary, code);
    }
    written += static_cast<std::size_t>(n);
  }
  bool synced = ::fsync(fd) == 0;
  // Taken before close can change errno; it has a meaning only when the sync failed.
  auto code = std::error_code(errno, std::generic_category());
  ::close(fd);
  if (!synced) {
    ::unlink(temporary.c_str());
    throw std::filesystem::filesystem_error("sync", temporary, code);
  }
  // The mode is asked for once more in case the process umask or an ACL widened it.
  std::filesystem::permissions(temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  std::error_code renameError;
  // The form with an error code does not throw, which leaves room to delete the temporary file
  // first.
  std::filesystem::rename(temporary, file, renameError);
  if (renameError) {
    ::unlink(temporary.c_str());
    throw std::filesystem::filesystem_error("rename", temporary, file, renameError);
  }
}

// Secrets may hold bytes that are not UTF-8, which the JSON library refuses to write, hence the
// Base64. Object keys come out sorted, so equal items in equal order give equal bytes, and
// exportItems relies on that.
std::string encode(const std::vector<KeychainHandoff::Item>& items) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& item : items) {
    auto bytes = reinterpret_cast<const std::uint8_t*>(item.secret.data());
    array.push_back({{"service", item.service},
                     {"account", item.account},
                     {"synchronizes", item.synchronizes},
                     {"secret", urltext::base64(bytes, item.secret.size())}});
  }
  return array.dump();
}

// One malformed entry rejects the whole list, so importItems either sees every entry or stores
// nothing and leaves the file where it is.
std::optional<std::vector<KeychainHandoff::Item>> decode(const std::string& bytes) {
  nlohmann::json array = nlohmann::json::parse(bytes, nullptr, false);
  if (!array.is_array()) return std::nullopt;
  std::vector<KeychainHandoff::Item> items;
  for (const auto& object : array) {
    if (!object.is_object()) return std::nullopt;
    auto service = object.find("service"), account = object.find("account");
    auto synchronizes = object.find("synchronizes"), secret = object.find("secret");
    if (service == object.end() || !service->is_string() || account == object.end() || !account->is_string() ||
        synchronizes == object.end() || !synchronizes->is_boolean() || secret == object.end() || !secret->is_string())
      return std::nullopt;
    auto data = urltext::base64Decoded(secret->get<std::string>());
    if (!data) return std::nullopt;
    items.push_back({service->get<std::string>(), account->get<std::string>(), synchronizes->get<bool>(), *data});
  }
  return items;
}

KeychainHandoff::Outcome importItems(const std::filesystem::path& file, const std::shared_ptr<SecretBackend>& backend) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return KeychainHandoff::Outcome::nothing();
  auto bytes = readFile(file);
  if (!bytes) return KeychainHandoff::Outcome::nothing();
  auto items = decode(*bytes);
  if (!items) return KeychainHandoff::Outcome::nothing();
  int count = 0;
  bool failed = false;
  for (const auto& item : *items) {
    // The file's content is not taken at its word: entries outside the service prefix are passed
    // over.
    if (!hasPrefix(item.service, KeychainHandoff::servicePrefix)) continue;
    CredentialStore store(item.service, true, item.synchronizes, backend);
    try {
      // A secret already in the store wins over the one in the file and is not counted.
      if (store.secret(item.account)) continue;
    } catch (const CredentialStore::Failure&) {
      // A failed read counts as no secret.
    }
    try {
      std::string text =
          unicode::isValidUtf8(item.secret) ? item.secret : unicode::toUtf8(unicode::toUtf32(item.secret));
      store.save(text, item.account);
      ++count;
    } catch (const CredentialStore::Failure&) {
      // The other items are still tried. Suppose one of three is already present, one is saved and
      // one fails: the count is 1 and the file stays. The next run skips the first two and tries
      // the third again.
      failed = true;
    }
  }
  if (!failed) std::filesystem::remove(file, error);
  return {KeychainHandoff::Outcome::Kind::imported, count};
}

}  // namespace

std::filesystem::path KeychainHandoff::defaultFile() { return userDataHome() / fileName; }

std::string KeychainHandoff::makerTeamIdentifier() { return KESTOVAR_MAKER_TEAM_ID; }

std::optional<std::string> KeychainHandoff::buildTeamIdentifier() {
  std::string team = KESTOVAR_TEAM_ID;
  if (team.empty()) return std::nullopt;
  return team;
}

bool KeychainHandoff::buildExportEnabled() { return KESTOVAR_KEYCHAIN_HANDOFF != 0; }

// Returns the number of items the file now stands for, also when it did not need rewriting. A
// failed listing throws before the file is touched.
int KeychainHandoff::exportItems(const std::filesystem::path& file, SecretBackend& backend) {
  std::vector<SecretItemAttributes> listed;
  SecretStatus status = backend.list(SecretKeychain::dataProtection, listed);
  // An empty keychain is no failure; it leads to the removal of an old file below.
  if (status.code == SecretStatus::itemNotFound)
    listed.clear();
  else if (!status.ok())
    throw CredentialStore::Failure(status);

  // The deleter does nothing because the caller owns the backend, so nothing made from this
  // pointer may outlive the call.
  std::shared_ptr<SecretBackend> shared(&backend, [](SecretBackend*) {});
  std::vector<Item> items;
  for (const auto& attributes : listed) {
    if (!hasPrefix(attributes.service, servicePrefix) || attributes.account.empty()) continue;
    std::optional<std::string> secret;
    try {
      secret = CredentialStore(attributes.service, true, attributes.synchronizable, shared).secret(attributes.account);
    } catch (const CredentialStore::Failure&) {
      // An item that cannot be read is left out and the others are still exported.
      continue;
    }
    if (!secret) continue;
    items.push_back({attributes.service, attributes.account, attributes.synchronizable, *secret});
  }
  // Sorting makes the bytes independent of the backend's listing order, and it brings duplicates
  // together, since unique compares neighbours only.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return std::tie(a.service, a.account) < std::tie(b.service, b.account);
  });
  // A backend may list one item twice (the same key local and synchronisable is one entry each).
  items.erase(std::unique(items.begin(), items.end()), items.end());
  // With nothing left to hand over, an earlier export must not stay behind with old secrets.
  if (items.empty()) {
    std::error_code error;
    std::filesystem::remove(file, error);
    return 0;
  }
  std::string bytes = encode(items);
  // Unchanged content is not written again.
  if (auto existing = readFile(file); existing && *existing == bytes) return static_cast<int>(items.size());
  writeAtomically(file, bytes);
  return static_cast<int>(items.size());
}

KeychainHandoff::Outcome KeychainHandoff::run(const std::optional<std::string>& team, bool exportEnabled,
                                              const std::filesystem::path& file, std::shared_ptr<SecretBackend> backend,
                                              const std::string& makerTeam) {
  try {
    // A team text that begins with "$(" counts as no team, as does an absent or empty one.
    if (!team || team->empty() || hasPrefix(*team, "$(")) return Outcome::nothing();
    // An empty maker team matches no build, so such a run goes on to the import.
    if (!makerTeam.empty() && *team == makerTeam) {
      // The maker's own build does not import, even with its export switched off.
      if (!exportEnabled) return Outcome::nothing();
      {
        // Registering comes before the export, so refreshExport can try again even if this first
        // attempt fails. The block ends the lock before the slower export begins.
        auto& r = registration();
        std::lock_guard lock(r.mutex);
        r.file = file;
        r.backend = backend;
      }
      try {
        return {Outcome::Kind::exported, exportItems(file, *backend)};
      } catch (const std::exception&) {
        return Outcome::nothing();
      }
    }
    return importItems(file, backend);
  } catch (const std::exception&) {
    return Outcome::nothing();
  }
}

void KeychainHandoff::refreshExport() {
  std::optional<std::filesystem::path> file;
  std::shared_ptr<SecretBackend> backend;
  {
    // The pair is copied under the lock and used without it. The copied pointer keeps the backend
    // alive if unregisterExport runs meanwhile.
    auto& r = registration();
    std::lock_guard lock(r.mutex);
    file = r.file;
    backend = r.backend;
  }
  // Nothing is registered until run has taken the export path, and until then this call does
  // nothing.
  if (!file || !backend) return;
  try {
    exportItems(*file, *backend);
  } catch (...) {
  }
}

// Later refreshes do nothing, but one that has already copied the pair still finishes its export.
// The file itself is left in place.
void KeychainHandoff::unregisterExport() {
  auto& r = registration();
  std::lock_guard lock(r.mutex);
  r.file.reset();
  r.backend.reset();
}

}  // namespace quenvale
