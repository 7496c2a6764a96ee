#pragma once
// Starting the mail application on the desktop, by its application id.

#include <string>

namespace kestovar::bridge {

inline constexpr const char* applicationId = "com.brennacott.kestovar";

// Starts the application installed as the desktop entry "<appId>.desktop" (XDG data folders),
// without giving it the focus; nothing when it is not installed. Errors are ignored. Returns once
// the start has been requested.
void launchApplication(const std::string& appId);

// Keeps GLib from printing its warnings: the bridge's standard error is the assistant's.
void silenceGLib();

}  // namespace kestovar::bridge
