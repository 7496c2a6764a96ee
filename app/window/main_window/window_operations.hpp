#pragma once
// The operations objects the windows call, made once by the application: the questions the
// message and mailbox operations ask (alerts over the main window), the file panels they open,
// and, after the model's initialiser made the message operations, the mailbox operations over the
// sync engine and the compose operations behind the notification's quick reply.

#include <functional>
#include <memory>

#include "app/model/intents/mail_intents.hpp"
#include "app/model/messages/mailbox_ops.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/start/launch_services.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;
class ComposeOps;
class ContactOps;
class MainContext;

/// Alerts over the window that `parent` returns at the moment of asking (none: an alert of its own).
class WindowPrompts final : public MessagePrompts, public MailboxPrompts, public IntentPrompts {
 public:
  WindowPrompts(MainContext& main, std::function<Gtk::Window*()> parent) : main_(main), parent_(std::move(parent)) {}
  /// "Delete" is destructive and not the default: Return alone never erases mail.
  asio::awaitable<bool> confirmPermanentDelete(std::int64_t count) override;
  /// The address, subject and text of the mail, then "Send".
  asio::awaitable<bool> confirmUnsubscribeMail(UnsubscribeMail mail) override;
  /// A change another program asked for: the question, then Cancel (the default) and the action.
  asio::awaitable<bool> confirm(Question question) override;

 private:
  asio::awaitable<bool> ask(std::string heading, std::string body, std::string confirm, bool destructive);

  MainContext& main_;
  std::function<Gtk::Window*()> parent_;
};

/// The desktop's file panels (through the portal where there is one).
class NativeFileChooser final : public FileChooser {
 public:
  NativeFileChooser(MainContext& main, std::function<Gtk::Window*()> parent)
      : main_(main), parent_(std::move(parent)) {}
  asio::awaitable<std::optional<SaveChoice>> chooseSaveFile(std::string proposedName) override;
  asio::awaitable<std::optional<std::filesystem::path>> chooseFolder(
      std::string message, std::optional<std::filesystem::path> start) override;

 private:
  MainContext& main_;
  std::function<Gtk::Window*()> parent_;
};

/// Gives the initialiser the window side of the message operations (questions, file panels, the
/// desktop's launcher) and what the model asks of the desktop (`front` brings the main window
/// forward, opening one when none is open, and gives it); call before AppModel::initialise.
void addWindowServices(LaunchServices& services, MainContext& main, std::function<Gtk::Window*()> parent,
                       std::function<Gtk::Window*()> front);

struct WindowOperations {
  std::shared_ptr<MailboxOps> mailboxes;
  std::shared_ptr<ComposeOps> compose;
  /// The contact lists over the model's contact book; none without a book.
  std::shared_ptr<ContactOps> contacts;
};

/// The operations beside the model's own, over its message operations and sync engine; call after
/// AppModel::initialise. Without a running engine the folder operations report so when used.
WindowOperations makeWindowOperations(const std::shared_ptr<AppModel>& model, MainContext& main,
                                      std::function<Gtk::Window*()> parent);

}  // namespace kestovar
