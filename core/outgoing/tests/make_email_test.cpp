/*
 * Checks how makeEmail turns an OutgoingMessage and an Account into the protocol library's email,
 * and what serializeOnce then writes for it. The tests start from the values of message() and
 * sender(), change only the fields they are about, and compare either the returned email or its
 * serialised text. The fixture supplies real files in a folder of its own, because attachments are
 * read from disk while the email is being made.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "core/outgoing/outgoing_message.hpp"

namespace quenvale {
namespace {

// Only the full name varies between tests. The address and the domain expected of a new
// Message-ID, example.org, have to be changed together.
Account sender(std::string fullName) {
  return Account::make(1, "ann@example.org", std::nullopt, "Ann", std::move(fullName), "imap.example.org", 993,
                       ConnectionSecurity::tls, "smtp.example.org", 465, ConnectionSecurity::tls, AuthType::password,
                       MailProvider::generic, Date{}, false);
}

// The Cc recipient has an empty name rather than none, which the first test needs to see it become
// none. Everything optional is left out, so a test can assert that the matching part of the email
// is unset.
OutgoingMessage message() {
  return OutgoingMessage(1, {{"Bob", "bob@example.org"}}, {{"", "cc@example.org"}}, {{"Carol", "carol@example.org"}},
                         "Hello", "Body text\n", {}, std::nullopt, {}, std::nullopt);
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa". `what` should not be empty, since that matches at every position and gives
// text.size() + 1.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

/// A folder of its own under the temporary folder, removed at the end.
class MakeEmail : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture for each test, so the random number is drawn again and
  // tests running side by side do not share a folder.
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("outgoing-test-" + std::to_string(std::random_device{}()));
  void SetUp() override { std::filesystem::create_directories(folder); }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::filesystem::path file(const std::string& name, const std::string& content) {
    const auto path = folder / name;
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before makeEmail opens the file. Binary mode keeps line ends as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

TEST_F(MakeEmail, AddressesBodiesAndTheSenderName) {
  struct Case {
    std::string fullName;
    std::string fromLine;
  };
  // Blanks around the full name are trimmed, the no-break space included. The second name is only
  // a tab, a space and an em space, so nothing remains and the From line holds the bare address
  // without angle brackets.
  for (const Case& c : {Case{" \tAnn Example\u00a0", "From: Ann Example <ann@example.org>\r\n"},
                        Case{" \t\u2003", "From: ann@example.org\r\n"}}) {
    SCOPED_TRACE(c.fromLine);
    auto outgoing = message();
    outgoing.htmlBody = "<p>Body</p>";
    const auto email = makeEmail(outgoing, sender(c.fullName));
    EXPECT_EQ(email.recipients, (std::vector<tarnwick::EmailAddress>{{"Bob", "bob@example.org"}}));
    EXPECT_EQ(email.ccRecipients, (std::vector<tarnwick::EmailAddress>{{std::nullopt, "cc@example.org"}}));
    EXPECT_FALSE(email.ccRecipients[0].name) << "an empty name becomes none";
    EXPECT_EQ(email.bccRecipients, (std::vector<tarnwick::EmailAddress>{{"Carol", "carol@example.org"}}));
    EXPECT_EQ(email.subject, "Hello");
    EXPECT_EQ(email.textBody, "Body text\n");
    EXPECT_EQ(email.htmlBody, "<p>Body</p>");
    // Without files, inline images or an invitation the list is unset, not empty; the same holds
    // for the additional headers.
    EXPECT_FALSE(email.attachments);
    EXPECT_FALSE(email.additionalHeaders);
    EXPECT_NE(serializeOnce(email, false).bytes.find(c.fromLine), std::string::npos);
  }
  EXPECT_EQ(sender("  Ann\n").senderName(), "Ann\n") << "line breaks are not blanks";
}

TEST_F(MakeEmail, AttachmentsInOrderFilesThenInlineThenInvitation) {
  auto outgoing = message();
  outgoing.attachments = {file("report?.pdf", "%PDF-1"), file("notes.txt", "notes")};
  outgoing.inlineParts = {{"0123456789ab", "image/png", "png"},
                          {"abc", "image/svg+xml", "svg"},
                          {"a/b\\c:d", "", "raw"},
                          {"x", "image/", "?"}};
  outgoing.calendarPart = OutgoingMessage::CalendarPart{"REPLY", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"};
  const auto email = makeEmail(outgoing, sender("Ann"));
  ASSERT_TRUE(email.attachments);
  struct Expected {
    std::string filename, mimeType, data;
    std::optional<std::string> contentID;
    bool isInline;
  };
  // The order is part of the expectation: files, inline images, invitation. The question mark of
  // "report?.pdf" is gone from the name sent, and the invitation's method appears in its content
  // type.
  const std::vector<Expected> expected = {
      {"report.pdf", "application/pdf", "%PDF-1", std::nullopt, false},
      {"notes.txt", "text/plain", "notes", std::nullopt, false},
      {"image-01234567.png", "image/png", "png", "0123456789ab", true},
      {"image-abc.svg+xml", "image/svg+xml", "svg", "abc", true},
      {"image-abcd.bin", "", "raw", "a/b\\c:d", true},
      {"image-x.image", "image/", "?", "x", true},
      {"invite.ics", "text/calendar; method=REPLY; charset=UTF-8", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", std::nullopt,
       false},
  };
  // Stops the test on a wrong count, because the loop indexes the attachments by the length of
  // `expected`.
  ASSERT_EQ(email.attachments->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& a = (*email.attachments)[i];
    SCOPED_TRACE(expected[i].filename);
    EXPECT_EQ(a.filename, expected[i].filename);
    EXPECT_EQ(a.mimeType, expected[i].mimeType);
    EXPECT_EQ(a.data, expected[i].data);
    EXPECT_EQ(a.contentID, expected[i].contentID);
    EXPECT_EQ(a.isInline, expected[i].isInline);
  }
}

TEST_F(MakeEmail, AnUnreadableAttachmentFailsWithItsReason) {
  struct Case {
    std::filesystem::path path;
    std::errc reason;
  };
  // The folder does exist, so this case needs more than a test for existence: it must be reported
  // as a directory.
  const std::vector<Case> cases = {{folder / "missing.pdf", std::errc::no_such_file_or_directory},
                                   {folder, std::errc::is_a_directory}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto outgoing = message();
    // A readable file comes first, so the failure of the second must discard the whole email and
    // name the second path.
    outgoing.attachments = {file("fine.txt", "ok"), c.path};
    try {
      makeEmail(outgoing, sender("Ann"));
      ADD_FAILURE() << "made an email";
    } catch (const AttachmentReadError& error) {
      EXPECT_EQ(error.file(), c.path);
      // Two error codes are equal only when value and category both match, so the error has to
      // carry a code of the generic category.
      EXPECT_EQ(error.code(), std::make_error_code(c.reason));
      EXPECT_NE(error.description().find("could not be read"), std::string::npos);
    }
  }
}

TEST_F(MakeEmail, ReplyHeadersOnlyWithInReplyTo) {
  auto outgoing = message();
  // A reference chain alone does not make a reply: without inReplyTo neither header is written.
  outgoing.references = {"<a@x>", "<b@x>"};
  auto email = makeEmail(outgoing, sender("Ann"));
  EXPECT_FALSE(email.additionalHeaders);
  auto bytes = serializeOnce(email, false).bytes;
  EXPECT_EQ(bytes.find("References:"), std::string::npos);
  EXPECT_EQ(bytes.find("In-Reply-To:"), std::string::npos);

  outgoing.inReplyTo = "<c@x>";
  email = makeEmail(outgoing, sender("Ann"));
  ASSERT_TRUE(email.additionalHeaders);
  // The answered message's id is appended to its chain, separated by spaces.
  EXPECT_EQ(*email.additionalHeaders,
            (std::map<std::string, std::string>{{"In-Reply-To", "<c@x>"}, {"References", "<a@x> <b@x> <c@x>"}}));
  // With an empty chain, References holds just the answered id, with no leading space.
  outgoing.references.clear();
  EXPECT_EQ(makeEmail(outgoing, sender("Ann")).additionalHeaders->at("References"), "<c@x>");
}

TEST_F(MakeEmail, DraftsKeepBccAndSubmissionsDoNot) {
  auto outgoing = message();
  outgoing.bcc.push_back({std::nullopt, "dan@example.org"});
  const auto submitted = serializeOnce(makeEmail(outgoing, sender("Ann")), false).bytes;
  EXPECT_EQ(submitted.find("Bcc:"), std::string::npos);
  // The address is searched for as well as the header, so a blind recipient showing up in any
  // other field fails too.
  EXPECT_EQ(submitted.find("carol@example.org"), std::string::npos);

  const auto draft = serializeOnce(makeEmail(outgoing, sender("Ann"), EmailPurpose::draft), false).bytes;
  // The leading CR LF ties the match to the start of a header line. Dan has no name and is written
  // as a bare address.
  EXPECT_NE(draft.find("\r\nBcc: Carol <carol@example.org>, dan@example.org\r\n"), std::string::npos) << draft;

  outgoing.bcc.clear();
  EXPECT_FALSE(makeEmail(outgoing, sender("Ann"), EmailPurpose::draft).additionalHeaders);
}

TEST_F(MakeEmail, OneMessageIDForEverySerialisation) {
  const auto email = makeEmail(message(), sender("Ann"));
  ASSERT_TRUE(email.messageID);
  EXPECT_EQ(email.messageID->domain, "example.org");
  const auto first = serializeOnce(email, false);
  const auto second = serializeOnce(email, false);
  EXPECT_EQ(first.messageId, email.messageID->description());
  // Both texts are compared with the first one's id. The dates are only counted, because two
  // serialisations may fall in different seconds.
  for (const auto& bytes : {first.bytes, second.bytes}) {
    EXPECT_EQ(occurrences(bytes, "\r\nMessage-Id: " + first.messageId + "\r\n"), 1u);
    EXPECT_EQ(occurrences(bytes, "\r\nDate: "), 1u);
  }
  EXPECT_NE(makeEmail(message(), sender("Ann")).messageID, email.messageID) << "each message gets its own";
}

}  // namespace
}  // namespace quenvale
