/*
 * Draws the add-account sheet from the state of a flow object and sends clicks and typing back to
 * it. The header, error row and footer are built once and then updated, while the form is emptied
 * and rebuilt on each full draw. The flow asks for a full draw through its changed callback;
 * typing writes straight into the flow's fields and refreshes only the footer, so the entry in use
 * survives. Once several accounts are asked for, the bulk view replaces all the content for good.
 * The destructor cuts the callbacks, because the flow can outlive the widgets.
 */
#include "app/window/add_account/add_account_view.hpp"

#include "app/model/app_model.hpp"
#include "app/window/add_account/add_account_services.hpp"
#include "app/window/add_account/password_help_row.hpp"
#include "app/window/widgets/drop_down_names.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::ConnectionSecurity;
using quenvale::localized;
using Step = AddAccountFlow::Step;
using Choice = AddAccountFlow::ProviderChoice;

namespace {

Gtk::ListBox* sheetList(const std::string& name) {
  auto* list = Gtk::make_managed<Gtk::ListBox>();
  list->add_css_class("boxed-list");
  list->set_selection_mode(Gtk::SelectionMode::NONE);
  setAccessibleLabel(*list, name);
  return list;
}

// A row of a boxed list is only a frame: its controls take the focus, and it reads as `name`.
void appendRow(Gtk::ListBox& list, Gtk::Widget& content, const std::string& name) {
  list.append(content);
  // The list wraps a plain widget in a row of its own, so the parent is that row. If the content
  // were itself a row, its parent would be the list and this block would be skipped.
  if (auto* row = dynamic_cast<Gtk::ListBoxRow*>(content.get_parent())) {
    row->set_activatable(false);
    row->set_focusable(false);
    setAccessibleLabel(*row, name);
  }
}

// The "Password" row of a list: its title, then `field`.
void appendPasswordRow(Gtk::ListBox& list, Gtk::Widget& field) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  row->set_margin(6);
  row->set_margin_start(12);
  auto* title = sheetLabel(localized("Password"));
  // The same width as the titles in entryRow and serverRow, so that the fields line up in one
  // column.
  title->set_size_request(120, -1);
  row->append(*title);
  row->append(field);
  appendRow(list, *row, localized("Password"));
}

void styleAddAccountSheet() {
  // The style rules go to the whole display, not to one sheet. The flag keeps a second sheet from
  // adding the same provider again.
  static bool styled = false;
  if (styled) return;
  styled = true;
  std::string rules = ".add-account-provider { padding: 4px 0; }";
  // The class name ends in the number of the enum case, and drawProviders builds the same name for
  // its icons. A choice missing from this list gets no colour; "other" is left out because it is
  // drawn dimmed.
  for (Choice c : {Choice::icloud, Choice::exchange, Choice::google, Choice::yahoo, Choice::aol}) {
    rules +=
        " .add-account-tint-" + std::to_string(static_cast<int>(c)) + " { color: " + AddAccountFlow::tint(c) + "; }";
  }
  auto css = Gtk::CssProvider::create();
  css->load_from_data(rules);
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The order is shared with the two functions below: position 0 is TLS, 1 is STARTTLS and 2 is
// none. Change all three together, or the picker would show one security and store another.
const char* securityChoiceTitles[] = {"SSL/TLS", "STARTTLS", "None"};

int securityChoiceIndex(ConnectionSecurity security) {
  switch (security) {
    case ConnectionSecurity::tls:
      return 0;
    case ConnectionSecurity::startTLS:
      return 1;
    case ConnectionSecurity::none:
      break;
  }
  return 2;
}

// The reverse of securityChoiceIndex: startTLS becomes 1 there and comes back from 1 here. Every
// index above 1 gives none.
ConnectionSecurity securityChoiceAt(guint index) {
  if (index == 0) return ConnectionSecurity::tls;
  if (index == 1) return ConnectionSecurity::startTLS;
  return ConnectionSecurity::none;
}

}  // namespace

AddAccountView::AddAccountView(std::shared_ptr<AppModel> model, bool addingSeveral, std::function<void()> dismiss,
                               BulkViewFactory bulkView)
    : AddAccountView(model, addingSeveral, std::move(dismiss), std::move(bulkView), {}) {}

AddAccountView::AddAccountView(std::shared_ptr<AppModel> model, bool addingSeveral, std::function<void()> dismiss,
                               BulkViewFactory bulkView, AddAccountFlow::Services services)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      model_(std::move(model)),
      pending_(std::make_shared<PendingWebSignIn>()),
      dismiss_(std::move(dismiss)),
      bulkView_(std::move(bulkView)) {
  styleAddAccountSheet();
  // Only the discover service is tested. The shorter constructor passes empty services and so gets
  // the application's own; a caller that gives discover must fill in the others too, since nothing
  // is added to them. The application's services share the pending record, which lets the
  // destructor end their browser sign-in.
  if (!services.discover) services = addAccountServices(model_, discoveryEnvironment(), pending_);
  flow_ = AddAccountFlow::make(model_, addingSeveral, std::move(services));
  // Captures the bare view pointer, as the changed callback does, which is why the destructor has
  // to clear both.
  flow_->dismiss = [this] {
    if (dismiss_) dismiss_();
  };
  flow_->changed = [this] { draw(); };
  flow_->prefillFullName();
  // The sheet gives it its width (at most 520), the window's where that is narrower.

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
  header->set_margin_start(20);
  header->set_margin_end(20);
  header->set_margin_top(20);
  // The texts start empty here and are filled by the first draw at the end of the constructor.
  title_ = sheetLabel("", {"title-2"});
  subtitle_ = sheetLabel("", {"dim-label"});
  header->append(*title_);
  header->append(*subtitle_);
  append(*header);

  form_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  form_->set_margin(20);
  append(*form_);

  errorRow_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  errorRow_->set_margin_start(20);
  errorRow_->set_margin_end(20);
  errorRow_->set_margin_bottom(8);
  auto* errorIcon = decorativeIcon("dialog-warning-symbolic");
  errorIcon->set_valign(Gtk::Align::START);
  errorRow_->append(*errorIcon);
  error_ = sheetLabel("", {});
  error_->set_selectable(true);
  error_->set_hexpand(true);
  errorRow_->append(*error_);
  errorRow_->add_css_class("error");
  append(*errorRow_);

  auto* footer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  footer->set_margin(20);
  footer_ = footer;
  progress_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  spinner_ = Gtk::make_managed<Gtk::Spinner>();
  progress_->append(*spinner_);
  status_ = sheetLabel("", {"dim-label"});
  progress_->append(*status_);
  footer->append(*progress_);
  several_ = Gtk::make_managed<Gtk::Button>(localized("Add Multiple Accounts…"));
  several_->set_tooltip_text(localized("Paste several addresses, or take them from My Card in Contacts."));
  several_->signal_clicked().connect([this] { flow_->addSeveral(); });
  footer->append(*several_);
  // An empty box that takes the spare width, pushing Back, Cancel and the primary button to the
  // far end.
  auto* space = Gtk::make_managed<Gtk::Box>();
  space->set_hexpand(true);
  footer->append(*space);
  footerSpace_ = space;
  back_ = Gtk::make_managed<Gtk::Button>(localized("Back"));
  back_->signal_clicked().connect([this] { flow_->goBack(); });
  footer->append(*back_);
  cancel_ = Gtk::make_managed<Gtk::Button>(localized("Cancel"));
  cancel_->signal_clicked().connect([this] {
    if (dismiss_) dismiss_();
  });
  footer->append(*cancel_);
  primary_ = Gtk::make_managed<Gtk::Button>();
  primary_->add_css_class("suggested-action");
  primary_->signal_clicked().connect([this] { flow_->primary(); });
  footer->append(*primary_);
  append(*footer);

  // Comes last because drawing touches widgets from every section above, and their pointers are
  // null until they are made.
  draw();
}

AddAccountView::~AddAccountView() {
  // The flow's tasks hold it beyond the sheet: they must not reach back into the widgets.
  flow_->changed = nullptr;
  // Both callbacks are cleared before the cancel below, so whatever the ended sign-in sets off in
  // the flow finds no way back to this view.
  flow_->dismiss = nullptr;
  // A sign-in still waiting for the browser ends with the sheet.
  pending_->cancel();
}

// The widget chosen by the latest draw, or Cancel where the step named none, for instance a
// sign-in step whose web button is disabled.
Gtk::Widget& AddAccountView::initialFocus() {
  if (focus_) return *focus_;
  return *cancel_;
}

void AddAccountView::draw() {
  // Has to be tested first: drawBulk removes the header, form and footer, so the steps below must
  // not run after it.
  if (flow_->addingSeveral) {
    drawBulk();
    return;
  }
  drawHeader();
  drawForm();
  drawFooter();
  const auto& error = flow_->error;
  errorRow_->set_visible(error.has_value());
  error_->set_text(error.value_or(""));
  // Runs after the form is rebuilt and made sensitive again, as a widget in an insensitive form
  // cannot take the focus. Typing does not come through here, so it never moves the focus.
  if (focus_) focus_->grab_focus();
}

void AddAccountView::drawBulk() {
  // The flow may report changes while the bulk view is open. Without this check each one would
  // throw that view away, with whatever was entered in it, and build a new one.
  if (showingBulk_) return;
  showingBulk_ = true;
  while (auto* child = get_first_child()) remove(*child);
  // It pointed into the form just removed.
  focus_ = nullptr;
  std::function<void()> close = [this] {
    if (dismiss_) dismiss_();
  };
  // A missing factory and a factory that returns null are treated alike: both lead to the note
  // below.
  Gtk::Widget* bulk = bulkView_ ? bulkView_(model_, close) : nullptr;
  if (bulk) {
    append(*bulk);
    return;
  }
  // Without the bulk view a short note stands in, with a way out.
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
  box->set_margin(20);
  box->append(*sheetLabel(localized("Add Multiple Accounts"), {"title-2"}));
  box->append(
      *sheetLabel(localized("Adding several accounts at once comes in a later window of Pelwyn."), {"dim-label"}));
  auto* closeButton = Gtk::make_managed<Gtk::Button>(localized("Close"));
  closeButton->set_halign(Gtk::Align::END);
  closeButton->signal_clicked().connect(close);
  box->append(*closeButton);
  append(*box);
  focus_ = closeButton;
}

void AddAccountView::drawHeader() {
  title_->set_text(flow_->title());
  const auto subtitle = flow_->subtitle();
  subtitle_->set_text(subtitle);
  subtitle_->set_visible(!subtitle.empty());
}

void AddAccountView::drawForm() {
  while (auto* child = form_->get_first_child()) form_->remove(*child);
  // The old target was one of the children just removed. The step drawn next picks a new one or
  // leaves it null.
  focus_ = nullptr;
  switch (flow_->step) {
    case Step::provider:
      drawProviders();
      break;
    case Step::address:
      drawAddress();
      break;
    case Step::signIn:
      drawSignIn();
      break;
  }
  // The form takes no input while a lookup or sign-in runs.
  form_->set_sensitive(!flow_->isWorking);
}

void AddAccountView::drawProviders() {
  auto* list = sheetList(localized("Providers"));
  for (Choice choice : flow_->offeredChoices()) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->add_css_class("flat");
    // Clicking a provider does not move the focus to its button; the keyboard still can.
    button->set_focus_on_click(false);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    row->add_css_class("add-account-provider");
    auto* icon = decorativeIcon(AddAccountFlow::iconName(choice));
    icon->set_pixel_size(22);
    icon->set_size_request(28, -1);
    if (choice == Choice::other)
      icon->add_css_class("dim-label");
    else
      icon->add_css_class("add-account-tint-" + std::to_string(static_cast<int>(choice)));
    row->append(*icon);
    const std::string title = AddAccountFlow::title(choice);
    auto* text = sheetLabel(title, {choice == Choice::other ? "body" : "title-3"});
    text->set_hexpand(true);
    row->append(*text);
    auto* chevron = decorativeIcon("go-next-symbolic");
    chevron->add_css_class("dim-label");
    row->append(*chevron);
    button->set_child(*row);
    setAccessibleLabel(*button, title);
    button->signal_clicked().connect([this, choice] { flow_->choose(choice); });
    appendRow(*list, *button, title);
    // The first provider offered takes the focus, so the list can be used from the keyboard at
    // once.
    if (!focus_) focus_ = button;
  }
  form_->append(*list);
}

// Builds a titled row whose entry edits `field` in place. The handler keeps the reference, so
// `field` must live as long as the entry; callers pass members of the flow, which this view holds.
Gtk::Entry* AddAccountView::entryRow(Gtk::ListBox& list, const std::string& title, const std::string& prompt,
                                     std::string& field) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  row->set_margin(6);
  row->set_margin_start(12);
  auto* name = sheetLabel(title);
  name->set_size_request(120, -1);
  row->append(*name);
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_hexpand(true);
  entry->set_placeholder_text(prompt);
  // Set before the handler is connected, so filling in the stored text does not count as typing.
  entry->set_text(field);
  setAccessibleLabel(*entry, title);
  entry->signal_changed().connect([this, entry, &field] {
    field = entry->get_text();
    // The footer alone is refreshed, since the primary button's state may depend on the text. A
    // full draw would destroy this entry at each keystroke, losing the cursor position.
    drawFooter();
  });
  row->append(*entry);
  appendRow(list, *row, title);
  return entry;
}

Gtk::PasswordEntry* AddAccountView::passwordField(const std::string& placeholder) {
  auto* password = Gtk::make_managed<Gtk::PasswordEntry>();
  password->set_show_peek_icon(false);
  password->set_hexpand(true);
  g_object_set(password->gobj(), "placeholder-text", placeholder.c_str(), nullptr);
  // The password lives in the flow, so what was typed comes back when the form is rebuilt. As in
  // entryRow, it is set before the handler is connected.
  password->set_text(flow_->password);
  setAccessibleLabel(*password, localized("Password"));
  password->signal_changed().connect([this, password] {
    flow_->password = password->get_text();
    drawFooter();
  });
  // Connected through the C interface: the plus turns the captureless lambda into a plain function
  // pointer, and the view comes in as the user data.
  g_signal_connect(password->gobj(), "activate", G_CALLBACK(+[](GtkPasswordEntry*, gpointer self) {
                     static_cast<AddAccountView*>(self)->flow_->primary();
                   }),
                   this);
  return password;
}

void AddAccountView::drawAddress() {
  auto* list = sheetList(localized("Account"));
  auto* name = entryRow(*list, localized("Name"), localized("First and last name"), flow_->fullName);
  name->set_input_purpose(Gtk::InputPurpose::NAME);
  auto* email = entryRow(*list, localized("Email Address"), AddAccountFlow::samplePrompt(flow_->choice), flow_->email);
  email->set_input_purpose(Gtk::InputPurpose::EMAIL);
  email->signal_activate().connect([this] { flow_->primary(); });
  auto* description = entryRow(*list, localized("Description"), flow_->descriptionPlaceholder(), flow_->accountName);
  // This is the entry's second changed handler. The one from entryRow was connected earlier and
  // runs first, so the flow already holds the new address when the placeholder is worked out from
  // it.
  email->signal_changed().connect(
      [this, description] { description->set_placeholder_text(flow_->descriptionPlaceholder()); });
  form_->append(*list);
  // With the name already filled in, the focus goes on to the address, the next thing to type.
  focus_ = flow_->fullName.empty() ? name : email;
  // Providers that sign in through the browser get no password row at this step.
  if (!flow_->isOAuthChoice()) {
    appendPasswordRow(*list, *passwordField(localized("Required")));
    if (auto hint = flow_->passwordHint()) {
      auto* text = sheetLabel(*hint, {"caption", "dim-label"});
      text->set_margin_top(-6);
      form_->append(*text);
    }
  }
  auto* calendars = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
  auto* choices = sheetList(localized("Calendars"));
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  line->set_margin(8);
  line->set_margin_start(12);
  const std::string calendarsTitle = localized("Also add this account's calendars");
  auto* text = sheetLabel(calendarsTitle);
  text->set_hexpand(true);
  line->append(*text);
  auto* toggle = Gtk::make_managed<Gtk::Switch>();
  toggle->set_valign(Gtk::Align::CENTER);
  toggle->set_active(flow_->addCalendars());
  setAccessibleLabel(*toggle, calendarsTitle);
  // Goes through the flow's setter and draws nothing, as no other part of the form shows this
  // choice.
  toggle->property_active().signal_changed().connect([this, toggle] { flow_->setAddCalendars(toggle->get_active()); });
  line->append(*toggle);
  appendRow(*choices, *line, calendarsTitle);
  calendars->append(*choices);
  calendars->append(*sheetLabel(localized("Skipped if they're already on this computer."), {"caption", "dim-label"}));
  form_->append(*calendars);
}

// Builds one server line whose three controls write straight into the referenced host, port and
// security. As with entryRow, those must outlive the row; drawSignIn passes the flow's IMAP and
// SMTP members.
Gtk::Box* AddAccountView::serverRow(const std::string& title, std::string& host, std::int64_t& port,
                                    ConnectionSecurity& security) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  row->set_margin(6);
  row->set_margin_start(12);
  auto* name = sheetLabel(title);
  name->set_size_request(120, -1);
  row->append(*name);
  auto* server = Gtk::make_managed<Gtk::Entry>();
  server->set_hexpand(true);
  server->set_text(host);
  setAccessibleLabel(*server, title + " " + localized("Server"));
  server->signal_changed().connect([this, server, &host] {
    host = server->get_text();
    drawFooter();
  });
  row->append(*server);
  // A whole number without digit grouping; what is not one leaves the port as it was.
  auto* portField = Gtk::make_managed<Gtk::Entry>();
  portField->set_text(std::to_string(port));
  // Only a hint for on-screen keyboards. Letters can still be typed or pasted, so the handler
  // below checks the text itself.
  portField->set_input_purpose(Gtk::InputPurpose::DIGITS);
  // Also bounds the conversion below: five digits reach 99999 at most, so it cannot overflow.
  portField->set_max_length(5);
  portField->set_width_chars(5);
  portField->set_max_width_chars(5);
  portField->set_hexpand(false);
  setAccessibleLabel(*portField, title + " " + localized("Port"));
  portField->signal_changed().connect([portField, &port] {
    const std::string text = portField->get_text();
    // An empty text would make the conversion throw, so it is turned away here together with
    // anything holding a non-digit, such as "-1" or "99a".
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return;
    const long value = std::stol(text);
    // With 993 stored, an entry of "0" or "70000" falls outside the range and the port remains
    // 993, though the field shows the new text.
    if (value >= 1 && value <= 65535) port = value;
  });
  row->append(*portField);
  std::vector<Glib::ustring> titles;
  for (const char* t : securityChoiceTitles) titles.push_back(localized(t));
  auto* picker = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(titles));
  // Selected before the handler is connected, so showing the stored security does not write it
  // back.
  picker->set_selected(securityChoiceIndex(security));
  nameDropDown(*picker, title + " " + localized("Security"));
  // The port stays as it is: it never follows the security.
  picker->property_selected().signal_changed().connect(
      [picker, &security] { security = securityChoiceAt(picker->get_selected()); });
  row->append(*picker);
  return row;
}

void AddAccountView::drawSignIn() {
  // Without found settings the form stays empty and no focus is chosen.
  if (!flow_->settings) return;
  auto* list = sheetList(localized("Account"));
  auto* emailRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  emailRow->set_margin(12);
  emailRow->append(*sheetLabel(localized("Email")));
  auto* email = sheetLabel(flow_->email, {"dim-label"});
  email->set_hexpand(true);
  email->set_xalign(1);
  email->set_selectable(true);
  emailRow->append(*email);
  appendRow(*list, *emailRow, localized("Email"));
  form_->append(*list);

  if (flow_->showsWebSignIn()) {
    const auto offer = flow_->webSignInOffer();
    auto* block = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    auto* button = Gtk::make_managed<Gtk::Button>();
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    content->set_halign(Gtk::Align::CENTER);
    content->append(*decorativeIcon("dialog-password-symbolic"));
    content->append(*Gtk::make_managed<Gtk::Label>(offer.buttonTitle));
    button->set_child(*content);
    setAccessibleLabel(*button, offer.buttonTitle);
    button->add_css_class("pill");
    button->set_hexpand(true);
    // The button needs both an open offer and an idle flow. Its state is fixed here and follows
    // the flow only through the next full draw.
    button->set_sensitive(offer.isOpen && !flow_->isWorking);
    button->signal_clicked().connect([this] { flow_->startWebSignIn(); });
    block->append(*button);
    block->append(*sheetLabel(offer.caption, {"caption", "dim-label"}));
    if (offer.offersAppPassword) {
      auto* instead = Gtk::make_managed<Gtk::Button>(localized("Use an app password instead"));
      instead->add_css_class("link");
      instead->set_halign(Gtk::Align::START);
      instead->signal_clicked().connect([this] { flow_->chooseAppPassword(); });
      block->append(*instead);
    }
    form_->append(*block);
    // A disabled button cannot take the focus, so none is recorded and draw leaves the focus
    // alone.
    focus_ = button->get_sensitive() ? static_cast<Gtk::Widget*>(button) : nullptr;
  } else {
    auto* passwords = sheetList(localized("Password"));
    auto* password = passwordField(flow_->passwordPrompt());
    appendPasswordRow(*passwords, *password);
    auto* block = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    block->append(*passwords);
    // The help row appears only when the flow has help to give for this account.
    if (auto help = flow_->passwordHelp()) block->append(*passwordHelpRow(*help));
    form_->append(*block);
    focus_ = password;
  }

  // Servers found outside the address's domain are shown before anything goes to them.
  if (auto note = flow_->serverCheckNote()) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    line->add_css_class("warning");
    line->append(*decorativeIcon("dialog-warning-symbolic"));
    auto* text = sheetLabel(*note);
    text->set_hexpand(true);
    line->append(*text);
    form_->append(*line);
  }

  auto* expander = Gtk::make_managed<Gtk::Expander>(localized("Server settings"));
  setAccessibleLabel(*expander, localized("Server settings"));
  // Whether the section is open is kept in the flow, so a redraw, say after a failed sign-in,
  // leaves it as the user had it.
  expander->set_expanded(flow_->showServerSettings);
  expander->property_expanded().signal_changed().connect(
      [this, expander] { flow_->showServerSettings = expander->get_expanded(); });
  auto* servers = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  servers->set_margin_top(6);
  auto* rows = sheetList(localized("Server settings"));
  // Leaves focus_ alone: the password field or web button chosen above keeps the focus, not the
  // server fields.
  entryRow(*rows, localized("User name"), "", flow_->username);
  appendRow(*rows, *serverRow(localized("Incoming (IMAP)"), flow_->imapHost, flow_->imapPort, flow_->imapSecurity),
            localized("Incoming (IMAP)"));
  appendRow(*rows, *serverRow(localized("Outgoing (SMTP)"), flow_->smtpHost, flow_->smtpPort, flow_->smtpSecurity),
            localized("Outgoing (SMTP)"));
  servers->append(*rows);
  servers->append(*sheetLabel(flow_->foundVia(), {"caption", "dim-label"}));
  expander->set_child(*servers);
  form_->append(*expander);
}

void AddAccountView::setNarrow(bool narrow) {
  // As narrow as a phone, the buttons stand one above the other across the sheet.
  footer_->set_orientation(narrow ? Gtk::Orientation::VERTICAL : Gtk::Orientation::HORIZONTAL);
  footer_->set_margin(narrow ? 12 : 20);
  // The spacer only has a use in a horizontal footer. Stacked, it would still count as a child and
  // add a gap between the buttons.
  footerSpace_->set_visible(!narrow);
}

// Changes the existing buttons and builds nothing, which makes it cheap enough to run at each
// keystroke and harmless to the entry being typed in.
void AddAccountView::drawFooter() {
  const bool working = flow_->isWorking;
  progress_->set_visible(working);
  if (working) {
    status_->set_text(flow_->statusText());
    spinner_->start();
  } else {
    spinner_->stop();
  }
  several_->set_visible(flow_->showsAddMultiple());
  back_->set_visible(flow_->showsBack());
  // No title means that the step has no primary action, and the button is hidden. The empty label
  // only gives the hidden button a value.
  const auto primary = flow_->primaryTitle();
  primary_->set_visible(primary.has_value());
  primary_->set_label(primary.value_or(""));
  primary_->set_sensitive(flow_->primaryEnabled());
}

}  // namespace kestovar
