#pragma once
// The message list's look in CSS: the fixed rules (dots, badges, chips, capsules, bars, flag
// colours) installed once for the display, and the rules that follow the list's settings (text
// sizes, the tint of the selected message's conversation), written again when they change.

#include "app/window/message_list/message_row_look.hpp"

namespace kestovar {

/// Installs the fixed rules (once) and the rules for these settings (when they differ from the
/// last ones written).
void applyListStyle(const RowSettings& settings);

}  // namespace kestovar
