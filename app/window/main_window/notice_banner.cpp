/*
 * Builds the widgets for one notice and sees that it ends at most once. A notice with a countdown
 * keeps rewriting its title and has no close button; another has a fixed title and a close button
 * that is fully opaque under the pointer. The dismissal timer, the close button, the keys and the
 * action buttons all lead to close or runAndClose, which share the closed_ flag, stop both timers
 * and call the host last, since that may destroy the banner.
 */
#include "app/window/main_window/notice_banner.hpp"

#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

namespace {

// The notice texts are shown exactly as posted: never read as markup.
Gtk::Label* plainLabel(const std::string& text, std::initializer_list<const char*> classes) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_use_markup(false);
  label->set_wrap(true);
  // A word longer than the line, such as a long address, is broken inside, so it cannot widen the
  // banner.
  label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  label->set_xalign(0);
  label->set_max_width_chars(38);  // about 300 pixels of body text: longer lines wrap
  for (const char* c : classes) label->add_css_class(c);
  return label;
}

}  // namespace

NoticeBanner::NoticeBanner(Notice notice, std::function<void()> close)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12), notice_(std::move(notice)), close_(std::move(close)) {
  add_css_class("notice-banner");
  // With more rows under the title, the icon and the close button stand at the top instead of the
  // middle.
  const bool tall = notice_.message.has_value() || notice_.actionTitle.has_value();
  set_valign(Gtk::Align::END);
  set_halign(Gtk::Align::END);

  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(std::string(iconName(NoticeLook::symbol(notice_.kind))));
  hideFromAccessibility(*icon);
  icon->set_pixel_size(18);
  icon->add_css_class("notice-icon");
  icon->add_css_class(std::string(NoticeLook::styleClass(notice_.kind)));
  icon->set_valign(tall ? Gtk::Align::START : Gtk::Align::CENTER);
  append(*icon);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
  column->set_hexpand(true);
  column->set_valign(tall ? Gtk::Align::START : Gtk::Align::CENTER);
  title_.set_use_markup(false);
  title_.set_wrap(true);
  title_.set_xalign(0);
  title_.set_max_width_chars(38);
  title_.add_css_class("heading");
  if (notice_.countdown) {
    // Gives the digits equal widths, so the title does not shift as the seconds change.
    title_.add_css_class("numeric");
    updateCountdown();
    // The title was filled just above, so it is not blank until the first tick. Four ticks a
    // second keep the shown second at most about a quarter of a second late.
    countdown_ = Glib::signal_timeout().connect(
        [this] {
          updateCountdown();
          return true;
        },
        250);
  } else {
    title_.set_text(notice_.title);
  }
  column->append(title_);
  if (notice_.message) {
    auto* message = plainLabel(*notice_.message, {"dim-label"});
    message->set_selectable(true);
    column->append(*message);
  }
  // The titles are dereferenced below, so showsPrimary and showsSecondary may be true only when
  // their title is set. A secondary button appears only beside a primary one.
  if (NoticeLook::showsPrimary(notice_)) {
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->set_margin_top(4);
    auto* primary = Gtk::make_managed<Gtk::Button>(*notice_.actionTitle);
    primary->add_css_class("suggested-action");
    primary->add_css_class("pill");
    primary->signal_clicked().connect([this] { runAndClose(notice_.action); });
    buttons->append(*primary);
    if (NoticeLook::showsSecondary(notice_)) {
      auto* secondary = Gtk::make_managed<Gtk::Button>(*notice_.secondaryTitle);
      secondary->add_css_class("pill");
      secondary->signal_clicked().connect([this] { runAndClose(notice_.secondaryAction); });
      buttons->append(*secondary);
    }
    column->append(*buttons);
  }
  append(*column);

  if (!notice_.countdown) {
    closeButton_.set_icon_name("window-close-symbolic");
    closeButton_.add_css_class("flat");
    closeButton_.add_css_class("circular");
    closeButton_.set_valign(tall ? Gtk::Align::START : Gtk::Align::CENTER);
    closeButton_.set_tooltip_text(quenvale::localized("Close"));
    setAccessibleLabel(closeButton_, quenvale::localized("Close"));
    closeButton_.set_opacity(NoticeLook::restingCloseOpacity(notice_));
    closeButton_.signal_clicked().connect([this] { this->close(); });
    append(closeButton_);
  }

  auto motion = Gtk::EventControllerMotion::create();
  motion->signal_enter().connect([this](double, double) { setHovering(true); });
  motion->signal_leave().connect([this] { setHovering(false); });
  add_controller(motion);

  // The banner is one element to assistive technologies; its texts and buttons stay reachable.
  setAccessibleLabel(*this, notice_.title);

  if (NoticeLook::closesItself(notice_)) startDismissal(NoticeLook::readingTime(notice_));
}

// Both timers call back with a bare pointer to this banner, so neither may outlive it.
NoticeBanner::~NoticeBanner() {
  dismissal_.disconnect();
  countdown_.disconnect();
}

// The result tells the caller whether the key was used; false leaves Escape free for something
// else.
bool NoticeBanner::closeByKey() {
  if (notice_.countdown) return false;
  close();
  return true;
}

bool NoticeBanner::undoByKey() {
  if (!notice_.countdown || !NoticeLook::showsPrimary(notice_) || *notice_.actionTitle != "Undo") return false;
  runAndClose(notice_.action);
  return true;
}

// The flag is set before the host is called, so a call that comes back here during close_ does
// nothing.
void NoticeBanner::close() {
  if (closed_) return;
  closed_ = true;
  dismissal_.disconnect();
  countdown_.disconnect();
  // The host may destroy this banner inside close_: copy it first.
  auto close = close_;
  if (close) close();
}

// Both functions are copied before anything runs, and no member is touched once the action has
// started. A second click finds closed_ set and does not run the action again.
void NoticeBanner::runAndClose(const std::function<void()>& action) {
  auto copy = action;  // the action may replace the notice, and with it this banner
  auto closeCopy = close_;
  if (closed_) return;
  closed_ = true;
  dismissal_.disconnect();
  countdown_.disconnect();
  if (copy) copy();
  if (closeCopy) closeCopy();
}

// Hovering is looked at only when the wait ends, then once a second. With a wait of 5 s and the
// pointer leaving at 6.3 s, the checks at 5 s and 6 s put it off and the one at 7 s closes the
// banner.
void NoticeBanner::startDismissal(std::chrono::milliseconds wait) {
  dismissal_.disconnect();
  dismissal_ = Glib::signal_timeout().connect(
      [this] {
        if (hovering_) {
          startDismissal(std::chrono::seconds(1));
          return false;
        }
        close();
        return false;
      },
      static_cast<unsigned>(wait.count()));
}

// The rest is worked out from the clock each time, not by counting ticks, so late ticks add no
// drift. Without a title function the bare number is shown, such as 7.
void NoticeBanner::updateCountdown() {
  if (!notice_.countdown) return;
  const auto left = NoticeLook::secondsLeft(std::chrono::system_clock::now(), notice_.countdown->due);
  title_.set_text(notice_.countdown->title ? notice_.countdown->title(left) : std::to_string(left));
}

void NoticeBanner::setHovering(bool hovering) {
  hovering_ = hovering;
  if (!notice_.countdown) closeButton_.set_opacity(hovering ? 1.0 : NoticeLook::restingCloseOpacity(notice_));
}

}  // namespace kestovar
