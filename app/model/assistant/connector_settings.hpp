#pragma once
// The AI & API page without its widgets: which sheet or alert is up, connecting an outside
// assistant, the connector rows' states, the activity lines, creating and removing API clients.
// Each sheet and alert is one optional value, made with a fresh identity; closing it sets the
// value back to none. Main thread only.

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app_model.hpp"
#include "core/assistant/ai_connector.hpp"
#include "core/assistant/claude_desktop_config.hpp"

namespace kestovar {

/// What the connectors need of the computer they run on.
class ConnectorPlatform {
 public:
  virtual ~ConnectorPlatform() = default;
  /// The bridge program the assistants' configurations start; none when it is nowhere to be found.
  virtual std::optional<std::string> bridgePath() = 0;
  struct InstalledApp {
    std::string id;    // the desktop entry id, or the program's path
    std::string name;  // as the desktop shows it
    std::string icon;  // an icon name; empty when the entry has none
    bool desktopEntry = false;
  };
  /// The connector's app on this computer (its desktop entries, then its programs on PATH).
  virtual std::optional<InstalledApp> installedApp(quenvale::AIConnector connector) = 0;
  /// Asks the user for a folder, starting in `start`; none when cancelled.
  /// (The arguments are references: GCC 12 mishandles temporaries made for a co_await.)
  virtual asio::awaitable<std::optional<std::filesystem::path>> chooseFolder(const std::string& message,
                                                                             const std::filesystem::path& start,
                                                                             bool showHidden) = 0;
  /// The user's home folder ($HOME when it is a full path, else the user database's).
  virtual std::filesystem::path homeFolder() = 0;
  /// Where the one-time copies of outside configuration files go; none: no copies.
  virtual std::optional<std::filesystem::path> backupFolder() = 0;
  /// The bridge's tokens file; none when no home folder is known.
  virtual std::optional<std::filesystem::path> bridgeTokensFile() = 0;
};

/// Where the bridge program kestovar-mcp is: beside the running program (the build tree and an
/// installation keep both in one folder), else in the installation's programs folder, else the
/// first on `searchPath` (PATH's form; only full folder paths count). Only an executable file
/// counts; none when no folder holds one.
std::optional<std::filesystem::path> findBridgeProgram(const std::filesystem::path& programFolder,
                                                       const std::filesystem::path& installFolder,
                                                       std::string_view searchPath);

/// This computer: GDesktopAppInfo and PATH, the bridge found by findBridgeProgram from
/// /proc/self/exe, the folder chooser the windows install.
class SystemConnectorPlatform final : public ConnectorPlatform {
 public:
  using FolderChooser = std::function<asio::awaitable<std::optional<std::filesystem::path>>(
      const std::string& message, const std::filesystem::path& start, bool showHidden)>;
  explicit SystemConnectorPlatform(FolderChooser chooser = {}) : chooser_(std::move(chooser)) {}
  void setChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }
  std::optional<std::string> bridgePath() override;
  std::optional<InstalledApp> installedApp(quenvale::AIConnector connector) override;
  asio::awaitable<std::optional<std::filesystem::path>> chooseFolder(const std::string& message,
                                                                     const std::filesystem::path& start,
                                                                     bool showHidden) override;
  std::filesystem::path homeFolder() override;
  std::optional<std::filesystem::path> backupFolder() override;
  std::optional<std::filesystem::path> bridgeTokensFile() override;

 private:
  FolderChooser chooser_;
};

/// The outside assistant's configuration in the folder the user granted (kept under
/// "claudeFolderBookmark" or "codexFolderBookmark"), as AppModel::checkAIConnection checks it.
std::shared_ptr<AIConnectorConfig> makeConnectorConfig(const std::string& name, std::shared_ptr<Settings> settings,
                                                       std::shared_ptr<ConnectorPlatform> platform);

/// `date` relative to `now` in words of the user's language ("yesterday", "3 hours ago").
std::string relativeTimeText(quenvale::Date date, quenvale::Date now);

class APISettingsModel : public std::enable_shared_from_this<APISettingsModel> {
 public:
  struct ShownSetup {
    std::string id;
    quenvale::AIConnector connector;
    quenvale::AIConnectors::Setup setup;
    bool operator==(const ShownSetup&) const = default;
  };
  struct ConnectResult {
    std::string id, title, message;
    bool operator==(const ConnectResult&) const = default;
  };
  struct ConnectedInfo {
    std::string id;
    quenvale::AIConnector connector;
    std::string example;
    std::vector<std::string> steps;
    std::vector<quenvale::APIScope> scopes;
    bool operator==(const ConnectedInfo&) const = default;
  };
  struct NewToken {
    std::string id, name, token;
    bool operator==(const NewToken&) const = default;
  };

  APISettingsModel(std::shared_ptr<AppModel> model, std::shared_ptr<ConnectorPlatform> platform);
  ~APISettingsModel();

  AppModel& model() const { return *model_; }
  ConnectorPlatform& platform() const { return *platform_; }

  Observed<bool> showNewClient;
  Observed<Opt<ShownSetup>> setupShown;
  Observed<Opt<ConnectResult>> connectResult;
  Observed<Opt<ConnectedInfo>> connected;
  Observed<Opt<NewToken>> newToken;
  Observed<Opt<quenvale::APIClient>> deleting;
  Observed<Opt<quenvale::APIClient>> editing;
  Observed<bool> showAdvanced;

  /// The first client whose name is the connector's title, exactly.
  std::optional<quenvale::APIClient> client(quenvale::AIConnector connector) const;

  /// Makes sure the connector's client and token exist, switches the API on and writes the
  /// assistant's configuration where this application can; ends with one sheet or alert set.
  /// Where it writes, it asks for the folder first; leaving that choice without a folder changes
  /// nothing at all (no client, no token, the API as it was) and shows nothing.
  asio::awaitable<void> connect(quenvale::AIConnector connector);
  /// Everything after the token exists; `folder` is the one chosen for an assistant whose
  /// configuration this application writes (none for the others).
  asio::awaitable<void> finishConnecting(quenvale::AIConnector connector, const std::string& name,
                                         const std::string& token, const std::optional<std::filesystem::path>& folder);

  /// Removes the client in `deleting`: its key, its record, then the list read again.
  void removeClient();
  /// Turns contacts.read on for the connector's client (nothing without one).
  void allowContacts(quenvale::AIConnector connector);
  /// Opens the permissions of the connector's client (nothing without one).
  void showPermissions(quenvale::AIConnector connector);
  /// Asks to remove the connector's client (nothing without one).
  void disconnect(quenvale::AIConnector connector);

  /// Reads the clients and the activity now and every 3 seconds until stopRefreshing().
  void startRefreshing();
  void stopRefreshing();
  bool refreshing() const { return timer_.has_value(); }

  // MARK: Texts and row states

  /// The sentence for an audited action ("Searched mail"); other actions as they are.
  static std::string activityText(std::string_view action);
  /// "<client> · <sentence>".
  static std::string activityLine(const quenvale::AuditEntry& entry);
  /// The entries the activity list shows: the newest 50.
  std::vector<quenvale::AuditEntry> shownActivity() const;

  struct RowState {
    enum class Status { broken, awaiting, notFound, subtitle, contactsHint, notUsed, lastUsed };
    enum class Control { reconnect, connect, connected };
    Status status;
    std::string statusText;
    bool warning = false;  // drawn in the warning colour
    Control control;
    std::string summary;   // the scope summary beside "Connected"
    std::string iconName;  // a symbolic icon when no app icon is found
    std::optional<ConnectorPlatform::InstalledApp> app;
  };
  RowState row(quenvale::AIConnector connector) const;

  /// "Allowed: <summary>. <title> …" under the connected sheet.
  static std::string permissionLine(quenvale::AIConnector connector, const std::vector<quenvale::APIScope>& scopes);
  /// "never used" or "used <relative time>".
  std::string usageText(const quenvale::APIClient& client) const;

  // MARK: New clients and their tokens

  static std::string trimmedName(std::string_view name);
  /// The note under the new-client toggles.
  static std::string newClientNote(bool send);
  /// Creates the client with the scopes in their fixed order, off the main thread; false for a
  /// blank name. Once stored it sets `newToken` and saves the token in the bridge's tokens file
  /// under the name; a failure shows its error. `done` then learns which.
  bool createClient(const std::string& name, const std::set<quenvale::APIScope>& scopes,
                    std::function<void(bool)> done = {});
  struct CopyBlock {
    std::string title, value;
  };
  /// The token sheet's blocks: the token, Claude Code, the desktop assistant's JSON, other clients.
  std::vector<CopyBlock> tokenBlocks(const NewToken& token) const;

  /// The folder of the desktop assistant's file by default: ~/.config/Claude.
  std::filesystem::path claudeDefaultFolder() const;

 private:
  asio::awaitable<std::optional<std::filesystem::path>> chooseFolder(quenvale::AIConnector connector);
  /// Writes the assistant's entry into the chosen folder and remembers the folder; false with the
  /// reason when it could not.
  bool writeConfiguration(quenvale::AIConnector connector, const std::filesystem::path& folder,
                          const std::string& token, int port, std::string* failure);
  /// The bridge's path in the texts the user copies; its bare name when it is not found.
  std::string shownBridgePath() const;
  void saveBridgeToken(const std::string& name, const std::string& token);
  void markAwaiting(const std::string& name);
  void scheduleRefresh();

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<ConnectorPlatform> platform_;
  std::optional<std::uint64_t> timer_;
};

}  // namespace kestovar
