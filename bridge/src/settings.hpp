#pragma once
// The bridge's settings: the bearer token, the application's API port and the assistant's name,
// each from a command-line option or else from an environment variable, fixed at start.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar::bridge {

inline constexpr std::int64_t defaultPort = 8765;

struct Settings {
  std::optional<std::string> givenToken;
  std::int64_t port = defaultPort;
  std::string clientName;  // empty when neither "--app" nor KESTOVAR_APP gave one

  // The name sent with a pairing request and the key of the tokens file.
  std::string pairingName() const { return clientName.empty() ? "AI app" : clientName; }
};

using Environment = std::map<std::string, std::string>;

// The argument after the first argument equal to `name`, or none when the name is absent or last.
// Only "--name value" as two arguments counts; "--name=value" is not recognised.
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::string_view name);

// Removes horizontal white space (tab and the Unicode space separators, such as U+00A0) at both
// ends of UTF-8 text. Line breaks stay.
std::string trimHorizontal(std::string_view text);

// A decimal integer: an optional sign and digits only, within the 64-bit signed range.
std::optional<std::int64_t> parseInteger(std::string_view text);

// The settings from the arguments (without the program name) and the environment.
Settings resolveSettings(const std::vector<std::string>& args, const Environment& env);

// The process environment as a map, read once.
Environment processEnvironment();

}  // namespace kestovar::bridge
