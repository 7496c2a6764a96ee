// The look of the message list's rows.
#include "app/window/message_list/message_row_look.hpp"

#include <algorithm>

#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::MessageSummary;

// Turns a message summary, the facts gathered about it and the list's settings into plain values,
// so that a row's look is decided without touching a widget. Stored settings replace the defaults
// only where their key is present. The two look functions share one builder for the spoken name,
// and the flag helpers turn a colour into its shown name or its style names. The selected
// conversation is kept in several observed fields chosen by id, so a change of selection concerns
// only the watches of the field left and the field entered.
RowSettings RowSettings::read(const Settings& s) {
  RowSettings settings;
  if (s.has("listFontSize")) settings.fontSize = s.number("listFontSize");
  if (s.has("listPreviewLines")) settings.previewLines = s.integer("listPreviewLines");
  if (s.has("boldUnread")) settings.boldUnread = s.boolean("boldUnread");
  if (s.has("highlightRelated")) settings.highlightRelated = s.boolean("highlightRelated");
  if (auto color = s.text("highlightRelatedColor")) settings.highlightColor = *color;
  return settings;
}

// Must list the same keys as read(): followRowSettings ignores a change to any other key, so a
// setting missing here would keep its old look until a listed one changes.
bool RowSettings::isKey(std::string_view key) {
  return key == "listFontSize" || key == "listPreviewLines" || key == "boldUnread" || key == "highlightRelated" ||
         key == "highlightRelatedColor";
}

// The enumerator's number is the index, so the names must keep the enum's order and cover each
// value.
std::string flagDisplayName(quenvale::FlagColor color) {
  static constexpr const char* names[] = {"Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Grey"};
  return localized(names[static_cast<int>(color)]);
}

namespace {
// Indexed like the display names but never localized, since they become parts of style names:
// index 3 gives "flag-green" and "flag_green_color".
constexpr const char* flagNames[] = {"red", "orange", "yellow", "green", "blue", "purple", "gray"};
}

std::string flagStyleClass(quenvale::FlagColor color) {
  return std::string("flag-") + flagNames[static_cast<int>(color)];
}

std::string flagColorStyleName(quenvale::FlagColor color) {
  return std::string("flag_") + flagNames[static_cast<int>(color)] + "_color";
}

namespace {

// Sender, subject, date, then the states a sighted user reads from the marks.
std::string rowName(const std::string& sender, const std::string& subject, const std::string& date, bool unread,
                    std::optional<quenvale::FlagColor> flag, std::int64_t threadCount, bool attachment) {
  // With English texts, an unread, red-flagged conversation of three reads "Sales, Lunch, 09:12,
  // unread, flagged Red, 3 messages".
  std::string name = sender + ", " + (subject.empty() ? localized("(No Subject)") : subject) + ", " + date;
  if (unread) name += ", " + localized("unread");
  if (flag) name += ", " + localized("flagged") + " " + flagDisplayName(*flag);
  if (attachment) name += ", " + localized("with attachments");
  if (threadCount > 1) name += ", " + std::to_string(threadCount) + " " + localized("messages");
  return name;
}

}  // namespace

MessageRowLook messageRowLook(const MessageSummary& row, const RowFacts& facts, const RowSettings& settings) {
  MessageRowLook look;
  const double size = settings.fontSize;
  look.unread = !row.isSeen;
  look.vip = facts.vip;
  look.sender = row.listName();
  look.senderSize = size + 2;
  // Unread raises the sender from semibold to bold and the subject below from regular to semibold,
  // so the sender stays the heavier; with boldUnread off, the weights ignore the read state.
  look.senderWeight = settings.boldUnread && !row.isSeen ? boldWeight : semiboldWeight;
  look.muted = facts.muted;
  look.location = facts.location;
  look.date = facts.date;
  look.textSize = size;
  look.answered = row.isAnswered;
  look.reminderDue = facts.reminderDue;
  look.reminderSize = size - 2;
  // No value means no badge; 1 gives "TO" and any other value "CC".
  if (row.addressedToMe) {
    const bool to = *row.addressedToMe == 1;
    look.addressedBadge = to ? "TO" : "CC";
    look.addressedLabel = localized(to ? "Sent to you" : "Copied to you");
  }
  // The floor keeps the badge legible: size 12 gives 8 rather than 6, size 16 gives 10.
  look.badgeSize = std::max(8.0, size - 6);
  look.subject = row.subject;
  look.subjectWeight = settings.boldUnread && !row.isSeen ? semiboldWeight : regularWeight;
  look.flag = row.flag();
  look.attachment = row.hasAttachments;
  // A single message gets no count, and so the row makes no disclosure for it.
  if (row.threadCount >= 2) look.conversationCount = std::to_string(row.threadCount);
  look.previewLines = std::max<std::int64_t>(0, settings.previewLines);
  look.preview = row.snippet;
  look.accessibleName =
      rowName(look.sender, row.subject, facts.date, look.unread, look.flag, row.threadCount, row.hasAttachments);
  // Added here rather than in rowName, because threadRowLook has no such facts to pass.
  if (look.vip) look.accessibleName += ", " + localized("VIP");
  if (look.muted) look.accessibleName += ", " + localized("Muted");
  if (look.reminderDue) look.accessibleName += ", " + localized("Remind Me");
  return look;
}

ThreadRowLook threadRowLook(const MessageSummary& row, const std::string& date, const RowSettings& settings) {
  ThreadRowLook look;
  look.unread = !row.isSeen;
  look.answered = row.isAnswered;
  look.sender = row.senderDisplayName();
  look.senderSize = settings.fontSize + 2;
  look.flag = row.flag();
  look.attachment = row.hasAttachments;
  look.date = date;
  look.textSize = settings.fontSize;
  look.snippet = row.snippet;
  // The subject is used only for the spoken name here; the count of 1 keeps "messages" out of it.
  look.accessibleName = rowName(look.sender, row.subject, date, look.unread, look.flag, 1, row.hasAttachments);
  return look;
}

// Names what a click will do, not the present state: a seen message offers "Unread".
QuickAction readToggleAction(bool seen) {
  return seen ? QuickAction{localized("Unread"), "envelope.badge"} : QuickAction{localized("Read"), "envelope.open"};
}

QuickAction deleteAction() { return {localized("Delete"), "trash"}; }

QuickAction flagAction() { return {localized("Flag"), "flag"}; }

std::string disclosureHelp(bool expanded) {
  return localized(expanded ? "Hide the messages of this conversation" : "Show the messages of this conversation");
}

// With row 5 of conversation 9 selected, row 6 of conversation 9 is tinted, while row 5 itself and
// rows of other conversations are not.
bool tintedAsRelated(bool highlight, bool organizeByConversation, std::optional<std::int64_t> selectedRow,
                     std::optional<std::int64_t> selectedThread, std::int64_t rowId, std::int64_t rowThread) {
  if (!highlight || organizeByConversation) return false;
  if (!selectedRow || *selectedRow == rowId) return false;
  return selectedThread && *selectedThread == rowThread;
}

SelectedThread::SelectedThread(Registrar& registrar) {
  for (auto& field : fields_) field.emplace(registrar);
}

Observed<std::optional<std::int64_t>>& SelectedThread::fieldOf(std::int64_t thread) {
  // The unsigned cast keeps the index in range for a negative id too. Ids with the same remainder
  // share a field, which is why it holds the id itself and not a mere yes.
  return *fields_[static_cast<std::uint64_t>(thread) % kFields];
}

const Observed<std::optional<std::int64_t>>& SelectedThread::fieldOf(std::int64_t thread) const {
  return *fields_[static_cast<std::uint64_t>(thread) % kFields];
}

void SelectedThread::set(std::optional<std::int64_t> thread) {
  if (thread == selected_) return;
  // The old field is cleared before the new one is written: if both ids share a field, the reverse
  // order would wipe the new selection.
  if (selected_) fieldOf(*selected_) = std::nullopt;
  selected_ = thread;
  if (thread) fieldOf(*thread) = thread;
}

// Reads one field only, so a watch calling this is not tied to the others; an empty field equals
// no id.
bool SelectedThread::is(std::int64_t thread) const { return fieldOf(thread).get() == thread; }

}  // namespace kestovar
