/*
 * Checks how a fetched message is turned into bodies, attachments, inline content, a preview and
 * text summaries. Two helpers build the parts and header in memory, and the header carries
 * sequence number 7, which is why expected summaries begin with "Email #7". The Message tests
 * combine both helpers and read the result through its views; the last test exercises MessageInfo
 * alone, through its address setters and description. Exact strings are compared wherever wording,
 * cut lengths or line breaks matter.
 */
#include <gtest/gtest.h>

#include "mailproto/types/message.hpp"

namespace tarnwick {
namespace {

// Optional arguments left out stay unset, which the rules under test tell apart from an empty
// string. Body data is not a constructor argument here, so it is assigned afterwards; the
// constructor's fourth argument stays unset in these tests.
MessagePart part(std::string section, std::string type, std::optional<std::string> disposition = std::nullopt,
                 std::optional<std::string> filename = std::nullopt, std::optional<std::string> cid = std::nullopt,
                 std::optional<std::string> data = std::nullopt) {
  MessagePart p(Section(std::string_view(section)), std::move(type), std::move(disposition), std::nullopt,
                std::move(filename), std::move(cid));
  p.data = std::move(data);
  return p;
}

std::vector<std::string> sections(const std::vector<MessagePart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.section.description());
  return out;
}

MessageInfo header(std::optional<std::string> subject = std::nullopt) {
  MessageInfo info(SequenceNumber(7));
  info.subject = std::move(subject);
  return info;
}

// With neither parts nor header texts, lists come back empty and single values come back unset,
// while the printable forms substitute placeholders such as "No subject".
TEST(FetchedMessage, EmptyMessage) {
  Message m(header(), {});
  EXPECT_TRUE(m.ownParts().empty());
  EXPECT_TRUE(m.bodies().empty());
  EXPECT_TRUE(m.attachments().empty());
  EXPECT_TRUE(m.cids().empty());
  EXPECT_FALSE(m.textBody().has_value());
  EXPECT_FALSE(m.findHtmlBodyPart().has_value());
  EXPECT_EQ(m.preview(100), "No preview available");
  EXPECT_FALSE(m.from().has_value());
  EXPECT_EQ(m.description(), "Email #7 | No subject | From: No sender");
  EXPECT_EQ(m.debugDescription(),
            "Email #7 (UID: nil) | No date\nFrom: No sender\nTo: No recipients\nSubject: No subject\nFlags: none");
}

// Section 2.1 lies beneath the message/rfc822 part 2, so it belongs to the forwarded message. The
// outer message's own parts stop at 1 and 2, its text comes from 1, and the forwarded message as a
// whole counts as an attachment.
TEST(FetchedMessage, ForwardedMessageViews) {
  Message m(header("Fwd"),
            {part("1", "text/plain; charset=utf-8", std::nullopt, std::nullopt, std::nullopt, "outer text"),
             part("2", "message/rfc822", std::nullopt, "fwd.eml"),
             part("2.1", "text/plain", std::nullopt, std::nullopt, std::nullopt, "inner text")});
  EXPECT_EQ(sections(m.ownParts()), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(sections(m.bodies()), std::vector<std::string>{"1"});
  EXPECT_EQ(m.textBody(), "outer text");
  EXPECT_EQ(sections(m.attachments()), std::vector<std::string>{"2"});

  // The only plain text sits inside the embedded message, so textBody stays unset. The check mark
  // in the debug text still appears, because that line takes nested parts into account as well.
  Message innerOnly(header(), {part("1", "multipart/x"), part("2", "message/rfc822"),
                               part("2.1", "text/plain", std::nullopt, std::nullopt, std::nullopt, "x")});
  EXPECT_FALSE(innerOnly.textBody().has_value());
  EXPECT_NE(innerOnly.debugDescription().find("\n\u2713 Plain"), std::string::npos);
}

TEST(FetchedMessage, AttachmentRules) {
  struct Case {
    const char* name;
    MessagePart part;
    bool isAttachment;
    bool isBody;
  };
  // Each row isolates one rule. Disposition is matched without regard to case, as "INLINE" shows.
  // An inline image with a name is neither body nor attachment, yet an inline PDF with a name is
  // an attachment. A content id keeps a named image out of the attachments. A calendar part counts
  // without disposition or name, whereas an empty file name does not make a PDF count. An
  // unfamiliar disposition leaves HTML a body.
  const std::vector<Case> cases = {
      {"text marked attachment", part("1", "text/plain", "attachment"), true, false},
      {"text inline upper case", part("1", "text/plain", "INLINE"), false, true},
      {"inline image with name", part("1", "image/png", "inline", "a.png"), false, false},
      {"image attachment", part("1", "image/png", "attachment", "a.png"), true, false},
      {"inline pdf with name", part("1", "application/pdf", "inline", "a.pdf"), true, false},
      {"named with content id", part("1", "image/png", std::nullopt, "a.png", "<a>"), false, false},
      {"calendar", part("1", "text/calendar"), true, false},
      {"empty file name", part("1", "application/pdf", std::nullopt, ""), false, false},
      {"html with other disposition", part("1", "text/html", "x-custom"), false, true},
  };
  for (const auto& c : cases) {
    // The row name is streamed into the failure text, since the line number is the same for the
    // whole table.
    EXPECT_EQ(Message::isAttachmentPart(c.part), c.isAttachment) << c.name;
    Message m(header(), {c.part});
    EXPECT_EQ(m.bodies().size(), c.isBody ? 1u : 0u) << c.name;
  }
  // An empty content id is still a present one, so both parts are counted.
  Message withCid(header(), {part("1", "image/png", std::nullopt, "a.png", "<a>"),
                             part("2", "image/gif", std::nullopt, std::nullopt, "")});
  EXPECT_EQ(withCid.cids().size(), 2u);
}

TEST(FetchedMessage, Preview) {
  auto plain = [](std::string text) {
    return Message(header(), {part("1", "text/plain", std::nullopt, std::nullopt, std::nullopt, std::move(text))});
  };
  // The limit applies to the text before the dots are added: 11 characters cut at 5 give
  // "Hello...", 8 in all. Text exactly as long as the limit is returned whole.
  EXPECT_EQ(plain("Hello world").preview(5), "Hello...");
  EXPECT_EQ(plain("Hello").preview(5), "Hello");
  // A body of nothing but white space gives an empty preview, not the placeholder used when there
  // is no body.
  EXPECT_EQ(plain(" \n \t ").preview(100), "");
  // Trimming comes before counting, otherwise the single permitted character would be a space. The
  // letter and its combining accent are two code points but count as one, so they are never split.
  EXPECT_EQ(plain("  e\u0301t\u00E9  ").preview(1), "e\u0301...");  // user-perceived characters
  // Tags are removed and the ends trimmed, but entities stay encoded: "&amp;" is expected
  // unchanged.
  Message html(header(), {part("1", "text/html", std::nullopt, std::nullopt, std::nullopt, "<p>Hi &amp; bye</p>\n")});
  EXPECT_EQ(html.preview(100), "Hi &amp; bye");
  // A negative limit behaves like zero: no text is kept, and the dots show that something was cut.
  EXPECT_EQ(html.preview(-3), "...");
}

TEST(FetchedMessage, Descriptions) {
  // Fifty characters is the longest subject the summary prints uncut; the case at the end of this
  // test goes one over.
  MessageInfo info = header(std::string(50, 's'));
  info.setFrom("Ann <ann@example.org>, bob@example.org");
  info.uid = UID(42);
  // The flags are given in a different order from the one expected below, where they are sorted by
  // their text: "$Junk answered seen".
  info.flags = {Flag::seen, Flag::custom("$Junk"), Flag::answered};
  Message m(info, {part("1", "text/plain; charset=utf-8"), part("2", "text/html"),
                   part("3", "application/pdf", "attachment", "report-with-a-very-long-name-2025.pdf")});
  // The sender is cut to 30 characters, 27 of text plus three dots. The cut affects only the
  // summary; from() still returns both addresses in full.
  EXPECT_EQ(m.description(), "Email #7 | " + std::string(50, 's') + " | From: Ann <ann@example.org>, bob@...");
  EXPECT_EQ(m.from(), "Ann <ann@example.org>, bob@example.org");
  const std::string debug = m.debugDescription();
  EXPECT_NE(debug.find("Email #7 (UID: 42) | No date\n"), std::string::npos);
  // The attachment name follows the same measure: 27 characters are kept and the dots bring it to
  // 30.
  EXPECT_NE(debug.find("\nFlags: $Junk answered seen\n\u2713 Plain | \u2713 HTML\n\nAttachments:\n"
                       "- report-with-a-very-long-nam... | application/pdf | ID: no-id"),
            std::string::npos)
      << debug;
  EXPECT_NE(debug.back(), '\n');

  // One character over the limit costs four: 47 are kept so that the dots bring the total back to
  // 50.
  Message longSubject(header(std::string(51, 's')), {});
  EXPECT_EQ(longSubject.description(), "Email #7 | " + std::string(47, 's') + "... | From: No sender");
}

TEST(MessageInfo, TextViewsAndDescription) {
  MessageInfo info;
  EXPECT_FALSE(info.from().has_value());
  // A single string may hold several addresses and is split into one entry for each. Passing no
  // value clears the list, after which from() is unset again.
  info.setFrom("a@x.org, B <b@x.org>");
  EXPECT_EQ(info.fromAddresses.size(), 2u);
  info.setFrom(std::nullopt);
  EXPECT_TRUE(info.fromAddresses.empty());
  EXPECT_FALSE(info.from().has_value());

  // Groups survive the round trip as single entries, including the comma inside the first and the
  // second one, which has no members.
  info.setTo({"Team: a@x.org, b@x.org;", "Empty:;"});
  EXPECT_EQ(info.to(), (std::vector<std::string>{"Team: a@x.org, b@x.org;", "Empty:;"}));
  // Unparseable text is kept as an invalid entry in its own position, so the list still has three
  // elements and the neighbours keep their order. The size is asserted first because the next
  // check indexes into the list.
  info.setCc({"a@x.org", "not an address <<", "b@x.org"});
  ASSERT_EQ(info.ccAddresses.size(), 3u);
  EXPECT_NE(info.ccAddresses[1].asInvalid(), nullptr);

  EXPECT_EQ(MessageInfo().description(), "");
  MessageInfo withParts;
  withParts.subject = "S";
  withParts.parts = {part("1", "text/plain"), part("2", "application/pdf", std::nullopt, "a.pdf")};
  EXPECT_EQ(withParts.description(), "Subject: S\n\n\nParts:\n- 1: text/plain\n- 2: application/pdf (a.pdf)");
  MessageInfo dated;
  dated.date = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  // Only the label is compared, which keeps the test independent of how the date itself is
  // written.
  EXPECT_EQ(dated.description().rfind("Date: ", 0), 0u);
  EXPECT_NE(dated.description().back(), '\n');
}

}  // namespace
}  // namespace tarnwick
