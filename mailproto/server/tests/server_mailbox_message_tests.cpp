// IMAPServer's mailbox and message operations against the test Dovecot: listing through the
// namespaces, create/rename/delete, SELECT with QRESYNC, EXAMINE, STATUS, QUOTA; STORE, COPY with
// its COPYUID, MOVE, the copy/flag/expunge fall-back on a server without MOVE and UIDPLUS, and the
// planning of SORT and ESEARCH.

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <functional>

#include "mailproto/server/tests/server_test_support.hpp"

namespace tarnwick::testing {
namespace {

using kestovar::testing::peers;

std::string simpleMessage(const std::string& subject) {
  return "From: Alice <alice@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" +
         subject + "@example.test>\r\n\r\nbody of " + subject + "\r\n";
}

// Appends one message after another on the primary connection, so the UIDs returned rise in the
// order of the subjects and uids[i] belongs to subjects[i]. Where the server reports no UIDs the
// result is empty, so a caller that indexes it needs UIDPLUS. The parameters are references kept
// by a coroutine, and must stay alive until it has finished.
asio::awaitable<std::vector<UID>> appendMessages(IMAPServer& server, const std::string& mailbox,
                                                 const std::vector<std::string>& subjects) {
  std::vector<UID> uids;
  for (const auto& subject : subjects) {
    AppendCommand append;
    append.mailboxName = mailbox;
    append.message = simpleMessage(subject);
    const AppendResult appended = co_await server.executeOnPrimaryConnection(append);
    if (!appended.uids.empty()) uids.push_back(appended.uids.front());  // none without UIDPLUS
  }
  co_return uids;
}

// Counts the log lines labelled as outbound. Tests take the count before and after a call, and
// equal numbers mean that nothing was logged as sent. The lines are copied once, so both iterators
// belong to the same snapshot even if the log grows meanwhile.
std::size_t outbound(const CapturingLogHandler& log) {
  const auto lines = log.lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("com.fenmorrow.Tarnwick.IMAP_OUT") != std::string::npos;
  }));
}

bool listed(const std::vector<Mailbox::Info>& infos, const std::string& name) {
  return std::any_of(infos.begin(), infos.end(), [&](const Mailbox::Info& i) { return i.name() == name; });
}

TEST(IMAPServerMailboxes, ListCreateRenameDeleteSelectExamineStatusAndQuota) {
  const auto& user = peers().pool.at(55);
  auto made = dovecotServer();
  IMAPServer& server = *made.server;
  TaskThread tasks;
  // The process number keeps this run's mailbox apart from those of other runs that use the same
  // account.
  const std::string name = "Projects-" + std::to_string(::getpid());
  // The coroutine reaches its captures through this temporary closure, which lives until the end
  // of the full statement, so the pattern relies on run() returning only when the coroutine is
  // done. The checks inside are EXPECT and not ASSERT, because ASSERT contains a plain return,
  // which a coroutine may not have.
  tasks.run([&]() -> asio::awaitable<void> {
    co_await server.connect();
    co_await server.login(user.user, user.password);
    const std::string all = "*";
    const auto mailboxes = co_await server.listMailboxes(all);
    EXPECT_TRUE(listed(mailboxes, "INBOX"));
    EXPECT_TRUE(listed(mailboxes, "Archive"));
    // listed() would be satisfied by two entries as well; the count makes sure that INBOX is not
    // reported once for each of several namespaces.
    EXPECT_EQ(
        std::count_if(mailboxes.begin(), mailboxes.end(), [](const Mailbox::Info& i) { return i.name() == "INBOX"; }),
        1);
    // The server object keeps the result of the listing, and the kept list must be as long as the
    // one returned.
    EXPECT_EQ(server.mailboxes().size(), mailboxes.size());

    co_await server.createMailbox(name);
    const std::string renamed = name + "-renamed";
    co_await server.renameMailbox(name, renamed);
    const auto afterRename = co_await server.listMailboxes(all);
    EXPECT_TRUE(listed(afterRename, renamed));
    // The old name has to be gone too: the new name alone would not tell a rename from a second
    // mailbox.
    EXPECT_FALSE(listed(afterRename, name));
    const std::vector<std::string> two{"one", "two"};
    (void)co_await appendMessages(server, renamed, two);

    // STATUS asks for what the capabilities allow: UIDPLUS and CONDSTORE here.
    const auto status = co_await server.mailboxStatus(renamed);
    EXPECT_EQ(status.messageCount, 2);
    EXPECT_TRUE(status.uidNext);
    EXPECT_TRUE(status.uidValidity);
    EXPECT_TRUE(status.highestModSequence);

    // "inbox" in any case is INBOX.
    const std::string lowerInbox = " inbox";
    const auto inbox = co_await server.selectMailbox(lowerInbox);
    EXPECT_FALSE(inbox.isReadOnly);
    // EXAMINE takes the place of the INBOX selection and opens the mailbox read-only. Its
    // UIDVALIDITY and mod-sequence are the starting point of the resynchronisation below.
    const auto examined = co_await server.examineMailbox(renamed);
    EXPECT_TRUE(examined.isReadOnly);
    EXPECT_EQ(examined.messageCount, 2);
    co_await server.unselectMailbox();

    // Quick resynchronisation from the state just seen.
    const std::vector<Capability> qresync{"QRESYNC"};
    (void)co_await server.enable(qresync);
    // The dereference needs an EXAMINE that reported a mod-sequence, so this test belongs on a
    // listener with CONDSTORE. The ENABLE has to come before the SELECT, since a server accepts
    // the QRESYNC parameter only once the extension is enabled.
    const std::uint64_t modSeq = *examined.highestModSequence;
    const auto resync = co_await server.selectMailbox(renamed, examined.uidValidity, modSeq);
    EXPECT_EQ(resync.selection().messageCount, 2);
    // Nothing was expunged between the EXAMINE and this SELECT, so the server has no vanished UIDs
    // to report.
    EXPECT_TRUE(resync.vanishedEarlier().isEmpty());
    co_await server.closeMailbox();

    const std::string quotaMailbox = "INBOX";
    const auto rootQuota = co_await server.getQuotaRoot(std::optional<std::string>(quotaMailbox));
    EXPECT_FALSE(rootQuota.resources.empty());
    // Without a mailbox name the call still yields a quota root, and that root is what the next
    // call asks for by name.
    const auto inboxQuota = co_await server.getQuotaRoot(std::nullopt);
    const auto quota = co_await server.getQuota(inboxQuota.quotaRoot);
    EXPECT_EQ(quota.quotaRoot, inboxQuota.quotaRoot);

    co_await server.deleteMailbox(renamed);
    const auto afterDelete = co_await server.listMailboxes(all);
    EXPECT_FALSE(listed(afterDelete, renamed));
  }());
  // A mod-sequence above 2^63-1 never reaches the wire.
  const std::size_t sent = made.log->lines().size();
  EXPECT_EQ(failureText([&] {
              tasks.run([&]() -> asio::awaitable<void> {
                // This is the smallest value out of range: Int64.max is 9223372036854775807, and
                // 2^63 is one more.
                const std::uint64_t tooLarge = 1ULL << 63;
                (void)co_await server.selectMailbox("INBOX", UIDValidity(1), tooLarge);
              }());
            }),
            "Invalid argument: Modification sequence must be in 1...Int64.max");
  // All log lines are compared here, not just the outbound ones, so the refusal must come before
  // anything at all is logged.
  EXPECT_EQ(made.log->lines().size(), sent);
  tasks.run(server.logout());
}

// The listeners that advertise fewer extensions: what the server object sees and refuses there.
TEST(IMAPServerMailboxes, ServersWithoutQresyncOrCondstore) {
  const auto& user = peers().pool.at(55);
  struct Row {
    const char* name;
    std::string host;
    int port;
    // Says whether a STATUS on this listener must bring a mod-sequence: true for "condstore only",
    // false for "neither".
    bool condstore;
  };
  const std::vector<Row> rows{{"condstore only", peers().imapCondstoreHost, peers().imapCondstorePort, true},
                              {"neither", peers().imapBasicHost, peers().imapBasicPort, false}};
  for (const Row& row : rows) {
    auto made = dovecotServer(row.host, row.port);
    IMAPServer& server = *made.server;
    TaskThread tasks;
    tasks.run([&]() -> asio::awaitable<void> {
      co_await server.connect();
      co_await server.login(user.user, user.password);
      const std::string inbox = "INBOX";
      const auto status = co_await server.mailboxStatus(inbox);
      EXPECT_EQ(status.highestModSequence.has_value(), row.condstore) << row.name;
      EXPECT_TRUE(server.supportsMove()) << row.name;
    }());
    const std::size_t sent = outbound(*made.log);
    EXPECT_EQ(failureText([&] {
                // The UIDVALIDITY and the mod-sequence of 1 are both in range, so the refusal
                // comes from the missing QRESYNC capability and not from the check of the
                // arguments.
                tasks.run([&]() -> asio::awaitable<void> {
                  const std::uint64_t modSeq = 1;
                  (void)co_await server.selectMailbox("INBOX", UIDValidity(1), modSeq);
                }());
              }),
              "Command not supported: QRESYNC not supported by server")
        << row.name;
    EXPECT_EQ(outbound(*made.log), sent) << row.name;
    tasks.run(server.logout());
  }
}

// Needs no connection: the function is static and works on the list of capabilities alone. The
// vectors are compared in order, so the three basic items must come first and the optional ones in
// the order written in the rows.
TEST(IMAPServerMailboxes, StatusItemsFollowTheCapabilities) {
  using A = StatusAttribute;
  struct Row {
    std::vector<Capability> capabilities;
    std::vector<A> expected;
  };
  // IMAP4rev1 alone gives just the three basic items, and each further row shows what its
  // extensions add. In the last row APPENDLIMIT=1000 already carries the limit in the capability,
  // so nothing is asked for; a bare APPENDLIMIT, in the row before, does add the item.
  const std::vector<Row> rows{{std::vector<Capability>{"IMAP4rev1"}, {A::messages, A::recent, A::unseen}},
                              {std::vector<Capability>{"UIDPLUS", "CONDSTORE"},
                               {A::messages, A::recent, A::unseen, A::uidNext, A::uidValidity, A::highestModSeq}},
                              {std::vector<Capability>{"OBJECTID", "STATUS=SIZE", "APPENDLIMIT"},
                               {A::messages, A::recent, A::unseen, A::mailboxID, A::size, A::appendLimit}},
                              {std::vector<Capability>{"APPENDLIMIT=1000"}, {A::messages, A::recent, A::unseen}}};
  for (const Row& row : rows) {
    EXPECT_EQ(IMAPServer::statusAttributes(row.capabilities), row.expected);
  }
}

TEST(IMAPServerMessages, StoreCopyMoveAndSearchWithSortAndEsearch) {
  const auto& user = peers().pool.at(56);
  auto made = dovecotServer();
  IMAPServer& server = *made.server;
  TaskThread tasks;
  const std::string source = "src-" + std::to_string(::getpid());
  const std::string target = "dst-" + std::to_string(::getpid());
  tasks.run([&]() -> asio::awaitable<void> {
    co_await server.connect();
    co_await server.login(user.user, user.password);
    co_await server.createMailbox(source);
    co_await server.createMailbox(target);
    // The order is deliberately not alphabetical, so a result in plain UID order cannot pass for a
    // sorted one. The UIDs below follow it: uids[0] is delta, uids[1] alpha, uids[2] charlie,
    // uids[3] bravo and uids[4] echo.
    const std::vector<std::string> subjects{"delta", "alpha", "charlie", "bravo", "echo"};
    const auto uids = co_await appendMessages(server, source, subjects);
    (void)co_await server.selectMailbox(source);

    const std::vector<Flag> flagged{Flag::flagged};
    co_await server.store(flagged, MessageIdentifierSet<UID>(uids[0]), StoreData::StoreType::add);
    // An empty optional puts no limit on the UIDs, so the criteria alone decide what is found.
    const std::optional<MessageIdentifierSet<UID>> everything;
    const std::vector<SearchCriteria> isFlagged{SearchCriteria::flagged()};
    const auto found = co_await server.search<UID>(everything, isFlagged);
    EXPECT_EQ(found.toArray(), std::vector<UID>{uids[0]});

    // SORT by subject, ESEARCH counts, and a partial window.
    const std::vector<SearchCriteria> any{SearchCriteria::all()};
    const std::vector<SearchSortCriterion> bySubject{{SearchSortKey::subject, false}};
    const std::string utf8 = "UTF-8";
    const auto sorted = co_await server.search<UID>(everything, any, bySubject, utf8);
    // By subject: alpha, bravo, charlie, delta, echo, which are the indexes 1, 3, 2, 0, 4.
    EXPECT_EQ(sorted, (std::vector<UID>{uids[1], uids[3], uids[2], uids[0], uids[4]}));
    const auto counted = co_await server.searchCount<UID>(everything, any);
    EXPECT_EQ(counted.count, 5);
    const std::vector<SearchSortCriterion> unsorted;
    const std::optional<SearchPartialRange> firstTwo = SearchPartialRange{SearchPartialRange::From::first, 1, 2};
    const auto window = co_await server.extendedSearch<UID>(everything, any, unsorted, utf8, firstTwo);
    // Either form will do: whether the window goes out as PARTIAL depends on the capabilities, and
    // without it the matches come back as a whole.
    EXPECT_TRUE(window.all || window.partial);

    // COPY reports COPYUID for exactly the requested UIDs.
    const MessageIdentifierSet<UID> firstTwoUIDs(std::vector<UID>{uids[0], uids[1]});
    const auto copied = co_await server.copy(firstTwoUIDs, target);
    EXPECT_TRUE(copied);
    EXPECT_EQ(copied->mapping.size(), 2u);
    for (const auto& pair : copied->mapping) EXPECT_TRUE(firstTwoUIDs.contains(pair.source));

    // MOVE by UID (MOVE and UIDPLUS offered): one UID MOVE on the wire.
    const auto moved = co_await server.move(uids[2], target);
    EXPECT_TRUE(moved);
    EXPECT_TRUE(made.log->contains("UID MOVE"));
    // By a header without UID: by sequence number.
    MessageInfo bySequence(SequenceNumber(1));
    // COPY removed nothing and the move took charlie, so the source still holds delta, alpha,
    // bravo and echo. Sequence number 1 is therefore delta, which reaches the target a second
    // time.
    const auto movedBySequence = co_await server.move(bySequence, target);
    (void)movedBySequence;
    const auto status = co_await server.mailboxStatus(target);
    // Two messages copied (delta, alpha) and two moved (charlie, delta) make four.
    EXPECT_EQ(status.messageCount, 4);
    // The source is still selected, and this test has marked none of its messages \Deleted, so the
    // EXPUNGE must succeed without having anything to remove.
    co_await server.expunge();
  }());
  tasks.run(server.logout());
}

// A server without MOVE and UIDPLUS: a move is UID COPY, UID STORE +FLAGS (\Deleted) and a plain
// EXPUNGE, and never MOVE.
TEST(IMAPServerMessages, MoveFallsBackToCopyFlagAndExpungeWithoutMoveAndUidplus) {
  const auto& user = peers().pool.at(52);
  auto made = dovecotServer(peers().imapTrimmedHost, peers().imapTrimmedPort);
  IMAPServer& server = *made.server;
  TaskThread tasks;
  const std::string source = "fallback-src-" + std::to_string(::getpid());
  const std::string target = "fallback-dst-" + std::to_string(::getpid());
  tasks.run([&]() -> asio::awaitable<void> {
    co_await server.connect();
    co_await server.login(user.user, user.password);
    // These two checks are the ground of the test: if the listener offered either extension, the
    // move below would take another path.
    EXPECT_FALSE(server.supportsMove());
    EXPECT_FALSE(server.supportsUIDPlus());
    co_await server.createMailbox(source);
    co_await server.createMailbox(target);
    const std::vector<std::string> subjects{"one", "two", "three"};
    (void)co_await appendMessages(server, source, subjects);
    (void)co_await server.selectMailbox(source);
    // (Dovecot still sends APPENDUID and COPYUID codes; the client decides by the advertised list.)
    const std::optional<MessageIdentifierSet<UID>> everything;
    const std::vector<SearchCriteria> any{SearchCriteria::all()};
    const auto all = (co_await server.search<UID>(everything, any)).toArray();
    EXPECT_EQ(all.size(), 3u);
    // A plain EXPUNGE removes every message marked \Deleted in the mailbox, not just the one
    // moved. Here no other message is marked, so two of the three must stay in the source.
    const auto moved = co_await server.move(MessageIdentifierSet<UID>(all[0]), target);
    if (moved) {
      EXPECT_EQ(moved->mapping.size(), 1u);
      // A failed EXPECT does not stop the test, so the mapping is checked again before its first
      // element is read.
      if (!moved->mapping.empty()) EXPECT_EQ(moved->mapping[0].source, all[0]);
    }
    const auto sourceStatus = co_await server.mailboxStatus(source);
    EXPECT_EQ(sourceStatus.messageCount, 2);
    const auto targetStatus = co_await server.mailboxStatus(target);
    EXPECT_EQ(targetStatus.messageCount, 1);
  }());
  EXPECT_TRUE(made.log->contains("UID COPY"));
  EXPECT_TRUE(made.log->contains("UID STORE"));
  // With a blank on each side the text matches MOVE as a command word, with or without UID before
  // it.
  EXPECT_FALSE(made.log->contains(" MOVE "));
  EXPECT_FALSE(made.log->contains("UID EXPUNGE"));
  // This text also occurs inside "UID EXPUNGE"; the check before it has ruled that form out.
  EXPECT_TRUE(made.log->contains(" EXPUNGE"));
  // UID EXPUNGE alone is refused before anything is sent.
  EXPECT_EQ(failureText([&] { tasks.run(server.expunge(MessageIdentifierSet<UID>(UID(1)))); }),
            "Command not supported: UID EXPUNGE command not supported by server");
  tasks.run(server.logout());
}

// Shows the planning without a server. An unsorted search uses ESEARCH where offered, and keeps
// the window only with PARTIAL or CONTEXT=SEARCH besides. A sorted one needs CONTEXT=SORT for
// both: SORT, ESEARCH and PARTIAL together still give a plain SORT with no window.
TEST(IMAPServerMessages, SearchPlanningFromTheCapabilities) {
  const std::vector<SearchSortCriterion> none;
  const std::vector<SearchSortCriterion> bySubject{{SearchSortKey::subject, false}};
  // Every row is given this same window, so partialKept tells whether the plan kept it or dropped
  // it.
  const std::optional<SearchPartialRange> window = SearchPartialRange{SearchPartialRange::From::first, 1, 10};
  struct Row {
    const char* name;
    std::vector<Capability> capabilities;
    // Points to one of the two lists above, which must outlive the rows.
    const std::vector<SearchSortCriterion>* sort;
    bool useSort;
    bool useEsearch;
    bool partialKept;
  };
  const std::vector<Row> rows{
      {"plain", {"IMAP4rev1"}, &none, false, false, false},
      {"esearch without partial", {"ESEARCH"}, &none, false, true, false},
      {"esearch with partial", {"ESEARCH", "PARTIAL"}, &none, false, true, true},
      {"esearch with context", {"ESEARCH", "CONTEXT=SEARCH"}, &none, false, true, true},
      {"empty sort list on a server without SORT", {"IMAP4rev1"}, &none, false, false, false},
      {"sort without esearch", {"SORT"}, &bySubject, true, false, false},
      {"sort with context=sort", {"SORT", "ESEARCH", "CONTEXT=SORT"}, &bySubject, true, true, true},
      {"sort with esearch but no context", {"SORT", "ESEARCH", "PARTIAL"}, &bySubject, true, false, false},
  };
  for (const Row& row : rows) {
    const auto plan = IMAPServer::planSearch(*row.sort, window, row.capabilities);
    EXPECT_EQ(plan.useSort, row.useSort) << row.name;
    EXPECT_EQ(plan.useEsearch, row.useEsearch) << row.name;
    EXPECT_EQ(plan.partialRange.has_value(), row.partialKept) << row.name;
  }
}

// The record of the selected mailbox: kept across commands that leave the selection alone, its
// count moved by what a second client does, and gone after anything that may select elsewhere.
// Whether the mailbox may still be open (what a STATUS of it checks first) follows what was sent:
// a CLOSE or UNSELECT, another mailbox's SELECT or a new connection ends it.
TEST(IMAPServerMailboxes, TheSelectedMailboxIsKeptUntilSomethingElseIsSelected) {
  const auto& user = peers().pool.at(108);
  auto made = dovecotServer();
  auto other = dovecotServer();
  IMAPServer& server = *made.server;
  IMAPServer& second = *other.server;
  TaskThread tasks;
  const std::string tag = std::to_string(::getpid());
  const std::string kept = "kept-" + tag;
  const std::string elsewhere = "elsewhere-" + tag;
  const std::string spare = "spare-" + tag;
  // Gives no value when there is no record for the mailbox, so a comparison with a number then
  // fails as a check instead of reading an empty optional.
  const auto count = [&]() -> std::optional<std::int64_t> {
    const auto selected = server.selectedMailbox(kept);
    return selected ? std::optional<std::int64_t>(selected->messageCount) : std::nullopt;
  };
  using Step = std::function<asio::awaitable<void>(IMAPServer&)>;
  tasks.run([&]() -> asio::awaitable<void> {
    // Both clients log in as the same user, so the second one can change the very mailbox the
    // first has selected.
    for (IMAPServer* each : {&server, &second}) {
      co_await each->connect();
      co_await each->login(user.user, user.password);
    }
    co_await server.createMailbox(kept);
    co_await server.createMailbox(elsewhere);
    const std::vector<std::string> three{"a", "b", "c"};
    (void)co_await appendMessages(server, kept, three);
    // Creating a mailbox and appending to it select nothing, so there is no record yet.
    EXPECT_FALSE(server.selectedMailbox(kept));
    const auto selection = co_await server.selectMailbox(kept);
    const auto selected = server.selectedMailbox(kept);
    EXPECT_EQ(selected, (SelectedMailbox{kept, selection.uidValidity, 3}));
    EXPECT_FALSE(server.selectedMailbox(elsewhere));

    // Commands on the selected mailbox keep it; what the second client does moves the count.
    const std::vector<std::string> two{"d", "e"};
    const auto added = co_await appendMessages(second, kept, two);
    (void)co_await server.noop();
    // Three messages plus the second client's two. The first client hears of them only with the
    // reply to a command of its own, hence the NOOP before.
    EXPECT_EQ(count(), 5);
    (void)co_await second.selectMailbox(kept);
    const std::vector<Flag> deleted{Flag::deleted};
    co_await second.store(deleted, MessageIdentifierSet<UID>(added.front()), StoreData::StoreType::add);
    co_await second.expunge();
    const std::optional<MessageIdentifierSet<UID>> everything;
    const std::vector<SearchCriteria> all{SearchCriteria::all()};
    (void)co_await server.search<UID>(everything, all);
    // Five less the one expunged. A server may report expunged messages during a UID SEARCH,
    // though not during a SEARCH by sequence number, so this command is enough to move the count.
    EXPECT_EQ(count(), 4);
    // With QRESYNC enabled the server reports VANISHED instead of EXPUNGE.
    EXPECT_FALSE(server.selectedMailbox(kept)->qresync);
    const std::vector<Capability> qresync{"QRESYNC"};
    (void)co_await server.enable(qresync);
    // ENABLE changes the record in place, without a new SELECT.
    EXPECT_TRUE(server.selectedMailbox(kept)->qresync);
    co_await second.store(deleted, MessageIdentifierSet<UID>(added.back()), StoreData::StoreType::add);
    co_await second.expunge();
    (void)co_await server.noop();
    EXPECT_EQ(count(), 3);
    const auto status = co_await second.mailboxStatus(kept);
    // The second connection's STATUS confirms the count independently, and also supplies the
    // UIDVALIDITY and mod-sequence for the QRESYNC selection below.
    EXPECT_EQ(count(), status.messageCount);

    // A QRESYNC selection is recorded as a plain one is.
    (void)co_await server.selectMailbox(elsewhere);
    const std::uint64_t modSeq = *status.highestModSequence;
    (void)co_await server.selectMailbox(kept, *status.uidValidity, modSeq);
    EXPECT_EQ(server.selectedMailbox(kept), (SelectedMailbox{kept, *status.uidValidity, 3, true}));
    EXPECT_FALSE(server.selectedMailbox(elsewhere));

    struct Leaver {
      const char* name;
      Step leave;
      // What mayHaveSelected() must answer afterwards. It is separate from the record, which every
      // one of these steps removes: after an EXAMINE of the same mailbox the record is gone, yet
      // the mailbox is still open.
      bool mayStillBeOpen;
    };
    // The steps are coroutines that read their captures from the closure, so the closures must
    // live until each step has been awaited. The vector holds them for the whole loop.
    const std::vector<Leaver> leavers{
        {"SELECT of another mailbox",
         [elsewhere](IMAPServer& s) -> asio::awaitable<void> { (void)co_await s.selectMailbox(elsewhere); }, false},
        {"EXAMINE of the same mailbox",
         [kept](IMAPServer& s) -> asio::awaitable<void> { (void)co_await s.examineMailbox(kept); }, true},
        {"CLOSE", [](IMAPServer& s) -> asio::awaitable<void> { co_await s.closeMailbox(); }, false},
        {"UNSELECT", [](IMAPServer& s) -> asio::awaitable<void> { co_await s.unselectMailbox(); }, false},
        {"SELECT with QRESYNC of another mailbox",
         [elsewhere](IMAPServer& s) -> asio::awaitable<void> {
           const std::string name = elsewhere;
           // The resynchronisation needs the UIDVALIDITY and mod-sequence of the mailbox being
           // selected; those of the one being left would not fit.
           const auto status = co_await s.mailboxStatus(name);
           const std::uint64_t modSeq = *status.highestModSequence;
           (void)co_await s.selectMailbox(name, *status.uidValidity, modSeq);
         },
         false},
        {"a SELECT that fails",
         [tag](IMAPServer& s) -> asio::awaitable<void> {
           // A SELECT that fails still ends the earlier selection in IMAP, so afterwards no
           // mailbox is open at all.
           const std::string missing = "missing-" + tag;
           try {
             (void)co_await s.selectMailbox(missing);
           } catch (const IMAPError&) {
           }
         },
         false},
        {"DELETE of another mailbox",
         [spare](IMAPServer& s) -> asio::awaitable<void> {
           const std::string name = spare;
           // The mailbox is made here so that there is one to delete. The connection never leaves
           // the selected mailbox, which is why it may still be open although the record is
           // dropped.
           co_await s.createMailbox(name);
           co_await s.deleteMailbox(name);
         },
         true},
        {"RENAME of the mailbox",
         [kept](IMAPServer& s) -> asio::awaitable<void> {
           const std::string name = kept;
           const std::string away = kept + "-away";
           co_await s.renameMailbox(name, away);
           // Renamed back, so that the next turn of the loop finds the mailbox under its usual
           // name.
           co_await s.renameMailbox(away, name);
         },
         true},
        {"the connection lost",
         [](IMAPServer& s) -> asio::awaitable<void> {
           co_await s.disconnect();
           co_await s.connect();
           const std::string inbox = "INBOX";
           (void)co_await s.mailboxStatus(inbox);
         },
         false},
    };
    // Each turn selects the mailbox afresh and checks the starting state, so no step depends on
    // what the one before it left behind.
    for (const Leaver& leaver : leavers) {
      (void)co_await server.selectMailbox(kept);
      EXPECT_EQ(count(), 3) << leaver.name;
      EXPECT_TRUE(server.mayHaveSelected(kept)) << leaver.name;
      co_await leaver.leave(server);
      EXPECT_FALSE(server.selectedMailbox(kept)) << leaver.name;
      EXPECT_EQ(server.mayHaveSelected(kept), leaver.mayStillBeOpen) << leaver.name;
    }
    // QRESYNC was enabled on the connection lost, not on the new one.
    (void)co_await server.selectMailbox(kept);
    EXPECT_FALSE(server.selectedMailbox(kept)->qresync);
    // Deleting the selected mailbox leaves it first: a server may otherwise end the session after
    // the deletion (Dovecot does, with a BYE), and the next command would race its close.
    co_await server.deleteMailbox(kept);
    EXPECT_FALSE(server.mayHaveSelected(kept));
    co_await server.deleteMailbox(elsewhere);
    // Has to be checked before the logout below, because a server answers LOGOUT with an untagged
    // BYE of its own.
    EXPECT_FALSE(made.log->contains("UNTAGGED BYE"));
  }());
  tasks.run(second.logout());
  tasks.run(server.logout());
}

}  // namespace
}  // namespace tarnwick::testing
