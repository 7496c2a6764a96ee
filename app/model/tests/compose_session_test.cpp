// A compose window without its widgets: the message document with its inline images, adding
// attachments, whether there is something to save, the saves, the quit's passes over the open
// windows, and what is kept on disk (local copies, sends in their undo delay) for the next start.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/detached.hpp>

#include "app/model/compose/compose_session.hpp"
#include "app/model/tests/compose_fixture.hpp"

namespace kestovar::testing {
namespace compose_ops_test {

using Content = ComposeSession::Content;
using Problem = OutgoingProblem::Kind;

template <class T>
asio::awaitable<void> storeInto(asio::awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

asio::awaitable<bool> adding(std::shared_ptr<ComposeSession> session, std::vector<fs::path> files) {
  co_await session->addFiles(std::move(files));
  co_return true;
}

asio::awaitable<bool> finishing(OpenDrafts* drafts) {
  co_await drafts->finishQuit();
  co_return true;
}

class SessionTest : public ComposeTest {
 protected:
  std::shared_ptr<ComposeSession> open(ComposeDraft draft, Content page = {"<div>Hi</div>", "Hi"}) {
    if (draft.id.empty()) draft.id = quenvale::randomUUIDString();
    auto session = ComposeSession::make(model_, ops, std::move(draft));
    this->page = page;
    session->editor.readContent = [this]() -> asio::awaitable<std::optional<Content>> {
      ++reads;
      if (!readable) co_return std::nullopt;
      co_return this->page;
    };
    session->editor.lastReportedContent = [this]() -> std::optional<Content> { return reported; };
    session->hooks.close = [this] { ++closes; };
    session->hooks.show = [this] { ++shows; };
    session->hooks.askToSave = [this] { ++asks; };
    session->appear();
    session->noteOpeningFields();
    session->noteOpening(page);
    return session;
  }
  ComposeDraft addressed() {
    ComposeDraft draft;
    draft.accountId = *a.id;
    draft.to = "bob@example.org";
    draft.subject = "Plans";
    return draft;
  }
  /// Runs a task while the clock moves (its waits poll the clock).
  template <class T>
  std::optional<T> runMoving(asio::awaitable<T> task, std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(asio::any_io_executor(model().executor()), storeInto(std::move(task), &result),
                   [&](std::exception_ptr e) {
                     failure = e;
                     done = true;
                   });
    for (auto waited = std::chrono::milliseconds(0); waited < limit && !done; waited += std::chrono::milliseconds(100))
      advance(std::chrono::milliseconds(100));
    if (failure) std::rethrow_exception(failure);
    return result;
  }
  std::string writeFile(const std::string& name, const std::string& data) {
    const auto path = folder.path / name;
    std::ofstream(path, std::ios::binary) << data;
    return path.string();
  }
  bool keptCopyExists(const std::string& draftId) {
    return fs::exists(folder.path / "kept" / ("window-" + draftId + ".json"));
  }

  Content page;
  std::optional<Content> reported;
  bool readable = true;
  int reads = 0, closes = 0, shows = 0, asks = 0;
};

// MARK: The outgoing message

TEST_F(SessionTest, TheDocumentCarriesEachNamedImageOnceAndLeavesWebImagesAlone) {
  ComposeDraft draft = addressed();
  draft.inlineFiles = {{"Logo@X", "image/png", writeFile("logo.png", "PNG")}};
  auto session = open(draft);
  const std::string html =
      R"~(<p><img src="cid:logo@x"><img src="cid:logo@x"></p><div style="background:url(cid:logo@x)"></div><img src="https://x.example/a.png">)~";
  const auto message = *runMoving(session->outgoingMessage(html, "typed", true, false));
  ASSERT_EQ(message.inlineParts.size(), 1u);
  EXPECT_EQ(message.inlineParts[0].contentId, "logo@x");  // as the reference spells it
  EXPECT_EQ(message.inlineParts[0].data, "PNG");
  EXPECT_EQ(message.textBody, "typed");
  ASSERT_TRUE(message.htmlBody);
  EXPECT_EQ(message.htmlBody->substr(0, 247).size(), 247u);
  EXPECT_EQ(message.htmlBody->find("<!doctype html><html><head><meta charset=\"utf-8\"><style>"), 0u);
  EXPECT_NE(
      message.htmlBody->find("<body style=\"font:14px system-ui,sans-serif;color:#1d1d1f;word-wrap:break-word\">" +
                             html + "</body></html>"),
      std::string::npos);
  EXPECT_EQ(message.to.front().address, "bob@example.org");
  // Text only: empty HTML, or the plain-text format.
  EXPECT_FALSE(runMoving(session->outgoingMessage("", "t", true, false))->htmlBody);
  model().settings().set("composeFormat", std::string("plain"));
  const auto plain = *runMoving(session->outgoingMessage(html, "t", false, false));
  EXPECT_FALSE(plain.htmlBody);
  EXPECT_TRUE(plain.inlineParts.empty());
  EXPECT_EQ(plain.textBody, "");  // the draft's body
}

TEST_F(SessionTest, ImagesThatCannotBeHadFailOrAreMarked) {
  struct Case {
    const char* name;
    bool hasSource;
    bool unreadable;
    bool allows;
    std::vector<std::string> knownMissing;
    bool fails;
  };
  const Case cases[] = {
      {"new message, no copy", false, false, false, {}, true},
      {"offline source", true, true, false, {}, true},
      {"offline source, allowed", true, true, true, {}, false},
      {"offline source, stored draft lacked it", true, true, false, {"GONE@X"}, false},
      {"source answers it is not there", true, false, false, {}, false},
  };
  for (const auto& c : cases) {
    ComposeDraft draft = addressed();
    if (c.hasSource) draft.inlineSourceId = 5;
    draft.missingImages = c.knownMissing;
    parts->images.clear();
    parts->unreadable = c.unreadable ? "gone@x" : "";
    auto session = open(draft);
    const std::string html = R"(<!-- pelwyn-missing-images: old --><img src="cid:gone@x">)";
    if (c.fails) {
      try {
        runMoving(session->outgoingMessage(html, "t", true, c.allows));
        ADD_FAILURE() << c.name << ": built";
      } catch (const OutgoingProblem& problem) {
        EXPECT_EQ(problem.kind(), Problem::missingImages) << c.name;
      }
      continue;
    }
    const auto message = *runMoving(session->outgoingMessage(html, "t", true, c.allows));
    EXPECT_TRUE(message.inlineParts.empty()) << c.name;
    EXPECT_NE(message.htmlBody->find("<!-- pelwyn-missing-images: gone@x --><img src=\"missing-image:gone@x\">"),
              std::string::npos)
        << c.name;
    EXPECT_EQ(message.htmlBody->find("old"), std::string::npos) << c.name;
  }
}

TEST_F(SessionTest, AnImageFetchedFromTheQuotedMessageIsKeptInTheDraft) {
  ComposeDraft draft = addressed();
  draft.quote = ComposeDraft::Quote{"On x, y wrote:", "> z", 7, false, true};
  draft.inlineFiles = {{"pic@x", "image/png", (folder.path / "deleted.png").string()}};
  parts->images["pic@x"] = DraftParts::Image{"JPEGDATA", "image/jpeg"};
  auto session = open(draft);
  const auto message = *runMoving(session->outgoingMessage(R"(<img src="cid:pic@x">)", "t", true, false));
  ASSERT_EQ(message.inlineParts.size(), 1u);
  EXPECT_EQ(message.inlineParts[0].mimeType, "image/jpeg");
  ASSERT_EQ(session->draft.inlineFiles.size(), 1u);
  EXPECT_NE(session->draft.inlineFiles[0].path, (folder.path / "deleted.png").string());
  EXPECT_TRUE(ops->isInComposeAttachments(session->draft.inlineFiles[0].path));
  // The fetched file is the window's at once, kept from the clean-up.
  const auto folderOf = [](const std::string& file) { return fs::path(file).parent_path().filename().string(); };
  EXPECT_EQ(ops->composeAttachmentFoldersInUse[session->quitToken],
            std::set<std::string>{folderOf(session->draft.inlineFiles[0].path)});
  // Once the window has gone, what its last build still fetches is no window's.
  session->handleDisappear();
  parts->images["more@x"] = DraftParts::Image{"PNGDATA", "image/png"};
  ASSERT_TRUE(runMoving(session->inlineAttachment("more@x"))->attachment);
  EXPECT_FALSE(ops->composeAttachmentFoldersInUse.count(session->quitToken));
}

TEST_F(SessionTest, NoAccountFailsOnlyOnceAttachmentsAreInAndAStuckAdditionEndsTheWait) {
  ComposeDraft draft = addressed();
  draft.accountId.reset();
  auto session = open(draft);
  session->attaching = 1;
  std::optional<Problem> problem;
  std::optional<quenvale::OutgoingMessage> unused;
  asio::co_spawn(asio::any_io_executor(model().executor()),
                 storeInto(session->outgoingMessage("", "t", true, false), &unused), [&](std::exception_ptr e) {
                   try {
                     if (e) std::rethrow_exception(e);
                   } catch (const OutgoingProblem& p) {
                     problem = p.kind();
                   }
                 });
  advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(problem);
  session->attaching = 0;
  advance(std::chrono::milliseconds(200));
  EXPECT_EQ(problem, Problem::noAccount);
  // An addition that never ends: the wait ends after its limit.
  session->draft.accountId = *a.id;
  session->attaching = 1;
  try {
    runMoving(session->outgoingMessage("", "t", true, false));
    ADD_FAILURE() << "built while attaching";
  } catch (const OutgoingProblem& p) {
    EXPECT_EQ(p.kind(), Problem::stillAttaching);
  }
}

// MARK: Attachments

TEST_F(SessionTest, FilesAreCopiedAndWhatTheServerCannotTakeIsRefused) {
  auto session = open(addressed());
  // The limit the mail server's last submission learned.
  server->sizeLimit = 4000;
  const std::string small = writeFile("small.txt", std::string(1000, 'a'));
  const std::string middle = writeFile("middle.txt", std::string(2000, 'b'));
  const std::string huge = writeFile("huge.bin", std::string(3500, 'c'));
  session->attaching = 1;
  runMoving(adding(session, {small, huge, folder.path / "missing.txt"}));
  EXPECT_EQ(session->attaching, 0);
  ASSERT_EQ(session->draft.attachments.size(), 1u);
  EXPECT_TRUE(ops->isInComposeAttachments(session->draft.attachments[0]));
  EXPECT_TRUE(fs::exists(small));  // the user's file stays
  ASSERT_TRUE(model().errorMessage.peek());
  EXPECT_NE(model().errorMessage.peek()->find("“missing.txt” could not be attached"), std::string::npos);
  EXPECT_FALSE(session->sizeWarning);
  // A copy already in the folder is used as it is; together they pass the limit: a warning.
  session->attaching = 1;
  const std::string copied = session->draft.attachments[0];
  runMoving(adding(session, {copied, middle}));
  ASSERT_EQ(session->draft.attachments.size(), 3u);
  EXPECT_EQ(session->draft.attachments[1], copied);
  EXPECT_TRUE(session->sizeWarning);
  // Refused before anything is copied.
  model().errorMessage = std::nullopt;
  session->attaching = 1;
  runMoving(adding(session, {huge}));
  EXPECT_NE(model().errorMessage.peek()->find("“huge.bin” could not be attached: it is larger than"),
            std::string::npos);
  EXPECT_EQ(session->draft.attachments.size(), 3u);
  // Removing a file removes each of its entries; back under the limit, the warning goes.
  session->removeAttachment(copied);
  EXPECT_EQ(session->draft.attachments.size(), 1u);
  EXPECT_FALSE(session->sizeWarning);
  // Learned again (a server that raised its limit), the new one holds.
  server->sizeLimit = 8000;
  EXPECT_EQ(ops->serverSizeLimit(*a.id), 8000);
}

// MARK: Whether there is something to save

TEST_F(SessionTest, TheDirtyRule) {
  struct Case {
    const char* name;
    std::function<void(ComposeSession&)> change;
    bool dirty;
  };
  const Case cases[] = {
      {"unchanged", [](ComposeSession&) {}, false},
      {"typed", [](ComposeSession& s) { s.editor.text = "Hi!"; }, true},
      {"subject", [](ComposeSession& s) { s.draft.subject = "Other"; }, true},
      {"account only", [](ComposeSession& s) { s.draft.accountId = 99; }, true},
      {"attachments only", [](ComposeSession& s) { s.draft.attachments.push_back("/x"); }, true},
      {"never stored", [](ComposeSession& s) { s.draft.startsUnsaved = true; }, true},
      {"editor never opened", [](ComposeSession& s) { s.openingFields.reset(); }, true},
      {"opened without its text, the text reported after",
       [](ComposeSession& s) {
         s.openingHTML.reset();
         s.pageReported({"<div>Hi</div>", ""}, false);
         s.pageReported({"<div>Hi</div>", "Hi"}, true);
       },
       false},
      {"recipient and subject typed before the first report",
       [](ComposeSession& s) {
         s.openingHTML.reset();
         s.draft.to = "carol@example.org";
         s.draft.subject = "Plans, again";
         s.pageReported({"<div>Hi</div>", "Hi"}, true);
       },
       true},
      {"sender changed before the first report",
       [](ComposeSession& s) {
         s.openingHTML.reset();
         s.draft.accountId = 99;
         s.pageReported({"<div>Hi</div>", "Hi"}, true);
       },
       true},
      {"opened without its text, typed before the text came",
       [](ComposeSession& s) {
         s.openingHTML.reset();
         s.pageReported({"<div>Hi</div>", ""}, false);
         s.pageReported({"<div>Hi!</div>", "Hi!"}, true);
       },
       true},
      {"sent",
       [](ComposeSession& s) {
         s.editor.text = "x";
         s.sent = true;
       },
       false},
      {"don't save",
       [](ComposeSession& s) {
         s.editor.text = "x";
         s.keepsDraft = false;
       },
       false},
      {"saved for quit, unchanged since",
       [](ComposeSession& s) {
         s.editor.text = "x";
         s.lastSaved = s.snapshot();
       },
       false},
      {"format switched after the quit save",
       [](ComposeSession& s) {
         s.lastSaved = s.snapshot();
         s.model()->settings().set("composeFormat", std::string("plain"));
       },
       true},
  };
  for (const auto& c : cases) {
    model().settings().set("composeFormat", std::string("rich"));
    auto session = open(addressed());
    c.change(*session);
    EXPECT_EQ(session->contentIsDirty(), c.dirty) << c.name;
  }
  auto busy = open(addressed());
  busy->editing = "/x.png";
  EXPECT_TRUE(busy->isDirty());
  EXPECT_FALSE(busy->contentIsDirty());
}

// MARK: Saving

TEST_F(SessionTest, SaveStoresTheDraftHidesAndClosesAndAFailedSaveKeepsEverything) {
  auto session = open(addressed());
  page = {"<div>Changed</div>", "Changed"};
  session->contentChanged(page);
  EXPECT_FALSE(session->shouldClose());
  EXPECT_EQ(asks, 1);
  server->failDraft = true;
  session->pressSave();
  session->pressSave();  // a second press finds the first running
  EXPECT_TRUE(session->isSending);
  advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(session->isSending);
  EXPECT_EQ(session->saveError, "Drafts is full.");
  EXPECT_EQ(shows, 1);
  EXPECT_FALSE(session->draftUID);
  EXPECT_EQ(closes, 0);
  advance(std::chrono::milliseconds(3000));
  EXPECT_TRUE(keptCopyExists(session->draft.id));  // the text is kept on disk meanwhile

  server->failDraft = false;
  session->pressSave();
  advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(server->draftBodies, std::vector<std::string>{"Changed"});
  EXPECT_TRUE(session->draftUID);
  EXPECT_EQ(session->keepsDraft, false);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(session->shouldClose());
  EXPECT_FALSE(keptCopyExists(session->draft.id));
}

TEST_F(SessionTest, SaveDraftStoresNowKeepsTheWindowOpenAndReplacesItsEarlierDraft) {
  auto session = open(addressed());
  page = {"<div>First</div>", "First"};
  session->contentChanged(page);
  EXPECT_EQ(runMoving(session->saveNow()), true);
  EXPECT_EQ(server->draftBodies, std::vector<std::string>{"First"});
  ASSERT_TRUE(session->draftUID);
  const auto firstUID = *session->draftUID;
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(session->keepsDraft.has_value());
  // Saved as it stands: closing asks nothing, and the local copy went with the save.
  EXPECT_TRUE(session->shouldClose());
  EXPECT_EQ(asks, 0);
  EXPECT_FALSE(keptCopyExists(session->draft.id));

  // Changed again: dirty, and the next save replaces the first draft.
  page = {"<div>Second</div>", "Second"};
  session->contentChanged(page);
  EXPECT_FALSE(session->shouldClose());
  EXPECT_EQ(runMoving(session->saveNow()), true);
  EXPECT_EQ(server->draftBodies.back(), "Second");
  ASSERT_FALSE(server->savedDrafts.empty());
  EXPECT_EQ(server->savedDrafts.back().second, firstUID);
  EXPECT_NE(*session->draftUID, firstUID);

  // A failure keeps the window and its draft where it was, and says why; so does an image
  // being edited.
  page = {"<div>Third</div>", "Third"};
  session->contentChanged(page);
  const auto secondUID = session->draftUID;
  server->failDraft = true;
  EXPECT_EQ(runMoving(session->saveNow()), false);
  EXPECT_EQ(session->saveError, "Drafts is full.");
  EXPECT_EQ(session->draftUID, secondUID);
  EXPECT_FALSE(session->activeSave);
  EXPECT_FALSE(session->shouldClose());
  server->failDraft = false;
  session->editing = "/x.png";
  EXPECT_EQ(runMoving(session->saveNow()), false);
  EXPECT_EQ(session->saveError, "Finish editing the image, then save again.");
  session->editing.reset();
  // Without an account to store it in: the build's problem is the answer.
  ComposeDraft noAccount = addressed();
  noAccount.accountId.reset();
  auto orphan = open(noAccount);
  orphan->contentChanged({"<div>Kept</div>", "Kept"});
  EXPECT_EQ(runMoving(orphan->saveNow()), false);
  ASSERT_TRUE(orphan->saveError);
  EXPECT_NE(orphan->saveError->find("Choose the account"), std::string::npos);
  EXPECT_EQ(closes, 0);
}

TEST_F(SessionTest, AWindowThatGoesAwayChangedIsSavedOrKeptAndReported) {
  // Without an account: nothing is stored, the user is told, the text stays on disk.
  ComposeDraft noAccount = addressed();
  noAccount.accountId.reset();
  auto session = open(noAccount);
  session->contentChanged({"<div>Kept</div>", "Kept"});
  session->handleDisappear();
  advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(server->draftBodies.empty());
  ASSERT_TRUE(model().errorMessage.peek());
  EXPECT_NE(model().errorMessage.peek()->find("Choose the account"), std::string::npos);
  EXPECT_TRUE(keptCopyExists(session->draft.id));
  const auto kept = ops->keptLocalCopies();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].body, "Kept");
  EXPECT_EQ(kept[0].restoredHTML, "<div>Kept</div>");
  EXPECT_EQ(kept[0].startsUnsaved, true);

  // With an account: stored from the last content, and the copy goes.
  auto saved = open(addressed());
  saved->contentChanged({"<div>Stored</div>", "Stored"});
  saved->editor.hasRead = true;
  saved->handleDisappear();
  advance(std::chrono::milliseconds(500));
  EXPECT_EQ(server->draftBodies, std::vector<std::string>{"Stored"});
  EXPECT_FALSE(keptCopyExists(saved->draft.id));
  EXPECT_FALSE(ops->openDrafts.windows.count(saved->quitToken));
}

// An editor whose page cannot be shown (its rules could not be had) never gives the body: the
// draft's own body stays in the window's local copy and in what is saved once the window has
// gone, never an empty one, and a save from the window refuses.
TEST_F(SessionTest, AnEditorThatNeverGaveTheBodyLeavesTheDraftsOwnBodyInPlace) {
  ComposeDraft draft = addressed();
  draft.id = quenvale::randomUUIDString();
  draft.body = "Stored words";
  draft.restoredHTML = "<div>Stored <b>words</b></div>";
  draft.startsUnsaved = true;  // a kept copy reopened: its text is nowhere else
  auto session = ComposeSession::make(model_, ops, draft);
  session->editor.readContent = []() -> asio::awaitable<std::optional<Content>> { co_return std::nullopt; };
  session->editor.lastReportedContent = []() -> std::optional<Content> { return std::nullopt; };
  session->appear();
  session->noteOpeningFields();
  advance(ComposeOps::localCopyMaxWait);
  advance(ComposeOps::localCopyDelay);
  const auto kept = ops->keptLocalCopies();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].body, "Stored words");
  EXPECT_EQ(kept[0].restoredHTML, draft.restoredHTML);

  EXPECT_EQ(runMoving(session->saveNow()), false);
  EXPECT_TRUE(session->saveError);
  EXPECT_TRUE(server->draftBodies.empty());

  session->handleDisappear();
  advance(std::chrono::milliseconds(500));
  EXPECT_EQ(server->draftBodies, std::vector<std::string>{"Stored words"});
  ASSERT_EQ(server->draftHTML.size(), 1u);
  ASSERT_TRUE(server->draftHTML[0]);
  EXPECT_NE(server->draftHTML[0]->find("<div>Stored <b>words</b></div>"), std::string::npos);
}

TEST_F(SessionTest, TheQuitSavesChangedWindowsInPassesAndFailsOnAFailedSave) {
  auto unchanged = open(addressed());
  auto changed = open(addressed());
  page = {"<div>Changed</div>", "Changed"};
  changed->contentChanged(page);
  std::vector<bool> frozen;
  EXPECT_EQ(runMoving(ops->openDrafts.saveAll()), true);
  EXPECT_EQ(server->draftBodies.size(), 2u);  // both windows read the changed page; the unchanged one was clean
  EXPECT_TRUE(changed->frozen);
  EXPECT_TRUE(changed->lastSaved);
  EXPECT_EQ(ops->openDrafts.hasWindow(*changed->draftUID, *a.id), changed);
  runMoving(finishing(&ops->openDrafts));
  EXPECT_FALSE(changed->frozen);

  // An image being edited fails the quit with its message.
  changed->editing = "/x.png";
  EXPECT_EQ(runMoving(ops->openDrafts.saveAll()), false);
  EXPECT_EQ(changed->saveError, "Finish editing the image, then quit again.");
  changed->editing.reset();
  // An unreadable page that reported its content earlier still saves.
  readable = false;
  reported = Content{"<div>Reported</div>", "Reported"};
  changed->editor.text = "other";
  EXPECT_EQ(runMoving(changed->saveForQuit()), DraftSaveResult::saved);
  EXPECT_EQ(server->draftBodies.back(), "Reported");
  // Without any content and changed: failed, with its message.
  reported.reset();
  changed->editor.text = "changed again";
  EXPECT_EQ(runMoving(changed->saveForQuit()), DraftSaveResult::failed);
  EXPECT_EQ(changed->saveError, "This message couldn't be read to save it. Wait a moment, then quit again.");
}

TEST_F(SessionTest, AStoredDraftIsFoundByEveryUIDOfItsAccountUntilItMovesOrCloses) {
  auto session = open(addressed());
  session->draftUID = 10;
  session->draftAccountId = *a.id;
  ops->openDrafts.noteDraftLocation(session);
  session->draftUID = 11;
  ops->openDrafts.noteDraftLocation(session);
  EXPECT_EQ(ops->openDrafts.hasWindow(10, *a.id), session);
  EXPECT_EQ(ops->openDrafts.hasWindow(11, *a.id), session);
  session->draftAccountId = *a.id + 100;
  session->draftUID = 12;
  ops->openDrafts.noteDraftLocation(session);
  EXPECT_FALSE(ops->openDrafts.hasWindow(10, *a.id));
  EXPECT_EQ(ops->openDrafts.hasWindow(12, *a.id + 100), session);
  session->handleDisappear();
  EXPECT_FALSE(ops->openDrafts.hasWindow(12, *a.id + 100));
}

TEST_F(SessionTest, OpeningADraftAWindowEditsBringsThatWindowForward) {
  const std::int64_t id = deliver(header(7, "<draft@x>", "me@example.org", "Draft subject"), drafts);
  db_->saveBody(id, "Body", std::nullopt);
  const std::int64_t location = *run(ops->draftLocation(id));
  ComposeDraft stored = addressed();
  stored.draftUID = 7;
  stored.draftAccountId = *a.id;
  auto session = open(stored);
  EXPECT_FALSE(run(ops->openDraft(id, location)));
  EXPECT_EQ(shows, 1);
  // Closed, the draft opens in a new window again.
  session->closeWindow(false);
  session->handleDisappear();
  EXPECT_TRUE(run(ops->openDraft(id, location)));
  EXPECT_EQ(shows, 1);
}

TEST_F(SessionTest, ASendOnOpenWaitsForThePageAtMostTenSecondsAndIsNeverRepeated) {
  struct Case {
    const char* name;
    std::optional<bool> asks;
    std::optional<int> loadedAfterChecks;  // none: the page never loads
    int sendsAfter;                        // checks of the page (0.1 s apart) before the send; -1: none
  };
  for (const Case& c : {Case{"loads after 2 s", true, 20, 21}, Case{"never loads", true, std::nullopt, 100},
                        Case{"not asked", std::nullopt, 0, -1}, Case{"asked not to", false, 0, -1}}) {
    SCOPED_TRACE(c.name);
    ComposeDraft draft = addressed();
    draft.sendsOnOpen = c.asks;
    auto session = open(draft);
    int checks = 0;
    std::optional<int> sentAt;
    auto loaded = [&] { return ++checks > c.loadedAfterChecks.value_or(1000); };
    auto send = [&] { sentAt = checks; };
    asio::co_spawn(asio::any_io_executor(model().executor()), session->sendOnOpen(loaded, send), asio::detached);
    runUntilIdle();
    // Cleared at once: neither the local copy nor a saved draft asks again.
    EXPECT_FALSE(session->draft.sendsOnOpen.value_or(false));
    EXPECT_FALSE(session->currentDraft().sendsOnOpen.has_value());
    advance(std::chrono::milliseconds(12000));
    if (c.sendsAfter < 0) {
      EXPECT_FALSE(sentAt);
      EXPECT_EQ(checks, 0);
    } else {
      EXPECT_EQ(sentAt, c.sendsAfter);
    }
    // Once acted on, a second start sends nothing.
    sentAt.reset();
    asio::co_spawn(asio::any_io_executor(model().executor()), session->sendOnOpen(loaded, send), asio::detached);
    advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(sentAt);
  }
}

// MARK: What is kept for the next start

TEST_F(SessionTest, ALocalCopyFollowsSteadyTypingAndIsWrittenSoonAfterThePause) {
  auto session = open(addressed());
  // Typing at five characters a second for ten seconds: the copy on disk is never more than the
  // longest wait behind what was typed, though no pause ever came.
  std::string typed;
  std::vector<std::string> history;
  const auto step = std::chrono::milliseconds(200);
  const int stepsBehind = static_cast<int>(ComposeOps::localCopyMaxWait / step) + 1;
  for (int i = 0; i < 50; ++i) {
    typed += static_cast<char>('a' + i % 26);
    history.push_back(typed);
    session->contentChanged({"<div>" + typed + "</div>", typed});
    advance(step);
    if (i < stepsBehind) continue;
    const auto copies = ops->keptLocalCopies();
    ASSERT_EQ(copies.size(), 1u) << "after " << i + 1 << " keys";
    EXPECT_GE(copies[0].body.size(), history[static_cast<std::size_t>(i - stepsBehind)].size()) << i + 1 << " keys";
  }
  // After the last key, the pause writes it all.
  session->contentChanged({"<div>ab</div>", "ab"});
  advance(ComposeOps::localCopyDelay);
  ASSERT_TRUE(keptCopyExists(session->draft.id));
  EXPECT_EQ(ops->keptLocalCopies().at(0).body, "ab");
  struct stat info {};
  ASSERT_EQ(::stat((folder.path / "kept").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const auto resumed = ops->resumeAtStart();
  EXPECT_EQ(resumed.offered, 1);
  ASSERT_TRUE(model().notice.peek());
  ASSERT_TRUE(model().notice.peek()->action);
  model().notice.peek()->action();
  ASSERT_TRUE(model().draftToReopen.peek());
  EXPECT_EQ(model().draftToReopen.peek()->body, "ab");
  EXPECT_EQ(model().draftToReopen.peek()->id, session->draft.id);  // reopened, it writes the same copy
  // Offered once: a second resume in the same run (its window is still open) says nothing more.
  model().notice = std::nullopt;
  EXPECT_EQ(ops->resumeAtStart().offered, 0);
  EXPECT_FALSE(model().notice.peek());
}

TEST_F(SessionTest, ASendInItsUndoDelayIsOnDiskAndGoesOnceAtTheNextStart) {
  ops->send(outgoing("Waiting"), 10, draftWith("w"));
  runUntilIdle();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder.path / "kept")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  // Undo takes it off the disk too.
  ops->undoSend(ops->pendingSends.begin()->first, draftWith("w"));
  EXPECT_TRUE(fs::is_empty(folder.path / "kept"));

  // A send left on disk by an ended process in its undo delay: it waits out the delay again,
  // behind its countdown, and is sent once.
  ops->send(outgoing("Left behind"), 30, draftWith("l"));
  runUntilIdle();
  const auto kept = fs::directory_iterator(folder.path / "kept")->path();
  const std::string text = *[&] {
    std::ifstream in(kept);
    std::ostringstream out;
    out << in.rdbuf();
    return std::optional<std::string>(out.str());
  }();
  ops->pendingSends.clear();  // the process ended
  auto next = ComposeOps::make(model_, messageOps, attachments, parts);
  next->keptFolder = folder.path / "kept";
  next->composeFolder = folder.path / "compose";
  const auto submittedBefore = server->submitted.size();
  EXPECT_EQ(next->resumeAtStart().waiting, 1);
  EXPECT_EQ(next->resumeAtStart().waiting, 0);
  advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(server->submitted.size(), submittedBefore);
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->actionTitle, "Undo");
  advance(std::chrono::seconds(AppModel::undoSendDelay(model().settings())));
  ASSERT_GT(server->submitted.size(), submittedBefore);
  EXPECT_EQ(std::count(server->submitted.begin(), server->submitted.end(), server->submitted.back()), 1);
  EXPECT_EQ(server->submitted.back().subject, "Left behind");
  EXPECT_TRUE(fs::is_empty(folder.path / "kept"));

  // One whose content had begun to go is not sent again: it opens for the user, told what the
  // record knows. All of it out without an answer: it may have been delivered, and it has no Sent
  // copy (that is filed after the answer); its end not out: the server did not keep it.
  struct Reopened {
    std::string state, title, message;
  };
  const auto before = server->submitted.size();
  for (const auto& c : std::vector<Reopened>{
           {"submitting", "A message may have been sent",
            "Pelwyn ended before the server confirmed “Left behind”. It may have been delivered, but Sent has no "
            "copy of it."},
           {"uploading", "A message was not sent",
            "Pelwyn ended before all of “Left behind” reached the server, so it was not delivered. It's open for "
            "you to send."},
       }) {
    SCOPED_TRACE(c.state);
    std::string record = text;
    record.replace(record.find("\"waiting\""), 9, "\"" + c.state + "\"");
    std::ofstream(folder.path / "kept" / "send-0F8FAD5B-D9CB-469F-A165-70867728950E.json") << record;
    model().draftToReopen = std::nullopt;
    model().notice = std::nullopt;
    const auto resumed = next->resumeAtStart();
    EXPECT_EQ(resumed.reopened, 1);
    advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(server->submitted.size(), before);
    ASSERT_TRUE(model().draftToReopen.peek());
    ASSERT_TRUE(model().notice.peek());
    EXPECT_EQ(model().notice.peek()->title, c.title);
    EXPECT_EQ(model().notice.peek()->message, c.message);
  }

  // One whose submission had begun without its content going out: the server cannot have it, so
  // it goes now, once.
  std::string connecting = text;
  connecting.replace(connecting.find("\"waiting\""), 9, "\"connecting\"");
  std::ofstream(folder.path / "kept" / "send-1F8FAD5B-D9CB-469F-A165-70867728950E.json") << connecting;
  EXPECT_EQ(next->resumeAtStart().resent, 1);
  advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(server->submitted.size(), before + 1);
  EXPECT_EQ(server->submitted.back().subject, "Left behind");
  EXPECT_EQ(next->resumeAtStart().resent, 0);
}

// MARK: The compose attachments folder

TEST_F(SessionTest, FoldersInUseAreKeptAndReleasedOnesOnlyAfterADay) {
  const auto file = ops->saveComposeAttachmentData("x", "a/b.png");
  EXPECT_EQ(file.filename(), "a-b.png");
  // Moved into place whole: the folder holds the file alone, no partial copy beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  const std::string name = file.parent_path().filename().string();
  // The root counts as inside, a sibling with a longer name does not.
  EXPECT_TRUE(ops->isInComposeAttachments(ops->composeFolder));
  EXPECT_TRUE(ops->isInComposeAttachments(ops->composeFolder / name / ".." / name / "a-b.png"));
  EXPECT_FALSE(ops->isInComposeAttachments(ops->composeFolder.string() + " 2/x.png"));
  EXPECT_FALSE(ops->isInComposeAttachments(ops->composeFolder / ".." / "x.png"));
  EXPECT_TRUE(ops->isComposeAttachmentFolderUnused(name));
  ops->registerComposeAttachments({file.string(), "/home/u/own.pdf", "https://x/y", ops->composeFolder.string(),
                                   (ops->composeFolder / "loose").string()},
                                  "w1");
  EXPECT_EQ(ops->composeAttachmentFoldersInUse["w1"], std::set<std::string>{name});
  EXPECT_FALSE(ops->isComposeAttachmentFolderUnused(name));
  ops->releaseComposeAttachments("w1");
  EXPECT_FALSE(ops->isComposeAttachmentFolderUnused(name));  // released less than a day ago
  ops->releaseComposeAttachments("never");
  // The clean-up leaves a fresh folder alone.
  ops->removeStaleComposeAttachmentFolders();
  runUntilIdle();
  EXPECT_TRUE(fs::exists(file));
  // Short-lived files go in private folders under the cache folder.
  ops->cacheFolder = folder.path / "cache";
  const auto edited = ops->privateTemporaryFolder("Edited Attachments");
  struct stat info {};
  ASSERT_EQ(::stat(edited.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(edited.parent_path(), folder.path / "cache" / "Edited Attachments");
}

TEST_F(SessionTest, TheFolderIsKnownBeforeAnythingIsStoredInIt) {
  // A new start: nothing stored yet, and the first question already answered from the data folder.
  const char* before = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_DATA_HOME", (folder.path / "data").c_str(), 1);
  auto fresh = ComposeOps::make(model_, messageOps, attachments, parts);
  if (kept)
    ::setenv("XDG_DATA_HOME", kept->c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  const fs::path root = folder.path / "data" / "Kestovar" / "Compose Attachments";
  const std::string inside = (root / "0F8FAD5B-D9CB-469F-A165-70867728950E" / "a.png").string();
  EXPECT_TRUE(fresh->isInComposeAttachments(inside));
  EXPECT_FALSE(fresh->isInComposeAttachments(root.string() + " 2/a.png"));
  fresh->registerComposeAttachments({inside}, "w");
  EXPECT_FALSE(fresh->isComposeAttachmentFolderUnused("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  EXPECT_FALSE(fs::exists(folder.path / "data" / "Kestovar"));
}

TEST_F(SessionTest, TheFoldersOfKeptCopiesAndKeptSendsAreNotStale) {
  // A window's local copy never reopened, and a send kept on disk, each with an attachment and an
  // inline image in the compose attachments folder: the clean-up after a start keeps their folders,
  // and only theirs.
  const auto attached = ops->saveComposeAttachmentData("a", "report.pdf");
  const auto image = ops->saveComposeAttachmentData("i", "photo.png");
  const auto sent = ops->saveComposeAttachmentData("s", "slides.pdf");
  const auto loose = ops->saveComposeAttachmentData("l", "left.txt");
  auto session = open(addressed());
  session->draft.attachments = {attached.string(), "/home/u/own.pdf"};
  session->draft.inlineFiles = {{"cid1", "image/png", image.string()}};
  session->contentChanged({"<div>Kept</div>", "Kept"});
  advance(ComposeOps::localCopyMaxWait);
  ASSERT_TRUE(keptCopyExists(session->draft.id));
  ComposeDraft waiting = draftWith("s");
  waiting.attachments = {sent.string()};
  auto message = outgoing("With slides");
  message.attachments = {sent};
  ops->send(std::move(message), 30, waiting);
  runUntilIdle();
  const auto name = [](const fs::path& file) { return file.parent_path().filename().string(); };
  EXPECT_EQ(ComposeOps::keptComposeFolders(ops->keptFolder, ops->composeFolder),
            (std::set<std::string>{name(attached), name(image), name(sent)}));
  EXPECT_FALSE(ComposeOps::keptComposeFolders(ops->keptFolder, ops->composeFolder).count(name(loose)));
}

// MARK: Killed processes

namespace {

const char* const killHostFolder = "KESTOVAR_KILL_HOST_FOLDER";
const char* const killHostMode = "KESTOVAR_KILL_HOST_MODE";

/// Runs this test program again as the process to kill, in `mode`, and kills it with SIGKILL
/// once it has said it is ready (its state is on disk then).
void runAndKill(const fs::path& kept, const std::string& mode) {
  const fs::path ready = kept / "ready";
  ProcessToKill killedAtEnd("SessionTest.DISABLED_ProcessToKill",
                            {{killHostFolder, kept.string()}, {killHostMode, mode}});
  const pid_t child = killedAtEnd.pid;
  ASSERT_GT(child, 0);
  // Waits for the child's word, not for a time: the bound only keeps a broken child from
  // holding the suite.
  int status = 0;
  bool exited = false;
  for (int i = 0; i < 1200 && !fs::exists(ready); ++i) {
    if (::waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      killedAtEnd.pid = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(exited) << "the process to kill ended by itself";
  ASSERT_TRUE(fs::exists(ready)) << "the process to kill never got ready";
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  killedAtEnd.pid = 0;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  fs::remove(ready);
}

}  // namespace

TEST_F(SessionTest, DISABLED_ProcessToKill) {
  const char* kept = std::getenv(killHostFolder);
  const char* mode = std::getenv(killHostMode);
  if (!kept || !mode) GTEST_SKIP() << "run by the kill tests only";
  ops->keptFolder = kept;
  std::shared_ptr<ComposeSession> session;
  if (std::string(mode) == "send") {
    ComposeDraft draft = addressed();
    draft.id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    ops->send(outgoing("Sent exactly once"), 10, draft);
    runUntilIdle();
  } else {
    session = open(addressed());
    session->contentChanged({"<div>Typed before the kill</div>", "Typed before the kill"});
    advance(std::chrono::milliseconds(3500));
  }
  std::ofstream(fs::path(kept) / "ready") << "ready";
  for (;;) ::pause();
}

TEST_F(SessionTest, AKillWhileAWindowHoldsUnsavedTextLosesNothing) {
  const fs::path kept = folder.path / "kept";
  fs::create_directories(kept);
  runAndKill(kept, "window");
  const auto copies = ops->keptLocalCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].body, "Typed before the kill");
  EXPECT_EQ(copies[0].restoredHTML, "<div>Typed before the kill</div>");
  EXPECT_EQ(copies[0].subject, "Plans");
  EXPECT_EQ(ops->resumeAtStart().offered, 1);
}

TEST_F(SessionTest, AKillInTheUndoDelayShowsTheMessageInItsDelayAgainThenSendsItOnce) {
  const fs::path kept = folder.path / "kept";
  fs::create_directories(kept);
  runAndKill(kept, "send");
  EXPECT_TRUE(server->submitted.empty());
  EXPECT_EQ(ops->resumeAtStart().waiting, 1);
  // Behind its countdown again, with Undo and Send: nothing goes before the delay is over.
  advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(server->submitted.empty());
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->actionTitle, "Undo");
  EXPECT_EQ(model().notice.peek()->secondaryTitle, "Send");
  advance(std::chrono::seconds(AppModel::undoSendDelay(model().settings())));
  ASSERT_EQ(server->submitted.size(), 1u);
  EXPECT_EQ(server->submitted[0].subject, "Sent exactly once");
  // The start after that finds nothing to send.
  auto later = ComposeOps::make(model_, messageOps, attachments, parts);
  later->keptFolder = kept;
  EXPECT_EQ(later->resumeAtStart().waiting, 0);
  advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(server->submitted.size(), 1u);
}

TEST_F(SessionTest, AKillInTheUndoDelayThenUndoAtTheNextStartReopensTheMessageUnsent) {
  const fs::path kept = folder.path / "kept";
  fs::create_directories(kept);
  runAndKill(kept, "send");
  EXPECT_EQ(ops->resumeAtStart().waiting, 1);
  advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(model().notice.peek() && model().notice.peek()->action);
  model().notice.peek()->action();  // Undo
  advance(std::chrono::seconds(AppModel::undoSendDelay(model().settings()) + 1));
  EXPECT_TRUE(server->submitted.empty());
  ASSERT_TRUE(model().draftToReopen.peek());
  EXPECT_EQ(model().draftToReopen.peek()->subject, "Plans");
  EXPECT_TRUE(fs::is_empty(kept));
}

}  // namespace compose_ops_test
}  // namespace kestovar::testing
