// The mailbox operations' roads to the test Dovecot and the SMTP sink: a mailbox exported into
// an mbox file and read back against the server's own bytes; a mail to a list's unsubscribe
// address that reaches the sink only once the user confirmed it; a one-click request to the
// list's loopback HTTPS server; rows dropped on a mailbox of their own account (moved once on
// the server) and on another account's (refused).
#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/model/messages/engine_folder_service.hpp"
#include "app/model/messages/mailbox_ops.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/tests/mailbox_fakes.hpp"
#include "app/model/tests/replaying_sync.hpp"
#include "core/offline/smtp_submission.hpp"
#include "core/support/http_client.hpp"
#include "core/text/unsubscribe.hpp"
#include "testing/https/https_server.hpp"

namespace kestovar::testing {
namespace mailbox_roads_dovecot_test {

namespace fs = std::filesystem;
using quenvale::HTTPSession;
using quenvale::MailboxRole;
using quenvale::engine_testing::Harness;
using quenvale::engine_testing::LoopThread;
using quenvale::engine_testing::SecondClient;

/// Sends through the real SMTP submission to the sink, with the pool user's password.
class SinkSender : public MailServerService {
 public:
  SinkSender(quenvale::Account account, PeerUser user) : account_(std::move(account)), user_(std::move(user)) {}
  asio::awaitable<void> send(quenvale::OutgoingMessage message) override {
    const tarnwick::Email email = quenvale::makeEmail(message, account_);
    // On a thread of its own, with an io_context of its own run to the end.
    std::exception_ptr failure;
    std::thread worker([&] {
      try {
        asio::io_context io;
        auto submitted = asio::co_spawn(
            io,
            quenvale::submitMessage(account_, quenvale::LoginCredential::password(user_.user, user_.password), email,
                                    quenvale::SubmissionSettings{peers().caFile}, io.get_executor()),
            asio::use_future);
        io.run();  // to the end of the disconnect that follows the submission
        submitted.get();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
    ++sent;
    co_return;
  }
  asio::awaitable<void> checkLogin(quenvale::Account, std::string) override { co_return; }
  asio::awaitable<void> checkLogin(quenvale::Account, quenvale::OAuthTokens) override { co_return; }
  asio::awaitable<void> syncAfterCurrent(quenvale::Account) override { co_return; }
  asio::awaitable<void> updatePassword(std::string, quenvale::Account) override { co_return; }
  asio::awaitable<void> updateTokens(quenvale::OAuthTokens, quenvale::Account) override { co_return; }
  asio::awaitable<bool> backfill(quenvale::Account, std::int64_t) override { co_return false; }
  asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage,
                                                         std::optional<std::int64_t>) override {
    co_return std::nullopt;
  }
  asio::awaitable<void> deleteDraft(std::int64_t, std::int64_t) override { co_return; }
  asio::awaitable<void> syncMailboxNow(quenvale::Mailbox, quenvale::Account) override { co_return; }
  int sent = 0;

 private:
  quenvale::Account account_;
  PeerUser user_;
};

/// A model over the harness's store, with the real engine running on a thread of its own.
class MailboxRoads : public MainLoopTest {
 protected:
  explicit MailboxRoads(int poolIndex)
      : pool(poolIndex), account(harness.addAccount(poolIndex, quenvale::engine_testing::Extensions::qresync)) {
    AppModel::Environment env;
    env.main = main_.get();
    env.clock = std::make_shared<FakeClock>(*main_, std::chrono::system_clock::now());
    env.settings = Settings::inMemory();
    env.background = background.io.get_executor();
    model = AppModel::create(harness.db, env);
    sync = std::make_shared<ReplayingSync>(harness.db, pool);
    model->setServices(sync, nullptr);
    model->reloadAccounts();
    messages = MessageOps::make(model, nullptr, nullptr);
    services.folders = std::make_shared<EngineFolderService>(harness.engine);
    services.messages = messages;
    services.chooser = panel;
    services.launcher = desktop;
    services.prompts = confirmation;
    ops = MailboxOps::make(model, services);
    loop.emplace(harness);
  }
  ~MailboxRoads() override {
    ops.reset();
    messages.reset();
    model.reset();
    // A replay the model started by itself may still be at the server; it would otherwise keep
    // the model and the sync service (its thread too) past the main loop, and hand its result to
    // a main loop that is gone.
    drainUntil(background, [this] { return sync->inFlight == 0; });
    EXPECT_EQ(sync.use_count(), 1) << "a task of the model outlived the test";
    loop.reset();
  }

  void syncAccount(const quenvale::Account& which) {
    loop->call(harness.engine->sync(which));
    model->reloadAccounts();
  }
  std::int64_t mailboxAt(std::int64_t accountId, const std::string& path) {
    for (const auto& m : model->mailboxes.peek())
      if (m.accountId == accountId && m.path == path) return *m.id;
    throw std::runtime_error("no mailbox " + path);
  }
  /// APPENDs raw messages to a folder of a pool user (as another client would).
  void append(int poolIndex, const std::string& folder, const std::vector<std::string>& raws) {
    SecondClient other(clientIo, poolIndex);
    for (const auto& raw : raws) {
      other.with([raw, folder](tarnwick::IMAPServer& s) -> asio::awaitable<void> {
        tarnwick::AppendCommand command;
        command.mailboxName = folder;
        command.message = raw;
        co_await s.executeOnPrimaryConnection(command);
      });
    }
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return runOnMain(loop_, *model, std::move(task));
  }
  void run(asio::awaitable<void> task) { runOnMain(loop_, *model, std::move(task)); }
  LoopUntil loop_ = [this](const std::function<bool()>& done) { runUntil(done); };

  int pool;
  Harness harness;
  quenvale::Account account;
  asio::io_context clientIo;
  ServiceThread background;
  std::shared_ptr<AppModel> model;
  std::shared_ptr<ReplayingSync> sync;
  std::shared_ptr<MessageOps> messages;
  std::shared_ptr<Panel> panel = std::make_shared<Panel>();
  std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>();
  std::shared_ptr<Confirmation> confirmation = std::make_shared<Confirmation>();
  MailboxOps::Services services;
  std::shared_ptr<MailboxOps> ops;
  std::optional<LoopThread> loop;
};

/// The messages of an mboxrd file: entries split at their separator lines, the one ">" the
/// writer added to quoted lines taken off, LF line ends.
std::vector<std::string> readMboxrd(const std::string& file) {
  std::vector<std::string> messages;
  std::istringstream in(file);
  std::string line;
  std::vector<std::string> lines;
  auto finish = [&] {
    if (lines.empty()) return;
    if (!lines.empty() && lines.back().empty()) lines.pop_back();  // the blank line after each entry
    std::string message;
    for (const auto& l : lines) message += l + "\n";
    messages.push_back(message);
    lines.clear();
  };
  bool started = false;
  while (std::getline(in, line)) {
    if (line.starts_with("From ")) {
      if (started) finish();
      started = true;
      continue;
    }
    const auto gt = line.find_first_not_of('>');
    if (gt != std::string::npos && gt > 0 && line.compare(gt, 5, "From ") == 0) line.erase(0, 1);
    lines.push_back(line);
  }
  if (started) finish();
  return messages;
}

struct ExportRoad : MailboxRoads {
  ExportRoad() : MailboxRoads(164) {}
};

// Every message of a real mailbox comes back from the file as the server holds it, lines that
// read as separators included; the file appears only once complete.
TEST_F(ExportRoad, AnExportedMailboxReadsBackAsTheServersMessages) {
  const std::string folder = uniqueSubject("Export");
  {
    SecondClient other(clientIo, pool);
    other.create(folder);
  }
  const std::vector<std::string> raws = {
      "From: Ann <ann@example.test>\r\nSubject: " + folder +
          " one\r\n\r\nFrom the start of a line.\r\n"
          ">From an earlier quote.\r\n>>From twice.\r\nFromage is not a separator.\r\n",
      "From: Bob <bob@example.test>\r\nSubject: " + folder + " two\r\n\r\nLatin-1: caf\xe9.\r\n\r\nFrom \r\n",
  };
  append(pool, folder, raws);
  syncAccount(account);

  TemporaryFolder place;
  const fs::path file = place.path / "Export.mbox";
  panel->answer = FileChooser::SaveChoice{file, false};
  const auto mailbox = *model->mailbox(mailboxAt(*account.id, folder));
  EXPECT_EQ(MailboxOps::exportFileName(mailbox), folder + ".mbox");
  run(ops->exportMailbox(mailbox));
  runUntil([&] { return ops->running() == 0 && !ops->exportProgress.peek(); });

  EXPECT_FALSE(model->errorMessage.peek());
  EXPECT_EQ(desktop->shown, std::vector<fs::path>{file});
  const std::string bytes = readAll(file);
  EXPECT_NE(bytes.find("\n>From the start of a line.\n>>From an earlier quote.\n>>>From twice.\nFromage"),
            std::string::npos);
  std::vector<std::string> expected;
  for (auto raw : raws) {
    std::string lf;
    for (std::size_t i = 0; i < raw.size(); ++i)
      if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) lf += raw[i];
    expected.push_back(lf);
  }
  EXPECT_EQ(readMboxrd(bytes), expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(place.path), fs::directory_iterator()), 1);
}

struct UnsubscribeRoad : MailboxRoads {
  UnsubscribeRoad() : MailboxRoads(165) {}
};

/// The sink's copies of mail to this address.
int deliveredTo(const std::string& address) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(peers().smtpOutDir)) {
    if (entry.path().extension() != ".json") continue;
    const auto stored = nlohmann::json::parse(readAll(entry.path()), nullptr, false);
    if (stored.is_discarded() || !stored.contains("rcpt_tos")) continue;
    for (const auto& recipient : stored["rcpt_tos"])
      if (recipient.is_string() && recipient.get<std::string>() == address) ++count;
  }
  return count;
}

// The list's header is fetched from the server when the bar needs it; the mail to the list
// reaches the sink only after the user saw its address and text and agreed.
TEST_F(UnsubscribeRoad, TheMailToTheListGoesOutOnlyAfterConfirmation) {
  const std::string subject = uniqueSubject("Newsletter");
  const std::string leave = "leave-" + subject + "@lists.example.test";
  append(pool, "INBOX",
         {"From: News <news@lists.example.test>\r\nSubject: " + subject +
          "\r\nList-Id: <news.lists.example.test>\r\n"
          "List-Unsubscribe: <mailto:" +
          leave + "?subject=leave%20" + subject + ">\r\n\r\nThe news.\r\n"});
  syncAccount(account);
  auto rows =
      harness.db->messages(quenvale::MailboxScope::mailbox(mailboxAt(*account.id, "INBOX")), std::nullopt, false, false,
                           std::nullopt, quenvale::MessageSort::date, false, {}, std::nullopt, -1);
  std::erase_if(rows, [&](const auto& row) { return row.subject != subject; });
  ASSERT_EQ(rows.size(), 1u);
  auto stored = *harness.db->message(rows[0].messageId);
  ASSERT_TRUE(stored.isNewsletter);
  stored.listUnsubscribe.reset();  // as a message synced before its list fields were kept

  const auto message = run(ops->loadUnsubscribeInfo(stored));
  ASSERT_TRUE(message.listUnsubscribe);
  EXPECT_NE(message.listUnsubscribe->find(leave), std::string::npos);

  auto sender = std::make_shared<SinkSender>(account, peers().pool.at(pool));
  model->mailServer = sender;
  confirmation->answer = false;
  EXPECT_FALSE(run(ops->unsubscribe(message)));
  ASSERT_EQ(confirmation->shown.size(), 1u);
  EXPECT_EQ(confirmation->shown[0].to, leave);
  EXPECT_EQ(confirmation->shown[0].subject, "leave " + subject);
  EXPECT_EQ(sender->sent, 0);
  EXPECT_EQ(deliveredTo(leave), 0);

  confirmation->answer = true;
  EXPECT_TRUE(run(ops->unsubscribe(message)));
  for (int attempt = 0; attempt < 100 && deliveredTo(leave) == 0; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(deliveredTo(leave), 1);
  EXPECT_TRUE(harness.db->unsubscribedAt("news@lists.example.test"));
}

struct OneClickRoad : MailboxRoads {
  OneClickRoad() : MailboxRoads(143) {}

  /// The list's web server on loopback: the unsubscribe address answers with a redirect to a
  /// confirmation on the same host and port, which accepts; "/away" redirects to another host.
  static HTTPReply answer(const HTTPExchange& request) {
    HTTPReply reply;
    reply.contentType = "text/plain";
    if (request.target.starts_with("/leave/")) {
      reply.status = 307;
      reply.headers = {{"Location", "https://lists.example.test/confirm" + request.target.substr(6)}};
    } else if (request.target == "/away") {
      reply.status = 302;
      reply.headers = {{"Location", "https://elsewhere.example.test/confirm"}};
    } else if (!request.target.starts_with("/confirm/")) {
      reply.status = 404;
    }
    return reply;
  }
  /// The operations again, their one-click requests sent through `session`.
  std::shared_ptr<MailboxOps> opsUsing(HTTPSession::Options options) {
    auto session = std::make_shared<const HTTPSession>(std::move(options));
    MailboxOps::Services with = services;
    with.oneClick = [session](const std::string& url) { quenvale::Unsubscribe::performOneClick(url, session.get()); };
    return MailboxOps::make(model, with);
  }

  HTTPSTestServer list{&OneClickRoad::answer};
};

// The one-click request for a list header read from the server goes to the list's HTTPS
// server, follows its redirect only on the same host and port, and is recorded once accepted.
// A loopback address stays out of reach unless the session names that one server, for the
// first request as for a redirect, and a redirect to another host is never followed.
TEST_F(OneClickRoad, TheOneClickPostReachesTheListAndIsRecorded) {
  const std::string subject = uniqueSubject("Weekly");
  append(pool, "INBOX",
         {"From: Weekly <weekly@lists.example.test>\r\nSubject: " + subject +
          "\r\nList-Id: <weekly.lists.example.test>\r\n"
          "List-Unsubscribe: <https://lists.example.test/leave/" +
          subject + ">\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\nThis week.\r\n"});
  syncAccount(account);
  auto rows =
      harness.db->messages(quenvale::MailboxScope::mailbox(mailboxAt(*account.id, "INBOX")), std::nullopt, false, false,
                           std::nullopt, quenvale::MessageSort::date, false, {}, std::nullopt, -1);
  std::erase_if(rows, [&](const auto& row) { return row.subject != subject; });
  ASSERT_EQ(rows.size(), 1u);
  auto stored = *harness.db->message(rows[0].messageId);
  stored.listUnsubscribe.reset();  // the bar reads the header from the server
  const auto message = run(ops->loadUnsubscribeInfo(stored));
  ASSERT_TRUE(message.listUnsubscribe);

  HTTPSession::Options options;
  options.caFile = TestCertificates::shared().caFile.string();
  options.connectTo = {list.connectTo("lists.example.test"), list.connectTo("elsewhere.example.test")};
  auto away = message;
  away.listUnsubscribe = "<https://lists.example.test/away>";
  struct Case {
    const char* name;
    bool reachesLoopback;
    const quenvale::Message* offer;
    std::string error;
  };
  const Case refused[] = {
      {"a list server on a loopback address", false, &message, "local or private address"},
      {"redirect to another host", true, &away, "(302)"},
  };
  for (const auto& c : refused) {
    auto session = options;
    if (c.reachesLoopback) session.reachableLocalEndpoints = {"127.0.0.1:" + std::to_string(list.port())};
    model->errorMessage = std::nullopt;
    EXPECT_FALSE(run(opsUsing(session)->unsubscribe(*c.offer))) << c.name;
    ASSERT_TRUE(model->errorMessage.peek()) << c.name;
    EXPECT_NE(model->errorMessage.peek()->find(c.error), std::string::npos) << *model->errorMessage.peek();
  }
  EXPECT_FALSE(harness.db->unsubscribedAt("weekly@lists.example.test"));
  ASSERT_EQ(list.requests().size(), 1u) << "only the request to the other host's redirect reached the list";
  for (const auto& request : list.requests()) {
    EXPECT_EQ(request.host, "lists.example.test");
    EXPECT_FALSE(request.target.starts_with("/confirm/")) << "a refused redirect was followed";
  }

  options.reachableLocalEndpoints = {"127.0.0.1:" + std::to_string(list.port())};
  EXPECT_TRUE(run(opsUsing(options)->unsubscribe(message))) << model->errorMessage.peek().value_or("");
  const auto requests = list.requests();
  ASSERT_GE(requests.size(), 2u);
  const auto& post = requests[requests.size() - 2];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/leave/" + subject);
  EXPECT_EQ(post.body, "List-Unsubscribe=One-Click");
  EXPECT_EQ(post.headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests.back().method, "POST");  // a 307 keeps the method and the form
  EXPECT_EQ(requests.back().target, "/confirm/" + subject);
  EXPECT_TRUE(harness.db->unsubscribedAt("weekly@lists.example.test"));
}

struct DropRoad : MailboxRoads {
  DropRoad() : MailboxRoads(166) {}
};

// Rows dropped on a folder of their own account arrive there once on the server and leave the
// inbox; dropped on another account's inbox they are refused and neither server changes.
TEST_F(DropRoad, ADropMovesWithinItsAccountAndNeverAcrossAccounts) {
  const auto second = harness.addAccount(167, quenvale::engine_testing::Extensions::qresync);
  const std::string folder = uniqueSubject("Drop");
  const std::string subject = uniqueSubject("Dragged");
  {
    SecondClient other(clientIo, pool);
    other.create(folder);
  }
  append(pool, "INBOX",
         {"From: Ann <ann@example.test>\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
          "@example.test>\r\n\r\nHello.\r\n"});
  syncAccount(account);
  syncAccount(second);
  auto rows =
      harness.db->messages(quenvale::MailboxScope::mailbox(mailboxAt(*account.id, "INBOX")), std::nullopt, false, false,
                           std::nullopt, quenvale::MessageSort::date, false, {}, std::nullopt, -1);
  std::erase_if(rows, [&](const auto& row) { return row.subject != subject; });
  ASSERT_EQ(rows.size(), 1u);
  model->organizeByConversation = false;
  model->messages = rows;
  const std::string payload = run(ops->dragPayload(rows[0].id));

  const std::int64_t elsewhere = mailboxAt(*second.id, "INBOX");
  EXPECT_FALSE(ops->canDrop(payload, elsewhere));
  EXPECT_FALSE(run(ops->dropLocations({payload}, elsewhere)));
  EXPECT_TRUE(harness.db->pendingOps().empty());

  const std::int64_t target = mailboxAt(*account.id, folder);
  ASSERT_TRUE(ops->canDrop(payload, target));
  EXPECT_TRUE(run(ops->dropLocations({payload}, target)));
  runUntil([&] { return sync->replays >= 1; });
  runUntil([&] { return harness.db->pendingOps().empty(); });
  EXPECT_EQ(countOnServer(clientIo, pool, folder, subject), 1);
  EXPECT_EQ(countOnServer(clientIo, pool, "INBOX", subject), 0);
  EXPECT_EQ(countOnServer(clientIo, 167, "INBOX", subject), 0);
}

}  // namespace mailbox_roads_dovecot_test
}  // namespace kestovar::testing
