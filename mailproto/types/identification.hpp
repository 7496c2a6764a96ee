#pragma once
// The ID fields of RFC 2971 that the client sends about itself and the server sends back.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarnwick {

/// An ordered ID parameter list: keys unique, the first insertion fixes a key's position and a
/// later assignment replaces the value in place. An absent value is sent as NIL.
using IDParameterList = std::vector<std::pair<std::string, std::optional<std::string>>>;

/// The six standard keys: "name", "version", "os", "os-version", "vendor", "support-url".
const std::unordered_set<std::string>& identificationStandardKeys();

struct Identification {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> os;
  std::optional<std::string> osVersion;
  std::optional<std::string> vendor;
  std::optional<std::string> supportURL;
  /// Any other key; an absent value is NIL.
  std::unordered_map<std::string, std::optional<std::string>> additional;

  /// The list the ID command sends: the six standard keys always, in order (absent fields as
  /// NIL), then `additional` in its own order, replacing a standard key's value in place.
  IDParameterList parameters() const;
  /// The server's identification from its parameter list; standard keys compare exactly, every
  /// other entry goes to `additional`.
  static Identification fromParameters(const IDParameterList& parameters);

  /// The field of a standard key, else the value stored under exactly that key in `additional`.
  std::optional<std::string> operator[](std::string_view key) const;
};

/// True when a capability of the set without a value (no "=") equals `lowerCaseName` byte by
/// byte after bit 0x20 of each of its bytes is set. The name must be given in lower case.
bool capabilityMatches(std::string_view capability, std::string_view lowerCaseName);

template <class CapabilitySet>
bool containsCapability(std::string_view lowerCaseName, const CapabilitySet& capabilities) {
  for (const auto& capability : capabilities)
    if (capabilityMatches(std::string_view(capability), lowerCaseName)) return true;
  return false;
}

}  // namespace tarnwick
