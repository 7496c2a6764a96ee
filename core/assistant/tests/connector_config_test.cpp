// The outside assistants' configurations as this application writes them: the desktop assistant's
// JSON merged as text, the coding assistant's TOML table, the command lines and set-ups pasted by
// hand, the bridge's tokens file, and the way every file is saved.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "core/assistant/ai_connector.hpp"
#include "core/assistant/claude_desktop_config.hpp"
#include "core/assistant/codex_config.hpp"
#include "core/assistant/tests/scratch_folder.hpp"

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using FileError = MCPConfigTOML::FileError;

// The blank in this path matters further down: JSON and TOML carry it as it is, while a shell
// command has to quote it, as in '/opt/Pelwyn App/kestovar-mcp' --port 8765.
const std::string bridge = "/opt/Pelwyn App/kestovar-mcp";

json entry(const std::string& token = "kv_T") { return ClaudeDesktopConfig::entry(bridge, token, 8765); }

const std::string entryAt4 =  // the entry written 8 blanks in, with a unit of 4
    "{\n"
    "            \"command\": \"/opt/Pelwyn App/kestovar-mcp\",\n"
    "            \"env\": {\n"
    "                \"KESTOVAR_APP\": \"Claude\",\n"
    "                \"KESTOVAR_PORT\": \"8765\",\n"
    "                \"KESTOVAR_TOKEN\": \"kv_T\"\n"
    "            }\n"
    "        }";
// `in` is the indentation of the line that holds the entry's key, and `unit` is one level more.
// The opening brace follows the key and so gets none. With 4 blanks and a unit of 2, "command"
// stands at 6, the env members at 8 and the last brace at 4.
std::string entryAt2(const std::string& in, const std::string& eol = "\n", const std::string& unit = "  ") {
  return "{" + eol + in + unit + "\"command\": \"/opt/Pelwyn App/kestovar-mcp\"," + eol + in + unit + "\"env\": {" +
         eol + in + unit + unit + "\"KESTOVAR_APP\": \"Claude\"," + eol + in + unit + unit +
         "\"KESTOVAR_PORT\": \"8765\"," + eol + in + unit + unit + "\"KESTOVAR_TOKEN\": \"kv_T\"" + eol + in + unit +
         "}" + eol + in + "}";
}

TEST(ClaudeDesktopConfig, MergesItsEntryAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // With this unit the entry's key stands at 2 x 1100 = 2200 tabs, its "command" at 3300 and the
  // env members at 4400, so a level filled up with blanks instead of tabs would show in the
  // comparison.
  const std::string tabs(1100, '\t');  // wider than twice nlohmann-json's own indentation buffer
  const std::string fresh = "{\n  \"mcpServers\": {\n    \"pelwyn\": " + entryAt2("    ") + "\n  }\n}";
  // A new member goes last in its object, behind a comma added to the member before it. The line
  // break at the end follows the old text: "{}" has none and gets none, while a file without text
  // gets one. For " {}" the brace stands at column 1, so a unit of 2 puts "mcpServers" at 3 and
  // "pelwyn" at 5. An object with its members on one line stays on one line.
  const std::vector<Case> cases = {
      {"no text", "", fresh + "\n"},
      {"blanks only", " \n\t", fresh + "\n"},
      {"an empty object", "{}", fresh},
      // The members go one unit in from the line of the "{", and read back as that unit.
      {"an empty object indented", " {}",
       " {\n   \"mcpServers\": {\n     \"pelwyn\": " + entryAt2("     ") + "\n   }\n }"},
      {"an empty object after a line break and a return", "\n \r{}",
       "\n \r{\n   \"mcpServers\": {\n     \"pelwyn\": " + entryAt2("     ") + "\n   }\n }"},
      {"a deep unit of tabs", "{\n" + tabs + "\"a\": 1\n}",
       "{\n" + tabs + "\"a\": 1,\n" + tabs + "\"mcpServers\": {\n" + tabs + tabs +
           "\"pelwyn\": " + entryAt2(tabs + tabs, "\n", tabs) + "\n" + tabs + "}\n}"},
      {"other settings, no servers", "{\n  \"theme\": \"dark\"\n}",
       "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"pelwyn\": " + entryAt2("    ") + "\n  }\n}"},
      {"others kept in their order and form, the old name gone",
       "{\n    \"zeta\": 1.50,\n    \"mcpServers\": {\n        \"kestovar\": {\"command\": \"/old\"},\n"
       "        \"other\": {\"command\": \"x\", \"args\": [1e3]}\n    },\n    \"alpha\": true\n}\n",
       "{\n    \"zeta\": 1.50,\n    \"mcpServers\": {\n        \"other\": {\"command\": \"x\", \"args\": [1e3]},\n"
       "        \"pelwyn\": " +
           entryAt4 + "\n    },\n    \"alpha\": true\n}\n"},
      {"our entry replaced where it stands",
       "{\n  \"mcpServers\": {\n    \"pelwyn\": {\"command\": \"/old\", \"env\": {\"KESTOVAR_TOKEN\": \"kv_old\"}},\n"
       "    \"b\": {}\n  }\n}",
       "{\n  \"mcpServers\": {\n    \"pelwyn\": " + entryAt2("    ") + ",\n    \"b\": {}\n  }\n}"},
      {"the old name last", "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"kestovar\": {}\n  }\n}",
       "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"pelwyn\": " + entryAt2("    ") + "\n  }\n}"},
      {"servers that are no object", "{\n  \"mcpServers\": [1, 2]\n}",
       "{\n  \"mcpServers\": {\n    \"pelwyn\": " + entryAt2("    ") + "\n  }\n}"},
      {"one line", "{\"a\":1,\"mcpServers\":{\"x\":{}}}",
       "{\"a\":1,\"mcpServers\":{\"x\":{}, \"pelwyn\": " + entry().dump() + "}}"},
      {"windows line ends", "{\r\n  \"a\": 1\r\n}\r\n",
       "{\r\n  \"a\": 1,\r\n  \"mcpServers\": {\r\n    \"pelwyn\": " + entryAt2("    ", "\r\n") + "\r\n  }\r\n}\r\n"},
      {"a byte order mark stays", "\xEF\xBB\xBF{\"a\": 1}",
       "\xEF\xBB\xBF{\"a\": 1, \"mcpServers\": {\"pelwyn\":" + entry().dump() + "}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string merged = ClaudeDesktopConfig::merged(c.before, entry());
    EXPECT_EQ(merged, c.after);
    // Connecting again changes nothing more: one entry, no growth.
    EXPECT_EQ(ClaudeDesktopConfig::merged(merged, entry()), merged);
    // Testing the first byte is enough, as one case alone begins with the three-byte mark EF BB
    // BF. The document is not const, so a missing key reads as null and fails the comparison below
    // instead of being undefined behaviour.
    auto document = json::parse(std::string_view(merged).substr(merged.starts_with("\xEF") ? 3 : 0));
    EXPECT_EQ(document["mcpServers"]["pelwyn"], entry());
  }
}

TEST(ClaudeDesktopConfig, ReconnectingWithAnotherTokenLeavesOneEntryWithIt) {
  std::string text = "{\n  \"mcpServers\": {\n    \"other\": {}\n  }\n}\n";
  text = ClaudeDesktopConfig::merged(text, entry("kv_first"));
  text = ClaudeDesktopConfig::merged(text, entry("kv_second"));
  // Copies of ours left by hand go too, keeping the first place.
  text.insert(text.find("\"other\""), "\"pelwyn\": {},\n    ");
  text = ClaudeDesktopConfig::merged(text, entry("kv_second"));
  EXPECT_EQ(text.find("kv_first"), std::string::npos);
  std::size_t count = 0;
  // The text is searched, not the parsed document: nlohmann-json keeps a single value for a
  // repeated key, so parsing would hide a second copy of the entry.
  for (std::size_t at = text.find("\"pelwyn\""); at != std::string::npos; at = text.find("\"pelwyn\"", at + 1)) ++count;
  EXPECT_EQ(count, 1u) << text;
  EXPECT_EQ(json::parse(text)["mcpServers"]["pelwyn"], entry("kv_second"));
  EXPECT_TRUE(json::parse(text)["mcpServers"].contains("other"));
}

TEST(ClaudeDesktopConfig, TheEntryAndItsSnippet) {
  const json e = ClaudeDesktopConfig::entry("/a b/kestovar-mcp", "kv_x", 8765);
  EXPECT_EQ(e["command"], "/a b/kestovar-mcp");  // unquoted
  EXPECT_EQ(e["env"]["KESTOVAR_PORT"], "8765");  // a string
  EXPECT_EQ(e.size(), 2u);
  EXPECT_EQ(
      ClaudeDesktopConfig::snippet("/usr/bin/kestovar-mcp", "kv_x", 8765),
      "{\n  \"mcpServers\": {\n    \"pelwyn\": {\n      \"command\": \"/usr/bin/kestovar-mcp\",\n      \"env\": {\n"
      "        \"KESTOVAR_APP\": \"Claude\",\n        \"KESTOVAR_PORT\": \"8765\",\n"
      "        \"KESTOVAR_TOKEN\": \"kv_x\"\n      }\n    }\n  }\n}");
  // The byte FF never occurs in valid UTF-8, and nlohmann-json by default throws when it dumps
  // such a string. The snippet comes back empty instead, so a caller has to read an empty text as
  // "no snippet".
  EXPECT_EQ(ClaudeDesktopConfig::snippet("/bad\xFF", "kv_x", 8765), "");
}

/// A scratch folder with the outside app's configuration folder in it, removed afterwards.
class ConfigFolderTest : public testing::ScratchFolderTest {
 protected:
  ConfigFolderTest() : ScratchFolderTest("connector-config") {}
  void SetUp() override {
    ScratchFolderTest::SetUp();
    fs::create_directories(folder_ / "app");
    // This is a path only; nothing here creates the folder. The tests count 0 entries in it before
    // the first backup, and making it is left to the code that saves the copy.
    backups_ = folder_ / "backups";
  }
  fs::path claudeFile() const { return folder_ / "app" / "claude_desktop_config.json"; }

  fs::path backups_;
};

TEST_F(ConfigFolderTest, AFileThatIsNotAJSONObjectIsLeftByteForByte) {
  // Each text is refused for a reason of its own: a comma before the closing brace, plain words,
  // an array, a second value after the object, a comment, a bare string, and a key given twice.
  // Many parsers accept the last one and keep one of the two values, so a merge through them would
  // drop the other.
  const std::vector<std::string> texts = {"{\"a\": 1,}",
                                          "not json",
                                          "[1, 2]",
                                          "{\"a\": 1} {}",
                                          "{\"a\": 1 /* note */}",
                                          "\"text\"",
                                          "{\"mcpServers\": {}, \"mcpServers\": {}}"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    write(claudeFile(), text, 0644);
    try {
      ClaudeDesktopConfig::addServer(folder_ / "app", entry(), backups_);
      // ADD_FAILURE records the failure and goes on, so the checks of the file below still run. An
      // exception other than FileError isn't caught here and fails the test.
      ADD_FAILURE() << "written";
    } catch (const FileError& error) {
      EXPECT_TRUE(error.kind() == FileError::Kind::notJSON || error.kind() == FileError::Kind::cannotMerge);
      EXPECT_FALSE(error.userDescription().empty());
    }
    EXPECT_EQ(read(claudeFile()), text);
    EXPECT_EQ(modeOf(claudeFile()), 0644u);
    EXPECT_EQ(entries(folder_ / "app"), 1u);
    EXPECT_EQ(entries(backups_), 0u);
  }
}

TEST_F(ConfigFolderTest, SavingKeepsTheModeTakesOneBackupAndFollowsALink) {
  ::umask(022);
  // A missing file is made for the owner alone, and there is nothing to back up.
  ClaudeDesktopConfig::addServer(folder_ / "app", entry("kv_1"), backups_);
  // Under a umask of 022 a file created with 0666 comes out as 0644, so 0600 has to be set by the
  // save itself.
  EXPECT_EQ(modeOf(claudeFile()), 0600u);
  EXPECT_EQ(entries(backups_), 0u);

  const std::string original = "{\n  \"theme\": \"dark\"\n}\n";
  write(claudeFile(), original, 0644);
  ClaudeDesktopConfig::addServer(folder_ / "app", entry("kv_2"), backups_);
  EXPECT_EQ(modeOf(claudeFile()), 0600u);  // it holds a token now
  ASSERT_EQ(entries(backups_), 1u);
  const fs::path copy = ConfigFileUpdate::backupPath(backups_, claudeFile());
  EXPECT_EQ(read(copy), original);
  EXPECT_EQ(modeOf(copy), 0600u);
  // Later changes keep the first copy, and leave nothing else beside the file.
  ClaudeDesktopConfig::addServer(folder_ / "app", entry("kv_3"), backups_);
  // Had the save of kv_3 taken a fresh copy, this would hold the text with kv_2, and the settings
  // from before the connection would be lost.
  EXPECT_EQ(read(copy), original);
  EXPECT_EQ(entries(backups_), 1u);
  EXPECT_EQ(entries(folder_ / "app"), 1u);
  EXPECT_EQ(ClaudeDesktopConfig::token(folder_ / "app"), "kv_3");

  write(claudeFile(), "{}", 0400);
  ClaudeDesktopConfig::addServer(folder_ / "app", entry("kv_4"), std::nullopt);
  // Both results equal the old mode masked with 0600: 0644 gives 0600 and 0400 stays 0400. A save
  // may take rights away but doesn't add any.
  EXPECT_EQ(modeOf(claudeFile()), 0400u);  // stricter stays

  fs::create_directories(folder_ / "dotfiles");
  write(folder_ / "dotfiles" / "claude.json", "{}", 0600);
  fs::remove(claudeFile());
  // A relative link is resolved from the folder it stands in, here "app", so it leads to
  // dotfiles/claude.json in the scratch folder. The plain file has to be removed first, because
  // create_symlink fails on a path that exists.
  fs::create_symlink("../dotfiles/claude.json", claudeFile());
  ClaudeDesktopConfig::addServer(folder_ / "app", entry("kv_5"), std::nullopt);
  // Renaming a new file onto the link's own path would leave a plain file here and the target
  // unchanged, so the link has to be followed before the save.
  EXPECT_TRUE(fs::is_symlink(claudeFile()));
  EXPECT_EQ(ClaudeDesktopConfig::token(folder_ / "dotfiles").value_or(""), "");
  EXPECT_EQ(json::parse(read(folder_ / "dotfiles" / "claude.json"))["mcpServers"]["pelwyn"], entry("kv_5"));
}

// A refresh corrects an entry that is there and doesn't add one: with no "pelwyn" entry or with
// broken JSON it answers missing, with no file unavailable, and an existing text stays as it was.
TEST_F(ConfigFolderTest, RepairingTheDesktopEntry) {
  using R = ConfigRefreshResult;
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::optional<std::string> token;
    R result;
    std::optional<json> entryAfter;  // none: the file's text unchanged
  };
  const json current = entry("kv_T");
  // This differs from the current entry in its command alone. Its token is still kv_T, so the last
  // case also shows that a refresh without a token keeps the saved one.
  json oldPath = current;
  oldPath["command"] = "/old/kestovar-mcp";
  json oldPathFixed = oldPath;
  oldPathFixed["command"] = bridge;
  auto file = [](const json& e) { return json{{"mcpServers", {{"pelwyn", e}}}}.dump(2); };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "kv_T", R::unavailable, std::nullopt},
      {"no entry", "{\"mcpServers\": {}}", "kv_T", R::missing, std::nullopt},
      {"broken JSON", "{", "kv_T", R::missing, std::nullopt},
      {"current, no token given", file(current), std::nullopt, R::unchanged, std::nullopt},
      {"current, same token", file(current), "kv_T", R::unchanged, std::nullopt},
      {"current, another token", file(current), "kv_N", R::updated, entry("kv_N")},
      {"moved, a token given", file(oldPath), "kv_N", R::updated, entry("kv_N")},
      {"moved, no token: only the command changes", file(oldPath), std::nullopt, R::updated, oldPathFixed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(claudeFile());
    if (c.file) write(claudeFile(), *c.file);
    EXPECT_EQ(ClaudeDesktopConfig::refresh(folder_ / "app", bridge, c.token, 8765, std::nullopt), c.result);
    if (c.entryAfter) {
      EXPECT_EQ(json::parse(read(claudeFile()))["mcpServers"]["pelwyn"], *c.entryAfter);
    } else if (c.file) {
      EXPECT_EQ(read(claudeFile()), *c.file);
    }
  }
}

// MARK: The coding assistant's TOML

TEST_F(ConfigFolderTest, TheCodexTableRoundTripsHostileValuesAndStaysOne) {
  // Written raw, a quote would close a TOML basic string, a backslash would start an escape, and a
  // line break or the control characters 01, 1F and 7F aren't allowed in it at all. The accented
  // letters and the emoji may stand as they are, and a # inside a string starts no comment.
  const std::vector<std::string> paths = {
      "/usr/bin/kestovar-mcp",      "/opt/My \"Apps\"/kestovar-mcp", "C:\\odd\\path",
      "/tmp/tab\there/line\nend",   "/tmp/ctl\x01\x1f\x7f/x",        "/tmp/\xC3\xA9t\xC3\xA9/\xF0\x9F\x93\xAC",
      "/tmp/'quote'/#not-a-comment"};
  fs::create_directories(folder_ / ".codex");
  const fs::path file = folder_ / ".codex" / "config.toml";
  write(file,
        "# my settings\nmodel = \"o3\"\n\n[mcp_servers.other]\ncommand = \"x\"\n\n[mcp_servers.kestovar]\ncommand = "
        "\"old\"\n",
        0644);
  // Each round connects over the file left by the one before: the first replaces the old
  // "kestovar" table, the other six a "pelwyn" table whose path needed other escapes.
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const fs::path target = CodexConfig::connect(folder_ / ".codex", path, "kv_\"tok\\en", 8765, backups_);
    EXPECT_EQ(target, folder_ / ".codex");
    const std::string text = read(file);
    // By default toml++ throws on text that isn't valid TOML, a table defined twice included, so
    // such a result fails here. An escape that is valid but wrong shows in the comparisons, which
    // expect the raw strings passed in.
    auto document = toml::parse(text);
    EXPECT_EQ(document["mcp_servers"]["pelwyn"]["command"].value<std::string>(), path);
    EXPECT_EQ(document["mcp_servers"]["pelwyn"]["env"]["KESTOVAR_TOKEN"].value<std::string>(), "kv_\"tok\\en");
    EXPECT_EQ(document["mcp_servers"]["pelwyn"]["env"]["KESTOVAR_APP"].value<std::string>(), "ChatGPT");
    EXPECT_EQ(document["mcp_servers"]["other"]["command"].value<std::string>(), "x");
    EXPECT_FALSE(document["mcp_servers"]["kestovar"]);
    EXPECT_TRUE(text.starts_with("# my settings\nmodel = \"o3\"\n\n[mcp_servers.other]\ncommand = \"x\"\n"));
    std::size_t tables = 0, markers = 0;
    // The bracket right after the name keeps the header of a sub-table such as
    // [mcp_servers.pelwyn.env] out of the count.
    for (std::size_t at = text.find("[mcp_servers.pelwyn]"); at != std::string::npos;
         at = text.find("[mcp_servers.pelwyn]", at + 1))
      ++tables;
    for (std::size_t at = text.find(MCPConfigTOML::marker()); at != std::string::npos;
         at = text.find(MCPConfigTOML::marker(), at + 1))
      ++markers;
    EXPECT_EQ(tables, 1u);
    EXPECT_EQ(markers, 1u);
    EXPECT_EQ(CodexConfig::savedToken(folder_ / ".codex"), "kv_\"tok\\en");
  }
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(read(ConfigFileUpdate::backupPath(backups_, file)).substr(0, 14), "# my settings\n");
}

TEST_F(ConfigFolderTest, TheChosenFolderOrItsCodexFolder) {
  EXPECT_EQ(CodexConfig::targetFolder("/home/a/.codex"), fs::path("/home/a/.codex"));
  // std::filesystem gives an empty filename for a path that ends in a slash, so a plain test for
  // ".codex" would miss this one and go one folder too deep, to /home/a/.codex/.codex.
  EXPECT_EQ(CodexConfig::targetFolder("/home/a/.codex/"), fs::path("/home/a/.codex"));
  EXPECT_EQ(CodexConfig::targetFolder("/home/a"), fs::path("/home/a/.codex"));
  const fs::path target = CodexConfig::connect(folder_ / "home", bridge, "kv_T", 8765, std::nullopt);
  EXPECT_EQ(target, folder_ / "home" / ".codex");
  const std::string text = read(target / "config.toml");
  // The expected text comes from the same functions that connect relies on. This shows that
  // connect adds nothing of its own; that the text is right TOML rests on the round trip above.
  EXPECT_EQ(text, MCPConfigTOML::merged("", CodexConfig::server(bridge, "kv_T", 8765, true)));
}

TEST_F(ConfigFolderTest, RepairingTheCodexTable) {
  using R = ConfigRefreshResult;
  const fs::path folder = folder_ / ".codex";
  const fs::path file = folder / "config.toml";
  auto table = [](const std::string& command, const std::string& token) {
    return MCPConfigTOML::merged("model = \"o3\"\n", CodexConfig::server(command, token, 8765, false));
  };
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> token;
    R result;
    std::optional<std::string> after;  // none: unchanged
  };
  // Unlike the desktop entry, a moved path without a token gives unavailable here, and the file
  // stays as it is although its table holds kv_T. With a token the path and the token are both
  // brought up to date, and the model line before the table is kept.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "kv_T", R::unavailable, std::nullopt},
      {"no table", "model = \"o3\"\n", "kv_T", R::missing, std::nullopt},
      {"current, no token", table(bridge, "kv_T"), std::nullopt, R::unchanged, std::nullopt},
      {"moved, no token", table("/old", "kv_T"), std::nullopt, R::unavailable, std::nullopt},
      {"current, same token", table(bridge, "kv_T"), "kv_T", R::unchanged, std::nullopt},
      {"current, new token", table(bridge, "kv_T"), "kv_N", R::updated, table(bridge, "kv_N")},
      {"moved, a token", table("/old", "kv_T"), "kv_N", R::updated, table(bridge, "kv_N")},
  };
  fs::create_directories(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.file) write(file, *c.file);
    EXPECT_EQ(CodexConfig::refresh(folder, bridge, c.token, 8765, std::nullopt), c.result);
    if (c.file) {
      EXPECT_EQ(read(file), c.after.value_or(*c.file));
    }
  }
}

// MARK: Commands and set-ups pasted by hand

/// What a POSIX shell makes of `words`: each argument on a line of its own.
std::string shellArguments(const std::string& words) {
  // Two shells read this. popen hands its command to a shell, which takes off the quoting that
  // shellWord puts around the whole script; the inner /bin/sh then splits `words` as a terminal
  // would. An argument with a line break in it would look like two, so the callers' paths have
  // none.
  const std::string script = "for a in " + words + "; do printf '%s\\n' \"$a\"; done";
  std::string command = "/bin/sh -c " + AIConnectors::shellWord(script);
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

TEST(AIConnectors, CommandsReadBackAsTheirWordsWithBlanksAndQuotesInPaths) {
  struct Case {
    std::string path;
    bool quoted;
  };
  const std::vector<Case> cases = {{"/usr/bin/kestovar-mcp", false},
                                   {"/opt/My Apps/kestovar-mcp", true},
                                   {"/home/o'neil/kestovar-mcp", true},
                                   {"/tmp/a\"b/$HOME/`x`/kestovar-mcp", true},
                                   {"/tmp/semi;colon & amp/kestovar-mcp", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string command = AIConnectors::bridgeCommand(c.path, 8765, AIConnector::perplexity);
    EXPECT_EQ(command.starts_with("'"), c.quoted);
    // The fourth path would come back changed if the shell expanded $HOME or ran `x`, and the
    // fifth would end the command at its semicolon. Reading back the raw path shows that neither
    // happens.
    EXPECT_EQ(shellArguments(command), c.path + "\n--port\n8765\n--app\nPerplexity\n");
    EXPECT_EQ(shellArguments(AIConnectors::geminiCommand(c.path, 8765)),
              "gemini\nmcp\nadd\n-s\nuser\n-e\nKESTOVAR_APP=Gemini\n-e\nKESTOVAR_PORT=8765\npelwyn\n" + c.path + "\n");
    // This app name has a blank, so KESTOVAR_APP=Claude Code has to be quoted as a whole to stay
    // one argument. Unlike the gemini command, this one puts "--" before the path, which ends the
    // options.
    EXPECT_EQ(shellArguments(AIConnectors::claudeCodeCommand(c.path, 8765, "Claude Code")),
              "claude\nmcp\nadd\n-s\nuser\n-e\nKESTOVAR_APP=Claude Code\n-e\nKESTOVAR_PORT=8765\npelwyn\n--\n" +
                  c.path + "\n");
  }
  EXPECT_EQ(AIConnectors::bridgeCommand("/usr/bin/kestovar-mcp", 8765, AIConnector::chatGPT),
            "/usr/bin/kestovar-mcp --port 8765 --app ChatGPT");
  // 65535 is the highest port there is; held in a signed 16-bit number it would print as -1.
  EXPECT_EQ(AIConnectors::bridgeCommand("/b", 65535, AIConnector::chatGPT), "/b --port 65535 --app ChatGPT");
}

TEST(AIConnectors, TheCatalogueAndItsSetUps) {
  std::vector<std::string> raw, titles;
  for (AIConnector c : allAIConnectors) {
    raw.emplace_back(AIConnectors::rawValue(c));
    titles.emplace_back(AIConnectors::title(c));
    EXPECT_EQ(AIConnectors::fromRawValue(AIConnectors::rawValue(c)), c);
  }
  EXPECT_EQ(raw, (std::vector<std::string>{"claudeDesktop", "chatGPT", "gemini", "perplexity"}));
  EXPECT_EQ(titles, (std::vector<std::string>{"Claude", "ChatGPT", "Gemini", "Perplexity"}));
  // "Claude" is a title, and the raw value that goes with it is "claudeDesktop". The lookup takes
  // neither titles nor the beginning of a raw value.
  EXPECT_EQ(AIConnectors::fromRawValue("Claude"), std::nullopt);
  EXPECT_EQ(AIConnectors::fromRawValue("claude"), std::nullopt);
  EXPECT_TRUE(AIConnectors::lookups(AIConnector::gemini).empty());

  EXPECT_EQ(AIConnectors::setup(AIConnector::claudeDesktop, bridge, 8765), AIConnectors::Setup{});
  const auto chat = AIConnectors::setup(AIConnector::chatGPT, bridge, 8765);
  const auto perplexity = AIConnectors::setup(AIConnector::perplexity, bridge, 8765);
  const auto gemini = AIConnectors::setup(AIConnector::gemini, bridge, 8765);
  EXPECT_EQ(chat.steps.size(), 3u);
  EXPECT_EQ(chat.fields.front(), std::make_pair(std::string("Name"), std::string("pelwyn")));
  EXPECT_EQ(chat.fields.back().second, "'/opt/Pelwyn App/kestovar-mcp' --port 8765 --app ChatGPT");
  EXPECT_EQ(perplexity.fields.back().second, "'/opt/Pelwyn App/kestovar-mcp' --port 8765 --app Perplexity");
  EXPECT_EQ(perplexity.fields.front().second, "Pelwyn");
  ASSERT_EQ(gemini.fields.size(), 1u);
  EXPECT_NE(gemini.steps.front().find(AIConnectors::geminiCLIAddress), std::string::npos);
  // Nothing pasted by hand carries a token or a bearer header.
  for (const auto& setup : {chat, perplexity, gemini})
    for (const auto& [label, value] : setup.fields) {
      // setup is given the path and the port but no token, and "kv_" is how the tokens in these
      // tests begin, so a match would mean that one was fetched from elsewhere.
      EXPECT_EQ(value.find("kv_"), std::string::npos);
      EXPECT_EQ(value.find("Bearer"), std::string::npos);
      EXPECT_EQ(value.find("--token"), std::string::npos);
    }
  EXPECT_EQ(AIConnectors::otherClientsJSON("http://127.0.0.1:8765/mcp", "kv_abc"),
            "{\"mcpServers\": {\"pelwyn\": {\"url\": \"http://127.0.0.1:8765/mcp\", \"headers\": "
            "{\"Authorization\": \"Bearer kv_abc\"}}}}");
  // A quote in a value stays inside its string.
  const auto escaped = nlohmann::json::parse(AIConnectors::otherClientsJSON("http://127.0.0.1:8765/mcp", "kv_\"x"));
  EXPECT_EQ(escaped["mcpServers"]["pelwyn"]["headers"]["Authorization"], "Bearer kv_\"x");
}

TEST_F(ConfigFolderTest, TheBridgeTokensFileKeepsOtherNamesAndIsTheOwnersAlone) {
  ::umask(022);
  const fs::path file = folder_ / "data" / "Pelwyn" / "tokens.json";
  // The comma operator makes the parent folders before the file is opened. Under the umask of 022
  // they start as 0755 and the file as 0644, so the 0700 and 0600 expected at the end come from
  // store.
  write((fs::create_directories(file.parent_path()), file), "{\"Other\": \"kv_other\"}", 0644);
  BridgeTokens::store(file, "Gemini", "kv_g");
  BridgeTokens::store(file, "Perplexity", "kv_p");
  EXPECT_EQ(BridgeTokens::saved(file, "Gemini"), "kv_g");
  EXPECT_EQ(BridgeTokens::saved(file, "Other"), "kv_other");
  BridgeTokens::store(file, "Gemini", std::nullopt);
  EXPECT_EQ(BridgeTokens::saved(file, "Gemini"), std::nullopt);
  EXPECT_EQ(BridgeTokens::saved(file, "Perplexity"), "kv_p");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
}

}  // namespace
}  // namespace quenvale
