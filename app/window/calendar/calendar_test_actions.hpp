#pragma once
// Actions of the interface tests (PELWYN_UI_TEST): the invitation bar of a listed message, hosted
// in a window of its own as the message view will host it, and the calendar settings form.

#include <memory>

#include "app/window/shell/ui_pch.hpp"

namespace kestovar {

class AppModel;

void installCalendarTestActions(const Glib::RefPtr<Gtk::Application>& application, std::shared_ptr<AppModel> model);

}  // namespace kestovar
