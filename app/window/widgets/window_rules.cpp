/*
 * Turns model state and plain values into what the windows display: icon names, CSS colours,
 * banner behaviour, titles and progress rows. The functions keep no state apart from constant
 * lookup tables built on first use. Symbol names, including those NoticeLook hands out, become
 * theme icons through iconName, and colour text passes through hexColor into cssColor. Input that
 * cannot be read falls back to a fixed value instead of failing, so callers need no error path.
 */
#include "app/window/widgets/window_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <map>

#include "app/model/app_model.hpp"
#include "app/window/sidebar/sidebar_content.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

namespace {

// The application names its symbols once; each maps to an icon that Adwaita 43 ships.
const std::map<std::string_view, std::string_view>& symbolTable() {
  // Several symbols may share an icon, so the table cannot be read backwards. A key entered twice
  // would be dropped silently, with one of its entries kept.
  static const std::map<std::string_view, std::string_view> table = {
      {"tray.2", "mail-read-symbolic"},
      {"tray", "mail-read-symbolic"},
      {"tray.full", "folder-documents-symbolic"},
      {"flag.fill", "emoji-flags-symbolic"},
      {"doc", "document-edit-symbolic"},
      {"paperplane", "mail-send-symbolic"},
      {"xmark.bin", "mail-mark-junk-symbolic"},
      {"trash", "user-trash-symbolic"},
      {"archivebox", "package-x-generic-symbolic"},
      {"folder", "folder-symbolic"},
      {"gearshape", "folder-saved-search-symbolic"},
      {"star", "starred-symbolic"},
      {"envelope.badge", "mail-unread-symbolic"},
      {"calendar", "x-office-calendar-symbolic"},
      {"paperclip", "mail-attachment-symbolic"},
      {"person.crop.circle", "avatar-default-symbolic"},
      {"circle.fill", "radio-checked-symbolic"},
      {"checkmark", "emblem-ok-symbolic"},
      {"translate", "accessories-dictionary-symbolic"},
      {"info", "dialog-information-symbolic"},
      {"exclamationmark", "dialog-warning-symbolic"},
      {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
      {"xmark", "window-close-symbolic"},
      {"icloud.slash", "network-offline-symbolic"},
      {"arrow.down.circle", "folder-download-symbolic"},
      {"square.and.pencil", "mail-message-new-symbolic"},
      {"envelope.arrow.triangle.branch", "mail-send-receive-symbolic"},
      {"arrowshape.turn.up.left", "mail-reply-sender-symbolic"},
      {"arrowshape.turn.up.left.2", "mail-reply-all-symbolic"},
      {"arrowshape.turn.up.right", "mail-forward-symbolic"},
      {"sparkles", "starred-symbolic"},
      {"line.3.horizontal.decrease.circle", "view-list-symbolic"},
      {"sidebar.left", "sidebar-show-symbolic"},
      {"magnifyingglass", "system-search-symbolic"},
      {"person.2", "system-users-symbolic"},
      {"envelope", "mail-send-receive-symbolic"},
      {"arrow.trianglehead.2.clockwise", "emblem-synchronizing-symbolic"},
      {"tray.and.arrow.down", "mail-mark-notjunk-symbolic"},
      {"envelope.open", "mail-read-symbolic"},
      {"macwindow", "window-new-symbolic"},
      {"line.3.horizontal.decrease", "view-list-symbolic"},
      {"line.3.horizontal.decrease.circle.fill", "view-list-bullet-symbolic"},
      {"ellipsis", "view-more-horizontal-symbolic"},
      // Where calendar accounts and contact containers come from.
      {"desktopcomputer", "computer-symbolic"},
      {"laptopcomputer", "computer-symbolic"},
      {"building.2", "network-workgroup-symbolic"},
      {"icloud", "weather-overcast-symbolic"},
      {"at", "network-server-symbolic"},
      {"dot.radiowaves.left.and.right", "network-wireless-symbolic"},
      {"gift", "emblem-favorite-symbolic"},
      {"g.circle", "web-browser-symbolic"},
      // The message list's rows, menus and bars.
      {"star.fill", "starred-symbolic"},
      {"star.slash", "non-starred-symbolic"},
      {"bell", "preferences-system-notifications-symbolic"},
      {"bell.slash", "notifications-disabled-symbolic"},
      {"clock", "document-open-recent-symbolic"},
      {"moon", "weather-clear-night-symbolic"},
      {"sunrise", "daytime-sunrise-symbolic"},
      {"calendar.badge.clock", "appointment-soon-symbolic"},
      {"arrowshape.turn.up.left.fill", "mail-reply-sender-symbolic"},
      {"flag", "emoji-flags-symbolic"},
      {"chevron.right.circle", "pan-end-symbolic"},
      {"chevron.down.circle", "pan-down-symbolic"},
      {"checkmark.circle", "emblem-ok-symbolic"},
      {"checkmark.seal", "emblem-ok-symbolic"},
      {"sparkle.magnifyingglass", "system-search-symbolic"},
      {"person", "avatar-default-symbolic"},
      {"person.fill", "avatar-default-symbolic"},
      {"cart.fill", "emoji-objects-symbolic"},
      {"message.fill", "chat-message-new-symbolic"},
      {"megaphone.fill", "audio-volume-high-symbolic"},
  };
  return table;
}

}  // namespace

bool knownSymbol(std::string_view symbol) { return symbolTable().count(symbol) > 0; }

std::string_view iconName(std::string_view symbol) {
  const auto& table = symbolTable();
  auto it = table.find(symbol);
  // Both outcomes view string literals, so the result stays valid for the whole run and needs no
  // copy.
  return it == table.end() ? std::string_view("folder-symbolic") : it->second;
}

// Reads the digits as one hexadecimal number and takes its low 24 bits: "#3478F6" gives red 0x34,
// green 0x78, blue 0xF6. The digit count is not checked, so "11223344" yields 0x223344, and "fff"
// is the number 0x000FFF, not the CSS shorthand for white.
RGB hexColor(std::string_view text) {
  constexpr std::uint64_t fallback = 0x3478F6;
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  while (!text.empty() && text.back() == '#') text.remove_suffix(1);
  auto parse = [](std::string_view t) -> std::optional<std::uint64_t> {
    bool negative = false;
    // One leading sign is allowed, so "+ff" reads as "ff"; a sign with no digit after it is
    // unreadable.
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
      negative = t.front() == '-';
      t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : t) {
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return std::nullopt;
      // Tested before the shift, which would otherwise push the top four bits out unnoticed.
      // Leading zeros do not count towards the limit: sixteen significant digits fit, a
      // seventeenth makes the text unreadable.
      if (value > (UINT64_MAX >> 4)) return std::nullopt;
      value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    // An unsigned reading accepts a minus sign only before zero.
    if (negative && value != 0) return std::nullopt;
    return value;
  };
  const std::uint64_t value = parse(text).value_or(fallback);
  return RGB{static_cast<std::uint8_t>((value >> 16) & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
             static_cast<std::uint8_t>(value & 0xFF)};
}

std::string cssColor(RGB color) {
  // Exactly "#", six digits and the terminating zero; each channel is one byte and so never needs
  // more than two digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red, color.green, color.blue);
  return text;
}

std::string cssColorOf(std::string_view nameOrHex) {
  // The flag colours and the notice colours of the Adwaita palette.
  static const std::map<std::string_view, std::string_view> named = {
      {"red", "#e01b24"},  {"orange", "#ff7800"}, {"yellow", "#f6d32d"}, {"green", "#33d17a"},
      {"blue", "#3584e4"}, {"purple", "#9141ac"}, {"gray", "#9a9996"},
  };
  // Names match exactly, in lower case. Other text goes through hexColor, so "Red", which is
  // neither a listed name nor hexadecimal, comes out as the fallback "#3478f6".
  auto it = named.find(nameOrHex);
  if (it != named.end()) return std::string(it->second);
  return cssColor(hexColor(nameOrHex));
}

// The names returned are keys of the symbol table, to be passed through iconName. The return after
// the switch serves a value outside the four kinds, which then looks like info, as it does in
// styleClass.
std::string_view NoticeLook::symbol(Notice::Kind kind) {
  switch (kind) {
    case Notice::Kind::success:
      return "checkmark";
    case Notice::Kind::info:
      return "info";
    case Notice::Kind::warning:
      return "exclamationmark";
    case Notice::Kind::failure:
      return "xmark";
  }
  return "info";
}

std::string_view NoticeLook::styleClass(Notice::Kind kind) {
  switch (kind) {
    case Notice::Kind::success:
      return "success";
    case Notice::Kind::info:
      return "accent";
    case Notice::Kind::warning:
      return "warning";
    case Notice::Kind::failure:
      return "error";
  }
  return "accent";
}

// A notice that reports trouble or offers something to do must not vanish before the user has
// dealt with it.
bool NoticeLook::closesItself(const Notice& notice) {
  return notice.kind != Notice::Kind::warning && notice.kind != Notice::Kind::failure && !notice.action;
}

// A notice without a message gets the bare 4000 ms; one of 80 characters gets 4000 + 25 * 80 =
// 6000 ms.
std::chrono::milliseconds NoticeLook::readingTime(const Notice& notice) {
  const std::size_t characters = notice.message ? quenvale::unicode::characterCount(*notice.message) : 0;
  // 1/40 s a character is 25 ms.
  return std::chrono::milliseconds(4000 + 25 * static_cast<std::int64_t>(characters));
}

bool NoticeLook::showsPrimary(const Notice& notice) { return notice.actionTitle && notice.action; }

// The secondary button depends on the primary one, so it cannot appear alone even when its own
// title and action are set.
bool NoticeLook::showsSecondary(const Notice& notice) {
  return showsPrimary(notice) && notice.secondaryTitle && notice.secondaryAction;
}

// The close button is dimmed where closing is optional and fully visible where the notice stays
// until the user closes it.
double NoticeLook::restingCloseOpacity(const Notice& notice) { return closesItself(notice) ? 0.6 : 1.0; }

std::int64_t NoticeLook::secondsLeft(std::chrono::system_clock::time_point now,
                                     std::chrono::system_clock::time_point due) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
  if (left <= 0) return 0;
  // Rounds up in whole numbers: 1 ms gives 1000 / 1000 = 1, 1500 ms gives 2499 / 1000 = 2, and
  // 2000 ms gives 2999 / 1000 = 2. A countdown thus shows 1 until the last millisecond has passed.
  const std::int64_t seconds = (left + 999) / 1000;
  return seconds < 1 ? 0 : seconds;
}

namespace {

/// A count with the digit grouping of the user's locale (none in the C locale).
std::string grouped(std::int64_t n) {
  // Room for the longest value: 19 digits, a sign and six separators of three bytes each make 38
  // bytes. The apostrophe in the format is the POSIX grouping flag, which follows the process's
  // numeric locale.
  char text[48];
  std::snprintf(text, sizeof text, "%'lld", static_cast<long long>(n));
  return text;
}

}  // namespace

WindowTitles windowTitles(AppModel& model) {
  const auto& scope = model.selectedScope.get();
  // Comes before the search test, so the calendar keeps its title even when search text is
  // present.
  if (scope && scope->isCalendar()) return {quenvale::localized("Calendar"), ""};
  WindowTitles titles;
  const std::string& search = model.searchText.get();
  // Text made up of blanks alone does not count as a search, so the scope's title stays.
  const bool searching = search.find_first_not_of(" \t\r\n") != std::string::npos;
  if (searching)
    titles.title = quenvale::localized("Search Results");
  else if (!scope)
    titles.title = "Pelwyn";
  else
    titles.title = scopeTitle(model, *scope);
  // The version is the About window's: a build number is no help in the title of every window.
  titles.subtitle = model.listSubtitle();
  return titles;
}

SidebarFooter::Download SidebarFooter::download(const quenvale::DownloadProgress& progress) {
  Download row;
  row.fraction = std::clamp(progress.fraction(), 0.0, 1.0);
  // Truncated, not rounded, so a fraction of 0.999 shows 99 and not 100 before the end. A total
  // below 1 means nothing is left to fetch and is shown as 100.
  const auto percent = progress.total < 1 ? 100 : static_cast<std::int64_t>(std::trunc(row.fraction * 100));
  row.percent = quenvale::localizedNumbers("%lld%", {percent});
  row.counts = grouped(progress.downloaded) + quenvale::localized(" of ") + grouped(progress.total);
  return row;
}

SidebarFooter::Export SidebarFooter::exportProgress(std::int64_t done, std::int64_t total) {
  Export block;
  if (total < 1) {
    block.text = quenvale::localized("Preparing export…");
  } else {
    block.text = quenvale::localizedNumbers("Exporting %lld of %lld…", {done, total});
  }
  // The divisor is at least 1, so a total that is not known yet cannot divide by zero: 0 of 0
  // gives 0, and 3 of 10 gives 0.3.
  block.fraction =
      std::clamp(static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(total, 1)), 0.0, 1.0);
  return block;
}

std::string SidebarFooter::pendingChanges(std::int64_t count) {
  return quenvale::localizedCount("%lld change waiting to sync", "%lld changes waiting to sync", count);
}

}  // namespace kestovar
