/*
 * Converts between the named ID fields and the ordered parameter list, and matches capability
 * names without regard to ASCII case. The six standard keys are spelled out in the key array, in
 * both conversions and in the subscript operator, so a change to one must be made in all of them.
 * Keys outside that set travel through the additional map.
 */
#include "mailproto/types/identification.hpp"

#include <array>

namespace tarnwick {
namespace {

constexpr std::array<const char*, 6> standardKeys{"name", "version", "os", "os-version", "vendor", "support-url"};

// Searches linearly and overwrites in place, so keys stay unique and keep the position of their
// first insertion.
void assign(IDParameterList& list, const std::string& key, const std::optional<std::string>& value) {
  for (auto& entry : list)
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  list.emplace_back(key, value);
}

}  // namespace

const std::unordered_set<std::string>& identificationStandardKeys() {
  static const std::unordered_set<std::string> keys(standardKeys.begin(), standardKeys.end());
  return keys;
}

IDParameterList Identification::parameters() const {
  IDParameterList list;
  assign(list, "name", name);
  assign(list, "version", version);
  assign(list, "os", os);
  assign(list, "os-version", osVersion);
  assign(list, "vendor", vendor);
  assign(list, "support-url", supportURL);
  for (const auto& [key, value] : additional) assign(list, key, value);
  return list;
}

Identification Identification::fromParameters(const IDParameterList& parameters) {
  Identification id;
  const auto& standard = identificationStandardKeys();
  auto lookup = [&](const char* key) -> std::optional<std::string> {
    // The first match wins for a standard key, and a NIL value gives the same result as a missing
    // key. For other keys, the assignment into the map below lets the last duplicate win.
    for (const auto& [k, v] : parameters)
      if (k == key) return v;
    return std::nullopt;
  };
  id.name = lookup("name");
  id.version = lookup("version");
  id.os = lookup("os");
  id.osVersion = lookup("os-version");
  id.vendor = lookup("vendor");
  id.supportURL = lookup("support-url");
  for (const auto& [key, value] : parameters)
    if (!standard.count(key)) id.additional[key] = value;
  return id;
}

std::optional<std::string> Identification::operator[](std::string_view key) const {
  if (key == "name") return name;
  if (key == "version") return version;
  if (key == "os") return os;
  if (key == "os-version") return osVersion;
  if (key == "vendor") return vendor;
  if (key == "support-url") return supportURL;
  auto it = additional.find(std::string(key));
  if (it == additional.end()) return std::nullopt;
  return it->second;
}

bool capabilityMatches(std::string_view capability, std::string_view lowerCaseName) {
  // A capability with a value, such as "AUTH=PLAIN", never matches, even if the name is written
  // the same way.
  if (capability.find('=') != std::string_view::npos) return false;
  if (capability.size() != lowerCaseName.size()) return false;
  // Setting bit 0x20 turns 'I' (0x49) into 'i' (0x69) and leaves digits and '-' unchanged, so
  // "IDLE" matches "idle".
  for (std::size_t i = 0; i < capability.size(); ++i)
    if ((static_cast<unsigned char>(capability[i]) | 0x20) != static_cast<unsigned char>(lowerCaseName[i]))
      return false;
  return true;
}

}  // namespace tarnwick
