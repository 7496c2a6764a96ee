#pragma once
// The What's New sheet: the notes of the releases given, newest first, and a Continue button.

#include <functional>
#include <vector>

#include "app/model/start/shell_services.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class WhatsNewView : public Gtk::Box {
 public:
  WhatsNewView(const std::vector<WhatsNew>& releases, std::function<void()> dismiss);
  Gtk::Widget& defaultButton() { return *continue_; }

 private:
  Gtk::Button* continue_ = nullptr;
};

/// The release notes installed with this build (read once).
const std::vector<WhatsNew>& installedReleaseNotes();

}  // namespace kestovar
