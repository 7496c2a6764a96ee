/*
 * Works out where the login entry lives, reads whether it is in force, and writes or removes it.
 * The file is the only state: nothing is cached, so each question reads the disk again. Callers
 * get a path from autostartFile and pass it to the other two, and setOpensAtLogin ends by asking
 * opensAtLogin about what it wrote.
 */
#include "app/window/settings/login_item.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kestovar::settings {

std::filesystem::path autostartFile(const std::filesystem::path& configHome) {
  std::filesystem::path base = configHome;
  if (base.empty()) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && std::filesystem::path(xdg).is_absolute()) {
      base = xdg;
    } else {
      const char* home = std::getenv("HOME");
      base = std::filesystem::path(home ? home : "") / ".config";
    }
  }
  return base / "autostart" / "com.brennacott.kestovar.desktop";
}

bool opensAtLogin(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // A line ending in CR LF keeps its CR after getline, and the exact comparisons below would
    // miss it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

bool setOpensAtLogin(const std::filesystem::path& file, bool on, const std::string& command) {
  std::error_code error;
  if (!on) {
    std::filesystem::remove(file, error);
    return !error;
  }
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return false;
  // Written beside the target, so the rename stays in one directory and readers never meet a
  // half-written entry.
  const auto temporary = file.parent_path() / (file.filename().string() + ".new");
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=Pelwyn\nExec=" << command
        << "\nIcon=com.brennacott.kestovar\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
    // Pushes buffered text out, so a full disk shows in the stream before the old entry is
    // replaced.
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return false;
    }
  }
  std::filesystem::rename(temporary, file, error);
  if (error) std::filesystem::remove(temporary, error);
  return opensAtLogin(file);
}

}  // namespace kestovar::settings
