#pragma once
// The interface's lines in the timing log ("perf.log", PerfLog): each press and release of the
// first and secondary mouse buttons anywhere in the application ("left mouse down", "left mouse
// up", "right mouse down", "right mouse up"), each menu opening and closing ("menu opened",
// "menu closed"), and the marks a message list sets around its context menu and its flags, so
// that the time from a click to its effect can be read off the log afterwards.

#include "app/model/perf_log.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class InterfaceTimings {
 public:
  /// From now on the presses in every window of `application` (and in every popover) and every
  /// menu's opening and closing go to `log`, until this goes.
  InterfaceTimings(const Glib::RefPtr<Gtk::Application>& application, PerfLog& log = PerfLog::shared());
  ~InterfaceTimings();
  InterfaceTimings(const InterfaceTimings&) = delete;
  InterfaceTimings& operator=(const InterfaceTimings&) = delete;

  /// Logs the presses that reach `widget` (a window or a popover: each its own surface).
  void watchPresses(Gtk::Widget& widget);

 private:
  PerfLog& log_;
  gulong mapHook_ = 0;
  gulong unmapHook_ = 0;
  sigc::connection windowAdded_;
};

/// "context menu built": first thing each time a message's context menu is built.
void markContextMenuBuilt(PerfLog& log = PerfLog::shared());
/// "flag chosen in context menu": a flag colour chosen in a message's context menu.
void markFlagChosenInContextMenu(PerfLog& log = PerfLog::shared());
/// "flag row redrawn" now, as a row redraws for its changed flag, and "flag row next main-queue
/// turn" when the main loop next runs: how long the change took to reach the screen.
void markFlagRowRedrawn(PerfLog& log = PerfLog::shared());

}  // namespace kestovar
