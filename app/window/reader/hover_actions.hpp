#pragma once
// The capsule of message actions that floats over the line under a message's header while the
// pointer is over the message: Delete, then Reply, Reply All and Forward. It fades in when the
// pointer enters and fades out a quarter of a second after the pointer left both the message and
// the capsule, so the pointer can travel from one to the other (hover_state.hpp decides). While
// hidden it is not on screen at all, so neither the keyboard nor a screen reader meets invisible
// buttons. With actions disabled it is never drawn.

#include <adwaita.h>

#include <functional>

#include "app/window/reader/hover_state.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::reader {

class HoverActions : public Gtk::Box {
 public:
  HoverActions();
  ~HoverActions() override;

  /// Watches the pointer over `message` (the whole message view).
  void track(Gtk::Widget& message);
  /// Disabled: never drawn, whatever the pointer does.
  void setEnabled(bool enabled);
  bool shown() const { return state_.drawn(); }

  std::function<void()> remove;
  std::function<void()> reply;
  std::function<void()> replyAll;
  std::function<void()> forward;

 private:
  void apply(HoverState::Step step);
  void fade(bool in);
  Gtk::Button* button(const char* icon, const std::string& title, std::function<void()>& action);

  HoverState state_;
  sigc::connection hide_;
  AdwAnimation* fade_ = nullptr;
  HoverActions** self_ = new HoverActions*(this);
};

}  // namespace kestovar::reader
