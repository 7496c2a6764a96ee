#pragma once
// The message column of the main window: the bars above the list (smart search, categories,
// quick filter), the list of the shown scope's messages with expanded conversations' messages
// under their rows, and what shows while the list is empty (loading, no results, nothing
// matching the filter, no messages).
//
// The list is a GtkListView over MessageRows, bound on demand by a factory (one row widget per
// visible row, reused). Its selection is the model's selection. Coming within 100 rows of the last
// row shown shows 200 more, and at the end of the rows read asks the model to read further. Return
// or a double click opens the selected messages; the context menu (a secondary click, Shift+F10 or
// the Menu key) and the rows' quick actions run the list's window actions; Right and Left show and
// hide a focused conversation's messages. A due reminder ends once its message was selected and the
// selection moves on; the list is read again whenever the due reminders change.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/model/observation.hpp"
#include "app/window/message_list/message_list_actions.hpp"
#include "app/window/message_list/message_row.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"

namespace kestovar {

class AppModel;
class MessageContextMenu;
class MessageRows;
class SmartSearchBar;
class CategoryBar;
class FilteredByBar;
class RowPool;

class MessageListView : public Gtk::Box {
 public:
  MessageListView(std::shared_ptr<AppModel> model, MessageListHooks hooks);
  ~MessageListView() override;

  /// Adds the list's actions to its window ("win." names); call once the view is in the window.
  void installActions(Gtk::Widget& window);
  /// The list itself (focus, pictures, benchmarks).
  Gtk::ListView& list() { return *list_; }
  MessageRows& rows() { return *rows_; }
  /// Moves the keyboard into the list, onto its selected row, or onto its first row (selected)
  /// when no listed row is; false when the list is empty.
  bool focusSelectedRow();
  MessageListActions& actions() { return *actions_; }

 private:
  void drawRows();
  void drawSelection();
  void drawSurroundings();
  void drawReminders();
  void setUpFactory();
  void openContextMenu(std::int64_t tag, double x, double y);
  /// The tag of the row widget at (x, y) of the list, or of the focused row.
  std::optional<std::int64_t> tagAt(double x, double y);
  std::optional<std::int64_t> focusedTag();
  void act(std::int64_t tag, const std::string& action);

  std::shared_ptr<AppModel> model_;
  /// The mailbox operations that read a drag's rows.
  std::shared_ptr<MailboxOps> mailboxes_;
  std::unique_ptr<MessageRows> rows_;
  std::unique_ptr<MessageListActions> actions_;
  std::unique_ptr<MessageContextMenu> menu_;
  SelectedThread selectedThread_;
  Observed<RowSettings> rowSettings_;
  RowContext context_;
  /// Rows kept from the list's items let go of (declared after the context its rows use).
  std::shared_ptr<RowPool> pool_;
  Gtk::Box* bars_ = nullptr;
  SmartSearchBar* smartSearch_ = nullptr;
  CategoryBar* categories_ = nullptr;
  FilteredByBar* filteredBy_ = nullptr;
  Gtk::ListView* list_ = nullptr;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  Gtk::Widget* empty_ = nullptr;
  Gtk::Spinner* loading_ = nullptr;
  Gtk::Box* readingMore_ = nullptr;
  std::optional<std::int64_t> lastSelected_;
  std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> lastDue_;
  bool moreAsked_ = false;
  /// The frame callback that announces the rows of a new list still to come, a few a frame.
  guint growing_ = 0;
  /// The rows a screen of the list holds, with a few more.
  std::size_t rowsOnScreen() const;
  void growRows();
  std::unique_ptr<Watch> rowsWatch_, selectionWatch_, surroundings_, reminders_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
