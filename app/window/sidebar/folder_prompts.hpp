#pragma once
// The mailbox prompts: the New Mailbox and Rename Mailbox sheets over the main window, and the
// delete and erase confirmations as alerts. One prompt at a time; a new one replaces the shown
// one. Each confirming button hands the answer to one folder operation and closes at once:
// the operation reports its own failure.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/messages/mailbox_ops.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "core/model/mailbox.hpp"

namespace kestovar {

class AppModel;

/// The model's folder operations the prompts call; an empty entry does nothing.
struct FolderOperations {
  std::function<void(std::string name, std::int64_t accountId, std::optional<std::int64_t> parentId)> create;
  std::function<void(std::int64_t mailboxId, std::string name)> rename;
  std::function<void(const quenvale::Mailbox&)> remove;
  std::function<void(quenvale::MailboxRole, std::vector<std::int64_t>)> erase;
};

class FolderPrompts {
 public:
  /// `showSheet` lays a sheet over the window, `closeSheet` takes it away.
  FolderPrompts(Gtk::Window& window, AppModel& model,
                std::function<void(Gtk::Widget&, const std::string&, int)> showSheet, std::function<void()> closeSheet);
  ~FolderPrompts();

  void present(FolderPrompt prompt);
  /// A prompt's sheet is shown now.
  bool showsSheet() const { return sheetShown_; }
  FolderOperations operations;

 private:
  void presentCreate(const FolderPrompt& prompt);
  void presentRename(const FolderPrompt& prompt);
  void presentConfirmation(const FolderPrompt& prompt);
  Gtk::Box* sheetBox(const std::string& title, Gtk::Widget& body, Gtk::Button& confirm, Gtk::Widget& focus);
  void dismiss();
  /// Dismisses on the main loop's next turn, unless these prompts have gone by then.
  void dismissLater();

  Gtk::Window& window_;
  AppModel& model_;
  std::function<void(Gtk::Widget&, const std::string&, int)> showSheet_;
  std::function<void()> closeSheet_;
  bool sheetShown_ = false;
  GtkWidget* alert_ = nullptr;
  Glib::RefPtr<Gtk::ShortcutController> keys_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
