// Composing and sending over a real in-memory store, a fake clock and a mail server that answers
// as the test says: the undo delay and its banners, drafts and their images, files opened with
// the application, signatures and the quick reply.
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <future>

#include "app/model/tests/compose_fixture.hpp"
#include "core/offline/send_error.hpp"

namespace kestovar::testing {
namespace compose_ops_test {

using quenvale::MailboxRole;
using quenvale::OutgoingMessage;
using quenvale::testing::header;
namespace fs = std::filesystem;

// MARK: Undo send

TEST(SendCountdown, TitlesCountDownToSending) {
  // The number is dropped at 0 and the noun is singular at 1, so the list covers plural, singular
  // and the final wording. The fixture's shownTitle() clamps the seconds left to 0, so a message
  // past its due time still reads "Sending…".
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {10, "Sending in 10 seconds…"}, {2, "Sending in 2 seconds…"}, {1, "Sending in 1 second…"}, {0, "Sending…"}};
  for (const auto& [seconds, title] : cases) EXPECT_EQ(ComposeOps::sendCountdownTitle(seconds), title);
}

TEST_F(ComposeTest, TheMessageWaitsOutTheDelayBehindACountdownAndIsThenSent) {
  ops->send(outgoing("Plans"), 10, draftWith("d1"));
  runUntilIdle();
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(shownTitle(), "Sending in 10 seconds…");
  EXPECT_EQ(model().notice.peek()->message, "Plans");
  EXPECT_EQ(model().notice.peek()->actionTitle, "Undo");
  EXPECT_EQ(model().notice.peek()->secondaryTitle, "Send");
  // 9,000 ms of the 10,000 ms delay are used up, which leaves exactly one second. shownTitle()
  // rounds up, so the banner reads 1 here and would still read 1 with 50 ms left; it turns to
  // "Sending…" when nothing is left.
  advance(std::chrono::milliseconds(9000));
  EXPECT_EQ(shownTitle(), "Sending in 1 second…");
  EXPECT_TRUE(server->submitted.empty());
  // 1,100 ms rather than 1,000 takes the clock to 10,100 ms, one 100 ms step past the due time, so
  // a task that wakes at intervals has had a turn after the delay ran out.
  advance(std::chrono::milliseconds(1100));
  runUntilIdle();
  EXPECT_EQ(server->sent, std::vector<std::string>{"Plans"});
  EXPECT_TRUE(ops->pendingSends.empty());
  EXPECT_EQ(shownTitle(), "Message sent");
}

TEST_F(ComposeTest, UndoTakesTheMessageBackEvenWhenTheCountdownAlreadyReadsSending) {
  // A delay of 0 shows "Sending…" without buttons and sends at the first check.
  ops->send(outgoing("At once"), 0, draftWith("now"));
  // Checked before the main loop has run: send() puts up the banner itself, and the submission
  // starts later, on a turn of the loop.
  EXPECT_EQ(shownTitle(), "Sending…");
  EXPECT_FALSE(model().notice.peek()->actionTitle);
  runUntilIdle();
  EXPECT_EQ(server->sent, std::vector<std::string>{"At once"});

  ops->send(outgoing("Second thoughts"), 2, draftWith("d2"));
  runUntilIdle();
  // The clock is moved directly because the fixture's advance() runs the main loop after each
  // step, which would let the message go before Undo could be pressed.
  clock_->advance(std::chrono::seconds(2));  // due, but the task has not looked yet
  EXPECT_EQ(shownTitle(), "Sending…");
  model().notice.peek()->action();  // Undo
  runUntilIdle();
  advance(std::chrono::milliseconds(500));
  EXPECT_EQ(server->sent, std::vector<std::string>{"At once"});
  // HoldingServer notes a message in `submitted` on entry, before the real fake sends it. A count
  // still at 1 therefore shows that the second message was never even offered to the server, which
  // `sent` alone would not prove.
  EXPECT_TRUE(server->submitted.size() == 1);
  ASSERT_TRUE(model().draftToReopen.peek());
  EXPECT_EQ(model().draftToReopen.peek()->id, "d2");
  EXPECT_EQ(model().draftToReopen.peek()->startsUnsaved, true) << "an undone message is nowhere else";
  EXPECT_TRUE(ops->pendingSends.empty());
}

TEST_F(ComposeTest, SendCutsTheWaitShortAndNeitherButtonActsOnceSubmissionBegan) {
  // The gate holds the submission between its entry in `submitted` and its entry in `sent`, so the
  // test can act while the server has the message and has not answered yet.
  server->sendGate = std::make_shared<Gate>(*main_);
  ops->send(outgoing("Hurry"), 10, draftWith("d3"));
  runUntilIdle();
  // A copy, because pressing Send replaces the banner by one without buttons. The copy keeps both
  // actions, so that the old Undo can still be pressed later, as by a click that comes too late.
  const Notice countdown = *model().notice.peek();
  countdown.secondaryAction();  // Send
  EXPECT_EQ(shownTitle(), "Sending…");
  EXPECT_EQ(model().notice.peek()->message, "Hurry");
  EXPECT_FALSE(model().notice.peek()->actionTitle);
  advance(std::chrono::milliseconds(100));
  ASSERT_EQ(server->submitted.size(), 1u);
  countdown.action();  // Undo while the server has the message: nothing changes
  EXPECT_FALSE(model().draftToReopen.peek());
  // The entry stays until the submission ends, though the countdown is over. Undo must leave it
  // alone: taking it out here would reopen a draft of a message the server may already be
  // delivering.
  EXPECT_EQ(ops->pendingSends.size(), 1u);
  server->sendGate->open();
  runUntilIdle();
  EXPECT_EQ(server->sent, std::vector<std::string>{"Hurry"});
  EXPECT_EQ(shownTitle(), "Message sent");
}

TEST_F(ComposeTest, AFailedSubmissionGoesToDraftsAndOpensAgainWithItsNewPlace) {
  server->failSend = true;
  ComposeDraft draft = draftWith("d4");
  ops->send(outgoing("Refused"), 0, draft);
  runUntilIdle();
  ASSERT_EQ(server->savedDrafts.size(), 1u);
  // The draft has no stored copy yet, so the save into Drafts replaces nothing.
  EXPECT_EQ(server->savedDrafts[0].second, std::nullopt);
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->title, "The message could not be sent. It's in Drafts.");
  EXPECT_EQ(model().notice.peek()->message, "The server refused the message.");
  ASSERT_EQ(model().notice.peek()->actionTitle, "Open Message");
  model().notice.peek()->action();
  ASSERT_TRUE(model().draftToReopen.peek());
  // Saving the reopened draft again replaces the copy made here.
  EXPECT_EQ(model().draftToReopen.peek()->draftUID, 100);
  EXPECT_EQ(model().draftToReopen.peek()->draftAccountId, *a.id);
  // A submission whose confirmation was lost is never said not to have been sent.
  const auto uncertain = quenvale::SendError::deliveryUncertain("Connection reset by peer");
  server->failSend = false;
  server->sendFailure = std::make_exception_ptr(uncertain);
  // Clears the banner of the refused message, so that the check below can only be met by a banner
  // of the second send.
  model().notice = std::nullopt;
  ops->send(outgoing("Unconfirmed"), 0, draftWith("d6"));
  runUntilIdle();
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->title, "The message may have been sent. It's in Drafts.");
  // The banner carries the error's own words, taken from what(), while the title is chosen by the
  // kind of failure: a refusal reads "could not be sent", an uncertain delivery "may have been
  // sent".
  EXPECT_EQ(model().notice.peek()->message, std::string(uncertain.what()));
}

TEST_F(ComposeTest, AtQuitAWaitingSendGoesAtOnceAndOneThatCanBeNeitherSentNorSavedStopsTheQuit) {
  ops->send(outgoing("Before quitting"), 10, draftWith("d5"));
  runUntilIdle();
  // flush() moves the clock by at most 50 steps of 100 ms, 5 seconds in all. The countdown has 10
  // seconds to run, so a message found in `sent` afterwards was sent by the flush and not by its
  // delay running out.
  EXPECT_TRUE(flush());
  EXPECT_EQ(server->sent, std::vector<std::string>{"Before quitting"});

  server->failSend = true;
  // With both ways closed the text exists nowhere but in memory. The flush must answer false so
  // that the quit stops, and the draft must be handed back for a compose window.
  server->failDraft = true;
  ops->send(outgoing("Lost?"), 10, draftWith("d6"));
  runUntilIdle();
  EXPECT_FALSE(flush());
  ASSERT_TRUE(model().draftToReopen.peek());
  EXPECT_EQ(model().draftToReopen.peek()->id, "d6");
  EXPECT_EQ(model().notice.peek()->title, "The message could not be sent or saved");
  EXPECT_EQ(model().notice.peek()->message,
            "The server refused the message.\nIt's open again, so you can try later or copy it.");
}

TEST_F(ComposeTest, SendingAStoredDraftDeletesItsServerCopyAndRefreshesDrafts) {
  ComposeDraft draft = draftWith("d7");
  // The UID and the account together name the stored copy. Both have to reach the delete request,
  // which is checked below as the pair of 42 and the account's id.
  draft.draftUID = 42;
  draft.draftAccountId = *a.id;
  server->failDelete = true;  // ignored: the message went out
  ops->send(outgoing("From Drafts"), 0, draft);
  runUntilIdle();
  EXPECT_EQ(server->deletedDrafts, (std::vector<std::pair<std::int64_t, std::int64_t>>{{42, *a.id}}));
  // Drafts is pulled although the delete failed, so the list is brought up to date with whatever
  // the server still holds.
  EXPECT_EQ(server->pulledMailboxes, std::vector<std::int64_t>{drafts});
  EXPECT_EQ(model().notice.peek()->title, "Message sent");
}

TEST_F(ComposeTest, TwoCountdownsShowTheFirstDueAndOutcomesWaitBehindARunningCountdown) {
  ops->send(outgoing("First"), 10, draftWith("f"));
  runUntilIdle();
  // Times from the start: "First" is due at 10.0 s, and "Second", sent at 3.0 s, is due at 13.0 s.
  // The next advance ends at 10.1 s, when one has gone and the other has 2.9 s left; the last ends
  // at 13.2 s, past both.
  advance(std::chrono::milliseconds(3000));
  ops->send(outgoing("Second"), 10, draftWith("s"));
  runUntilIdle();
  // The newer send does not take over the banner: of two running countdowns the one that is due
  // sooner is shown.
  EXPECT_EQ(model().notice.peek()->message, "First");
  advance(std::chrono::milliseconds(7100));
  // The first went; its outcome waits behind the second countdown.
  EXPECT_EQ(server->sent, std::vector<std::string>{"First"});
  EXPECT_EQ(model().notice.peek()->message, "Second");
  ASSERT_EQ(model().waitingNotices.size(), 1u);
  EXPECT_EQ(model().waitingNotices[0].title, "Message sent");
  advance(std::chrono::milliseconds(3100));
  EXPECT_EQ(server->sent, (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(shownTitle(), "Message sent");
  // Both outcomes have the same title, so these checks tell that one is shown and one still waits,
  // not which is which. Neither may be dropped when the second countdown ends.
  ASSERT_EQ(model().waitingNotices.size(), 1u);
  EXPECT_EQ(model().waitingNotices[0].title, "Message sent");
}

// MARK: Drafts

TEST(DraftHTML, ImageReferencesComeFromImageAttributesAndStylesOnly) {
  // A body and the Content-IDs expected from it, in document order and without repeats.
  struct Case {
    std::string html;
    std::vector<std::string> ids;
  };
  // In order: names and the scheme match in any case and a repeated id counts once; the first of
  // two equal attributes wins; text in scripts, comments and text areas is no markup; style
  // attributes and style sheets count; srcset candidates and unquoted values count; entities are
  // decoded; an unclosed comment swallows the rest; percent escapes are decoded and nothing after
  // a plaintext tag is markup.
  const std::vector<Case> cases = {
      {R"h(<img SRC="cid:a@x"><img src="CID:a@x">)h", {"a@x"}},
      {R"h(<img src="cid:first" src="cid:second">)h", {"first"}},
      {R"h(<script>x="<img src='cid:s'>"</script><!-- <img src="cid:c"> --><textarea><img src="cid:t"></textarea>)h",
       {}},
      {R"h(<div style="background: url(cid:bg)"></div><style>p{background:url('cid:css')}</style>)h", {"bg", "css"}},
      {R"h(<img srcset="cid:one 1x, cid:two 2x"><img src=cid:bare>)h", {"one", "two", "bare"}},
      {R"h(<img src="cid:a&amp;b">)h", {"a&b"}},
      {R"h(<img src="cid:before"><!-- never closed <img src="cid:after">)h", {"before"}},
      {R"h(<img src="cid:a%20b"><plaintext><img src="cid:late">)h", {"a b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlImageReferences(c.html), c.ids) << c.html;
}

TEST(DraftHTML, LooseContentIdsAndTheMissingImagesMarker) {
  // This search takes references from loose text, with no tag around them, and normalises them:
  // "Logo%2Epng" is percent-decoded and lowercased to "logo.png", and "x&amp;y" has its entity
  // decoded. The result is a set, so order is not kept.
  EXPECT_EQ(collectImageURLs("text CID:Logo%2Epng and 'cid:x&amp;y'"), (std::set<std::string>{"logo.png", "x&y"}));
  // Blanks may stand before the marker. The ids are split at spaces first and percent-decoded
  // after that, so "a%20b x" gives two ids, "a b" and "x"; decoding first would give three.
  EXPECT_EQ(parseMissingImagesMarker("\n\n<!-- pelwyn-missing-images: a%20b x --><p>hi</p>"),
            (std::vector<std::string>{"a b", "x"}));
  // The marker counts only at the head of the body. The same comment after other content is
  // ordinary content and yields no ids.
  EXPECT_TRUE(parseMissingImagesMarker("<p>first</p><!-- pelwyn-missing-images: a -->").empty());
  // A marker that is never closed is not read as one, even though an id follows its name.
  EXPECT_TRUE(parseMissingImagesMarker("<!-- pelwyn-missing-images: a").empty());
}

TEST_F(ComposeTest, AStoredDraftOpensOnceWithItsImagesAndAttachmentsCopied) {
  auto h = header(7, "<draft@x>", "me@example.org", "Draft subject");
  h.hasAttachments = true;
  const std::int64_t id = deliver(h, drafts);
  db_->saveBody(id, "Body", std::string(R"(<p>Hi</p><img src="cid:logo@x"><img src="cid:gone@x">)"));
  // The stored name has path parts on purpose. It must be cut to one component when the file is
  // copied, which the checks on the copy's place below confirm.
  db_->replaceAttachments(
      {quenvale::SyncedAttachment{"../../report.pdf", "application/pdf", 4, std::nullopt, false, "2", "base64"}}, id);
  const auto record = db_->attachments(id).at(0);
  const fs::path cached = folder.path / "cached.pdf";
  std::ofstream(cached) << "%PDF";
  // FolderSource::downloaded() reports nothing as present, so the copy has to come through
  // download(), which answers from this map and throws for an id that is not in it.
  source->files[*record.id] = cached;
  parts->images = {{"logo@x", {"PNGDATA", "image/png"}}};
  parts->gate = std::make_shared<Gate>(*main_);
  const std::int64_t location = *run(ops->draftLocation(id));

  // Without the missing-images marker, the image the server lacks makes the opening fail.
  parts->gate->open();
  // "logo@x" is served and "gone@x" is not. Opening the draft anyway would hide the loss, and a
  // later save could drop the image for good, so nothing opens and an error is shown.
  EXPECT_FALSE(run(ops->openDraft(id, location)));
  EXPECT_EQ(model().errorMessage.peek(), "The draft’s images could not be loaded. Try again when you’re online.");

  // This body begins with the marker, which names "gone@x" as already known to be missing, and a
  // placeholder stands where the image was. Now the gap is no reason to fail. The clock has not
  // moved since the failed attempt, so this also shows that a failure leaves nothing that blocks
  // the next try.
  db_->saveBody(id, "Body",
                std::string(R"(<!-- pelwyn-missing-images: gone%40x --><html><body><p>Hi</p>)") +
                    R"h(<img src="cid:logo@x" onerror="steal()"><script>steal()</script>)h" +
                    R"(<img src="missing-image:gone%40x"></body></html>)");
  // The first gate is open already; a new one is needed to hold this fetch.
  parts->gate = std::make_shared<Gate>(*main_);
  // Two levels of optional: the outer one tells whether the opening has ended, the inner one
  // whether it gave a draft. With one level, "still running" and "opened nothing" would look the
  // same.
  std::optional<std::optional<ComposeDraft>> first, second;
  // Spawned instead of passed to run(), which would wait for a result that cannot come while the
  // gate is closed.
  asio::co_spawn(asio::any_io_executor(model().executor()), ops->openDraft(id, location),
                 [&](std::exception_ptr, std::optional<ComposeDraft> d) { first = d; });
  runUntilIdle();
  // A second request while the first still fetches opens nothing and fetches nothing.
  second = run(ops->openDraft(id, location));
  EXPECT_FALSE(*second);
  // One fetch from the failed opening and one from the opening now held at the gate. The refused
  // second request added none.
  EXPECT_EQ(parts->inlineFetches, 2);
  parts->gate->open();
  runUntil([&] { return first.has_value(); });
  ASSERT_TRUE(*first);
  const ComposeDraft& draft = **first;
  EXPECT_EQ(draft.subject, "Draft subject");
  EXPECT_EQ(draft.draftUID, 7);
  EXPECT_EQ(draft.missingImages, std::vector<std::string>{"gone@x"});
  // The editor gets the body without its scripts and handlers.
  EXPECT_EQ(draft.restoredHTML, R"(<p>Hi</p><img src="cid:logo@x"><img src="missing-image:gone%40x">)");
  EXPECT_EQ(draft.kind, ComposeDraft::Kind::newMessage);
  ASSERT_EQ(draft.inlineFiles.size(), 1u);
  EXPECT_EQ(draft.inlineFiles[0].contentId, "logo@x");
  ASSERT_EQ(draft.attachments.size(), 1u);
  // A name from mail stays one component inside the private folder.
  const fs::path copy = draft.attachments[0];
  EXPECT_TRUE(ops->isInComposeAttachments(copy)) << copy;
  // The copy lies in a folder of its own directly under the compose folder: two steps up from the
  // file must lead exactly there. A name that kept its path parts would end up elsewhere.
  EXPECT_EQ(copy.parent_path().parent_path(), ops->composeFolder);
  // Masked to the permission bits, the folder must be 0700: full rights for the owner and none for
  // group or others, since it holds copies of mail attachments.
  EXPECT_EQ(fs::status(ops->composeFolder).permissions() & fs::perms::all, fs::perms::owner_all);

  // Just opened: asked again 10 s later nothing opens; 16 s later a new attempt starts.
  clock_->advance(std::chrono::seconds(10));
  EXPECT_FALSE(run(ops->openDraft(id, location)));
  // The clock now stands 16 seconds after the opening. The two checks place the end of the blocked
  // period somewhere after 10 seconds and no later than 16, without fixing it exactly.
  clock_->advance(std::chrono::seconds(6));
  EXPECT_TRUE(run(ops->openDraft(id, location)));
}

TEST_F(ComposeTest, AnInlineImageIsFoundAbsentOrUnreadable) {
  parts->images = {{"logo@x", {"PNGDATA", "image/png"}}};
  parts->unreadable = "far@x";
  using State = ComposeOps::InlineImageState;
  // FakeParts returns an image for a listed id, nothing for an unlisted one, and throws for
  // `unreadable`. The caller has to be able to tell the last two apart: an absent image will not
  // appear on a retry, while an unreadable one may.
  const std::vector<std::pair<std::string, State>> cases = {
      {"logo@x", State::found}, {"other@x", State::absent}, {"far@x", State::unreadable}};
  for (const auto& [contentId, state] : cases) {
    // The message id 7 is arbitrary, as FakeParts ignores it and looks at the Content-ID alone.
    const auto result = run(ops->inlineImage(7, contentId));
    EXPECT_EQ(result.state, state) << contentId;
    EXPECT_EQ(result.image.has_value(), state == State::found) << contentId;
  }
  EXPECT_EQ(run(ops->inlineImage(7, "logo@x")).image->mimeType, "image/png");
}

TEST_F(ComposeTest, ADraftWithoutItsBodyOfflineFailsAndLeavesNoOpeningBehind) {
  // Only the header is stored. FakeParts::loadBody counts the request and stores nothing, so the
  // body is still missing after it was asked for, just as when the server cannot be reached.
  const std::int64_t id = deliver(header(8, "<offline@x>", "me@example.org", "Offline"), drafts);
  const std::int64_t location = *run(ops->draftLocation(id));
  EXPECT_FALSE(run(ops->openDraft(id, location)));
  EXPECT_EQ(parts->bodyLoads, 1);
  EXPECT_EQ(model().errorMessage.peek(), "The draft could not be loaded. Try again when you’re online.");
  db_->saveBody(id, "Now here", std::nullopt);
  // No entry was left: the next request opens it, without asking for images or attachments.
  auto draft = run(ops->openDraft(id, location));
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->body, "Now here");
  // A draft of text alone still opens as a stored draft, its text made HTML.
  EXPECT_EQ(draft->restoredHTML, "<div>Now here</div>");
  // The draft is plain text and its header announces no attachments, so opening it needs no
  // request to the server for either.
  EXPECT_EQ(parts->inlineFetches, 0);
  EXPECT_EQ(parts->attachmentAsks, 0);
}

TEST_F(ComposeTest, AStoredDraftIsFoundAndOpenedWithTheStoreReadOffTheMainThread) {
  const std::int64_t id = deliver(header(10, "<kept@x>", "me@example.org", "Kept"), drafts);
  db_->saveBody(id, "Kept text", std::nullopt);
  ServiceThread pool;
  storeWorkOn(pool);
  // Made after storeWorkOn(), which itself reads the mailboxes on this thread. Those setup reads
  // must not be counted, or the zero expected at the end could not be reached.
  StatementsOnThisThread onMain(*db_);
  std::promise<void> free;
  // Occupies the pool's one thread until `free` is set. Whatever is sent to the background
  // meanwhile has to queue, so a result that appears early must have been read elsewhere.
  asio::post(pool.io, [freed = free.get_future().share()] { freed.wait(); });
  // `shown` and `attachments` start with values the checks below reject, so those checks pass only
  // if the coroutine really stored its answers.
  struct Opened {
    std::optional<std::int64_t> location;
    bool shown = true;
    std::optional<ComposeDraft> draft;
    std::size_t attachments = 1;
  };
  std::optional<Opened> opened;
  model_->spawn([&, ops = ops]() -> asio::awaitable<void> {
    Opened result;
    result.location = co_await ops->draftLocation(id);
    if (result.location) {
      result.shown = co_await ops->showDraftWindow(id, *result.location);
      result.draft = co_await ops->openDraft(id, *result.location);
    }
    // Without a set of ids the call means all attachments of the message; this one has none, so
    // the list is empty.
    result.attachments = (co_await ops->originalAttachments(id, std::nullopt)).files.size();
    opened = std::move(result);
  });
  runUntilIdle();
  EXPECT_FALSE(opened) << "nothing read while the background executor is busy";
  free.set_value();
  runUntil([&] { return opened.has_value(); });
  ASSERT_TRUE(opened->location);
  EXPECT_FALSE(opened->shown) << "no window edits it";
  ASSERT_TRUE(opened->draft);
  EXPECT_EQ(opened->draft->body, "Kept text");
  EXPECT_EQ(opened->attachments, 0u);
  EXPECT_EQ(onMain.count(), 0) << "the store was read on the main thread";
  // Both hold the executor of `pool`, a local that is destroyed before the fixture's members. They
  // are released first, and what is left on the pool is finished before it goes.
  ops.reset();
  model_.reset();
  drain(pool);
}

TEST_F(ComposeTest, OriginalAttachmentsListWhatCouldNotBeCopied) {
  auto h = header(9, "<fwd@x>");
  h.hasAttachments = true;
  const std::int64_t id = deliver(h, inbox);
  // Two ordinary attachments and an inline image. The image belongs to the body, so it must show
  // up neither among the copied files nor among the failed ones.
  db_->replaceAttachments({quenvale::testing::part("a.pdf", false, "2"), quenvale::testing::part("b.pdf", false, "3"),
                           quenvale::testing::part("logo.png", true, "4")},
                          id);
  const auto records = db_->attachments(id);
  const fs::path cached = folder.path / "a.pdf";
  std::ofstream(cached) << "a";
  std::int64_t aId = 0, bId = 0;
  for (const auto& r : records) {
    if (r.filename == "a.pdf") aId = *r.id;
    if (r.filename == "b.pdf") bId = *r.id;
  }
  // Only "a.pdf" gets a file. The download of "b.pdf" throws in FolderSource, and that failure
  // must be reported by id and name without costing the copy of the other file.
  source->files[aId] = cached;
  auto copied = run(ops->originalAttachments(id, std::nullopt));
  EXPECT_EQ(copied.files.size(), 1u);
  EXPECT_EQ(copied.failed, std::vector<std::int64_t>{bId});
  EXPECT_EQ(copied.failedNames, std::vector<std::string>{"b.pdf"});
  // An empty set is not the same as no set: it asks for none of the attachments, whereas
  // std::nullopt above asked for all. Nothing is copied and nothing counts as failed.
  auto none = run(ops->originalAttachments(id, std::set<std::int64_t>{}));
  EXPECT_TRUE(none.files.empty() && none.failed.empty() && none.failedNames.empty());
}

// MARK: Files to attach

TEST_F(ComposeTest, FilesOpenedTogetherShareOneComposeWindowAndLaterOnesGetAnother) {
  std::vector<fs::path> files;
  for (const char* name : {"one.txt", "two.txt", "three.sh"}) {
    files.push_back(folder.path / name);
    std::ofstream(files.back()) << name;
    // The originals are made executable so that the check on the copies means something: the
    // copies must have lost the execute bit for owner, group and others.
    fs::permissions(files.back(), fs::perms::owner_all);
  }
  // All three calls come before the main loop runs again. The files are gathered, and one window
  // opens for them after a short wait, which is why no draft is there yet right after the loop.
  for (const auto& file : files) ops->attachFile(file);
  EXPECT_FALSE(model().draftToReopen.peek());
  advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(model().draftToReopen.peek());
  const ComposeDraft first = *model().draftToReopen.peek();
  ASSERT_EQ(first.attachments.size(), 3u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path copy = first.attachments[i];
    EXPECT_EQ(copy.filename(), files[i].filename());
    EXPECT_TRUE(ops->isInComposeAttachments(copy));
    EXPECT_EQ(fs::status(copy).permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
              fs::perms::none);
  }
  // The id stays listed from the request for the window until some time after the window reports
  // itself open, so the operations know of a window that is on its way.
  EXPECT_TRUE(ops->attachmentWindowsOpening.count(first.id));
  ops->composeWindowOpened(first.id);
  EXPECT_TRUE(ops->attachmentWindowsOpening.count(first.id));  // removed on a later turn
  runUntilIdle();
  EXPECT_FALSE(ops->attachmentWindowsOpening.count(first.id));
  // Taken away as the window would take it, so that the next check sees a new request and not this
  // one.
  model().draftToReopen = std::nullopt;

  // A copy already in the compose folder is used as it is; a file arriving later opens anew.
  ops->attachFile(first.attachments[0]);
  advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(model().draftToReopen.peek());
  // The path is the very one handed in: a file already in the compose folder is not copied a
  // second time.
  EXPECT_EQ(model().draftToReopen.peek()->attachments, std::vector<std::string>{first.attachments[0]});
  EXPECT_NE(model().draftToReopen.peek()->id, first.id);
}

TEST_F(ComposeTest, AFileThatCannotBeCopiedIsReportedAndNotAttached) {
  ops->attachFile(folder.path / "vanished.pdf");
  EXPECT_TRUE(ops->filesToAttach.empty());
  // With nothing to attach, no window may be on its way either; otherwise an empty compose window
  // would follow the error.
  EXPECT_FALSE(ops->attachmentFlushScheduled());
  ASSERT_TRUE(model().errorMessage.peek());
  // Only the start is compared, since rfind() at position 0 is a test for a prefix. The reason
  // after the colon is worded by the system and differs between platforms.
  EXPECT_EQ(model().errorMessage.peek()->rfind("“vanished.pdf” could not be attached: ", 0), 0u)
      << *model().errorMessage.peek();
}

// MARK: Signatures

TEST_F(ComposeTest, SignaturesOfferedForAnAccountKeepTheOneADraftUses) {
  std::vector<std::string> uploads;
  // Collects the keys reported after signature changes. Two saves and one link must give three
  // reports, so linking an account counts as a change just like editing a signature.
  ops->filtersSaved = [&](std::string key) { uploads.push_back(std::move(key)); };
  quenvale::Signature work;
  work.name = "Work";
  work.html = "<b>W</b>";
  quenvale::Signature home = work;
  home.name = "Home";
  std::optional<quenvale::Signature> savedWork, savedHome;
  ops->saveSignature(work, [&](std::optional<quenvale::Signature> saved) { savedWork = std::move(saved); });
  ops->saveSignature(home, [&](std::optional<quenvale::Signature> saved) { savedHome = std::move(saved); });
  runUntilIdle();
  ASSERT_TRUE(savedWork && savedHome);
  ops->setSignature(*savedWork->id, true, *a.id);
  runUntilIdle();
  EXPECT_EQ(uploads.size(), 3u);
  // Linking the first signature made it the default.
  ASSERT_TRUE(ops->defaultSignature(*a.id));
  EXPECT_EQ(ops->defaultSignature(*a.id)->name, "Work");
  EXPECT_EQ(ops->accountCount(savedWork->id), 1);
  EXPECT_EQ(ops->accountCount(savedHome->id), 0);

  auto names = [](const std::vector<quenvale::Signature>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.name);
    return out;
  };
  EXPECT_EQ(names(ops->signatures(*a.id, std::nullopt)), std::vector<std::string>{"Work"});
  // "Home" is not linked to the account but is in use by the draft, so it is offered as well;
  // leaving it out would make the draft's own signature impossible to show as chosen.
  EXPECT_EQ(names(ops->signatures(*a.id, savedHome->id)), (std::vector<std::string>{"Home", "Work"}));
  // Without an account there are no links to go by, and what remains is the signature the draft
  // already uses.
  EXPECT_EQ(names(ops->signatures(std::nullopt, savedHome->id)), std::vector<std::string>{"Home"});
  EXPECT_TRUE(ops->signatures(std::nullopt, std::nullopt).empty());

  ops->deleteSignature(*savedWork->id);
  runUntilIdle();
  // Deleting the signature must also remove its role as the default, or the account would point at
  // something that no longer exists.
  EXPECT_FALSE(ops->defaultSignature(*a.id));
  EXPECT_FALSE(ops->defaultSignature(std::nullopt));
}

// The settings window's signature changes go to the store's writer, which another write may hold
// for long: the main loop goes on meanwhile, and the changes land in the order they were made.
TEST_F(ComposeTest, SignatureChangesNeverWaitForTheStoresWriterOnTheMainThread) {
  ServiceThread pool;
  storeWorkOn(pool);

  std::mutex lock;
  std::condition_variable changed;
  bool holding = false, released = false, timedOut = false;
  std::thread holder([&] {
    db_->dbWriter().write([&](quenvale::Database&) {
      std::unique_lock held(lock);
      holding = true;
      changed.notify_all();
      // The wait gives up after 10 seconds and then returns false. If a signature change blocked
      // the main thread on the writer, `released` could never be set; this limit turns such a
      // deadlock into a failed check instead of a test that hangs.
      timedOut = !changed.wait_for(held, std::chrono::seconds(10), [&] { return released; });
    });
  });
  {
    // The saves may not be asked for before the other thread really has the writer. Without this
    // wait they could finish first, and the test would pass without having tested anything.
    std::unique_lock held(lock);
    changed.wait(held, [&] { return holding; });
  }

  quenvale::Signature first;
  first.name = "First";
  first.html = "<p>1</p>";
  std::vector<std::string> told;
  // The queue becomes: save "First", save "Second", delete "First". The delete is asked for while
  // the second save is already waiting, so it goes last, and both completions are told a name.
  ops->saveSignature(first, [&](std::optional<quenvale::Signature> saved) {
    told.push_back(saved ? saved->name : "-");
    // A change asked from a completion joins the queue behind those asked before it.
    if (saved) ops->deleteSignature(*saved->id);
  });
  quenvale::Signature second = first;
  second.name = "Second";
  ops->saveSignature(second,
                     [&](std::optional<quenvale::Signature> saved) { told.push_back(saved ? saved->name : "-"); });
  EXPECT_TRUE(ops->signatureWritesPending());
  runUntilIdle();
  {
    // Set under the lock the holder's wait uses, so the change cannot fall between its check of
    // the condition and its going to sleep.
    std::lock_guard held(lock);
    released = true;
  }
  changed.notify_all();
  runUntil([&] { return !ops->signatureWritesPending(); });
  // `timedOut` is written by the other thread; joining it first makes the value final and visible
  // here.
  holder.join();
  EXPECT_FALSE(timedOut) << "a signature change waited for the writer on the main thread";
  EXPECT_EQ(told, (std::vector<std::string>{"First", "Second"}));
  std::vector<std::string> stored;
  for (const auto& signature : model().signatures.peek()) stored.push_back(signature.name);
  EXPECT_EQ(stored, std::vector<std::string>{"Second"});

  // A failed write (a link to no signature) is shown.
  ops->setSignature(999999, true, *a.id);
  // A failed write has to leave the queue like any other, or the changes behind it would never
  // run.
  runUntil([&] { return !ops->signatureWritesPending(); });
  EXPECT_TRUE(model().errorMessage.peek());
  ops.reset();
  model_.reset();
  drain(pool);
}

// What the store holds after a change (its link rules too: the first signature used with an
// account becomes its default) is read in the change's own step, off the main thread.
TEST_F(ComposeTest, SignatureChangesShowWhatTheStoreThenHoldsReadOffTheMainThread) {
  ServiceThread pool;
  storeWorkOn(pool);
  StatementsOnThisThread onMain(*db_);
  std::promise<void> free;
  asio::post(pool.io, [freed = free.get_future().share()] { freed.wait(); });

  quenvale::Signature work;
  work.name = "Work";
  work.html = "<p>Ann</p>";
  std::optional<std::int64_t> saved;
  ops->saveSignature(work, [&](std::optional<quenvale::Signature> stored) {
    ASSERT_TRUE(stored);
    saved = stored->id;
    // The completion comes after the model shows the change.
    EXPECT_EQ(model().signatures.peek().size(), 1u);
    ops->setSignature(*saved, true, *a.id);
  });
  runUntilIdle();
  // The model must not show the signature ahead of the store: while the pool is busy nothing is
  // written, so nothing is listed.
  EXPECT_TRUE(model().signatures.peek().empty());
  free.set_value();
  // `saved` alone is not enough. It is set in the first completion, which asks for the link only
  // after that, so the queue must be empty too before the default and the links can be checked.
  runUntil([&] { return saved && !ops->signatureWritesPending(); });
  ASSERT_EQ(model().signatures.peek().size(), 1u);
  EXPECT_EQ(model().signatures.peek()[0].name, "Work");
  EXPECT_EQ(model().defaultSignatureIds.peek(), (std::map<std::int64_t, std::int64_t>{{*a.id, *saved}}));
  EXPECT_EQ(model().signatureAccountIds.peek(),
            (std::map<std::int64_t, std::set<std::int64_t>>{{*a.id, std::set<std::int64_t>{*saved}}}));
  EXPECT_EQ(onMain.count(), 0) << "the store was read on the main thread";
  ops.reset();
  model_.reset();
  drain(pool);
}

TEST_F(ComposeTest, SignatureChangesAskedJustBeforeTheQuitAreStoredInTheOrderAsked) {
  // As at the quit: the changes wait behind busy background work while the operations and the
  // model go, then the pool's work is let finish.
  asio::thread_pool pool(1);
  std::promise<void> free;
  asio::post(pool, [freed = free.get_future().share()] { freed.wait(); });
  ops.reset();
  model_.reset();
  auto env = environment();
  env.background = pool.get_executor();
  model_ = AppModel::create(db_, env);
  ops = ComposeOps::make(model_, messageOps, attachments, parts);
  const auto before = db_->signatures().size();
  quenvale::Signature first;
  first.name = "First";
  first.html = "<p>1</p>";
  auto second = first;
  second.name = "Second";
  // An empty function is allowed as the completion when nobody waits for the result.
  ops->saveSignature(first, {});
  ops->saveSignature(second, {});
  // Watches the model without keeping it alive. The queued changes must not hold it either, or it
  // would live on for as long as the background is busy.
  std::weak_ptr<AppModel> gone = model_;
  ops.reset();
  model_.reset();
  runUntilIdle();
  ASSERT_TRUE(gone.expired());
  EXPECT_EQ(db_->signatures().size(), before);
  free.set_value();
  // The main loop does not run between setting `free` and this join. Both writes therefore have to
  // complete on the pool alone; a second write that needed a turn of the main loop to start would
  // be lost.
  pool.join();
  std::vector<std::string> added;
  // Read from the store itself, as the model is gone. The names are filtered because the store may
  // already hold other signatures, which is also why the count above is compared with `before` and
  // not with zero.
  for (const auto& signature : db_->signatures())
    if (signature.name == "First" || signature.name == "Second") added.push_back(signature.name);
  EXPECT_EQ(added, (std::vector<std::string>{"First", "Second"}));
}

// MARK: Quick reply

class QuickReplyTest : public ComposeTest {
 protected:
  // Stores a message whose references already contain its own Message-ID and whose body already
  // has a quoted line. Both are there to catch a reply that lists the id twice or quotes wrongly.
  std::int64_t original() {
    auto h = header(20, "<question@x>", "ann@example.org", "Re: Lunch?");
    h.from = quenvale::EmailAddress("Ann Lee", "ann@example.org");
    h.references = {"<root@x>", "<question@x>"};
    const std::int64_t id = deliver(h, inbox);
    db_->saveBody(id, "Lunch on Tuesday?\n> earlier", std::nullopt);
    return id;
  }
  bool seen(std::int64_t id) { return db_->locations(id).at(0).isSeen; }
};

TEST_F(QuickReplyTest, BlankTextSendsNothingAndShowsNothing) {
  const std::int64_t id = original();
  run(ops->quickReply(id, " \n\t \r\n"));
  EXPECT_TRUE(server->submitted.empty());
  EXPECT_FALSE(model().notice.peek());
}

TEST_F(QuickReplyTest, TheReplyQuotesTheOriginalReferencesItOnceAndMarksItRead) {
  // A delay of 30 seconds is set and the clock is never moved, yet the reply is submitted: a quick
  // reply does not wait for the undo delay.
  settings_->set("undoSendDelay", std::int64_t(30));
  const std::int64_t id = original();
  run(ops->quickReply(id, "  Yes, Tuesday works.\n"));
  ASSERT_EQ(server->submitted.size(), 1u);
  const OutgoingMessage& sent = server->submitted[0];
  // The original subject already begins with "Re:", so no second one is put in front.
  EXPECT_EQ(sent.subject, "Re: Lunch?");
  EXPECT_EQ(sent.to, std::vector<quenvale::EmailAddress>{quenvale::EmailAddress("Ann Lee", "ann@example.org")});
  // The typed text arrives without its outer blanks, followed by an empty line and the quote. The
  // date after "On " is not compared, so the test does not depend on how it is formatted.
  EXPECT_EQ(sent.textBody.rfind("Yes, Tuesday works.\n\nOn ", 0), 0u) << sent.textBody;
  // A fresh line is quoted with "> ", while a line that is already quoted gets one more ">"
  // without a space: "> earlier" becomes ">> earlier", which keeps the nesting readable.
  EXPECT_NE(sent.textBody.find(" Ann Lee wrote:\n\n> Lunch on Tuesday?\n>> earlier"), std::string::npos)
      << sent.textBody;
  EXPECT_EQ(sent.references, (std::vector<std::string>{"<root@x>", "<question@x>"}));
  EXPECT_EQ(sent.inReplyTo, "<question@x>");
  EXPECT_EQ(sent.replyToMessageId, id);
  EXPECT_TRUE(seen(id));
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->title, "Reply sent");
  EXPECT_EQ(model().notice.peek()->message, "To Ann Lee.");
}

TEST_F(QuickReplyTest, AReplyThatCannotBeSentIsKeptInDraftsAndTheMessageStaysUnread) {
  const std::int64_t id = original();
  server->failSend = true;
  run(ops->quickReply(id, "On my way"));
  // The message counts as dealt with only when the reply went out. Marked read after a failure, it
  // would no longer catch the eye although nobody was answered.
  EXPECT_FALSE(seen(id));
  ASSERT_EQ(server->draftBodies.size(), 1u);
  // HoldingServer records the draft's text, which shows that the typed reply itself was stored and
  // not just the quote.
  EXPECT_EQ(server->draftBodies[0].rfind("On my way", 0), 0u);
  EXPECT_EQ(model().notice.peek()->title, "Couldn’t send the reply");
  EXPECT_EQ(model().notice.peek()->message, "The server refused the message.\nThe reply is in Drafts.");
  EXPECT_FALSE(model().draftToReopen.peek());

  // Drafts refusing too: the reply opens in a compose window rather than being lost.
  server->failDraft = true;
  run(ops->quickReply(id, "Running late"));
  ASSERT_TRUE(model().draftToReopen.peek());
  EXPECT_EQ(model().draftToReopen.peek()->body.rfind("Running late", 0), 0u);
  EXPECT_EQ(model().draftToReopen.peek()->to, "Ann Lee <ann@example.org>");
  EXPECT_FALSE(seen(id));
}

// MARK: Contacts

/// Holds reads of the book after they took the cards, while the test keeps it closed.
class ReadGate {
 public:
  // The arrival is counted and announced before the wait, so the test can tell that a read has
  // reached the gate. It also counts when the gate is open, which makes `arrived_` the number of
  // all reads that came this far.
  void pass() {
    std::unique_lock hold(lock_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(hold, [&] { return !closed_; });
  }
  void close() {
    std::lock_guard hold(lock_);
    closed_ = true;
  }
  // Lets go every read that waits. Each one looks at `closed_` again when it wakes, so a close()
  // that follows at once can still catch a read that had not woken yet.
  void open() {
    std::lock_guard hold(lock_);
    closed_ = false;
    changed_.notify_all();
  }
  int arrived() {
    std::lock_guard hold(lock_);
    return arrived_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool closed_ = false;
  int arrived_ = 0;
};

/// Holds a question for access until the test answers it. A question asked on the test's own
/// thread is let through after ten seconds so that it cannot hang the test; one asked on another
/// thread waits for the answer however long the test takes on a busy machine.
class AccessGate {
 public:
  // Returns without saying whether the gate was opened or the ten seconds ran out. A test finds
  // out by checking whether the reload ended before it opened the gate.
  void pass() {
    std::unique_lock hold(lock_);
    ++asked_;
    changed_.notify_all();
    if (std::this_thread::get_id() == owner_)
      changed_.wait_for(hold, std::chrono::seconds(10), [&] { return !closed_; });
    else
      changed_.wait(hold, [&] { return !closed_; });
  }
  void close() {
    std::lock_guard hold(lock_);
    closed_ = true;
  }
  void open() {
    std::lock_guard hold(lock_);
    closed_ = false;
    changed_.notify_all();
  }
  int asked() {
    std::lock_guard hold(lock_);
    return asked_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  // The thread that constructs the gate counts as the test's own, so the book has to be made on
  // the test's thread, as the fixtures do through their members.
  const std::thread::id owner_ = std::this_thread::get_id();
  bool closed_ = false;
  int asked_ = 0;
};

/// A book in memory with containers, whose access the test grants or refuses.
class ContainerBook : public quenvale::ContactBook {
 public:
  bool isAuthorized() const override { return allowed; }
  // Blocks the calling thread, like a prompt on the screen. `allowed` is read after the wait, so
  // the answer is the one in force when the gate opens.
  bool requestAccess() override {
    access.pass();
    return allowed;
  }
  // `failing` throws before the gate, so a failed read is not counted as an arrival. `allowed` is
  // not looked at here: a test can read what was stored even after refusing access.
  std::vector<quenvale::ContactCard> contacts() const override {
    if (failing) throw std::runtime_error("The contacts could not be read.");
    // Copied before the wait on purpose. A held read then returns the cards as they were when it
    // began, so changes made in the meantime are missing from it.
    auto read = cards.contacts();
    gate.pass();
    return read;
  }
  std::optional<quenvale::ContactCard> contact(const std::string& id) const override { return cards.contact(id); }
  quenvale::ContactCard create(const quenvale::ContactCard& card) override { return cards.create(card); }
  quenvale::ContactCard update(const std::string& id, const quenvale::ContactChange& change) override {
    return cards.update(id, change);
  }
  std::vector<quenvale::ContactContainer> containers() const override { return shelves; }
  std::set<std::string> contactIds(const std::string& container) const override {
    auto found = members.find(container);
    return found == members.end() ? std::set<std::string>{} : found->second;
  }
  // The card is stored first because its id is needed for the membership. Without a container the
  // card belongs to none, not even to the one called "default".
  quenvale::ContactCard create(const quenvale::ContactCard& card,
                               const std::optional<std::string>& container) override {
    auto made = cards.create(card);
    if (container) members[*container].insert(made.id);
    return made;
  }
  quenvale::MemoryContactBook cards;
  mutable ReadGate gate;
  AccessGate access;
  bool allowed = true;
  bool failing = false;
  std::vector<quenvale::ContactContainer> shelves;
  std::map<std::string, std::set<std::string>> members;
};

class ContactsTest : public ModelTest {
 protected:
  ContactsTest() {
    model();
    contacts = ContactOps::make(model_, book);
  }
  ~ContactsTest() override { contacts.reset(); }
  quenvale::ContactCard card(std::string given, std::string family, std::string email) {
    quenvale::ContactCard c;
    c.givenName = std::move(given);
    c.familyName = std::move(family);
    c.emails.push_back({std::string("home"), std::move(email)});
    return c;
  }
  void run(asio::awaitable<void> task) { runOn(model().executor(), std::move(task)); }
  std::shared_ptr<ContainerBook> book = std::make_shared<ContainerBook>();
  std::shared_ptr<ContactOps> contacts;
};

// The question for access can wait long (a permission prompt): it is asked on the background
// pool, and the main loop goes on meanwhile.
TEST_F(ContactsTest, AskingForAccessNeverHoldsTheMainThread) {
  ServiceThread pool;
  contacts.reset();
  model_.reset();
  auto env = environment();
  env.background = pool.io.get_executor();
  model_ = AppModel::create(db_, env);
  contacts = ContactOps::make(model_, book);
  book->create(card("Ann", "Lee", "ann@example.org"), std::nullopt);

  book->access.close();
  bool reloaded = false;
  // Spawned rather than run to its end, since it cannot end while the gate is closed. The
  // completion ignores an exception and just notes that the reload is over.
  asio::co_spawn(asio::any_io_executor(model().executor()), contacts->reloadContacts(),
                 [&](std::exception_ptr) { reloaded = true; });
  // The question is asked on the pool, which tells the main loop nothing: look, and let the loop
  // run, until it has been asked.
  while (book->access.asked() < 1) {
    runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A handler posted now can run only if the loop is free, so its running shows that the open
  // question does not occupy the main thread.
  bool ranMeanwhile = false;
  main_->post([&] { ranMeanwhile = true; });
  runUntil([&] { return ranMeanwhile; });
  EXPECT_FALSE(reloaded) << "the question was answered before the test let it";
  // Empty means not answered yet, which is different from false: a refusal may be reported only
  // after the question was really answered.
  EXPECT_FALSE(contacts->contactsAllowed.peek());

  book->access.open();
  runUntil([&] { return reloaded; });
  EXPECT_EQ(contacts->contactsAllowed.peek(), std::optional<bool>(true));
  EXPECT_EQ(contacts->contactList.peek().size(), 1u);
  contacts.reset();
  model_.reset();
  drain(pool);
}

TEST_F(ContactsTest, AddingASenderNamesTheCardOrSaysWhyNot) {
  book->create(card("Ann", "Lee", "Ann.Lee@Example.org"), std::nullopt);
  // The stored address differs in its capitals, and the name given is a different one. The match
  // is by address without regard to case, and the banner names the person on the card, not the one
  // in the call.
  run(contacts->addSenderToContacts(std::string("Someone Else"), "ann.lee@example.ORG"));
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->title, "ann.lee@example.ORG is already in Contacts");
  EXPECT_EQ(model().notice.peek()->message, "It's on Ann Lee's card.");

  struct Case {
    std::optional<std::string> name;
    std::string given, family;
  };
  // With no name both parts stay empty. Otherwise outer and repeated blanks go, the first word is
  // the given name and all the rest the family name: "Jan van Dijk" becomes "Jan" and "van Dijk".
  const std::vector<Case> cases = {{std::nullopt, "", ""},
                                   {std::string("  Maria  de la  "), "Maria", "de la"},
                                   {std::string("Jan van Dijk"), "Jan", "van Dijk"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string address = "new" + std::to_string(n++) + "@example.org";
    run(contacts->addSenderToContacts(c.name, address));
    const auto added = contacts->contact(address);
    ASSERT_TRUE(added) << address;
    EXPECT_EQ(added->givenName, c.given);
    EXPECT_EQ(added->familyName, c.family);
    EXPECT_EQ(added->emails, (std::vector<quenvale::ContactCard::Labeled>{{std::string("work"), address}}));
    EXPECT_EQ(model().notice.peek()->title, "Added " + added->displayName() + " to Contacts");
  }
  model().notice.peek()->action();  // Show
  EXPECT_TRUE(model().requestContacts.peek());
  EXPECT_EQ(model().selectedContactId.peek(), contacts->contact("new2@example.org")->id);
}

TEST_F(ContactsTest, WithoutAccessNothingIsWrittenAndTheBannerSaysWhere) {
  book->allowed = false;
  run(contacts->addSenderToContacts(std::string("Ann"), "ann@example.org"));
  EXPECT_EQ(model().notice.peek()->title, "Pelwyn can't see your contacts");
  EXPECT_EQ(model().notice.peek()->kind, Notice::Kind::warning);
  EXPECT_TRUE(book->contacts().empty());
  EXPECT_EQ(contacts->contactsAllowed.peek(), false);
}

TEST_F(ContactsTest, ContainersWorthShowingAndANewContactJoinsTheChosenOneInOrder) {
  book->shelves = {{"default", "On My Computer", "laptopcomputer", true},
                   {"empty", "Empty", "person.2", false},
                   {"work", "Work", "building.2", false}};
  const auto first = book->create(card("Item", "10", "ten@example.org"), std::string("work"));
  book->create(card("Item", "2", "two@example.org"), std::string("work"));
  run(contacts->reloadContacts());
  std::vector<std::string> shown;
  for (const auto& c : contacts->contactContainers.peek()) shown.push_back(c.id);
  // "empty" is left out as it has no members. "default" is kept although no card was put into it
  // either, so having members is not the only reason to be shown.
  EXPECT_EQ(shown, (std::vector<std::string>{"default", "work"}));

  contacts->contactContainerId = std::string("work");
  // The members follow the choice at once, without another reload or a turn of the main loop.
  EXPECT_EQ(contacts->contactIdsInContainer.peek()->size(), 2u);
  const auto made = contacts->createContact(card("Item", "3", "three@example.org"));
  ASSERT_TRUE(made);
  EXPECT_TRUE(contacts->contactIdsInContainer.peek()->count(made->id));
  std::vector<std::string> names;
  for (const auto& c : contacts->contactList.peek()) names.push_back(c.displayName());
  // Numbers inside names are compared by value: 2, 3, 10. Compared character by character, "Item
  // 10" would come first.
  EXPECT_EQ(names, (std::vector<std::string>{"Item 2", "Item 3", "Item 10"}));
  // The two cards put directly into the book do not count; only the change made through ContactOps
  // does.
  EXPECT_EQ(contacts->contactEdits, 1);
  (void)first;
}

/// Contacts read on background threads, as the application reads them, so the test can act
/// while a read is held at the book's gate. Two threads: a second reload's read can run while
/// the first one's is held.
class ContactReadsTest : public ModelTest {
 protected:
  ContactReadsTest() {
    auto env = environment();
    env.background = background.io.get_executor();
    model_ = AppModel::create(db_, env);
    contacts = ContactOps::make(model_, book);
    book->shelves = {{"default", "On My Computer", "laptopcomputer", true}, {"work", "Work", "building.2", false}};
    add("Ann", "work");
    add("Bob", std::nullopt);
  }
  // The gate is opened first, since a test that failed early can leave a read waiting there, and
  // then neither the drain nor the join would end. Resetting the guard lets run() return on the
  // second thread, which must be joined before its std::thread is destroyed.
  ~ContactReadsTest() override {
    book->gate.open();
    contacts.reset();
    model_.reset();
    drain(background);
    background.guard.reset();
    second.join();
  }
  quenvale::ContactCard add(std::string given, std::optional<std::string> container) {
    quenvale::ContactCard c;
    c.givenName = std::move(given);
    return book->create(c, container);
  }
  // Polls, because a read that arrives at the gate on the pool does not wake the main loop. The
  // last run of the loop handles what became ready just as the condition was met. There is no time
  // limit: a condition that never holds loops forever.
  void until(const std::function<bool()>& done) {
    while (!done()) {
      runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    runUntilIdle();
  }
  void startReload() {
    model().spawn([this, ops = contacts]() -> asio::awaitable<void> {
      co_await ops->reloadContacts();
      ++finished;
    });
  }
  /// Starts a reload and lets it run until its read waits at the closed gate.
  void startHeldReload() {
    // Taken before the reload starts, so that an arrival counted afterwards must be this reload's
    // own, even when an earlier read is still held.
    const int before = book->gate.arrived();
    book->gate.close();
    startReload();
    until([&] { return book->gate.arrived() > before; });
  }
  /// Opens the gate and waits until `reloads` reloads in all have ended.
  void openAndSettle(int reloads) {
    // `reloads` is the total since the test began, counted by startReload(). A reload passed to
    // run() is not part of it.
    book->gate.open();
    until([&] { return finished == reloads; });
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& c : contacts->contactList.peek()) out.push_back(c.displayName());
    return out;
  }
  ServiceThread background;
  // Declared after `background`, because the thread uses its io context as soon as it is
  // constructed and members are initialised in the order they are declared.
  std::thread second{[this] { background.io.run(); }};
  std::shared_ptr<ContainerBook> book = std::make_shared<ContainerBook>();
  std::shared_ptr<ContactOps> contacts;
  int finished = 0;
};

TEST_F(ContactReadsTest, OfTwoOverlappingReloadsOnlyTheNewerIsApplied) {
  startHeldReload();  // has read Ann and Bob
  // Put straight into the book and not through ContactOps, so the operations do not learn of an
  // edit. The two reloads then differ only in their age.
  add("Cleo", std::nullopt);
  const auto changes = model().registrar().changeCount(contacts->contactList.id());
  startHeldReload();  // has read all three
  openAndSettle(2);
  EXPECT_EQ(names(), (std::vector<std::string>{"Ann", "Bob", "Cleo"}));
  // Either read may come back first once the gate opens. Exactly one change of the list means that
  // the older result was dropped in both cases, and not shown for a moment and then replaced.
  EXPECT_EQ(model().registrar().changeCount(contacts->contactList.id()), changes + 1)
      << "the older read's list was never shown";
}

TEST_F(ContactReadsTest, AnEditDuringTheReadReadsTheBookAgain) {
  startHeldReload();
  quenvale::ContactCard dana;
  dana.givenName = "Dana";
  // Runs on the main thread with the gate closed, so creating a contact must not itself read the
  // whole book: that would wait at the gate for good.
  ASSERT_TRUE(contacts->createContact(dana));
  openAndSettle(1);
  // The first pass took Ann and Bob only. Applying it would make Dana vanish from the list, so the
  // same reload reads again; that makes two arrivals for one finished reload.
  EXPECT_EQ(book->gate.arrived(), 2) << "the read that overlapped the edit is read again";
  EXPECT_EQ(names(), (std::vector<std::string>{"Ann", "Bob", "Dana"}));
}

TEST_F(ContactReadsTest, AnotherContainerChosenDuringTheReadKeepsItsOwnMembers) {
  contacts->contactContainerId = std::string("work");
  startHeldReload();  // reads the members of "work"
  contacts->contactContainerId = std::string("default");
  // Taken straight after the choice, as the value to compare with. "default" has no members here
  // while "work" has Ann, so members applied from the old read would show up as a difference.
  const auto chosen = contacts->contactIdsInContainer.peek();
  openAndSettle(1);
  EXPECT_EQ(names(), (std::vector<std::string>{"Ann", "Bob"})) << "the cards and containers are applied";
  EXPECT_EQ(contacts->contactContainers.peek().size(), 2u);
  EXPECT_EQ(contacts->contactIdsInContainer.peek(), chosen) << "the members of the container left are not";
}

TEST_F(ContactReadsTest, AFailedReadShowsItsErrorAndKeepsTheListsShown) {
  run(contacts->reloadContacts());
  ASSERT_EQ(names(), (std::vector<std::string>{"Ann", "Bob"}));
  book->failing = true;
  run(contacts->reloadContacts());
  EXPECT_EQ(model().errorMessage.peek(), std::optional<std::string>("The contacts could not be read."));
  // A failed read says nothing about the contacts, so what was shown stays. Lost access, tested
  // below, is different: there the list must be emptied.
  EXPECT_EQ(names(), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(contacts->contactContainers.peek().size(), 2u);

  book->failing = false;
  book->allowed = false;
  run(contacts->reloadContacts());
  EXPECT_EQ(contacts->contactsAllowed.peek(), false);
  EXPECT_TRUE(names().empty()) << "without access no contact is listed";
}

TEST_F(ContactReadsTest, AWindowsSaveKeepsTheListInStepOrSaysWhyItWasRefused) {
  run(contacts->reloadContacts());
  contacts->contactContainerId = std::string("work");
  quenvale::ContactCard cleo;
  cleo.givenName = "Cleo";
  const auto made = run(contacts->saveNewContact(cleo));
  ASSERT_TRUE(made.card) << made.failure;
  EXPECT_EQ(names(), (std::vector<std::string>{"Ann", "Bob", "Cleo"}));
  // "work" is the chosen container, so the new card must become a member of it; otherwise it would
  // be missing from the very list the user is looking at.
  EXPECT_TRUE(contacts->contactIdsInContainer.peek()->contains(made.card->id));

  // A refusal is handed back in words and changes nothing; no alert is raised for it.
  quenvale::ContactChange wrong;
  wrong.addEmails = {{std::string("home"), "not an address"}};
  const auto refused = run(contacts->saveContactChange(made.card->id, wrong));
  EXPECT_FALSE(refused.card);
  EXPECT_EQ(refused.failure, "\u201Cnot an address\u201D is not an email address.");
  // The caller gets the reason as a value and can show it beside the form, so the model's general
  // error stays unset.
  EXPECT_FALSE(model().errorMessage.peek());
  EXPECT_EQ(names(), (std::vector<std::string>{"Ann", "Bob", "Cleo"}));

  quenvale::ContactChange renamed;
  renamed.givenName = "Cleopatra";
  EXPECT_TRUE(run(contacts->saveContactChange(made.card->id, renamed)).card);
  EXPECT_EQ(names(), (std::vector<std::string>{"Ann", "Bob", "Cleopatra"}));
}

TEST(ContactNames, TidyingCapitalisesNamesButKeepsVan) {
  quenvale::ContactCard card;
  card.givenName = "jan";
  // Two blanks between the words become one, the leading "van" stays small, and the words after it
  // are capitalised, "der" included: the result is "van Der Berg".
  card.familyName = "van  der berg";
  const auto tidy = ContactOps::tidyContactName(card);
  EXPECT_EQ(tidy.givenName, "Jan");
  EXPECT_EQ(tidy.familyName, "van Der Berg");
}

}  // namespace compose_ops_test
}  // namespace kestovar::testing
