// The context menu and the follow-up and flag menus of the message list.
#include "app/window/message_list/message_menu_rules.hpp"

#include "app/model/lists/mail_reminders.hpp"
#include "app/window/message_list/list_bars_rules.hpp"
#include "app/window/message_list/message_row_look.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

// The title passed in is the key looked up by localized(), so callers give the English text and
// never a translated one. The argument, text, enabled and destructive fields keep their defaults,
// and callers set them afterwards where an entry needs them.
MenuEntry item(const char* title, const char* action, const char* symbol = "") {
  MenuEntry entry;
  entry.title = localized(title);
  entry.action = action;
  entry.symbol = symbol;
  return entry;
}

// Carries neither title nor action; code that walks a menu has to tell it apart by its kind.
MenuEntry divider() {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::divider;
  return entry;
}

// The entry has no action of its own, only children. They are moved in, so anything to be set on
// them must be set before this call.
MenuEntry submenu(const char* title, std::vector<MenuEntry> children, const char* symbol = "") {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::submenu;
  entry.title = localized(title);
  entry.symbol = symbol;
  entry.children = std::move(children);
  return entry;
}

// Drops the fraction of a second, since a menu entry's argument is a whole number.
std::int64_t secondsSince1970(quenvale::Date date) {
  return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

}  // namespace

// Gives one string per entry in menu order, a dash standing for a divider. Submenus give their own
// title only; their children are not walked.
std::vector<std::string> entryTitles(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> titles;
  for (const auto& e : entries) titles.push_back(e.kind == MenuEntry::Kind::divider ? "—" : e.title);
  return titles;
}

std::vector<MenuEntry> remindMeEntries(quenvale::Date now, const std::optional<MailReminder>& current,
                                       bool laterOffered, const DatePlace& place) {
  std::vector<MenuEntry> entries;
  // "In 1 Hour" and "Tomorrow" take the time when chosen; "Tonight" is fixed when the menu is
  // built (a menu built at 19:59 still sets 21:00 of that day).
  entries.push_back(item("Remind Me in 1 Hour", "remind-in-hour", "clock"));
  // An empty result means there is no time left to offer for tonight, and the entry is left out
  // rather than shown disabled.
  if (auto tonight = MailReminders::tonight(now, place.timeZone)) {
    auto entry = item("Remind Me Tonight", "remind-at", "moon");
    entry.argument = secondsSince1970(*tonight);
    entries.push_back(std::move(entry));
  }
  entries.push_back(item("Remind Me Tomorrow", "remind-tomorrow", "sunrise"));
  if (laterOffered) entries.push_back(item("Remind Me Later…", "remind-later", "calendar.badge.clock"));
  if (current) {
    entries.push_back(divider());
    // Built by hand because the title holds a date: only the opening words are looked up for
    // translation, then the date in the given place's form and the closing bracket are joined on.
    MenuEntry remove;
    remove.title = localized("Remove Reminder (") + shortDateTimeText(current->date, place) + ")";
    remove.action = "remove-reminder";
    remove.symbol = "bell.slash";
    remove.destructive = true;
    entries.push_back(std::move(remove));
  }
  return entries;
}

std::vector<MenuEntry> followUpEntries(quenvale::Date now, const std::optional<MailReminder>& current,
                                       bool laterOffered, bool notified, bool muted, bool vip, const DatePlace& place) {
  std::vector<MenuEntry> entries;
  entries.push_back(submenu("Remind Me", remindMeEntries(now, current, laterOffered, place), "clock"));
  // One action serves both directions: the title says what choosing it will do, and the argument
  // carries the state to set. A conversation that notifies now shows "Stop Notifying Me" with
  // argument 0. The mute and VIP entries work the same way.
  entries.push_back(notified ? item("Stop Notifying Me", "notify-conversation", "bell.slash")
                             : item("Notify Me", "notify-conversation", "bell"));
  // back() is the entry just pushed, so this line has to stay directly after its push_back.
  entries.back().argument = notified ? 0 : 1;
  entries.push_back(muted ? item("Unmute", "mute-conversation", "bell")
                          : item("Mute", "mute-conversation", "bell.slash"));
  entries.back().argument = muted ? 0 : 1;
  entries.push_back(vip ? item("Remove from VIP", "vip-sender", "star.slash")
                        : item("Add to VIP", "vip-sender", "star"));
  entries.back().argument = vip ? 0 : 1;
  return entries;
}

// No rows give an empty menu. Replying, the assistant, the follow-up entries, categorizing and
// blocking need exactly one row; with several, followUp is ignored.
std::vector<MenuEntry> contextMenuEntries(const ContextMenuFacts& facts, const std::vector<MenuEntry>& followUp) {
  std::vector<MenuEntry> entries;
  if (facts.rows == 0) return entries;
  const bool single = facts.rows == 1;
  if (single) {
    entries.push_back(item("Reply", "reply"));
    entries.push_back(item("Reply All", "reply-all"));
    entries.push_back(item("Forward", "forward"));
    entries.push_back(divider());
    entries.push_back(item("Add Sender to Contacts", "add-sender-to-contacts"));
    std::vector<MenuEntry> assistant = {item("Summarize", "assistant-summarize"),
                                        item("Draft Reply", "assistant-draft-reply"), divider()};
    for (const char* app : {"Ask Claude", "Ask ChatGPT"}) {
      std::vector<MenuEntry> handoffs = {item("Summarize", "handoff-summarize"), item("Draft a Reply", "handoff-reply"),
                                         item("Find Related Mail", "handoff-related"),
                                         item("Add Meetings to Calendar", "handoff-schedule")};
      // Set while the entries are still at hand, before they move into their submenu. The text
      // tells the shared handoff actions which app was chosen.
      for (auto& h : handoffs) {
        h.enabled = facts.handOffAvailable;
        // Compared as std::string, since == on two char pointers would compare addresses and not
        // the words.
        h.text = std::string(app == std::string("Ask Claude") ? "claude" : "chatGPT");
      }
      assistant.push_back(submenu(app, std::move(handoffs)));
    }
    // Touches only the direct entries. The handoff submenus are skipped by their kind and keep
    // their own availability, so with the assistant missing the handoffs can still be enabled.
    for (auto& a : assistant)
      if (a.kind == MenuEntry::Kind::item) a.enabled = facts.assistantAvailable;
    entries.push_back(submenu("Assistant", std::move(assistant), "sparkles"));
    entries.push_back(divider());
  }
  // One unread row among five is enough for "Mark as Read".
  entries.push_back(facts.anyUnread ? item("Mark as Read", "toggle-read") : item("Mark as Unread", "toggle-read"));
  if (single)
    for (const auto& entry : followUp) entries.push_back(entry);
  entries.push_back(divider());
  // A single entry stands for the whole row of colours; its kind, not an action, marks it.
  MenuEntry palette;
  palette.kind = MenuEntry::Kind::flagPalette;
  palette.title = localized("Flag:");
  entries.push_back(std::move(palette));
  entries.push_back(divider());
  // As with the follow-up toggles, the argument is the state to set: 0 when the rows are important
  // now.
  auto importance =
      facts.important ? item("Mark as Not Important", "important") : item("Mark as Important", "important");
  importance.argument = facts.important ? 0 : 1;
  entries.push_back(std::move(importance));
  if (single) {
    std::vector<MenuEntry> categories;
    for (auto category : allMailCategories) {
      MenuEntry entry;
      entry.title = categoryName(category);
      entry.symbol = categorySymbol(category);
      entry.action = "categorize-sender";
      // The category travels as its enum value, so the action's handler must read the number back
      // as the same enum.
      entry.argument = static_cast<std::int64_t>(category);
      categories.push_back(std::move(entry));
    }
    entries.push_back(submenu("Categorize Sender", std::move(categories)));
  }
  entries.push_back(divider());
  entries.push_back(item("Archive", "archive"));
  entries.push_back(facts.firstInJunk ? item("Not Junk", "junk", "tray.and.arrow.down")
                                      : item("Mark as Junk", "junk", "xmark.bin"));
  auto remove = item("Delete", "delete");
  remove.destructive = true;
  entries.push_back(std::move(remove));
  entries.push_back(divider());
  if (facts.hasRules) entries.push_back(item("Apply Rules", "apply-rules"));
  if (single) {
    MenuEntry block;
    // The space after the word is part of the translation key. The address also goes into text, so
    // that the action needn't take it out of the title.
    block.title = localized(facts.senderBlocked ? "Unblock " : "Block ") + facts.senderAddress;
    block.action = facts.senderBlocked ? "unblock-sender" : "block-sender";
    block.text = facts.senderAddress;
    entries.push_back(std::move(block));
  }
  return entries;
}

// One entry per colour, all sharing an action and told apart by the colour's enum value; clearing
// is an action of its own, with no colour.
std::vector<MenuEntry> flagMenuEntries() {
  std::vector<MenuEntry> entries;
  for (auto color : quenvale::allFlagColors) {
    MenuEntry entry;
    entry.title = flagDisplayName(color);
    entry.symbol = "flag.fill";
    entry.action = "flag-colour";
    entry.argument = static_cast<std::int64_t>(color);
    entries.push_back(std::move(entry));
  }
  entries.push_back(divider());
  entries.push_back(item("Clear Flag", "clear-flag"));
  return entries;
}

// An empty common never equals a colour, so rows without a shared flag get the chosen one.
// Choosing the colour they already share takes it off.
PaletteChoice paletteChoice(std::optional<quenvale::FlagColor> common, quenvale::FlagColor chosen) {
  return common == chosen ? PaletteChoice::unflag : PaletteChoice::flag;
}

}  // namespace kestovar
