#pragma once
// The rows of the message list as GTK's list view reads them: a GListModel of row tags (a
// top-level entry's id, or the negated id of a message of an expanded conversation, listed under
// its conversation) that is also the list's GtkSelectionModel. The selection is the state
// object's `selectedMessageIds` itself: the list view reads it and writes it through this model,
// so there is no second selection to keep in step.
//
// Only the rows the list shows exist here as tags (the first `listRowsShown` entries and the
// members of their expanded conversations); the list view binds widgets for the rows on screen
// alone. A change of the rows is announced as one replaced span (the common beginning and end
// stay), so the rows on screen stay where they are when rows come or go elsewhere.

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

  /// Takes the rows the model lists now and announces what changed.
  void update(std::vector<std::int64_t> tags);
  /// Announces the rows whose selection changed since the last announcement.
  void selectionChanged();

  std::size_t size() const;
  std::int64_t tagAt(std::size_t position) const;
  std::optional<std::size_t> position(std::int64_t tag) const;

  /// The tag of a row item the list view hands out.
  static std::int64_t tagOf(GObject* item);

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace kestovar
