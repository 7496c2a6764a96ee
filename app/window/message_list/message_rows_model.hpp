#pragma once
// The rows of the message list as GTK's list view reads them: a GListModel of row tags (a
// top-level entry's id, or the negated id of a message of an expanded conversation, listed under
// its conversation) that is also the list's GtkSelectionModel. The selection is the state
// object's `selectedMessageIds` itself: the list view reads it and writes it through this model,
// so there is no second selection to keep in step.
//
// Only the rows the list shows exist here as tags (the first `listRowsShown` entries and the
// members of their expanded conversations). A change of the rows is announced as one replaced
// span (the common beginning and end stay), so the rows on screen stay where they are when rows
// come or go elsewhere.
//
// GTK 4.8's list view makes and binds a widget for up to 200 items below the first one shown,
// whatever the screen holds: a new list (another mailbox) announced whole made and measured 200
// rows before its first frame. A change that replaces the rows at the top by many others is
// therefore announced with the rows that fill the screen only; the rest come in a few at a time
// (`grow`), each step appended at the end.

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace kestovar {

class AppModel;

/// The list view's model. Main thread only; owned by the list view's widget.
class MessageRows {
 public:
  explicit MessageRows(AppModel& model);
  ~MessageRows();
  MessageRows(const MessageRows&) = delete;
  MessageRows& operator=(const MessageRows&) = delete;

  /// The GListModel (and GtkSelectionModel) the list view shows; owned by this object.
  GListModel* listModel() const;

  /// Takes the rows the model lists now and announces what changed. When the change replaces
  /// the rows from above the `firstRows`th by more than `firstRows` others, only the first
  /// `firstRows` are announced; `grow` announces the others.
  void update(std::vector<std::int64_t> tags, std::size_t firstRows);
  /// Announces up to `count` more of the rows not announced yet; false once none is left.
  bool grow(std::size_t count);
  /// Announces every row up to the one with this tag (none: every row); false when no row has it.
  bool reveal(std::optional<std::int64_t> tag);
  /// Announces the rows whose selection changed since the last announcement.
  void selectionChanged();

  /// The rows announced (the list view's items).
  std::size_t size() const;
  /// The rows listed, announced or not.
  std::size_t listed() const;
  std::int64_t tagAt(std::size_t position) const;
  /// The position of an announced row.
  std::optional<std::size_t> position(std::int64_t tag) const;

  /// The tag of a row item the list view hands out.
  static std::int64_t tagOf(GObject* item);

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace kestovar
