// IMAPConnection against the test Dovecot (fixture "peers"): implicit TLS, STARTTLS and plain
// text, the three ways of logging in, every typed command, IDLE, the pipelined fetch, the
// re-authentication of a reopened transport and many connections at once. Each test works on a
// pool user and in mailboxes of its own.

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <unistd.h>

#include <atomic>

#include "mailproto/connection/tests/connection_test_support.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/fetch_part.hpp"
#include "mailproto/imapcmd/mailbox_commands.hpp"
#include "mailproto/imapcmd/message_commands.hpp"
#include "mailproto/imapcmd/namespace_quota_commands.hpp"
#include "mailproto/imapcmd/search_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/imapcmd/session_commands.hpp"
#include "mailproto/server/tests/loopback_proxy.hpp"
#include "testing/peers/peers.hpp"

namespace tarnwick::testing {
namespace {

using kestovar::testing::peers;
using kestovar::testing::PeerUser;

// The process id separates test programs running at the same time against one server, and the
// counter separates calls within a program. The counter is shared by all bases: "typed" may get 0
// and "other" then gets 1.
std::string uniqueName(const std::string& base) {
  static std::atomic<int> counter{0};
  return base + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Builds a message of two parts that the fetch tests rely on: section 1 is exactly `body`, section
// 2 is "AAAA". The line break before a boundary belongs to the boundary, so it does not show up in
// the fetched text. The subject also becomes part of the Message-ID.
std::string message(const std::string& subject, const std::string& body) {
  return "From: Alice <alice@example.test>\r\nTo: Bob <bob@example.test>\r\nSubject: " + subject +
         "\r\nDate: Tue, 3 Jun 2025 10:00:00 +0000\r\nMessage-ID: <" + subject +
         "@example.test>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         body +
         "\r\n"
         "--b\r\nContent-Type: application/octet-stream; name=a.bin\r\nContent-Disposition: attachment; "
         "filename=a.bin\r\n\r\nAAAA\r\n--b--\r\n";
}

IMAPConnection::Configuration settings(int port, MailTransportSecurity security, std::shared_ptr<LogHandler> log = {}) {
  IMAPConnection::Configuration c;
  c.host = peers().host;
  c.port = port;
  c.transportSecurity = security;
  c.caFile = peers().caFile;
  c.logHandler = std::move(log);
  c.logLevel = LogLevel::debug;
  // Outbound commands are logged at trace level, so the tests that look for redacted LOGIN and
  // AUTHENTICATE lines need this setting.
  c.wireLogLevel = LogLevel::trace;
  return c;
}

// Users are counted from 1, so user(17) is pool entry 16. A pool that is too small makes at()
// throw instead of handing out a bad reference.
const PeerUser& user(int n) { return peers().pool.at(n - 1); }

// Connections run their channels on `group` while the test coroutines run on `tasks`. Members are
// destroyed in reverse order, so the task thread goes before the event loops its coroutines use.
// GoogleTest builds a new fixture for each test, which also gives each test an empty log.
class ConnectionDovecot : public ::testing::Test {
 protected:
  net::EventLoopGroup group{2};
  TaskThread tasks;
  std::shared_ptr<CapturingLogHandler> log = std::make_shared<CapturingLogHandler>();

  std::shared_ptr<IMAPConnection> make(int port, MailTransportSecurity security) {
    return std::make_shared<IMAPConnection>(group, settings(port, security, log));
  }
  std::shared_ptr<IMAPConnection> tls() { return make(peers().imapsPort, MailTransportSecurity::implicitTLS); }
};

// Runs the commands as one story on two mailboxes, so the order matters: the counts and sequence
// numbers expected further down depend on the appends, copies, moves and expunges before them.
TEST_F(ConnectionDovecot, ImplicitTLSLoginRunsEveryTypedCommand) {
  auto c = tls();
  const PeerUser& u = user(17);
  tasks.run([&]() -> asio::awaitable<void> {
    co_await c->connect();
    EXPECT_TRUE(c->isEncrypted());
    co_await c->login(u.user, u.password);
    EXPECT_TRUE(c->isSessionAuthenticated());
    EXPECT_TRUE(c->namespaces());  // fetched after the login

    const auto caps = co_await c->executeCommand(CapabilityCommand{});
    EXPECT_NE(std::find(caps.begin(), caps.end(), "IMAP4rev1"), caps.end());
    (void)co_await c->executeCommand(NamespaceCommand{});
    IDCommand id;
    id.identification.name = "Pelwyn";
    auto result1 = co_await c->executeCommand(id);
    EXPECT_EQ(result1.name, std::string("Dovecot"));
    (void)co_await c->executeCommand(NoopCommand{});
    // A client may use the QRESYNC parameter of SELECT only after enabling the extension, so this
    // has to come before the resync select near the end.
    auto cmd1 = EnableCommand{{}, {"QRESYNC"}};
    const std::vector<Capability> enabled = co_await c->executeCommand(cmd1);
    EXPECT_EQ(enabled, std::vector<Capability>(1, "QRESYNC"));

    const std::string box = uniqueName("typed"), other = uniqueName("other"), renamed = uniqueName("renamed");
    auto cmd2 = CreateMailboxCommand{{}, box};
    co_await c->executeCommand(cmd2);
    auto cmd3 = CreateMailboxCommand{{}, other};
    co_await c->executeCommand(cmd3);
    auto cmd4 = AppendCommand{{}, box, message("one", "Hello body")};
    const auto appended = co_await c->executeCommand(cmd4);
    // The UIDs the server reports for the appends are used as keys from here on. If it reported
    // none, at(0) would throw and end the test here.
    const UID first = appended.uids.at(0);
    auto cmd5 = AppendCommand{{}, box, message("two", "x")};
    const UID second = (co_await c->executeCommand(cmd5)).uids.at(0);
    auto cmd6 = AppendCommand{{}, box, message("three", "y")};
    const UID third = (co_await c->executeCommand(cmd6)).uids.at(0);
    auto cmd7 = StatusCommand{{}, box, {StatusAttribute::messages}};
    auto result2 = co_await c->executeCommand(cmd7);
    EXPECT_EQ(result2.messageCount, 3);
    auto cmd8 = ListCommand{{}, 30, "*", {}};
    const auto listed = co_await c->executeCommand(cmd8);
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const auto& info) { return info.name() == box; }));

    // EXAMINE opens the mailbox read-only, so the CLOSE that follows removes no messages. The flag
    // changes and moves further down need the read-write SELECT after it.
    auto cmd9 = ExamineMailboxCommand{{}, box};
    const auto examined = co_await c->executeCommand(cmd9);
    EXPECT_TRUE(examined.isReadOnly);
    co_await c->executeCommand(CloseCommand{});
    auto cmd10 = SelectMailboxCommand{{}, box};
    const auto selected = co_await c->executeCommand(cmd10);
    EXPECT_EQ(selected.messageCount, 3);

    auto byUID =
        FetchMessageInfoCommand<UID>{{}, MessageIdentifierSet<UID>(first), FetchMessageInfoOptions::defaultOptions()};
    auto result3 = co_await c->executeCommand(byUID);
    EXPECT_EQ(result3.size(), 1u);
    // Sequence numbers follow the append order, so 2 is the message "two" as long as nothing has
    // been moved or expunged.
    auto bySequence = FetchMessageInfoCommand<SequenceNumber>{
        {}, MessageIdentifierSet<SequenceNumber>(SequenceNumber(2)), FetchMessageInfoOptions::defaultOptions()};
    auto result4 = co_await c->executeCommand(bySequence);
    EXPECT_EQ(result4.size(), 1u);
    auto cmd11 = FetchStructureCommand<UID>{{}, first};
    auto result5 = co_await c->executeCommand(cmd11);
    // The two entries are the text part and the attachment; the multipart around them is not
    // counted.
    EXPECT_EQ(result5.size(), 2u);
    auto cmd12 = FetchStructureCommand<SequenceNumber>{{}, SequenceNumber(1)};
    auto result6 = co_await c->executeCommand(cmd12);
    EXPECT_EQ(result6.size(), 2u);
    auto cmd13 = FetchMIMEHeadersCommand<UID>{{}, first, {Section{2}}};
    auto result7 = co_await c->executeCommand(cmd13);
    EXPECT_EQ(result7.size(), 1u);
    auto cmd14 = FetchMIMEHeadersCommand<SequenceNumber>{{}, SequenceNumber(1), {Section{2}}};
    auto result8 = co_await c->executeCommand(cmd14);
    EXPECT_EQ(result8.size(), 1u);
    auto cmd15 = FetchMessagePartCommand<UID>{{}, first, Section{1}};
    auto result9 = co_await c->executeCommand(cmd15);
    EXPECT_EQ(result9, std::string("Hello body"));
    // The range counts from 0 and includes both ends: in "Hello body" the offsets 6 to 9 are b, o,
    // d and y, which gives four bytes.
    auto cmd16 = FetchMessagePartCommand<SequenceNumber>{{}, SequenceNumber(1), Section{1}, ByteRange{6, 9}};
    auto result10 = co_await c->executeCommand(cmd16);
    EXPECT_EQ(result10, std::string("body"));
    auto cmd17 = FetchRawMessageCommand<UID>{{}, first};
    auto result11 = co_await c->executeCommand(cmd17);
    EXPECT_NE(result11.find(std::string("Subject: one")), std::string::npos);

    SearchCommand<UID> search;
    // Only one of the three subjects contains "two", so the result must be exactly that message's
    // UID.
    search.criteria = {SearchCriteria::subject("two")};
    const auto found = (co_await c->executeCommand(search)).toArray();
    EXPECT_EQ(found, std::vector<UID>(1, second));
    ExtendedSearchCommand<UID> esearch;
    esearch.criteria = {SearchCriteria::all()};
    // The extended form returns a count along with the matches. It is 3 because the search runs
    // before any message leaves the mailbox.
    esearch.useEsearch = true;
    esearch.returnsAll = true;
    auto result12 = co_await c->executeCommand(esearch);
    EXPECT_EQ(result12.count, 3);

    auto cmd18 =
        StoreCommand<UID>{{}, MessageIdentifierSet<UID>(first), StoreData{{Flag::flagged}, StoreData::StoreType::add}};
    co_await c->executeCommand(cmd18);
    auto seenBySequence = StoreCommand<SequenceNumber>{{},
                                                       MessageIdentifierSet<SequenceNumber>(SequenceNumber(2)),
                                                       StoreData{{Flag::seen}, StoreData::StoreType::add}};
    co_await c->executeCommand(seenBySequence);
    auto cmd19 = CopyCommand<UID>{{}, MessageIdentifierSet<UID>(first), other};
    auto result13 = co_await c->executeCommand(cmd19);
    EXPECT_TRUE(result13);
    auto cmd20 = CopyCommand<SequenceNumber>{{}, MessageIdentifierSet<SequenceNumber>(SequenceNumber(1)), other};
    (void)co_await c->executeCommand(cmd20);
    // By now `other` holds two copies of the first message. This move adds "three" and leaves
    // "one" and "two" in the selected mailbox.
    auto cmd21 = MoveCommand<UID>{{{}, MessageIdentifierSet<UID>(third), other}};
    auto result14 = co_await c->executeCommand(cmd21);
    EXPECT_TRUE(result14);
    // Sequence number 2 is "two" here, since "three" has already gone. After this move only "one"
    // is left, and it is then flagged as deleted and expunged by its UID.
    auto cmd22 = MoveCommand<SequenceNumber>{{{}, MessageIdentifierSet<SequenceNumber>(SequenceNumber(2)), other}};
    (void)co_await c->executeCommand(cmd22);
    auto cmd23 =
        StoreCommand<UID>{{}, MessageIdentifierSet<UID>(first), StoreData{{Flag::deleted}, StoreData::StoreType::add}};
    co_await c->executeCommand(cmd23);
    auto cmd24 = UIDExpungeCommand{{}, MessageIdentifierSet<UID>(first)};
    co_await c->executeCommand(cmd24);
    co_await c->executeCommand(ExpungeCommand{});
    // Dovecot has no Gmail extension: the command reaches it and is refused as a fetch failure.
    auto gmail = failureOf([&] {});
    // failureOf takes a plain callable, which cannot contain co_await. The coroutine therefore
    // catches the exception itself and keeps it for the check after the block; the same pattern
    // returns in later tests.
    try {
      auto cmd25 = FetchGmailAttributesCommand{{}, MessageIdentifierSet<UID>(second)};
      (void)co_await c->executeCommand(cmd25);
    } catch (...) {
      gmail = std::current_exception();
    }
    EXPECT_EQ(imapErrorKind(gmail), IMAPError::Kind::fetchFailed);
    co_await c->executeCommand(UnselectCommand{});

    auto resyncOther = ResyncSelectMailboxCommand{{}, other, selected.uidValidity, std::uint64_t{1}};
    const auto resync = co_await c->executeCommand(resyncOther);
    // Two copies and two moves went into `other`, which makes four messages.
    EXPECT_GE(resync.selection().messageCount, 4);
    co_await c->executeCommand(UnselectCommand{});
    // The quota root's name comes from the server's answer for the default mailbox and is passed
    // on to GETQUOTA, so the test does not depend on how the server names it.
    const GetQuotaRootCommand rootOfInbox;
    const auto root = co_await c->executeCommand(rootOfInbox);
    auto cmd26 = GetQuotaCommand{{}, root.quotaRoot};
    (void)co_await c->executeCommand(cmd26);
    auto cmd27 = RenameMailboxCommand{{}, box, renamed};
    co_await c->executeCommand(cmd27);
    // Cleaning up has to use the new name, because after the rename no mailbox is left under the
    // old one.
    auto cmd28 = DeleteMailboxCommand{{}, renamed};
    co_await c->executeCommand(cmd28);
    auto cmd29 = DeleteMailboxCommand{{}, other};
    co_await c->executeCommand(cmd29);

    // A refused command leaves the channel open; a command that fails its check takes no tag.
    const auto before = c->commandTagCounter();
    std::exception_ptr refused;
    try {
      auto cmd30 = SelectMailboxCommand{{}, uniqueName("missing")};
      (void)co_await c->executeCommand(cmd30);
    } catch (...) {
      refused = std::current_exception();
    }
    EXPECT_EQ(imapErrorKind(refused), IMAPError::Kind::selectFailed);
    EXPECT_TRUE(c->isChannelActive());
    std::exception_ptr invalid;
    try {
      auto cmd31 = StoreCommand<UID>{{}, MessageIdentifierSet<UID>(), StoreData{}};
      co_await c->executeCommand(cmd31);
    } catch (...) {
      invalid = std::current_exception();
    }
    EXPECT_EQ(imapErrorKind(invalid), IMAPError::Kind::emptyIdentifierSet);
    // Two commands were tried but the counter rose by one: the SELECT of the missing mailbox went
    // out with a tag, the STORE with an empty set did not. From 40 the counter must stand at 41.
    EXPECT_EQ(c->commandTagCounter(), before + 1);

    co_await c->executeCommand(LogoutCommand{});
  }());
  // The wire log shows the command with the tag, never the password.
  EXPECT_TRUE(log->contains("LOGIN [credentials redacted]"));
  // The log is read only after tasks.run has returned, so it covers the whole session including
  // the LOGOUT.
  for (const auto& line : log->lines()) EXPECT_EQ(line.find(u.password), std::string::npos) << line;
}

TEST_F(ConnectionDovecot, StartTLSThenPlainInlineByContinuationAndXOAUTH2) {
  auto c = make(peers().imapPort, MailTransportSecurity::startTLS);
  const PeerUser& u = user(18);
  tasks.run([&]() -> asio::awaitable<void> {
    co_await c->connect();
    EXPECT_TRUE(c->isEncrypted());
    // Fetched again over TLS: Dovecot lists AUTH= mechanisms only after STARTTLS.
    const auto caps = c->capabilities();
    EXPECT_NE(std::find(caps.begin(), caps.end(), "AUTH=PLAIN"), caps.end());
    // A server stops offering STARTTLS once TLS is in place. Its absence shows that the list from
    // the unencrypted phase was replaced, not kept.
    EXPECT_EQ(std::find(caps.begin(), caps.end(), "STARTTLS"), caps.end());
    co_await c->authenticatePlain(u.user, u.password);  // SASL-IR: inline
    EXPECT_TRUE(c->isSessionAuthenticated());
    co_await c->disconnect();

    co_await c->connect();
    // Taking SASL-IR out of the connection's own list makes it wait for the server's "+" before it
    // sends the credentials, although the server could take them inline. This has to follow
    // connect(), which fetches the list anew and would undo the change.
    auto withoutInline = c->capabilities();
    std::erase(withoutInline, "SASL-IR");
    c->setCapabilities(withoutInline);
    co_await c->authenticatePlain(u.user, u.password);  // the credentials answer the "+"
    EXPECT_TRUE(c->isSessionAuthenticated());
    co_await c->disconnect();

    co_await c->authenticateXOAUTH2(u.user, u.token);  // reconnects for the exchange
    EXPECT_TRUE(c->isSessionAuthenticated());
    // The flag checked above is the client's own view. A SELECT that succeeds shows that the
    // server accepted the session too.
    auto cmd32 = SelectMailboxCommand{{}, "INBOX"};
    (void)co_await c->executeCommand(cmd32);
    co_await c->disconnect();

    std::exception_ptr refused;
    try {
      // The user is valid and only the token is wrong, so the expected kind is authFailed and not
      // a connection error.
      co_await c->authenticateXOAUTH2(u.user, "not-a-token");
    } catch (...) {
      refused = std::current_exception();
    }
    EXPECT_EQ(imapErrorKind(refused), IMAPError::Kind::authFailed) << errorDescription(refused);
    EXPECT_FALSE(c->isSessionAuthenticated());
  }());
  EXPECT_TRUE(log->contains("AUTHENTICATE [credentials redacted]"));
  for (const auto& line : log->lines()) {
    EXPECT_EQ(line.find(u.password), std::string::npos) << line;
    EXPECT_EQ(line.find(u.token), std::string::npos) << line;
  }
}

// Responses a machine in the middle adds in clear behind the greeting must not outlive the
// handshake: neither the buffered events nor anything drawn from them (the IDLE watch drains the
// same buffer) may carry them into the encrypted session.
TEST_F(ConnectionDovecot, ResponsesReceivedInClearBeforeStartTLSAreDropped) {
  LoopbackProxy proxy(peers().imapPort, peers().host);
  // Adds two untagged responses right behind the server's greeting, while the connection is still
  // unencrypted. The alert text and the count 4242 mark them, so they can be told from what
  // Dovecot itself sends.
  proxy.injectAfterFirstReply("* OK [ALERT] injected in clear\r\n* 4242 EXISTS\r\n");
  auto c = make(proxy.port(), MailTransportSecurity::startTLS);
  const PeerUser& u = user(18);
  std::vector<IMAPServerEvent> events;
  tasks.run([&]() -> asio::awaitable<void> {
    co_await c->connect();
    EXPECT_TRUE(c->isEncrypted());
    co_await c->login(u.user, u.password);
    // Drained after the login and before the disconnect, so whatever survived the handshake would
    // still be in the buffer.
    events = c->drainBufferedEvents();
    co_await c->disconnect();
  }());
  // A single accepted connection shows that the login ran on the very transport that received the
  // injected lines, and that no reconnect hid them.
  EXPECT_EQ(proxy.accepted(), 1);
  for (const auto& event : events) {
    EXPECT_FALSE(event.get<IMAPServerEvent::Alert>()) << event.get<IMAPServerEvent::Alert>()->text;
    // Genuine EXISTS events are permitted here, so the check compares the count instead of
    // requiring an empty list.
    if (const auto* exists = event.get<IMAPServerEvent::Exists>()) EXPECT_NE(exists->count, 4242);
  }
}

TEST_F(ConnectionDovecot, PlainTextOnlyWhenTheAccountSaysSo) {
  const PeerUser& u = user(19);
  auto plain = make(peers().imapPort, MailTransportSecurity::plainText);
  tasks.run([&]() -> asio::awaitable<void> {
    // No connect() comes first: login opens the transport by itself.
    co_await plain->login(u.user, u.password);
    EXPECT_FALSE(plain->isEncrypted());
    EXPECT_TRUE(plain->isSessionAuthenticated());
    co_await plain->disconnect();
  }());
  // `automatic` cannot tell the mode for a port that is neither 993 nor 143: nothing is opened.
  auto automatic = make(peers().imapPort, MailTransportSecurity::automatic);
  // This relies on the fixture giving the test server a port other than 143 and 993; on either of
  // those the mode could be inferred.
  auto error = failureOf([&] { tasks.run(automatic->connect()); });
  EXPECT_EQ(errorDescription(error), "Invalid argument: Port " + std::to_string(peers().imapPort) +
                                         " requires explicit transportSecurity because TLS mode cannot be inferred");
  EXPECT_FALSE(automatic->currentChannel());
}

// Two connections of one user are needed because the watcher is busy with IDLE, so the append has
// to come from the other one.
TEST_F(ConnectionDovecot, IdleSeesAnAppendFromASecondConnectionThenDone) {
  const PeerUser& u = user(20);
  auto watcher = tls();
  auto writer = tls();
  const std::string box = uniqueName("idle");
  tasks.run([&]() -> asio::awaitable<void> {
    co_await writer->login(u.user, u.password);
    auto cmd33 = CreateMailboxCommand{{}, box};
    co_await writer->executeCommand(cmd33);
    co_await watcher->login(u.user, u.password);
    auto cmd34 = SelectMailboxCommand{{}, box};
    (void)co_await watcher->executeCommand(cmd34);
    // idle() has returned its stream before the append is sent, so the new message is reported
    // while IDLE runs and not in the answer to SELECT.
    auto events = co_await watcher->idle();
    EXPECT_TRUE(watcher->hasIdleHandler());
    auto cmd35 = AppendCommand{{}, box, message("idle", "new mail")};
    (void)co_await writer->executeCommand(cmd35);
    bool sawExists = false;
    while (!sawExists) {
      auto event = co_await net::nextEvent(events);
      if (!event) break;
      // The mailbox is new and empty, so the first append must be announced as a count of 1. Other
      // events are skipped, and an empty result from nextEvent means the stream ended without it.
      if (auto* exists = std::get_if<IMAPServerEvent::Exists>(&event->value)) sawExists = exists->count == 1;
    }
    EXPECT_TRUE(sawExists);
    co_await watcher->done(15);
    EXPECT_FALSE(watcher->hasIdleHandler());
    int left = 0;  // events still buffered in the stream, then its end
    while (left < 100 && (co_await net::nextEvent(events))) ++left;
    // The loop stops below 100 only when nextEvent reports the end of the stream. The bound keeps
    // a stream that goes on delivering events from holding the test in the loop.
    EXPECT_LT(left, 100);
    co_await watcher->done(15);  // nothing to end: returns at once
    (void)co_await watcher->executeCommand(NoopCommand{});
    auto cmd36 = DeleteMailboxCommand{{}, box};
    co_await writer->executeCommand(cmd36);
  }());
}

TEST_F(ConnectionDovecot, PipelinedFetchOfManySections) {
  const PeerUser& u = user(21);
  auto c = tls();
  const std::string box = uniqueName("pipelined");
  tasks.run([&]() -> asio::awaitable<void> {
    co_await c->login(u.user, u.password);
    auto cmd37 = CreateMailboxCommand{{}, box};
    co_await c->executeCommand(cmd37);
    std::vector<std::pair<UID, Section>> parts;
    // Twenty messages with two sections each give 40 parts, and the entry for a missing message
    // added below makes 41 requests.
    for (int i = 0; i < 20; ++i) {
      auto cmd38 = AppendCommand{{}, box, message("p" + std::to_string(i), "body " + std::to_string(i))};
      const UID uid = (co_await c->executeCommand(cmd38)).uids.at(0);
      parts.emplace_back(uid, Section{1});
      parts.emplace_back(uid, Section{2});
    }
    parts.emplace_back(UID(parts.back().first.value + 1000), Section{1});  // no such message: absent from the result
    auto cmd39 = SelectMailboxCommand{{}, box};
    (void)co_await c->executeCommand(cmd39);
    const auto before = c->commandTagCounter();
    const auto results = co_await c->fetchPartsPipelined(parts);
    // Each requested part takes a tag of its own, including the one for the missing message, so
    // the counter rises by 41 although only 40 results come back.
    EXPECT_EQ(c->commandTagCounter(), before + static_cast<std::int64_t>(parts.size()));
    EXPECT_EQ(results.size(), 40u);
    // Results come in the order of the requests: index 0 is "body 0", index 1 is "AAAA" and index
    // 38 is "body 19". Comparing with parts[i] works because the missing part was added last;
    // placed earlier, it would shift the indices behind it.
    for (std::size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].uid, parts[i].first);
      EXPECT_EQ(results[i].data, i % 2 == 0 ? "body " + std::to_string(i / 2) : "AAAA");
    }
    EXPECT_TRUE(c->isChannelActive());
    // An empty request must give an empty result and not an error.
    const std::vector<std::pair<UID, Section>> none;
    auto result15 = co_await c->fetchPartsPipelined(none);
    EXPECT_TRUE(result15.empty());
    co_await c->executeCommand(UnselectCommand{});
    auto cmd40 = DeleteMailboxCommand{{}, box};
    co_await c->executeCommand(cmd40);
  }());
}

TEST_F(ConnectionDovecot, AReopenedTransportIsAuthenticatedAgainBeforeTheCommand) {
  const PeerUser& u = user(22);
  auto c = tls();
  int hookRuns = 0;
  // The hook is set before the first login, yet that explicit login does not run it: the count
  // checked below is 1 after the reconnect.
  c->setReauthenticateAfterReconnect([&](IMAPConnection& connection) -> asio::awaitable<void> {
    ++hookRuns;
    co_await connection.login(u.user, u.password);  // re-enters the queue the command holds
  });
  tasks.run([&]() -> asio::awaitable<void> {
    co_await c->login(u.user, u.password);
    const auto tagBefore = c->commandTagCounter();
    // Closes the channel beneath the connection instead of calling disconnect(), so the connection
    // sees a lost session and not one its caller ended. Waiting for the close makes sure that the
    // next command finds the transport gone.
    auto closed = c->currentChannel()->close();
    co_await net::awaitFuture(closed);
    auto cmd41 = SelectMailboxCommand{{}, "INBOX"};
    const auto selected = co_await c->executeCommand(cmd41);
    (void)selected;
    EXPECT_EQ(hookRuns, 1);
    EXPECT_TRUE(c->isSessionAuthenticated());
    // The hook's LOGIN and the SELECT each take a tag, so the counter rises by at least two: from
    // 5 it must reach 7 or more.
    EXPECT_GT(c->commandTagCounter(), tagBefore + 1);  // numbering went on across the reconnect

    // After the caller's own disconnect nothing is re-established on its own.
    co_await c->disconnect();
    std::exception_ptr unauthenticated;
    try {
      auto cmd42 = SelectMailboxCommand{{}, "INBOX"};
      (void)co_await c->executeCommand(cmd42);
    } catch (...) {
      unauthenticated = std::current_exception();
    }
    // The hook count is still 1, so no login was attempted after the deliberate disconnect, and
    // the SELECT fails with its own kind of error.
    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(imapErrorKind(unauthenticated), IMAPError::Kind::selectFailed);
  }());
  EXPECT_TRUE(log->contains("Re-authenticating the reopened transport before SelectMailboxCommand"));
}

TEST_F(ConnectionDovecot, ALostSessionWithoutAHookOrWithWrongCredentials) {
  // No hook: one warning, the command runs unauthenticated (and fails as such); the next command
  // on the transport that stayed open brings no further line.
  {
    const PeerUser& u = user(37);
    auto c = tls();
    tasks.run([&]() -> asio::awaitable<void> {
      co_await c->login(u.user, u.password);
      auto closed = c->currentChannel()->close();
      co_await net::awaitFuture(closed);
      auto select = SelectMailboxCommand{{}, "INBOX"};
      std::exception_ptr first;
      try {
        (void)co_await c->executeCommand(select);
      } catch (...) {
        first = std::current_exception();
      }
      EXPECT_EQ(imapErrorKind(first), IMAPError::Kind::selectFailed) << errorDescription(first);
      EXPECT_FALSE(c->isSessionAuthenticated());
      // Running a command without logging in does not clear the mark of the lost session. The NOOP
      // that follows is valid in any state, so it succeeds all the same.
      EXPECT_TRUE(c->lostAuthenticatedSession());
      (void)co_await c->executeCommand(NoopCommand{});
      co_await c->disconnect();
    }());
    // Counts lines instead of using contains(), because a repeated warning would be an error too.
    // The log belongs to this test alone, and the second block has not run yet.
    int warnings = 0;
    for (const auto& line : log->lines())
      if (line.find("Lost an authenticated session with no re-authentication configured; SelectMailboxCommand "
                    "runs unauthenticated") != std::string::npos)
        ++warnings;
    EXPECT_EQ(warnings, 1);
  }
  // Wrong stored credentials: the command fails with the authentication error and is not sent;
  // the next reopening tries again.
  {
    const PeerUser& u = user(38);
    auto c = tls();
    int hookRuns = 0;
    c->setReauthenticateAfterReconnect([&](IMAPConnection& connection) -> asio::awaitable<void> {
      ++hookRuns;
      // The first login below uses the right password and only the hook uses this one, so the
      // session exists before it is lost and cannot be restored.
      const std::string wrong = "not-" + u.password;
      co_await connection.login(u.user, wrong);
    });
    tasks.run([&]() -> asio::awaitable<void> {
      co_await c->login(u.user, u.password);
      // Each round closes the channel and expects exactly one more hook run. The second round
      // calls close() on currentChannel() again, so the refused login must leave a channel in
      // place.
      for (int attempt = 1; attempt <= 2; ++attempt) {
        auto closed = c->currentChannel()->close();
        co_await net::awaitFuture(closed);
        const auto tagsBefore = c->commandTagCounter();
        auto select = SelectMailboxCommand{{}, "INBOX"};
        std::exception_ptr failure;
        try {
          (void)co_await c->executeCommand(select);
        } catch (...) {
          failure = std::current_exception();
        }
        // The caller sees the login's error and not selectFailed, which tells a failed
        // re-authentication from a SELECT the server refused.
        EXPECT_EQ(imapErrorKind(failure), IMAPError::Kind::loginFailed) << errorDescription(failure);
        EXPECT_EQ(hookRuns, attempt);
        EXPECT_EQ(c->commandTagCounter(), tagsBefore + 1);  // the LOGIN only: SELECT never went out
        EXPECT_TRUE(c->lostAuthenticatedSession());
      }
      co_await c->disconnect();
    }());
  }
}

TEST_F(ConnectionDovecot, AClosedConnectionFailsEveryWaiterAtOnce) {
  const PeerUser& u = user(39);
  auto c = tls();
  tasks.run(c->login(u.user, u.password));
  // This promise keeps the first task inside the queue until the three other commands are waiting
  // behind it.
  net::Promise<void> closeNow;
  // The coroutine reads its captures from this function object, so the object has to live until
  // first.get() has returned.
  std::function<asio::awaitable<void>()> holder = [&]() -> asio::awaitable<void> {
    auto go = closeNow.future();
    co_await net::awaitFuture(go);
    co_await c->disconnect();  // re-enters the queue this task holds
  };
  // The loop after this waits until the first task owns the queue. Without it one of the commands
  // below could get in first and run normally.
  auto first = spawnTaskFuture(tasks.executor(), c->commandQueue().run<void>(holder));
  while (!c->commandQueue().isOwned()) std::this_thread::yield();
  std::vector<std::future<std::vector<Capability>>> waiters;
  for (int i = 0; i < 3; ++i) {
    // Waiting for the count after each start makes certain that all three commands are queued
    // before the connection is closed; a late one would miss the closure the test is about.
    waiters.push_back(spawnTaskFuture(tasks.executor(), c->executeCommand(CapabilityCommand{})));
    while (c->commandQueue().waiterCount() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  // The waiting commands have not been sent yet, so any later change of this number would mean
  // that one of them went out.
  const auto tagsBefore = c->commandTagCounter();
  closeNow.succeed();
  first.get();
  for (auto& waiter : waiters) {
    // The timed wait turns a forgotten waiter into a failed test; get() alone would block without
    // end.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto error = failureOf([&] { waiter.get(); });
    EXPECT_EQ(imapErrorKind(error), IMAPError::Kind::connectionFailed);
    EXPECT_EQ(errorDescription(error), "Connection failed: Connection closed while the command waited");
  }
  EXPECT_EQ(c->commandTagCounter(), tagsBefore);  // nobody reopened the channel
  EXPECT_FALSE(c->currentChannel());
  EXPECT_FALSE(c->commandQueue().isOwned());
}

TEST_F(ConnectionDovecot, ACertificateFromAnUnknownAuthorityIsRefusedWithItsOwnText) {
  struct Case {
    int port;
    MailTransportSecurity security;
  };
  // Covers both moments at which the certificate is checked: directly on connecting, and in the
  // middle of a session that began in clear.
  for (const Case& k : {Case{peers().imapsPort, MailTransportSecurity::implicitTLS},
                        Case{peers().imapPort, MailTransportSecurity::startTLS}}) {
    auto configuration = settings(k.port, k.security, log);
    // The server and its certificate stay the same. Only the authority the client accepts is
    // changed, so the handshake has to fail on that.
    configuration.caFile = peers().otherCaFile;
    configuration.certificateVerificationPolicy =
        MailCertificateVerificationPolicy::noVerification;  // stored, not obeyed
    auto c = std::make_shared<IMAPConnection>(group, configuration);
    const PeerUser& u = user(40);
    // The credentials are valid, so the certificate is the only reason for the login to fail.
    const auto error = failureOf([&] { tasks.run(c->login(u.user, u.password)); });
    EXPECT_EQ(imapErrorKind(error), IMAPError::Kind::connectionFailed);
    EXPECT_NE(errorDescription(error).find("The server's TLS certificate was rejected: "), std::string::npos)
        << errorDescription(error);
    EXPECT_FALSE(c->currentChannel());
    EXPECT_FALSE(c->isSessionAuthenticated());
  }
}

// One connection's share of the concurrency test: log in one of three ways, then a few commands.
asio::awaitable<int> mixedScript(std::shared_ptr<IMAPConnection> c, PeerUser u, int i) {
  // The index picks the way of logging in: 0 takes login, 1 PLAIN, 2 XOAUTH2, 3 login again. Fifty
  // connections split into 17, 17 and 16.
  if (i % 3 == 0) {
    co_await c->login(u.user, u.password);
  } else if (i % 3 == 1) {
    co_await c->authenticatePlain(u.user, u.password);
  } else {
    co_await c->authenticateXOAUTH2(u.user, u.token);
  }
  // Several connections share a user's INBOX at the same time, so it is opened read-only.
  auto examine = ExamineMailboxCommand{{}, "INBOX"};
  (void)co_await c->executeCommand(examine);
  (void)co_await c->executeCommand(NoopCommand{});
  auto status = StatusCommand{{}, "INBOX", {StatusAttribute::messages}};
  (void)co_await c->executeCommand(status);
  auto listing = ListCommand{{}, 30, "INBOX", {}};
  const auto list = co_await c->executeCommand(listing);
  co_await c->executeCommand(LogoutCommand{});
  // The pattern names INBOX without a wildcard, so one entry is expected, and the caller checks
  // for 1.
  co_return static_cast<int>(list.size());
}

TEST_F(ConnectionDovecot, FiftyConnectionsAtOnceAndTwoTasksSharingOne) {
  constexpr int kConnections = 50;
  std::vector<std::shared_ptr<IMAPConnection>> connections;
  std::vector<std::future<int>> scripts;
  for (int i = 0; i < kConnections; ++i) connections.push_back(tls());
  for (int i = 0; i < kConnections; ++i) {
    auto c = connections[i];
    // Spreads the connections over users 17 to 28: index 0 and index 12 both get user 17. Because
    // 12 is a multiple of 3, connections with the same user also log in the same way.
    const PeerUser& u = user(17 + i % 12);
    // mixedScript takes its arguments by value, so the coroutine keeps its own copies after this
    // loop iteration has ended.
    scripts.push_back(spawnTaskFuture(tasks.executor(), mixedScript(c, u, i)));
  }
  for (auto& script : scripts) {
    ASSERT_EQ(script.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(script.get(), 1);
  }

  // Two tasks on one connection: one re-enters the queue it holds from inside its operation.
  auto shared = tls();
  const PeerUser& u = user(23);
  tasks.run(shared->login(u.user, u.password));
  // Each task takes a number as it runs. The counter is atomic, so the two numbers differ even if
  // the tasks run on different threads.
  std::atomic<int> order{0};
  int firstSaw = -1, secondSaw = -1;
  auto first = spawnTaskFuture(tasks.executor(), shared->commandQueue().run<void>([&]() -> asio::awaitable<void> {
    firstSaw = order++;
    (void)co_await shared->executeCommand(NoopCommand{});  // nested: passes straight through
    // The nested command has given back its level by now while the outer operation still holds the
    // queue, so the depth is 1 and not 0 or 2.
    EXPECT_EQ(shared->commandQueue().depth(), 1);
    (void)co_await shared->executeCommand(CapabilityCommand{});
  }));
  // Kept as a named lambda because its coroutine reads the captures from it until `second` is
  // ready.
  auto secondTask = [&]() -> asio::awaitable<void> {
    (void)co_await shared->executeCommand(NoopCommand{});
    secondSaw = order++;
  };
  auto second = spawnTaskFuture(tasks.executor(), secondTask());
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  first.get();
  second.get();
  // After both tasks have ended the queue must be free; a nested command that failed to give back
  // its level would leave it owned.
  EXPECT_FALSE(shared->commandQueue().isOwned());
  // Either task may come first, so only a difference is required: 0 and 1 in either order. Had
  // neither stored its number, both would still be -1 and the check would fail.
  EXPECT_NE(firstSaw, secondSaw);
}

}  // namespace
}  // namespace tarnwick::testing
