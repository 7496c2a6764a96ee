#pragma once
// The record engine under the account-list sync: a private record database of the user's that
// the engine keeps in step with the local store. The engine uploads the record changes marked as
// pending, downloads what other machines changed, keeps its own state (handed to the delegate as
// an opaque text to store) and calls back its delegate for every event and for the records of
// each upload batch.
//
// FolderCloudEngine keeps the records as files in a folder that the user's own file sync carries
// between machines; tests use a scripted engine. This header pulls in Asio.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/date.hpp"

namespace quenvale::cloud {

using Bytes = std::vector<std::uint8_t>;

struct RecordID {
  std::string zoneName;
  std::string recordName;
  auto operator<=>(const RecordID&) const = default;
};

using FieldValue = std::variant<std::string, std::int64_t, Date>;

/// Whole milliseconds since 1970: the form a date takes in a record file and in a deletion mark.
inline std::int64_t millis(Date date) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

struct Record {
  RecordID id;
  std::string recordType;
  std::map<std::string, FieldValue> fields;
  // System fields, kept by the engine.
  /// The version of the record on the server; absent for a record never saved.
  std::optional<std::string> changeTag;
  /// When the server stored this version.
  std::optional<Date> modifiedAt;

  const std::string* text(const std::string& field) const;
  const std::int64_t* integer(const std::string& field) const;
  const Date* date(const std::string& field) const;

  /// The system fields (type, ID, version), archived as bytes; fields are not part of them.
  Bytes archivedSystemFields() const;
  /// A record without fields from archived system fields; nothing when the bytes do not read.
  static std::optional<Record> restored(const Bytes& systemFields);
};

struct PendingRecordZoneChange {
  enum class Kind { save, deleteRecord };
  Kind kind;
  RecordID id;
  bool operator==(const PendingRecordZoneChange&) const = default;
};

/// The only database change the sync uses: saving its zone.
struct PendingDatabaseChange {
  std::string saveZone;
  bool operator==(const PendingDatabaseChange&) const = default;
};

/// The error codes of failed saves that the sync acts on.
namespace errorcode {
inline constexpr int unknownItem = 11;
inline constexpr int serverRecordChanged = 14;
inline constexpr int zoneNotFound = 26;
}  // namespace errorcode

struct StateUpdate {
  std::string serialization;
};
struct AccountChange {
  enum class Kind { signIn, signOut, switchAccounts };
  Kind kind;
};
struct Deletion {
  RecordID id;
  std::string recordType;
};
struct FetchedRecordZoneChanges {
  std::vector<Record> modifications;
  std::vector<Deletion> deletions;
};
struct FailedSave {
  Record record;
  int code = 0;
  std::string description;
  /// The server's version, for serverRecordChanged.
  std::optional<Record> serverRecord;
};
struct SentRecordZoneChanges {
  std::vector<Record> savedRecords;
  std::vector<FailedSave> failedSaves;
  std::vector<RecordID> deletedRecordIDs;
};
/// Anything else the engine reports (fetch started, sent database changes, ...).
struct OtherEvent {
  std::string name;
};

using Event = std::variant<StateUpdate, AccountChange, FetchedRecordZoneChanges, SentRecordZoneChanges, OtherEvent>;

/// The kind of an event and its counts, without record names or field values (those may name
/// the user's addresses).
std::string describe(const Event& event);

struct RecordZoneChangeBatch {
  std::vector<PendingRecordZoneChange> changes;
  /// The records of the saves; a save without a record here is passed over.
  std::map<RecordID, Record> records;
};

class Engine;

class EngineDelegate {
 public:
  virtual ~EngineDelegate() = default;
  /// `event` stays valid until the returned coroutine ends.
  virtual asio::awaitable<void> handleEvent(const Event& event, Engine& engine) = 0;
  /// The next upload batch among the engine's pending changes, or nothing.
  virtual asio::awaitable<std::optional<RecordZoneChangeBatch>> nextRecordZoneChangeBatch(Engine& engine) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual void addPendingRecordZoneChanges(const std::vector<PendingRecordZoneChange>& changes) = 0;
  virtual void addPendingDatabaseChanges(const std::vector<PendingDatabaseChange>& changes) = 0;
  virtual std::vector<PendingRecordZoneChange> pendingRecordZoneChanges() const = 0;
  /// Sends what is pending, then fetches every change of every zone, reporting through the
  /// delegate. Errors other than failed saves stay inside the engine.
  virtual asio::awaitable<void> fetchChanges() = 0;
};

/// Makes the engine of a sync: its saved state (absent on a first start) and its delegate, which
/// outlives it.
using EngineFactory =
    std::function<std::shared_ptr<Engine>(const std::optional<std::string>& state, EngineDelegate& delegate)>;

}  // namespace quenvale::cloud
