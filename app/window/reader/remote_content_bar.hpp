#pragma once
// The bar above a message body that says the message names remote content and offers to load
// it: for this message, or always for mail from its sender. The bar decides nothing itself: its
// owner shows it while remote content is blocked and the HTML names some, and acts on the buttons.

#include <functional>
#include <string>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::reader {

class RemoteContentBar : public Gtk::Box {
 public:
  RemoteContentBar();
  /// The sender the second button names ("Always Load from <sender>", its tooltip and accessible name).
  void setSender(const std::string& address);
  std::function<void()> load;
  std::function<void()> loadFromSender;

 private:
  Gtk::Image icon_;
  Gtk::Label text_;
  Gtk::Button loadButton_;
  Gtk::Button senderButton_;
  std::string senderTitle_;
};

}  // namespace kestovar::reader
