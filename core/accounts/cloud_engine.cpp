/*
 * Reads typed record fields, turns a record's system fields into JSON bytes and back, and words
 * events for the log. The bytes from archivedSystemFields are what restored expects, so a key
 * changed in one must change in the other.
 */
#include "core/accounts/cloud_engine.hpp"

#include <nlohmann/json.hpp>

namespace quenvale::cloud {

const std::string* Record::text(const std::string& field) const {
  auto it = fields.find(field);
  // Null means either no such field or a value of another type. The pointer leads into fields and
  // is valid only while that entry exists.
  return it == fields.end() ? nullptr : std::get_if<std::string>(&it->second);
}

const std::int64_t* Record::integer(const std::string& field) const {
  auto it = fields.find(field);
  return it == fields.end() ? nullptr : std::get_if<std::int64_t>(&it->second);
}

const Date* Record::date(const std::string& field) const {
  auto it = fields.find(field);
  return it == fields.end() ? nullptr : std::get_if<Date>(&it->second);
}

Bytes Record::archivedSystemFields() const {
  nlohmann::json object = {{"recordType", recordType}, {"zoneName", id.zoneName}, {"recordName", id.recordName}};
  // The version and time are written only when set, so a record never saved comes back without
  // them.
  if (changeTag) object["changeTag"] = *changeTag;
  if (modifiedAt) object["modifiedAt"] = millis(*modifiedAt);
  std::string text = object.dump();
  return Bytes(text.begin(), text.end());
}

std::optional<Record> Record::restored(const Bytes& systemFields) {
  auto object = nlohmann::json::parse(systemFields.begin(), systemFields.end(), nullptr, false);
  // Parsing is told not to throw; broken input gives a discarded value, which is not an object and
  // ends here.
  if (!object.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto type = text("recordType"), zone = text("zoneName"), name = text("recordName");
  // Type, zone and name are required. A missing or mistyped changeTag or modifiedAt merely stays
  // unset.
  if (!type || !zone || !name) return std::nullopt;
  Record record;
  record.id = {*zone, *name};
  record.recordType = *type;
  record.changeTag = text("changeTag");
  if (auto it = object.find("modifiedAt"); it != object.end() && it->is_number_integer())
    record.modifiedAt = Date(std::chrono::milliseconds(it->get<std::int64_t>()));
  return record;
}

// Each alternative of Event needs an overload here, or std::visit does not compile.
std::string describe(const Event& event) {
  struct Describe {
    std::string operator()(const StateUpdate&) const { return "stateUpdate"; }
    std::string operator()(const AccountChange& change) const {
      switch (change.kind) {
        case AccountChange::Kind::signIn:
          return "accountChange(signIn)";
        case AccountChange::Kind::signOut:
          return "accountChange(signOut)";
        case AccountChange::Kind::switchAccounts:
          return "accountChange(switchAccounts)";
      }
      // Reached only by a value outside the enumeration.
      return "accountChange";
    }
    std::string operator()(const FetchedRecordZoneChanges& changes) const {
      return "fetchedRecordZoneChanges(modifications: " + std::to_string(changes.modifications.size()) +
             ", deletions: " + std::to_string(changes.deletions.size()) + ")";
    }
    std::string operator()(const SentRecordZoneChanges& changes) const {
      return "sentRecordZoneChanges(saved: " + std::to_string(changes.savedRecords.size()) +
             ", failed: " + std::to_string(changes.failedSaves.size()) +
             ", deleted: " + std::to_string(changes.deletedRecordIDs.size()) + ")";
    }
    // The engine's own name for the event is passed on unchanged.
    std::string operator()(const OtherEvent& other) const { return other.name; }
  };
  return std::visit(Describe{}, event);
}

}  // namespace quenvale::cloud
