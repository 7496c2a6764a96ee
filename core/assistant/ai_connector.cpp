/*
 * Holds the fixed facts about each AI app that can be connected and builds the commands and setup
 * steps shown for it. setup() combines them: it picks the steps for a connector and fills its
 * fields from bridgeCommand() or geminiCommand(). Every path or name that goes into a command
 * passes through shellWord(), so it stays one word when pasted into a shell. Nothing here runs a
 * command or keeps state beyond the constant lookup lists.
 */
#include "core/assistant/ai_connector.hpp"

#include <nlohmann/json.hpp>

#include "core/support/localized.hpp"

namespace quenvale {

std::string_view AIConnectors::rawValue(AIConnector connector) {
  switch (connector) {
    case AIConnector::claudeDesktop:
      return "claudeDesktop";
    case AIConnector::chatGPT:
      return "chatGPT";
    case AIConnector::gemini:
      return "gemini";
    case AIConnector::perplexity:
      return "perplexity";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new connector is left out of the switch.
  return {};
}

// The match is exact, including case, and goes through rawValue(), so the two directions cannot
// drift apart. A new connector is found only once it is in allAIConnectors.
std::optional<AIConnector> AIConnectors::fromRawValue(std::string_view text) {
  for (AIConnector connector : allAIConnectors)
    if (rawValue(connector) == text) return connector;
  return std::nullopt;
}

// Besides being shown, the title becomes the --app value in bridgeCommand(), so a change here also
// changes the commands users paste.
std::string_view AIConnectors::title(AIConnector connector) {
  switch (connector) {
    case AIConnector::claudeDesktop:
      return "Claude";
    case AIConnector::chatGPT:
      return "ChatGPT";
    case AIConnector::gemini:
      return "Gemini";
    case AIConnector::perplexity:
      return "Perplexity";
  }
  return {};
}

std::string AIConnectors::subtitle(AIConnector connector) {
  switch (connector) {
    case AIConnector::claudeDesktop:
      return localized("One click: adds Pelwyn to Claude\u2019s settings.");
    case AIConnector::chatGPT:
      return localized("For Codex in the ChatGPT app. Regular ChatGPT chats can\u2019t reach apps on this computer.");
    case AIConnector::gemini:
      return localized("Paste one command in a terminal (Gemini CLI).");
    case AIConnector::perplexity:
      return localized("Paste one command in Perplexity\u2019s custom connector.");
  }
  return {};
}

// The lists are built once and returned by reference, so the result stays valid after the call.
// Their order is the order of preference.
const std::vector<AIConnectors::Lookup>& AIConnectors::lookups(AIConnector connector) {
  using Kind = Lookup::Kind;
  static const std::vector<Lookup> claude = {{Kind::desktopEntry, "claude-desktop.desktop"},
                                             {Kind::desktopEntry, "claude.desktop"},
                                             {Kind::program, "claude-desktop"}};
  // Codex is preferred over the ChatGPT app where both are there.
  static const std::vector<Lookup> chatGPT = {
      {Kind::desktopEntry, "codex.desktop"}, {Kind::program, "codex"}, {Kind::desktopEntry, "chatgpt.desktop"}};
  // Serves Gemini, which has nothing to look up, and also the fallback after the switch.
  static const std::vector<Lookup> none;
  static const std::vector<Lookup> perplexity = {{Kind::desktopEntry, "perplexity.desktop"},
                                                 {Kind::program, "perplexity"}};
  switch (connector) {
    case AIConnector::claudeDesktop:
      return claude;
    case AIConnector::chatGPT:
      return chatGPT;
    case AIConnector::gemini:
      return none;
    case AIConnector::perplexity:
      return perplexity;
  }
  return none;
}

// Quotes a word for a POSIX shell only where it is needed. The empty string becomes '' because it
// would otherwise vanish from the command.
std::string AIConnectors::shellWord(std::string_view text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_-./:=@%+,") == std::string_view::npos;
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote added and the word reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// For the path /opt/my app/bridge, port 8080 and ChatGPT this gives '/opt/my app/bridge' --port
// 8080 --app ChatGPT.
std::string AIConnectors::bridgeCommand(const std::string& bridgePath, int port, AIConnector connector) {
  return shellWord(bridgePath) + " --port " + std::to_string(port) + " --app " + shellWord(title(connector));
}

// Port and app name go in as environment variables here, not as the flags that bridgeCommand()
// uses.
std::string AIConnectors::geminiCommand(const std::string& bridgePath, int port) {
  return "gemini mcp add -s user -e KESTOVAR_APP=Gemini -e KESTOVAR_PORT=" + std::to_string(port) + " pelwyn " +
         shellWord(bridgePath);
}

std::string AIConnectors::claudeCodeCommand(const std::string& bridgePath, int port, const std::string& name) {
  // The variable and its value are quoted together, so the name My App gives the single word
  // 'KESTOVAR_APP=My App'. The -- ends the options, and what follows is the command to start.
  return "claude mcp add -s user -e " + shellWord("KESTOVAR_APP=" + name) +
         " -e KESTOVAR_PORT=" + std::to_string(port) + " pelwyn -- " + shellWord(bridgePath);
}

std::string AIConnectors::otherClientsJSON(const std::string& address, const std::string& token) {
  // Written out in the order the other clients' documentation shows it, "url" before "headers";
  // the two values are JSON strings, so a quote or backslash in them cannot end one early.
  auto quoted = [](const std::string& text) {
    // Invalid UTF-8 is replaced with U+FFFD, where the default handler would throw. Other
    // non-ASCII text stays as it is, unescaped.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return "{\"mcpServers\": {\"pelwyn\": {\"url\": " + quoted(address) +
         ", \"headers\": {\"Authorization\": " + quoted("Bearer " + token) + "}}}}";
}

AIConnectors::Setup AIConnectors::setup(AIConnector connector, const std::string& bridgePath, int port) {
  Setup setup;
  switch (connector) {
    case AIConnector::claudeDesktop:
      // Steps and fields both stay empty for this connector, so callers must cope with a setup
      // that has nothing to show.
      break;
    case AIConnector::chatGPT:
      setup.steps = {localized("In ChatGPT, open Settings \u203A MCP servers and click Add server."),
                     localized("Name it \u201Cpelwyn\u201D, choose STDIO and paste the command."),
                     localized("Save, then restart ChatGPT when it asks.")};
      // The name repeats the one given in the second step, so the two must change together.
      setup.fields = {{"Name", "pelwyn"}, {localized("Command"), bridgeCommand(bridgePath, port, connector)}};
      break;
    case AIConnector::gemini:
      setup.steps = {
          localized("Gemini\u2019s own app can\u2019t use tools on this computer; Google\u2019s Gemini CLI can") +
              " (" + std::string(geminiCLIAddress) + ").",
          localized("Paste the command in a terminal and press Return, then start \u201Cgemini\u201D.")};
      setup.fields = {{localized("Command"), geminiCommand(bridgePath, port)}};
      break;
    case AIConnector::perplexity:
      setup.steps = {localized("In Perplexity, open Plugins. If asked, install the Perplexity helper."),
                     localized("Click Add custom, choose Simple, and paste the name and command."),
                     localized("Save; when it shows Running, turn Pelwyn on under Sources.")};
      setup.fields = {{localized("Server Name"), "Pelwyn"},
                      {localized("Command"), bridgeCommand(bridgePath, port, connector)}};
      break;
  }
  return setup;
}

}  // namespace quenvale
