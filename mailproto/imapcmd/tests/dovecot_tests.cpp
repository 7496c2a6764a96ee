// The command handlers against the test Dovecot (fixture "peers"), through the codec and a channel
// of tarnwick::net over TLS. Each test works in mailboxes of its own, named for the run, and on a
// pool user of its own, so the suite can run in parallel with others.

#include <gtest/gtest.h>

// Commands are aggregates; the scripts name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <unistd.h>
#include <atomic>
#include <condition_variable>

#include "mailproto/imapcmd/channel_send.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/fetch_part.hpp"
#include "mailproto/imapcmd/mailbox_commands.hpp"
#include "mailproto/imapcmd/mailbox_names.hpp"
#include "mailproto/imapcmd/message_commands.hpp"
#include "mailproto/imapcmd/namespace_quota_commands.hpp"
#include "mailproto/imapcmd/search_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/imapcmd/session_commands.hpp"
#include "mailproto/imapcmd/tests/dovecot_driver.hpp"
#include "mailproto/imapcmd/tests/script.hpp"
#include "testing/peers/peers.hpp"

namespace tarnwick::testing {
namespace {

using kestovar::testing::peers;

// The process id separates parallel runs and the counter separates calls within one process,
// giving names such as "fetch-4120-0".
std::string uniqueName(const std::string& base) {
  static std::atomic<int> counter{0};
  return base + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Builds a two-part message: section 1 is the text, section 2 the attachment a.bin. The CRLF
// before a boundary belongs to the boundary, so section 1 is exactly `body`. The subject doubles
// as the local part of the Message-ID, which the fetch test relies on.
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

// Creates a mailbox for the length of a scope and deletes it at the end. It holds a reference to
// the session, so it must be declared after the session in order to be destroyed before it.
struct Mailbox {
  DovecotSession& session;
  std::string name;
  Mailbox(DovecotSession& s, std::string n) : session(s), name(std::move(n)) {
    session.run(CreateMailboxCommand{{}, name}).value();
  }
  ~Mailbox() {
    try {
      // The mailbox may still be selected, so it is left before it is deleted. The outcome is
      // ignored because there may be nothing selected, and a thrown timeout must not leave the
      // destructor.
      session.run(UnselectCommand{});
    } catch (...) {
    }
    session.run(DeleteMailboxCommand{{}, name});
  }
  // Returns the UID the server reported for the new message, which the tests then use to address
  // it. If none was reported, at(0) throws and the test ends there instead of going on with a
  // made-up UID.
  UID append(const std::string& subject, const std::string& body, std::vector<Flag> flags = {}) {
    auto result = session.run(AppendCommand{{}, name, message(subject, body), std::move(flags)}).value();
    EXPECT_TRUE(result.uidValidity);
    EXPECT_EQ(result.uids.size(), 1u);
    return result.uids.at(0);
  }
};

TEST(Dovecot, SelectWithQresyncReportsChangesSinceAModSequence) {
  DovecotSession s;
  s.login(peers().pool[10].user, peers().pool[10].password);
  // QRESYNC has to be enabled before a SELECT may carry its parameters, so this comes ahead of all
  // the mailbox work.
  EXPECT_EQ(s.run(EnableCommand{{}, {"QRESYNC"}}).value(), (std::vector<Capability>{"QRESYNC"}));
  Mailbox box(s, uniqueName("qresync"));
  const UID first = box.append("one", "1");
  const UID second = box.append("two", "2");
  const UID third = box.append("three", "3");
  // This selection is the snapshot to resync from: three messages and the highest mod-sequence so
  // far. All changes below happen after it.
  const auto selected = s.run(SelectMailboxCommand{{}, box.name}).value();
  EXPECT_EQ(selected.messageCount, 3);
  ASSERT_TRUE(selected.highestModSequence);
  s.run(StoreCommand<UID>{{}, MessageIdentifierSet<UID>(second), StoreData{{Flag::flagged}, StoreData::StoreType::add}})
      .value();
  s.run(StoreCommand<UID>{{}, MessageIdentifierSet<UID>(third), StoreData{{Flag::deleted}, StoreData::StoreType::add}})
      .value();
  // UID EXPUNGE removes a message only if it is marked \Deleted, so the store above must come
  // first.
  s.run(UIDExpungeCommand{{}, MessageIdentifierSet<UID>(third)}).value();
  s.run(UnselectCommand{}).value();
  // Presents the old UIDVALIDITY and mod-sequence. Of the three messages, the second comes back
  // with changed flags, the third as vanished, and the untouched first is not mentioned, which
  // leaves a count of 2.
  const auto resync =
      s.run(ResyncSelectMailboxCommand{{}, box.name, selected.uidValidity, *selected.highestModSequence}).value();
  EXPECT_EQ(resync.selection().messageCount, 2);
  ASSERT_TRUE(resync.changedFlags().count(second));
  EXPECT_EQ(resync.changedFlags().at(second), (std::vector<Flag>{Flag::flagged}));
  EXPECT_FALSE(resync.changedFlags().count(first));
  EXPECT_TRUE(resync.vanishedEarlier().contains(third));
  // STATUS with the items every server has, UIDNEXT and UIDVALIDITY included.
  s.run(UnselectCommand{}).value();
  const auto status = s.run(StatusCommand{{}, box.name, statusAttributes(s.greeting)}).value();
  EXPECT_EQ(status.messageCount, 2);
  EXPECT_EQ(status.uidValidity, selected.uidValidity);
  // UIDs are not reused: although the third message is gone, the next UID is still one above it.
  EXPECT_EQ(status.uidNext, UID(third.value + 1));
}

TEST(Dovecot, FetchesSummariesStructuresAndBodies) {
  DovecotSession s;
  s.login(peers().pool[11].user, peers().pool[11].password);
  Mailbox box(s, uniqueName("fetch"));
  // One system flag and one keyword, so that both kinds are checked on the way back.
  const UID uid = box.append("summary", "Hello body", {Flag::seen, Flag::custom("$Label1")});
  s.run(SelectMailboxCommand{{}, box.name}).value();
  FetchMessageInfoCommand<UID> info{{}, MessageIdentifierSet<UID>(uid), FetchMessageInfoOptions::defaultOptions()};
  info.options.insert(FetchMessageInfoOptions::size);
  const auto infos = s.run(info).value();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].uid, uid);
  EXPECT_EQ(infos[0].subject, "summary");
  EXPECT_EQ(infos[0].messageId->localPart, "summary");
  EXPECT_NE(std::find(infos[0].flags.begin(), infos[0].flags.end(), Flag::seen), infos[0].flags.end());
  EXPECT_NE(std::find(infos[0].flags.begin(), infos[0].flags.end(), Flag::custom("$Label1")), infos[0].flags.end());
  EXPECT_EQ(infos[0].parts.size(), 2u);
  EXPECT_TRUE(infos[0].size);
  EXPECT_TRUE(infos[0].internalDate);

  const auto parts = s.run(FetchStructureCommand<UID>{{}, uid}).value();
  ASSERT_EQ(parts.size(), 2u);
  const auto raw = s.run(FetchRawMessageCommand<UID>{{}, uid}).value();
  // The raw message must come back byte for byte, line endings included.
  EXPECT_EQ(raw, message("summary", "Hello body"));
  EXPECT_EQ(s.run(FetchMessagePartCommand<UID>{{}, uid, Section{1}}).value(), "Hello body");
  // Both ends of the range are inclusive and count from zero: in "Hello body" the space is byte 5,
  // so bytes 6 to 9 are "body".
  EXPECT_EQ(s.run(FetchMessagePartCommand<UID>{{}, uid, Section{1}, ByteRange{6, 9}}).value(), "body");
  const auto headers = s.run(FetchMIMEHeadersCommand<UID>{{}, uid, {Section{2}}}).value();
  EXPECT_NE(headers.at(Section{2}).find("filename=a.bin"), std::string::npos);
  // A UID that does not exist is an error, not an empty body.
  auto missing = s.run(FetchRawMessageCommand<UID>{{}, UID(uid.value + 100)});
  EXPECT_EQ(errorKey(missing.error()), "PartialFetchError.messageNotFound");
}

TEST(Dovecot, StoreCopyMoveWithUIDPlusEvidence) {
  DovecotSession s;
  s.login(peers().pool[12].user, peers().pool[12].password);
  Mailbox source(s, uniqueName("source"));
  // A typed non-ASCII name is encoded for the server; Dovecot refuses it raw without UTF8=ACCEPT.
  EXPECT_EQ(errorKey(s.run(CreateMailboxCommand{{}, "raw \xC3\xA4"}).error()), "IMAPError.createFailed");
  // The same kind of name goes through once it is encoded; the later copies and moves use this
  // encoded form.
  Mailbox target(s, serverMailboxName(uniqueName("target \xC3\xA4"), false));
  const UID a = source.append("a", "a");
  const UID b = source.append("b", "b");
  const UID c = source.append("c", "c");
  s.run(SelectMailboxCommand{{}, source.name}).value();
  s.run(StoreCommand<UID>{{},
                          MessageIdentifierSet<UID>(std::vector<UID>{a, b}),
                          StoreData{{Flag::answered}, StoreData::StoreType::add}})
      .value();
  CopyCommand<UID> copy{{}, MessageIdentifierSet<UID>(a), target.name};
  const auto copied = s.run(copy).value();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->mapping.at(0).source, a);
  // The move's result is passed through verifiedCopyUID() and must still hold a mapping for both b
  // and c.
  MoveCommand<UID> move{{{}, MessageIdentifierSet<UID>(std::vector<UID>{b, c}), target.name}};
  const auto moved = move.verifiedCopyUID(s.run(move).value());
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->mapping.size(), 2u);
  // One copied message plus two moved ones make 3 in the target. The source keeps only a, because
  // a copy leaves the original behind.
  EXPECT_EQ(s.run(StatusCommand{{}, target.name, {StatusAttribute::messages}}).value().messageCount, 3);
  EXPECT_EQ(s.run(StatusCommand{{}, source.name, {StatusAttribute::messages}}).value().messageCount, 1);
  // This name was never created, so the server refuses the copy. The refusal arrives as an error
  // in the outcome, not as an exception.
  auto refused = s.run(CopyCommand<UID>{{}, MessageIdentifierSet<UID>(a), uniqueName("missing")});
  EXPECT_EQ(errorKey(refused.error()), "IMAPError.copyFailed");
}

TEST(Dovecot, SearchEsearchAndSort) {
  DovecotSession s;
  s.login(peers().pool[13].user, peers().pool[13].password);
  Mailbox box(s, uniqueName("search"));
  // bravo is appended first and so has the lower UID. Sorting by subject must therefore give the
  // opposite of UID order, which tells a real sort from a plain search.
  const UID b = box.append("bravo", "x");
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break, the "e" would become part of \x9F.
  const UID a = box.append("alpha",
                           "Gr\xC3\xBC\xC3\x9F"
                           "e");
  s.run(SelectMailboxCommand{{}, box.name}).value();
  SearchCommand<UID> search;
  search.criteria = {SearchCriteria::subject("alpha")};
  EXPECT_EQ(s.run(search).value().toArray(), (std::vector<UID>{a}));
  search.criteria = {
      SearchCriteria::body("Gr\xC3\xBC\xC3\x9F"
                           "e")};
  EXPECT_EQ(s.run(search).value().toArray(), (std::vector<UID>{a}));

  ExtendedSearchCommand<UID> esearch;
  esearch.criteria = {SearchCriteria::all()};
  esearch.useEsearch = true;
  esearch.returnsAll = true;
  // A search that is not a sort reports count and minimum and leaves `ordered` empty. The minimum
  // is b, the first message appended.
  const auto summary = s.run(esearch).value();
  EXPECT_EQ(summary.count, 2);
  EXPECT_EQ(summary.min, b);
  EXPECT_FALSE(summary.ordered);

  ExtendedSearchCommand<UID> sort;
  sort.criteria = {SearchCriteria::all()};
  sort.useSort = true;
  sort.sortCriteria = {{SearchSortKey::subject, false}};
  // alpha sorts before bravo, so a comes first despite its higher UID.
  EXPECT_EQ(s.run(sort).value().ordered, (std::vector<UID>{a, b}));
}

TEST(Dovecot, NamespaceQuotaIdAndListing) {
  DovecotSession s;
  s.login(peers().pool[14].user, peers().pool[14].password);
  const auto ns = s.run(NamespaceCommand{}).value();
  EXPECT_FALSE(ns.personal.empty());
  const auto quota = s.run(GetQuotaRootCommand{}).value();
  EXPECT_FALSE(quota.resources.empty());
  IDCommand id;
  id.identification.name = "Pelwyn";
  EXPECT_EQ(s.run(id).value().name, "Dovecot");
  // A folder name typed by the user is sent in modified UTF-7 and listed back in that form.
  const std::string typed = uniqueName("Entw\xC3\xBCrfe");
  const std::string wire = serverMailboxName(typed, false);
  Mailbox box(s, wire);
  const auto list = s.run(ListCommand{{}, 30, "*", {}}).value();
  // Becomes true only if the listing holds the encoded name and decoding it gives back exactly
  // what was typed.
  bool found = false;
  for (const auto& info : list)
    if (info.name() == wire) found = displayMailboxName(info.name(), false) == typed;
  EXPECT_TRUE(found);
}

TEST(Dovecot, SendPathWritesFromAQueuedTaskEvenOnTheLoop) {
  DovecotSession s;
  auto channel = s.channel();
  std::promise<bool> written;
  std::atomic<int> calls{0};
  // Starts out true so that the test fails unless the task below really ran and cleared it.
  bool calledInline = true;
  channel->eventLoop()
      .submit([&] {
        sendTaggedCommand(
            channel, imap::CommandBuilder(s.nextTag()).word("NOOP").finish(), [&](net::Future<void> write) {
              ++calls;
              const bool onLoop = channel->eventLoop().inEventLoop();
              write.whenComplete(
                  [&written, onLoop](const net::Result<void>& r) { written.set_value(onLoop && r.isSuccess()); });
            });
        // Read within the same loop task that made the call. A callback run directly from
        // sendTaggedCommand() would already have raised the count to 1; a queued one cannot run
        // until this task returns.
        calledInline = calls.load() != 0;
      })
      .blockingWait();
  // Once the write has completed, the callback has run, so the count read below is settled.
  auto future = written.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_FALSE(calledInline);
  EXPECT_EQ(calls.load(), 1);
}

TEST(Dovecot, IdleReportsAnAppendFromAnotherConnection) {
  // Both connections log in as the same user, so the second one can append to the mailbox the
  // first is watching.
  const auto& user = peers().pool[15];
  DovecotSession watcher;
  watcher.login(user.user, user.password);
  Mailbox box(watcher, uniqueName("idle"));
  watcher.run(SelectMailboxCommand{{}, box.name}).value();

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<IMAPServerEvent> events;
  // The callback runs on the loop thread while the test thread reads the vector, hence the mutex.
  // It refers to locals of this test, so IDLE must be stopped before they go out of scope.
  watcher.startIdle([&](IMAPServerEvent event) {
    std::lock_guard guard(mutex);
    events.push_back(std::move(event));
    changed.notify_all();
  });
  {
    // The append has finished before the wait below begins, so the event may already be there;
    // wait_for() tests its condition before sleeping and does not miss it.
    DovecotSession writer;
    writer.login(user.user, user.password);
    writer.run(AppendCommand{{}, box.name, message("idle", "new mail")}).value();
  }
  {
    std::unique_lock guard(mutex);
    // Searches all the events, since others may come in around the one expected. The mailbox was
    // empty, so the append shows as a count of 1.
    const bool sawExists = changed.wait_for(guard, std::chrono::seconds(10), [&] {
      for (const auto& e : events)
        if (const auto* exists = e.get<IMAPServerEvent::Exists>(); exists && exists->count == 1) return true;
      return false;
    });
    EXPECT_TRUE(sawExists);
  }
  // The lock was given up with the block above. Holding it here could block the callback on the
  // loop thread, and stopIdle() needs that thread to make progress.
  EXPECT_TRUE(watcher.stopIdle().isSuccess());
}

}  // namespace
}  // namespace tarnwick::testing
