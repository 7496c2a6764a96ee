#pragma once
// The outside AI assistants this application connects to its local API, in their fixed order,
// with their names, how each is found on this computer, the bridge program's command lines and
// the guided set-ups of those set up by hand.
//
// No command line or pasted text carries a token: a command would stay in the shell's history and
// show in every process list. The bridge reads the token of its app's name from the tokens file
// of mode 0600 that the application fills when it issues the token (BridgeTokens), or, for the
// assistants whose configuration the application writes itself, from its environment.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenvale {

enum class AIConnector { claudeDesktop, chatGPT, gemini, perplexity };

inline constexpr AIConnector allAIConnectors[] = {AIConnector::claudeDesktop, AIConnector::chatGPT, AIConnector::gemini,
                                                  AIConnector::perplexity};

struct AIConnectors {
  /// "claudeDesktop", "chatGPT", "gemini", "perplexity": also the connector's identity.
  static std::string_view rawValue(AIConnector connector);
  /// The connector of exactly that raw value (case matters), or none.
  static std::optional<AIConnector> fromRawValue(std::string_view text);
  /// The product name: "Claude", "ChatGPT", "Gemini", "Perplexity". Also the name of its API client
  /// and the bridge's app name.
  static std::string_view title(AIConnector connector);
  /// The one line under the name, in the user's language.
  static std::string subtitle(AIConnector connector);

  /// How the app is looked for, in order: a desktop entry id ("x.desktop") or a program on PATH.
  struct Lookup {
    enum class Kind { desktopEntry, program } kind;
    std::string name;
  };
  /// Empty for the command-line assistant (Gemini), which has no app to find.
  static const std::vector<Lookup>& lookups(AIConnector connector);

  /// `text` as one word for a POSIX shell: unchanged when it holds only characters no shell reads
  /// specially, else in single quotes with each single quote written '\''.
  static std::string shellWord(std::string_view text);

  /// The bridge program's command for a connector set up by hand: its path, "--port" and the
  /// port, "--app" and the title, each a shell word. No token: the bridge reads it from the tokens
  /// file under the title.
  static std::string bridgeCommand(const std::string& bridgePath, int port, AIConnector connector);

  /// The Gemini CLI's registration of the bridge program (user scope, standard input and output),
  /// with the port and the app name in its environment.
  static std::string geminiCommand(const std::string& bridgePath, int port);

  /// The Claude Code registration of the bridge program for the client `name`.
  static std::string claudeCodeCommand(const std::string& bridgePath, int port, const std::string& name);

  /// One line of JSON for other MCP clients: the endpoint address and the bearer token header.
  /// This is a configuration value, pasted into a file, never run.
  static std::string otherClientsJSON(const std::string& address, const std::string& token);

  struct Setup {
    std::vector<std::string> steps;
    std::vector<std::pair<std::string, std::string>> fields;  // label, value
    bool operator==(const Setup&) const = default;
  };
  /// The guided set-up: none for Claude, whose configuration is written for it.
  static Setup setup(AIConnector connector, const std::string& bridgePath, int port);

  /// The Gemini CLI's web address, named in its first step.
  static constexpr std::string_view geminiCLIAddress = "https://github.com/google-gemini/gemini-cli";
};

}  // namespace quenvale
