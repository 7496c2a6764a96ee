// The message list's assistant entries: which task or hand-off they start, on which message, and
// what they leave alone.
#include "app/window/message_list/list_assistant.hpp"

#include "app/model/tests/model_fixture.hpp"
#include "app/model/tests/stored_inbox.hpp"

namespace kestovar::testing {
namespace {

using quenvale::MailAssistant;
using quenvale::Message;

// Offers two rows: 7 stands for a stored message, 8 for one the store lacks. Row 8 starts
// selected, so a command on row 7 shows whether it moved the selection.
class ListAssistantTest : public ModelTest {
 protected:
  void SetUp() override {
    const auto [account, inbox] = storeAccountWithInbox(*db_);
    stored_ =
        *db_->insert(Message::make(std::nullopt, account, "<plan@test>", "Launch plan",
                                   quenvale::EmailAddress("Bob", "bob@example.org"),
                                   {quenvale::EmailAddress("", "me@example.org")}, {}, std::chrono::system_clock::now(),
                                   std::string("We launch on Monday."), 100, false, false),
                     inbox, 1, false, false, {})
             .id;
    // The row's id and its message's id are separate numbers. Hooks have to receive the stored
    // message's id, while the selection holds the row's.
    auto listed = rowWith(7);
    listed.messageId = stored_;
    // A row whose message is no longer in the store.
    auto gone = rowWith(8);
    // Only one message is inserted, so an id 100 higher finds nothing in the store.
    gone.messageId = stored_ + 100;
    model().messages = {listed, gone};
    model().selectedMessageId = 8;
    runUntilIdle();
  }

  // What the hooks received, in order and with repeats kept, so that a task started twice shows up
  // as two entries.
  struct Calls {
    std::vector<std::pair<MailAssistant::Task, std::int64_t>> runs;
    std::vector<std::tuple<MailAssistant::Handoff, AIApp, std::int64_t>> handOffs;
    std::vector<std::int64_t> opened;
  };

  // Runs one command to its end with all three hooks set and returns what they recorded. The hooks
  // hold references to the local record, so the command has to finish before this returns. The app
  // name matters to the hand-offs and stays empty for the assistant's own tasks.
  Calls command(const std::string& name, std::int64_t row, const std::string& app = "") {
    Calls calls;
    ListAssistantHooks hooks;
    hooks.run = [&](const MailAssistant::Task& task, const Message& m) { calls.runs.emplace_back(task, *m.id); };
    hooks.handOff = [&](MailAssistant::Handoff kind, AIApp to, const Message& m) {
      calls.handOffs.emplace_back(kind, to, *m.id);
    };
    hooks.openMessage = [&](std::int64_t id) { calls.opened.push_back(id); };
    run(runListAssistantCommand(model_, name, row, app, hooks));
    return calls;
  }

  std::int64_t stored_ = 0;
};

TEST_F(ListAssistantTest, AssistantEntriesSelectTheRowAndRunTheTaskOnTheStoredMessage) {
  const MailAssistant::Task summarize = MailAssistant::Summarize{};
  const MailAssistant::Task reply = MailAssistant::DraftReply{};
  struct Case {
    const char* command;
    // No value means the setting is absent, which has to act like a pane that is shown.
    std::optional<bool> previewPane;
    MailAssistant::Task task;
    // With the preview pane off, the selected message has nowhere to appear in the main window, so
    // the command also opens it.
    bool opensWindow;
  };
  for (const auto& c :
       {Case{"assistant-summarize", std::nullopt, summarize, false},
        Case{"assistant-summarize", false, summarize, true}, Case{"assistant-draft-reply", true, reply, false},
        Case{"assistant-draft-reply", false, reply, true}}) {
    SCOPED_TRACE(std::string(c.command) + " pane " + (c.previewPane ? std::to_string(*c.previewPane) : "unset"));
    // The settings last from one case to the next, so the unset case has to remove the key rather
    // than skip it.
    if (c.previewPane)
      settings_->set("showPreviewPane", *c.previewPane);
    else
      settings_->remove("showPreviewPane");
    // The case before left row 7 selected. Without this reset, the selection check below would
    // pass even if the command selected nothing.
    model().selectedMessageId = 8;
    const auto calls = command(c.command, 7);
    ASSERT_EQ(calls.runs.size(), 1u);
    EXPECT_EQ(calls.runs[0].first, c.task);
    EXPECT_EQ(calls.runs[0].second, stored_);
    EXPECT_EQ(model().selectedMessageId.peek(), 7);
    EXPECT_EQ(calls.opened, c.opensWindow ? std::vector<std::int64_t>{stored_} : std::vector<std::int64_t>{});
    EXPECT_TRUE(calls.handOffs.empty());
  }
}

// A hand-off acts on the row it was called for and leaves row 8 selected. The selection is not
// reset between cases, so a change made by one of them would also fail the later ones.
TEST_F(ListAssistantTest, HandOffsGoToTheirAppWithTheStoredMessageAndLeaveTheSelection) {
  struct Case {
    const char* command;
    const char* app;
    MailAssistant::Handoff kind;
    AIApp to;
  };
  for (const auto& c : {Case{"handoff-summarize", "claude", MailAssistant::Handoff::summarize, AIApp::claude},
                        Case{"handoff-reply", "chatGPT", MailAssistant::Handoff::draftReply, AIApp::chatGPT},
                        Case{"handoff-related", "chatGPT", MailAssistant::Handoff::related, AIApp::chatGPT},
                        Case{"handoff-schedule", "claude", MailAssistant::Handoff::schedule, AIApp::claude}}) {
    SCOPED_TRACE(c.command);
    const auto calls = command(c.command, 7, c.app);
    ASSERT_EQ(calls.handOffs.size(), 1u);
    EXPECT_EQ(calls.handOffs[0], std::make_tuple(c.kind, c.to, stored_));
    EXPECT_TRUE(calls.runs.empty());
    EXPECT_EQ(model().selectedMessageId.peek(), 8);
  }
}

TEST_F(ListAssistantTest, NothingHappensWithoutAStoredMessageOrTheWindowsHelp) {
  // With the pane off, a task that went ahead would open a window too, so the empty list of opened
  // messages says something.
  settings_->set("showPreviewPane", false);
  for (const char* name : {"assistant-summarize", "assistant-draft-reply", "handoff-summarize", "handoff-schedule"}) {
    SCOPED_TRACE(name);
    // The row's message is no longer stored, and a row the list no longer holds.
    for (std::int64_t row : {8, 99}) {
      // Every command gets a valid app name, so a hand-off can't stop merely for want of one. Row
      // 8 fails at the store, row 99 already at the list.
      const auto calls = command(name, row, "claude");
      EXPECT_TRUE(calls.runs.empty() && calls.handOffs.empty() && calls.opened.empty());
      EXPECT_EQ(model().selectedMessageId.peek(), 8);
    }
  }
  ListAssistantHooks none;
  EXPECT_FALSE(listAssistantCommandAvailable("assistant-summarize", none));
  EXPECT_FALSE(listAssistantCommandAvailable("handoff-related", none));
  // Availability is judged per kind of command: a hand-off hook alone turns on the hand-off
  // entries and leaves the assistant's tasks off. The hook's empty body is enough, since it is
  // never called.
  none.handOff = [](MailAssistant::Handoff, AIApp, const Message&) {};
  EXPECT_FALSE(listAssistantCommandAvailable("assistant-draft-reply", none));
  EXPECT_TRUE(listAssistantCommandAvailable("handoff-related", none));
  // The plain "reply" is not an assistant command, although two of the names run above end in it.
  EXPECT_FALSE(isListAssistantCommand("reply"));
}

}  // namespace
}  // namespace kestovar::testing
