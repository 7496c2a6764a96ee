#include "app/window/main_window/reauthenticate_view.hpp"

#include "app/model/app_model.hpp"
#include "app/model/start/password_help.hpp"
#include "app/model/start/shell_services.hpp"
#include "app/window/add_account/oauth_browser.hpp"
#include "app/window/add_account/password_help_row.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

Gtk::Label* label(const std::string& text, std::initializer_list<const char*> classes = {}) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->set_xalign(0);
  l->set_wrap(true);
  for (const char* c : classes) l->add_css_class(c);
  return l;
}

}  // namespace

ReauthenticateView::ReauthenticateView(std::shared_ptr<AppModel> model, quenvale::AccountIssue issue,
                                       std::function<void()> dismiss)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      model_(std::move(model)),
      issue_(std::move(issue)),
      dismiss_(std::move(dismiss)) {
  const auto provider = reauthenticationProvider(issue_.account);
  oauthPath_ = provider.has_value();
  oauthReady_ = provider && !provider->clientId.empty() && BrowserSignIns::installed();
  const auto texts = reauthenticationTexts(issue_, oauthPath_);

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  header->set_margin_start(20);
  header->set_margin_end(20);
  header->set_margin_top(20);
  header->append(*label(texts.title, {"title-2"}));
  header->append(*label(texts.explanation, {"dim-label"}));
  append(*header);

  // The form: a boxed list as in the platform's preference pages.
  form_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  form_->set_margin(20);
  auto* list = Gtk::make_managed<Gtk::ListBox>();
  list->add_css_class("boxed-list");
  list->set_selection_mode(Gtk::SelectionMode::NONE);
  auto* emailRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  emailRow->set_margin(12);
  emailRow->append(*label(localized("Email")));
  auto* email = label(issue_.account.email, {"dim-label"});
  email->set_hexpand(true);
  email->set_xalign(1);
  email->set_selectable(true);
  emailRow->append(*email);
  list->append(*emailRow);
  if (oauthPath_) {
    const std::string title = localized("Sign in with ") + provider->name;
    oauthButton_ = Gtk::make_managed<Gtk::Button>();
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    content->set_halign(Gtk::Align::CENTER);
    auto* key = Gtk::make_managed<Gtk::Image>();
    key->set_from_icon_name("dialog-password-symbolic");
    hideFromAccessibility(*key);
    content->append(*key);
    content->append(*Gtk::make_managed<Gtk::Label>(title));
    oauthButton_->set_child(*content);
    setAccessibleLabel(*oauthButton_, title);
    oauthButton_->add_css_class("pill");
    oauthButton_->set_margin(12);
    oauthButton_->signal_clicked().connect([this] { startOAuthSignIn(); });
    list->append(*oauthButton_);
  } else {
    password_ = Gtk::make_managed<Gtk::PasswordEntry>();
    password_->set_show_peek_icon(true);
    password_->set_hexpand(true);
    g_object_set(password_->gobj(), "placeholder-text", localized("Password").c_str(), nullptr);
    setAccessibleLabel(*password_, localized("Password"));
    password_->set_margin(6);
    // Return starts a sign-in even with an empty field: it goes through the same login test.
    g_signal_connect(password_->gobj(), "activate", G_CALLBACK(+[](GtkPasswordEntry*, gpointer self) {
                       auto* view = static_cast<ReauthenticateView*>(self);
                       if (!view->working_) view->startPasswordSignIn();
                     }),
                     this);
    password_->signal_changed().connect([this] { updateButtons(); });
    list->append(*password_);
  }
  form_->append(*list);
  if (password_) {
    // The provider's page opens in the browser; the sheet stays as it is, the typed password kept.
    if (auto help = PasswordHelp::forProvider(issue_.account.provider)) form_->append(*passwordHelpRow(*help));
  }
  append(*form_);

  errorRow_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  errorRow_->set_margin_start(20);
  errorRow_->set_margin_end(20);
  auto* errorIcon = Gtk::make_managed<Gtk::Image>();
  errorIcon->set_from_icon_name("dialog-warning-symbolic");
  hideFromAccessibility(*errorIcon);
  errorIcon->set_valign(Gtk::Align::START);
  errorRow_->append(*errorIcon);
  error_ = label("", {});
  error_->set_selectable(true);
  error_->set_hexpand(true);
  errorRow_->append(*error_);
  errorRow_->add_css_class("error");
  errorRow_->set_visible(false);
  append(*errorRow_);

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  buttons->set_margin(20);
  progress_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  spinner_ = Gtk::make_managed<Gtk::Spinner>();
  progress_->append(*spinner_);
  progress_->append(*label(localized("Signing in…"), {"dim-label"}));
  progress_->set_visible(false);
  buttons->append(*progress_);
  auto* space = Gtk::make_managed<Gtk::Box>();
  space->set_hexpand(true);
  buttons->append(*space);
  notNow_ = Gtk::make_managed<Gtk::Button>(localized("Not Now"));
  notNow_->signal_clicked().connect([this] {
    if (dismiss_) dismiss_();
  });
  buttons->append(*notNow_);
  if (!oauthPath_) {
    signIn_ = Gtk::make_managed<Gtk::Button>(localized("Sign In"));
    signIn_->add_css_class("suggested-action");
    signIn_->signal_clicked().connect([this] { startPasswordSignIn(); });
    buttons->append(*signIn_);
  }
  append(*buttons);

  // Escape is "Not Now".
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType) {
        if (keyval != GDK_KEY_Escape) return false;
        if (dismiss_) dismiss_();
        return true;
      },
      false);
  add_controller(keys);
  updateButtons();
}

ReauthenticateView::~ReauthenticateView() {
  // A browser sign-in goes on without the sheet: the user may still finish it in the browser.
  *alive_ = false;
}

Gtk::Widget& ReauthenticateView::initialFocus() {
  if (password_) return *password_;
  return *notNow_;
}

void ReauthenticateView::updateButtons() {
  // A field made insensitive with the keyboard in it never hears that it lost the keyboard (its
  // focus controller no longer runs), so the keyboard leaves the form before it is greyed; a
  // failure gives it back to the field.
  GtkWidget* form = GTK_WIDGET(form_->gobj());
  if (GtkRoot* root = gtk_widget_get_root(form); working_ && form_->get_sensitive() && GTK_IS_WINDOW(root))
    if (GtkWidget* focus = gtk_root_get_focus(root); focus && gtk_widget_is_ancestor(focus, form))
      gtk_window_set_focus(GTK_WINDOW(root), nullptr);
  form_->set_sensitive(!working_);
  if (signIn_) signIn_->set_sensitive(!working_ && password_ && !password_->get_text().empty());
  if (oauthButton_) oauthButton_->set_sensitive(oauthReady_ && !working_);
}

void ReauthenticateView::setWorking(bool working) {
  working_ = working;
  progress_->set_visible(working);
  if (working)
    spinner_->start();
  else
    spinner_->stop();
  updateButtons();
}

void ReauthenticateView::showError(const std::optional<std::string>& text) {
  errorRow_->set_visible(text.has_value());
  error_->set_text(text.value_or(""));
}

void ReauthenticateView::startPasswordSignIn() {
  if (!password_) return;
  setWorking(true);
  showError(std::nullopt);
  std::weak_ptr<AppModel> weak = model_;
  std::weak_ptr<bool> alive = alive_;
  auto account = issue_.account;
  std::string password = password_->get_text();
  model_->spawn([weak, alive, account, password, this]() -> asio::awaitable<void> {
    std::exception_ptr failure;
    if (auto model = weak.lock()) {
      try {
        co_await model->reauthenticate(account, password);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    // The sheet may have been closed ("Not Now") while the sign-in ran.
    auto open = alive.lock();
    if (!open || !*open) co_return;
    finish(failure);
  });
}

void ReauthenticateView::finish(const std::exception_ptr& failure) {
  if (failure) {
    // A cancelled browser sign-in is the user's choice: no text, and the sheet can try again.
    showError(isSignInCancelled(failure) ? std::nullopt : std::optional(signInErrorText(failure)));
    setWorking(false);
    // The form was insensitive while working and lost the focus: give it back.
    if (password_)
      password_->grab_focus();
    else if (oauthButton_)
      oauthButton_->grab_focus();
  } else {
    // Closing destroys this view: nothing of it is touched after.
    auto dismiss = dismiss_;
    if (dismiss) dismiss();
  }
}

void ReauthenticateView::startOAuthSignIn() {
  auto* signIns = BrowserSignIns::installed();
  auto provider = reauthenticationProvider(issue_.account);
  if (!signIns || !provider || provider->clientId.empty() || working_) return;
  setWorking(true);
  showError(std::nullopt);
  auto account = issue_.account;
  const auto used = signInAgainProvider(*provider, account.id, model_->calendarLinks.get());
  // The handle only lets the outcome reach this sheet while it is open; the tokens reach the
  // model either way.
  browserSignIn_ = BrowserReauthentication::start(*signIns, model_, account, used, [this](std::exception_ptr outcome) {
    browserSignIn_.reset();
    finish(outcome);
  });
}

}  // namespace kestovar
