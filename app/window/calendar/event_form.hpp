#pragma once
// The state of the new-event popover and what its controls do with it, without a display: the
// draft it edits, the date fields (a new event's start keeps the default length, an existing
// event's keeps its own), a title that moves the dates while they were not set by hand, the
// invitees typed into the address field and listed above it, the repeat and alert editors, the
// hint and default button of its bottom row, and what is saved when it closes.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/model_types.hpp"
#include "app/model/notice.hpp"
#include "app/model/start/settings.hpp"
#include "app/window/calendar/calendar_preferences.hpp"
#include "app/window/calendar/invitee_list_rules.hpp"
#include "core/icalendar/calendar_store.hpp"
#include "core/model/email_address.hpp"

namespace kestovar {

class EventForm {
 public:
  /// A new item starting at `start`; without `end` it lasts the setting's length (an all-day
  /// item ends where it starts). Its alerts are the default alert of the settings.
  static EventForm newItem(quenvale::Instant start, std::optional<quenvale::Instant> end, bool allDay,
                           const Settings& settings);
  /// An existing event, with a copy of its draft kept to tell whether anything changed.
  static EventForm editing(const quenvale::CalendarStore::Event& event, const Settings& settings);

  EventDraft draft;
  std::optional<EventDraft> original;
  /// The dates were given or set by hand: the title no longer moves them.
  bool datesEdited = false;
  /// Escape closed the popover: nothing is saved.
  bool cancelled = false;
  /// The invitees taken from the address field, in the order they were taken.
  std::vector<quenvale::EmailAddress> listed;
  /// What the address field holds that was not taken yet.
  std::string typing;
  bool choosingDay = false;
  /// The edited event's answers and display names by lower-case address, and its organiser.
  std::map<std::string, std::string> statuses;
  std::map<std::string, std::string> names;
  std::optional<std::string> organizer;
  /// The settings read when the popover opened: a new event's length in minutes and the
  /// default alert.
  int eventLength = 30;
  std::optional<int> defaultAlert;

  // MARK: Dates

  /// The start of an existing event, or a reminder's due date: the length stays.
  void writeStart(quenvale::Instant date);
  /// The start of a new event: the end follows at the default length.
  void writeNewEventStart(quenvale::Instant date);
  /// The start time field: the one of the two above that fits the draft.
  void writeStartTime(quenvale::Instant date);
  void writeEnd(quenvale::Instant date);
  /// Another day at the start's time of day; false when no such time could be formed.
  bool writeDay(quenvale::Instant day, const quenvale::Calendar& calendar);
  /// A day picked in the day chooser: written as above, and the chooser closes.
  void chooseDay(quenvale::Instant day, const quenvale::Calendar& calendar);

  // MARK: Title

  /// A new title: while the dates were not set by hand, a date in it moves them (at least an
  /// hour long unless the phrase names its own length).
  void setTitle(std::string title, quenvale::Instant now, const quenvale::Calendar& calendar);

  // MARK: Invitees

  /// The first typed entry that is no e-mail address (events only).
  std::optional<std::string> invalidInvitee() const;
  std::vector<Invitee> inviteeRows() const;
  void removeInvitee(const Invitee& invitee);
  /// Return in the address field: true when it took the typed text.
  bool commitTyped();
  /// A new text of the address field: entries ended by a comma or semicolon are taken.
  void setTyping(std::string text);
  /// Recomputes the draft's invitees from the listed ones and the typed text.
  void updateInviteeText();

  // MARK: Bottom row and closing

  struct Hint {
    enum class Kind { none, error, info };
    Kind kind = Kind::none;
    std::string text;
    bool operator==(const Hint&) const = default;
  };
  Hint hint() const;
  /// "Send" for an event with a readable invitee, else "Done" when editing, else "Add".
  std::string defaultButtonTitle() const;
  bool defaultButtonEnabled() const;
  /// The default button: invitations go out only from here.
  void pressDefault();
  /// Return in the title field: whether the popover closes.
  bool submitTitle() const;
  void escape() { cancelled = true; }
  /// While an entry that is no address stands in the field, a click elsewhere must not close.
  bool closeBlocked() const { return invalidInvitee().has_value(); }

  /// What closing does: the draft to save, and a warning about a dropped invitee shown after a
  /// successful save (or at once when nothing needed saving).
  struct Closing {
    std::optional<EventDraft> save;
    std::optional<Notice> notice;
  };
  Closing closing(quenvale::Instant now, const quenvale::Calendar& calendar) const;

  // MARK: Repeat and alerts

  std::string repeatSummary() const;
  static std::string repeatChoiceTitle(quenvale::CalendarStore::Repeat repeat);
  static std::string alertLabel(int minutes);
  /// The alert menu's choices, from "At time of event" to "1 week before".
  static std::vector<NumberChoice> alertChoices();
  void setAlerts(int minutes);
  void clearAlerts();
  void addAlert(int minutes);
  void replaceAlert(std::size_t index, int minutes);
  void removeAlert(std::size_t index);
  /// Whether the one row shows "(default)": the list is exactly the default alert.
  bool showsDefaultMarker() const;
  std::string addAlertTitle() const;

  // MARK: Day button

  static std::string dayButtonLabel(quenvale::Instant date, CalendarText& text);
  static std::string dayButtonAccessibleLabel(quenvale::Instant date, CalendarText& text);
};

/// A time of day typed into a time field ("14:30", "2:30 pm", "9", "9 AM", "21.15"): hour and
/// minute, or none when the text is not a time.
std::optional<std::pair<int, int>> parseTimeOfDay(std::string_view text);

/// Spaces and tabs trimmed from both ends (line breaks kept).
std::string trimmedBlanks(std::string_view text);

}  // namespace kestovar
