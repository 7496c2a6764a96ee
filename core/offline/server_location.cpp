/*
 * Converts a ServerLocation to and from the JSON kept in queued rows, and splits lists of
 * locations by account or mailbox path. Reading is strict about the required members: a missing
 * one or a wrong type throws a JSON exception.
 */
#include "core/offline/server_location.hpp"

#include <nlohmann/json.hpp>

namespace quenvale {

namespace {

// The library's own get would silently turn 12.7 into 12; here any floating-point number is
// refused.
std::int64_t integer(const nlohmann::json& j, const char* name) {
  const auto& value = j.at(name);
  if (!value.is_number_integer())
    throw nlohmann::json::type_error::create(302, std::string("\"") + name + "\" is not an integer", &value);
  return value.get<std::int64_t>();
}

}  // namespace

void to_json(nlohmann::json& j, const ServerLocation& location) {
  j = nlohmann::json::object();
  j["locationId"] = location.locationId;
  j["accountId"] = location.accountId;
  j["mailboxPath"] = location.mailboxPath;
  j["uid"] = location.uid;
  // An unknown value is left out rather than written as null.
  if (location.uidValidity) j["uidValidity"] = *location.uidValidity;
}

// Members are assigned one by one, so a throw can leave location partly filled.
void from_json(const nlohmann::json& j, ServerLocation& location) {
  location.locationId = integer(j, "locationId");
  location.accountId = integer(j, "accountId");
  location.mailboxPath = j.at("mailboxPath").get<std::string>();
  location.uid = integer(j, "uid");
  const auto validity = j.find("uidValidity");
  if (validity == j.end() || validity->is_null())
    location.uidValidity.reset();
  else
    location.uidValidity = integer(j, "uidValidity");
}

std::map<std::int64_t, std::vector<ServerLocation>> groupedByAccount(const std::vector<ServerLocation>& locations) {
  std::map<std::int64_t, std::vector<ServerLocation>> groups;
  // Groups are created on first use, so none is empty, and the map yields them in ascending
  // account id.
  for (const auto& location : locations) groups[location.accountId].push_back(location);
  return groups;
}

std::map<std::string, std::vector<ServerLocation>> groupedByMailboxPath(const std::vector<ServerLocation>& locations) {
  std::map<std::string, std::vector<ServerLocation>> groups;
  for (const auto& location : locations) groups[location.mailboxPath].push_back(location);
  return groups;
}

}  // namespace quenvale
