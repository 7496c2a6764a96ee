#pragma once
// Small rules of the windows that need no display: the table from the application's symbol
// names to icon-theme names, colours written as text, the notice banner's timing and look, and
// the main window's title and subtitle.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/notice.hpp"
#include "core/store/download_progress.hpp"

namespace kestovar {

class AppModel;

/// The freedesktop / Adwaita symbolic icon for one of the application's symbol names ("tray.2",
/// "flag.fill" ...). Unknown names give a neutral folder icon, never an empty name.
std::string_view iconName(std::string_view symbol);
/// Whether the table has the symbol (tests: every symbol the windows use is mapped).
bool knownSymbol(std::string_view symbol);

/// A colour read from text such as "#3478F6"; "#3478F6" for empty or unreadable text.
struct RGB {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const RGB&) const = default;
};
RGB hexColor(std::string_view text);
/// The colour as CSS text ("#3478f6").
std::string cssColor(RGB color);
/// A named colour of the sidebar ("orange", "red" ...) or colour text, as CSS text.
std::string cssColorOf(std::string_view nameOrHex);

/// The notice banner's rules.
struct NoticeLook {
  /// "checkmark", "info", "exclamationmark", "xmark" for the four kinds.
  static std::string_view symbol(Notice::Kind kind);
  /// The CSS class that colours the icon ("success", "accent", "warning", "error").
  static std::string_view styleClass(Notice::Kind kind);
  /// Warning and failure notices, and notices with an action, stay until closed.
  static bool closesItself(const Notice& notice);
  /// 4 s plus 1/40 s for each character of the message as the user sees it.
  static std::chrono::milliseconds readingTime(const Notice& notice);
  /// Whether the buttons row is shown, and its secondary button.
  static bool showsPrimary(const Notice& notice);
  static bool showsSecondary(const Notice& notice);
  /// The close button's opacity when the pointer is not over the banner.
  static double restingCloseOpacity(const Notice& notice);
  /// Whole seconds left until `due` (rounded up; 0 at or after it).
  static std::int64_t secondsLeft(std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point due);
};

/// The main window's title and subtitle for the model's state.
struct WindowTitles {
  std::string title;
  std::string subtitle;
  bool operator==(const WindowTitles&) const = default;
};
/// The subtitle is the list's counts ("12 messages, 3 unread"); the calendar has none.
WindowTitles windowTitles(AppModel& model);

/// The sidebar's foot: older mail downloading, an mbox export, changes waiting to sync.
struct SidebarFooter {
  /// The download row: a whole percentage ("42%"), the bar's fraction (0 to 1) and the counts
  /// ("1,234 of 5,000", grouped as the user's locale groups numbers).
  struct Download {
    std::string percent;
    double fraction = 1;
    std::string counts;
    bool operator==(const Download&) const = default;
  };
  static Download download(const quenvale::DownloadProgress& progress);
  /// The export block: "Preparing export…" until the total is known, then "Exporting 3 of 10…";
  /// the bar's fraction.
  struct Export {
    std::string text;
    double fraction = 0;
    bool operator==(const Export&) const = default;
  };
  static Export exportProgress(std::int64_t done, std::int64_t total);
  /// "3 changes waiting to sync".
  static std::string pendingChanges(std::int64_t count);
};

}  // namespace kestovar
