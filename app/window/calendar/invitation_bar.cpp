#include "app/window/calendar/invitation_bar.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/model/off_main.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/event_editor.hpp"
#include "app/window/calendar/invitation_bar_rules.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/icalendar/meeting_dates.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::Invitation;
using quenvale::localized;

namespace {

Gtk::Widget* tileOf(const DateTile& tile) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  box->add_css_class("calendar-tile");
  box->set_valign(Gtk::Align::START);
  box->set_size_request(44, 46);
  auto* month = Gtk::make_managed<Gtk::Label>(tile.month);
  month->add_css_class("calendar-tile-month");
  if (tile.crossedOut) month->add_css_class("cancelled");
  month->set_margin_top(4);
  box->append(*month);
  auto* day = Gtk::make_managed<Gtk::Label>();
  day->set_markup(tile.crossedOut ? "<s>" + Glib::Markup::escape_text(tile.day) + "</s>"
                                  : Glib::Markup::escape_text(tile.day));
  day->add_css_class("calendar-tile-day");
  box->append(*day);
  return box;
}

Gtk::Label* line(const std::string& text, std::initializer_list<const char*> classes, int lines = 1) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->set_wrap(lines > 1);
  label->set_lines(lines);
  label->set_ellipsize(Pango::EllipsizeMode::END);
  for (const char* c : classes) label->add_css_class(c);
  return label;
}

Gtk::Widget* answerLabel(const std::string& text, bool declined) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(declined ? "window-close-symbolic" : "emblem-ok-symbolic");
  icon->add_css_class(declined ? "dim-label" : "invitation-accepted");
  box->append(*icon);
  box->append(*Gtk::make_managed<Gtk::Label>(text));
  box->set_valign(Gtk::Align::START);
  return box;
}

// The answer buttons stand under the texts, not beside them, and wrap onto more lines where the
// row is narrow: the bar then fits a reading pane as narrow as a phone's.
class ControlRow : public Gtk::FlowBox {
 public:
  /// `name` is the row's for screen readers (a flow box and its cells are otherwise read by the
  /// toolkit's type names).
  explicit ControlRow(const std::string& name) {
    setAccessibleLabel(*this, name);
    set_selection_mode(Gtk::SelectionMode::NONE);
    set_homogeneous(false);
    set_column_spacing(6);
    set_row_spacing(6);
    set_max_children_per_line(3);
    set_margin_top(6);
  }
  // The cell takes no keyboard focus of its own: the button does; it is named as its button.
  // (The row fills the width it is measured at; its buttons stand at the start of their cells.)
  void append(Gtk::Button& control) {
    control.set_halign(Gtk::Align::START);
    Gtk::FlowBox::append(control);
    if (auto* cell = control.get_parent()) {
      cell->set_focusable(false);
      setAccessibleLabel(*cell, control.get_label());
    }
  }
};

ControlRow* controlRow(const std::string& name) { return Gtk::make_managed<ControlRow>(name); }

}  // namespace

MessageCalendarBar::MessageCalendarBar(std::shared_ptr<AppModel> model)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12), context_(std::make_unique<CalendarContext>(std::move(model))) {
  set_visible(false);
  // A remembered answer shows in every bar of the same meeting.
  watch_ = std::make_unique<Watch>(context_->model().registrar(), [this] {
    if (auto* calendar = context_->calendar()) calendar->invitationAnswers.get();
    draw();
  });
}

MessageCalendarBar::~MessageCalendarBar() {
  *alive_ = false;
  watch_.reset();
}

void MessageCalendarBar::setMessage(const quenvale::Message& message, std::vector<quenvale::Attachment> attachments) {
  const bool another = !message_ || message_->id != message.id;
  // Only the message's own records: a part of another message is never read as its invitation.
  std::erase_if(attachments, [&](const quenvale::Attachment& record) { return record.messageId != message.id; });
  // The invitation follows the records, the proposed dates the text: the pane draws often, and a
  // body or a flag that came in asks for neither again.
  const bool records = another || !invitationAsked_ || attachments_ != attachments;
  const bool text =
      another || !datesAsked_ || message_->bodyText != message.bodyText || message_->subject != message.subject;
  message_ = message;
  attachments_ = std::move(attachments);
  if (another) {
    invite_.reset();
    inviteKnown_ = false;
    proposed_.reset();
    status_.reset();
    draw();
  }
  if (records) lookUpInvitation();
  if (text) searchDates();
}

void MessageCalendarBar::lookUpInvitation() {
  auto model = context_->sharedModel();
  auto calendar = model->calendarModel;
  const std::uint64_t generation = ++invitationLoad_;
  if (!message_ || !message_->id || !calendar) {
    // Asked again at the next message drawn once the calendar side is there.
    invitationAsked_ = false;
    return;
  }
  if (!invitationAsked_ && !datesAsked_) watch_->run();  // the calendar side may have come since
  invitationAsked_ = true;
  std::weak_ptr<bool> alive = alive_;
  // The calendar part is fetched by the sync engine and read in a coroutine of the model.
  model->spawn(
      [this, alive, calendar, generation, id = *message_->id, records = attachments_]() -> asio::awaitable<void> {
        auto found = co_await calendar->invitation(id, records);
        // A bar that went, or moved on to another message or records meanwhile, drops the result.
        if (alive.expired() || generation != invitationLoad_) co_return;
        invite_ = std::move(found);
        inviteKnown_ = true;
        draw();
      });
}

void MessageCalendarBar::searchDates() {
  auto model = context_->sharedModel();
  const std::uint64_t generation = ++datesLoad_;
  if (!message_ || !message_->id || !model->calendarModel) {
    datesAsked_ = false;
    return;
  }
  datesAsked_ = true;
  std::weak_ptr<bool> alive = alive_;
  // The text is searched on the background executor.
  std::function<std::optional<quenvale::Instant>()> search = [message = *message_, now = context_->now(),
                                                              cal = context_->userCalendar()] {
    const auto dates = quenvale::MeetingDates::find(message, now, cal);
    return dates.empty() ? std::nullopt : std::optional(dates.front());
  };
  model->spawn([this, alive, model, generation, search = std::move(search)]() mutable -> asio::awaitable<void> {
    auto proposed = co_await runOffMain(model->environment().background, std::move(search));
    if (alive.expired() || generation != datesLoad_) co_return;
    proposed_ = proposed;
    draw();
  });
}

void MessageCalendarBar::draw() {
  while (auto* child = get_first_child()) remove(*child);
  auto* calendar = context_->calendar();
  if (!message_ || !calendar) {
    set_visible(false);
    return;
  }
  auto& text = context_->text();
  const auto cal = context_->userCalendar();
  auto* details = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
  details->set_hexpand(true);
  if (invite_) {
    const auto remembered = [&]() -> std::optional<Invitation::Response> {
      const auto& answers = calendar->invitationAnswers.peek();
      auto found = answers.find(invite_->uid);
      return found == answers.end() ? std::nullopt : std::optional(found->second);
    }();
    const auto look = invitationRowLook(*invite_, remembered, working(), message_->fromName, cal, text);
    setAccessibleLabel(*this, localized("Invitation"));
    setAccessibleDescription(*this, look.title + ", " + look.dateLine);
    append(*tileOf(look.tile));
    details->append(*line(look.title, {"heading"}, 2));
    details->append(*line(look.dateLine, {"dim-label"}, 3));
    if (look.location) details->append(*line(*look.location, {"dim-label"}));
    if (look.organizer) details->append(*line(*look.organizer, {"caption", "dim-label"}));
    if (status_) details->append(*line(*status_, {"caption", "dim-label"}, 3));
    append(*details);
    using Control = InvitationRowLook::Control;
    switch (look.control) {
      case Control::cancelled: {
        auto* cancelled = Gtk::make_managed<Gtk::Label>(localized("Cancelled"));
        cancelled->add_css_class("invitation-cancelled");
        cancelled->set_halign(Gtk::Align::START);
        details->append(*cancelled);
        break;
      }
      case Control::answered:
      case Control::replyAnswer:
        details->append(*answerLabel(look.answerText, look.answerDeclined));
        break;
      case Control::working: {
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->start();
        spinner->set_halign(Gtk::Align::START);
        setAccessibleLabel(*spinner, localized("Sending the answer"));
        details->append(*spinner);
        break;
      }
      case Control::buttons: {
        auto* buttons = controlRow(localized("Answers"));
        const std::tuple<const char*, Invitation::Response, bool> rows[] = {
            {"Accept", Invitation::Response::accepted, true},
            {"Maybe", Invitation::Response::tentative, false},
            {"Decline", Invitation::Response::declined, false}};
        for (const auto& [title, response, prominent] : rows) {
          auto* button = Gtk::make_managed<Gtk::Button>(localized(title));
          if (prominent) button->add_css_class("suggested-action");
          button->signal_clicked().connect([this, response = response] { answer(response); });
          buttons->append(*button);
        }
        details->append(*buttons);
        break;
      }
      case Control::none:
        break;
    }
    add_css_class("invitation-bar");
    set_visible(true);
    return;
  }
  // An offer waits until the message is known to carry no invitation.
  if (!proposed_ || !inviteKnown_) {
    set_visible(false);
    return;
  }
  const auto offer = meetingOffer(*message_, *proposed_, cal, text);
  // Read as the event it offers, not as an invitation: the message only names a date.
  setAccessibleLabel(*this, offer.title);
  setAccessibleDescription(*this, offer.dateLine);
  append(*tileOf(offer.tile));
  details->append(*line(offer.title, {"heading"}, 2));
  details->append(*line(offer.dateLine, {"dim-label"}, 3));
  details->append(*line(offer.fromLine, {"caption", "dim-label"}));
  if (status_) details->append(*line(*status_, {"caption", "dim-label"}, 3));
  append(*details);
  auto* buttons = controlRow(localized("Event Actions"));
  auto* add = Gtk::make_managed<Gtk::Button>(localized("Add to Calendar"));
  add->add_css_class("suggested-action");
  add->set_sensitive(!busy_ && !status_);
  add->signal_clicked().connect([this, event = offer.event] { addOffered(event); });
  buttons->append(*add);
  auto* edit = Gtk::make_managed<Gtk::Button>(localized("Edit\u2026"));
  edit->signal_clicked().connect([this, event = offer.event] { presentEventEditor(*context_, *this, event); });
  buttons->append(*edit);
  details->append(*buttons);
  add_css_class("invitation-bar");
  set_visible(true);
}

void MessageCalendarBar::answer(Invitation::Response response) {
  auto calendar = context_->sharedModel()->calendarModel;
  // One action at a time, whichever message it was pressed on: a second press, here or on the
  // same message shown again, sends nothing more until the first is done.
  if (!actionsEnabled_ || busy_ || !invite_ || !message_ || !message_->id || !calendar) return;
  const std::int64_t messageId = *message_->id;
  busy_ = messageId;
  draw();
  std::weak_ptr<bool> alive = alive_;
  const std::string ics = calendar->invitationText(messageId).value_or("");
  context_->model().spawn([this, alive, calendar, invitation = *invite_, ics, response, messageId,
                           accountId = message_->accountId]() -> asio::awaitable<void> {
    auto status = co_await calendar->replyToInvitation(invitation, ics, response, accountId);
    if (alive.expired()) co_return;
    finish(messageId, std::move(status));
  });
}

void MessageCalendarBar::addOffered(const quenvale::CalendarStore::NewEvent& event) {
  auto calendar = context_->sharedModel()->calendarModel;
  if (!actionsEnabled_ || busy_ || !message_ || !message_->id || !calendar) return;
  const std::int64_t messageId = *message_->id;
  busy_ = messageId;
  draw();
  std::weak_ptr<bool> alive = alive_;
  auto model = context_->sharedModel();
  model->spawn([this, alive, model, calendar, event, messageId]() -> asio::awaitable<void> {
    std::optional<std::string> failure;
    try {
      co_await calendar->saveEvent(event);
    } catch (const std::exception& error) {
      failure = CalendarModel::errorText(error);
    }
    if (!failure) calendar->reloadVisibleEvents();
    if (failure) model->errorMessage = *failure;
    if (alive.expired()) co_return;
    finish(messageId, failure ? std::nullopt : std::optional(localized("Added to your calendar")));
  });
}

void MessageCalendarBar::finish(std::int64_t messageId, std::optional<std::string> status) {
  busy_.reset();
  // The outcome belongs to its message: another one shown meanwhile keeps its own.
  if (message_ && message_->id == messageId) status_ = std::move(status);
  draw();
}

}  // namespace kestovar
