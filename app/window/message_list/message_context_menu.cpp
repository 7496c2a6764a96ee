// The message list's context menu and its flag palette.
#include "app/window/message_list/message_context_menu.hpp"

#include "app/model/app_model.hpp"
#include "app/model/lists/mail_reminders.hpp"
#include "app/model/lists/vip_list.hpp"
#include "app/model/messages/conversation_alerts.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/window/message_list/message_list_actions.hpp"
#include "app/window/message_list/message_row_look.hpp"
#include "app/window/widgets/interface_timings.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::localized;

// Builds and opens the menu for a clicked row. MessageContextMenu::open first awaits the message's
// importance and the flag colour, then show gathers the entries through entriesFor and
// followUpEntriesFor, turns them into a menu model here and fits the palette widget into its slot.
// Choosing an entry runs nothing in this class: each item carries an action name and target made
// by MessageListActions, which does the work. alive_ and opening_ decide whether a finished read
// may still open the menu.
Glib::RefPtr<Gio::Menu> menuModelFor(const std::vector<MenuEntry>& entries, std::int64_t row) {
  auto menu = Gio::Menu::create();
  auto section = Gio::Menu::create();
  // Empty sections are dropped, so leading, trailing or doubled dividers leave no gap: item,
  // divider, divider, item gives two sections.
  auto close = [&] {
    if (section->get_n_items() > 0) menu->append_section(section);
    section = Gio::Menu::create();
  };
  for (const auto& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::divider:
        close();
        break;
      case MenuEntry::Kind::flagPalette: {
        // Closing first keeps the palette in its place among the entries; those after it go into
        // the fresh section.
        close();
        auto palette = Gio::Menu::create();
        auto item = Gio::MenuItem::create("", "");
        // PopoverMenu matches this attribute with the id given to add_child, so it must stay equal
        // to the one in show, or the palette finds no slot.
        item->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create("flag-palette"));
        palette->append_item(item);
        menu->append_section(entry.title, palette);
        break;
      }
      case MenuEntry::Kind::submenu:
        // The children are built for the same row and may hold dividers of their own.
        section->append_submenu(entry.title, menuModelFor(entry.children, row));
        break;
      case MenuEntry::Kind::item: {
        auto item = Gio::MenuItem::create(entry.title, "");
        // The target always has all three parts, with 0 and an empty text for what the entry
        // lacks, because the actions accept only that one type.
        item->set_action_and_target(
            MessageListActions::detailedName(entry.action),
            MessageListActions::target(row, entry.argument.value_or(0), entry.text.value_or("")));
        section->append_item(item);
        break;
      }
    }
  }
  // The entries after the last divider are still in an unattached section.
  close();
  return menu;
}

// Reminders, alerts and VIP senders are each optional in the model: one that is absent counts as
// no reminder, or as off.
std::vector<MenuEntry> followUpEntriesFor(AppModel& model, std::int64_t row, bool laterOffered) {
  const auto summary = model.summary(row);
  if (!summary) return {};
  std::optional<MailReminder> current;
  if (model.reminders) {
    // "Remind Me Tonight" is offered by the hour the entries were made: made again as it passes.
    model.reminders->now().get();
    current = model.reminders->reminder(*summary);
  }
  const bool notified = model.conversationAlerts && model.conversationAlerts->notify.get().contains(summary->threadId);
  const bool muted = model.conversationAlerts && model.conversationAlerts->muted.get().contains(summary->threadId);
  // The address is lowercased before the lookup, so a match relies on the set holding lowercase
  // addresses.
  const bool vip =
      model.vipList && model.vipList->addresses.get().contains(quenvale::unicode::lowercased(summary->fromAddress));
  return followUpEntries(model.clock().now(), current, laterOffered, notified, muted, vip);
}

// set_parent does not make the popover an ordinary child that the parent disposes of, so it must
// be unparented by hand: on the parent's destruction or in the destructor, whichever comes first.
MessageContextMenu::MessageContextMenu(std::shared_ptr<AppModel> model, Gtk::Widget& parent)
    : model_(std::move(model)), parent_(parent) {
  popover_.set_parent(parent_);
  popover_.set_has_arrow(false);
  // With no arrow and start alignment the menu extends from the click instead of being centred on
  // it.
  popover_.set_halign(Gtk::Align::START);
  // The popover leaves the list while the list is being destroyed (the list may be finalized
  // before this goes).
  parentGoes_ = parent_.signal_destroy().connect([this] {
    if (popover_.get_parent() == &parent_) popover_.unparent();
  });
}

MessageContextMenu::~MessageContextMenu() {
  *alive_ = false;
  // Disconnected before the members go, since the handler uses this object.
  parentGoes_.disconnect();
  // Asks the popover and not parent_, which may already be gone.
  if (popover_.get_parent()) popover_.unparent();
}

std::vector<MenuEntry> MessageContextMenu::entriesFor(std::int64_t row, bool important) {
  AppModel& model = *model_;
  const auto summary = model.summary(row);
  if (!summary) return {};
  const auto& selected = model.selectedMessageIds.peek();
  ContextMenuFacts facts;
  // With five rows selected, a click on one of them counts 5; a click on a row outside the
  // selection counts 1.
  facts.rows = selected.contains(row) ? selected.size() : 1;
  if (auto ops = model.messageOps) {
    facts.anyUnread = ops->selectionHasUnread(row);
    facts.firstInJunk = ops->selectionIsInJunk(row);
  }
  facts.important = important;
  facts.hasRules = !model.mailRules.peek().empty();
  // The sender entries, like the follow-up ones, describe the clicked row alone, even when the
  // selection is larger.
  facts.senderBlocked = model.blockedSettings.peek().blocks(summary->fromAddress);
  facts.senderAddress = summary->fromAddress;
  facts.assistantAvailable = assistantAvailable;
  facts.handOffAvailable = handOffAvailable;
  return contextMenuEntries(facts, followUpEntriesFor(model, row, true));
}

Gtk::Widget* MessageContextMenu::palette(std::int64_t row, std::optional<quenvale::FlagColor> common) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
  box->add_css_class("flag-palette");
  box->set_margin_start(6);
  box->set_margin_end(6);
  setAccessibleLabel(*box, localized("Flag"));
  for (auto color : quenvale::allFlagColors) {
    auto* swatch = Gtk::make_managed<Gtk::ToggleButton>();
    swatch->add_css_class("flat");
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(std::string(iconName("flag.fill")));
    hideFromAccessibility(*image);
    image->add_css_class(flagStyleClass(color));
    swatch->set_child(*image);
    // With no common colour the comparison is false for each swatch, so none is on.
    swatch->set_active(common == color);
    const std::string name = flagDisplayName(color);
    nameWithHelp(*swatch, name, name);
    swatch->signal_clicked().connect([this, swatch, row, color] {
      // Sends palette-colour and not flag-colour, so that run can clear the flag when the colour
      // is already the shared one. The swatch finds the action through its ancestors, so this
      // comes before the popover closes.
      swatch->activate_action(MessageListActions::detailedName("palette-colour"),
                              MessageListActions::target(row, static_cast<std::int64_t>(color)));
      popover_.popdown();
    });
    box->append(*swatch);
  }
  return box;
}

void MessageContextMenu::open(std::int64_t row, double x, double y) {
  markContextMenuBuilt();
  const auto summary = model_->summary(row);
  if (!summary) return;
  // If opening 5 starts while the read of opening 4 is pending, 4 finds a different number when it
  // resumes and shows nothing.
  const std::uint64_t asked = ++opening_;
  auto ops = model_->messageOps;
  std::weak_ptr<bool> alive = alive_;
  // The menu waits for the importance (and a collapsed conversation's own flag, for the palette)
  // rather than opening with a label that may change under the pointer: the reads are of a row
  // or a few, a few milliseconds at most.
  model_->spawn([this, alive, asked, ops, row, x, y, messageId = summary->messageId]() -> asio::awaitable<void> {
    bool important = false;
    std::optional<quenvale::FlagColor> common;
    // Without message operations the menu still opens, unimportant and with no colour on.
    if (ops) {
      important = co_await ops->isImportant(messageId);
      common = co_await ops->readSelectionFlagColor(row);
    }
    auto living = alive.lock();
    // The life check must stay first: reading opening_ goes through this object, which may have
    // been destroyed during the reads.
    if (!living || !*living || opening_ != asked) co_return;
    show(row, x, y, important, common);
  });
}

void MessageContextMenu::show(std::int64_t row, double x, double y, bool important,
                              std::optional<quenvale::FlagColor> common) {
  // The list went while the read was on its way.
  if (popover_.get_parent() != &parent_) return;
  // Gathered after the reads, so a row that vanished meanwhile gives no entries and no menu opens.
  const auto entries = entriesFor(row, important);
  if (entries.empty()) return;
  // The popover stays after it closes: GTK 4.8 crashed at the window's next layout when a menu
  // popover was destroyed once an item of one of its submenus had run.
  popover_.set_menu_model(menuModelFor(entries, row));
  // Must follow set_menu_model: the child goes into the slot of the custom item in the menu just
  // built.
  popover_.add_child(*palette(row, common), "flag-palette");
  // A one-pixel target at the click, with fractions cut off: (120.7, 48.2) points to (120, 48).
  popover_.set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
  popover_.popup();
}

}  // namespace kestovar
