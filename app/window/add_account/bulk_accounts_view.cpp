/*
 * Draws the two phases of adding several accounts, first entering addresses and then one row per
 * address, as a view over a shared BulkAccounts state. build() creates the fixed widgets of both
 * phases once, and draw() copies the state into them, shows the phase that applies and makes a row
 * the first time its id turns up. User input goes the other way: signal handlers write to the
 * state or start a coroutine on it, and the result comes back through draw(). While draw() runs,
 * drawing_ is set so that text it puts into a field is not taken for typing. Coroutines own the
 * state through a shared pointer, so they can outlive the view.
 */
#include "app/window/add_account/bulk_accounts_view.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/model/app_model.hpp"
#include "app/model/main_task.hpp"
#include "app/window/add_account/oauth_browser.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::localized;
using RowState = BulkAccounts::Row::State;

namespace {

// The label is managed, so it belongs to the container it is appended to and must not be deleted
// by hand.
Gtk::Label* bulkLabel(const std::string& text, std::initializer_list<const char*> classes = {}) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->set_wrap(true);
  for (const char* c : classes) label->add_css_class(c);
  return label;
}

// Leaves exactly one class of a group on the widget, or none when `on` is null. With {dim-label,
// success, warning} and "success", it removes dim-label and warning and then adds success. Classes
// outside `all` are left alone.
void setClasses(Gtk::Widget& widget, std::initializer_list<const char*> all, const char* on) {
  for (const char* c : all)
    if (!on || std::string_view(c) != on) widget.remove_css_class(c);
  if (on) widget.add_css_class(on);
}

// Carries both arguments of the sign-in callback through one MainTask. Either member may be empty,
// and the coroutine that awaits it looks at the failure first.
struct SignInOutcome {
  std::optional<quenvale::OAuthTokens> tokens;
  std::exception_ptr failure;
  // Two outcomes never count as equal, not even copies of the same one, so no comparison can take
  // a new outcome for a repeat.
  bool operator==(const SignInOutcome&) const { return false; }
};

}  // namespace

BulkAccounts::Services BulkAddAccountsView::systemServices(const std::shared_ptr<AppModel>& model) {
  BulkAccounts::Services services;
  services.discover = BulkAccounts::systemDiscovery();
  services.ownCard = BulkAccounts::systemOwnCard(model->contactBook);
  // The sign-in closure keeps this plain pointer and not the model, so the main context has to
  // outlive the services.
  MainContext* main = model->environment().main;
  services.webSignIn = [main](quenvale::OAuthProvider provider,
                              std::string hint) -> asio::awaitable<std::optional<quenvale::OAuthTokens>> {
    // Looked up at each sign-in and not once up front, because the installed instance can come and
    // go while the services exist.
    auto* signIns = BrowserSignIns::installed();
    if (!signIns) throw std::runtime_error(localized("Signing in on the web isn’t available."));
    // Shared because the callback and this coroutine each need it, and either may be finished with
    // it first.
    auto outcome = std::make_shared<MainTask<SignInOutcome>>(*main);
    // The wait that start() returns is not kept here. The sign-in's own thread holds it until the
    // browser answers, the page fails to open or BrowserSignIns is destroyed.
    signIns->start(provider, hint, [outcome](std::optional<quenvale::OAuthTokens> tokens, std::exception_ptr failure) {
      outcome->finish({std::move(tokens), failure});
    });
    SignInOutcome result = co_await outcome->result();
    // Rethrown to find its type: a cancelled sign-in becomes an empty result, while any other
    // exception passes the catch and reaches whoever awaits webSignIn.
    if (result.failure) {
      try {
        std::rethrow_exception(result.failure);
      } catch (const SignInCancelled&) {
        co_return std::nullopt;
      }
    }
    co_return result.tokens;
  };
  return services;
}

// The model is copied and not moved, because systemServices(model) reads it in the same argument
// list and the order in which arguments are evaluated is not fixed.
BulkAddAccountsView::BulkAddAccountsView(std::shared_ptr<AppModel> model, std::function<void()> onClose)
    : BulkAddAccountsView(model, std::move(onClose), systemServices(model)) {}

BulkAddAccountsView::BulkAddAccountsView(std::shared_ptr<AppModel> model, std::function<void()> onClose,
                                         BulkAccounts::Services services)
    : Gtk::Box(Gtk::Orientation::VERTICAL), model_(std::move(model)), onClose_(std::move(onClose)) {
  // The constructor's `model` has been moved from by now, so everything from here on uses model_.
  bulk_ = BulkAccounts::make(model_, std::move(services));
  // Comes before build(), which copies the name into its entry.
  bulk_->prefillName();
  build();
  // Comes last because draw() dereferences the widgets that build() creates. watch_ is also the
  // last member declared, so it is destroyed first, while the state and the row map that draw()
  // uses still exist.
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
}

BulkAddAccountsView::~BulkAddAccountsView() { *alive_ = false; }

// Once the addresses are listed the entry fields are hidden and cannot take the focus, so Done
// gets it.
Gtk::Widget& BulkAddAccountsView::initialFocus() {
  if (bulk_->listed.peek()) return *done_;
  if (!bulk_->fullName.peek().empty()) return *addresses_;
  return *name_;
}

// The work must own what it uses, so callers capture a copy of bulk_ and not `this`. The detached
// token drops the coroutine's result and any exception it ends with, so an outcome can be shown
// only by way of the state.
void BulkAddAccountsView::start(std::function<asio::awaitable<void>()> work) {
  // Work goes on when the sheet closes: its results go to rows no longer shown.
  asio::co_spawn(asio::any_io_executor(model_->executor()), std::move(work), asio::detached);
}

// Runs once, from the constructor. The widgets of both phases are created here side by side, and
// draw() later switches their visibility, so text typed in one phase is not lost with its widget.
void BulkAddAccountsView::build() {
  set_size_request(560, -1);

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
  header->set_margin_start(20);
  header->set_margin_end(20);
  header->set_margin_top(20);
  header->append(*bulkLabel(localized("Add Multiple Accounts"), {"title-2"}));
  subtitle_ = bulkLabel("", {"dim-label"});
  header->append(*subtitle_);
  append(*header);

  // Entering: the name and the list of addresses.
  entering_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
  entering_->set_margin(20);
  name_ = Gtk::make_managed<Gtk::Entry>();
  name_->set_placeholder_text(localized("First and last name"));
  setAccessibleLabel(*name_, localized("Name"));
  name_->set_text(bulk_->fullName.peek());
  // Without the drawing_ test, a set_text() from draw() would write to the state in the middle of
  // reading it.
  name_->signal_changed().connect([this] {
    if (!drawing_) bulk_->fullName = std::string(name_->get_text());
  });
  // An insensitive Continue means there is no usable address list yet, so Return in the name field
  // then does nothing.
  name_->signal_activate().connect([this] {
    if (continue_->get_sensitive()) continue_->activate();
  });
  entering_->append(*name_);

  addresses_ = Gtk::make_managed<Gtk::TextView>();
  addresses_->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  addresses_->set_top_margin(6);
  addresses_->set_left_margin(6);
  addresses_->set_right_margin(6);
  // Tab moves the focus on to the next control and is not typed into the list, which keeps the
  // sheet usable from the keyboard.
  addresses_->set_accepts_tab(false);
  setAccessibleLabel(*addresses_, localized("Email addresses"));
  // Replacing a buffer's text deletes the old text and then inserts the new, with a change signal
  // for each. Without the drawing_ test, the empty text in between would be stored as the user's
  // input.
  addresses_->get_buffer()->signal_changed().connect([this] {
    if (!drawing_) bulk_->text = std::string(addresses_->get_buffer()->get_text());
  });
  // Gtk::TextView has no placeholder of its own, so a label is laid over the scroller and draw()
  // shows it while the text is empty.
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_min_content_height(160);
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller->set_child(*addresses_);
  scroller->add_css_class("card");
  overlay->set_child(*scroller);
  placeholder_ = bulkLabel("ana@gmail.com\nana@icloud.com\nana.lind@company.example", {"dim-label"});
  placeholder_->set_wrap(false);
  placeholder_->set_halign(Gtk::Align::START);
  placeholder_->set_valign(Gtk::Align::START);
  placeholder_->set_margin_top(7);
  placeholder_->set_margin_start(11);
  // Clicks pass through the label to the text view beneath, which would otherwise not get the
  // focus when clicked on the sample lines.
  placeholder_->set_can_target(false);
  placeholder_->set_opacity(0.6);
  // The sample addresses are only a visual hint, and a screen reader could read them out as
  // content.
  hideFromAccessibility(*placeholder_);
  overlay->add_overlay(*placeholder_);
  entering_->append(*overlay);

  auto* fill = Gtk::make_managed<Gtk::Button>(localized("Fill from My Card in Contacts"));
  fill->add_css_class("link");
  fill->set_halign(Gtk::Align::START);
  fill->signal_clicked().connect([this] { bulk_->fillFromMyCard(); });
  entering_->append(*fill);
  tooMany_ = bulkLabel("", {"error"});
  entering_->append(*tooMany_);
  append(*entering_);

  // Listed: one line per new address.
  listedScroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
  listedScroller_->set_min_content_height(260);
  listedScroller_->set_max_content_height(420);
  // The list grows with its rows from 260 up to 420 pixels and scrolls beyond that.
  listedScroller_->set_propagate_natural_height(true);
  listedScroller_->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  listedScroller_->set_margin(20);
  rowList_ = Gtk::make_managed<Gtk::ListBox>();
  rowList_->add_css_class("boxed-list");
  // The rows are only containers for their own buttons and fields, so selecting one would have no
  // meaning.
  rowList_->set_selection_mode(Gtk::SelectionMode::NONE);
  setAccessibleLabel(*rowList_, localized("Accounts to add"));
  listedScroller_->set_child(*rowList_);
  nameScroller(*listedScroller_, localized("Accounts to add"), false);
  append(*listedScroller_);

  note_ = bulkLabel("", {"dim-label"});
  note_->set_margin_start(20);
  note_->set_margin_end(20);
  note_->set_margin_bottom(8);
  // Selectable so that the user can copy the text of the note.
  note_->set_selectable(true);
  append(*note_);

  auto* footer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  footer->set_margin(20);
  // Both button rows share the footer, and draw() shows one at a time.
  enteringButtons_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  enteringButtons_->set_hexpand(true);
  auto* space = Gtk::make_managed<Gtk::Box>();
  space->set_hexpand(true);
  enteringButtons_->append(*space);
  auto* cancel = Gtk::make_managed<Gtk::Button>(localized("Cancel"));
  cancel->signal_clicked().connect([this] {
    if (onClose_) onClose_();
  });
  enteringButtons_->append(*cancel);
  continue_ = Gtk::make_managed<Gtk::Button>(localized("Continue"));
  continue_->add_css_class("suggested-action");
  continue_->signal_clicked().connect([this] {
    // Asked again here because the button's sensitivity is only as fresh as the last draw().
    if (!bulk_->canContinue()) return;
    // The coroutine captures this copy, which keeps the state alive if the sheet closes while
    // addresses are still being looked up.
    auto bulk = bulk_;
    start([bulk]() -> asio::awaitable<void> { co_await bulk->listAddresses(); });
  });
  enteringButtons_->append(*continue_);
  footer->append(*enteringButtons_);

  listedButtons_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  listedButtons_->set_hexpand(true);
  count_ = bulkLabel("", {"dim-label"});
  count_->set_hexpand(true);
  count_->set_valign(Gtk::Align::CENTER);
  listedButtons_->append(*count_);
  addAll_ = Gtk::make_managed<Gtk::Button>(localized("Add All With Passwords"));
  addAll_->signal_clicked().connect([this] {
    auto bulk = bulk_;
    start([bulk]() -> asio::awaitable<void> { co_await bulk->addAllWithPasswords(); });
  });
  listedButtons_->append(*addAll_);
  done_ = Gtk::make_managed<Gtk::Button>(localized("Done"));
  done_->add_css_class("suggested-action");
  done_->signal_clicked().connect([this] {
    if (onClose_) onClose_();
  });
  listedButtons_->append(*done_);
  footer->append(*listedButtons_);
  append(*footer);

  // Return is the default button of the phase (Continue, then Done) where no control took it;
  // in the address list it starts a new line.
  auto keys = Gtk::EventControllerKey::create();
  // The controller sits on the whole view in the default bubble phase, so the focused child sees a
  // key first and only what it leaves over arrives here.
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) {
        // Only Control and Alt rule a key out. Shift+Return and the keypad's Enter count as plain
        // Return.
        if ((keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter) ||
            (state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK)) != Gdk::ModifierType{})
          return false;
        if (!bulk_->listed.peek()) {
          if (continue_->get_sensitive()) continue_->activate();
        } else if (onClose_) {
          onClose_();
        }
        // Return is consumed even when Continue is insensitive, so it does not travel on to the
        // enclosing window.
        return true;
      },
      false);
  add_controller(keys);
}

// Builds a row with every control it could ever need and appends it to the list. drawRow() then
// decides which are visible, so a row changes state without being rebuilt.
BulkAddAccountsView::RowWidgets BulkAddAccountsView::makeRow(const BulkAccounts::Row& row) {
  RowWidgets w;
  // Handlers keep the id and not the row, because the reference comes from a vector in the state
  // that may change after this call.
  const std::uint64_t id = row.id;
  w.line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
  w.line->set_margin(10);
  auto* signBox = Gtk::make_managed<Gtk::Box>();
  // A fixed width keeps the texts of all rows aligned, whether a spinner or an icon is showing.
  signBox->set_size_request(18, -1);
  signBox->set_valign(Gtk::Align::CENTER);
  w.spinner = Gtk::make_managed<Gtk::Spinner>();
  w.sign = Gtk::make_managed<Gtk::Image>();
  hideFromAccessibility(*w.sign);
  signBox->append(*w.spinner);
  signBox->append(*w.sign);
  w.line->append(*signBox);

  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  texts->set_hexpand(true);
  texts->set_valign(Gtk::Align::CENTER);
  auto* email = bulkLabel(row.email);
  // A long address is cut off with an ellipsis so that it does not wrap or push the controls
  // aside.
  email->set_wrap(false);
  email->set_ellipsize(Pango::EllipsizeMode::END);
  texts->append(*email);
  auto* summaryLine = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  w.summary = bulkLabel("", {"caption", "dim-label"});
  summaryLine->append(*w.summary);
  w.appPassword = Gtk::make_managed<Gtk::LinkButton>("", localized("Create App Password"));
  w.appPassword->add_css_class("caption");
  w.appPassword->set_has_frame(false);
  summaryLine->append(*w.appPassword);
  texts->append(*summaryLine);
  w.failure = bulkLabel("", {"caption", "error"});
  w.failure->set_lines(3);
  w.failure->set_ellipsize(Pango::EllipsizeMode::END);
  texts->append(*w.failure);
  w.servers = bulkLabel("", {"caption", "warning"});
  w.servers->set_selectable(true);
  texts->append(*w.servers);
  w.line->append(*texts);

  auto* controls = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  controls->set_valign(Gtk::Align::CENTER);
  controls->set_margin_start(8);
  w.accept = Gtk::make_managed<Gtk::Button>(localized("Use These Servers"));
  // The button's label is the same in each row, so the address tells a screen reader which account
  // it belongs to.
  setAccessibleDescription(*w.accept, row.email);
  w.accept->signal_clicked().connect([this, id] { bulk_->acceptServers(id); });
  controls->append(*w.accept);
  w.password = Gtk::make_managed<Gtk::PasswordEntry>();
  w.password->set_show_peek_icon(true);
  w.password->set_size_request(170, -1);
  g_object_set(w.password->gobj(), "placeholder-text", localized("Password").c_str(), nullptr);
  setAccessibleLabel(*w.password, localized("Password for ") + row.email);
  // The widget pointer is captured on its own because `w` is a local that is copied into the map
  // when this method returns.
  auto* entry = w.password;
  w.password->signal_changed().connect([this, id, entry] {
    if (!drawing_) bulk_->setPassword(id, std::string(entry->get_text()));
  });
  // Shared by Return in the password field and by the Add button, so both start the same work.
  auto addOne = [this, id] {
    auto bulk = bulk_;
    start([bulk, id]() -> asio::awaitable<void> { co_await bulk->addWithPassword(id); });
  };
  // Connected through the C API, with a std::function on the heap as the signal's data. The second
  // callback deletes it when the connection goes away with the widget, so nothing else may free
  // it.
  g_signal_connect_data(
      w.password->gobj(), "activate",
      G_CALLBACK(+[](GtkPasswordEntry*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
      new std::function<void()>(addOne),
      +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
  controls->append(*w.password);
  w.add = Gtk::make_managed<Gtk::Button>(localized("Add"));
  setAccessibleDescription(*w.add, row.email);
  w.add->signal_clicked().connect(addOne);
  controls->append(*w.add);
  w.signIn = Gtk::make_managed<Gtk::Button>(localized("Sign In…"));
  setAccessibleDescription(*w.signIn, row.email);
  w.signIn->signal_clicked().connect([this, id] {
    auto bulk = bulk_;
    start([bulk, id]() -> asio::awaitable<void> { co_await bulk->signIn(id); });
  });
  controls->append(*w.signIn);
  w.line->append(*controls);

  auto* listRow = Gtk::make_managed<Gtk::ListBoxRow>();
  // Clicks are meant for the controls inside, so the row itself does not react as if it were a
  // button.
  listRow->set_activatable(false);
  listRow->set_child(*w.line);
  setAccessibleLabel(*listRow, row.email);
  rowList_->append(*listRow);
  return w;
}

// Called only from draw(), with drawing_ set. It sets the visibility of each changing widget on
// every call, so a row can go from any state to any other.
void BulkAddAccountsView::drawRow(const BulkAccounts::Row& row, RowWidgets& w) {
  // These two states show the spinner in place of the icon, which is why the chain below has no
  // icon for them.
  const bool busy = row.state == RowState::lookingUp || row.state == RowState::adding;
  w.spinner->set_visible(busy);
  w.spinner->set_spinning(busy);
  w.sign->set_visible(!busy);
  static const std::initializer_list<const char*> tints = {"dim-label", "success", "warning"};
  if (row.state == RowState::ready) {
    w.sign->set_from_icon_name("radio-symbolic");
    setClasses(*w.sign, tints, "dim-label");
  } else if (row.state == RowState::added) {
    w.sign->set_from_icon_name("emblem-ok-symbolic");
    setClasses(*w.sign, tints, "success");
  } else if (row.state == RowState::failed) {
    w.sign->set_from_icon_name("dialog-warning-symbolic");
    setClasses(*w.sign, tints, "warning");
  }

  const bool failed = row.state == RowState::failed;
  // A failed row shows its failure text in place of the server summary, even when its settings are
  // known.
  const bool summaryShown = !failed && row.settings.has_value();
  w.summary->set_visible(summaryShown);
  if (row.settings) w.summary->set_text(serverSummary(*row.settings, row.email));
  // Stays empty for a row without settings or with web sign-in. The link is hidden then and keeps
  // its previous address.
  const std::string page =
      row.settings && !bulk_->usesWebSignIn(row) ? appPasswordPage(row.email, row.settings->provider) : std::string();
  w.appPassword->set_visible(summaryShown && !page.empty());
  if (!page.empty()) w.appPassword->set_uri(page);
  w.failure->set_visible(failed);
  w.failure->set_text(row.failure);

  const bool controls = bulk_->offersControls(row);
  // From here at most one set of controls is chosen: accepting servers comes first, then web
  // sign-in, then password. With controls true, awaiting false and web true, only Sign In shows;
  // with controls false, none do.
  const bool awaiting = controls && bulk_->awaitsAcceptance(row);
  w.servers->set_visible(awaiting);
  // The text reads row.settings directly, so awaitsAcceptance() may hold only for rows that have
  // settings.
  if (awaiting)
    w.servers->set_text(
        quenvale::localizedFormat("Its servers are not at %1$s: %2$s, %3$s.",
                                  {serverSummary({}, row.email), row.settings->imapHost, row.settings->smtpHost}));
  w.accept->set_visible(awaiting);
  const bool web = controls && !awaiting && bulk_->usesWebSignIn(row);
  const bool password = controls && !awaiting && !web;
  w.signIn->set_visible(web);
  w.password->set_visible(password);
  w.add->set_visible(password);
  w.add->set_sensitive(!row.password.empty());
  // Written only when different, because setting the text on each draw would move the cursor while
  // the user types.
  if (std::string(w.password->get_text()) != row.password) w.password->set_text(row.password);
}

// Runs whenever the watch calls for it, so it must give the same picture when repeated and must
// not change the state.
void BulkAddAccountsView::draw() {
  // Stays set until the last line, covering the rows too. Returning early in between would leave
  // the handlers deaf to the user's typing.
  drawing_ = true;
  const bool listed = bulk_->listed.get();
  subtitle_->set_text(listed ? localized("Enter each password, or sign in with Google or Microsoft. Gmail, iCloud "
                                         "and Yahoo need an app password.")
                             : localized("Paste your email addresses, one per line, or take them from My Card in "
                                         "Contacts."));
  entering_->set_visible(!listed);
  enteringButtons_->set_visible(!listed);
  listedScroller_->set_visible(listed);
  listedButtons_->set_visible(listed);

  const std::string& text = bulk_->text.get();
  // An unchanged buffer is left alone, which keeps the cursor and selection in place while the
  // user's own edits come back through the state.
  if (std::string(addresses_->get_buffer()->get_text()) != text) addresses_->get_buffer()->set_text(text);
  placeholder_->set_visible(text.empty());
  const std::string& name = bulk_->fullName.get();
  if (std::string(name_->get_text()) != name) name_->set_text(name);
  const auto list = bulk_->addresses();
  // An empty list and one that is too long both block Continue, but only the second gets an
  // explanation.
  continue_->set_sensitive(!list.addresses.empty() && !list.tooMany);
  tooMany_->set_visible(list.tooMany);
  if (list.tooMany) tooMany_->set_text(tooManyAddressesText());

  const auto& note = bulk_->note.get();
  note_->set_visible(note.has_value());
  note_->set_text(note.value_or(""));

  const auto& rows = bulk_->rows.get();
  for (const auto& row : rows) {
    auto it = rowWidgets_.find(row.id);
    // A known id reuses its widgets, so a password field keeps its focus across draws. New rows go
    // to the end of the list in the order they are first seen.
    if (it == rowWidgets_.end()) it = rowWidgets_.emplace(row.id, makeRow(row)).first;
    drawRow(row, it->second);
  }
  // With two of five rows added this reads "2 of 5 added". The casts match the %lld placeholders.
  count_->set_text(quenvale::localizedNumbers(
      "%lld of %lld added", {static_cast<long long>(bulk_->addedCount()), static_cast<long long>(rows.size())}));
  addAll_->set_sensitive(bulk_->canAddAllWithPasswords());
  drawing_ = false;
}

}  // namespace kestovar
