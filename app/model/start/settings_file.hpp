#pragma once
// The settings file's text: JSON, one object whose members are the settings. No I/O here (the
// file is read and written by Settings), so the reading can be fuzzed apart from the model.

#include <optional>
#include <string>
#include <string_view>

#include "app/model/start/settings.hpp"

namespace kestovar {

/// The settings a file's text holds; nothing when it is damaged: not JSON, not one object,
/// nested deeper than 32, or holding a value no setting can have (null).
std::optional<SettingDictionary> settingsFromText(std::string_view text);

/// The file's text for `values` (two-space indented, ending in a line break). Numbers JSON
/// cannot hold (infinities, NaN) are written as 0.
std::string settingsText(const SettingDictionary& values);

}  // namespace kestovar
