#pragma once
// The message list's menus as plain values: the context menu of rows (what it lists for the
// rows a click concerns), its flag palette, the follow-up items (remind me, conversation alerts,
// VIP), and the flag menu. The windows turn the entries into menus whose items activate the
// list's actions; the tests read the entries.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/messages/mail_actions.hpp"
#include "app/window/message_list/display_helpers.hpp"
#include "core/model/message_location.hpp"
#include "core/rules/classification.hpp"

namespace kestovar {

/// One entry of a menu: an item that runs the action named `action` (with the menu's row id,
/// and `argument` where one is given), a submenu, a divider, or a place the window fills
/// (the flag palette).
struct MenuEntry {
  enum class Kind { item, submenu, divider, flagPalette };
  Kind kind = Kind::item;
  std::string title;
  std::string symbol;
  std::string action;
  /// The category, colour or time of the entry, in the form its action takes.
  std::optional<std::int64_t> argument;
  std::optional<std::string> text;
  bool destructive = false;
  bool enabled = true;
  std::vector<MenuEntry> children;
  bool operator==(const MenuEntry&) const = default;
};

/// The titles of the entries, submenus by their titles and dividers as "—" (tests).
std::vector<std::string> entryTitles(const std::vector<MenuEntry>& entries);

// MARK: Follow-up items

/// What "Remind Me" lists: in an hour, tonight (before 20:00), tomorrow, later (when offered),
/// and the removal of the reminder that applies (with its date).
std::vector<MenuEntry> remindMeEntries(quenvale::Date now, const std::optional<MailReminder>& current,
                                       bool laterOffered, const DatePlace& place = {});
/// The Remind Me submenu, the conversation's Notify Me/Mute entries and the VIP entry.
std::vector<MenuEntry> followUpEntries(quenvale::Date now, const std::optional<MailReminder>& current,
                                       bool laterOffered, bool notified, bool muted, bool vip,
                                       const DatePlace& place = {});

// MARK: Context menu

struct ContextMenuFacts {
  /// How many rows the click concerns (the clicked row outside the selection: 1).
  std::size_t rows = 0;
  bool anyUnread = false;
  bool firstInJunk = false;
  bool important = false;
  bool hasRules = false;
  bool senderBlocked = false;
  std::string senderAddress;
  /// "Summarize" and "Draft Reply" act only where the per-message assistant is at hand, the
  /// hand-offs to outside apps only where the window can hand a message over.
  bool assistantAvailable = false;
  bool handOffAvailable = false;
};

/// The entries in order: reply, forward and the assistant (one row), read state and follow-up
/// (one row), the flag palette, importance and the sender's category (one row), archive, junk,
/// delete, rules and blocking (one row). `followUp` are the follow-up items for one row.
std::vector<MenuEntry> contextMenuEntries(const ContextMenuFacts& facts, const std::vector<MenuEntry>& followUp);

// MARK: Flags

/// The seven colours, then a divider and "Clear Flag" (the toolbar's flag menu).
std::vector<MenuEntry> flagMenuEntries();
/// What choosing a palette colour does: the colour every target shows clears the flags,
/// another colour sets it.
enum class PaletteChoice { flag, unflag };
PaletteChoice paletteChoice(std::optional<quenvale::FlagColor> common, quenvale::FlagColor chosen);

}  // namespace kestovar
