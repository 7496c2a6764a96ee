#pragma once
// A record engine over a folder that the user's own file sync (Syncthing, a network share, a
// cloud drive) carries between machines: one JSON file per record under a folder per zone, each
// version with a fresh change tag. Saves check the version they replace, so a stale machine gets
// "server record changed" and the newer record instead of overwriting it; deletions are found by
// comparing the folder with the state of the last fetch. Every read and write of the folder holds
// an exclusive lock on its ".lock" file, so processes sharing one folder see whole records and
// converge.
//
// Sync through it stays off until a folder is configured.

#include <filesystem>
#include <mutex>

#include "core/accounts/cloud_engine.hpp"

namespace quenvale::cloud {

class FolderCloudEngine final : public Engine {
 public:
  FolderCloudEngine(std::filesystem::path folder, const std::optional<std::string>& state, EngineDelegate& delegate);

  /// An engine factory over `folder`.
  static EngineFactory factory(std::filesystem::path folder);

  void addPendingRecordZoneChanges(const std::vector<PendingRecordZoneChange>& changes) override;
  void addPendingDatabaseChanges(const std::vector<PendingDatabaseChange>& changes) override;
  std::vector<PendingRecordZoneChange> pendingRecordZoneChanges() const override;
  asio::awaitable<void> fetchChanges() override;

  /// Upper bound on the size of one record file; larger files are skipped.
  static constexpr std::uintmax_t maximumRecordBytes = 4 * 1024 * 1024;

 private:
  struct Known {
    std::string changeTag;
    std::string recordType;
  };
  asio::awaitable<void> send();
  asio::awaitable<void> fetch();
  std::string serializedState() const;

  std::filesystem::path folder_;
  EngineDelegate& delegate_;
  mutable std::mutex mutex_;
  std::vector<PendingRecordZoneChange> pending_;
  std::vector<PendingDatabaseChange> pendingDatabase_;
  std::map<RecordID, Known> known_;
};

}  // namespace quenvale::cloud
