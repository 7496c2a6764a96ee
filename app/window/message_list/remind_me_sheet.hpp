#pragma once
// "Remind Me Later…": a small window over the main window in which the user picks a day and a
// time for a message's reminder (from the moment it opened on), or removes the reminder the
// message has. Escape cancels, Return sets the reminder.

#include <memory>

#include "app/window/widgets/ui_pch.hpp"
#include "core/model/message_summary.hpp"

namespace kestovar {

class AppModel;

/// Opens the sheet for the row over `parent`; it closes itself.
void presentRemindMeLater(std::shared_ptr<AppModel> model, const quenvale::MessageSummary& row, Gtk::Window* parent);

}  // namespace kestovar
