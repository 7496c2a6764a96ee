// The main window's hand-over of the sidebar's mailbox commands to the mailbox operations: the
// folder prompts' answers, mbox export, marking a mailbox read, messages dropped on a mailbox,
// and the account details sheet.
#include "app/model/app_model.hpp"
#include "app/window/main_window/main_window.hpp"
#include "app/window/sidebar/folder_prompts.hpp"
#include "app/window/sidebar/sidebar_view.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

// Needs prompts_ and sidebar_ to exist already, since it only fills in their callbacks. Without
// mailbox operations it returns first and leaves those callbacks as they were.
void MainWindow::wireMailboxOperations() {
  auto mailboxes = operations_.mailboxes;
  if (!mailboxes) return;
  // Each runs through the operation's own reporting: a failure is shown, then accounts and list
  // are read again either way.
  auto run = [model = model_, mailboxes](std::function<asio::awaitable<void>(MailboxOps&)> operation) {
    model->spawn([mailboxes, operation]() -> asio::awaitable<void> {
      // The inner lambda is a temporary of this co_await expression, so it and its copy of the
      // operation last until the awaited call ends.
      co_await mailboxes->runMailboxOperation([mailboxes, operation] { return operation(*mailboxes); });
    });
  };
  prompts_->operations.create = [run](std::string name, std::int64_t accountId, std::optional<std::int64_t> parent) {
    run([name, accountId, parent](MailboxOps& ops) { return ops.createMailbox(name, accountId, parent); });
  };
  prompts_->operations.rename = [run](std::int64_t id, std::string name) {
    run([id, name](MailboxOps& ops) { return ops.renameMailbox(id, name); });
  };
  prompts_->operations.remove = [mailboxes](const quenvale::Mailbox& mailbox) {
    mailboxes->confirmDeleteMailbox(mailbox);
  };
  prompts_->operations.erase = [run](quenvale::MailboxRole role, std::vector<std::int64_t> accountIds) {
    run([role, accountIds](MailboxOps& ops) { return ops.eraseMailboxes(role, accountIds); });
  };
  sidebar_->requests.exportMailbox = [model = model_, mailboxes](const quenvale::Mailbox& mailbox) {
    model->spawn([mailboxes, mailbox]() -> asio::awaitable<void> { co_await mailboxes->exportMailbox(mailbox); });
  };
  // Tests that a progress value is present, not its size, so a progress of 0 counts as running
  // too.
  sidebar_->requests.exportRunning = [mailboxes] { return mailboxes->exportProgress.peek().has_value(); };
  sidebar_->setExportProgress([mailboxes] { return mailboxes->exportProgress.get(); });
  sidebar_->requests.markAllRead = [model = model_, mailboxes](const quenvale::MailboxScope& scope) {
    model->spawn([mailboxes, scope]() -> asio::awaitable<void> { co_await mailboxes->markAllRead(scope); });
  };
  sidebar_->requests.canDropLocations = [mailboxes](const std::string& payload, std::int64_t mailboxId) {
    return mailboxes->canDrop(payload, mailboxId);
  };
  // The drop is taken at once; the move is checked again and made off the main thread.
  sidebar_->requests.dropLocations = [model = model_, mailboxes](const std::vector<std::string>& payloads,
                                                                 std::int64_t mailboxId) {
    // The payloads are copied into the closure because the caller's vector, passed by reference,
    // may be gone before the move runs.
    model->spawn([mailboxes, payloads, mailboxId]() -> asio::awaitable<void> {
      co_await mailboxes->dropLocations(payloads, mailboxId);
    });
    return true;
  };
  // This handler captures the window itself, so the sidebar must not call it once the window
  // object is gone.
  sidebar_->requests.accountInfo = [this](const quenvale::Account& account) { presentAccountDetails(account); };
}

// Prefills two fields from the account; Done passes both texts to the model, changed or not, and
// Cancel only closes. A request made while another sheet is open is dropped, not queued.
void MainWindow::presentAccountDetails(const quenvale::Account& account) {
  if (sheetOpen_) return;  // one sheet at a time
  sheetOpen_ = true;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  box->set_margin(20);
  auto* title = Gtk::make_managed<Gtk::Label>(account.email);
  title->add_css_class("title-2");
  title->set_wrap(true);
  box->append(*title);
  // Returns the entry so that Done can read it later. The label is caption and accessible name,
  // and shows as placeholder once the entry is empty.
  auto field = [box](const std::string& label, const std::string& value) {
    auto* entry = Gtk::make_managed<Gtk::Entry>();
    entry->set_text(value);
    g_object_set(entry->gobj(), "placeholder-text", label.c_str(), nullptr);
    setAccessibleLabel(*entry, label);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    auto* caption = Gtk::make_managed<Gtk::Label>(label);
    caption->set_xalign(0);
    caption->add_css_class("dim-label");
    row->append(*caption);
    row->append(*entry);
    box->append(*row);
    return entry;
  };
  auto* name = field(localized("Your Name"), account.fullName);
  auto* description = field(localized("Description"), account.displayName);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  buttons->set_halign(Gtk::Align::END);
  auto* cancel = Gtk::make_managed<Gtk::Button>(localized("Cancel"));
  auto* done = Gtk::make_managed<Gtk::Button>(localized("Done"));
  done->add_css_class("suggested-action");
  buttons->append(*cancel);
  buttons->append(*done);
  box->append(*buttons);
  // Closed from an idle callback: the pressed button is inside the sheet.
  auto close = [this] {
    // The window may be destroyed before the idle callback runs; the weak pointer has then expired
    // and no member is touched. The sheets watch runs after closeSheet, when the place for a sheet
    // is free again.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired()) return;
      closeSheet();
      if (sheets_) sheets_->run();
    });
  };
  cancel->signal_clicked().connect(close);
  // The account is captured by value, as the referenced one need not outlive this method. The
  // entries still exist when their texts are read, because the sheet goes only in the later idle
  // callback.
  done->signal_clicked().connect([this, account, name, description, close] {
    model_->renameAccount(account, name->get_text(), description->get_text());
    close();
  });
  // No cancel function is passed, so Escape does nothing while this sheet is up.
  showSheet(*box, localized("Account Info"), 420);
  // Comes after showSheet: an entry can take the focus only once it is inside a window.
  name->grab_focus();
}

}  // namespace kestovar
