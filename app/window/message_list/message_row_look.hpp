#pragma once
// What a row of the message list shows, decided without a display: the texts, marks, sizes and
// weights of a conversation's (top-level) row and of a message of an expanded conversation, the
// name a screen reader reads for the row, the tint of the selected message's conversation and the
// labels of the row's quick actions.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/observation.hpp"
#include "app/model/start/settings.hpp"
#include "core/model/message_location.hpp"
#include "core/model/message_summary.hpp"

namespace kestovar {

/// The list's stored settings, with their defaults.
struct RowSettings {
  double fontSize = 14;                    // "listFontSize"
  std::int64_t previewLines = 2;           // "listPreviewLines"
  bool boldUnread = false;                 // "boldUnread"
  bool highlightRelated = true;            // "highlightRelated"
  std::string highlightColor = "#D9E6FA";  // "highlightRelatedColor"
  static RowSettings read(const Settings& settings);
  /// Whether `key` is one of the five above.
  static bool isKey(std::string_view key);
  bool operator==(const RowSettings&) const = default;
};

/// CSS font weights.
inline constexpr int regularWeight = 400;
inline constexpr int semiboldWeight = 600;
inline constexpr int boldWeight = 700;

/// What the row's surroundings say about its message.
struct RowFacts {
  bool vip = false;
  bool muted = false;
  bool reminderDue = false;
  std::optional<std::string> location;
  /// The relative date text.
  std::string date;
};

struct MessageRowLook {
  bool unread = false;
  bool vip = false;
  std::string sender;
  double senderSize = 16;
  int senderWeight = semiboldWeight;
  bool muted = false;
  std::optional<std::string> location;
  std::string date;
  double textSize = 14;
  bool answered = false;
  bool reminderDue = false;
  double reminderSize = 12;
  /// "TO" or "CC", with what a screen reader says for it.
  std::optional<std::string> addressedBadge;
  std::string addressedLabel;
  double badgeSize = 8;
  std::string subject;
  int subjectWeight = regularWeight;
  std::optional<quenvale::FlagColor> flag;
  bool attachment = false;
  /// The conversation's message count beside its disclosure (none: no disclosure).
  std::optional<std::string> conversationCount;
  /// Lines of preview (0: none), their height kept whatever the snippet's length.
  std::int64_t previewLines = 2;
  std::string preview;
  std::string accessibleName;
};

MessageRowLook messageRowLook(const quenvale::MessageSummary& row, const RowFacts& facts, const RowSettings& settings);

struct ThreadRowLook {
  bool unread = false;
  /// The answered mark keeps its place when hidden.
  bool answered = false;
  std::string sender;
  double senderSize = 16;
  std::optional<quenvale::FlagColor> flag;
  bool attachment = false;
  std::string date;
  double textSize = 14;
  std::string snippet;
  std::string accessibleName;
};

ThreadRowLook threadRowLook(const quenvale::MessageSummary& row, const std::string& date, const RowSettings& settings);

/// "Red" ... "Grey".
std::string flagDisplayName(quenvale::FlagColor color);
/// The CSS class that colours a flag ("flag-red" ...).
std::string flagStyleClass(quenvale::FlagColor color);
/// The style sheet's name of a flag's colour ("flag_red_color" ...), which its class gives.
std::string flagColorStyleName(quenvale::FlagColor color);

/// The read toggle of a row, named for what it does to the row.
struct QuickAction {
  std::string title;
  std::string symbol;
  bool operator==(const QuickAction&) const = default;
};
QuickAction readToggleAction(bool seen);
QuickAction deleteAction();
/// "Flag", whether the row is flagged or not (the action flags or unflags it).
QuickAction flagAction();

/// The conversation disclosure's help text.
std::string disclosureHelp(bool expanded);

/// Whether a row is tinted as a message of the selected message's conversation: only with the
/// setting on, in a list not organised by conversation, and never the selected row itself.
bool tintedAsRelated(bool highlight, bool organizeByConversation, std::optional<std::int64_t> selectedRow,
                     std::optional<std::int64_t> selectedThread, std::int64_t rowId, std::int64_t rowThread);

/// The conversation of the selected row, as the rows read it for their tint: a row asks whether
/// its own conversation is the selected one, and is told of a change only when the answer may
/// have changed. The conversations are spread over a few fields by their number, so that a move
/// of the selection from one conversation to another announces two of them: the rows of those
/// two (and of the few that share their fields) draw again, not every row the list keeps bound.
class SelectedThread {
 public:
  explicit SelectedThread(Registrar& registrar);
  void set(std::optional<std::int64_t> thread);
  std::optional<std::int64_t> peek() const { return selected_; }
  /// Whether `thread` is the selected conversation (a read of its field alone).
  bool is(std::int64_t thread) const;

 private:
  static constexpr std::size_t kFields = 64;
  Observed<std::optional<std::int64_t>>& fieldOf(std::int64_t thread);
  const Observed<std::optional<std::int64_t>>& fieldOf(std::int64_t thread) const;

  std::optional<std::int64_t> selected_;
  // Each holds the selected conversation when it falls in its share, else none.
  std::array<std::optional<Observed<std::optional<std::int64_t>>>, kFields> fields_;
};

}  // namespace kestovar
