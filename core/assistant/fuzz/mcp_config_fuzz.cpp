// Feeds configuration files to the MCP table merge. Any text is merged without a crash; a file the
// TOML reader accepts, where mcp_servers is absent or an ordinary table, must give a file it
// accepts again, holding exactly the new table, and merging that file again changes nothing.
// An input whose first byte is odd is a list of fragments of real configuration files, one a
// byte, so that most inputs are valid TOML; any other input is the file itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "core/assistant/mcp_config_toml.hpp"
#include "core/support/unicode_text.hpp"

namespace {

std::optional<toml::table> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

/// Lines of real configuration files, our table written in every way TOML allows among them.
constexpr std::string_view fragments[] = {
    "[mcp_servers.pelwyn]",
    "[ mcp_servers . \"pelwyn\" ] # mine",
    "[mcp_servers.'kestovar']",
    "[mcp_servers.pelwyn.env]",
    "[[mcp_servers.pelwyn]]",
    "[mcp_servers]",
    "[mcp_servers.github]",
    "[other]",
    "[other.sub]",
    "[[list]]",
    "command = \"/old\"",
    "env = { KESTOVAR_TOKEN = \"t\" }",
    "pelwyn = { command = \"x\", env = { A = \"1\" } }",
    "pelwyn.command = \"x\"",
    "mcp_servers.pelwyn.command = \"x\"",
    "mcp_servers.github.command = \"gh\"",
    "github.command = \"gh\"",
    "x = 1",
    "y = [\n  1, # one ]\n  [2, \"]\"],\n]",
    "s = \"\"\"\n[mcp_servers.pelwyn]\ncommand = \"fake\"\n\"\"\"",
    "l = '''\n[mcp_servers.pelwyn]'''",
    "d = 1979-05-27 07:32:00Z",
    "# a comment",
    "",
    "  \t",
    "# Added by Pelwyn (Settings \u203A AI & API). Remove this table to disconnect.",
    "KESTOVAR_TOKEN = \"t\"",
    "q = \"a # b [c]\"",
    "'quoted key' = 2",
    "a.b.c = 3",
    "t = { a = [1, { b = 2 }] }",
    "e = \"\\\"\\u0041\"",
};

std::string composed(std::string_view bytes) {
  std::string text;
  for (unsigned char b : bytes) {
    text += fragments[b % std::size(fragments)];
    text += (b & 0x80) ? "\r\n" : "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string text = size > 0 && (data[0] & 1) ? composed(raw.substr(1)) : std::string(raw);
  std::string_view input = text;
  const quenvale::MCPConfigTOML::Server server{"pelwyn",
                                               "/usr/bin/kestovar-mcp",
                                               {"--x"},
                                               {{"KESTOVAR_TOKEN", "t\"k"}, {"KESTOVAR_PORT", "8765"}},
                                               {"kestovar"}};
  const std::string out = quenvale::MCPConfigTOML::merged(input, server);
  if (!out.ends_with("KESTOVAR_TOKEN = \"t\\\"k\" }\n") && !out.ends_with("KESTOVAR_TOKEN = \"t\\\"k\" }\r\n"))
    std::abort();

  // TOML is UTF-8; the reader lets some ill-formed bytes at the very end of a file pass.
  if (!quenvale::unicode::isValidUtf8(input)) return 0;
  auto before = parse(input);
  if (!before) return 0;
  if (auto servers = (*before)["mcp_servers"]; servers && (!servers.is_table() || servers.as_table()->is_inline()))
    return 0;
  auto after = parse(out);
  if (!after) std::abort();
  auto table = (*after)["mcp_servers"]["pelwyn"];
  if (table["command"].value<std::string>() != server.command) std::abort();
  if (table["env"]["KESTOVAR_TOKEN"].value<std::string>() != "t\"k") std::abort();
  if (!table["args"].as_array() || table["args"].as_array()->size() != 1) std::abort();
  if (table.as_table()->size() != 3 || (*after)["mcp_servers"]["kestovar"]) std::abort();
  if (quenvale::MCPConfigTOML::merged(out, server) != out) std::abort();
  return 0;
}
