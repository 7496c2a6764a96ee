#pragma once
// The settings window: a sidebar of its ten pages beside the page shown. It opens on the page that
// the stored "settingsTab" names; choosing a page stores its tag, and closing the window stores
// "general" again. Every change a page makes is written at once; there is no Save.

#include <functional>
#include <memory>
#include <string>

#include "app/window/widgets/ui_pch.hpp"
#include "core/sync/account_issue.hpp"

namespace kestovar {

class AppModel;
class MailboxOps;
class ComposeOps;

struct SettingsHooks {
  std::shared_ptr<MailboxOps> mailboxes;
  std::shared_ptr<ComposeOps> compose;
  /// The main window's sheets: adding accounts (several or one), signing in again, the AI
  /// connections (what the AI & API page offers until it is built).
  std::function<void(bool several)> addAccounts;
  std::function<void(const quenvale::AccountIssue&)> signIn;
  std::function<void()> openAIConnections;
};

class SettingsWindow {
 public:
  SettingsWindow(Gtk::Window* parent, std::shared_ptr<AppModel> model, SettingsHooks hooks);
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  /// Shows the window on the page the stored "settingsTab" names.
  void present();
  /// Called once the window was closed (after "settingsTab" went back to "general").
  std::function<void()> closed;
  Gtk::Window& window() { return *window_; }

 private:
  void show(std::string_view tag);
  Gtk::Widget* page(std::string_view tag);
  /// A window as narrow as a phone shows the page list or a page, with Back from a page to the
  /// list; a wider one both side by side.
  void setCompact(bool compact);
  void drawColumns();

  std::shared_ptr<AppModel> model_;
  SettingsHooks hooks_;
  std::unique_ptr<Gtk::Window> window_;
  Gtk::ListBox sidebar_;
  Gtk::Stack stack_;
  Gtk::Button back_;
  Gtk::Widget* sideColumn_ = nullptr;
  Gtk::Widget* divider_ = nullptr;
  bool compact_ = false;
  bool onPageList_ = false;
  bool choosing_ = false;
  std::string shown_;
};

}  // namespace kestovar
