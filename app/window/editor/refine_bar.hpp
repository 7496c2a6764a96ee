#pragma once
// The slim bar that shows an AI refine or an AI-written reply: it asks for consent before text
// leaves the computer, shows progress while the model writes, offers to keep or revert the
// result, and shows a failure. It reads the controller's refine state and calls its operations;
// with no refine in progress it takes no room.

#include <memory>

#include "app/window/editor/editor_controller.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::editor {

/// The bar's text for a state (`reply`: a reply draft rather than a refine).
std::string refineBarText(const RefineState& state, bool reply);

class RefineBar {
 public:
  explicit RefineBar(EditorController& controller);
  ~RefineBar();
  RefineBar(const RefineBar&) = delete;
  RefineBar& operator=(const RefineBar&) = delete;

  Gtk::Widget& widget() { return revealer_; }

 private:
  void refresh();

  EditorController& controller_;
  Gtk::Revealer revealer_;
  Gtk::Box row_{Gtk::Orientation::HORIZONTAL, 10};
  Gtk::Image icon_;
  Gtk::Spinner spinner_;
  Gtk::Label text_;
  Gtk::Button first_;
  Gtk::Button second_;
  std::shared_ptr<RefineBar*> self_;
};

}  // namespace kestovar::editor
