// Connecting outside AI assistants and the state of the AI & API page. Tokens pass from the
// client store to the assistant's configuration (its environment, in a file of mode 0600) or to
// the bridge's tokens file, never into a command line or a log.

#include "app/model/assistant/connector_settings.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>

#include "core/assistant/codex_config.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::AIConnector;
using quenvale::AIConnectors;
using quenvale::APIClient;
using quenvale::APIScope;
using quenvale::localized;
namespace fs = std::filesystem;

namespace {

// Turns 16 random bytes into 32 hex characters. The results, set-ups and tokens published below
// each carry a fresh one, so two outcomes with the same text still differ.
std::string freshId() {
  auto bytes = quenvale::secureRandomBytes(16);
  return quenvale::hexString(bytes.data(), bytes.size());
}

int portOf(const AppModel& model) { return model.apiPort(); }

}  // namespace

// MARK: This computer

namespace {

// The error_code overload turns a missing or unreadable path into a plain false instead of an
// exception. A symbolic link to an executable regular file passes, a folder with execute
// permission does not.
bool isBridgeProgram(const fs::path& file) {
  std::error_code error;
  return fs::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

// The order of the candidates is the order of preference: the folder of the running program, the
// install folder, then the search path from left to right. The first folder holding an executable
// kestovar-mcp wins.
std::optional<fs::path> findBridgeProgram(const fs::path& programFolder, const fs::path& installFolder,
                                          std::string_view searchPath) {
  std::vector<fs::path> folders{programFolder, installFolder};
  // Splits at colons by hand. "/a::/b" gives "/a", an empty piece and "/b": begin moves 0, 3, 4
  // and then 7, past the size of 6, which ends the loop. Because of "<=" an empty search path also
  // gives one empty piece; empty pieces are not absolute and are dropped below.
  for (std::size_t begin = 0; begin <= searchPath.size();) {
    std::size_t end = searchPath.find(':', begin);
    if (end == std::string_view::npos) end = searchPath.size();
    folders.emplace_back(searchPath.substr(begin, end - begin));
    begin = end + 1;
  }
  // A configuration outlives the folder it was written from: only full paths go into it.
  for (const auto& folder : folders)
    if (folder.is_absolute() && isBridgeProgram(folder / "kestovar-mcp"))
      return (folder / "kestovar-mcp").lexically_normal();
  return std::nullopt;
}

std::optional<std::string> SystemConnectorPlatform::bridgePath() {
  std::error_code error;
  // On Linux this link names the running executable however it was started. When it can't be read,
  // an empty path is passed on, which the search skips as not absolute.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const char* path = std::getenv("PATH");
  auto found = findBridgeProgram(error ? fs::path() : self.parent_path(), KESTOVAR_INSTALL_BINDIR, path ? path : "");
  if (!found) return std::nullopt;
  return found->string();
}

// Tries the connector's lookups in their order and returns the first hit. A desktop entry gives
// its entry name as the id, with display name and icon; a program gives its path as the id and the
// looked-up name as the name.
std::optional<ConnectorPlatform::InstalledApp> SystemConnectorPlatform::installedApp(AIConnector connector) {
  for (const auto& lookup : AIConnectors::lookups(connector)) {
    if (lookup.kind == AIConnectors::Lookup::Kind::desktopEntry) {
      GDesktopAppInfo* info = g_desktop_app_info_new(lookup.name.c_str());
      // GLib returns null when the entry can't be loaded. The next lookup is tried then; the same
      // name is not searched for as a program.
      if (!info) continue;
      InstalledApp app;
      app.id = lookup.name;
      app.desktopEntry = true;
      if (const char* name = g_app_info_get_display_name(G_APP_INFO(info))) app.name = name;
      // Only a themed icon has names that fit the icon field. With another kind of icon, such as
      // an image file, the field stays empty.
      if (GIcon* icon = g_app_info_get_icon(G_APP_INFO(info)); icon && G_IS_THEMED_ICON(icon)) {
        const char* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
        if (names && names[0]) app.icon = names[0];
      }
      // The display name and icon names belong to info, so they had to be copied into strings
      // before this reference is given up.
      g_object_unref(info);
      return app;
    }
    // Reached only by lookups that are not desktop entries. GLib allocates the returned path, so
    // it is copied and then released with g_free.
    if (char* found = g_find_program_in_path(lookup.name.c_str())) {
      InstalledApp app;
      app.id = found;
      app.name = lookup.name;
      g_free(found);
      return app;
    }
  }
  return std::nullopt;
}

asio::awaitable<std::optional<fs::path>> SystemConnectorPlatform::chooseFolder(const std::string& message,
                                                                               const fs::path& start, bool showHidden) {
  // Without a chooser the answer is the same as when the user leaves it without a folder, and
  // connect() then changes nothing.
  if (!chooser_) co_return std::nullopt;
  auto chosen = co_await chooser_(message, start, showHidden);
  co_return chosen;
}

// HOME counts only when it is a full path; otherwise the user database is asked, and the root
// folder is the last resort. Callers can therefore append to the result and still have an absolute
// path.
fs::path SystemConnectorPlatform::homeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  // The strings that entry points to live in this buffer, so it must outlast the copy made by the
  // return. An entry too large for it makes getpwuid_r fail, which leads to the root folder.
  std::string buffer(16 * 1024, '\0');
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return fs::path("/");
}

std::optional<fs::path> SystemConnectorPlatform::backupFolder() {
  return fs::path(g_get_user_data_dir()) / "Kestovar" / "config-backups";
}

std::optional<fs::path> SystemConnectorPlatform::bridgeTokensFile() { return quenvale::BridgeTokens::defaultFile(); }

// MARK: The checked configurations

namespace {

// One class serves both assistants: claude_ picks the settings key and the functions that read or
// write the configuration. The folder is looked up again on each call, so one that
// writeConfiguration stores later is used without making a new object.
class FolderConnectorConfig final : public AIConnectorConfig {
 public:
  FolderConnectorConfig(bool claude, std::shared_ptr<Settings> settings, std::shared_ptr<ConnectorPlatform> platform)
      : claude_(claude), settings_(std::move(settings)), platform_(std::move(platform)) {}

  std::optional<std::string> savedToken() override {
    auto folder = grantedFolder();
    if (!folder) return std::nullopt;
    return claude_ ? quenvale::ClaudeDesktopConfig::token(*folder) : quenvale::CodexConfig::savedToken(*folder);
  }

  // Returns the refresh result as its number, or 3 when there is no usable folder or no bridge
  // program and so no refresh was tried.
  int refreshEntry(const std::optional<std::string>& token, int port) override {
    auto folder = grantedFolder();
    // Without a bridge program there is no command that could start: nothing is written.
    const auto bridge = platform_->bridgePath();
    if (!folder || !bridge) return 3;
    auto result = claude_
                      ? quenvale::ClaudeDesktopConfig::refresh(*folder, *bridge, token, port, platform_->backupFolder())
                      : quenvale::CodexConfig::refresh(*folder, *bridge, token, port, platform_->backupFolder());
    return static_cast<int>(result);
  }

 private:
  // The stored text is used only when it is a full path to a folder that exists now. If the folder
  // has gone, the setting stays as it is, and the connection works again once the folder is back.
  std::optional<fs::path> grantedFolder() const {
    auto text = settings_->text(claude_ ? "claudeFolderBookmark" : "codexFolderBookmark");
    if (!text || text->empty() || (*text)[0] != '/') return std::nullopt;
    std::error_code error;
    if (!fs::is_directory(*text, error)) return std::nullopt;
    return fs::path(*text);
  }

  bool claude_;
  std::shared_ptr<Settings> settings_;
  std::shared_ptr<ConnectorPlatform> platform_;
};

}  // namespace

std::shared_ptr<AIConnectorConfig> makeConnectorConfig(const std::string& name, std::shared_ptr<Settings> settings,
                                                       std::shared_ptr<ConnectorPlatform> platform) {
  // Only the exact name "Claude" selects the Claude configuration; other names get the Codex one,
  // without an error.
  return std::make_shared<FolderConnectorConfig>(name == "Claude", std::move(settings), std::move(platform));
}

// The sign carries the direction: a date before now gives a negative amount, which ICU words as
// past. The unit is chosen from the unrounded size and the amount rounded afterwards: 5400 seconds
// ago is -1.5 hours, rounded away from zero to -2 hours, while 3599 seconds ago stays in minutes
// and becomes 60 minutes.
std::string relativeTimeText(quenvale::Date date, quenvale::Date now) {
  const double seconds = std::chrono::duration<double>(date - now).count();
  const double magnitude = std::fabs(seconds);
  double amount = seconds;
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  // Years and months are fixed lengths of 365 and 30 days, not calendar ones. 364 days is still
  // counted in months: 364 / 30 = 12.13, so 12 months.
  if (magnitude >= 365 * 86400.0) {
    amount = std::round(seconds / (365 * 86400.0));
    unit = UDAT_REL_UNIT_YEAR;
  } else if (magnitude >= 30 * 86400.0) {
    amount = std::round(seconds / (30 * 86400.0));
    unit = UDAT_REL_UNIT_MONTH;
  } else if (magnitude >= 7 * 86400.0) {
    amount = std::round(seconds / (7 * 86400.0));
    unit = UDAT_REL_UNIT_WEEK;
  } else if (magnitude >= 86400.0) {
    amount = std::round(seconds / 86400.0);
    unit = UDAT_REL_UNIT_DAY;
  } else if (magnitude >= 3600.0) {
    amount = std::round(seconds / 3600.0);
    unit = UDAT_REL_UNIT_HOUR;
  } else if (magnitude >= 60.0) {
    amount = std::round(seconds / 60.0);
    unit = UDAT_REL_UNIT_MINUTE;
  } else {
    // Less than a minute keeps the unit set at the start, seconds.
    amount = std::round(seconds);
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_FOR_MIDDLE_OF_SENTENCE, status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text;
  // This ICU call prefers words to numbers where the language has them, such as "yesterday" for -1
  // day. That needs whole amounts, which is why each branch rounds.
  formatter.format(amount, unit, text, status);
  if (U_FAILURE(status)) return {};
  std::string out;
  text.toUTF8String(out);
  return out;
}

// MARK: The page's state

APISettingsModel::APISettingsModel(std::shared_ptr<AppModel> model, std::shared_ptr<ConnectorPlatform> platform)
    : showNewClient(model->registrar(), false),
      setupShown(model->registrar()),
      connectResult(model->registrar()),
      connected(model->registrar()),
      newToken(model->registrar()),
      deleting(model->registrar()),
      editing(model->registrar()),
      showAdvanced(model->registrar(), false),
      model_(std::move(model)),
      platform_(std::move(platform)) {}

// Cancels a pending refresh, so the clock keeps no callback for a page that is gone.
APISettingsModel::~APISettingsModel() { stopRefreshing(); }

// The connector's title is the only link between an assistant and its stored client. A client the
// user made by hand under the same name therefore counts as that assistant's. The result is a copy
// of the first match.
std::optional<APIClient> APISettingsModel::client(AIConnector connector) const {
  const std::string title(AIConnectors::title(connector));
  for (const auto& candidate : model_->apiClients.get())
    if (candidate.name == title) return candidate;
  return std::nullopt;
}

fs::path APISettingsModel::claudeDefaultFolder() const { return platform_->homeFolder() / ".config" / "Claude"; }

namespace {

/// The assistants whose configuration this application writes itself.
bool writesConfiguration(AIConnector connector) {
  // The other assistants get set-up steps to follow instead, through setupShown in
  // finishConnecting.
  return connector == AIConnector::claudeDesktop || connector == AIConnector::chatGPT;
}

// The switch has no default, so compilers that check enum switches can point out a connector added
// later. Assistants whose settings are not written here share the general title below it.
std::string updateFailedTitle(AIConnector connector) {
  switch (connector) {
    case AIConnector::claudeDesktop:
      return localized("Couldn\u2019t update Claude\u2019s settings");
    case AIConnector::chatGPT:
      return localized("Couldn\u2019t update ChatGPT\u2019s settings");
    case AIConnector::gemini:
    case AIConnector::perplexity:
      break;
  }
  return quenvale::localizedFormat("Couldn\u2019t connect %1$s", {AIConnectors::title(connector)});
}

}  // namespace

// Runs in a fixed order: bridge program, folder, token, then finishConnecting. Each step can end
// the attempt, and the ones that change something come last.
asio::awaitable<void> APISettingsModel::connect(AIConnector connector) {
  auto self = shared_from_this();
  const std::string name(AIConnectors::title(connector));
  // Every assistant starts the bridge program: without one there is no command that could run,
  // and nothing is asked, made or written.
  if (!platform_->bridgePath()) {
    connectResult = ConnectResult{
        freshId(), updateFailedTitle(connector),
        quenvale::localizedFormat(
            "The program kestovar-mcp, which %1$s starts to reach Pelwyn, is neither beside Pelwyn nor in "
            "%2$s nor on PATH, so nothing was changed. Install it with Pelwyn, then connect "
            "again.",
            {name, KESTOVAR_INSTALL_BINDIR})};
    co_return;
  }
  // The folder comes first. Leaving the chooser without one (Cancel, Escape, closing it) leaves
  // everything as it was: no client or token is made and the API is not switched on.
  std::optional<fs::path> folder;
  if (writesConfiguration(connector)) {
    folder = co_await chooseFolder(connector);
    if (!folder) co_return;
  }
  // Looked up after the chooser has closed, so it reflects the clients of that moment.
  // Reconnecting keeps the permissions the client already has; the recommended ones apply only to
  // a new client.
  const auto existing = client(connector);
  std::vector<APIScope> scopes = existing ? existing->scopes
                                          : std::vector<APIScope>(std::begin(quenvale::recommendedAPIScopes),
                                                                  std::end(quenvale::recommendedAPIScopes));
  auto token = co_await model_->connectorToken(name, scopes);
  if (!token) co_return;
  // finishConnecting takes name, token and folder by reference. They live in this coroutine's
  // frame, which stays in place because the call is awaited right here.
  co_await finishConnecting(connector, name, *token, folder);
}

void APISettingsModel::saveBridgeToken(const std::string& name, const std::string& token) {
  auto file = platform_->bridgeTokensFile();
  if (!file) return;
  try {
    quenvale::BridgeTokens::store(*file, name, token);
  } catch (const std::exception&) {
    // The set-up still works through pairing: the bridge asks the user for a token.
  }
}

// row() asks the user to quit and reopen the assistant while its name is in this set and the
// client has no last use. The first recorded use ends that message even if the name is still in
// the set.
void APISettingsModel::markAwaiting(const std::string& name) {
  model_->awaitingFirstUse.modify([&](std::set<std::string>& names) { names.insert(name); });
}

// Returns the folder the user allowed, or none when the chooser was left. The message and the
// starting folder differ by assistant.
asio::awaitable<std::optional<fs::path>> APISettingsModel::chooseFolder(AIConnector connector) {
  auto self = shared_from_this();
  if (connector == AIConnector::claudeDesktop) {
    const std::string message = localized(
        "To connect Claude, click Allow. Pelwyn adds itself to Claude\u2019s settings in this folder and changes "
        "nothing else.");
    const fs::path start = claudeDefaultFolder();
    auto folder = co_await platform_->chooseFolder(message, start, false);
    co_return folder;
  }
  const fs::path home = platform_->homeFolder();
  const fs::path codex = home / quenvale::CodexConfig::folderName;
  std::error_code error;
  // Decides both the message and where the chooser opens: in the existing folder, or in the home
  // folder where it would be created. A folder that can't be examined counts as absent.
  const bool exists = fs::is_directory(codex, error);
  const std::string message =
      exists ? localized(
                   "To connect ChatGPT, click Allow. Pelwyn adds itself to ChatGPT\u2019s settings in this "
                   "folder and changes nothing else.")
             : localized(
                   "To connect ChatGPT, click Allow. Pelwyn creates ChatGPT\u2019s settings folder (.codex) "
                   "here and adds itself.");
  const fs::path start = exists ? codex : home;
  // Hidden folders are shown because the folder's name starts with a dot and could not be seen in
  // the chooser otherwise.
  auto folder = co_await platform_->chooseFolder(message, start, true);
  co_return folder;
}

// Returns false with a text in failure, or true with failure untouched. The folder is stored in
// the settings only after the write went through, so FolderConnectorConfig is not pointed to a
// folder whose write threw.
bool APISettingsModel::writeConfiguration(AIConnector connector, const fs::path& folder, const std::string& token,
                                          int port, std::string* failure) {
  // Asked again although connect() already checked: the chooser may have been open for a long
  // time, and the path written must be that of a program present now.
  const auto bridge = platform_->bridgePath();
  if (!bridge) {
    *failure = localized("The program kestovar-mcp is no longer where Pelwyn found it.");
    return false;
  }
  try {
    if (connector == AIConnector::claudeDesktop) {
      quenvale::ClaudeDesktopConfig::addServer(folder, quenvale::ClaudeDesktopConfig::entry(*bridge, token, port),
                                               platform_->backupFolder());
      model_->settings().set("claudeFolderBookmark", folder.string());
    } else {
      const fs::path target = quenvale::CodexConfig::connect(folder, *bridge, token, port, platform_->backupFolder());
      // Stores the folder that connect returned, not the one chosen, since the user may have
      // picked the home folder and the settings folder was made inside it.
      model_->settings().set("codexFolderBookmark", target.string());
    }
  } catch (const quenvale::MCPConfigTOML::FileError& error) {
    *failure = error.userDescription();
    return false;
  }
  return true;
}

// Ends in one of three ways: connectResult for a failed write, connected for an assistant whose
// configuration was written, or setupShown for one the user sets up by hand.
asio::awaitable<void> APISettingsModel::finishConnecting(AIConnector connector, const std::string& name,
                                                         const std::string& token,
                                                         const std::optional<fs::path>& folder) {
  auto self = shared_from_this();
  // Switched on only here, once the folder and the token are settled, so an attempt given up
  // earlier leaves the API as it was.
  if (!model_->apiEnabled()) model_->setAPIEnabled(true);
  const int port = portOf(*model_);
  // Reads the client when called, so the scopes shown are the stored ones; the recommended ones
  // stand in while the list has no client of that name.
  auto connectedInfo = [&](std::string example, std::vector<std::string> steps) {
    const auto stored = client(connector);
    return ConnectedInfo{freshId(), connector, std::move(example), std::move(steps),
                         stored ? stored->scopes
                                : std::vector<APIScope>(std::begin(quenvale::recommendedAPIScopes),
                                                        std::end(quenvale::recommendedAPIScopes))};
  };
  if (writesConfiguration(connector) && folder) {
    std::string failure;
    if (!writeConfiguration(connector, *folder, token, port, &failure)) {
      connectResult = ConnectResult{freshId(), updateFailedTitle(connector), failure};
      co_return;
    }
    markAwaiting(name);
    if (connector == AIConnector::claudeDesktop) {
      connected = connectedInfo(localized("Who are my most frequent contacts?"),
                                {localized("Quit Claude (Ctrl+Q) and open it again."),
                                 localized("Start a new chat and ask about your mail, calendar or contacts.")});
    } else {
      connected = connectedInfo(
          localized("Summarize my unread mail"),
          {localized("Quit ChatGPT (Ctrl+Q) and open it again."),
           localized("Open Codex (not a regular chat) and ask about your mail. Regular ChatGPT chats run on "
                     "OpenAI\u2019s servers and can\u2019t reach apps on this computer.")});
    }
    co_return;
  }
  // The steps below are built from the bridge path and the port, without the token. It goes into
  // the bridge's tokens file under the client's name instead.
  saveBridgeToken(name, token);
  setupShown = ShownSetup{freshId(), connector, AIConnectors::setup(connector, shownBridgePath(), port)};
}

std::string APISettingsModel::shownBridgePath() const { return platform_->bridgePath().value_or("kestovar-mcp"); }

// Carries out the removal that disconnect() prepared. The client is taken out of deleting first,
// so a second call finds nothing to do. Saved copies of the token go before the database record,
// and a failure to delete one does not stop the rest.
void APISettingsModel::removeClient() {
  auto held = deleting.peek();
  deleting = std::nullopt;
  if (!held || !held->id) return;
  if (model_->storedToken(*held) && model_->aiKeys) {
    try {
      model_->aiKeys->deleteItem(held->name);
    } catch (const std::exception&) {
    }
  }
  // The bridge's saved token of that name is no use any more either.
  if (auto file = platform_->bridgeTokensFile()) {
    // The tokens file is keyed by name only, so the entry may belong to another client of the same
    // name. It is cleared only when the saved token is this client's.
    if (auto saved = quenvale::BridgeTokens::saved(*file, held->name); saved && APIClient::isToken(*saved, *held)) {
      try {
        quenvale::BridgeTokens::store(*file, held->name, std::nullopt);
      } catch (const std::exception&) {
      }
    }
  }
  // The job gets the id by value because held is gone by the time it may run. It returns what is
  // to be done with the model afterwards: show the error, or nothing when the function is empty.
  model_->writeAPIClients([id = *held->id](const quenvale::AppDatabase& db) -> std::function<void(AppModel&)> {
    try {
      db.deleteAPIClient(id);
    } catch (const std::exception& error) {
      return [failure = std::string(error.what())](AppModel& model) { model.errorMessage = failure; };
    }
    return {};
  });
}

// Answers the contactsHint state of row(): adds the contacts permission to the stored client and
// does nothing when there is none.
void APISettingsModel::allowContacts(AIConnector connector) {
  if (auto found = client(connector)) model_->setScope(APIScope::contactsRead, true, *found);
}

void APISettingsModel::showPermissions(AIConnector connector) {
  if (auto found = client(connector)) editing = *found;
}

void APISettingsModel::disconnect(AIConnector connector) {
  // Only marks the client for removal; nothing is deleted until removeClient() runs.
  if (auto found = client(connector)) deleting = *found;
}

// Refreshes at once and then about every three seconds until stopRefreshing(). A set timer_ means
// it is already running, so repeated calls don't start a second chain.
void APISettingsModel::startRefreshing() {
  if (timer_) return;
  model_->refreshAPIClients();
  scheduleRefresh();
}

// Each timer fires once and sets up the next. The callback holds the page weakly, so a waiting
// timer doesn't keep it alive.
void APISettingsModel::scheduleRefresh() {
  std::weak_ptr<APISettingsModel> weak = weak_from_this();
  timer_ = model_->clock().schedule(std::chrono::seconds(3), [weak] {
    auto self = weak.lock();
    // An empty timer_ means refreshing was stopped, and the chain must not go on.
    if (!self || !self->timer_) return;
    // The fired timer is forgotten before the next is set, so timer_ refers only to one that can
    // still be cancelled.
    self->timer_.reset();
    self->model_->refreshAPIClients();
    self->scheduleRefresh();
  });
}

void APISettingsModel::stopRefreshing() {
  if (!timer_) return;
  model_->clock().cancel(*timer_);
  timer_.reset();
}

// MARK: Texts

std::string APISettingsModel::activityText(std::string_view action) {
  // The table holds the untranslated sentences; the translation is looked up at each call, not
  // fixed when the table is first made.
  static const std::pair<const char*, const char*> sentences[] = {
      {"search_emails", "Searched mail"},
      {"read_email", "Read a message"},
      {"read_thread", "Read a conversation"},
      {"get_inbox_summary", "Summarized the inbox"},
      {"list_accounts", "Looked at your accounts"},
      {"mark_emails", "Marked messages"},
      {"move_emails", "Moved messages"},
      {"trash_emails", "Moved messages to Trash"},
      {"create_draft", "Saved a draft"},
      {"set_classification", "Sorted messages"},
      {"list_events", "Looked at the calendar"},
      {"find_free_slots", "Found free time"},
      {"create_event", "Added an event"},
      {"find_duplicates", "Looked for duplicates"},
      {"clean_duplicates", "Cleaned up duplicates"},
      {"list_contacts", "Looked at your contacts"},
      {"get_contact", "Opened a contact"},
      {"list_mail_correspondents", "Looked at who you email"},
      {"create_contact", "Added a contact"},
      {"update_contact", "Edited a contact"},
  };
  for (const auto& [name, sentence] : sentences)
    if (action == name) return localized(sentence);
  // An action without a sentence is shown by its raw name, so a tool missing from the table still
  // appears in the list.
  return std::string(action);
}

std::string APISettingsModel::activityLine(const quenvale::AuditEntry& entry) {
  return quenvale::localizedFormat("%1$s \u00B7 %2$s", {entry.clientName, activityText(entry.action)});
}

// Takes at most the first 50 entries in the list's own order; a list of 3 gives all 3. The details
// are shortened to their shown form on copies, so the model's entries keep theirs.
std::vector<quenvale::AuditEntry> APISettingsModel::shownActivity() const {
  const auto& all = model_->auditEntries.get();
  std::vector<quenvale::AuditEntry> shown(
      all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(all.size(), 50)));
  for (auto& entry : shown) entry.detail = quenvale::AuditEntry::shownDetail(entry.detail);
  return shown;
}

// Works out status and control separately. For the status the first match wins: an old connection,
// then waiting for first use, then no client, then the contacts permission, and last the time of
// use.
APISettingsModel::RowState APISettingsModel::row(AIConnector connector) const {
  RowState state;
  const std::string title(AIConnectors::title(connector));
  const auto found = client(connector);
  const bool broken = model_->brokenConnections.get().count(title) > 0;
  const bool awaiting = model_->awaitingFirstUse.get().count(title) > 0;
  state.app = platform_->installedApp(connector);
  // An assistant without lookups can't be searched for on this computer, so it is never reported
  // as not found and gets the terminal icon.
  const bool hasLookups = !AIConnectors::lookups(connector).empty();
  state.iconName = hasLookups ? "application-x-executable-symbolic" : "utilities-terminal-symbolic";

  if (found && broken) {
    state.status = RowState::Status::broken;
    state.statusText = quenvale::localizedFormat("Stopped working: %1$s uses an old connection", {title});
    state.warning = true;
  } else if (found && awaiting && !found->lastUsedAt) {
    state.status = RowState::Status::awaiting;
    state.statusText = quenvale::localizedFormat("Quit and reopen %1$s to finish connecting", {title});
    state.warning = true;
  } else if (!found) {
    // Screenshot mode shows the normal subtitle, so the row doesn't depend on what is installed on
    // the computer.
    if (hasLookups && !state.app && !model_->environment().screenshotMode) {
      state.status = RowState::Status::notFound;
      state.statusText = localized("Not found on this computer");
    } else {
      state.status = RowState::Status::subtitle;
      state.statusText = AIConnectors::subtitle(connector);
    }
  } else if (found->allows(APIScope::contactsRead)) {
    if (found->lastUsedAt) {
      state.status = RowState::Status::lastUsed;
      state.statusText =
          quenvale::localizedFormat("Last used %1$s", {relativeTimeText(*found->lastUsedAt, model_->clock().now())});
    } else {
      state.status = RowState::Status::notUsed;
      state.statusText = localized("Not used yet");
    }
  } else {
    // Comes before the time of use: a client without the contacts permission shows this hint even
    // when it was used recently.
    state.status = RowState::Status::contactsHint;
    state.statusText = localized("Can\u2019t see your contacts");
  }

  // A broken mark counts only together with a client. Without one the row offers connect, whatever
  // the mark says. A client waiting for its first use already has the connected control.
  if (found && broken) {
    state.control = RowState::Control::reconnect;
  } else if (!found) {
    state.control = RowState::Control::connect;
  } else {
    state.control = RowState::Control::connected;
    state.summary = quenvale::apiScopeSummary(found->scopes);
  }
  return state;
}

std::string APISettingsModel::permissionLine(AIConnector connector, const std::vector<APIScope>& scopes) {
  const std::string title(AIConnectors::title(connector));
  // The send permission alone chooses the sentence, because only then does the promise about
  // confirming each message apply.
  const bool sends = std::find(scopes.begin(), scopes.end(), APIScope::send) != scopes.end();
  const std::string summary = quenvale::apiScopeSummary(scopes);
  return sends ? quenvale::localizedFormat(
                     "Allowed: %1$s. %2$s sends mail only after you confirm each message, and never "
                     "changes Pelwyn\u2019s settings.",
                     {summary, title})
               : quenvale::localizedFormat("Allowed: %1$s. %2$s can\u2019t send mail or change Pelwyn\u2019s settings.",
                                           {summary, title});
}

std::string APISettingsModel::usageText(const APIClient& client) const {
  if (!client.lastUsedAt) return localized("never used");
  return quenvale::localizedFormat("used %1$s", {relativeTimeText(*client.lastUsedAt, model_->clock().now())});
}

// Removes spaces and tabs at both ends only; line breaks stay. " a b" followed by a tab has its
// first other character at 1 and its last at 3, so 3 characters are kept: "a b". A blank name
// gives an empty text, which createClient refuses.
std::string APISettingsModel::trimmedName(std::string_view name) {
  const std::size_t begin = name.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = name.find_last_not_of(" \t");
  return std::string(name.substr(begin, end - begin + 1));
}

std::string APISettingsModel::newClientNote(bool send) {
  return send ? localized(
                    "You can change these any time from the app's \u22EF menu \u203A Permissions. Each "
                    "message is sent only after you confirm it.")
              : localized(
                    "You can change these any time from the app's \u22EF menu \u203A Permissions. "
                    "Without Send mail, drafts wait for you in Drafts.");
}

// False means the name was blank, and done is not called. True means only that the job was handed
// over; whether the client was made is told to done later.
bool APISettingsModel::createClient(const std::string& name, const std::set<APIScope>& chosen,
                                    std::function<void(bool)> done) {
  const std::string trimmed = trimmedName(name);
  if (trimmed.empty()) return false;
  // Follows the order of allAPIScopes, so the stored order doesn't depend on how the set sorts its
  // values.
  std::vector<APIScope> scopes;
  for (APIScope scope : quenvale::allAPIScopes)
    if (chosen.count(scope)) scopes.push_back(scope);
  // Made off the main thread; its token is shown once the store holds the client, never for one
  // the store refused.
  model_->writeAPIClients([weak = weak_from_this(), trimmed, scopes, now = model_->clock().now(),
                           done = std::move(done)](const quenvale::AppDatabase& db) {
    // The job leaves either a token or a failure text, and the function it returns tells the two
    // apart by whether token is set.
    std::optional<std::string> token;
    std::string failure;
    try {
      token = db.createAPIClient(trimmed, scopes, now).token;
    } catch (const std::exception& error) {
      failure = error.what();
    }
    return [weak, trimmed, token, failure, done](AppModel& model) {
      // The page may have closed meanwhile. The client exists all the same, so done still gets
      // true, but the token is then neither saved for the bridge nor shown.
      auto self = weak.lock();
      if (!token) model.errorMessage = failure;
      if (token && self) {
        self->saveBridgeToken(trimmed, *token);
        self->newToken = NewToken{freshId(), trimmed, *token};
      }
      if (done) done(token.has_value());
    };
  });
  return true;
}

// The same client in four forms to copy. The terminal command is given the client's name instead
// of its token, which keeps the token out of the command line. The last block uses the API's
// endpoint directly and needs no bridge program.
std::vector<APISettingsModel::CopyBlock> APISettingsModel::tokenBlocks(const NewToken& token) const {
  const int port = portOf(*model_);
  const std::string bridge = shownBridgePath();
  return {
      {localized("Token"), token.token},
      {localized("Claude Code (Terminal)"), AIConnectors::claudeCodeCommand(bridge, port, token.name)},
      {localized("Claude Desktop (Settings \u203A Developer \u203A Edit Config)"),
       quenvale::ClaudeDesktopConfig::snippet(bridge, token.token, port)},
      {localized("Cursor and other MCP clients (JSON)"),
       AIConnectors::otherClientsJSON(model_->mcpEndpoint(), token.token)},
  };
}

}  // namespace kestovar
