/*
 * Syncs records with a shared folder by comparing change tags. fetchChanges first sends: it makes
 * the queued zone folders, asks the delegate for a batch and writes or deletes that batch's files.
 * It then scans the folder, reports what differs from known_ (the tag and type last seen per
 * record) and replaces known_ with the scan. Results reach the delegate as events, followed by the
 * serialized known_, from which a later engine can start. mutex_ guards the two pending queues but
 * not known_, which send and fetch use without it.
 */
#include "core/accounts/folder_cloud_engine.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/support/crypto.hpp"

namespace quenvale::cloud {

namespace fs = std::filesystem;

namespace {

constexpr const char* suffix = ".record";

// Record and zone names become file names in hexadecimal, so no name can leave its folder.
std::string fileNameOf(std::string_view name) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes. Each byte gives two
  // digits, high half first: "a/b" becomes "612f62".
  for (unsigned char c : name) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// Reverses fileNameOf and refuses what it could not have produced: odd lengths, other characters
// and capital digits, so "6F" is no name. This lets fetch pass over foreign folders and files. For
// "61" the halves are 6 and 1, and 6 * 16 + 1 = 97 is "a".
std::optional<std::string> nameOfFile(std::string_view file) {
  if (file.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < file.size(); i += 2) {
    auto value = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int high = value(file[i]), low = value(file[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// Holds the folder's lock file for one read or write of the records.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) {
    // The folder must exist before a lock file can be opened in it.
    fs::create_directories(folder);
    fd_ = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Blocks the calling thread until the current holder lets go. Neither send nor fetch reaches a
    // co_await while holding this lock, so no suspended coroutine keeps it while another waits
    // here.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }

 private:
  int fd_ = -1;
};

// Wraps each value in an object whose one key names its type, so readRecord can tell a date from
// an integer: the number 5 becomes {"int": 5}.
nlohmann::json encodeFields(const std::map<std::string, FieldValue>& fields) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : fields) {
    if (const auto* text = std::get_if<std::string>(&value))
      out[name] = {{"string", *text}};
    else if (const auto* number = std::get_if<std::int64_t>(&value))
      out[name] = {{"int", *number}};
    else
      out[name] = {{"date", millis(std::get<Date>(value))}};
  }
  return out;
}

// The id comes from the caller, because the file's content does not hold it.
std::optional<Record> readRecord(const fs::path& file, const RecordID& id) {
  std::error_code error;
  auto size = fs::file_size(file, error);
  // A missing file ends here through the error code. A file of exactly 4194304 bytes is still
  // read, one byte more is not.
  if (error || size > FolderCloudEngine::maximumRecordBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, broken JSON gives a discarded value, which is no object and so fails the
  // next check.
  auto object = nlohmann::json::parse(text.str(), nullptr, false);
  if (!object.is_object()) return std::nullopt;
  auto type = object.find("recordType"), tag = object.find("changeTag"), fields = object.find("fields");
  if (type == object.end() || !type->is_string() || tag == object.end() || !tag->is_string() ||
      fields == object.end() || !fields->is_object())
    return std::nullopt;
  Record record;
  record.id = id;
  record.recordType = type->get<std::string>();
  record.changeTag = tag->get<std::string>();
  if (auto modified = object.find("modifiedAt"); modified != object.end() && modified->is_number_integer())
    record.modifiedAt = Date(std::chrono::milliseconds(modified->get<std::int64_t>()));
  for (const auto& [name, value] : fields->items()) {
    // A field of another shape is left out while the rest of the record is kept.
    if (!value.is_object()) continue;
    if (auto s = value.find("string"); s != value.end() && s->is_string())
      record.fields[name] = s->get<std::string>();
    else if (auto i = value.find("int"); i != value.end() && i->is_number_integer())
      record.fields[name] = i->get<std::int64_t>();
    else if (auto d = value.find("date"); d != value.end() && d->is_number_integer())
      record.fields[name] = Date(std::chrono::milliseconds(d->get<std::int64_t>()));
  }
  return record;
}

// The rename swaps in finished bytes, so a failed write leaves the old record in place. The
// temporary name is fixed, so callers must hold the folder lock. Its ending ".record.tmp" keeps
// fetch from taking a leftover for a record.
void writeAtomically(const fs::path& file, const std::string& bytes) {
  fs::path temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Buffered bytes may fail only when they are flushed, so the check has to follow.
    out.flush();
    if (!out) throw std::runtime_error("The record could not be written");
  }
  fs::rename(temporary, file);
}

}  // namespace

// A missing or unusable state leaves known_ empty, and the first fetch then reports each record it
// reads as modified. The delegate is held by reference and must outlive the engine.
FolderCloudEngine::FolderCloudEngine(fs::path folder, const std::optional<std::string>& state, EngineDelegate& delegate)
    : folder_(std::move(folder)), delegate_(delegate) {
  if (!state) return;
  auto object = nlohmann::json::parse(*state, nullptr, false);
  if (!object.is_object()) return;
  auto known = object.find("known");
  if (known == object.end() || !known->is_array()) return;
  for (const auto& entry : *known) {
    if (!entry.is_object()) continue;
    auto zone = entry.find("zone"), name = entry.find("name"), tag = entry.find("tag"), type = entry.find("type");
    if (zone == entry.end() || name == entry.end() || tag == entry.end() || type == entry.end() || !zone->is_string() ||
        !name->is_string() || !tag->is_string() || !type->is_string())
      continue;
    known_[{zone->get<std::string>(), name->get<std::string>()}] = {tag->get<std::string>(), type->get<std::string>()};
  }
}

EngineFactory FolderCloudEngine::factory(fs::path folder) {
  return [folder](const std::optional<std::string>& state, EngineDelegate& delegate) -> std::shared_ptr<Engine> {
    return std::make_shared<FolderCloudEngine>(folder, state, delegate);
  };
}

void FolderCloudEngine::addPendingRecordZoneChanges(const std::vector<PendingRecordZoneChange>& changes) {
  std::lock_guard lock(mutex_);
  for (const auto& change : changes) {
    // One pending change per record: the latest wins.
    std::erase_if(pending_, [&](const PendingRecordZoneChange& p) { return p.id == change.id; });
    // A replaced change moves to the back: with saves of A and B queued, adding a delete of A
    // leaves B's save, then A's delete.
    pending_.push_back(change);
  }
}

void FolderCloudEngine::addPendingDatabaseChanges(const std::vector<PendingDatabaseChange>& changes) {
  std::lock_guard lock(mutex_);
  for (const auto& change : changes)
    if (std::find(pendingDatabase_.begin(), pendingDatabase_.end(), change) == pendingDatabase_.end())
      pendingDatabase_.push_back(change);
}

std::vector<PendingRecordZoneChange> FolderCloudEngine::pendingRecordZoneChanges() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

// Pending changes are not part of the state, so whoever restores an engine from it has to queue
// them again.
std::string FolderCloudEngine::serializedState() const {
  nlohmann::json known = nlohmann::json::array();
  for (const auto& [id, entry] : known_)
    known.push_back(
        {{"zone", id.zoneName}, {"name", id.recordName}, {"tag", entry.changeTag}, {"type", entry.recordType}});
  return nlohmann::json{{"known", known}}.dump();
}

asio::awaitable<void> FolderCloudEngine::fetchChanges() {
  // Sending first puts the tags of this engine's own saves into known_, so the fetch after it does
  // not report them back as modifications.
  co_await send();
  co_await fetch();
}

asio::awaitable<void> FolderCloudEngine::send() {
  std::vector<PendingDatabaseChange> zones;
  {
    std::lock_guard lock(mutex_);
    zones.swap(pendingDatabase_);
  }
  for (const auto& zone : zones) {
    std::error_code error;
    // Zone folders come before the records because a save into a missing zone fails below. A
    // folder that already exists is no error.
    fs::create_directories(folder_ / fileNameOf(zone.saveZone), error);
  }
  // This call takes mutex_ itself, so it must not be made while the mutex is held.
  if (pendingRecordZoneChanges().empty()) co_return;
  auto batch = co_await delegate_.nextRecordZoneChangeBatch(*this);
  if (!batch) co_return;
  {
    std::lock_guard lock(mutex_);
    // The batch leaves the queue before its files are written, and changes outside it stay for a
    // later send. A failed save is not queued again here; the delegate learns of it through
    // failedSaves.
    std::erase_if(pending_, [&](const PendingRecordZoneChange& p) {
      return std::find(batch->changes.begin(), batch->changes.end(), p) != batch->changes.end();
    });
  }
  SentRecordZoneChanges sent;
  {
    FolderLock lock(folder_);
    for (const auto& change : batch->changes) {
      fs::path zoneFolder = folder_ / fileNameOf(change.id.zoneName);
      fs::path file = zoneFolder / (fileNameOf(change.id.recordName) + suffix);
      if (change.kind == PendingRecordZoneChange::Kind::deleteRecord) {
        std::error_code error;
        fs::remove(file, error);
        // Forgetting the id keeps the next fetch from reporting this deletion as one made
        // elsewhere.
        known_.erase(change.id);
        sent.deletedRecordIDs.push_back(change.id);
        continue;
      }
      auto it = batch->records.find(change.id);
      if (it == batch->records.end()) continue;
      Record record = it->second;
      if (!fs::is_directory(zoneFolder)) {
        sent.failedSaves.push_back({record, errorcode::zoneNotFound, "Zone not found", std::nullopt});
        continue;
      }
      auto current = fs::exists(file) ? readRecord(file, change.id) : std::nullopt;
      // A record without a tag claims to be new, so it conflicts as well when the file already
      // holds a record.
      if (current && current->changeTag != record.changeTag) {
        sent.failedSaves.push_back({record, errorcode::serverRecordChanged, "Server record changed", current});
        continue;
      }
      // A tag with no record behind it means the replaced version is gone, so the save is refused
      // rather than bringing the record back.
      if (!current && record.changeTag) {
        sent.failedSaves.push_back({record, errorcode::unknownItem, "Record not found", std::nullopt});
        continue;
      }
      record.changeTag = randomUUIDString();
      record.modifiedAt = std::chrono::system_clock::now();
      nlohmann::json object = {{"recordType", record.recordType},
                               {"changeTag", *record.changeTag},
                               {"modifiedAt", millis(*record.modifiedAt)},
                               {"fields", encodeFields(record.fields)}};
      try {
        writeAtomically(file, object.dump());
      } catch (const std::exception& error) {
        // One failed write is reported and the loop goes on with the other changes.
        sent.failedSaves.push_back({record, 0, error.what(), std::nullopt});
        continue;
      }
      known_[change.id] = {*record.changeTag, record.recordType};
      sent.savedRecords.push_back(std::move(record));
    }
  }
  // Named events: GCC 12 destroys temporaries inside a co_await expression twice.
  const Event sentEvent = std::move(sent);
  co_await delegate_.handleEvent(sentEvent, *this);
  const Event state = StateUpdate{serializedState()};
  co_await delegate_.handleEvent(state, *this);
}

asio::awaitable<void> FolderCloudEngine::fetch() {
  FetchedRecordZoneChanges changes;
  {
    FolderLock lock(folder_);
    std::map<RecordID, Known> seen;
    std::error_code error;
    for (const auto& zoneEntry : fs::directory_iterator(folder_, error)) {
      if (!zoneEntry.is_directory()) continue;
      auto zoneName = nameOfFile(zoneEntry.path().filename().string());
      if (!zoneName) continue;
      for (const auto& entry : fs::directory_iterator(zoneEntry.path(), error)) {
        std::string fileName = entry.path().filename().string();
        // This also passes over unfinished ".tmp" files.
        if (!fileName.ends_with(suffix)) continue;
        // The suffix has 7 characters, so "612f62.record" with 13 leaves "612f62", which decodes
        // to "a/b".
        auto recordName = nameOfFile(fileName.substr(0, fileName.size() - std::string_view(suffix).size()));
        if (!recordName) continue;
        RecordID id{*zoneName, *recordName};
        auto record = readRecord(entry.path(), id);
        if (!record) continue;
        // Unchanged records are entered too, or they would count as deletions below. This must
        // also come before the record is moved away.
        seen[id] = {*record->changeTag, record->recordType};
        auto known = known_.find(id);
        if (known == known_.end() || known->second.changeTag != *record->changeTag)
          changes.modifications.push_back(std::move(*record));
      }
    }
    for (const auto& [id, entry] : known_)
      if (!seen.contains(id)) changes.deletions.push_back({id, entry.recordType});
    known_ = std::move(seen);
  }
  if (!changes.modifications.empty() || !changes.deletions.empty()) {
    const Event fetched = std::move(changes);
    co_await delegate_.handleEvent(fetched, *this);
  }
  // The state goes out after the changes it covers. If the process ends in between, the previously
  // issued state still lacks them, and an engine started from it reports them again.
  const Event state = StateUpdate{serializedState()};
  co_await delegate_.handleEvent(state, *this);
}

}  // namespace quenvale::cloud
