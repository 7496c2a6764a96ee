#pragma once
// The message list's look in CSS: the fixed rules (dots, badges, chips, capsules, bars, flag
// colours) installed once for the display, and the rules that follow the list's settings (text
// sizes, the tint of the selected message's conversation), written again when they change.

#include <string_view>

#include "app/window/message_list/message_row_look.hpp"
#include "app/window/message_list/row_lines.hpp"

namespace kestovar {

/// Installs the fixed rules (once) and the rules for these settings (when they differ from the
/// last ones written).
void applyListStyle(const RowSettings& settings);

/// The colours the rows draw their marks in, named by the fixed rules (they follow the light and
/// dark styles).
inline constexpr const char* vipStarColor = "row_vip_star";
inline constexpr const char* reminderColor = "row_reminder";
inline constexpr const char* badgeTextColor = "row_badge_text";
inline constexpr const char* badgeBackgroundColor = "row_badge_background";

/// How a row draws its marks: an icon of the theme (in the line's colour unless one is named), the
/// "Remind Me" text, and the TO/CC badge.
RowLines::MarkLook iconMarkLook(std::string_view symbol, const char* color = nullptr);
RowLines::MarkLook reminderMarkLook();
RowLines::MarkLook addressedBadgeLook();

}  // namespace kestovar
