#pragma once
// The popover of the calendar's editors and details, anchored to the view it belongs to. Its
// content can close it (`close`), and can keep a click elsewhere from closing it through its guard
// while an edit cannot be closed: GTK's popovers cannot refuse to close, so a refused close is
// undone at once (the popover comes back with its content as it was) and the error bell sounds;
// the content itself shows why. Each presentation builds new content and a new guard.

#include <functional>
#include <memory>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class BlocksMessageCommands;

/// Shared by the popover and its content: while `blocked`, a click elsewhere does not close it.
struct EditorCloseGuard {
  bool blocked = false;
};

class EditorPopover {
 public:
  /// What the content is given: a way to close the popover (never refused) and the guard.
  struct Presentation {
    std::function<void()> close;
    std::shared_ptr<EditorCloseGuard> guard;
  };
  using Content = std::function<Gtk::Widget*(const Presentation&)>;

  /// `anchor` is the view the popover points at; it must outlive this object.
  explicit EditorPopover(Gtk::Widget& anchor);
  ~EditorPopover();
  EditorPopover(const EditorPopover&) = delete;
  EditorPopover& operator=(const EditorPopover&) = delete;

  /// Shows new content beside the anchor (on its trailing side, or `rect` of it); `closed` runs
  /// once the popover has gone, however it went (the anchor destroyed included; at once, with no
  /// content made, when the anchor is in no window). A popover already shown is left as it is.
  void present(Content content, std::function<void()> closed, std::optional<Gdk::Rectangle> rect = std::nullopt);
  /// Closes it whatever the guard says.
  void close();
  /// Takes the popover off its anchor for good. An anchor calls it as it is destroyed: GTK
  /// finalizes a widget before its C++ object goes, and a child still attached then is leaked.
  void detach();
  bool shown() const { return shown_; }
  Gtk::Popover& popover() { return popover_; }

 private:
  void didClose();

  Gtk::Widget& anchor_;
  Gtk::Popover popover_;
  std::unique_ptr<BlocksMessageCommands> blocks_;
  std::shared_ptr<EditorCloseGuard> guard_;
  std::function<void()> closed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool shown_ = false;
  bool closing_ = false;
  bool reopening_ = false;
};

}  // namespace kestovar
