#pragma once
// The app-password help under a password field: the provider's sentence and a link to its page
// for making such a password. The page opens in the user's browser; the sheet stays as it is.

#include "app/model/start/password_help.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

/// One row: the sentence in caption size, dimmed, and the link button at its end.
Gtk::Box* passwordHelpRow(const PasswordHelp& help);

}  // namespace kestovar
