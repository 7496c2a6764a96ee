// What the rows of the message list show.
#include <gtest/gtest.h>

#include "app/window/message_list/message_row_look.hpp"

namespace kestovar {
namespace {

using quenvale::MessageSummary;

// Checks what a row draws and what a screen reader hears, worked out from a message, its facts and
// the settings without any widget. Most tests start from this unread, unflagged message with no
// conversation count, change a few fields, and look at the result of messageRowLook or
// threadRowLook. The conversation tint and SelectedThread are tested apart from the look, the
// latter with a registrar that reports when a field once read has changed. The table tests build
// fresh state for each case, so their order doesn't matter.
MessageSummary lookRow() {
  MessageSummary row;
  row.id = 5;
  row.messageId = 50;
  row.threadId = 50;
  row.fromName = "Anna Smith";
  row.fromAddress = "anna@example.org";
  row.subject = "Lunch on Friday";
  row.snippet = "Shall we?";
  return row;
}

TEST(MessageRowLook, SizesFollowTheListFontSize) {
  struct Case {
    double size;
    double sender, text, reminder, badge;
  };
  // The text has the list's size, the sender is 2 above it and the reminder 2 below. The badge is
  // 6 below but not under 8: 20 gives 14 and 14 gives 8, while 10 would give 4 and is held at 8.
  const Case cases[] = {{14, 16, 14, 12, 8}, {10, 12, 10, 8, 8}, {20, 22, 20, 18, 14}};
  for (const auto& c : cases) {
    RowSettings settings;
    settings.fontSize = c.size;
    const auto look = messageRowLook(lookRow(), {}, settings);
    EXPECT_EQ(look.senderSize, c.sender) << c.size;
    EXPECT_EQ(look.textSize, c.text) << c.size;
    EXPECT_EQ(look.reminderSize, c.reminder) << c.size;
    EXPECT_EQ(look.badgeSize, c.badge) << c.size;
  }
}

TEST(MessageRowLook, MarksAndWeightsFollowTheMessage) {
  struct Case {
    const char* name;
    // A case changes the basic row or the settings in place, and its check looks only at the part
    // of the look that the case is about.
    std::function<void(MessageSummary&, RowSettings&)> change;
    std::function<void(const MessageRowLook&)> check;
  };
  const Case cases[] = {
      {"a read message keeps regular weights and no dot", [](MessageSummary& r, RowSettings&) { r.isSeen = true; },
       [](const MessageRowLook& l) {
         EXPECT_FALSE(l.unread);
         EXPECT_EQ(l.senderWeight, semiboldWeight);
         EXPECT_EQ(l.subjectWeight, regularWeight);
       }},
      {"unread without boldUnread differs only by the dot", [](MessageSummary&, RowSettings&) {},
       [](const MessageRowLook& l) {
         // The sender is semibold and the subject regular just as in the read message, so the dot
         // alone marks it as unread.
         EXPECT_TRUE(l.unread);
         EXPECT_EQ(l.senderWeight, semiboldWeight);
         EXPECT_EQ(l.subjectWeight, regularWeight);
       }},
      {"unread with boldUnread", [](MessageSummary&, RowSettings& s) { s.boldUnread = true; },
       [](const MessageRowLook& l) {
         // The setting lifts both weights by one step: the sender from semibold to bold, the
         // subject from regular to semibold.
         EXPECT_EQ(l.senderWeight, boldWeight);
         EXPECT_EQ(l.subjectWeight, semiboldWeight);
       }},
      {"a flag colour out of range is red",
       [](MessageSummary& r, RowSettings&) {
         // The row has to be flagged too, since a colour on an unflagged row shows nothing, as the
         // next case has it.
         r.isFlagged = true;
         r.flagColor = 9;
       },
       [](const MessageRowLook& l) { EXPECT_EQ(l.flag, quenvale::FlagColor::red); }},
      {"unflagged shows no flag whatever its colour", [](MessageSummary& r, RowSettings&) { r.flagColor = 3; },
       [](const MessageRowLook& l) { EXPECT_FALSE(l.flag); }},
      {"one message: no disclosure", [](MessageSummary& r, RowSettings&) { r.threadCount = 1; },
       [](const MessageRowLook& l) { EXPECT_FALSE(l.conversationCount); }},
      {"two messages: a disclosure showing 2", [](MessageSummary& r, RowSettings&) { r.threadCount = 2; },
       [](const MessageRowLook& l) { EXPECT_EQ(l.conversationCount, std::optional<std::string>("2")); }},
      {"sent to me", [](MessageSummary& r, RowSettings&) { r.addressedToMe = 1; },
       [](const MessageRowLook& l) {
         EXPECT_EQ(l.addressedBadge, std::optional<std::string>("TO"));
         EXPECT_EQ(l.addressedLabel, "Sent to you");
       }},
      {"copied to me", [](MessageSummary& r, RowSettings&) { r.addressedToMe = 2; },
       [](const MessageRowLook& l) {
         EXPECT_EQ(l.addressedBadge, std::optional<std::string>("CC"));
         EXPECT_EQ(l.addressedLabel, "Copied to you");
       }},
      {"not addressed to me", [](MessageSummary&, RowSettings&) {},
       [](const MessageRowLook& l) { EXPECT_FALSE(l.addressedBadge); }},
      {"no preview lines", [](MessageSummary&, RowSettings& s) { s.previewLines = -1; },
       [](const MessageRowLook& l) { EXPECT_EQ(l.previewLines, 0); }},
  };
  for (const auto& c : cases) {
    // Row and settings are made anew here, or one case's change would still be there in the next.
    auto row = lookRow();
    RowSettings settings;
    c.change(row, settings);
    SCOPED_TRACE(c.name);
    c.check(messageRowLook(row, {}, settings));
  }
}

TEST(MessageRowLook, AScreenReaderHearsSenderSubjectDateAndTheStates) {
  auto row = lookRow();
  row.isFlagged = true;
  row.flagColor = 1;
  row.threadCount = 3;
  RowFacts facts;
  facts.date = "Yesterday";
  // The states follow the date in a fixed order, and colour number 1 is read out as Orange.
  EXPECT_EQ(messageRowLook(row, facts, {}).accessibleName,
            "Anna Smith, Lunch on Friday, Yesterday, unread, flagged Orange, 3 messages");
  // A state that no longer holds leaves no gap or stray comma: a seen, unflagged message that is
  // alone in its conversation ends at the date. The emptied subject is replaced by "(No Subject)".
  row.isSeen = true;
  row.isFlagged = false;
  row.threadCount = 1;
  row.subject.clear();
  EXPECT_EQ(messageRowLook(row, facts, {}).accessibleName, "Anna Smith, (No Subject), Yesterday");
  // The marks drawn without a widget of their own are read in the row's name.
  facts.vip = true;
  facts.muted = true;
  facts.reminderDue = true;
  EXPECT_EQ(messageRowLook(row, facts, {}).accessibleName,
            "Anna Smith, (No Subject), Yesterday, VIP, Muted, Remind Me");
}

TEST(ThreadRowLook, TheMessagesOwnSenderAndNoSubject) {
  auto row = lookRow();
  // An empty name makes the sender fall back to the address.
  row.fromName = "";
  row.isSeen = true;
  const auto look = threadRowLook(row, "09:05", {});
  EXPECT_EQ(look.sender, "anna@example.org");
  EXPECT_FALSE(look.unread);
  EXPECT_FALSE(look.answered);
}

TEST(RelatedTint, OnlyOtherMessagesOfTheSelectedConversationInAListOfMessages) {
  struct Case {
    const char* name;
    bool highlight, byConversation;
    std::optional<std::int64_t> selected, selectedThread;
    std::int64_t row, thread;
    bool want;
  };
  // The first case is tinted: row 2 is in conversation 70, where row 1 is selected. The others
  // each change something that has to turn the tint off, and the second shows that sharing the
  // conversation isn't enough when the row is itself the selected one.
  const Case cases[] = {
      {"same conversation", true, false, 1, 70, 2, 70, true},
      {"the selected row itself", true, false, 2, 70, 2, 70, false},
      {"another conversation", true, false, 1, 70, 2, 80, false},
      {"setting off", false, false, 1, 70, 2, 70, false},
      {"organised by conversation", true, true, 1, 70, 2, 70, false},
      {"nothing selected", true, false, std::nullopt, std::nullopt, 2, 70, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tintedAsRelated(c.highlight, c.byConversation, c.selected, c.selectedThread, c.row, c.thread), c.want)
        << c.name;
}

TEST(SelectedThread, ARowIsToldOfAMoveOnlyIntoOrOutOfItsOwnConversation) {
  // A row reads whether its conversation is the selected one; the move comes after. Told: the
  // row's watch would run again (every row the list keeps bound ran its own at every move).
  struct Case {
    const char* name;
    std::optional<std::int64_t> from, to;
    std::int64_t row;
    bool told, selectedAfter;
  };
  // Only a move that changes the answer for the row's conversation is told: 7 to 5 tells row 5, 7
  // to 9 doesn't, and setting 5 again doesn't either. The last two cases move between 7 and 71,
  // which are 64 apart and still have to count as different conversations.
  const Case cases[] = {
      {"into it", 7, 5, 5, true, true},
      {"out of it", 5, 7, 5, true, false},
      {"between two others", 7, 9, 5, false, false},
      {"from none to another", std::nullopt, 9, 5, false, false},
      {"from another to none", 9, std::nullopt, 5, false, false},
      {"from it to none", 5, std::nullopt, 5, true, false},
      {"from none to it", std::nullopt, 5, 5, true, true},
      {"to the one it stands for already", 5, 5, 5, false, true},
      {"out of it into one of a number far off", 7, 71, 7, true, false},
      {"into it from one of a number far off", 71, 7, 7, true, true},
  };
  for (const auto& c : cases) {
    Registrar registrar;
    SelectedThread selected(registrar);
    // The starting selection is set before the read is tracked, so that only the move to c.to can
    // count as a change.
    selected.set(c.from);
    bool was = false;
    // tracking returns the fields that is() read, and the callback below waits on just those.
    const auto fields = registrar.tracking([&] { was = selected.is(c.row); });
    EXPECT_EQ(was, c.from == c.row) << c.name;
    bool told = false;
    registrar.onNextChange(fields, [&] { told = true; });
    selected.set(c.to);
    // Nothing runs between the move and this check, so the row has to be told within set itself.
    EXPECT_EQ(told, c.told) << c.name;
    EXPECT_EQ(selected.is(c.row), c.selectedAfter) << c.name;
    EXPECT_EQ(selected.peek(), c.to) << c.name;
  }
}

TEST(QuickActions, TheReadToggleIsNamedForWhatItDoes) {
  // The argument is whether the message is read now, so a read one offers "Unread".
  EXPECT_EQ(readToggleAction(true).title, "Unread");
  EXPECT_EQ(readToggleAction(false).title, "Read");
  EXPECT_EQ(flagAction(), (QuickAction{"Flag", "flag"}));
  EXPECT_EQ(deleteAction(), (QuickAction{"Delete", "trash"}));
  // The enum spells it gray, but the name shown is "Grey".
  EXPECT_EQ(flagDisplayName(quenvale::FlagColor::gray), "Grey");
  EXPECT_EQ(disclosureHelp(true), "Hide the messages of this conversation");
}

TEST(RowSettingsRead, MissingKeysKeepTheDefaults) {
  auto settings = Settings::inMemory();
  EXPECT_EQ(RowSettings::read(*settings), RowSettings{});
  settings->set("listFontSize", 12);
  // A stored 0 or false is a value like any other and must not be taken for a missing key, which
  // would bring the default back.
  settings->set("listPreviewLines", 0);
  settings->set("highlightRelated", false);
  const auto read = RowSettings::read(*settings);
  EXPECT_EQ(read.fontSize, 12);
  EXPECT_EQ(read.previewLines, 0);
  EXPECT_FALSE(read.highlightRelated);
}

}  // namespace
}  // namespace kestovar
