#pragma once
// The smart mailbox editor: a sheet over the main window with the name, "all" or "any", and the
// list of conditions. It edits its own copy; only OK hands the copy on (to `save`).

#include <functional>
#include <memory>
#include <string>

#include "app/window/widgets/ui_pch.hpp"
#include "core/rules/smart_mailbox.hpp"

namespace kestovar {

class AppModel;

class SmartMailboxEditor {
 public:
  SmartMailboxEditor(Gtk::Window& window, AppModel& model,
                     std::function<void(Gtk::Widget&, const std::string&, int)> showSheet,
                     std::function<void()> closeSheet);
  ~SmartMailboxEditor();

  void present(quenvale::SmartMailbox mailbox);
  bool shown() const { return shown_; }
  std::function<void(const quenvale::SmartMailbox&)> save;

 private:
  void drawConditions();
  Gtk::Widget* conditionRow(std::size_t index);
  void close();
  /// Runs `work` on the main loop's next turn while this editor is still there.
  void later(std::function<void()> work);

  Gtk::Window& window_;
  AppModel& model_;
  std::function<void(Gtk::Widget&, const std::string&, int)> showSheet_;
  std::function<void()> closeSheet_;
  std::shared_ptr<quenvale::SmartMailbox> mailbox_;
  Gtk::Box* conditions_ = nullptr;
  Gtk::Button* ok_ = nullptr;
  bool shown_ = false;
  Glib::RefPtr<Gtk::ShortcutController> keys_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
