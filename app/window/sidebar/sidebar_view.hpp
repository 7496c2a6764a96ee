#pragma once
// The sidebar: one single-selection list of section headers and rows drawn from buildSidebar(),
// with its foot below it (older mail downloading, an export, changes waiting to sync). Choosing a row sets the model's
// selected scope; contact rows stay the sidebar's own selection and open the contacts placeholder.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/window/sidebar/folder_prompts.hpp"
#include "app/window/sidebar/mailbox_menu.hpp"
#include "app/window/sidebar/sidebar_content.hpp"
#include "app/window/sidebar/sidebar_drag.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"

namespace kestovar {

class AppModel;
class ContactOps;
class BlocksMessageCommands;

class SidebarView : public Gtk::Box {
 public:
  explicit SidebarView(std::shared_ptr<AppModel> model);
  ~SidebarView() override;

  /// Called when the user chooses a mailbox or calendar row (a narrow window then shows the content).
  std::function<void()> chosen;
  /// Gives the keyboard focus to the selected row (the first row that can be chosen without one).
  void focusSelection();

  /// Rows rebuilt and rows updated in place since the view was made (figures and tests).
  std::size_t rebuilds() const { return rebuilds_; }

  /// The contact lists whose containers the contacts section shows (none: all contacts alone).
  void setContacts(std::shared_ptr<ContactOps> contacts);

  /// What the mailbox menus ask for beyond the model's own fields; an empty entry does nothing.
  struct MenuRequests {
    std::function<void(FolderPrompt)> prompt;
    std::function<void(const quenvale::Mailbox&)> exportMailbox;
    /// An mbox export runs now (Export Mailbox… waits for it).
    std::function<bool()> exportRunning;
    std::function<void(const quenvale::MailboxScope&)> markAllRead;
    std::function<void(const quenvale::Account&)> accountInfo;
    /// Messages dragged onto a mailbox row: whether they may move there, and the move.
    std::function<bool(const std::string&, std::int64_t)> canDropLocations;
    std::function<bool(const std::vector<std::string>&, std::int64_t)> dropLocations;
    /// The smart mailbox editor, for a stored smart mailbox or a fresh one (no id).
    std::function<void(quenvale::SmartMailbox)> editSmart;
    std::function<void(const quenvale::SmartMailbox&)> deleteSmart;
    std::function<void(const quenvale::SmartMailbox&)> duplicateSmart;
    /// Synchronises the accounts (one account alone; otherwise every account).
    std::function<void(const std::vector<std::int64_t>&)> synchronise;
    /// The sign-in-again sheet for an account whose password or sign-in failed.
    std::function<void(const quenvale::AccountIssue&)> reauth;
  };
  MenuRequests requests;

  /// Where a running mbox export stands (done, total), read while drawing the foot; the model
  /// fields it reads redraw it when they change.
  void setExportProgress(std::function<std::optional<std::pair<std::int64_t, std::int64_t>>()> progress);

 private:
  struct RowWidgets {
    Gtk::ListBoxRow* row = nullptr;
    Gtk::Label* title = nullptr;
    Gtk::Label* count = nullptr;
    Gtk::Button* issue = nullptr;
    Gtk::CheckButton* check = nullptr;
  };

  void draw();
  void rebuildRows();
  void updateRows();
  Gtk::ListBoxRow* makeHeader(const SidebarEntry& entry, RowWidgets& widgets);
  Gtk::ListBoxRow* makeRow(const SidebarEntry& entry, RowWidgets& widgets);
  void setCount(RowWidgets& widgets, const SidebarEntry& entry);
  void toggle(const SidebarEntry& entry);
  /// The order the sections are drawn in (the stored one merged with the accounts of now).
  std::vector<std::string> sectionOrder() const;
  /// Moves a section to the target section's place and stores the order.
  void moveSectionTo(const std::string& moved, const std::string& target);
  void makeHeaderMovable(Gtk::ListBoxRow& row, const std::string& sectionId);
  /// A row that drags `key` and takes another key of its kind (`prefix`): the line shows where it
  /// would land in `order`, and `move` gets the dragged key once the drop is done.
  void makeKeyDraggable(Gtk::ListBoxRow& row, std::string_view prefix, const std::string& key,
                        std::function<std::vector<std::string>()> order,
                        std::function<void(const std::string& dragged)> move);
  void selectRow(Gtk::ListBoxRow* row);
  /// The list is one stop of the window's Tab order: Tab leaves it (arrows move inside it).
  bool leaveList(bool forward);
  /// Right opens a row's disclosure, Left closes it; Return and Space toggle a section header.
  bool disclosureKey(guint keyval);
  void showSelection();
  void selectContacts(const quenvale::MailboxScope& scope, Gtk::ListBoxRow* row);
  std::string colorClass(const std::string& color);
  void installMenu();
  /// Opens the context menu of the row at `index`, pointing at `where` (list coordinates).
  bool openMenu(std::size_t index, std::optional<Gdk::Rectangle> where);
  void runMenuAction(MailboxMenuAction action, const std::string& argument = {});
  /// The calendars' menu items through the model's calendar side; false for other items.
  bool runCalendarAction(MailboxMenuAction action, const std::string& argument);
  void confirmDeleteSmart(const quenvale::SmartMailbox& mailbox);
  void handleIssue(std::int64_t accountId);
  void showOnlineStatus(const quenvale::AccountIssue& issue);
  /// Requests the model made of the sidebar (a new smart mailbox, the contacts).
  void takeRequests();
  /// Folder rows drag their folder, per-account rows their account; both show where a drop lands.
  void makeRowDraggable(Gtk::ListBoxRow& row, const DropRow& drop);
  AccountReorder accountReorder();
  void showDropFeedback(Gtk::Widget* row, DropLine line, bool highlight);

  std::shared_ptr<AppModel> model_;
  SidebarState state_;
  std::optional<quenvale::MailboxScope> contactsScope_;
  Gtk::ScrolledWindow scroller_;
  Gtk::ListBox list_;
  Gtk::Box download_;
  Gtk::Label downloadPercent_;
  Gtk::ProgressBar downloadBar_;
  Gtk::Label downloadCounts_;
  Gtk::Box exporting_;
  Gtk::Label exportText_;
  Gtk::ProgressBar exportBar_;
  Gtk::Box pending_;
  Gtk::Label footer_;
  std::function<std::optional<std::pair<std::int64_t, std::int64_t>>()> exportProgress_;
  Gtk::Popover contactsPopover_;
  std::unique_ptr<BlocksMessageCommands> contactsBlocks_;
  Gtk::PopoverMenu menu_;
  Gtk::Widget* dropFeedback_ = nullptr;
  Glib::RefPtr<Gtk::CssProvider> dropCss_;
  Glib::RefPtr<Gio::SimpleActionGroup> menuActions_;
  std::optional<quenvale::MailboxScope> menuScope_;
  std::optional<std::string> menuFavoriteKey_;
  std::optional<quenvale::MailboxScope> lastMailScope_;
  std::vector<SidebarEntry> entries_;
  std::vector<RowWidgets> rows_;
  std::optional<quenvale::MailboxScope> shownSelection_;
  bool applyingSelection_ = false;
  bool applyingCheck_ = false;
  std::shared_ptr<ContactOps> contacts_;
  std::string focusKey_;
  std::size_t rebuilds_ = 0;
  Glib::RefPtr<Gtk::CssProvider> colors_;
  std::set<std::string> colorClasses_;
  sigc::connection contactsTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<Watch> watch_;
};

}  // namespace kestovar
