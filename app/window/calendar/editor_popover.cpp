#include "app/window/calendar/editor_popover.hpp"

#include "app/window/widgets/window_bridges.hpp"

namespace kestovar {

EditorPopover::EditorPopover(Gtk::Widget& anchor) : anchor_(anchor) {
  popover_.set_parent(anchor_);
  // The trailing side stays the right side, whatever the text direction.
  popover_.set_position(Gtk::PositionType::RIGHT);
  popover_.set_autohide(true);
  popover_.add_css_class("calendar-editor");
  blocks_ = std::make_unique<BlocksMessageCommands>(popover_);
  popover_.signal_closed().connect([this] {
    if (closing_ || !guard_ || !guard_->blocked) return didClose();
    // A click elsewhere while the edit cannot be closed: it stays, and the bell says no.
    gtk_widget_error_bell(anchor_.gobj());
    reopening_ = true;
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
      if (alive.expired() || !reopening_) return;
      reopening_ = false;
      if (shown_) popover_.popup();
    });
  });
}

EditorPopover::~EditorPopover() { detach(); }

void EditorPopover::detach() {
  *alive_ = false;
  // A popover that goes with its anchor still closes as any other: its content (still in it now)
  // saves what was typed there.
  auto closed = std::move(closed_);
  closed_ = nullptr;
  const bool wasShown = shown_;
  if (shown_) close();
  if (wasShown && closed) closed();
  blocks_.reset();
  popover_.unparent();
}

void EditorPopover::present(Content content, std::function<void()> closed, std::optional<Gdk::Rectangle> rect) {
  if (shown_) return;
  // An anchor in no window shows nothing: the popover is over before it began.
  if (!anchor_.get_root()) {
    if (closed) closed();
    return;
  }
  guard_ = std::make_shared<EditorCloseGuard>();
  closed_ = std::move(closed);
  std::weak_ptr<bool> alive = alive_;
  Presentation presentation;
  presentation.guard = guard_;
  presentation.close = [this, alive] {
    // Closing from inside the content's own handler: after it returns.
    Glib::signal_idle().connect_once([this, alive] {
      if (!alive.expired()) close();
    });
  };
  Gtk::Widget* child = content(presentation);
  popover_.set_child(*child);
  if (rect)
    popover_.set_pointing_to(*rect);
  else
    gtk_popover_set_pointing_to(popover_.gobj(), nullptr);
  shown_ = true;
  popover_.popup();
}

void EditorPopover::close() {
  if (!shown_) return;
  reopening_ = false;
  if (!popover_.get_visible()) return didClose();
  closing_ = true;
  popover_.popdown();
  closing_ = false;
  // A popover that was never mapped says nothing when it goes.
  if (shown_) didClose();
}

void EditorPopover::didClose() {
  if (!shown_) return;
  shown_ = false;
  guard_.reset();
  auto closed = std::move(closed_);
  closed_ = nullptr;
  // The content may be inside its own handler now: it goes on a later turn of the loop.
  std::weak_ptr<bool> alive = alive_;
  Glib::signal_idle().connect_once([this, alive] {
    if (!alive.expired() && !shown_) popover_.unset_child();
  });
  if (closed) closed();
}

}  // namespace kestovar
