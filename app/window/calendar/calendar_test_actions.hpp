#pragma once
// Actions of the interface tests (PELWYN_UI_TEST): the calendar settings form in a window of its
// own.

#include <memory>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;

void installCalendarTestActions(const Glib::RefPtr<Gtk::Application>& application, std::shared_ptr<AppModel> model);

}  // namespace kestovar
