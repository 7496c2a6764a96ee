/*
 * Builds an event's context menu as a Gio menu model for the rows and an action group named
 * "event" for their handlers, then shows both in a popover. The rule functions decide which rows
 * appear, and a row is added in the same step as the action it names. Handlers hold their own copy
 * of the event but plain pointers to the context and the parent widget, so both must outlive the
 * menu. Slow work is spawned on the app model as a coroutine, while new messages reach the compose
 * window as a draft left in the model.
 */
#include "app/window/calendar/event_menu.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/event_menu_rules.hpp"
#include "app/window/calendar/invitation_answer.hpp"
#include "core/caldav_client/calendar_service.hpp"
#include "core/sample/private_files.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::CalendarStore;
using quenvale::Invitation;
using quenvale::localized;

void deleteEventFromCalendar(CalendarContext& context, const CalendarStore::Event& event) {
  auto calendar = context.sharedModel()->calendarModel;
  if (!calendar) return;
  // Cleared even when a repeating event only leads to the question below, so the selection is gone
  // whatever part of the series is then chosen.
  calendar->selectedEventKey = std::nullopt;
  deleteEvent(context, event);
}

void deleteEvent(CalendarContext& context, const CalendarStore::Event& event) {
  auto calendar = context.sharedModel()->calendarModel;
  if (!calendar) return;
  if (event.isRecurring) {
    // Nothing is deleted yet for a repeating event: it is handed to the model as the one whose
    // scope is still to be chosen.
    calendar->deleteScopeEvent = event;
    return;
  }
  // The coroutine may run after this function has returned, so it takes the event by value, not
  // the caller's reference.
  context.model().spawn(
      [calendar, event]() -> asio::awaitable<void> { co_await calendar->deleteEvent(event, std::nullopt); });
}

void openComposeFor(CalendarContext& context, const std::string& to, const std::string& subject,
                    const std::string& body, const std::optional<std::string>& attachment) {
  // A fresh id goes with each draft, and the assignment at the end replaces a draft still waiting
  // in the model. Without an attachment the list stays empty.
  ComposeDraft draft;
  draft.id = quenvale::randomUUIDString();
  draft.to = to;
  draft.subject = subject;
  draft.body = body;
  if (attachment) draft.attachments.push_back(*attachment);
  context.model().draftToReopen = std::move(draft);
}

namespace {

void copyText(Gtk::Widget& widget, const std::string& text) { widget.get_clipboard()->set_text(text); }

// Writes the whole series as a calendar file into the private temporary folder and returns its
// path. No CalDAV service, no stored text for the event or a failed write all give none, and the
// message then opens without an attachment.
std::optional<std::string> writeSeriesFile(CalendarModel& calendar, const CalendarStore::Event& event) {
  if (!calendar.services().calDAV) return std::nullopt;
  const auto text = calendar.services().calDAV->ics(event.id);
  if (!text) return std::nullopt;
  try {
    return quenvale::PrivateFiles::write(quenvale::PrivateFiles::temporaryFolder(), seriesFileName(event.title), *text)
        .string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Returns null when there is no calendar model, so the caller must check before keeping the
// popover. `showInfo` must hold a function, since its action calls it unchecked.
Gtk::PopoverMenu* openEventMenu(Gtk::Widget& parent, CalendarContext& context, const CalendarStore::Event& event,
                                std::function<void()> showInfo, double x, double y) {
  auto calendar = context.sharedModel()->calendarModel;
  if (!calendar) return nullptr;
  AppModel& model = context.model();
  // Own addresses, writable calendars and the copied event are read once here, so an open menu
  // doesn't follow later changes to them.
  const auto own = model.ownAddresses();
  const auto writable = calendar->writableCalendars();
  const auto items = eventMenuItems(event, writable, own, calendar->copiedEvent.get().has_value());
  auto group = Gio::SimpleActionGroup::create();
  auto menu = Gio::Menu::create();
  CalendarContext* ctx = &context;
  Gtk::Widget* owner = &parent;

  // The section joins the menu while still empty. The menu keeps a reference to it, so rows
  // appended afterwards still show up.
  auto section = [&menu] {
    auto made = Gio::Menu::create();
    menu->append_section(made);
    return made;
  };

  auto first = section();
  group->add_action("info", [showInfo] { showInfo(); });
  first->append(localized("Get Info"), "event.info");
  if (items.calendar) {
    auto calendars = Gio::Menu::create();
    // One action serves all calendar rows: each row passes its calendar's id as the string target,
    // and the handler reads it back from the variant.
    group->add_action_with_parameter(
        "move", Glib::VARIANT_TYPE_STRING, [calendar, event, ctx](const Glib::VariantBase& v) {
          const auto id = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(v).get().raw();
          // Picking the calendar the event is already in does nothing, so no move is started.
          if (id == event.calendarId) return;
          ctx->model().spawn(
              [calendar, event, id]() -> asio::awaitable<void> { co_await calendar->moveEvent(event, id); });
        });
    for (const auto& groupOfCalendars : calendar->orderedCalendarAccounts()) {
      auto part = Gio::Menu::create();
      for (const auto& info : groupOfCalendars.calendars) {
        auto item = Gio::MenuItem::create(calendarRowTitle(info, event.calendarId), "");
        item->set_action_and_target("event.move", Glib::Variant<Glib::ustring>::create(info.id));
        GIcon* dot = colorDotIcon(info.colorHex, 10);
        g_menu_item_set_icon(item->gobj(), dot);
        // The menu item stores the icon in serialized form, so the reference obtained here has to
        // be released or it would leak for each row.
        g_object_unref(dot);
        part->append_item(item);
      }
      calendars->append_section(groupOfCalendars.title, part);
    }
    first->append_submenu(localized("Calendar"), calendars);
  }
  if (items.answers) {
    auto answers = section();
    const auto answer = event.answer(own);
    // Action name, label, the response to send, and the status word compared with the stored
    // answer. A missing answer or "NEEDS-ACTION" matches none of the three, leaving all toggles
    // off.
    const std::tuple<const char*, const char*, Invitation::Response, const char*> rows[] = {
        {"accept", "Accept", Invitation::Response::accepted, "ACCEPTED"},
        {"maybe", "Maybe", Invitation::Response::tentative, "TENTATIVE"},
        {"decline", "Decline", Invitation::Response::declined, "DECLINED"}};
    for (const auto& [name, title, response, status] : rows) {
      // A toggle whichever way it goes sends its answer again.
      auto toggle = group->add_action_bool(
          name, [ctx, event, response = response] { AnswersInFlight::answer(*ctx, event, response); },
          answerToggleOn(answer, status));
      // While an answer for this event is still being sent, all three toggles are greyed out, so a
      // second one can't be started from this menu.
      toggle->set_enabled(!AnswersInFlight::running(event.id));
      answers->append(localized(title), std::string("event.") + name);
    }
  }
  auto edits = section();
  if (items.deleteItem) {
    group->add_action("delete", [ctx, event] { deleteEventFromCalendar(*ctx, event); });
    edits->append(localized("Delete"), "event.delete");
  }
  if (items.cut) {
    // The text goes to the clipboard for other programs, while the event itself goes to the model,
    // where Paste finds it.
    group->add_action("cut", [ctx, event, owner, calendar] {
      copyText(*owner, eventPlainText(event, ctx->text()));
      calendar->cutEvent(event);
    });
    edits->append(localized("Cut"), "event.cut");
  }
  group->add_action("copy", [ctx, event, owner, calendar] {
    copyText(*owner, eventPlainText(event, ctx->text()));
    calendar->copyEvent(event);
  });
  edits->append(localized("Copy"), "event.copy");
  // Paste is listed even when it can't be used, only greyed out. The copied event is pasted at the
  // start of the event whose menu this is.
  auto paste = group->add_action("paste", [calendar, event] { calendar->pasteEvent(event.start); });
  paste->set_enabled(items.pasteEnabled);
  edits->append(localized("Paste"), "event.paste");
  if (items.duplicate) {
    group->add_action("duplicate", [ctx, calendar, event] {
      ctx->model().spawn([calendar, event]() -> asio::awaitable<void> { co_await calendar->duplicateEvent(event); });
    });
    edits->append(localized("Duplicate"), "event.duplicate");
  }
  if (items.occurrences) {
    auto occurrences = section();
    // The flag picks both the action name and the label, and the handler keeps its own copy to
    // know the direction.
    for (bool next : {true, false}) {
      group->add_action(next ? "next" : "previous", [ctx, calendar, event, next] {
        ctx->model().spawn(
            [calendar, event, next]() -> asio::awaitable<void> { co_await calendar->goToOccurrence(event, next); });
      });
      occurrences->append(localized(next ? "Go to Next Occurrence" : "Go to Previous Occurrence"),
                          next ? "event.next" : "event.previous");
    }
  }
  auto mail = section();
  group->add_action("email", [ctx, calendar, event] {
    // The export happens when the row is chosen, not when the menu opens. If it yields no file,
    // the message still opens with the plain text alone.
    const auto file = calendar->exportEvent(event);
    openComposeFor(*ctx, "", event.title, eventPlainText(event, ctx->text()),
                   file ? std::optional(file->string()) : std::nullopt);
  });
  mail->append(localized("Email Event"), "event.email");
  if (items.emailSeries) {
    group->add_action("email-series", [ctx, calendar, event] {
      openComposeFor(*ctx, "", event.title, eventPlainText(event, ctx->text()), writeSeriesFile(*calendar, event));
    });
    mail->append(localized("Email Event Series"), "event.email-series");
  }
  if (items.participants) {
    group->add_action("email-participants", [ctx, event] {
      // Recipients are worked out again on click with the current own addresses. Two participants
      // a and b give "a, b", with the separator skipped before the first.
      const auto people = eventParticipants(event, ctx->model().ownAddresses());
      std::string to;
      for (const auto& address : people) to += (to.empty() ? "" : ", ") + address;
      openComposeFor(*ctx, to, event.title, "", std::nullopt);
    });
    group->add_action("message-participants", [ctx, event, owner] {
      const std::string link = participantsMessageLink(eventParticipants(event, ctx->model().ownAddresses()));
      // An address that cannot stand in a link (a space in it) makes no link: nothing happens.
      if (!g_uri_is_valid(link.c_str(), G_URI_FLAGS_NONE, nullptr)) return;
      auto* window = GTK_WINDOW(gtk_widget_get_root(owner->gobj()));
      gtk_show_uri(window, link.c_str(), GDK_CURRENT_TIME);
    });
    mail->append(localized("Email All Participants"), "event.email-participants");
    mail->append(localized("Message All Participants"), "event.message-participants");
  }

  auto* popover = Gtk::make_managed<Gtk::PopoverMenu>(menu);
  // The group name must stay "event": the rows refer to their actions as "event.copy" and the
  // like, and would be greyed out under another prefix.
  popover->insert_action_group("event", group);
  popover->set_parent(parent);
  popover->set_has_arrow(false);
  // The popover points at a one-pixel rectangle in the parent's coordinates. Fractions are cut
  // off, so x = 12.7 becomes 12.
  popover->set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
  popover->popup();
  return popover;
}

}  // namespace kestovar
