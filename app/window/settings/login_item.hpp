#pragma once
// Opening Pelwyn at login: an XDG autostart entry (com.brennacott.kestovar.desktop in
// $XDG_CONFIG_HOME/autostart, default ~/.config/autostart), the desktop's own way of starting a
// program when the user logs in.

#include <filesystem>
#include <string>

namespace kestovar::settings {

/// The autostart entry's path under `configHome` ($XDG_CONFIG_HOME when absolute, else ~/.config
/// when `configHome` is empty).
std::filesystem::path autostartFile(const std::filesystem::path& configHome = {});
/// Whether the entry is there and not switched off (Hidden=true or X-GNOME-Autostart-enabled=false).
bool opensAtLogin(const std::filesystem::path& file);
/// Writes the entry (atomically, starting `command`) or removes it. False when that failed.
bool setOpensAtLogin(const std::filesystem::path& file, bool on, const std::string& command = "pelwyn");

}  // namespace kestovar::settings
