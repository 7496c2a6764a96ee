// Reading the MCP table back and saving a configuration file safely. toml++ is the judge of what
// is TOML: a file is only replaced by text it reads, holding the table as it was meant.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "core/assistant/config_file_update.hpp"
#include "core/assistant/mcp_config_toml.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

namespace fs = std::filesystem;
using FileError = MCPConfigTOML::FileError;

// Turns a syntax error into an empty result, so callers can treat invalid TOML as an ordinary
// case. Other exceptions pass through.
std::optional<toml::table> parsed(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

/// Whether the table of `server` in `document` holds what was written.
bool holds(const toml::table& document, const MCPConfigTOML::Server& server) {
  // Looking up a missing key gives an empty view, and lookups on that stay empty, so the path
  // needs no checks. An empty result equals no string, so a missing command fails even when
  // `server.command` is empty.
  auto table = document["mcp_servers"][server.name];
  if (table["command"].value<std::string>() != server.command) return false;
  const toml::array* args = table["args"].as_array();
  // An empty list must have no array in the file, and a list with entries must have one. The same
  // rule holds for `env` below.
  if (server.args.empty() != (args == nullptr)) return false;
  if (args) {
    if (args->size() != server.args.size()) return false;
    for (std::size_t i = 0; i < server.args.size(); ++i)
      if ((*args)[i].value<std::string>() != server.args[i]) return false;
  }
  const toml::table* env = table["env"].as_table();
  if (server.env.empty() != (env == nullptr)) return false;
  // Equal sizes together with a match for each expected name rule out extra variables.
  if (env && env->size() != server.env.size()) return false;
  for (const auto& [name, value] : server.env)
    if (table["env"][name].value<std::string>() != value) return false;
  return true;
}

}  // namespace

MCPConfigTOML::FileError::FileError(Kind kind, std::error_code code)
    : std::runtime_error(code ? "configuration file: " + code.message() : "configuration file"),
      kind_(kind),
      code_(code) {}

std::string MCPConfigTOML::FileError::userDescription() const {
  switch (kind_) {
    case Kind::unreadable:
      return localized("Pelwyn couldn't read the assistant's configuration file.");
    case Kind::tooLarge:
      return localized("The assistant's configuration file is too large for Pelwyn to change.");
    case Kind::notTOML:
      return localized(
          "The assistant's configuration file isn't valid TOML, so Pelwyn left it unchanged. Correct the file and try "
          "again.");
    case Kind::cannotMerge:
      return localized(
          "Pelwyn couldn't add itself to the assistant's configuration file without breaking it, so it left the file "
          "unchanged. Add the server by hand.");
    case Kind::notJSON:
      return localized(
          "The assistant's configuration file isn't valid JSON, so Pelwyn left it unchanged. Correct the file and try "
          "again.");
    case Kind::unwritable:
      return localized("Pelwyn couldn't save the assistant's configuration file. The file is unchanged.");
  }
  return {};
}

std::optional<std::string> MCPConfigTOML::envValue(std::string_view text, std::string_view name, std::string_view key) {
  auto document = parsed(text);
  if (!document) return std::nullopt;
  // A file that is not TOML, a missing key and a value that is not a string all give the same
  // empty result.
  return (*document)["mcp_servers"][name]["env"][key].value<std::string>();
}

bool MCPConfigTOML::hasServer(std::string_view text, std::string_view name) {
  auto document = parsed(text);
  return document && (*document)["mcp_servers"][name].as_table() != nullptr;
}

std::optional<std::string> MCPConfigTOML::serverCommand(std::string_view text, std::string_view name) {
  auto document = parsed(text);
  if (!document) return std::nullopt;
  return (*document)["mcp_servers"][name]["command"].value<std::string>();
}

// Gives `ConfigFileUpdate::apply` a function that turns the old text into the new one. Either
// check in it throws before any new text is returned.
void MCPConfigTOML::mergeIntoFile(const fs::path& file, const Server& server,
                                  const std::optional<fs::path>& backupFolder) {
  ConfigFileUpdate::apply(
      file,
      [&](const std::optional<std::string>& existing) {
        // A file that does not exist yet counts as empty text, which is valid TOML, so the merge
        // then starts from nothing.
        const std::string current = existing.value_or("");
        // A TOML file is UTF-8 throughout; the reader lets some ill-formed bytes at its very end pass.
        if (!unicode::isValidUtf8(current) || !parsed(current)) throw FileError(FileError::Kind::notTOML);
        // Merged only once the old text has been read as TOML, because `merged` takes any text and
        // would not itself report a broken file.
        std::string text = merged(current, server);
        // The result is read back before it is returned. A file can be valid and still have no
        // room for the table, for example when `mcp_servers` is a number or an inline table, and
        // that ends as `cannotMerge`.
        auto written = parsed(text);
        if (!written || !holds(*written, server)) throw FileError(FileError::Kind::cannotMerge);
        return text;
      },
      backupFolder);
}

}  // namespace quenvale
