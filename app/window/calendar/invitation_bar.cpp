#include "app/window/calendar/invitation_bar.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/event_editor.hpp"
#include "app/window/calendar/invitation_bar_rules.hpp"
#include "app/window/shell/ui_helpers.hpp"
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

}  // namespace

MessageCalendarBar::MessageCalendarBar(std::shared_ptr<AppModel> model)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12), context_(std::make_unique<CalendarContext>(std::move(model))) {
  set_visible(false);
  setAccessibleLabel(*this, localized("Invitation"));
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
  message_ = message;
  attachments_ = std::move(attachments);
  if (!another) return draw();
  invite_.reset();
  status_.reset();
  const std::uint64_t generation = ++loading_;
  draw();
  auto calendar = context_->sharedModel()->calendarModel;
  if (!message.id || !calendar) return;
  std::weak_ptr<bool> alive = alive_;
  context_->model().spawn(
      [this, alive, calendar, generation, id = *message.id, records = attachments_]() -> asio::awaitable<void> {
        auto found = co_await calendar->invitation(id, records);
        // A bar that went, or moved on to another message meanwhile, drops the result.
        if (alive.expired() || generation != loading_) co_return;
        invite_ = std::move(found);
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
    const auto look = invitationRowLook(*invite_, remembered, working_, message_->fromName, cal, text);
    append(*tileOf(look.tile));
    details->append(*line(look.title, {"heading"}));
    details->append(*line(look.dateLine, {"dim-label"}));
    if (look.location) details->append(*line(*look.location, {"dim-label"}));
    if (look.organizer) details->append(*line(*look.organizer, {"caption", "dim-label"}));
    if (status_) details->append(*line(*status_, {"caption", "dim-label"}, 3));
    append(*details);
    using Control = InvitationRowLook::Control;
    switch (look.control) {
      case Control::cancelled: {
        auto* cancelled = Gtk::make_managed<Gtk::Label>(localized("Cancelled"));
        cancelled->add_css_class("invitation-cancelled");
        cancelled->set_valign(Gtk::Align::START);
        append(*cancelled);
        break;
      }
      case Control::answered:
      case Control::replyAnswer:
        append(*answerLabel(look.answerText, look.answerDeclined));
        break;
      case Control::working: {
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->start();
        spinner->set_valign(Gtk::Align::START);
        setAccessibleLabel(*spinner, localized("Sending the answer"));
        append(*spinner);
        break;
      }
      case Control::buttons: {
        auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        buttons->set_valign(Gtk::Align::START);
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
        append(*buttons);
        break;
      }
      case Control::none:
        break;
    }
    add_css_class("invitation-bar");
    set_visible(true);
    return;
  }
  const auto dates = quenvale::MeetingDates::find(*message_, context_->now(), cal);
  if (dates.empty()) {
    set_visible(false);
    return;
  }
  const auto offer = meetingOffer(*message_, dates.front(), cal, text);
  append(*tileOf(offer.tile));
  details->append(*line(offer.title, {"heading"}, 2));
  details->append(*line(offer.dateLine, {"dim-label"}));
  details->append(*line(offer.fromLine, {"caption", "dim-label"}));
  if (status_) details->append(*line(*status_, {"caption", "dim-label"}, 3));
  append(*details);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  buttons->set_valign(Gtk::Align::START);
  auto* add = Gtk::make_managed<Gtk::Button>(localized("Add to Calendar"));
  add->add_css_class("suggested-action");
  add->set_sensitive(!working_ && !status_);
  add->signal_clicked().connect([this, event = offer.event] { addOffered(event); });
  buttons->append(*add);
  auto* edit = Gtk::make_managed<Gtk::Button>(localized("Edit\u2026"));
  edit->signal_clicked().connect([this, event = offer.event] { presentEventEditor(*context_, *this, event); });
  buttons->append(*edit);
  append(*buttons);
  add_css_class("invitation-bar");
  set_visible(true);
}

void MessageCalendarBar::answer(Invitation::Response response) {
  auto calendar = context_->sharedModel()->calendarModel;
  if (!actionsEnabled_ || working_ || !invite_ || !message_ || !message_->id || !calendar) return;
  working_ = true;
  draw();
  std::weak_ptr<bool> alive = alive_;
  const std::string ics = calendar->invitationText(*message_->id).value_or("");
  context_->model().spawn([this, alive, calendar, invitation = *invite_, ics, response,
                           accountId = message_->accountId]() -> asio::awaitable<void> {
    auto status = co_await calendar->replyToInvitation(invitation, ics, response, accountId);
    if (alive.expired()) co_return;
    status_ = std::move(status);
    working_ = false;
    draw();
  });
}

void MessageCalendarBar::addOffered(const quenvale::CalendarStore::NewEvent& event) {
  auto calendar = context_->sharedModel()->calendarModel;
  if (!actionsEnabled_ || working_ || !calendar) return;
  working_ = true;
  draw();
  std::weak_ptr<bool> alive = alive_;
  auto model = context_->sharedModel();
  model->spawn([this, alive, model, calendar, event]() -> asio::awaitable<void> {
    std::optional<std::string> failure;
    try {
      co_await calendar->saveEvent(event);
    } catch (const std::exception& error) {
      failure = CalendarModel::errorText(error);
    }
    if (!failure) calendar->reloadVisibleEvents();
    if (failure) model->errorMessage = *failure;
    if (alive.expired()) co_return;
    if (!failure) status_ = localized("Added to your calendar");
    working_ = false;
    draw();
  });
}

}  // namespace kestovar
