#pragma once
// The capsule of message actions that floats over the line under a message's header while the
// pointer is over the message: Delete, then Reply, Reply All and Forward. It appears at once and
// goes a quarter of a second after the pointer left both the message and the capsule, so the
// pointer can travel from one to the other. With actions disabled it is never drawn.

#include <functional>

#include "app/window/shell/ui_pch.hpp"

namespace kestovar::reader {

class HoverActions : public Gtk::Box {
 public:
  HoverActions();
  ~HoverActions() override;

  /// Watches the pointer over `message` (the whole message view).
  void track(Gtk::Widget& message);
  /// Disabled: never drawn, whatever the pointer does.
  void setEnabled(bool enabled);
  bool shown() const { return shown_; }

  std::function<void()> remove;
  std::function<void()> reply;
  std::function<void()> replyAll;
  std::function<void()> forward;

 private:
  void update();
  Gtk::Button* button(const char* icon, const std::string& title, std::function<void()>& action);

  bool insideMessage_ = false;
  bool onButtons_ = false;
  bool shown_ = false;
  bool enabled_ = true;
  sigc::connection hide_;
};

}  // namespace kestovar::reader
