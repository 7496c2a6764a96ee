#pragma once
// The bar above a message body that says the message names remote content and offers to load
// it for this view of the message. The bar decides nothing itself: its owner shows it while remote
// content is blocked and the HTML names some, and acts on the button.

#include <functional>
#include <string>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::reader {

class RemoteContentBar : public Gtk::Box {
 public:
  RemoteContentBar();
  std::function<void()> load;

 private:
  Gtk::Image icon_;
  Gtk::Label text_;
  Gtk::Button loadButton_;
};

}  // namespace kestovar::reader
