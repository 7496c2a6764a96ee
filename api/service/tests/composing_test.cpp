// Drafts and sending for tools, on a real store with a recording sync engine: recipients,
// bodies, signatures, forwards, attachments and their limit, the temporary folder of uploads,
// and what is saved or sent (nothing without confirmation).

#include <gtest/gtest.h>

#include <cstdlib>

#include "api/service/tests/service_store.hpp"

namespace mailapi::testing {
namespace {

using Composition = MailService::Composition;

// Gives the description of a ServiceError as it is and puts "other: " before the message of
// another exception, so a test can tell the service's own refusals from failures passed through.
// An empty string means that nothing was thrown. The ServiceError handler must stay first.
std::string errorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ServiceError& error) {
    return error.description();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "";
}

class ComposingTest : public ::testing::Test, public ServiceStore {
 protected:
  quenvale::testing::TempFolder temporary;  // the system temporary folder of these tests
  // Stays empty when TMPDIR wasn't set, so TearDown can unset it again instead of leaving an empty
  // value.
  std::optional<std::string> savedTMPDIR;

  void SetUp() override {
    // The value is copied into a string first, because setenv may invalidate what getenv returned.
    if (const char* old = std::getenv("TMPDIR")) savedTMPDIR = old;
    setenv("TMPDIR", temporary.path().c_str(), 1);
  }
  void TearDown() override {
    if (savedTMPDIR)
      setenv("TMPDIR", savedTMPDIR->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  /// The upload folders left in the temporary folder.
  std::size_t leftFolders() const {
    // Matched by prefix, so other temporary files don't count. Zero after a call means that its
    // uploads were cleaned up.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temporary.path()))
      if (entry.path().filename().string().starts_with("PelwynAI-")) ++count;
    return count;
  }
  // `false` withholds the confirmation: the message is put together and checked as for sending,
  // but nothing goes out.
  SendPreview preview(const Composition& c) { return await(service.sendEmail(c, false)); }
  // Returns the id the store gave; a composition names a signature by this number written as text.
  std::int64_t signature(const std::string& name, const std::string& html) {
    Signature s;
    s.name = name;
    s.html = html;
    return *store->saveSignature(s).id;
  }
};

TEST_F(ComposingTest, Recipients) {
  struct Case {
    const char* name;
    Composition composition;
    std::vector<std::string> to, cc, bcc;
  };
  const Case cases[] = {
      {"same address twice in to keeps the first",
       {"Ann <ann@x.org>, ANN@x.org; other <o@x.org>", {}, "S", "B"},
       {"Ann <ann@x.org>", "other <o@x.org>"},
       {},
       {}},
      {"an address in to is dropped from cc and bcc",
       {"x@y.org", "X Other <X@Y.org>, c@y.org", "S", "B", {}, {}, {.bcc = "c@y.org, d@y.org"}},
       {"x@y.org"},
       {"c@y.org"},
       {"d@y.org"}},
      {"invalid entries dropped", {"nobody, x@y.org", {}, "S", "B"}, {"x@y.org"}, {}, {}},
      {"a reply without to goes to the sender", {"", {}, "S", "B", {}, 0}, {"\"Bob, Jr.\" <bob@x.org>"}, {}, {}},
      {"reply all with to keeps to and adds the reply's cc",
       {"z@y.org", "c@y.org", "S", "B", {}, 0, {.replyAll = true}},
       {"z@y.org"},
       {"c@y.org", "cc@x.org"},
       {}},
      {"reply all without a reply changes nothing",
       {"z@y.org", {}, "S", "B", {}, {}, {.replyAll = true}},
       {"z@y.org"},
       {},
       {}},
  };
  for (auto c : cases) {
    // Rows that answer a message carry 0, and the id of the stored message is filled in here; that
    // is why the loop copies each row.
    if (c.composition.replyTo) c.composition.replyTo = reply;
    const auto p = preview(c.composition);
    EXPECT_EQ(p.to, c.to) << c.name;
    EXPECT_EQ(p.cc, c.cc) << c.name;
    EXPECT_EQ(p.bcc, c.bcc) << c.name;
    EXPECT_EQ(p.from, "a@example.org") << c.name;
  }
  EXPECT_TRUE(engine->sent.empty());
}

TEST_F(ComposingTest, MailNeedsARecipientAndADraftOnlyOneThatWasWritten) {
  // Text without a valid address and no text at all give the same error when sending. A draft
  // differs: an empty field is fine, but an entry that can't be used is refused, since saving
  // would silently lose it.
  const std::string noAddress = "`to` has no valid address.";
  EXPECT_EQ(errorOf([&] { preview({"nobody", {}, "S", "B"}); }), noAddress);
  EXPECT_EQ(errorOf([&] { preview({"", {}, "S", "B"}); }), noAddress);
  EXPECT_EQ(errorOf([&] { await(service.createDraft({"nobody", {}, "S", "B"})); }), noAddress);
  EXPECT_EQ(errorOf([&] { preview({"", {}, "S", "B", {}, {}, {.forwardId = plan}}); }), noAddress);
  EXPECT_TRUE(engine->drafts.empty());
  // A draft may wait for its recipients, a forward or a new message alike.
  await(service.createDraft({"", {}, "S", "B", {}, {}, {.forwardId = plan}}));
  // A field of spaces counts as empty, not as an invalid address.
  await(service.createDraft({" ", {}, "S", "B"}));
  ASSERT_EQ(engine->drafts.size(), 2u);
  EXPECT_TRUE(engine->drafts[0].to.empty());
  EXPECT_TRUE(engine->drafts[1].to.empty());
}

TEST_F(ComposingTest, FailuresBeforeAnythingIsSent) {
  const auto inline_ = signature("Logo", "<img src=\"cid:logo\">");
  struct Case {
    const char* name;
    Composition composition;
    std::string error;
  };
  // Inline images are found whatever the case of "cid", with spaces around the equals sign and
  // inside a style's url(). The last row forwards a message whose body isn't stored, so it must be
  // fetched, and the engine's error comes through with the "other: " prefix.
  const Case cases[] = {
      {"unknown reply", {"x@y.org", {}, "S", "B", {}, 987}, "Not found: message 987"},
      {"unknown forward", {"x@y.org", {}, "S", "B", {}, {}, {.forwardId = 988}}, "Not found: message 988"},
      {"cid image in html_body",
       {"x@y.org", {}, "S", "B", {}, {}, {.htmlBody = "<p><img SRC = 'CID:x'></p>"}},
       "html_body shows inline images (cid:), which can't be attached here. Use an image URL, or attach the image "
       "with attachment_ids or files."},
      {"cid in a style url",
       {"x@y.org", {}, "S", "B", {}, {}, {.htmlBody = "<p style=\"background: url( cid:x)\">"}},
       "html_body shows inline images (cid:), which can't be attached here. Use an image URL, or attach the image "
       "with attachment_ids or files."},
      {"cid image in the signature",
       {"x@y.org", {}, "S", "B", {}, {}, {.signature = std::to_string(inline_)}},
       "The signature \u201cLogo\u201d has inline images (cid:) that can't be added here. Choose another signature or "
       "\"none\", or save it as a draft from Pelwyn."},
      {"unknown attachment",
       {"x@y.org", {}, "S", "B", {}, {}, {.attachmentIds = {4321}}},
       "Not found: attachment 4321"},
      {"forwarded body cannot be loaded",
       {"x@y.org", {}, "S", "B", {}, {}, {.forwardId = invoice}},
       "other: The Internet connection appears to be offline."},
  };
  for (const auto& c : cases) {
    // Confirmed on purpose: had a check come too late, the message would stand in `sent`.
    EXPECT_EQ(errorOf([&] { await(service.sendEmail(c.composition, true)); }), c.error) << c.name;
  }
  EXPECT_TRUE(engine->sent.empty());
  // A body is plain text: "cid:" in it is never read as an image.
  EXPECT_NO_THROW(preview({"x@y.org", {}, "S", "<img src=cid:x>"}));
}

TEST_F(ComposingTest, BodiesSignatureAndForward) {
  const auto work = signature("Work", "<p>Ann &amp; Co</p>");
  // From here on, a message from this account that names no signature gets this one.
  store->setDefaultSignature(work, accountA);

  // No signature, no html_body, no forward: plain text only.
  await(service.sendEmail({"x@y.org", {}, "S", "a <b>", {}, {}, {.signature = " NONE "}}, true));
  ASSERT_EQ(engine->sent.size(), 1u);
  // "none" is recognised in capitals and with spaces around it, and it switches off the default
  // signature. With no HTML to carry, the mail has no HTML part.
  EXPECT_EQ(engine->sent[0].htmlBody, std::nullopt);

  // The default signature: the HTML part is the escaped body and the signature block, and the
  // preview shows no HTML because the caller gave none.
  auto p = await(service.sendEmail({"x@y.org", {}, "S", "a <b>\nc", {}, {}, {}}, true));
  // The plain-text body gets the signature too, turned from HTML into text, so &amp; becomes &.
  EXPECT_EQ(p.body, "a <b>\nc\n\nAnn & Co");
  EXPECT_EQ(p.signature, "Work");
  EXPECT_EQ(p.htmlBody, std::nullopt);
  // The plain body is escaped and its line ends become <br>, so "<b>" arrives as typed characters
  // and not as bold.
  EXPECT_EQ(engine->sent[1].htmlBody,
            "a &lt;b&gt;<br>c<br><br><div class=\"pelwyn-signature\"><p>Ann &amp; Co</p></div>");

  // html_body is used unchanged and the forward and the signature follow it, in that order.
  p = await(service.sendEmail(
      {"x@y.org", {}, "Fwd", "See below", {}, {}, {.htmlBody = "<html><b>See</b></html>", .forwardId = plan}}, false));
  // Start and end are compared apart, which leaves out the date that stands between them.
  EXPECT_TRUE(p.body.starts_with("See below\n\n---------- Forwarded message ----------\nFrom: Ann <ann@x.org>\nDate: "))
      << p.body;
  EXPECT_TRUE(
      p.body.ends_with("\nSubject: Project plan\nTo: Me <a@example.org>\n\nPlans for the caf\u00e9 budget."
                       "\n\nAnn & Co"))
      << p.body;
  ASSERT_TRUE(p.htmlBody);
  EXPECT_TRUE(
      p.htmlBody->starts_with("<html><b>See</b></html><br><br>---------- Forwarded message ----------<br>"
                              "From: Ann &lt;ann@x.org&gt;<br>"))
      << *p.htmlBody;
  EXPECT_TRUE(p.htmlBody->ends_with("budget.<br><br><div class=\"pelwyn-signature\"><p>Ann &amp; Co</p></div>"));
  EXPECT_EQ(p.forwarding, "Project plan");
  // A forward starts a conversation of its own and doesn't count as an answer to the forwarded
  // message.
  EXPECT_EQ(p.inReplyTo, std::nullopt);
  EXPECT_EQ(engine->sent.size(), 2u);  // a preview sends nothing
}

TEST_F(ComposingTest, ReplyThreadsAndChoosesTheAccount) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> accountId;
    std::optional<std::int64_t> replyTo;
    std::int64_t account;
  };
  // A second account with its own inbox and one message, so a reply can point away from the first
  // account.
  const auto second = addAccount("b@example.org", "Home", false);
  std::int64_t secondInbox = 0;
  store->dbWriter().write([&](Database& d) {
    secondInbox = *AppDatabase::saveMailboxes(
                       d, {Mailbox::make(std::nullopt, second, "INBOX", "INBOX", "/", MailboxRole::inbox)}, second)
                       .front()
                       .id;
  });
  store->saveHeaders({header(1, "<home@x>", EmailAddress("Kim", "kim@x.org"), "Dinner", 700, false)}, second,
                     secondInbox);
  const auto homeMessage = messageAt(secondInbox, 1);
  // The order of choice: an account given by the caller, then the account of the replied-to
  // message, then the first real one.
  const Case cases[] = {
      {"no hint: the first real account", {}, {}, accountA},
      {"the replied-to message's account", {}, homeMessage, second},
      {"a given account wins over the reply's", accountA, homeMessage, accountA},
  };
  for (const auto& c : cases) {
    await(service.sendEmail({"x@y.org", {}, "S", "B", c.accountId, c.replyTo}, true));
    EXPECT_EQ(engine->sent.back().accountId, c.account) << c.name;
  }
  // Another account than the one asked for would send where the user did not mean to.
  EXPECT_THROW(await(service.sendEmail({"x@y.org", {}, "S", "B", 5555, {}}, true)), ServiceError);
  await(service.sendEmail({"x@y.org", {}, "Re", "B", {}, reply}, true));
  const auto& m = engine->sent.back();
  EXPECT_EQ(m.inReplyTo, "<p2@x>");
  // The chain is the replied-to message's own references followed by its Message-ID, which is what
  // lets mail programs place the answer in the thread.
  auto references = store->message(reply)->referenceIds;
  references.push_back("<p2@x>");
  EXPECT_EQ(m.references, references);
  EXPECT_EQ(m.replyToMessageId, reply);
  EXPECT_EQ(m.subject, "Re");  // no prefix is added
}

TEST_F(ComposingTest, UploadsAndStoredAttachments) {
  // The check guards the rest of the test, which needs an ordinary attachment here and not the
  // inline logo.
  const auto pdf = store->attachments(invoice).front();
  ASSERT_FALSE(pdf.isInline);
  const auto pdfFile = folder.path() / "invoice.pdf";
  // The unnamed stream closes at the end of the statement, so all 1000 bytes are in the file
  // before it is used.
  std::ofstream(pdfFile) << std::string(1000, 'p');
  engine->attachmentFiles[*pdf.id] = pdfFile;
  // With the body stored, forwarding this message needs no fetch that could fail.
  store->saveBody(invoice, std::string("Please pay."), std::nullopt);

  // Given twice and also the forwarded message's: attached once; the inline logo is not.
  const MailService::Extras extras{.forwardId = invoice,
                                   .attachmentIds = {*pdf.id, *pdf.id},
                                   .files = {{"notes.txt", "one"}, {"notes.txt", "two"}, {"../../evil", "x"}}};
  const auto p = await(service.sendEmail({"x@y.org", {}, "S", "B", {}, {}, extras}, true));
  // Stored attachments come first, then the uploads in the order given. Two uploads of the same
  // name both stay, and "../../evil" is reduced to its last part.
  EXPECT_EQ(p.attachments, (std::vector<std::string>{"invoice.pdf", "notes.txt", "notes.txt", "evil"}));
  // One fetch for the message, although the same attachment is asked for three times.
  EXPECT_EQ(engine->ensured, std::vector<std::int64_t>{invoice});
  ASSERT_EQ(engine->sent.size(), 1u);
  const auto& files = engine->sent[0].attachments;
  // files[0] is the stored PDF, so the uploads start at 1. Each lies in a numbered subfolder of
  // one common folder, which keeps both names "notes.txt" without a collision.
  EXPECT_EQ(files[1].parent_path().filename(), "0");
  EXPECT_EQ(files[2].parent_path().filename(), "1");
  EXPECT_EQ(files[3].parent_path().parent_path(), files[1].parent_path().parent_path());
  // The engine records the contents while sending, because the uploads are gone by the time the
  // call returns.
  EXPECT_EQ(engine->sentFiles[0], (std::vector<std::string>{std::string(1000, 'p'), "one", "two", "x"}));
  EXPECT_EQ(leftFolders(), 0u);  // removed after sending

  // The limit counts downloaded and uploaded bytes together: exactly 25,000,000 passes.
  const auto justFits =
      MailService::Extras{.attachmentIds = {*pdf.id}, .files = {{"big", std::string(24'999'000, 'b')}}};
  EXPECT_NO_THROW(preview({"x@y.org", {}, "S", "B", {}, {}, justFits}));
  auto tooBig = justFits;
  // 24,999,000 and the 1000 of the PDF make exactly 25,000,000; this byte is the first one over.
  tooBig.files[0].data.push_back('b');
  EXPECT_EQ(errorOf([&] {
              await(service.sendEmail({"x@y.org", {}, "S", "B", {}, {}, tooBig}, true));
            }),
            "Attachments are over 25 MB together; most mail servers refuse that.");
  // Still the one message from before: the limit is checked ahead of sending, and the refusal
  // leaves no upload folder behind.
  EXPECT_EQ(engine->sent.size(), 1u);
  EXPECT_EQ(leftFolders(), 0u);

  // A failed submission still removes the uploads.
  engine->failSending = true;
  EXPECT_EQ(errorOf([&] {
              await(service.sendEmail({"x@y.org", {}, "S", "B", {}, {}, {.files = {{"a", "b"}}}}, true));
            }),
            "other: The SMTP server refused the message.");
  EXPECT_EQ(leftFolders(), 0u);
}

TEST_F(ComposingTest, DraftIdIsLearntFromThePulledDraftsMailbox) {
  // Without a Drafts mailbox in the store the answer names the account only.
  engine->draftUID = 7;
  auto saved = await(service.createDraft({"x@y.org", {}, "S", "B"}));
  // The draft is saved all the same; what is missing is a local mailbox in which to look up its
  // id.
  EXPECT_EQ(saved, (MailService::SavedDraft{"a@example.org", std::nullopt}));

  std::int64_t drafts = 0;
  store->dbWriter().write([&](Database& d) {
    drafts = *AppDatabase::saveMailboxes(
                  d, {Mailbox::make(std::nullopt, accountA, "Drafts", "Drafts", "/", MailboxRole::drafts)}, accountA)
                  .front()
                  .id;
  });
  // Plays the server's part: the pull brings in the header with UID 7, the one the engine reported
  // for the saved draft. The check inside makes sure that Drafts is the mailbox pulled.
  engine->onMailboxPull = [&](std::int64_t mailboxId) {
    EXPECT_EQ(mailboxId, drafts);
    store->saveHeaders({header(7, "<d@x>", EmailAddress("Me", "a@example.org"), "S", 700, true)}, accountA, drafts);
  };
  saved = await(service.createDraft({"x@y.org", {}, "S", "B", {}, {}, {.files = {{"a.txt", "a"}}}}));
  // The id is found by looking up that UID in Drafts after the pull; before it, the store has no
  // such message.
  EXPECT_EQ(saved.id, messageAt(drafts, 7));
  EXPECT_EQ(leftFolders(), 0u);

  // A UID the pull did not bring: no id.
  engine->draftUID = 8;
  saved = await(service.createDraft({"x@y.org", {}, "S", "B"}));
  // The pull still brings UID 7, but another message's id must not be given for UID 8. A missing
  // id isn't a failure, as the count of three saved drafts shows.
  EXPECT_EQ(saved.id, std::nullopt);
  EXPECT_EQ(engine->drafts.size(), 3u);
  EXPECT_TRUE(engine->sent.empty());
}

}  // namespace
}  // namespace mailapi::testing
