/*
 * Builds the content of an event's popover: a read-only view, or its editor, in one box whose
 * children are swapped when the user chooses to edit. showDetails appends its rows from top to
 * bottom and starts a search for related mail that fills its own box later. Links go out through
 * openLink, and copied ones through copyLink, which also redraws the meeting's copy button.
 * Callbacks that come back to this object on a later turn of the loop test alive_ first, while
 * deletion works from copies and the context's lifetime, as the popover may be gone by then.
 */
#include "app/window/calendar/event_details.hpp"

#include <algorithm>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/calendar_screen_rules.hpp"
#include "app/window/calendar/event_links.hpp"
#include "app/window/calendar/event_menu.hpp"
#include "app/window/calendar/event_menu_rules.hpp"
#include "app/window/calendar/event_popover.hpp"
#include "app/window/calendar/invitation_answer.hpp"
#include "app/window/calendar/invitee_list.hpp"
#include "app/window/calendar/invitee_list_rules.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"
#include "core/text/link_schemes.hpp"

namespace kestovar {

using quenvale::CalendarStore;
using quenvale::localized;

namespace {

std::string markupOf(const std::vector<LinkedSpan>& spans) {
  std::string markup;
  for (const auto& span : spans) {
    const std::string text = Glib::Markup::escape_text(span.text);
    if (span.url)
      markup += "<a href=\"" + Glib::Markup::escape_text(*span.url) + "\">" + text + "</a>";
    else
      markup += text;
  }
  return markup;
}

// Only the links a browser or a mail program opens: an invitation's author wrote them.
void openLink(Gtk::Widget& from, const std::string& url) {
  if (!quenvale::isOpenableLink(url)) return;
  auto* root = gtk_widget_get_root(from.gobj());
  gtk_show_uri(root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr, url.c_str(), GDK_CURRENT_TIME);
}

// A label's links open as the other links do, never through GTK's own handler (any scheme).
void openLinksThrough(Gtk::Label& label) {
  // Connected with false, so it runs before the label's default handler, and returning true ends
  // the emission: a link that openLink refuses is not opened by GTK either. The label may be held
  // by reference because the handler goes with it.
  label.signal_activate_link().connect(
      [&label](const Glib::ustring& uri) {
        openLink(label, uri);
        return true;
      },
      false);
}

Gtk::Box* labelRow(const char* icon, Gtk::Widget& content) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon);
  hideFromAccessibility(*image);
  image->set_valign(Gtk::Align::START);
  row->append(*image);
  row->append(content);
  return row;
}

// Breaks between words and, where one word is too long, inside it: a long web address wraps
// instead of widening the popover.
Gtk::Label* wrapped(const std::string& text) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_wrap(true);
  label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  label->set_xalign(0);
  return label;
}

}  // namespace

EventDetails* makeEventDetails(CalendarContext& context, const CalendarStore::Event& event,
                               const EditorPopover::Presentation& presentation, bool editing) {
  return Gtk::make_managed<EventDetails>(context, event, presentation, editing);
}

EventDetails::EventDetails(CalendarContext& context, CalendarStore::Event event,
                           EditorPopover::Presentation presentation, bool editing)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      context_(context),
      event_(std::move(event)),
      presentation_(std::move(presentation)) {
  if (editing)
    showEditor();
  else
    showDetails();
}

// Late callbacks hold weak pointers to alive_ and test whether they have expired, so no callback
// may keep a strong copy of it.
EventDetails::~EventDetails() { *alive_ = false; }

void EventDetails::disappeared() {
  if (editor_) editor_->disappeared();
}

void EventDetails::showEditor() {
  // Cleared along with the box it points to: a mail search still running compares related_ with
  // the box it was given and then leaves the removed one alone.
  related_ = nullptr;
  while (auto* child = get_first_child()) remove(*child);
  // The editor gets the same presentation as the details, so its close and its guard act on the
  // popover already open.
  editor_ = Gtk::make_managed<EventPopoverContent>(context_, EventForm::editing(event_, context_.model().settings()),
                                                   presentation_);
  append(*editor_);
}

void EventDetails::copyLink(const std::string& url) {
  get_clipboard()->set_text(url);
  // Noted before the redraw, which compares it with the meeting's link. Copying another link, from
  // the notes for instance, turns the meeting's button from "Copied" back to "Copy Link".
  copiedLink_ = url;
  drawCopyMeeting();
}

void EventDetails::drawCopyMeeting() {
  // Also reached when a link is copied from an event with no meeting, where there is no button to
  // redraw.
  if (!copyMeeting_ || !meeting_) return;
  // "Copied" only while the meeting's own link is the one last copied.
  const bool copied = copiedLink_ == meeting_;
  const std::string text = localized(copied ? "Copied" : "Copy Link");
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(copied ? "emblem-ok-symbolic" : "edit-copy-symbolic");
  hideFromAccessibility(*icon);
  content->append(*icon);
  content->append(*Gtk::make_managed<Gtk::Label>(text));
  copyMeeting_->set_child(*content);
  setAccessibleLabel(*copyMeeting_, text);
}

Gtk::Widget* EventDetails::linkRow(const std::string& url) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("insert-link-symbolic");
  hideFromAccessibility(*icon);
  content->append(*icon);
  auto* label = Gtk::make_managed<Gtk::Label>(linkRowLabel(url));
  label->set_ellipsize(Pango::EllipsizeMode::END);
  label->add_css_class("accent");
  content->append(*label);
  button->set_child(*content);
  button->add_css_class("flat");
  button->set_halign(Gtk::Align::START);
  button->set_tooltip_text(url);
  setAccessibleLabel(*button, linkRowLabel(url));
  button->signal_clicked().connect([button, url] { openLink(*button, url); });
  // Its menu copies the link.
  auto actions = Gio::SimpleActionGroup::create();
  actions->add_action("copy", [this, url] { copyLink(url); });
  // The group's name is the prefix in "link.copy". The menu finds the action because its popover
  // is a child of the button that carries the group.
  button->insert_action_group("link", actions);
  auto menu = Gio::Menu::create();
  menu->append(localized("Copy Link"), "link.copy");
  auto* popover = Gtk::make_managed<Gtk::PopoverMenu>(menu);
  popover->set_parent(*button);
  auto secondary = Gtk::GestureClick::create();
  secondary->set_button(GDK_BUTTON_SECONDARY);
  secondary->signal_pressed().connect([popover](int, double, double) { popover->popup(); });
  button->add_controller(secondary);
  // The popover was attached with set_parent, so it has to be unparented by hand when the button
  // is destroyed.
  unparentPopoversOnDestroy(*button);
  return button;
}

void EventDetails::showDetails() {
  AppModel& model = context_.model();
  auto calendar = model.calendarModel;
  auto& text = context_.text();
  const bool canEdit = calendar && isWritable(event_, calendar->writableCalendars());
  const bool invitation = event_.isInvitation(model.ownAddresses());
  // Set before the rows are built, as the meeting row and drawCopyMeeting both read it.
  meeting_ = meetingLink(event_);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // No sideways scrolling, so long text has to wrap. The view grows with its content up to 460
  // pixels and scrolls from there.
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(460);
  scroller->set_size_request(340, -1);
  setAccessibleLabel(*scroller, shownEventTitle(event_));
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
  column->set_margin(16);
  scroller->set_child(*column);
  append(*scroller);

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  auto* dot = Gtk::make_managed<Gtk::Image>(colorDot(event_.colorHex.get(), 10));
  dot->set_pixel_size(10);
  hideFromAccessibility(*dot);
  // Beside the first line of a title that wraps, not between its lines.
  dot->set_valign(Gtk::Align::START);
  header->append(*dot);
  auto* title = wrapped(shownEventTitle(event_));
  title->add_css_class("calendar-event-header");
  title->set_selectable(true);
  // Selectable, but the popover does not open with the title selected.
  title->set_focusable(false);
  // Measured when the title is mapped, with the font it is shown in. The layout of a single "X"
  // gives the height of one line, however many the title takes: a 24 pixel line moves the 10 pixel
  // dot down by (24 - 10) / 2 = 7, and a line lower than the dot gives 0, not a negative margin.
  title->signal_map().connect([title, dot] {
    int width = 0, height = 0;
    title->create_pango_layout("X")->get_pixel_size(width, height);
    dot->set_margin_top(std::max(0, (height - 10) / 2));
  });
  header->append(*title);
  column->append(*header);
  setAccessibleLabel(*this, shownEventTitle(event_));

  auto* time = wrapped(eventTimeText(event_, context_.userCalendar(), text));
  time->add_css_class("dim-label");
  column->append(*time);

  if (const auto& location = event_.location.get(); location && !location->empty()) {
    auto* place = wrapped("");
    place->set_markup(markupOf(linkedText(*location)));
    openLinksThrough(*place);
    place->set_selectable(true);
    place->set_focusable(false);
    column->append(*labelRow(locationHasLink(*location) ? "camera-video-symbolic" : "mark-location-symbolic", *place));
  }

  if (meeting_) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    row->set_tooltip_text(*meeting_);
    auto* join = Gtk::make_managed<Gtk::Button>();
    auto* joinContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* camera = Gtk::make_managed<Gtk::Image>();
    camera->set_from_icon_name("camera-video-symbolic");
    hideFromAccessibility(*camera);
    joinContent->append(*camera);
    joinContent->append(*Gtk::make_managed<Gtk::Label>(localized("Join")));
    join->set_child(*joinContent);
    join->add_css_class("suggested-action");
    setAccessibleLabel(*join, localized("Join"));
    join->signal_clicked().connect([join, url = *meeting_] { openLink(*join, url); });
    row->append(*join);
    copyMeeting_ = Gtk::make_managed<Gtk::Button>();
    // Needs copyMeeting_ and meeting_ both set; otherwise it returns and the button stays blank.
    drawCopyMeeting();
    copyMeeting_->signal_clicked().connect([this] { copyLink(*meeting_); });
    row->append(*copyMeeting_);
    column->append(*row);
  }

  auto* calendarTitle = Gtk::make_managed<Gtk::Label>(event_.calendarTitle.get());
  calendarTitle->add_css_class("dim-label");
  calendarTitle->set_xalign(0);
  column->append(*labelRow("x-office-calendar-symbolic", *calendarTitle));

  if (const auto& organizer = event_.organizer.get())
    column->append(
        *labelRow("avatar-default-symbolic", *wrapped(quenvale::localizedFormat("Organizer: %1$s", {*organizer}))));

  if (const auto invitees = inviteesOf(event_); !invitees.empty())
    column->append(*Gtk::make_managed<InviteeListView>(invitees));

  // openLink would refuse any other link and its button would do nothing, so such a link gets no
  // row.
  if (const auto& url = event_.url.get(); url && quenvale::isOpenableLink(*url)) column->append(*linkRow(*url));

  if (const auto& notes = event_.notes.get(); notes && !notes->empty()) {
    column->append(*Gtk::make_managed<Gtk::Separator>());
    auto* label = wrapped("");
    // The label shows the text from shortLinkedText and may end it with an ellipsis, but the menu
    // below takes its links from the full notes, so a link that is cut off can still be copied.
    label->set_markup(markupOf(shortLinkedText(*notes)));
    openLinksThrough(*label);
    label->set_selectable(true);
    label->set_lines(8);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    // Its menu copies each web link of the notes.
    auto menu = Gio::Menu::create();
    auto actions = Gio::SimpleActionGroup::create();
    const auto links = webLinks(*notes);
    for (std::size_t i = 0; i < links.size(); ++i) {
      // Named by position: the second link is the action "copy1", called from the menu as
      // "notes.copy1". Equal links still get distinct names.
      const std::string name = "copy" + std::to_string(i);
      actions->add_action(name, [this, link = links[i]] { copyLink(link); });
      menu->append(copyLinkTitle(links[i]), "notes." + name);
    }
    label->insert_action_group("notes", actions);
    label->set_extra_menu(menu);
    column->append(*label);
  }

  if (calendar) {
    // Filled once the search over the mail is read; a box no longer shown is left alone.
    auto* related = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    related->set_visible(false);
    related_ = related;
    column->append(*related);
    std::weak_ptr<bool> alive = alive_;
    model.spawn([this, alive, related, calendar, event = event_]() -> asio::awaitable<void> {
      auto reading = calendar->relatedMessages(event);
      const auto messages = co_await std::move(reading);
      // The order matters: related_ belongs to this object and may be read only once alive shows
      // that the object still exists.
      if (alive.expired() || related_ != related) co_return;
      showRelated(*related, messages);
    });
  }

  if (invitation) {
    column->append(*Gtk::make_managed<Gtk::Separator>());
    column->append(*Gtk::make_managed<InvitationAnswer>(context_, event_));
  }

  column->append(*Gtk::make_managed<Gtk::Separator>());
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  // An invitation gets the answer control above instead of Edit, even in a writable calendar.
  if (canEdit && !invitation) {
    auto* edit = Gtk::make_managed<Gtk::Button>(localized("Edit\u2026"));
    // showEditor removes all children, the clicked button among them, so it waits until the
    // button's handler has returned.
    edit->signal_clicked().connect([this] {
      std::weak_ptr<bool> alive = alive_;
      Glib::signal_idle().connect_once([this, alive] {
        if (!alive.expired()) showEditor();
      });
    });
    buttons->append(*edit);
  }
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);
  buttons->append(*spacer);
  auto* remove = Gtk::make_managed<Gtk::Button>(localized("Delete Event\u2026"));
  remove->add_css_class("destructive-action");
  remove->signal_clicked().connect([this] { askDelete(); });
  buttons->append(*remove);
  column->append(*buttons);
}

void EventDetails::showRelated(Gtk::Box& box, const std::vector<quenvale::MessageSummary>& related) {
  auto& text = context_.text();
  // The box stays hidden, so an empty result leaves no separator, heading or gap.
  if (related.empty()) return;
  box.set_visible(true);
  box.append(*Gtk::make_managed<Gtk::Separator>());
  auto* heading = Gtk::make_managed<Gtk::Label>(localized("Related Mail"));
  heading->add_css_class("heading");
  heading->set_xalign(0);
  box.append(*heading);
  for (const auto& message : related) {
    auto* row = Gtk::make_managed<Gtk::Button>();
    row->add_css_class("flat");
    auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
    auto* subject = Gtk::make_managed<Gtk::Label>(message.subject);
    subject->set_xalign(0);
    subject->set_ellipsize(Pango::EllipsizeMode::END);
    lines->append(*subject);
    // A missing name and an empty one both fall back to the address.
    const std::string sender = message.fromName && !message.fromName->empty() ? *message.fromName : message.fromAddress;
    auto* from = Gtk::make_managed<Gtk::Label>(relatedMailLine(
        sender, relativeDateText(quenvale::Instant(message.date), context_.now(), context_.userCalendar(), text)));
    from->add_css_class("caption");
    from->add_css_class("dim-label");
    from->set_xalign(0);
    lines->append(*from);
    row->set_child(*lines);
    setAccessibleLabel(*row, message.subject);
    // The id is copied, as the list of messages is gone by the time a row is clicked.
    row->signal_clicked().connect([this, id = message.messageId] {
      if (context_.openMessage) context_.openMessage(id);
    });
    box.append(*row);
  }
}

void EventDetails::askDelete() {
  // The question is answered after this method has returned, and this object may have gone with
  // its popover by then. The callbacks therefore use these copies and the context's lifetime, and
  // no members.
  CalendarContext* context = &context_;
  const CalendarStore::Event event = event_;
  auto close = presentation_.close;
  if (event.isRecurring) {
    // The popover goes first; the question of the series' scope follows it, unless the calendar
    // went meanwhile (its window closed).
    close();
    // The close requested above also happens on a later turn of the loop. The 300 milliseconds
    // give the popover time to go before the next question opens.
    Glib::signal_timeout().connect_once(
        [context, event, alive = context->lifetime()] {
          if (!alive.expired()) deleteEvent(*context, event);
        },
        300);
    return;
  }
  auto* root = gtk_widget_get_root(GTK_WIDGET(gobj()));
  Gtk::Window* window = root && GTK_IS_WINDOW(root) ? Glib::wrap(GTK_WINDOW(root)) : nullptr;
  presentAlert(window, deleteEventQuestion(event), "", localized("Cancel"), localized("Delete"), true,
               [context, event, close, alive = context->lifetime()](bool confirmed) {
                 // Cancel leaves the popover open with its event. After Delete the popover is
                 // closed too, which does nothing if it has already gone.
                 if (!confirmed || alive.expired()) return;
                 deleteEvent(*context, event);
                 close();
               });
}

}  // namespace kestovar
