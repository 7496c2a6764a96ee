// IMAPNamedConnection against the test Dovecot: authentication from the stored settings, the
// capability gates, selection, status and listing, copy and move (with the COPY, STORE and
// EXPUNGE fall-back), search and the fetch operations.

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <unistd.h>

#include "mailproto/connection/imap_named_connection.hpp"
#include "mailproto/connection/tests/connection_test_support.hpp"
#include "testing/peers/peers.hpp"

namespace tarnwick::testing {
namespace {

using kestovar::testing::peers;

// Builds a two-part mail whose boundary is "b": part 1 is the plain text, part 2 an attachment.
// The line break before each "--b" belongs to the delimiter, so message("alpha") has a part 1 of
// exactly "text of alpha" with no trailing newline, which the fetch checks compare in full. The
// body "AAAA" also serves as the place where the large message is widened.
std::string message(const std::string& subject) {
  return "From: Alice <alice@example.test>\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
         "text/plain\r\n\r\n"
         "text of " +
         subject +
         "\r\n--b\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
         "Content-Disposition: attachment; filename=a.bin\r\n\r\nAAAA\r\n--b--\r\n";
}

// The steps share one session and two mailboxes and build on each other: the messages appended
// first are the ones searched, fetched, copied and moved later, so a step put elsewhere changes
// the counts that follow it.
TEST(NamedConnectionDovecot, CommandsBehindTheirGatesThroughTheRealServer) {
  net::EventLoopGroup group{1};
  TaskThread tasks;
  const auto& user = peers().pool.at(23);
  IMAPConnection::Configuration settings;
  settings.host = peers().host;
  settings.port = peers().imapsPort;
  settings.transportSecurity = MailTransportSecurity::implicitTLS;
  settings.caFile = peers().caFile;
  settings.connectionID = "named-1";
  settings.connectionRole = "named";
  settings.logHandler = std::make_shared<CapturingLogHandler>();
  auto authentication = std::make_shared<IMAPAuthentication>();
  authentication->method = IMAPAuthentication::Method::xoauth2;
  authentication->username = user.user;
  const std::string token = user.token;
  // The coroutine reads token through the lambda object and not from its own frame, so the lambda
  // stored in the authentication has to live as long as a call to it is awaited.
  authentication->accessTokenProvider = [token]() -> asio::awaitable<std::string> { co_return token; };
  IMAPNamedConnection named(std::make_shared<IMAPConnection>(group, settings), authentication);
  // The process id keeps mailboxes of separate runs apart on the same account.
  const std::string source = "named-src-" + std::to_string(::getpid());
  const std::string target = "named-dst-" + std::to_string(::getpid());

  // The lambda is a temporary that lives until this full statement ends. Its reference captures
  // hold across each co_await because run() returns after the coroutine has finished.
  tasks.run([&]() -> asio::awaitable<void> {
    co_await named.ensureAuthenticated();
    EXPECT_TRUE(named.connection()->isSessionAuthenticated());
    // Logging in alone leaves the activity time unset; the last check of this test expects it to
    // be set after the commands.
    EXPECT_FALSE(named.lastActivity());
    const auto capabilities = co_await named.fetchCapabilities();
    EXPECT_TRUE(hasCapabilityNamed("move", capabilities));
    EXPECT_FALSE(named.supportsGmailExtensions());
    const std::vector<Capability> condstore{"CONDSTORE"};
    const auto enabled = co_await named.enable(condstore);
    EXPECT_EQ(enabled, condstore);
    const auto namespaces = co_await named.fetchNamespaces();
    EXPECT_FALSE(namespaces.personal.empty());

    CreateMailboxCommand createSource{{}, source};
    CreateMailboxCommand createTarget{{}, target};
    co_await named.run(createSource);
    co_await named.run(createTarget);
    std::vector<UID> uids;
    for (const char* subject : {"alpha", "bravo", "charlie", "delta"}) {
      AppendCommand append{{}, source, message(subject)};
      const auto appended = co_await named.run(append);
      // at(0) throws if the server reported no UID for the append, which stops the test here. From
      // now on uids[0] to uids[3] stand for alpha, bravo, charlie and delta, and the checks below
      // rely on that order.
      uids.push_back(appended.uids.at(0));
    }
    const std::string inbox = "inbox";
    const auto inboxSelection = co_await named.selectMailbox(inbox);  // resolved to INBOX
    (void)inboxSelection;
    // INBOX is the selected mailbox at this point, so the count of 4 is obtained for a mailbox
    // that is not selected.
    const auto status = co_await named.mailboxStatus(source);
    EXPECT_EQ(status.messageCount, 4);
    const std::string all = "*";
    const auto listed = co_await named.listMailboxes(all);
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const Mailbox::Info& i) { return i.name() == source; }));

    const auto selection = co_await named.selectMailbox(source);
    EXPECT_EQ(selection.messageCount, 4);
    // An empty optional sets no limit on the messages searched, so the criteria alone decide the
    // result.
    const std::optional<MessageIdentifierSet<UID>> everything;
    const std::vector<SearchCriteria> bySubject{SearchCriteria::subject("bravo")};
    const auto found = co_await named.search<UID>(everything, bySubject);
    EXPECT_EQ(found.toArray(), std::vector<UID>(1, uids[1]));
    const std::vector<SearchCriteria> any{SearchCriteria::all()};
    // The flag true asks for descending order: delta, charlie, bravo, alpha, which is the append
    // order reversed.
    const std::vector<SearchSortCriterion> bySubjectDescending{{SearchSortKey::subject, true}};
    const std::string utf8 = "UTF-8";
    const auto sorted = co_await named.searchSorted<UID>(everything, any, bySubjectDescending, utf8);
    EXPECT_EQ(sorted, (std::vector<UID>{uids[3], uids[2], uids[1], uids[0]}));
    const auto counted = co_await named.searchCount<UID>(everything, any);
    EXPECT_EQ(counted.count, 4);

    const auto parts = co_await named.fetchStructure(uids[0]);
    // The two leaf parts are counted; the enclosing multipart node is not an entry of its own.
    EXPECT_EQ(parts.size(), 2u);
    const Section first{1};
    const auto text = co_await named.fetchPart(first, uids[0]);
    EXPECT_EQ(text, std::string("text of alpha"));
    const auto raw = co_await named.fetchRawMessage(uids[0]);
    EXPECT_NE(raw.find("Subject: alpha"), std::string::npos);
    // Three requests cover two messages. The result is grouped by UID, so uids[0] holds two
    // entries and uids[1] holds one.
    const std::vector<std::pair<UID, Section>> pipelined{
        {uids[0], Section{1}}, {uids[0], Section{2}}, {uids[1], Section{1}}};
    const auto byUID = co_await named.fetchPartsPipelined(pipelined);
    EXPECT_EQ(byUID.at(uids[0]).size(), 2u);
    EXPECT_EQ(byUID.at(uids[1]).front().second, "text of bravo");
    const FetchMessageInfoOptions flagsOnly(FetchMessageInfoOptions::flags);
    const std::optional<std::vector<std::string>> noFields;
    // The mailbox was created by this test and holds four messages, so a UID 100 above the last
    // one names nothing. The fetch reports that as an empty optional and not as an error.
    const UID unknown(uids.back().value + 100);
    const auto missing = co_await named.fetchMessageInfo(unknown, flagsOnly, noFields);
    EXPECT_FALSE(missing);
    const auto infos = co_await named.fetchMessageInfosBulk(MessageIdentifierSet<UID>(uids), flagsOnly, noFields);
    EXPECT_EQ(infos.size(), 4u);
    // With no upper bound the range runs from uids[1] to the end of the mailbox, which is bravo,
    // charlie and delta.
    const std::optional<UID> open;
    const auto fromSecond = co_await named.fetchMessageInfos(uids[1], open, flagsOnly, noFields);
    EXPECT_EQ(fromSecond.size(), 3u);

    // COPY with its COPYUID checked, MOVE, then the fall-back on a server that (we pretend)
    // lacks MOVE: COPY, STORE \Deleted, UID EXPUNGE.
    const auto copied = co_await named.copy(MessageIdentifierSet<UID>(uids[0]), target);
    EXPECT_TRUE(copied);
    const auto moved = co_await named.move(MessageIdentifierSet<UID>(uids[1]), target);
    EXPECT_TRUE(moved);
    // The list held by the client is edited while the server still offers MOVE. The filter wraps
    // each entry in a list of one because hasCapabilityNamed takes a list.
    auto withoutMove = named.connection()->capabilities();
    std::erase_if(withoutMove, [](const Capability& c) { return hasCapabilityNamed("move", {c}); });
    named.connection()->setCapabilities(withoutMove);
    // The error is stored in the handler and checked after it. The refused move must leave charlie
    // in the source mailbox, since the next step moves the same UID with the fall-back allowed.
    std::exception_ptr disabled;
    try {
      (void)co_await named.move(MessageIdentifierSet<UID>(uids[2]), target, MoveFallback::disabled);
    } catch (...) {
      disabled = std::current_exception();
    }
    EXPECT_EQ(errorDescription(disabled), "Command not supported: MOVE command not supported by server");
    const auto fellBack = co_await named.move(MessageIdentifierSet<UID>(uids[2]), target);
    EXPECT_TRUE(fellBack);
    // The target now holds alpha from the copy, bravo from the move and charlie from the
    // fall-back.
    const auto after = co_await named.mailboxStatus(target);
    EXPECT_EQ(after.messageCount, 3);

    // Gates that send nothing.
    named.connection()->setCapabilities({"IMAP4rev1"});
    std::exception_ptr unselect, within;
    try {
      co_await named.unselectMailbox();
    } catch (...) {
      unselect = std::current_exception();
    }
    EXPECT_EQ(errorDescription(unselect), "Command not supported: UNSELECT command not supported by server");
    // The key that needs the extension sits inside a negation, so the check has to look into
    // nested criteria and not just at the outermost one.
    const std::vector<SearchCriteria> young{SearchCriteria::not_(SearchCriteria::younger(3600))};
    try {
      (void)co_await named.search<UID>(everything, young);
    } catch (...) {
      within = std::current_exception();
    }
    EXPECT_EQ(imapErrorKind(within), IMAPError::Kind::commandNotSupported);
    (void)co_await named.fetchCapabilities();

    // The capability list was fetched again just above, which replaces the shortened one. Closing
    // leaves the source mailbox before it is deleted.
    co_await named.closeMailbox();
    DeleteMailboxCommand deleteSource{{}, source};
    DeleteMailboxCommand deleteTarget{{}, target};
    co_await named.run(deleteSource);
    co_await named.run(deleteTarget);
    EXPECT_TRUE(named.lastActivity());
  }());
}

// Checks the chunked stream on a real mailbox of 121 messages, then compares it with the bulk
// fetch of the same set.
TEST(NamedConnectionDovecot, StreamOfMessageInformationInChunks) {
  net::EventLoopGroup group{1};
  TaskThread tasks;
  const auto& user = peers().pool.at(4);
  IMAPConnection::Configuration settings;
  settings.host = peers().host;
  settings.port = peers().imapsPort;
  settings.transportSecurity = MailTransportSecurity::implicitTLS;
  settings.caFile = peers().caFile;
  settings.logHandler = std::make_shared<CapturingLogHandler>();
  auto authentication = std::make_shared<IMAPAuthentication>();
  authentication->username = user.user;
  authentication->password = user.password;
  auto named = std::make_shared<IMAPNamedConnection>(std::make_shared<IMAPConnection>(group, settings), authentication);
  const std::string box = "stream-" + std::to_string(::getpid());
  // 120 small messages and one of about 3 MB, whose size must come back to the byte.
  std::vector<std::string> messages;
  for (int i = 0; i < 120; ++i) messages.push_back(message("s" + std::to_string(i)));
  std::string large = message("large");
  // The 3,145,728 filler bytes and a line break go in front of "AAAA", inside the attachment body,
  // so the headers and boundaries around it stay intact.
  large.insert(large.find("AAAA"), std::string(3 * 1024 * 1024, 'Q') + "\r\n");
  messages.push_back(large);

  tasks.run([&]() -> asio::awaitable<void> {
    co_await named->ensureAuthenticated();
    auto create = CreateMailboxCommand{{}, box};
    co_await named->connection()->executeCommand(create);
    // The mailbox is new, so appending in this order gives the UIDs 1 to 121, and messages[i] is
    // the message with UID i + 1. The comparisons below depend on it.
    for (const auto& text : messages) {
      auto append = AppendCommand{{}, box, text};
      (void)co_await named->connection()->executeCommand(append);
    }
    (void)co_await named->selectMailbox(box);
  }());

  const FetchMessageInfoOptions options({FetchMessageInfoOptions::envelope, FetchMessageInfoOptions::size});
  // Each command uses up one tag, so the difference of this counter tells how many commands the
  // stream sent. It is read after the mailbox has been selected, which keeps that command out of
  // the count.
  const auto tagsBefore = named->connection()->commandTagCounter();
  auto stream = named->fetchMessageInfos(MessageIdentifierSet<UID>(UID(1), UID(121)), options, std::nullopt, 50);
  std::vector<MessageInfo> streamed;
  tasks.run([&]() -> asio::awaitable<void> {
    // An empty optional marks the normal end of the stream.
    for (;;) {
      std::optional<MessageInfo> info = co_await net::nextEvent(stream);
      if (!info) break;
      streamed.push_back(std::move(*info));
    }
  }());
  EXPECT_EQ(named->connection()->commandTagCounter(), tagsBefore + 3);  // 50 + 50 + 21
  // The sizes must agree before the loop, which indexes both vectors with the same i.
  ASSERT_EQ(streamed.size(), messages.size());
  for (std::size_t i = 0; i < streamed.size(); ++i) {
    EXPECT_EQ(streamed[i].uid, UID(i + 1));
    EXPECT_EQ(streamed[i].size, static_cast<std::int64_t>(messages[i].size())) << i;
  }
  EXPECT_EQ(streamed.back().subject, "large");
  EXPECT_TRUE(named->lastActivity());

  const std::vector<MessageInfo> bulk =
      tasks.run(named->fetchMessageInfosBulk(MessageIdentifierSet<UID>(UID(1), UID(121)), options, std::nullopt));
  ASSERT_EQ(bulk.size(), streamed.size());
  for (std::size_t i = 0; i < bulk.size(); ++i) EXPECT_EQ(bulk[i].subject, streamed[i].subject);
  tasks.run(named->connection()->disconnect());
}

}  // namespace
}  // namespace tarnwick::testing
