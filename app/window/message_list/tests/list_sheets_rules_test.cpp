// The duplicate cleaner's choices and texts, and the unsubscribe bar's.
#include <gtest/gtest.h>

#include "app/window/message_list/list_sheets_rules.hpp"

namespace kestovar {
namespace {

using quenvale::DuplicateGroup;

// Builds a group whose kept copy is in Inbox of account 1, with one extra copy per name given. The
// kind is taken as passed and not worked out from the names, so the caller has to make them agree.
DuplicateGroup group(std::string id, DuplicateGroup::Kind kind, std::vector<std::string> extras) {
  DuplicateGroup g;
  g.id = std::move(id);
  g.kind = kind;
  g.accountId = 1;
  g.keep.mailboxName = "Inbox";
  for (auto& name : extras) {
    DuplicateGroup::Copy copy;
    copy.mailboxName = std::move(name);
    g.extras.push_back(copy);
  }
  return g;
}

TEST(DuplicateCleaner, SameMailboxGroupsStartSelectedAndTheButtonCountsCopies) {
  using K = DuplicateGroup::Kind;
  const std::vector<DuplicateGroup> groups = {group("a", K::sameMailbox, {"Inbox", "Inbox", "Inbox"}),
                                              group("b", K::otherMailboxes, {"Archive"}),
                                              group("c", K::sameMailbox, {"Inbox"})};
  // Only groups within one mailbox start selected; copies spread over several mailboxes wait for
  // the user to choose them.
  auto selected = preselectedDuplicates(groups);
  EXPECT_EQ(selected, (std::set<std::string>{"a", "c"}));
  // Counts the extras of the selected groups and not the copies kept: 3 from "a" and 1 from "c"
  // make 4.
  EXPECT_EQ(copiesToMove(groups, selected), 4);
  // Two of three groups are selected, and the title stays "Select All" until none is left out.
  // Toggling then fills the selection, and toggling a full one empties it.
  EXPECT_EQ(selectAllTitle(groups, selected), "Select All");
  selected = selectAllToggled(groups, selected);
  EXPECT_EQ(selected.size(), 3u);
  EXPECT_EQ(selectAllTitle(groups, selected), "Select None");
  EXPECT_TRUE(selectAllToggled(groups, selected).empty());
  EXPECT_EQ(moveCopiesTitle(1), "Move 1 Copy to Trash");
  EXPECT_EQ(moveCopiesTitle(0), "Move 0 Copies to Trash");
  EXPECT_EQ(moveCopiesTitle(2), "Move 2 Copies to Trash");
  EXPECT_EQ(movedCopiesTitle(1), "Moved 1 copies to the Trash");
  EXPECT_EQ(selectedDuplicates(groups, {"c", "a"})[0].id, "a") << "in the order shown";
}

TEST(DuplicateCleaner, TheKeepLineNamesEachMailboxOnceAndTheAccount) {
  using K = DuplicateGroup::Kind;
  quenvale::Account work;
  work.id = 1;
  work.displayName = "Work";
  // The number counts copies while the names are listed once each, so three extras in Inbox read
  // "3 from Inbox". The account's name is looked up by the group's account id.
  EXPECT_EQ(duplicateKeepLine(group("a", K::sameMailbox, {"Inbox", "Inbox", "Inbox"}), {work}),
            "Keeps the copy in Inbox · moves 3 from Inbox · Work");
  // Names are sorted with capitals before small letters, which puts "inbox" after "Zeta". With no
  // matching account the line keeps its separator and ends in an empty name.
  EXPECT_EQ(duplicateKeepLine(group("b", K::otherMailboxes, {"inbox", "Archive", "Zeta"}), {}),
            "Keeps the copy in Inbox · moves 3 from Archive, Zeta, inbox · ");
  EXPECT_EQ(duplicateSectionTitle(K::otherMailboxes, 2), "Same email in several mailboxes (2)");
}

TEST(UnsubscribeBar, TheQuestionNamesTheSenderAndTheExplanationTheMethod) {
  quenvale::Message message;
  message.fromAddress = "news@lists.example.org";
  EXPECT_EQ(unsubscribeQuestion(message), "Unsubscribe from “news@lists.example.org”?");
  // The address stands in only for a name that is absent. A name that is present but empty is used
  // as it is.
  message.fromName = "";
  EXPECT_EQ(unsubscribeQuestion(message), "Unsubscribe from “”?");
  message.fromName = "Weekly";
  EXPECT_EQ(unsubscribeQuestion(message), "Unsubscribe from “Weekly”?");

  using U = quenvale::Unsubscribe;
  EXPECT_EQ(unsubscribeExplanation(U::Method{U::OneClick{"https://x"}}),
            "Pelwyn asks the sender to stop sending you this mailing list.");
  EXPECT_EQ(unsubscribeExplanation(U::Method{U::Email{{"leave@x.org", std::nullopt, std::nullopt}}}),
            "Pelwyn sends an unsubscribe email to leave@x.org from your account.");
  EXPECT_EQ(unsubscribeExplanation(U::Method{U::Website{"https://x"}}),
            "The sender's unsubscribe page opens in your browser.");
  EXPECT_EQ(unsubscribeExplanation(std::nullopt), "");

  EXPECT_EQ(unsubscribeBarLook(false, false),
            (UnsubscribeBarLook{"envelope.badge", "This message is from a mailing list.", true, false}));
  // The second flag takes the button away and leaves the text unchanged; only the first switches
  // to the unsubscribed wording.
  EXPECT_EQ(unsubscribeBarLook(false, true).button, false);
  EXPECT_EQ(unsubscribeBarLook(false, true).text, "This message is from a mailing list.");
  EXPECT_EQ(unsubscribeBarLook(true, false),
            (UnsubscribeBarLook{"checkmark.circle", "You unsubscribed from this mailing list.", false, false}));
}

}  // namespace
}  // namespace kestovar
