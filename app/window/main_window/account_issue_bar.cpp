/*
 * Rebuilds a column of warning rows from the model's account issues when the Watch runs draw().
 * The copy in shown_ tells whether the rows still match, and each button hands its issue to the
 * present callback.
 */
#include "app/window/main_window/account_issue_bar.hpp"

#include "app/model/app_model.hpp"
#include "app/model/start/shell_services.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

AccountIssueBar::AccountIssueBar(std::shared_ptr<AppModel> model, Present present)
    : Gtk::Box(Gtk::Orientation::VERTICAL), model_(std::move(model)), present_(std::move(present)) {
  set_visible(false);
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
}

void AccountIssueBar::draw() {
  auto issues = signInIssues(model_->accountIssues.get());
  set_visible(!issues.empty());
  // Unchanged issues keep their row widgets, so a button does not lose keyboard focus to a
  // needless rebuild.
  if (issues == shown_) return;
  shown_ = issues;
  while (auto* child = get_first_child()) remove(*child);
  for (const auto& issue : shown_) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    row->add_css_class("account-issue");
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("dialog-warning-symbolic");
    hideFromAccessibility(*icon);
    icon->add_css_class("warning");
    row->append(*icon);
    auto* text = Gtk::make_managed<Gtk::Label>(issueBarText(issue));
    text->set_wrap(true);
    text->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    // A long text wraps to two lines at most and then ends in an ellipsis, which keeps the row
    // low.
    text->set_lines(2);
    text->set_ellipsize(Pango::EllipsizeMode::END);
    text->set_xalign(0);
    text->set_hexpand(true);
    text->set_margin_end(4);
    row->append(*text);
    auto* button = Gtk::make_managed<Gtk::Button>(localized("Sign In…"));
    button->set_valign(Gtk::Align::CENTER);
    // The buttons all read the same, so the address tells a screen reader user which account each
    // one is for.
    setAccessibleDescription(*button, issue.account.email);
    // The handler holds its own copy of the issue, because shown_ is replaced by a later draw().
    button->signal_clicked().connect([this, issue] {
      if (present_) present_(issue);
    });
    row->append(*button);
    append(*row);
    append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
  }
}

}  // namespace kestovar
