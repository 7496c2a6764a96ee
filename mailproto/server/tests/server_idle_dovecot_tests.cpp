// The server object's IDLE watches, appends, drafts and standard folders against the test
// Dovecot (and the SMTP sink), each test with a pool user of its own (test59–test66).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "mailproto/connection/tests/fake_imap_server.hpp"
#include "mailproto/server/imap_mail_filing.hpp"
#include "mailproto/server/tests/idle_test_support.hpp"
#include "mailproto/server/tests/loopback_proxy.hpp"
#include "mailproto/server/tests/server_test_support.hpp"
#include "mailproto/smtp/smtp_server.hpp"

namespace tarnwick::testing {
namespace {

using kestovar::testing::peers;
using kestovar::testing::PeerUser;

const PeerUser& user(int number) { return peers().pool.at(static_cast<std::size_t>(number - 1)); }

std::string uniqueMarker() {
  std::random_device device;
  return "marker-" + std::to_string(device()) + "-" + std::to_string(device());
}

std::string message(const std::string& subject, const std::string& body = "Hello.\r\n") {
  return "From: Ann <ann@example.test>\r\nTo: Bob <bob@example.test>\r\nSubject: " + subject + "\r\n\r\n" + body;
}

/// A server that reaches Dovecot's implicit-TLS port through `port` (a relay), or directly.
ServerUnderTest serverThrough(int port) {
  const auto& p = peers();
  ServerUnderTest made;
  IMAPServer::Environment environment;
  environment.trustAnchorsFile = p.caFile;
  environment.logHandler = made.log;
  environment.logLevel = LogLevel::debug;
  made.server = std::make_unique<IMAPServer>(
      p.host, port, MailTransportSecurity::implicitTLS, MailCertificateVerificationPolicy::fullVerification,
      MailTLSMinimumVersion::tlsv12, 1, IMAPServer::defaultResponseBufferLimit, IMAPParserLimits{}, environment);
  return made;
}

asio::awaitable<void> signIn(IMAPServer& server, const PeerUser& account) {
  co_await server.connect();
  co_await server.login(account.user, account.password);
}

/// The next EXISTS of the stream, skipping other events.
std::int64_t nextExists(net::EventStream<IMAPServerEvent>& events) {
  for (;;) {
    auto event = nextWithin(events);
    if (!event) throw std::runtime_error("the stream ended");
    if (const auto* exists = event->get<IMAPServerEvent::Exists>()) return exists->count;
  }
}

// A watch through a relay that the test cuts: the events before and after reach the watcher, the
// reconnect waits exactly the backoff read from the injected clock, and the watch ends once.
TEST(IMAPIdleSession, SurvivesACutConnectionWithBackoffAndEndsOnce) {
  const PeerUser& account = user(59);
  LoopbackProxy relay(peers().imapsPort);
  auto watched = serverThrough(relay.port());
  auto direct = serverThrough(peers().imapsPort);
  auto clock = std::make_shared<RecordingClock>();
  watched.server->setIdleEnvironment({clock, [] { return std::uint64_t{1} << 52; }});
  TaskThread tasks;
  tasks.run(signIn(*watched.server, account));
  tasks.run(signIn(*direct.server, account));

  IMAPIdleConfiguration configuration;
  configuration.reconnectJitterFactor = 0;
  std::optional<IMAPIdleSession> session;
  tasks.run([&]() -> asio::awaitable<void> {
    const std::string inbox = "INBOX";
    session.emplace(co_await watched.server->idle(inbox, configuration));
  }());
  EXPECT_EQ(watched.server->idleConnectionCount(), 1u);
  EXPECT_EQ(clock->waitForTimer(1), 285.0);  // the renewal checkpoint

  const auto appendOne = [&](const std::string& subject) {
    tasks.run([&]() -> asio::awaitable<void> {
      (void)co_await direct.server->append(message(subject), "INBOX", {}, std::nullopt);
    }());
  };
  appendOne("before the cut");
  const std::int64_t first = nextExists(session->events);

  const int connectionsBefore = relay.accepted();
  relay.cutAll();
  EXPECT_EQ(clock->waitForTimer(2), 1.0);  // the backoff of the first attempt
  EXPECT_EQ(relay.accepted(), connectionsBefore);
  clock->advance(1.0);
  EXPECT_EQ(clock->waitForTimer(3), 285.0);  // back in IDLE after reconnecting
  EXPECT_EQ(relay.accepted(), connectionsBefore + 1);
  EXPECT_TRUE(watched.log->contains("Reconnected IDLE session for mailbox 'INBOX'"));

  appendOne("after the cut");
  EXPECT_GT(nextExists(session->events), first);

  tasks.run(session->done());
  EXPECT_EQ(watched.server->idleConnectionCount(), 0u);
  waitUntil([&] { return !nextWithin(session->events).has_value(); });
  tasks.run(session->done());  // a second end does nothing
  tasks.run(watched.server->disconnect());
  tasks.run(direct.server->disconnect());
}

// disconnect() ends every running watch; the session's own end afterwards does nothing.
TEST(IMAPIdleSession, ServerDisconnectEndsTheWatch) {
  auto made = dovecotServer();
  TaskThread tasks;
  tasks.run(signIn(*made.server, user(60)));
  std::optional<IMAPIdleSession> session;
  tasks.run([&]() -> asio::awaitable<void> {
    const std::string inbox = "INBOX";
    const IMAPIdleConfiguration standard = IMAPIdleConfiguration::standard();
    session.emplace(co_await made.server->idle(inbox, standard));
  }());
  EXPECT_EQ(made.server->idleConnectionCount(), 1u);
  tasks.run(made.server->disconnect());
  EXPECT_EQ(made.server->idleConnectionCount(), 0u);
  waitUntil([&] { return !nextWithin(session->events).has_value(); });
  tasks.run(session->done());
}

// Errors come only from the start, and a failed start leaves nothing registered.
TEST(IMAPIdleSession, StartRefusalsLeaveNothingRegistered) {
  auto made = dovecotServer();
  TaskThread tasks;
  const auto start = [&](std::string mailbox, IMAPIdleConfiguration configuration) {
    return failureText([&] {
      tasks.run([&]() -> asio::awaitable<void> { (void)co_await made.server->idle(mailbox, configuration); }());
    });
  };
  IMAPIdleConfiguration zeroRenewal;
  zeroRenewal.renewalInterval = 0;
  EXPECT_EQ(start("INBOX", IMAPIdleConfiguration::standard()),
            "Command failed: Authentication required before starting IDLE on a mailbox");
  tasks.run(signIn(*made.server, user(60)));
  EXPECT_EQ(start("INBOX", zeroRenewal), "Invalid argument: IDLE renewalInterval must be greater than 0 seconds");
  EXPECT_NE(start("No such mailbox", IMAPIdleConfiguration::standard()).find("No such mailbox"), std::string::npos);
  EXPECT_EQ(made.server->idleConnectionCount(), 0u);
  const auto identity = IMAPServer::idleConnectionIdentity("0A1B2C3D-1111-4222-8333-444455556666", "Archive/2024 Q1");
  EXPECT_EQ(identity.connectionID, "0A1B2C3D");
  EXPECT_EQ(identity.connectionRole, "idle:Archive_2024_Q1");
  tasks.run(made.server->disconnect());
}

// test62 announces APPENDLIMIT=4096: a text of exactly that many bytes goes, one more byte (or
// fewer characters that take more bytes in UTF-8) is refused before anything is sent.
TEST(IMAPDraftsAppend, AppendStaysWithinTheServersLimit) {
  auto made = dovecotServer();
  TaskThread tasks;
  tasks.run(signIn(*made.server, user(62)));
  const std::string head = message("limit", "");
  const std::string exact = head + std::string(4096 - head.size(), 'x');
  AppendResult result = tasks.run([&]() -> asio::awaitable<AppendResult> {
    co_return co_await made.server->append(exact, "INBOX", {}, std::nullopt);
  }());
  EXPECT_EQ(result.uids.size(), 1u);

  std::string wide = head;
  while (wide.size() < 4097) wide += "\xc3\xa9";  // 2 bytes each
  for (const std::string& text : {exact + "x", wide}) {
    const std::size_t sentBefore = made.log->lines().size();
    try {
      tasks.run(
          [&]() -> asio::awaitable<void> { (void)co_await made.server->append(text, "INBOX", {}, std::nullopt); }());
      ADD_FAILURE() << "accepted " << text.size() << " bytes";
    } catch (const IMAPError& e) {
      EXPECT_EQ(e.kind(), IMAPError::Kind::appendLimitExceeded);
      EXPECT_EQ(e.appendSize(), static_cast<std::int64_t>(text.size()));
      EXPECT_EQ(e.appendLimit(), 4096);
    }
    for (std::size_t i = sentBefore; i < made.log->lines().size(); ++i)
      EXPECT_EQ(made.log->lines()[i].find("APPEND"), std::string::npos);
  }
  tasks.run(made.server->disconnect());
}

// Special-use folders from Dovecot's LIST, and the four shortcuts moving messages there.
TEST(IMAPSpecialUse, ListsTheFoldersAndMovesMessagesIntoThem) {
  auto made = dovecotServer();
  IMAPServer& server = *made.server;
  TaskThread tasks;
  tasks.run(signIn(server, user(61)));
  const auto special = tasks.run(server.listSpecialUseMailboxes());
  std::vector<std::string> names;
  for (const auto& info : special) names.push_back(info.name());
  for (const char* name : {"Drafts", "Sent", "Junk", "Trash", "Archive", "INBOX"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(server.trashFolder().name(), "Trash");
  EXPECT_EQ(server.archiveFolder().name(), "Archive");
  EXPECT_TRUE(server.inboxFolder().attributes().contains(Mailbox::Info::Attributes::inbox));

  struct Shortcut {
    const char* folder;
    std::function<asio::awaitable<void>(const MessageIdentifierSet<UID>&)> run;
    std::optional<Flag> flag;
  };
  const std::vector<Shortcut> shortcuts = {
      {"Trash", [&](const auto& set) { return server.moveToTrash(set); }, std::nullopt},
      {"Archive", [&](const auto& set) { return server.archive(set); }, Flag::seen},
      {"Junk", [&](const auto& set) { return server.markAsJunk(set); }, std::nullopt},
      {"Drafts", [&](const auto& set) { return server.saveAsDraft(set); }, Flag::draft},
  };
  for (const auto& shortcut : shortcuts) {
    SCOPED_TRACE(shortcut.folder);
    const std::string marker = uniqueMarker();
    tasks.run([&]() -> asio::awaitable<void> {
      const AppendResult appended = co_await server.append(message(marker), "INBOX", {}, std::nullopt);
      const std::string inbox = "INBOX";
      (void)co_await server.selectMailbox(inbox);
      const MessageIdentifierSet<UID> moved(appended.uids.at(0));
      co_await shortcut.run(moved);
      const std::string folder = shortcut.folder;
      (void)co_await server.selectMailbox(folder);
      const std::vector<SearchCriteria> criteria{SearchCriteria::subject(marker)};
      const auto found = co_await server.search<UID>(std::nullopt, criteria);
      EXPECT_EQ(found.count(), 1u);
      if (shortcut.flag && !found.isEmpty()) {
        const FetchMessageInfoOptions flagsOnly = FetchMessageInfoOptions::uidFlagsOnly();
        const auto infos = co_await server.fetchMessageInfosBulk<UID>(found, flagsOnly);
        EXPECT_EQ(infos.size(), 1u);
        for (const auto& info : infos)
          EXPECT_NE(std::find(info.flags.begin(), info.flags.end(), *shortcut.flag), info.flags.end());
      }
    }());
  }
  tasks.run(server.disconnect());
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The bytes and the envelope record the SMTP sink stored for the message holding the marker.
std::pair<std::string, std::string> sinkReceived(const std::string& marker) {
  std::pair<std::string, std::string> found;
  waitUntil([&] {
    for (const auto& entry : std::filesystem::directory_iterator(peers().smtpOutDir)) {
      if (entry.path().extension() != ".eml") continue;
      std::string bytes = readFile(entry.path());
      if (bytes.find(marker) == std::string::npos) continue;
      auto json = entry.path();
      json.replace_extension(".json");
      found = {std::move(bytes), readFile(json)};
      return true;
    }
    return false;
  });
  return found;
}

std::unique_ptr<SMTPServer> smtpServer(const std::string& host, int port, MailTransportSecurity security) {
  SMTPServerEnvironment environment;
  environment.trustAnchorsFile = peers().caFile;
  return std::make_unique<SMTPServer>(host, port, security, MailCertificateVerificationPolicy::fullVerification,
                                      MailTLSMinimumVersion::tlsv12, 1, SMTPSubmissionTimeouts::standard(),
                                      SMTPServer::defaultClientIdentity, environment);
}

Email draftEmail(const PeerUser& account, const std::string& marker) {
  return Email(EmailAddress(std::string("Tester"), account.user), {EmailAddress(std::nullopt, "bob@example.test")}, {},
               {EmailAddress(std::nullopt, "hidden@example.test")}, marker, "The draft's text.\n.\nEnd.\n");
}

struct MailboxLook {
  std::int64_t messages = 0;
  std::vector<std::string> raws;  // of the messages holding the marker
};

asio::awaitable<MailboxLook> look(IMAPServer& server, const std::string& mailbox, const std::string& marker) {
  MailboxLook seen;
  seen.messages = (co_await server.selectMailbox(mailbox)).messageCount;
  const std::vector<SearchCriteria> criteria{SearchCriteria::subject(marker)};
  const std::optional<MessageIdentifierSet<UID>> everything;
  const auto found = co_await server.search<UID>(everything, criteria);
  const FetchMessageInfoOptions uidOnly = FetchMessageInfoOptions::uidFlagsOnly();
  if (!found.isEmpty()) {
    for (const auto& info : co_await server.fetchMessageInfosBulk<UID>(found, uidOnly)) {
      const UID uid = *info.uid;
      seen.raws.push_back(co_await server.fetchRawMessage<UID>(uid));
    }
  }
  co_return seen;
}

// A draft stored in Dovecot's Drafts goes out through the SMTP sink with exactly its bytes and
// envelope (Bcc included), its copy lands in Sent, and the draft is gone.
TEST(IMAPDraftsSend, DraftIsSentFiledAndRemoved) {
  const PeerUser& account = user(63);
  auto made = dovecotServer();
  IMAPServer& server = *made.server;
  TaskThread tasks;
  tasks.run(signIn(server, account));
  (void)tasks.run(server.listSpecialUseMailboxes());
  const std::string marker = uniqueMarker();
  const Email email = draftEmail(account, marker);
  const std::optional<std::string> inDrafts;
  const std::optional<IMAPServer::Date> undated;
  const std::vector<Flag> noFlags;
  const AppendResult stored = tasks.run(server.createDraft(email, inDrafts, undated, noFlags));
  ASSERT_EQ(stored.uids.size(), 1u);
  const MailboxLook draftsBefore = tasks.run(look(server, "Drafts", marker));
  ASSERT_EQ(draftsBefore.raws.size(), 1u);
  const std::string draftBytes = draftsBefore.raws.front();
  EXPECT_NE(draftBytes.find("X-Uniform-Type-Identifier: com.apple.mail-draft"), std::string::npos);

  auto smtp = smtpServer(peers().host, peers().submissionPort, MailTransportSecurity::startTLS);
  tasks.run(smtp->connect());
  tasks.run(smtp->login(account.user, account.password));
  const std::optional<std::string> defaults;
  const std::optional<UID> sentUID = tasks.run(server.sendDraft(stored.uids.front(), *smtp, defaults, defaults));
  tasks.run(smtp->disconnect());

  const auto [received, envelope] = sinkReceived(marker);
  EXPECT_EQ(received, draftBytes);
  EXPECT_NE(envelope.find(account.user), std::string::npos);
  EXPECT_NE(envelope.find("bob@example.test"), std::string::npos);
  const MailboxLook sent = tasks.run(look(server, "Sent", marker));
  ASSERT_EQ(sent.raws.size(), 1u);
  EXPECT_EQ(sent.raws.front(), draftBytes);
  EXPECT_TRUE(sentUID);
  EXPECT_TRUE(tasks.run(look(server, "Drafts", marker)).raws.empty());
  tasks.run(server.disconnect());
}

/// A scripted SMTP server that accepts everything and runs `whileHolding` after the message's
/// final dot, before it answers.
void acceptingSMTP(FakeIMAPServer::Session& s, const std::function<void()>& whileHolding) {
  s.send("220 fake ESMTP\r\n");
  for (;;) {
    std::string line = s.readLine();
    if (s.closed()) return;
    std::string verb = line.substr(0, 4);
    std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
    if (verb == "EHLO") {
      s.send("250-fake\r\n250-8BITMIME\r\n250 SIZE 10000000\r\n");
    } else if (verb == "DATA") {
      s.send("354 go on\r\n");
      while (s.readLine() != "." && !s.closed()) {
      }
      whileHolding();
      s.send("250 2.0.0 queued\r\n");
    } else if (verb == "QUIT") {
      s.send("221 bye\r\n");
      return;
    } else {
      s.send("250 ok\r\n");
    }
  }
}

struct InterleavedCase {
  const char* name;
  int user;
  bool trimmed;                      // the listener without MOVE and UIDPLUS: the draft goes with a plain EXPUNGE
  bool otherMarkedInDrafts = false;  // ... unless Drafts holds another message marked \Deleted
};

// While the draft is being submitted, another task selects INBOX on the same server object. The
// draft's removal still acts on Drafts: INBOX keeps its messages, the one already flagged
// \Deleted included (a plain EXPUNGE there would have removed it). Without UIDPLUS, a message
// someone else marked \Deleted in Drafts is not expunged with the draft: the draft stays marked.
TEST(IMAPDraftsSend, RemovalActsOnDraftsWhenAnotherOperationSelectedInboxMeanwhile) {
  for (const InterleavedCase c : {InterleavedCase{"UIDPLUS", 64, false}, InterleavedCase{"no UIDPLUS", 65, true},
                                  InterleavedCase{"no UIDPLUS, another message marked", 65, true, true}}) {
    SCOPED_TRACE(c.name);
    const PeerUser& account = user(c.user);
    auto made = c.trimmed ? dovecotServer(peers().imapTrimmedHost, peers().imapTrimmedPort) : dovecotServer();
    IMAPServer& server = *made.server;
    TaskThread tasks;
    tasks.run(signIn(server, account));
    EXPECT_EQ(server.supportsUIDPlus(), !c.trimmed);
    const std::string marker = uniqueMarker();
    const std::string inbox = "INBOX";
    const std::string drafts = "Drafts";
    // Drafts starts without a message marked \Deleted: the last case leaves one there, and the
    // user's mailboxes outlive a run of the program.
    (void)tasks.run(server.selectMailbox(drafts));
    tasks.run(server.closeMailbox());
    const std::optional<IMAPServer::Date> undated;
    const std::vector<Flag> deleted{Flag::deleted};
    // INBOX: a message with the draft's UID, and one already flagged \Deleted.
    const std::string inboxMessage = message("stays " + marker);
    (void)tasks.run(server.append(inboxMessage, inbox, {}, undated));
    (void)tasks.run(server.append(inboxMessage, inbox, deleted, undated));
    const std::string otherMarker = uniqueMarker();
    if (c.otherMarkedInDrafts) (void)tasks.run(server.append(message(otherMarker), drafts, deleted, undated));
    const AppendResult stored = tasks.run(server.createDraft(draftEmail(account, marker), drafts, undated, {}));
    ASSERT_EQ(stored.uids.size(), 1u);
    const std::int64_t inboxBefore = tasks.run(look(server, inbox, marker)).messages;
    ASSERT_GE(inboxBefore, 2);

    TaskThread interleaving;
    std::atomic<bool> selectedInbox{false};
    FakeIMAPServer fakeSMTP([&](FakeIMAPServer::Session& s) {
      acceptingSMTP(s, [&] {
        (void)interleaving.run(server.selectMailbox(inbox));
        selectedInbox = true;
      });
    });
    auto smtp = smtpServer("127.0.0.1", fakeSMTP.port(), MailTransportSecurity::plainText);
    tasks.run(smtp->connect());
    const std::optional<std::string> sent = std::string("Sent");
    const std::optional<std::string> draftsName = drafts;
    (void)tasks.run(server.sendDraft(stored.uids.front(), *smtp, draftsName, sent));
    tasks.run(smtp->disconnect());
    EXPECT_TRUE(selectedInbox);

    EXPECT_EQ(tasks.run(look(server, inbox, marker)).messages, inboxBefore);
    EXPECT_EQ(tasks.run(look(server, drafts, marker)).raws.size(), c.otherMarkedInDrafts ? 1u : 0u);
    if (c.otherMarkedInDrafts) EXPECT_EQ(tasks.run(look(server, drafts, otherMarker)).raws.size(), 1u);
    EXPECT_EQ(tasks.run(look(server, "Sent", marker)).raws.size(), 1u);
    tasks.run(server.disconnect());
  }
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

// The thin IDLE, DONE and NOOP of the primary connection; a draft's flags and marker header.
TEST(IMAPIdlePrimary, IdleDoneAndNoopOnThePrimaryConnectionAndDraftFlags) {
  const PeerUser& account = user(66);
  auto made = dovecotServer();
  auto other = dovecotServer();
  IMAPServer& server = *made.server;
  TaskThread tasks;
  tasks.run(signIn(server, account));
  tasks.run(signIn(*other.server, account));
  const std::string inbox = "INBOX";
  (void)tasks.run(server.selectMailbox(inbox));
  const std::optional<IMAPServer::Date> undated;
  const std::vector<Flag> noFlags;

  std::optional<net::EventStream<IMAPServerEvent>> events;
  tasks.run([&]() -> asio::awaitable<void> { events.emplace(co_await server.idle()); }());
  (void)tasks.run(other.server->append(message("while idling"), inbox, noFlags, undated));
  EXPECT_GE(nextExists(*events), 1);
  tasks.run(server.done());
  waitUntil([&] { return !nextWithin(*events).has_value(); });

  (void)tasks.run(other.server->append(message("before noop"), inbox, noFlags, undated));
  bool sawExists = false;
  for (int attempt = 0; attempt < 50 && !sawExists; ++attempt) {
    for (const auto& event : tasks.run(server.noop())) sawExists = sawExists || event.is<IMAPServerEvent::Exists>();
  }
  EXPECT_TRUE(sawExists);

  // \Draft first, then the given flags; a marker header the email already has keeps its value.
  const std::string marker = uniqueMarker();
  Email email = draftEmail(account, marker);
  email.additionalHeaders = std::map<std::string, std::string>{{"X-Uniform-Type-Identifier", "kept-value"}};
  const std::optional<std::string> drafts = std::string("Drafts");
  const std::vector<Flag> seen{Flag::seen};
  (void)tasks.run(server.createDraft(email, drafts, undated, seen));
  const MailboxLook stored = tasks.run(look(server, "Drafts", marker));
  ASSERT_EQ(stored.raws.size(), 1u);
  EXPECT_NE(stored.raws.front().find("X-Uniform-Type-Identifier: kept-value"), std::string::npos);
  const std::vector<SearchCriteria> draftAndSeen{SearchCriteria::subject(marker), SearchCriteria::draft(),
                                                 SearchCriteria::seen()};
  const std::optional<MessageIdentifierSet<UID>> everything;
  EXPECT_EQ(tasks.run(server.search<UID>(everything, draftAndSeen)).count(), 1);

  const std::string empty;
  EXPECT_EQ(failureText([&] { (void)tasks.run(server.append(email, empty, noFlags, undated)); }),
            "Invalid argument: Mailbox name must not be empty");
  tasks.run(server.disconnect());
  tasks.run(other.server->disconnect());
}

}  // namespace
}  // namespace tarnwick::testing
