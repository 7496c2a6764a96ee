#pragma once
// The Composing settings as the settings window's form shows and writes them. The compose window
// reads the same keys through the state object's readers (AppModel::composeFormatIsPlain and the
// others), which apply the same defaults.

#include <cstdint>
#include <string>
#include <vector>

#include "app/model/start/settings.hpp"

namespace kestovar::composing {

/// "rich" unless "composeFormat" holds "plain" (a value of its own stays until a choice).
std::string format(const Settings& settings);
/// "" while "composeCopySelf" is off, else "composeCopySelfField" ("cc" when missing).
std::string copySelfChoice(const Settings& settings);
/// Choosing "" turns copying off and keeps the field; "cc" or "bcc" turns it on with that field.
void chooseCopySelf(Settings& settings, const std::string& field);
/// "undoSendDelay" (10 when missing or not a whole number).
std::int64_t undoDelay(const Settings& settings);
/// The delays the form offers, in seconds.
const std::vector<std::int64_t>& undoDelayChoices();

}  // namespace kestovar::composing
