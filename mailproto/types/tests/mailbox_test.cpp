/*
 * Checks how mailbox list entries carry attributes, how the finders pick a special mailbox from a
 * list, and how a selected mailbox reports its newest messages. The finders go over the list by
 * attribute first and by name second, so a server's own marking wins over a familiar name. The
 * finder tests compare names through a helper that also passes on "not found".
 */
#include <gtest/gtest.h>

#include "mailproto/types/mailbox.hpp"

namespace tarnwick::Mailbox {
namespace {

using A = Info::Attributes;

Info entry(std::string name, std::vector<std::string> attributes = {}) {
  return Info(std::move(name), A::fromListAttributes(attributes), "/");
}

std::optional<std::string> nameOf(const std::optional<Info>& info) {
  if (!info) return std::nullopt;
  return info->name();
}

TEST(MailboxInfo, AttributesFromListTexts) {
  EXPECT_FALSE(entry("x", {"\\NOSELECT"}).isSelectable());
  EXPECT_TRUE(entry("x", {"\\Subscribed", "\\Remote"}).isSelectable());
  const A all = A::fromListAttributes({"\\noselect", "\\HASCHILDREN", "\\hasnochildren", "\\MARKED", "\\unmarked",
                                       "\\archive", "\\DRAFTS", "\\flagged", "\\junk", "\\SENT", "\\trash", "\\inbox",
                                       "\\all", "\\IMPORTANT"});
  // Fourteen attributes fill bits 0 to 13, and 2^14 - 1 is 16383. The mixed upper and lower case
  // shows that the texts match regardless of case.
  EXPECT_EQ(all.rawValue, 16383);
  const A sent = A::fromListAttributes({"\\HasNoChildren", "\\Sent"});
  // 516 is 512 + 4, the bits of \Sent and \HasNoChildren.
  EXPECT_EQ(sent.rawValue, 516);
  EXPECT_EQ(sent.description(), "[hasNoChildren, \\Sent]");
  EXPECT_EQ(A().description(), "[]");
  EXPECT_EQ(A(static_cast<std::uint16_t>(16384 | 1)).description(), "[noSelect]");  // unnamed bits hidden
  EXPECT_EQ(Info("INBOX", A(), "/").description(), "Info(INBOX, delimiter: /)");
  EXPECT_EQ(Info("Sent", sent, std::nullopt).description(), "Info(Sent, attributes: [hasNoChildren, \\Sent])");
  // An empty delimiter is still printed, whereas an absent one, as in the line above, is left out.
  EXPECT_EQ(Info("x", A(), "").description(), "Info(x, delimiter: )");
  EXPECT_TRUE((A{A::hasChildren, A::sent}).isSubset(all));
}

TEST(MailboxInfo, Finders) {
  EXPECT_EQ(nameOf(inbox({entry("inbox")})), "inbox");
  // Unlike the other finders, this one compares the whole name, so a last piece of "Inbox" does
  // not count.
  EXPECT_FALSE(inbox({entry("INBOX/Sub"), entry("[Gmail]/Inbox")}).has_value());
  EXPECT_EQ(nameOf(inbox({entry("INBOX"), entry("Posteingang", {"\\Inbox"})})), "Posteingang");

  for (const char* name : {"Trash", "INBOX.Trash", "[Gmail]/Trash", "Deleted Items", "Deleted.Items", "Trash/"})
    EXPECT_EQ(nameOf(trash({entry("Other"), entry(name)})), name);
  // Just the last piece counts, and here it is "Old". "//" has no piece to compare, while the
  // trailing slash of "Trash/" above is ignored.
  EXPECT_FALSE(trash({entry("Trash/Old"), entry("//")}).has_value());

  for (const char* name : {"Sent Items", "INBOX.Sent", "[Gmail]/Sent Mail"})
    EXPECT_EQ(nameOf(sent({entry(name)})), name);
  EXPECT_EQ(nameOf(junk({entry("Junk E-mail")})), "Junk E-mail");
  EXPECT_EQ(nameOf(junk({entry("INBOX/Spam")})), "INBOX/Spam");
  // An earlier entry matching by its last piece wins over a later whole-name match.
  EXPECT_EQ(nameOf(drafts({entry("Work/Drafts"), entry("Drafts")})), "Work/Drafts");
  // Attribute pass before the name pass.
  EXPECT_EQ(nameOf(sent({entry("Sent"), entry("Gesendet", {"\\Sent"})})), "Gesendet");
  EXPECT_EQ(nameOf(flagged({entry("Starred")})), "Starred");
}

TEST(MailboxInfo, ArchiveFallsBackToAllMail) {
  EXPECT_EQ(nameOf(archive({entry("Inbox"), entry("Everything", {"\\All"})})), "Everything");
  EXPECT_EQ(nameOf(archive({entry("[Gmail]/All Mail")})), "[Gmail]/All Mail");
  // A name match for the archive is tried before the \All attribute, which serves just as the
  // fallback.
  EXPECT_EQ(nameOf(archive({entry("Archives"), entry("x", {"\\All"})})), "Archives");
  EXPECT_FALSE(archive({entry("Inbox")}).has_value());
  EXPECT_FALSE(archive({}).has_value());
}

TEST(MailboxInfo, SpecialFolders) {
  const std::vector<Info> list = {entry("A", {"\\Noselect", "\\HasChildren"}), entry("B", {"\\Junk"}), entry("C"),
                                  entry("D", {"\\Important"})};
  // Names are not consulted here, and \Noselect or \HasChildren does not make a folder special.
  // The list order is kept.
  auto special = specialFolders(list);
  ASSERT_EQ(special.size(), 2u);
  EXPECT_EQ(special[0].name(), "B");
  EXPECT_EQ(special[1].name(), "D");
  EXPECT_TRUE(specialFolders({entry("Trash")}).empty());
}

TEST(MailboxSelection, LatestAndDescription) {
  Selection s;
  s.messageCount = 10;
  // The range starts at 10 - 3 + 1 = 8; asking for more than there are starts it at 1.
  EXPECT_EQ(s.latest(3)->ranges(), (std::vector<IndexSet::Range>{{8, 10}}));
  EXPECT_EQ(s.latest(50)->ranges(), (std::vector<IndexSet::Range>{{1, 10}}));
  s.messageCount = 1;
  EXPECT_EQ(s.latest(1)->ranges(), (std::vector<IndexSet::Range>{{1, 1}}));
  s.messageCount = 0;
  EXPECT_FALSE(s.latest(1).has_value());
  // The mailbox is still empty here, so a zero argument is refused before the empty case can
  // return nothing.
  EXPECT_THROW(s.latest(0), std::out_of_range);

  s.messageCount = 42;
  EXPECT_EQ(s.description(), "Selection(messages=42)");
  s.firstUnseen = 7;
  s.recentCount = 2;
  s.isReadOnly = true;
  EXPECT_EQ(s.description(), "Selection(messages=42, firstUnseen=7, recent=2, readonly)");
}

}  // namespace
}  // namespace tarnwick::Mailbox
