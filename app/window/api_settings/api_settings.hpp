#pragma once
// The AI & API page: whether outside AI apps may use the local API, the four assistants with
// their connection state, what the clients did, and (under Advanced) the server's state, its
// address and the API clients. The settings window shows it as its AI tab; the main window shows
// it in a sheet. It draws APISettingsModel and calls it; the sheets and alerts it presents each
// follow one optional value of that model.

#include <map>
#include <memory>
#include <vector>

#include "app/model/assistant/connector_settings.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class Watch;

/// The connectors' view of this computer, with a folder chooser over the given window.
std::shared_ptr<SystemConnectorPlatform> systemConnectorPlatform();

class APISettings : public Gtk::Box {
 public:
  APISettings(std::shared_ptr<AppModel> model, std::shared_ptr<ConnectorPlatform> platform = nullptr);
  ~APISettings() override;

  APISettingsModel& state() { return *page_; }

 private:
  void drawConnectors();
  void drawActivity();
  void drawAdvanced();
  void drawClients();
  void present();
  Gtk::Window* parentWindow();

  void showSetup(const APISettingsModel::ShownSetup& setup);
  void showConnected(const APISettingsModel::ConnectedInfo& info);
  void showToken(const APISettingsModel::NewToken& token);
  void showNewClient();
  void showPermissions(const quenvale::APIClient& client);
  void showConnectFailure(const APISettingsModel::ConnectResult& result);
  void confirmRemoval(const quenvale::APIClient& client);
  static void failureAnswered(AdwMessageDialog* dialog, const char* response, gpointer data);
  static void removalAnswered(AdwMessageDialog* dialog, const char* response, gpointer data);
  /// A modal window over the page's window; `closed` runs once, however it closes.
  Gtk::Window* sheet(const std::string& title, int width, Gtk::Widget& content, std::function<void()> closed);
  /// Shows `window` as the one sheet or alert up, until it closes or is destroyed another way.
  void setShown(Gtk::Window* window, bool isSheet);

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<APISettingsModel> page_;
  GtkWidget* appsGroup_ = nullptr;
  GtkWidget* activityGroup_ = nullptr;
  GtkWidget* advancedGroup_ = nullptr;
  GtkWidget* clientsGroup_ = nullptr;
  GtkWidget* expander_ = nullptr;
  GtkWidget* statusRow_ = nullptr;
  GtkWidget* addressRow_ = nullptr;
  Gtk::Switch* advancedToggle_ = nullptr;
  Gtk::Switch* apiSwitch_ = nullptr;
  Gtk::Label* statusText_ = nullptr;
  Gtk::Image* statusIcon_ = nullptr;
  Gtk::Label* addressText_ = nullptr;
  std::vector<GtkWidget*> connectorRows_, activityRows_, clientRows_;
  std::unique_ptr<Watch> connectorsWatch_, activityWatch_, advancedWatch_, clientsWatch_, presentWatch_;
  std::unique_ptr<Watch> permissionsWatch_;  // while the permissions sheet is up
  // The sheet or alert up now, and which state value it stands for.
  Gtk::Window* shown_ = nullptr;
  bool shownSheet_ = false;  // a window of ours (deleted), else an alert (destroyed)
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
