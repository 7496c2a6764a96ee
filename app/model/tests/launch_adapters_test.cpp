// The state object started by the initialiser over the real services: the local API server on
// loopback, the tools over the calendar store and the contact book, the crash-report copies.
#include <sys/stat.h>
#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <fstream>

#include <nlohmann/json.hpp>

#include "api/tools/panel_tools.hpp"
#include "app/model/app_model.hpp"
#include "app/model/start/launch_adapters.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "app/model/tests/stored_inbox.hpp"
#include "core/accounts/secret_backend.hpp"
#include "core/calendars/local_calendar_backend.hpp"
#include "core/calendars/system_calendar_store.hpp"
#include "core/contacts/memory_contact_book.hpp"
#include "core/mailrules/language_model.hpp"
#include "core/support/http_client.hpp"

namespace kestovar::testing {
namespace {

using namespace std::chrono_literals;

// Binding to port 0 makes the system pick an unused port. The acceptor closes on return, so the
// server can bind to that number afterwards.
int freePort() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

class ProductionServicesTest : public ModelTest {
 protected:
  ProductionServicesTest() {
    calendars_ = std::make_shared<quenvale::SystemCalendarStore>(
        std::make_shared<quenvale::LocalCalendarBackend>(folder_.path / "calendars.sqlite"));
    quenvale::ContactCard ann;
    ann.id = "ann";
    ann.givenName = "Ann";
    ann.familyName = "Lindqvist";
    ann.emails = {{"work", "ann@example.org"}};
    contacts_ = std::make_shared<quenvale::MemoryContactBook>(std::vector<quenvale::ContactCard>{ann});
  }
  ~ProductionServicesTest() override {
    // The services' strands belong to the pool: the model goes first, with the main-thread tasks
    // that still hold it, then the pool.
    std::weak_ptr<AppModel> weak = model_;
    // Only this reference is dropped here. Queued tasks may hold others, so the loop below runs
    // them until the weak pointer expires, for at most 500 rounds of 10 ms, about five seconds.
    model_.reset();
    for (int i = 0; i < 500 && !weak.expired(); ++i) {
      runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Waits for the pool's remaining work. Tasks which that work posted to the main thread are run
    // after it.
    background_.join();
    runUntilIdle();
  }

  // The two lambdas capture the fixture, so the services made from these options must not outlive
  // it. The second names its return type to hand out the book as its base class.
  ProductionOptions options() {
    ProductionOptions o;
    o.db = db_;
    o.background = background_.get_executor();
    o.main = main_.get();
    o.calendarStore = [this] { return calendars_; };
    o.contactBook = [this]() -> std::shared_ptr<quenvale::ContactBook> { return contacts_; };
    o.secrets = secrets_;
    return o;
  }

  // Replaces the fixture's model with one started through the production services. The environment
  // and the options get the same pool, which is the one the destructor joins.
  AppModel& started() {
    auto env = environment();
    env.background = background_.get_executor();
    model_ = AppModel::create(db_, env);
    model_->initialise(productionLaunchServices(options()));
    return *model_;
  }

  /// One tool call through the running server's MCP route.
  quenvale::HTTPResponse mcpCall(int port, const std::string& token, const std::string& tool,
                                 const nlohmann::json& arguments = nlohmann::json::object()) {
    quenvale::HTTPRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    request.headers = {{"Accept", "application/json, text/event-stream"}, {"Content-Type", "application/json"}};
    // An empty token sends no Authorization header at all, which is how the refusal with 401 is
    // tested.
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    request.body = nlohmann::json{{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"method", "tools/call"},
                                  {"params", {{"name", tool}, {"arguments", arguments}}}}
                       .dump();
    // The call blocks the test's thread, and the main loop does not run meanwhile, so the server
    // has to answer from the pool. The timeout ends the wait if it does not.
    request.timeout = 20s;
    return quenvale::HTTPSession().send(request);
  }

  TemporaryFolder folder_;
  asio::thread_pool background_{2};
  std::shared_ptr<quenvale::MemorySecrets> secrets_ = std::make_shared<quenvale::MemorySecrets>();
  std::shared_ptr<quenvale::SystemCalendarStore> calendars_;
  std::shared_ptr<quenvale::MemoryContactBook> contacts_;
};

TEST_F(ProductionServicesTest, TheStartedServerAnswersAClientTokenWithTheCalendarAndTheContacts) {
  const int port = freePort();
  // The switch and the port are stored before the model starts, because the server is brought up
  // during the start and not by a later call.
  settings_->set("apiEnabled", true);
  settings_->set("apiPort", static_cast<std::int64_t>(port));
  const auto now = std::chrono::system_clock::now();
  quenvale::SystemCalendarStore::NewEvent review;
  review.title = "Budget review";
  // An hour ahead and an hour long, so the event is still to come when the tool is called without
  // any dates.
  review.start = quenvale::Instant(now + 1h);
  review.end = review.start + 1h;
  calendars_->add(review);
  const auto client = db_->createAPIClient(
      "Desk", {quenvale::APIScope::read, quenvale::APIScope::calendarRead, quenvale::APIScope::contactsRead});

  AppModel& m = started();
  // Waits for any state other than stopped, not for running: a failed start then ends the wait as
  // well and shows in the comparison below.
  runUntil([&] { return m.apiState.peek().kind != APIState::Kind::stopped; });
  ASSERT_EQ(m.apiState.peek(), APIState::running(port));

  // Without a token the server refuses; with the client's it runs the tools over the stores.
  EXPECT_EQ(mcpCall(port, "", "list_events").status, 401);
  const auto events = mcpCall(port, client.token, "list_events");
  EXPECT_EQ(events.status, 200);
  EXPECT_NE(events.body.find("Budget review"), std::string::npos) << events.body;
  const auto contacts = mcpCall(port, client.token, "list_contacts");
  EXPECT_NE(contacts.body.find("Lindqvist"), std::string::npos) << contacts.body;

  // The assistant panel's tools see the same stores.
  ASSERT_TRUE(m.panelTools);
  auto panel = m.panelTools;
  // The tool runs on the pool while this thread waits for the future, so it cannot depend on the
  // main loop.
  const auto answer = asio::co_spawn(background_, panel->run("list_contacts", "{}"), asio::use_future).get();
  EXPECT_FALSE(answer.isError);
  EXPECT_NE(answer.text.find("Lindqvist"), std::string::npos) << answer.text;

  // Turning the server off closes the port.
  m.setAPIEnabled(false);
  runUntil([&] { return m.apiState.peek().kind == APIState::Kind::stopped; });
  // With the port closed there is no response to read a status from, so the client throws.
  EXPECT_THROW(mcpCall(port, client.token, "list_events"), quenvale::HTTPError);
}

TEST_F(ProductionServicesTest, ScreenshotModeReadsTheDemoCardsAndLeavesTheSystemBookAlone) {
  auto services = productionLaunchServices(options());
  // The argument stands for screenshot mode. With true the book must be another object than the
  // fixture's, and with false further down it must be that very one, so pointers are compared.
  const auto book = services.contactBook(true);
  ASSERT_TRUE(book);
  EXPECT_NE(book.get(), contacts_.get());
  const auto cards = book->contacts();
  ASSERT_FALSE(cards.empty());
  // The featured contact of the scenes is among the cards the contacts scene lists.
  const auto listed = services.screenshot.contactCards();
  // Each listed card is a pair whose second part is compared with the featured given name. If the
  // two drifted apart, the scene would ask for a contact that is not listed.
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                          [&](const auto& card) { return card.second == services.screenshot.featuredGivenName; }));
  EXPECT_EQ(services.contactBook(false).get(), contacts_.get());
  // The demo signature shows as three lines in plain-text mail.
  EXPECT_EQ(services.screenshot.demoSignature(std::chrono::system_clock::now()).plainText(),
            "Olivia Bennett\nProduct Designer \u00B7 Fernhill\nfernhill.io");
}

TEST_F(ProductionServicesTest, CrashReportCopiesGoToANewFolderOfThisUserAlone) {
  CrashReportSettings settings;
  settings.folder = folder_.path / "reports";
  std::filesystem::create_directories(settings.folder);
  std::vector<std::filesystem::path> reports;
  for (const char* name : {"a.json", "b.json"}) {
    reports.push_back(settings.folder / name);
    std::ofstream(reports.back()) << R"({"kind":"crash"})";
  }
  KeptCrashReports kept(CrashReports(settings), background_.get_executor());
  // The same reports are copied twice on purpose: each message needs a folder of its own, so the
  // two parents must differ.
  const auto first = kept.copyForMessage(reports);
  const auto second = kept.copyForMessage(reports);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(first[0].parent_path(), second[0].parent_path());
  struct stat info {};
  // lstat does not follow links, so a symbolic link in place of the folder would fail the
  // directory check.
  ASSERT_EQ(::lstat(first[0].parent_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask keeps the permission bits alone: 0700 lets the owner in and nobody else. The copied
  // file is held to 0600 in the same way.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());
  ASSERT_EQ(::lstat(first[1].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The originals stay until an upload succeeds.
  EXPECT_EQ(kept.pending().size(), 2u);
  // The copies lie in folders made by the calls above, so the test removes them itself.
  for (const auto& copy : {first, second}) std::filesystem::remove_all(copy[0].parent_path());
}

/// A model that answers every request and, at its first, has the classifier interrupted.
struct InterruptingModel : quenvale::OnDeviceLanguageModel {
  std::function<void()> onFirstCall;
  // Atomic because the requests run on the pool's threads while the test reads the count from its
  // own.
  std::atomic<int> calls{0};
  bool isAvailable() const override { return true; }
  void prewarm(const std::string&) override {}
  asio::awaitable<nlohmann::json> respond(std::string, std::string, quenvale::GenerationSchema) override {
    // Runs the callback before the first answer is returned, so the interruption arrives while
    // that request is still under way.
    if (++calls == 1 && onFirstCall) onFirstCall();
    co_return nlohmann::json{{"category", "updates"}, {"priority", "low"}, {"reason", "bulk"}};
  }
};

// Interrupts the classifier during its first model request and counts the requests and results.
// The request under way still counts, and none may follow it.
TEST_F(ProductionServicesTest, AnInterruptedClassificationAsksTheModelNothingMore) {
  const auto [account, inbox] = storeAccountWithInbox(*db_);
  // Mail from people: the rules are unsure of each, so each would go to the model.
  std::vector<quenvale::SyncedHeader> headers;
  // Each pass makes a different sender, identifier and date, so the store gets three separate
  // messages.
  for (int uid = 1; uid <= 3; ++uid) {
    quenvale::SyncedHeader h;
    h.uid = uid;
    h.messageIdHeader = "<p" + std::to_string(uid) + "@x>";
    h.subject = "Hello";
    h.from = quenvale::EmailAddress("", "person" + std::to_string(uid) + "@x.org");
    h.date = std::chrono::system_clock::now() - std::chrono::minutes(uid);
    h.size = 100;
    headers.push_back(std::move(h));
  }
  db_->saveHeaders(headers, account, inbox);

  auto model = std::make_shared<InterruptingModel>();
  auto classifier = std::make_shared<ClassificationClassifier>(db_, model, background_.get_executor());
  // Set before the run starts, since the callback is looked at during the first request only.
  model->onFirstCall = [classifier] { classifier->interrupt(); };
  // Waiting for the future means the run is over, so the count read next is final.
  const auto classified = asio::co_spawn(background_, classifier->classify(40, 5), asio::use_future).get();
  EXPECT_EQ(model->calls.load(), 1) << "no model request after the interruption";
  // 3 + 1 = 4: each message gets its result from the rules, and the single model answer is added
  // to that.
  EXPECT_EQ(classified, 4) << "three by rules and the answer that came with the interruption";
  // The next run is not held back.
  model->onFirstCall = nullptr;
  EXPECT_GE(asio::co_spawn(background_, classifier->classify(0, 5), asio::use_future).get(), 0);
}

}  // namespace
}  // namespace kestovar::testing
