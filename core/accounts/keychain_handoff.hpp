#pragma once
// The keychain hand-off: carries the application's credential items from the maker's own build
// to a build of any other team on the same machine, through one JSON file in the data folder.
//
// The maker's build (its team equal to the maker's team identifier) with the export switched
// on writes every item whose service begins with "com.brennacott.kestovar" into the file at
// start-up and rewrites it after every save and delete of a credential store. Any other build
// imports the items its own store lacks and deletes the file once all went in.
//
// The file holds the secrets in Base64, not encrypted: that is the point of the hand-off, and
// why it is written 0600, atomically, and only by a build that enables it. The team identifiers
// and the switch are build settings; a default build has none and never writes the file.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/accounts/secret_backend.hpp"

namespace quenvale {

class KeychainHandoff {
 public:
  static constexpr const char* fileName = "Pelwyn Keychain Handoff.json";
  static constexpr const char* servicePrefix = "com.brennacott.kestovar";

  struct Item {
    std::string service;
    std::string account;
    bool synchronizes = false;
    std::string secret;  ///< the UTF-8 bytes of the secret text
    bool operator==(const Item&) const = default;
  };

  struct Outcome {
    enum class Kind { exported, imported, nothing };
    Kind kind = Kind::nothing;
    int count = 0;
    bool operator==(const Outcome&) const = default;
    static Outcome nothing() { return {}; }
  };

  /// The maker's developer team identifier (build setting; empty when not set).
  static std::string makerTeamIdentifier();
  /// The hand-off file directly in the user's data folder ($XDG_DATA_HOME).
  static std::filesystem::path defaultFile();
  /// The running build's team (build setting), or nothing.
  static std::optional<std::string> buildTeamIdentifier();
  /// Whether the build enables the export (build setting, off by default).
  static bool buildExportEnabled();

  /// Decides the direction and exports or imports. Never throws.
  static Outcome run(const std::optional<std::string>& team, bool exportEnabled, const std::filesystem::path& file,
                     std::shared_ptr<SecretBackend> backend = defaultSecretBackend(),
                     const std::string& makerTeam = makerTeamIdentifier());

  /// Rewrites the registered export file, when there is one; swallows every failure. Called by
  /// credential stores after each save and each delete that removed an item.
  static void refreshExport();

  /// Forgets the registered export file (the process normally keeps it until it ends).
  static void unregisterExport();

  /// Writes every item of the backend's data-protection keychain under the service prefix into
  /// `file`; returns how many. Throws CredentialStore::Failure or std::filesystem errors.
  static int exportItems(const std::filesystem::path& file, SecretBackend& backend);
};

}  // namespace quenvale
