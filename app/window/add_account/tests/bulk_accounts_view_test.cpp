// The view for adding several accounts, on a display: a pasted list becomes one line per new
// address; a password typed into a line stays there, in the same field, while other lines change;
// servers at another domain show their host names and ask to be accepted before the password
// field appears; an add counts in the footer. Saves its two phases as pictures (PELWYN_SHOTS).
#include <gtest/gtest.h>

#include <gtkmm/init.h>

#include <functional>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/window/add_account/bulk_accounts_view.hpp"
#include "app/window/tests/display_support.hpp"
#include "app/window/shell/application.hpp"
#include "core/accounts/secret_backend.hpp"

namespace kestovar::testing {
namespace bulk_accounts_view_test {

using namespace display;

// Stands in for the mail server: each call finishes at once without throwing, so a password login
// counts as accepted. The password is kept, which lets the test check what was sent and how often.
class AcceptingServer : public MailServerService {
 public:
  asio::awaitable<void> checkLogin(quenvale::Account, std::string password) override {
    passwords.push_back(password);
    co_return;
  }
  asio::awaitable<void> checkLogin(quenvale::Account, quenvale::OAuthTokens) override { co_return; }
  asio::awaitable<void> syncAfterCurrent(quenvale::Account) override { co_return; }
  asio::awaitable<void> updatePassword(std::string, quenvale::Account) override { co_return; }
  asio::awaitable<void> updateTokens(quenvale::OAuthTokens, quenvale::Account) override { co_return; }
  asio::awaitable<bool> backfill(quenvale::Account, std::int64_t) override { co_return false; }
  asio::awaitable<void> send(quenvale::OutgoingMessage) override { co_return; }
  asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage,
                                                         std::optional<std::int64_t>) override {
    co_return std::nullopt;
  }
  asio::awaitable<void> deleteDraft(std::int64_t, std::int64_t) override { co_return; }
  asio::awaitable<void> syncMailboxNow(quenvale::Mailbox, quenvale::Account) override { co_return; }
  std::vector<std::string> passwords;
};

// Does nothing unless the folder is set in the environment, so an ordinary run writes no files.
void picture(Gtk::Window& window, const char* name) {
  const char* folder = std::getenv("PELWYN_SHOTS");
  if (!folder) return;
  // The window's picture is that of its last frame: a few frames drawn with what is shown now.
  int frames = 0;
  window.queue_draw();
  // Returning true keeps the callback, so it counts frames 1 and 2 and drops itself at 3. It
  // writes to a local by reference, which is why the wait below is for the same count.
  window.add_tick_callback([&frames](const Glib::RefPtr<Gdk::FrameClock>&) { return ++frames < 3; });
  spinUntil([&] { return frames >= 3; });
  EXPECT_TRUE(saveWindowPng(window, std::string(folder) + "/" + name + ".png"));
}

TEST(BulkAddAccountsView, ListsLooksUpAndAddsWithoutLosingWhatWasTyped) {
  MainContext main(g_main_context_default());
  AppModel::Environment env;
  env.main = &main;
  env.clock = std::make_shared<FakeClock>(main, std::chrono::system_clock::now());
  env.settings = Settings::inMemory();
  auto model = AppModel::create(quenvale::AppDatabase::inMemory(), env);
  model->credentials = quenvale::CredentialStore::accounts(std::make_shared<quenvale::MemorySecrets>());
  auto server = std::make_shared<AcceptingServer>();
  model->mailServer = server;

  BulkAccounts::Services services;
  services.discover = [](const std::string& email) -> std::optional<quenvale::DiscoveredSettings> {
    const std::string domain = email.substr(email.find('@') + 1);
    if (domain == "nowhere.example") return std::nullopt;
    quenvale::DiscoveredSettings settings;
    // Puts one domain's servers elsewhere: hosted.example gets imap.hosting.example, while
    // example.org gets imap.example.org. That difference is what makes the line ask before it
    // takes a password.
    settings.imapHost = domain == "hosted.example" ? "imap.hosting.example" : "imap." + domain;
    settings.smtpHost = domain == "hosted.example" ? "smtp.hosting.example" : "smtp." + domain;
    settings.imapPort = 993;
    settings.smtpPort = 465;
    settings.source = "provider";
    settings.providerName = domain == "gmail.com" ? "Gmail" : "";
    if (domain == "gmail.com") settings.provider = quenvale::MailProvider::gmail;
    return settings;
  };
  bool closed = false;
  // Not managed, so the test deletes it at the end; the view is managed and goes with it.
  auto* window = new Gtk::Window();
  auto* view = Gtk::make_managed<BulkAddAccountsView>(
      model, [&] { closed = true; }, services);
  window->set_child(*view);
  window->set_default_size(600, -1);
  window->present();
  spinUntil([&] { return window->get_mapped(); });

  // The view's state, held by the test too: changes made here reach the widgets once the main loop
  // has run, hence the idle spins before the checks.
  auto bulk = view->state();
  ASSERT_EQ(shownButtons(*view, "Continue").size(), 1u);
  EXPECT_FALSE(shownButtons(*view, "Continue")[0]->get_sensitive()) << "no address yet";
  bulk->fullName = "Ada Lovelace";
  // Mixes a name with angle brackets, a line break, a comma and a semicolon; four addresses should
  // come out.
  bulk->text = "Ada <ada@example.org>\nada@gmail.com, ada@hosted.example; who@nowhere.example";
  spinIdle();
  EXPECT_EQ(widgetsOf<Gtk::TextView>(*view).at(0)->get_buffer()->get_text().raw(), bulk->text.peek());
  EXPECT_TRUE(shownButtons(*view, "Continue")[0]->get_sensitive());
  picture(*window, "add-several-entering");

  press(*shownButtons(*view, "Continue")[0]);
  // The lookups may finish on later turns of the loop. The row count is part of the condition
  // because none_of holds for an empty list too.
  ASSERT_TRUE(spinUntil([&] {
    const auto& rows = bulk->rows.peek();
    return bulk->listed.peek() && rows.size() == 4 && std::none_of(rows.begin(), rows.end(), [](const auto& row) {
             return row.state == BulkAccounts::Row::State::lookingUp;
           });
  }));
  spinIdle();
  // The four lines split up as follows: example.org and gmail.com take a password, hosted.example
  // asks about its servers, and nowhere.example, for which discovery gave nothing, shows the
  // error.
  EXPECT_TRUE(showsLabel(*view, "Not a valid email address."));
  EXPECT_TRUE(showsLabel(*view, "0 of 4 added"));
  // Two lines take a password now; the one at another domain shows its servers first.
  EXPECT_EQ(shownPasswords(*view).size(), 2u);
  EXPECT_TRUE(showsLabel(*view, "Its servers are not at hosted.example: imap.hosting.example, smtp.hosting.example."));
  ASSERT_EQ(shownButtons(*view, "Use These Servers").size(), 1u);

  // A password typed into the first line stays in its field while another line changes.
  Gtk::PasswordEntry* first = shownPasswords(*view).at(0);
  first->set_text("first-password");
  spinIdle();
  EXPECT_EQ(bulk->rows.peek().at(0).password, "first-password");
  picture(*window, "add-several-listed");
  press(*shownButtons(*view, "Use These Servers")[0]);
  EXPECT_EQ(shownPasswords(*view).size(), 3u);
  // Compares the pointers: a rebuilt field could show the same text, yet would lose the cursor and
  // the focus.
  EXPECT_EQ(shownPasswords(*view).at(0), first) << "the same field, not a new one";
  EXPECT_EQ(first->get_text().raw(), "first-password");

  // Return in the field adds that line; its field goes once it is added.
  g_signal_emit_by_name(first->gobj(), "activate");
  // The login check is a coroutine, so the result is waited for rather than checked right after
  // the signal.
  ASSERT_TRUE(spinUntil([&] { return bulk->addedCount() == 1; }));
  spinIdle();
  // Exactly one entry: the other lines were not sent along, and this one was not tried twice.
  EXPECT_EQ(server->passwords, std::vector<std::string>{"first-password"});
  EXPECT_TRUE(showsLabel(*view, "1 of 4 added"));
  EXPECT_EQ(shownPasswords(*view).size(), 2u);

  press(*shownButtons(*view, "Done")[0]);
  EXPECT_TRUE(closed);
  // The window goes first and takes the view with it; the spin lets pending work run while the
  // model is still held. The main context was declared first, so it is destroyed last.
  delete window;
  spinIdle();
  bulk.reset();
  model.reset();
  spinIdle();
}

TEST(BulkAddAccountsView, AWebSignInThatCannotStartFailsItsLineWithTheReason) {
  MainContext main(g_main_context_default());
  AppModel::Environment env;
  env.main = &main;
  env.clock = std::make_shared<FakeClock>(main, std::chrono::system_clock::now());
  env.settings = Settings::inMemory();
  auto model = AppModel::create(quenvale::AppDatabase::inMemory(), env);
  // The application's own services, but for discovery: no browser sign-ins are installed here.
  auto services = BulkAddAccountsView::systemServices(model);
  services.discover = [](const std::string&) -> std::optional<quenvale::DiscoveredSettings> {
    quenvale::DiscoveredSettings settings;
    settings.provider = quenvale::MailProvider::outlook;
    settings.providerName = "Outlook";
    settings.imapHost = settings.smtpHost = "outlook.office365.com";
    settings.imapPort = 993;
    settings.smtpPort = 587;
    // Requiring OAuth is what gives this line a sign-in button in place of a password field.
    settings.supportsOAuth = settings.requiresOAuth = true;
    settings.source = "provider";
    return settings;
  };
  auto* window = new Gtk::Window();
  auto* view = Gtk::make_managed<BulkAddAccountsView>(
      model, [] {}, services);
  window->set_child(*view);
  window->present();
  spinUntil([&] { return window->get_mapped(); });
  view->state()->text = "me@outlook.com";
  spinIdle();
  press(*shownButtons(*view, "Continue").at(0));
  // The button's text ends in the single ellipsis character and the message below has a curved
  // apostrophe; plain ASCII would not match.
  ASSERT_TRUE(spinUntil([&] { return !shownButtons(*view, "Sign In…").empty(); }));
  EXPECT_TRUE(shownPasswords(*view).empty()) << "a web sign-in line takes no password";
  press(*shownButtons(*view, "Sign In…").at(0));
  ASSERT_TRUE(spinUntil([&] { return showsLabel(*view, "Signing in on the web isn’t available."); }));
  EXPECT_EQ(view->state()->rows.peek().at(0).state, BulkAccounts::Row::State::failed);
  EXPECT_FALSE(shownButtons(*view, "Sign In…").empty()) << "it can be tried again";
  delete window;
  spinIdle();
  model.reset();
  spinIdle();
}

}  // namespace bulk_accounts_view_test
}  // namespace kestovar::testing

// GoogleTest goes first so that it can take its own flags out of the arguments. No
// Gtk::Application runs here, so GTK, libadwaita and gtkmm are started by hand; without the last
// step gtkmm could not wrap C widgets in its C++ classes.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  gtk_init();
  adw_init();
  Gtk::init_gtkmm_internals();
  return RUN_ALL_TESTS();
}
