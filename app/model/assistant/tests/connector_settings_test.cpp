// The AI & API page's state over a real store, secrets in memory and a scripted folder chooser:
// connecting each outside assistant, the rows, the activity lines, the clients and their tokens.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/model/assistant/connector_settings.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "core/accounts/credential_store.hpp"
#include "core/accounts/secret_backend.hpp"
#include "core/assistant/codex_config.hpp"

namespace kestovar::testing {
namespace {

using quenvale::AIConnector;
using quenvale::APIClient;
using quenvale::APIScope;
namespace fs = std::filesystem;

// Drives the settings page over a store, in-memory secrets and a platform whose answers each test
// sets beforehand, then checks that the places a connection touches agree: the page's sheets and
// alerts, the client table, the bridge's tokens file and the assistant's own configuration. Tables
// of cases share one fixture, so each case first resets what the last one left behind. The
// threading tests put a second model on the same store, hold its background thread with a promise
// and count the statements run on the main thread. Triggers that abort a write show what happens
// when the store refuses it.
class ScriptedPlatform final : public ConnectorPlatform {
 public:
  explicit ScriptedPlatform(fs::path root) : root_(std::move(root)) {}
  std::optional<std::string> bridgePath() override { return bridge; }
  std::optional<InstalledApp> installedApp(AIConnector connector) override {
    auto found = installed.find(connector);
    if (found == installed.end()) return std::nullopt;
    return found->second;
  }
  asio::awaitable<std::optional<fs::path>> chooseFolder(const std::string& message, const fs::path& start,
                                                        bool) override {
    // Recorded before answering, so a test can tell both whether the chooser was opened and in
    // which folder it started, even when the answer is a cancel.
    asked.push_back({message, start});
    co_return answer;
  }
  fs::path homeFolder() override { return root_ / "home"; }
  std::optional<fs::path> backupFolder() override { return root_ / "backups"; }
  std::optional<fs::path> bridgeTokensFile() override { return root_ / "data" / "Pelwyn" / "tokens.json"; }

  // The space means that the path must be quoted in a pasted command, which the expected command
  // texts check.
  std::optional<std::string> bridge = "/opt/Pelwyn App/kestovar-mcp";
  std::map<AIConnector, InstalledApp> installed;
  // Left empty, the chooser behaves as if the user cancelled.
  std::optional<fs::path> answer;
  std::vector<std::pair<std::string, fs::path>> asked;

 private:
  fs::path root_;
};

// A missing file reads as an empty string, so comparing with "" holds for a file that was not
// created as well as for an empty one.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ConnectorSettingsTest : public ModelTest {
 protected:
  // The secrets are kept in a member as well as in the key store, so that a test can count how
  // often they are read. The keys are put in the model before the page is built on it.
  ConnectorSettingsTest() : secrets_(std::make_shared<quenvale::MemorySecrets>()) {
    fs::create_directories(folder_.path / "home");
    platform_ = std::make_shared<ScriptedPlatform>(folder_.path);
    model().aiKeys = quenvale::CredentialStore("com.brennacott.kestovar.aiclient", true, false, secrets_);
    page_ = std::make_shared<APISettingsModel>(model_, platform_);
  }
  // The page goes first, while the platform, the secrets and the base fixture's model are still
  // there.
  ~ConnectorSettingsTest() override { page_.reset(); }

  // Asks the store, not the model's list, and takes the first client of that name, so a name must
  // be unique when a test relies on it. When none matches, the test is marked failed but runs on
  // with an empty client.
  APIClient clientNamed(const std::string& name) {
    for (const auto& c : db_->apiClients())
      if (c.name == name) return c;
    ADD_FAILURE() << "no client " << name;
    return {};
  }

  /// A second model on the same store whose background work runs on a thread the test can hold,
  /// with the keys of this fixture's model and (when asked) a settings page of its own.
  struct Held {
    // Declared first so that it is destroyed last: the page and the model go while the thread
    // their work runs on still exists.
    ServiceThread background;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<APISettingsModel> page;
  };
  // Without a page the model keeps its own key store. With one it takes over this fixture's, so
  // that keys saved through either model are seen by both.
  std::unique_ptr<Held> heldModel(bool withPage) {
    auto held = std::make_unique<Held>();
    held->model = modelOn(held->background);
    if (withPage) {
      held->model->aiKeys = model().aiKeys;
      held->page = std::make_shared<APISettingsModel>(held->model, platform_);
    }
    return held;
  }
  /// Lets the held model go once nothing of its is queued on either side.
  void letGo(Held& held) {
    // The background side is emptied before the references are dropped, as a queued task could
    // still use the model. The last run then handles whatever that work or the release left on the
    // main side.
    drain(held.background);
    held.page.reset();
    held.model.reset();
    runUntilIdle();
  }

  TemporaryFolder folder_;
  std::shared_ptr<quenvale::MemorySecrets> secrets_;
  std::shared_ptr<ScriptedPlatform> platform_;
  std::shared_ptr<APISettingsModel> page_;
};

// Runs connect once per row and checks each place it may change. The order of the rows matters,
// because clients are not deleted in between: the cancelled reconnection follows "Claude written"
// and must leave that client alone.
TEST_F(ConnectorSettingsTest, EachConnectorEndsInItsSheetAlertOrWrittenConfiguration) {
  enum class Shown { nothing, connected, setup, alert };
  struct Case {
    const char* name;
    AIConnector connector;
    std::optional<std::string> folder;  // relative to the temporary folder; none: cancelled
    std::string existing;               // the file's text before, in that folder
    Shown shown;
    // Expected where a file was written, since the assistant has yet to start with it; a pasted
    // setup leaves the mark unset.
    bool awaiting;
    bool bridgeToken;    // the token saved for the bridge under the title
    bool bridge = true;  // the bridge program is found
  };
  // No bridge program, and a Cancel of the folder, change nothing: not the clients, not the API
  // switch, not the bridge's tokens, not the row.
  const std::vector<Case> cases = {
      {"Claude cancelled", AIConnector::claudeDesktop, std::nullopt, "", Shown::nothing, false, false},
      {"ChatGPT cancelled", AIConnector::chatGPT, std::nullopt, "", Shown::nothing, false, false},
      {"Claude without a bridge program", AIConnector::claudeDesktop, "home/.config/Claude", "", Shown::alert, false,
       false, false},
      {"ChatGPT without a bridge program", AIConnector::chatGPT, "home", "", Shown::alert, false, false, false},
      {"Claude written", AIConnector::claudeDesktop, "home/.config/Claude", "", Shown::connected, true, false},
      {"Claude's reconnection cancelled", AIConnector::claudeDesktop, std::nullopt, "", Shown::nothing, false, false},
      {"Claude's file broken", AIConnector::claudeDesktop, "broken", "{\"a\": ", Shown::alert, false, false},
      {"ChatGPT into the home folder", AIConnector::chatGPT, "home", "", Shown::connected, true, false},
      {"ChatGPT's file broken", AIConnector::chatGPT, "bad/.codex", "[[", Shown::alert, false, false},
      {"Gemini without a bridge program", AIConnector::gemini, std::nullopt, "", Shown::alert, false, false, false},
      {"Gemini", AIConnector::gemini, std::nullopt, "", Shown::setup, false, true},
      {"Perplexity", AIConnector::perplexity, std::nullopt, "", Shown::setup, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Switched off for each row, so that finding the API on afterwards proves that this connect
    // did it.
    settings_->set("apiEnabled", false);
    page_->connected = std::nullopt;
    page_->setupShown = std::nullopt;
    page_->newToken = std::nullopt;
    page_->connectResult = std::nullopt;
    model().awaitingFirstUse = std::set<std::string>{};
    fs::remove(*platform_->bridgeTokensFile());
    platform_->bridge = c.bridge ? std::optional<std::string>("/opt/Pelwyn App/kestovar-mcp") : std::nullopt;
    platform_->asked.clear();
    platform_->answer = c.folder ? std::optional<fs::path>(folder_.path / *c.folder) : std::nullopt;
    fs::path file;
    if (c.folder) {
      fs::create_directories(folder_.path / *c.folder);
      file = folder_.path / *c.folder /
             (c.connector == AIConnector::claudeDesktop ? "claude_desktop_config.json" : "config.toml");
      fs::remove(file);
      // With no earlier text no file is made at all, so the row starts as a first connection
      // would.
      if (!c.existing.empty()) std::ofstream(file) << c.existing;
    }
    const std::string title(quenvale::AIConnectors::title(c.connector));
    // Taken per row because earlier rows have left clients behind: "unchanged" means equal to this
    // list, not empty.
    const auto clientsBefore = db_->apiClients();
    const auto rowBefore = page_->row(c.connector);

    run(page_->connect(c.connector));

    EXPECT_EQ(page_->connected.peek().has_value(), c.shown == Shown::connected);
    EXPECT_EQ(page_->setupShown.peek().has_value(), c.shown == Shown::setup);
    EXPECT_FALSE(page_->newToken.peek().has_value());
    EXPECT_EQ(page_->connectResult.peek().has_value(), c.shown == Shown::alert);
    EXPECT_EQ(model().awaitingFirstUse.peek().count(title) == 1, c.awaiting);
    const bool writes = c.connector == AIConnector::claudeDesktop || c.connector == AIConnector::chatGPT;
    // The folder is asked for only by the two assistants with a configuration file, and only once
    // the bridge program is known: "Claude without a bridge program" expects 0 questions, "Claude
    // cancelled" expects 1.
    EXPECT_EQ(platform_->asked.size(), writes && c.bridge ? 1u : 0u) << "the folder asked for";
    auto saved = quenvale::BridgeTokens::saved(*platform_->bridgeTokensFile(), title);
    EXPECT_EQ(saved.has_value(), c.bridgeToken);
    // Both outcomes must leave no trace, so clients, API switch and row are compared with their
    // state before the call, and the remaining checks, which expect a client, are skipped.
    if (!c.bridge || c.shown == Shown::nothing) {
      EXPECT_EQ(db_->apiClients(), clientsBefore);
      EXPECT_FALSE(model().apiEnabled());
      EXPECT_EQ(page_->row(c.connector).control, rowBefore.control);
      EXPECT_EQ(page_->row(c.connector).status, rowBefore.status);
      if (!file.empty()) EXPECT_FALSE(fs::exists(file));
      // The alert has to name the program that was not found, so that the user knows what to
      // install.
      if (!c.bridge)
        EXPECT_NE(page_->connectResult.peek()->message.find("kestovar-mcp"), std::string::npos)
            << page_->connectResult.peek()->message;
      continue;
    }

    // The rows with a broken file come through here too: they show an alert, yet the API is on and
    // the client is in the store.
    const APIClient client = clientNamed(title);
    // A new connection may read and draft but not send; sending has to be allowed by the user
    // afterwards.
    EXPECT_EQ(client.scopes,
              (std::vector<APIScope>{APIScope::read, APIScope::draft, APIScope::calendarRead, APIScope::contactsRead}));
    EXPECT_TRUE(model().apiEnabled());
    // The store keeps a hash and the tokens file the plain token, so the two are matched through
    // isToken.
    if (saved) EXPECT_TRUE(APIClient::isToken(*saved, client));

    if (c.shown == Shown::connected && c.connector == AIConnector::claudeDesktop) {
      auto token = quenvale::ClaudeDesktopConfig::token(folder_.path / *c.folder);
      ASSERT_TRUE(token);
      EXPECT_TRUE(APIClient::isToken(*token, client));
      // The port is written as a string, since it is passed to the bridge as an environment
      // variable.
      EXPECT_EQ(quenvale::ClaudeDesktopConfig::savedEntry(folder_.path / *c.folder)->at("env").at("KESTOVAR_PORT"),
                "8765");
      EXPECT_EQ(quenvale::ClaudeDesktopConfig::savedEntry(folder_.path / *c.folder)->at("command"),
                "/opt/Pelwyn App/kestovar-mcp");
      // The chosen folder is remembered in the settings, from where a later look at the
      // configuration can find it again.
      EXPECT_EQ(settings_->text("claudeFolderBookmark"), (folder_.path / *c.folder).string());
      EXPECT_EQ(page_->connected.peek()->example, "Who are my most frequent contacts?");
      EXPECT_EQ(platform_->asked.back().second, folder_.path / "home/.config/Claude");
    }
    if (c.shown == Shown::connected && c.connector == AIConnector::chatGPT) {
      // The user picked the home folder, but the configuration belongs in .codex below it, and
      // that inner folder is the one remembered.
      const fs::path codex = folder_.path / "home/.codex";
      auto token = quenvale::CodexConfig::savedToken(codex);
      ASSERT_TRUE(token);
      EXPECT_TRUE(APIClient::isToken(*token, client));
      EXPECT_EQ(settings_->text("codexFolderBookmark"), codex.string());
    }
    if (c.shown == Shown::alert) {
      // A file that cannot be parsed must keep the user's text: "[[" before is "[[" after.
      EXPECT_EQ(read(file), c.existing);
      // Two titles are enough, because the row where Gemini gets an alert has already left the
      // loop for want of a bridge.
      EXPECT_EQ(page_->connectResult.peek()->title, c.connector == AIConnector::claudeDesktop
                                                        ? "Couldn\u2019t update Claude\u2019s settings"
                                                        : "Couldn\u2019t update ChatGPT\u2019s settings");
    }
    if (c.shown == Shown::setup) {
      EXPECT_EQ(page_->setupShown.peek()->connector, c.connector);
      // Pasted values end up in shell histories and on screens, so the token is kept out of them;
      // the bridge finds it in its tokens file under the client's title.
      for (const auto& [label, value] : page_->setupShown.peek()->setup.fields)
        EXPECT_EQ(value.find("kv_"), std::string::npos) << "a token in a pasted value";
    }
  }
}

// Connects once with an old program path, then calls refreshEntry directly. Its result is 1 when
// the entry was rewritten, 0 when it was already right and 3 when there is no bridge program to
// point at.
TEST_F(ConnectorSettingsTest, TheRepairOfAnEntryFollowsTheBridgeAndWritesNothingWithoutOne) {
  const fs::path claude = folder_.path / "home/.config/Claude";
  fs::create_directories(claude);
  platform_->answer = claude;
  platform_->bridge = "/old/place/kestovar-mcp";
  run(page_->connect(AIConnector::claudeDesktop));
  ASSERT_TRUE(page_->connected.peek());
  // Built apart from the page over the same settings and platform, so it has to find the entry
  // through what the page saved.
  auto config = makeConnectorConfig("Claude", settings_, platform_);
  const auto token = config->savedToken();
  ASSERT_TRUE(token);

  // The program moved: the entry's command follows it, with or without the token.
  platform_->bridge = "/new/place/kestovar-mcp";
  EXPECT_EQ(config->refreshEntry(std::nullopt, 8765), 1);
  EXPECT_EQ(quenvale::ClaudeDesktopConfig::savedEntry(claude)->at("command"), "/new/place/kestovar-mcp");
  // The call above has already moved the command, and the token given here is the saved one, so
  // nothing is left to change.
  EXPECT_EQ(config->refreshEntry(token, 8765), 0);
  // No bridge program anywhere: nothing written, the entry as it was.
  const std::string before = read(claude / "claude_desktop_config.json");
  platform_->bridge = std::nullopt;
  EXPECT_EQ(config->refreshEntry(token, 8765), 3);
  // Even a token that differs from the saved one must not cause a write, as the entry would then
  // need a command that is not there.
  EXPECT_EQ(config->refreshEntry(std::string("kv_other"), 8765), 3);
  EXPECT_EQ(read(claude / "claude_desktop_config.json"), before);
}

// Each row places the program in some of the folders and names the one that must win. The pairs
// are listed with the path's folder first, against the order of the search, so that placing order
// cannot explain the result.
TEST(ConnectorPlatform, TheBridgeIsBesideTheProgramThenInstalledThenOnThePath) {
  TemporaryFolder folder;
  const fs::path program = folder.path / "build/bin", installed = folder.path / "prefix/bin",
                 onPath = folder.path / "tools", other = folder.path / "elsewhere";
  for (const auto& dir : {program, installed, onPath, other}) fs::create_directories(dir);
  // The permissions are replaced rather than added to, so a file placed as not executable has the
  // read bit alone and must be passed over.
  auto place = [](const fs::path& dir, bool executable) {
    std::ofstream(dir / "kestovar-mcp") << "#!/bin/sh\n";
    fs::permissions(dir / "kestovar-mcp", executable ? fs::perms::owner_all : fs::perms::owner_read,
                    fs::perm_options::replace);
  };
  // An empty part and a relative one lie between the two real folders; the search has to step over
  // both to reach the last.
  const std::string path = other.string() + "::relative/bin:" + onPath.string();
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, bool>> placed;  // folder, executable
    std::optional<fs::path> found;
  } cases[] = {
      {"nowhere", {}, std::nullopt},
      {"on the path only", {{onPath, true}}, onPath / "kestovar-mcp"},
      {"installed before the path", {{onPath, true}, {installed, true}}, installed / "kestovar-mcp"},
      {"beside the program first", {{onPath, true}, {installed, true}, {program, true}}, program / "kestovar-mcp"},
      {"a file that cannot run does not count", {{program, false}, {onPath, true}}, onPath / "kestovar-mcp"},
      {"only a file that cannot run", {{program, false}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared in all four folders, or a program placed for one row would be found in the next.
    for (const auto& dir : {program, installed, onPath, other}) fs::remove(dir / "kestovar-mcp");
    for (const auto& [dir, executable] : c.placed) place(dir, executable);
    EXPECT_EQ(findBridgeProgram(program, installed, path), c.found);
  }
  // A relative folder on the path is never taken, even where it holds the program.
  fs::create_directories(folder.path / "relative/bin");
  place(folder.path / "relative/bin", true);
  const fs::path was = fs::current_path();
  // From here "relative/bin" does lead to an executable program, so a result of none shows that
  // the folder was refused, not that it was empty.
  fs::current_path(folder.path);
  EXPECT_EQ(findBridgeProgram({}, {}, "relative/bin"), std::nullopt);
  // The working folder belongs to the whole process, and this one is deleted with the temporary
  // folder, so it is put back before the test ends.
  fs::current_path(was);
}

TEST(ConnectorPlatform, TheHomeFolderIsHomeWhereItIsSet) {
  const char* was = std::getenv("HOME");
  // Copied at once, because setenv may invalidate the text that getenv returned; afterwards the
  // pointer serves only to tell set from unset.
  const std::string saved = was ? was : "";
  ::setenv("HOME", "/tmp/some-home-of-the-test", 1);
  EXPECT_EQ(SystemConnectorPlatform().homeFolder(), fs::path("/tmp/some-home-of-the-test"));
  ::setenv("HOME", "relative", 1);
  // A relative HOME is not used as it stands: the result must be some absolute folder, whichever
  // it is.
  EXPECT_TRUE(SystemConnectorPlatform().homeFolder().is_absolute());
  if (was)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
}

// Connects twice with an added permission in between. The second connect must find the kept key,
// reuse its client and leave the scopes as the user set them, not go back to the defaults.
TEST_F(ConnectorSettingsTest, ReconnectingKeepsWhatTheUserAllowedAndTheConnectedSheetShowsIt) {
  platform_->answer = folder_.path / "claude";
  fs::create_directories(folder_.path / "claude");
  run(page_->connect(AIConnector::claudeDesktop));
  model().setScope(APIScope::send, true, clientNamed("Claude"));
  // The hash stands in for the token: the same hash after the second connect means that no new
  // token was made, so an assistant already running keeps working.
  const std::string firstHash = clientNamed("Claude").tokenHash;
  run(page_->connect(AIConnector::claudeDesktop));
  EXPECT_EQ(clientNamed("Claude").tokenHash, firstHash) << "the kept key reuses the client";
  ASSERT_TRUE(page_->connected.peek());
  const auto& scopes = page_->connected.peek()->scopes;
  EXPECT_NE(std::find(scopes.begin(), scopes.end(), APIScope::send), scopes.end());
  // Both halves follow from the scopes: the list names what is allowed, and having Send among them
  // swaps "can't send mail" for the sentence about confirming. The draft scope has no entry of its
  // own in the line.
  EXPECT_EQ(APISettingsModel::permissionLine(AIConnector::claudeDesktop, scopes),
            "Allowed: Mail (read), Send, Calendar (view), Contacts (view). Claude sends mail only after you confirm "
            "each message, and never changes Pelwyn\u2019s settings.");
  // An empty list is spelled out as "No access" so that the line does not end in nothing.
  EXPECT_EQ(APISettingsModel::permissionLine(AIConnector::chatGPT, {}),
            "Allowed: No access. ChatGPT can\u2019t send mail or change Pelwyn\u2019s settings.");
}

// setScope rebuilds the whole list in one fixed order, whatever order it had. In the last row
// contactsDelete, read becomes read, calendarRead, contactsDelete, so even the scopes that were
// not switched change places.
TEST_F(ConnectorSettingsTest, EachToggleSavesTheScopesInTheirFixedOrder) {
  struct Case {
    std::vector<APIScope> before;
    APIScope flipped;
    bool on;
    std::vector<APIScope> after;
  };
  const std::vector<Case> cases = {
      {{APIScope::read, APIScope::send}, APIScope::send, false, {APIScope::read}},
      {{APIScope::read}, APIScope::send, true, {APIScope::read, APIScope::send}},
      {{APIScope::contactsRead}, APIScope::read, true, {APIScope::read, APIScope::contactsRead}},
      {{APIScope::read}, APIScope::read, false, {}},
      {{APIScope::read}, APIScope::delete_, true, {APIScope::read, APIScope::delete_}},
      {{APIScope::contactsDelete, APIScope::read},
       APIScope::calendarRead,
       true,
       {APIScope::read, APIScope::calendarRead, APIScope::contactsDelete}},
  };
  for (const auto& c : cases) {
    auto created = db_->createAPIClient("Tool", c.before, clock_->now());
    // The client was created in the store directly, so the model's list must be read again before
    // the model is asked to change it.
    model().refreshAPIClients();
    model().setScope(c.flipped, c.on, created.client);
    EXPECT_EQ(clientNamed("Tool").scopes, c.after);
    // Deleted by id so that clientNamed finds the next row's "Tool" and not this one.
    db_->deleteAPIClient(*created.client.id);
  }
  // Two flips in a row, each from the list as the refresh left it.
  auto created = db_->createAPIClient("Tool", {}, clock_->now());
  model().refreshAPIClients();
  model().setScope(APIScope::send, true, model().apiClients.peek().front());
  // Takes the client from the list again: a copy from before the first switch would have no
  // scopes, and saving from it would lose Send. Read comes first in the result although it was
  // switched on second.
  model().setScope(APIScope::read, true, model().apiClients.peek().front());
  EXPECT_EQ(clientNamed("Tool").scopes, (std::vector<APIScope>{APIScope::read, APIScope::send}));
}

// The rows fix which state wins. Without a client only the installed app matters, and the broken
// and awaiting marks are ignored; with one, broken comes before awaiting, a first use ends
// awaiting, and a missing contacts permission is shown even for a client in use.
TEST_F(ConnectorSettingsTest, RowStates) {
  using S = APISettingsModel::RowState::Status;
  using C = APISettingsModel::RowState::Control;
  struct Case {
    const char* name;
    AIConnector connector;
    // None and an empty list differ: the first is an assistant that is not connected, the second
    // one that is connected with no access.
    std::optional<std::vector<APIScope>> client;  // none: not connected
    bool used, broken, awaiting, installed;
    S status;
    C control;
    // Left empty where the text depends on the clock; the "last used" wording is checked on its
    // own below.
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not connected, not installed", AIConnector::claudeDesktop, std::nullopt, false, false, false, false,
       S::notFound, C::connect, "Not found on this computer"},
      {"not connected, installed", AIConnector::claudeDesktop, std::nullopt, false, false, false, true, S::subtitle,
       C::connect, quenvale::AIConnectors::subtitle(AIConnector::claudeDesktop)},
      {"the command-line assistant is never missing", AIConnector::gemini, std::nullopt, false, false, false, false,
       S::subtitle, C::connect, quenvale::AIConnectors::subtitle(AIConnector::gemini)},
      {"broken or awaiting without a client change nothing", AIConnector::perplexity, std::nullopt, false, true, true,
       true, S::subtitle, C::connect, quenvale::AIConnectors::subtitle(AIConnector::perplexity)},
      {"broken wins", AIConnector::claudeDesktop, std::vector<APIScope>{APIScope::read}, false, true, true, true,
       S::broken, C::reconnect, "Stopped working: Claude uses an old connection"},
      {"awaiting", AIConnector::chatGPT, std::vector<APIScope>{APIScope::contactsRead}, false, false, true, true,
       S::awaiting, C::connected, "Quit and reopen ChatGPT to finish connecting"},
      {"awaiting but used", AIConnector::chatGPT, std::vector<APIScope>{APIScope::contactsRead}, true, false, true,
       true, S::lastUsed, C::connected, ""},
      {"no contacts", AIConnector::claudeDesktop, std::vector<APIScope>{}, true, false, false, true, S::contactsHint,
       C::connected, "Can\u2019t see your contacts"},
      {"never used", AIConnector::perplexity, std::vector<APIScope>{APIScope::contactsRead}, false, false, false, false,
       S::notUsed, C::connected, "Not used yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& existing : db_->apiClients()) db_->deleteAPIClient(*existing.id);
    const std::string title(quenvale::AIConnectors::title(c.connector));
    if (c.client) {
      auto created = db_->createAPIClient(title, *c.client, clock_->now());
      if (c.used) {
        // Set back from the test's clock, which does not move by itself, so the row reads exactly
        // "3 hours ago".
        created.client.lastUsedAt = clock_->now() - std::chrono::hours(3);
        db_->updateAPIClient(created.client);
      }
    }
    model().refreshAPIClients();
    // The marks are kept by title, not by client id, which is why a row can have them with no
    // client at all.
    model().brokenConnections = c.broken ? std::set<std::string>{title} : std::set<std::string>{};
    model().awaitingFirstUse = c.awaiting ? std::set<std::string>{title} : std::set<std::string>{};
    platform_->installed.clear();
    if (c.installed) platform_->installed[c.connector] = {"x.desktop", title, "", true};
    const auto row = page_->row(c.connector);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.control, c.control);
    if (!c.text.empty()) EXPECT_EQ(row.statusText, c.text);
    if (c.status == S::lastUsed) EXPECT_EQ(row.statusText, "Last used 3 hours ago");
    // Reading c.client is fine here, as each row that expects the connected control has a client.
    if (c.control == C::connected) EXPECT_EQ(row.summary, quenvale::apiScopeSummary(*c.client));
    // Compares two truths, so it demands the terminal icon for Gemini and forbids it for the
    // others.
    EXPECT_EQ(row.iconName == "utilities-terminal-symbolic", c.connector == AIConnector::gemini);
  }
}

// Covers the wording of an action, the cut to fifty entries and the timer that reads the log again
// while the page is shown.
TEST_F(ConnectorSettingsTest, ActivityLinesAndTheNewestFifty) {
  struct Case {
    std::string action, sentence;
  };
  const std::vector<Case> cases = {
      {"search_emails", "Searched mail"},     {"list_mail_correspondents", "Looked at who you email"},
      {"update_contact", "Edited a contact"}, {"send_email", "send_email"},
      {"GET /v1/summary", "GET /v1/summary"}, {"Search_emails", "Search_emails"}};
  // Known tool names become sentences and others are shown as recorded. The match is exact, so
  // "Search_emails" with a capital stays as it is.
  for (const auto& c : cases) EXPECT_EQ(APISettingsModel::activityText(c.action), c.sentence);
  quenvale::AuditEntry entry;
  entry.clientName = "Claude";
  entry.action = "read_thread";
  EXPECT_EQ(APISettingsModel::activityLine(entry), "Claude \u00B7 Read a conversation");

  EXPECT_TRUE(page_->shownActivity().empty());
  // Sixty entries one second apart, their details numbered 0 to 59. Newest first and cut at fifty,
  // the list runs from 59 down to 10.
  for (int i = 0; i < 60; ++i)
    db_->recordAudit(std::nullopt, "Claude", "search_emails", std::to_string(i), true,
                     clock_->now() + std::chrono::seconds(i));
  // The first read happens at once: the list is full before the clock has moved.
  page_->startRefreshing();
  const auto shown = page_->shownActivity();
  ASSERT_EQ(shown.size(), 50u);
  EXPECT_EQ(shown.front().detail, "59");
  EXPECT_EQ(shown.back().detail, "10");
  // Read again every 3 seconds while the page is up, and no more once it is gone.
  db_->recordAudit(std::nullopt, "Gemini", "list_events", "denied: needs calendar.read", false,
                   clock_->now() + std::chrono::seconds(100));
  clock_->advance(std::chrono::seconds(3));
  runUntilIdle();
  EXPECT_EQ(page_->shownActivity().front().clientName, "Gemini");
  page_->stopRefreshing();
  db_->recordAudit(std::nullopt, "Perplexity", "list_events", "", true, clock_->now() + std::chrono::seconds(200));
  // Twice the interval, so a timer still running would have fired and put the newer Perplexity
  // entry on top.
  clock_->advance(std::chrono::seconds(6));
  runUntilIdle();
  EXPECT_EQ(page_->shownActivity().front().clientName, "Gemini");
}

// The value is hidden when the list is shown, so entries already in the log are covered as well.
TEST_F(ConnectorSettingsTest, ActivityShowsThatAConfirmationValueWasGivenNotTheValue) {
  // Entries recorded with the value in them, as the log kept them before.
  const std::string value = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string detail, shown;
  };
  // The rows mark where the hidden part ends. A quote inside the value does not end it (a"b is
  // hidden whole), a value cut off before its closing quote is hidden to the end, and
  // "preconfirmation" is a different key and stays.
  const std::vector<Case> cases = {
      {"confirm=true confirmation=\"" + value + "\" to=\"a@x.org\"",
       "confirm=true confirmation=(given) to=\"a@x.org\""},
      {"confirmation=\"" + value + "\"", "confirmation=(given)"},
      {"confirmation=\"a\"b\" to=\"c\" \u2192 Refused", "confirmation=(given) to=\"c\" \u2192 Refused"},
      {"confirmation=\"cut", "confirmation=(given)"},
      {"preconfirmation=\"x\"", "preconfirmation=\"x\""},
      {"query=\"invoice\"", "query=\"invoice\""},
  };
  // Times fall as the index rises, because the page lists the newest first: of six entries the
  // first gets +6 seconds and the last +1, so shown[i] lines up with cases[i].
  for (std::size_t i = 0; i < cases.size(); ++i)
    db_->recordAudit(std::nullopt, "Claude", "send_email", cases[i].detail, true,
                     clock_->now() + std::chrono::seconds(static_cast<int>(cases.size() - i)));
  page_->startRefreshing();
  const auto shown = page_->shownActivity();
  ASSERT_EQ(shown.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(shown[i].detail, cases[i].shown) << cases[i].detail;
  page_->stopRefreshing();
}

// Follows one client from its name to its removal, through the token shown once, the texts to
// paste and the places the token is kept.
TEST_F(ConnectorSettingsTest, NewClientsTheirTokenBlocksAndRemoval) {
  // A name of nothing but white space is refused before anything is stored.
  EXPECT_FALSE(page_->createClient(" \t ", {APIScope::read}));
  EXPECT_TRUE(db_->apiClients().empty());
  // The name is trimmed and the scopes are put in their fixed order: send, calendarRead, read is
  // stored as read, send, calendarRead.
  ASSERT_TRUE(page_->createClient("  Claude Code ", {APIScope::send, APIScope::calendarRead, APIScope::read}));
  const APIClient client = clientNamed("Claude Code");
  EXPECT_EQ(client.scopes, (std::vector<APIScope>{APIScope::read, APIScope::send, APIScope::calendarRead}));
  ASSERT_TRUE(page_->newToken.peek());
  // Copied out of the page, since the token is compared again after the page has moved on.
  const auto token = *page_->newToken.peek();
  EXPECT_EQ(token.name, "Claude Code");
  EXPECT_TRUE(APIClient::isToken(token.token, client));
  EXPECT_EQ(page_->usageText(client), "never used");

  // A port of 0 is not usable in a command, so the texts below must show 8765 instead.
  settings_->set("apiPort", 0);
  const auto blocks = page_->tokenBlocks(token);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].value, token.token);
  // The command carries just the client's name and the port; the bridge looks the token up by that
  // name. The HTTP block further down has no bridge to do so and must hold the token itself.
  EXPECT_EQ(blocks[1].value.find(token.token), std::string::npos) << "no token in a command";
  EXPECT_EQ(blocks[1].value,
            "claude mcp add -s user -e 'KESTOVAR_APP=Claude Code' -e KESTOVAR_PORT=8765 pelwyn -- "
            "'/opt/Pelwyn App/kestovar-mcp'");
  EXPECT_NE(blocks[2].value.find("\"KESTOVAR_PORT\": \"8765\""), std::string::npos);
  EXPECT_EQ(blocks[3].value,
            "{\"mcpServers\": {\"pelwyn\": {\"url\": \"http://127.0.0.1:8765/mcp\", \"headers\": "
            "{\"Authorization\": \"Bearer " +
                token.token + "\"}}}}");
  EXPECT_EQ(APISettingsModel::newClientNote(true),
            "You can change these any time from the app's \u22EF menu \u203A Permissions. Each message is sent only "
            "after you confirm it.");
  EXPECT_EQ(APISettingsModel::newClientNote(false),
            "You can change these any time from the app's \u22EF menu \u203A Permissions. Without Send mail, drafts "
            "wait for you in Drafts.");
  // The bridge started as "--app 'Claude Code'" finds its token.
  EXPECT_EQ(quenvale::BridgeTokens::saved(*platform_->bridgeTokensFile(), "Claude Code"), token.token);

  // Removing: nothing held does nothing; the held client, its key and its bridge token go.
  page_->removeClient();
  // With no client held in deleting, the call must change nothing.
  EXPECT_EQ(db_->apiClients().size(), 1u);
  // A key is saved under the client's name so that the removal has one to delete; otherwise the
  // check that it is gone would prove nothing.
  model().aiKeys->save(token.token, "Claude Code");
  page_->deleting = client;
  page_->removeClient();
  EXPECT_FALSE(page_->deleting.peek());
  EXPECT_TRUE(db_->apiClients().empty());
  EXPECT_TRUE(model().apiClients.peek().empty());
  EXPECT_FALSE(model().aiKeys->secret("Claude Code"));
  EXPECT_EQ(quenvale::BridgeTokens::saved(*platform_->bridgeTokensFile(), "Claude Code"), std::nullopt);
}

// With the background thread held, createClient must return at once and leave no trace: no
// statement on the main thread, no token, no callback. Once the thread is let go, the token may
// appear only if the insert went through.
TEST_F(ConnectorSettingsTest, ClientsAreStoredOffTheMainThreadAndATokenShownOnlyOnceStored) {
  const auto held = heldModel(true);
  auto& background = held->background;
  auto& shown = held->model;
  auto& page = held->page;
  struct Case {
    const char* name;
    bool refused;
  };
  // The refused row comes last because its trigger stays in the store until the test ends.
  for (const auto& c : {Case{"stored", false}, Case{"refused by the store", true}}) {
    SCOPED_TRACE(c.name);
    if (c.refused) {
      // The trigger aborts each insert of a client with a known message, so the write fails inside
      // the store as on a full disk and the text can be looked for in the model's error.
      db_->dbWriter().write([](quenvale::Database& db) {
        db.execute(
            "CREATE TRIGGER failing_client BEFORE INSERT ON apiClient BEGIN SELECT RAISE(ABORT, 'the disk is "
            "full'); END");
      });
    }
    shown->errorMessage = std::nullopt;
    page->newToken = std::nullopt;
    std::optional<bool> created;
    {
      // The background executor busy: the main thread runs on, reading and writing nothing.
      StatementsOnThisThread mainThread(*db_);
      // The thread stays blocked until this promise is given its value, so work posted meanwhile
      // waits behind it.
      std::promise<void> free = background.hold();
      // True means only that the name was accepted. Whether the client was stored is told later
      // through the callback.
      ASSERT_TRUE(page->createClient(" Cursor ", {APIScope::read}, [&](bool made) { created = made; }));
      page->startRefreshing();
      runUntilIdle();
      EXPECT_EQ(mainThread.count(), 0);
      EXPECT_FALSE(created);
      EXPECT_FALSE(page->newToken.peek());
      EXPECT_TRUE(db_->apiClients().empty());
      // The check just above read the store on this thread and was counted, so the later
      // comparison is with this number and not with zero.
      const int ownReads = mainThread.count();
      free.set_value();
      runUntil([&] { return created.has_value(); });
      // Stopped before the count is compared and the next row begins, as the page would otherwise
      // go on reading the activity.
      page->stopRefreshing();
      EXPECT_EQ(mainThread.count(), ownReads);
    }
    // The callback reports the store's answer, so it is false for the refused row although
    // createClient returned true.
    EXPECT_EQ(*created, !c.refused);
    if (c.refused) {
      EXPECT_FALSE(page->newToken.peek()) << "no token for a client the store does not hold";
      EXPECT_NE(shown->errorMessage.peek().value_or("").find("the disk is full"), std::string::npos);
      EXPECT_TRUE(shown->apiClients.peek().empty());
      // The bridge's file is held to the same rule as the sheet: no token in it for a client that
      // does not exist.
      EXPECT_EQ(quenvale::BridgeTokens::saved(*platform_->bridgeTokensFile(), "Cursor"), std::nullopt);
      continue;
    }
    ASSERT_TRUE(page->newToken.peek());
    const APIClient client = clientNamed("Cursor");
    EXPECT_TRUE(APIClient::isToken(page->newToken.peek()->token, client));
    ASSERT_EQ(shown->apiClients.peek().size(), 1u) << "the list read after the client was stored";
    EXPECT_EQ(shown->apiClients.peek()[0].id, client.id);
    EXPECT_FALSE(shown->errorMessage.peek());

    // Removed in turn: listed until the store has let it go.
    std::promise<void> free = background.hold();
    page->deleting = client;
    page->removeClient();
    runUntilIdle();
    // The removal is shown only after it is done, unlike a scope switch: while the thread is held,
    // the list and the store both still have the client.
    EXPECT_EQ(shown->apiClients.peek().size(), 1u);
    EXPECT_EQ(db_->apiClients().size(), 1u);
    free.set_value();
    runUntil([&] { return shown->apiClients.peek().empty(); });
    EXPECT_TRUE(db_->apiClients().empty());
  }
  letGo(*held);
}

// Connects Claude with the background thread held, then lets it go, for a new client, for one
// whose token is kept and for one that has vanished. The file may hold only a token that the store
// accepts.
TEST_F(ConnectorSettingsTest, AConnectionIsStoredOffTheMainThreadAndItsTokenWrittenOnlyOnceStored) {
  const auto held = heldModel(true);
  auto& background = held->background;
  auto& shown = held->model;
  auto& page = held->page;
  const fs::path claude = folder_.path / "home/.config/Claude";
  fs::create_directories(claude);
  const fs::path file = claude / "claude_desktop_config.json";
  // The three starting points: no key and no client, both of them, or a key whose client was
  // deleted after the model had read its list.
  enum class Before { nothing, keptClient, keptClientGone };
  struct Case {
    const char* name;
    Before before;
    bool refused;  // the store refuses the client's write
    bool written;
  };
  const Case cases[] = {
      {"a new client", Before::nothing, false, true},
      {"a new client refused by the store", Before::nothing, true, false},
      {"the client whose token is kept", Before::keptClient, false, true},
      {"the kept client's change refused: its token still works", Before::keptClient, true, true},
      {"the kept client gone from the store meanwhile", Before::keptClientGone, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Triggers and clients of the previous row go first, before this row creates its own client; a
    // leftover insert trigger would refuse it.
    db_->dbWriter().write([](quenvale::Database& db) {
      db.execute("DROP TRIGGER IF EXISTS failing_client");
      db.execute("DELETE FROM apiClient");
    });
    fs::remove(file);
    // There may be no key to delete, and what is thrown then does not matter here.
    try {
      shown->aiKeys->deleteItem("Claude");
    } catch (const std::exception&) {
    }
    std::optional<std::string> kept;
    if (c.before != Before::nothing) {
      auto created = db_->createAPIClient("Claude", {APIScope::read}, clock_->now());
      // The plain token exists only at creation, as the store has just its hash, so it is noted
      // for the comparison at the end.
      kept = created.token;
      shown->aiKeys->save(created.token, "Claude");
    }
    shown->refreshAPIClients();
    // Waits until the model has read the client; the row that deletes it next depends on the model
    // still listing it.
    runUntil([&] { return !shown->storeWritesPending(); });
    // Deleted directly in the store, so the model's list is out of date when connect begins.
    if (c.before == Before::keptClientGone) db_->deleteAPIClient(*shown->apiClients.peek().front().id);
    if (c.refused) {
      db_->dbWriter().write([](quenvale::Database& db) {
        db.execute(
            "CREATE TRIGGER failing_client BEFORE INSERT ON apiClient BEGIN SELECT RAISE(ABORT, 'the disk is "
            "full'); END");
        // A kept client is changed by an update and a new one by an insert, so both kinds of write
        // need a trigger for the refusal to reach either row.
        db.execute(
            "CREATE TRIGGER failing_client_update BEFORE UPDATE ON apiClient BEGIN SELECT RAISE(ABORT, 'the disk "
            "is full'); END");
      });
    }
    shown->errorMessage = std::nullopt;
    page->connected = std::nullopt;
    platform_->answer = claude;
    const auto clientsBefore = db_->apiClients();
    std::shared_ptr<bool> done;
    // Noted before connect starts, so that a key read on the main thread while the background is
    // held would show as a difference.
    const int keyReads = secrets_->readCount();
    {
      StatementsOnThisThread mainThread(*db_);
      std::promise<void> free = background.hold();
      // Shared with the completion handler, so the flag outlives the test's own scope if an
      // assertion leaves early.
      done = std::make_shared<bool>(false);
      // Started without waiting, since running it to its end here would block on the held thread.
      // The handler sets the flag whether connect returned or threw.
      asio::co_spawn(asio::any_io_executor(shown->executor()), page->connect(AIConnector::claudeDesktop),
                     [done](std::exception_ptr) { *done = true; });
      runUntilIdle();
      EXPECT_EQ(mainThread.count(), 0);
      EXPECT_FALSE(*done);
      EXPECT_FALSE(fs::exists(file)) << "nothing written before the store holds the client";
      EXPECT_EQ(secrets_->readCount(), keyReads) << "the secret store is asked off the main thread too";
      EXPECT_EQ(db_->apiClients(), clientsBefore);
      const int ownReads = mainThread.count();
      free.set_value();
      runUntil([&] { return *done; });
      EXPECT_EQ(mainThread.count(), ownReads);
    }
    db_->dbWriter().write([](quenvale::Database& db) { db.execute("DROP TRIGGER IF EXISTS failing_client_update"); });
    // The refused change of a kept client still writes the file: its old row and token are intact
    // in the store, so the connection works and only the change was lost.
    EXPECT_EQ(fs::exists(file), c.written);
    EXPECT_EQ(page->connected.peek().has_value(), c.written);
    // That same row therefore shows the connected sheet and an error together.
    EXPECT_EQ(shown->errorMessage.peek().has_value(), c.refused || c.before == Before::keptClientGone);
    const auto stored = db_->apiClients();
    EXPECT_EQ(shown->apiClients.peek(), stored) << "the list read after the write";
    if (!c.written) {
      // Where nothing was written the store must hold no client either, so no token is left over
      // that nobody has.
      EXPECT_EQ(stored.size(), 0u);
      continue;
    }
    ASSERT_EQ(stored.size(), 1u);
    const auto token = quenvale::ClaudeDesktopConfig::token(claude);
    ASSERT_TRUE(token);
    EXPECT_TRUE(APIClient::isToken(*token, stored[0]));
    // A kept token must be the one written, not replaced by a fresh one.
    if (kept) EXPECT_EQ(*token, *kept);
    // Key store and configuration file end with the same token, which is what lets the next
    // connect reuse the client.
    EXPECT_EQ(shown->aiKeys->secret("Claude"), token);
  }
  letGo(*held);
}

// A switch shows its new state before the store has it. The test lines up a stale read and the
// write on the background thread to check that the read cannot undo the switch, and that a refused
// write does.
TEST_F(ConnectorSettingsTest, AScopeIsShownAtOnceAndStoredOffTheMainThread) {
  const auto held = heldModel(false);
  auto& background = held->background;
  auto& shown = held->model;
  struct Case {
    const char* name;
    bool refused;
  };
  for (const auto& c : {Case{"stored", false}, Case{"refused by the store", true}}) {
    SCOPED_TRACE(c.name);
    db_->dbWriter().write([](quenvale::Database& db) { db.execute("DELETE FROM apiClient"); });
    db_->createAPIClient("Tool", {APIScope::read}, clock_->now());
    shown->refreshAPIClients();
    // The list has to hold the client before the test takes its front element below.
    runUntil([&] { return !shown->storeWritesPending(); });
    if (c.refused) {
      db_->dbWriter().write([](quenvale::Database& db) {
        db.execute(
            "CREATE TRIGGER failing_client BEFORE UPDATE ON apiClient BEGIN SELECT RAISE(ABORT, 'the disk is "
            "full'); END");
      });
    }
    shown->errorMessage = std::nullopt;
    const std::vector<APIScope> asked{APIScope::read, APIScope::send};
    {
      StatementsOnThisThread mainThread(*db_);
      // A read asked before the switch lands between: it shows the client as it was, so it is
      // not shown.
      std::promise<void> free, freeWrite, reached;
      // Builds a queue on the one background thread: this block, the refresh's read, a second
      // block, then the write of setScope. Each block is opened by its own promise, so the read
      // can finish while the write still waits.
      asio::post(background.io, [freed = free.get_future().share()] { freed.wait(); });
      shown->refreshAPIClients();
      asio::post(background.io, [&reached, freed = freeWrite.get_future().share()] {
        reached.set_value();
        freed.wait();
      });
      shown->setScope(APIScope::send, true, shown->apiClients.peek().front());
      runUntilIdle();
      EXPECT_EQ(mainThread.count(), 0);
      EXPECT_EQ(shown->apiClients.peek().front().scopes, asked) << "the switch shows the change at once";
      // The store still has the old scopes, so what the list shows at this point comes from the
      // model alone.
      EXPECT_EQ(clientNamed("Tool").scopes, std::vector<APIScope>{APIScope::read});
      const int ownReads = mainThread.count();
      free.set_value();
      // When this is reached, the stale read has run on the background thread; the main thread
      // then has to handle its result before the list is checked.
      reached.get_future().wait();
      runUntilIdle();
      // The read returned only the read scope, from before the switch. Showing it would make the
      // switch jump back for a moment.
      EXPECT_EQ(shown->apiClients.peek().front().scopes, asked);
      freeWrite.set_value();
      // Covers the write and the read that follows it, so the list checked below is the one taken
      // from the store.
      runUntil([&] { return !shown->storeWritesPending(); });
      EXPECT_EQ(mainThread.count(), ownReads);
    }
    db_->dbWriter().write([](quenvale::Database& db) { db.execute("DROP TRIGGER IF EXISTS failing_client"); });
    const auto stored = clientNamed("Tool").scopes;
    // In the refused row the list falls back from read, send to read alone, together with the
    // error; otherwise the switch would show a permission that the store does not grant.
    EXPECT_EQ(stored, c.refused ? std::vector<APIScope>{APIScope::read} : asked);
    EXPECT_EQ(shown->apiClients.peek().front().scopes, stored) << "what the store holds after the write";
    EXPECT_EQ(shown->errorMessage.peek().value_or("").find("the disk is full") != std::string::npos, c.refused);
  }
  letGo(*held);
}

}  // namespace
}  // namespace kestovar::testing
