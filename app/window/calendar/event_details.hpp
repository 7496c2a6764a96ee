#pragma once
// The details of one event in a popover beside it: its title in its calendar's colour, its time,
// its place with live links, a Join button for a video meeting, its calendar, organiser and
// invitees, its link and notes, up to three related messages, the answer control when it invites
// the user, and Edit and Delete. Edit turns the same popover into the event's editor.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window/calendar/editor_popover.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "core/icalendar/calendar_store.hpp"
#include "core/model/message_summary.hpp"

namespace kestovar {

class CalendarContext;
class EventPopoverContent;

class EventDetails : public Gtk::Box {
 public:
  EventDetails(CalendarContext& context, quenvale::CalendarStore::Event event, EditorPopover::Presentation presentation,
               bool editing);
  ~EventDetails() override;
  /// The popover went: an open editor saves.
  void disappeared();

 private:
  void showDetails();
  void showEditor();
  void copyLink(const std::string& url);
  void drawCopyMeeting();
  void askDelete();
  Gtk::Widget* linkRow(const std::string& url);
  /// The related mail section in `box` (nothing when there is none).
  void showRelated(Gtk::Box& box, const std::vector<quenvale::MessageSummary>& related);

  CalendarContext& context_;
  quenvale::CalendarStore::Event event_;
  EditorPopover::Presentation presentation_;
  EventPopoverContent* editor_ = nullptr;
  std::optional<std::string> copiedLink_;
  Gtk::Button* copyMeeting_ = nullptr;
  std::optional<std::string> meeting_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  /// Where the related mail goes once read (none while the editor shows).
  Gtk::Box* related_ = nullptr;
};

/// The details popover's content for the event (or its editor when `editing`).
EventDetails* makeEventDetails(CalendarContext& context, const quenvale::CalendarStore::Event& event,
                               const EditorPopover::Presentation& presentation, bool editing);

}  // namespace kestovar
