/*
 * Asks the user about creating, renaming, deleting or erasing mailboxes and passes the confirmed
 * answer to the matching callback in operations. Creating and renaming use a sheet built by
 * sheetBox and shown through the window's callbacks; deleting and erasing use a separate alert.
 * Every prompt starts in present, which first dismisses the one before it, so at most one sheet or
 * alert is tracked at a time. Sheet buttons close through dismissLater, while the alert closes
 * itself.
 */
#include "app/window/sidebar/folder_prompts.hpp"

#include "app/model/app_model.hpp"
#include "app/window/sidebar/mailbox_menu.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

FolderPrompts::FolderPrompts(Gtk::Window& window, AppModel& model,
                             std::function<void(Gtk::Widget&, const std::string&, int)> showSheet,
                             std::function<void()> closeSheet)
    : window_(window), model_(model), showSheet_(std::move(showSheet)), closeSheet_(std::move(closeSheet)) {}

FolderPrompts::~FolderPrompts() {
  // The alert's response handler holds this object, so the alert must not outlive it.
  if (alert_) gtk_window_destroy(GTK_WINDOW(alert_));
}

void FolderPrompts::dismiss() {
  // The flag is cleared before closeSheet_ runs, and alert_ before its window is destroyed, so a
  // nested call finds nothing left to close twice. With no prompt open the whole method does
  // nothing.
  if (sheetShown_) {
    sheetShown_ = false;
    if (keys_) {
      window_.remove_controller(keys_);
      // The Escape controller sits on the window, not in the sheet. Left behind, it would go on
      // catching Escape after the sheet had closed.
      keys_.reset();
    }
    closeSheet_();
  }
  if (alert_) {
    GtkWidget* alert = alert_;
    alert_ = nullptr;
    gtk_window_destroy(GTK_WINDOW(alert));
  }
}

void FolderPrompts::dismissLater() {
  // From an idle callback, as the pressed button lives inside the sheet; the prompts may go first
  // (their window closed).
  Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) dismiss();
  });
}

void FolderPrompts::present(FolderPrompt prompt) {
  // A new prompt replaces the one shown, with fresh state.
  dismiss();
  switch (prompt.kind) {
    case FolderPrompt::Kind::create:
      return presentCreate(prompt);
    case FolderPrompt::Kind::rename:
      return presentRename(prompt);
    case FolderPrompt::Kind::remove:
    case FolderPrompt::Kind::erase:
      return presentConfirmation(prompt);
  }
}

// Wraps the caller's body and confirm button in a titled sheet, adds Cancel, and shows it. The
// caller connects confirm itself and sizes the returned box. Escape may call dismiss directly
// because cancelOnEscape already defers to an idle callback.
Gtk::Box* FolderPrompts::sheetBox(const std::string& title, Gtk::Widget& body, Gtk::Button& confirm,
                                  Gtk::Widget& focus) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
  box->set_margin(20);
  auto* heading = Gtk::make_managed<Gtk::Label>(title);
  heading->add_css_class("title-2");
  heading->set_xalign(0);
  box->append(*heading);
  box->append(body);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);
  auto* cancel = Gtk::make_managed<Gtk::Button>(localized("Cancel"));
  confirm.add_css_class("suggested-action");
  buttons->append(*spacer);
  buttons->append(*cancel);
  buttons->append(confirm);
  box->append(*buttons);
  cancel->signal_clicked().connect([this] { dismissLater(); });
  sheetShown_ = true;
  // Escape cancels wherever the focus is in the sheet.
  keys_ = cancelOnEscape(window_, [this] { dismiss(); });
  showSheet_(*box, title, 0);
  // Focus comes after showSheet_, since a widget can take it only once it is inside a window.
  focus.grab_focus();
  return box;
}

void FolderPrompts::presentCreate(const FolderPrompt& prompt) {
  auto* form = Gtk::make_managed<Gtk::Grid>();
  form->set_row_spacing(10);
  form->set_column_spacing(10);
  auto* whereLabel = Gtk::make_managed<Gtk::Label>(localized("Location:"));
  whereLabel->set_xalign(1);
  // Shared, because the confirm handler needs the list after this method returns. Titles are added
  // in the same order, so a drop-down index is also an index into choices.
  auto choices = std::make_shared<std::vector<LocationChoice>>(locationChoices(model_));
  std::vector<Glib::ustring> titles;
  guint selected = 0;
  for (std::size_t i = 0; i < choices->size(); ++i) {
    titles.push_back((*choices)[i].title);
    // Preselects the place the prompt came from: if the third choice matches, selected becomes 2.
    // With no match it stays 0, the first choice.
    if ((*choices)[i].place == NewMailboxPlace{prompt.accountId, prompt.parent}) selected = static_cast<guint>(i);
  }
  auto* where = Gtk::make_managed<Gtk::DropDown>(titles);
  where->set_selected(selected);
  where->set_hexpand(true);
  setAccessibleLabel(*where, localized("Location:"));
  auto* nameLabel = Gtk::make_managed<Gtk::Label>(localized("Name:"));
  nameLabel->set_xalign(1);
  auto* name = Gtk::make_managed<Gtk::Entry>();
  name->set_placeholder_text(localized("e.g. Invoices"));
  name->set_activates_default(true);
  setAccessibleLabel(*name, localized("Name:"));
  form->attach(*whereLabel, 0, 0);
  form->attach(*where, 1, 0);
  form->attach(*nameLabel, 0, 1);
  form->attach(*name, 1, 1);
  auto* ok = Gtk::make_managed<Gtk::Button>(localized("OK"));
  // The name starts empty, so OK stays off until an edit makes canCreate accept the text.
  ok->set_sensitive(false);
  name->signal_changed().connect([ok, name] { ok->set_sensitive(canCreate(name->get_text().raw())); });
  auto* box = sheetBox(localized("New Mailbox"), *form, *ok, *name);
  box->set_size_request(420, -1);
  // The location keeps the prompt's place when the store has none to offer (no real account).
  auto place = std::make_shared<NewMailboxPlace>(NewMailboxPlace{prompt.accountId, prompt.parent});
  auto confirm = [this, ok, name, where, choices, place] {
    // Enter in the name field also runs this handler, whatever the state of the button, so the
    // check keeps a refused name from being submitted.
    if (!ok->get_sensitive()) return;
    const guint index = where->get_selected();
    // With no choices the size is 0, so no index passes the test and the prompt's own place is
    // used.
    NewMailboxPlace chosen = index < choices->size() ? (*choices)[index].place : *place;
    if (operations.create) operations.create(name->get_text().raw(), chosen.accountId, chosen.parentId);
    dismissLater();
  };
  ok->signal_clicked().connect(confirm);
  name->signal_activate().connect(confirm);
}

void FolderPrompts::presentRename(const FolderPrompt& prompt) {
  auto* name = Gtk::make_managed<Gtk::Entry>();
  name->set_placeholder_text(localized("Name"));
  setAccessibleLabel(*name, localized("Name"));
  name->set_text(prompt.mailbox.name);
  auto* rename = Gtk::make_managed<Gtk::Button>(localized("Rename"));
  // The handlers run after the prompt reference may have ended, so they keep their own copy of the
  // name, and of the mailbox below.
  const std::string current = prompt.mailbox.name;
  rename->set_sensitive(false);
  // Connected after set_text, so filling in the current name does not trigger the check; the
  // button waits for the user's first edit.
  name->signal_changed().connect(
      [rename, name, current] { rename->set_sensitive(canRename(name->get_text().raw(), current)); });
  auto* box = sheetBox(localized("Rename Mailbox"), *name, *rename, *name);
  box->set_size_request(360, -1);
  auto mailbox = std::make_shared<quenvale::Mailbox>(prompt.mailbox);
  auto confirm = [this, rename, name, mailbox] {
    if (!rename->get_sensitive()) return;
    // A folder the store never gave an id cannot be named to the server: the sheet just closes.
    if (mailbox->id && operations.rename) operations.rename(*mailbox->id, name->get_text().raw());
    dismissLater();
  };
  rename->signal_clicked().connect(confirm);
  name->signal_activate().connect(confirm);
}

// Covers both destructive questions. Erasing is described by a role and a set of accounts,
// deleting by one mailbox, and the same distinction picks the operation once the user confirms.
void FolderPrompts::presentConfirmation(const FolderPrompt& prompt) {
  const bool erase = prompt.kind == FolderPrompt::Kind::erase;
  const std::string title =
      erase ? erasePromptTitle(model_, prompt.role, prompt.accountIds) : deletePromptTitle(prompt.mailbox);
  const std::string message = erase ? erasePromptMessage() : deletePromptMessage();
  const FolderPrompt answered = prompt;
  // The handler is created before presentAlert returns the dialog, so it gets a shared slot that
  // is filled in just afterwards.
  auto shown = std::make_shared<GtkWidget*>(nullptr);
  *shown = alert_ =
      presentAlert(&window_, title, message, localized("Cancel"), erase ? localized("Erase") : localized("Delete"),
                   true, [this, answered, shown](bool confirmed) {
                     // Cleared on cancel as well, or a later dismiss would destroy a window that
                     // has already closed. The comparison keeps an older alert's answer from
                     // clearing the pointer to a newer one.
                     if (alert_ == *shown) alert_ = nullptr;  // the alert closes itself
                     if (!confirmed) return;
                     if (answered.kind == FolderPrompt::Kind::erase && operations.erase)
                       operations.erase(answered.role, answered.accountIds);
                     if (answered.kind == FolderPrompt::Kind::remove && operations.remove)
                       operations.remove(answered.mailbox);
                   });
}

}  // namespace kestovar
