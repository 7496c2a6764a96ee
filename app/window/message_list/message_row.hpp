#pragma once
// A conversation's row in the message list (one per listed entry; a single message is a
// conversation of one): the unread dot; the sender, VIP star, muted mark, location and date; the
// answered mark, reminder, "TO"/"CC" badge, subject, flag, attachment mark and the conversation's
// disclosure; the preview. Pointing at the row shows its quick actions (read toggle, delete,
// flag) in place of its location and date, the counterpart of a swipe. The list view binds rows on demand and reuses
// them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <glibmm/extraclassinit.h>

#include "app/model/observation.hpp"
#include "app/window/message_list/message_row_look.hpp"
#include "app/window/message_list/row_lines.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"

namespace kestovar {

class AppModel;
class RowModel;

/// What every row of one list shares, owned by the list view.
struct RowContext {
  std::shared_ptr<AppModel> model;
  /// The conversation of the selected row, for the tint of its other messages.
  SelectedThread* selectedThread = nullptr;
  /// The list's settings as last read (none: the defaults); a row reading them draws again
  /// when they change.
  Observed<RowSettings>* settings = nullptr;
  const RowSettings& readSettings() const;
  /// Runs a row's own action: "toggle-read", "delete", "toggle-flag", "toggle-conversation".
  std::function<void(std::int64_t row, const std::string& action)> act;
  /// Where the pointer was last seen over the rows, in the window's coordinates: rows that the
  /// keyboard scrolls under a pointer kept still show no quick actions.
  std::optional<std::pair<double, double>> pointer;
};

/// Keeps `shown` to the list's stored settings, read again whenever one of them changes, wherever
/// it is changed (the Settings window), until `owner` goes; every row that read them draws again,
/// and the list's style sheet follows.
void followRowSettings(Gtk::Widget& owner, const std::shared_ptr<AppModel>& model, Observed<RowSettings>& shown);

/// Names the list row widget that holds `child` for assistive technology (GTK 4.8 gives list
/// items no name of their own).
void nameListItem(Gtk::Widget& child, const std::string& name);

/// Shows a row's unread dot filled and named "Unread", or hollow and unnamed.
void showUnreadDot(Gtk::Widget& dot, bool unread);

/// A conversation's disclosure: a button that the style sheet knows by a name of its own, and
/// draws as a flat button. The theme's rules for buttons tie their style to their ancestors'
/// places among their siblings, which the list view changes at each row scrolled.
class DisclosureButton : public Glib::ExtraClassInit, public Gtk::Button {
 public:
  DisclosureButton();
};

class MessageRow : public RowLines {
 public:
  explicit MessageRow(RowContext& context);
  ~MessageRow() override;

  /// Shows the entry `id` of conversation `threadId` through its holder; draws again whenever
  /// what it shows changes, until unbound.
  void bind(std::shared_ptr<RowModel> row, std::int64_t id, std::int64_t threadId);
  void unbind();
  std::int64_t id() const { return id_; }
  /// Whether the row is bound to `row` (and not unbound since).
  bool bound(const std::shared_ptr<RowModel>& row) const { return row && row_ == row; }

 private:
  void draw();
  void drawTint();
  void showActions(bool shown);
  /// Whether the pointer at (`x`, `y`) of the row is somewhere else than where it was last seen
  /// over the rows (and notes where it is).
  bool pointerMoved(double x, double y);
  void makeActions();
  /// Names the read and flag toggles for the row's states (once made).
  void nameActions();
  void makeDisclosure();
  Gtk::Button* quickButton();

  RowContext& context_;
  std::shared_ptr<RowModel> row_;
  std::int64_t id_ = 0;
  std::int64_t threadId_ = 0;
  // The marks the lines draw.
  int vip_ = -1, muted_ = -1, answered_ = -1, reminder_ = -1, badge_ = -1, flag_ = -1, attachment_ = -1;
  // The controls, made when first shown.
  DisclosureButton* disclosure_ = nullptr;
  DisclosureFace* disclosureFace_ = nullptr;
  Gtk::Box* actions_ = nullptr;
  Gtk::Button* readButton_ = nullptr;
  Gtk::Button* deleteButton_ = nullptr;
  Gtk::Button* flagButton_ = nullptr;
  std::string shownName_;
  // The hover buttons' names, which their tooltips read.
  QuickAction read_;
  const QuickAction flagAction_ = flagAction();
  std::string deleteHelp_;
  // What the widgets show now (rows are reused: kept across binds), so that a draw sets only
  // what changed.
  std::string addressedLabel_;
  std::string disclosureHelp_;
  std::optional<bool> disclosureExpanded_;
  /// The flag the row showed since it was bound (none: not drawn yet).
  std::optional<std::optional<quenvale::FlagColor>> drawnFlag_;
  std::unique_ptr<Watch> content_, tint_;
};

}  // namespace kestovar
