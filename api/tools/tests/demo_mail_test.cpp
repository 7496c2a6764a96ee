// The tools over the demo accounts of a first start: listed like the mail a search finds, their
// attachments readable, and nothing handed to the engine that would reach a server.

#include <gtest/gtest.h>

#include "api/service/demo_mail.hpp"
#include "api/service/tests/service_store.hpp"
#include "api/tools/mcp_tools.hpp"
#include "core/sample/sample_data.hpp"

namespace mailapi::testing {
namespace {

using nlohmann::json;

// Runs the tools over the accounts that SampleData builds, with a FakeEngine that records what it
// is asked to do. Searches, message bodies, attachments, marking and moving must work from the
// store and the demo files alone. Sending or drafting from a demo account must fail with its own
// message. The tools are called directly rather than through the tool-call handler, so errors
// arrive as exceptions, which failure() turns into text.
class DemoMail : public ::testing::Test {
 protected:
  // Declared before the store and the service, so the folders are destroyed after them.
  quenvale::testing::TempFolder folder;
  quenvale::testing::TempFolder downloads;
  std::shared_ptr<AppDatabase> store = AppDatabase::openShared(folder.path());
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  // Built in a lambda because the steps have an order: the engine gets its store and the sample
  // mail is written before the service is made. It relies on `store` and `engine` being declared
  // above.
  MailService service = [this] {
    engine->db = store;
    quenvale::SampleData::build(*store, std::chrono::system_clock::now());
    MailService made(store, engine);
    made.setDownloadsFolder(downloads.path());
    return made;
  }();
  MCPTools tools{service};

  std::string answer(const std::string& name, const json& arguments) {
    return await(tools.call(name, arguments, "client 1"))[0]["text"];
  }
  std::string failure(const std::string& name, const json& arguments) {
    try {
      await(tools.call(name, arguments, "client 1"));
    } catch (const std::exception& error) {
      return error.what();
    }
    // Reached only when the call did not throw. The test is marked failed and goes on with an
    // empty text.
    ADD_FAILURE() << name << " succeeded";
    return {};
  }
  /// The messages a search finds, newest first.
  json search(const json& arguments = json::object()) { return json::parse(answer("search_emails", arguments)); }
  std::int64_t messageWithAttachment(const std::string& filename) {
    // The loop returns in its first pass, so this is the first hit's id; the lines after it run
    // only when the search found nothing.
    for (const auto& item : search({{"limit", 200}, {"query", "filename:" + filename}})) return item["id"];
    ADD_FAILURE() << "no message with " << filename;
    return 0;
  }
};

TEST_F(DemoMail, AccountsAndSummaryListWhatSearchesFind) {
  const auto accounts = json::parse(answer("list_accounts", json::object()));
  ASSERT_EQ(accounts.size(), 2u);
  std::set<std::string> listed;
  for (const auto& account : accounts) {
    EXPECT_EQ(account["demo"], true) << account.dump();
    listed.insert(account["email"]);
  }
  // 200 is the highest limit search_emails takes, so the check covers as many messages as one call
  // can give.
  const auto found = search({{"limit", 200}});
  EXPECT_GE(found.size(), 10u);
  for (const auto& item : found) EXPECT_TRUE(listed.contains(item["account"])) << item.dump();

  const auto summary = json::parse(answer("get_inbox_summary", json::object()));
  ASSERT_EQ(summary["accounts"].size(), 2u);
  std::int64_t unread = 0;
  for (const auto& account : summary["accounts"]) {
    EXPECT_EQ(account["demo"], true);
    unread += account["unreadInInbox"].get<std::int64_t>();
  }
  // The total must be the sum of the accounts' own counts, so the demo accounts can't be left out
  // of one and counted in the other.
  EXPECT_EQ(unread, summary["unreadInInboxes"]);
}

TEST_F(DemoMail, AttachmentsAreReadableWithoutTheEngine) {
  const auto id = messageWithAttachment("Teklif_Q4_rev2.pdf");
  const auto message = json::parse(answer("read_email", {{"id", id}}));
  EXPECT_NE(message["body"].get<std::string>().find("Merhaba"), std::string::npos);
  ASSERT_EQ(message["attachments"].size(), 1u);
  const auto attachment = message["attachments"][0]["id"].get<std::int64_t>();

  const auto items = await(tools.call("get_attachment", {{"id", attachment}, {"save", true}}, "client 1"));
  // The first item is the metadata as JSON text, the second the text read out of the PDF.
  ASSERT_EQ(items.size(), 2u) << items.dump();
  const auto metadata = json::parse(items[0]["text"].get<std::string>());
  EXPECT_EQ(metadata["filename"], "Teklif_Q4_rev2.pdf");
  EXPECT_TRUE(std::filesystem::exists(downloads.path() / "Teklif_Q4_rev2.pdf"));
  const std::string text = items[1]["text"];
  // The extracted text names its own file and says it is demo mail, which shows that a readable
  // document was produced for this attachment.
  EXPECT_NE(text.find("Teklif_Q4_rev2.pdf"), std::string::npos) << text;
  EXPECT_NE(text.find("demo mail"), std::string::npos) << text;

  // A kind of file no text is read from is still there to save.
  const auto sketch = json::parse(answer("read_email", {{"id", messageWithAttachment("Pelwyn_ikonlar.sketch")}}));
  const auto icons =
      await(tools.call("get_attachment", {{"id", sketch["attachments"][0]["id"]}, {"save", true}}, "client 1"));
  EXPECT_NE(icons[0]["text"].get<std::string>().find("savedTo"), std::string::npos) << icons.dump();

  // Both counters stay at zero, although a body was read and two files were saved above.
  EXPECT_EQ(engine->loads, 0);
  EXPECT_EQ(engine->attachmentDownloads, 0);
}

TEST_F(DemoMail, NothingIsSentSavedOrQueuedForAServer) {
  const auto withFile = messageWithAttachment("Teklif_Q4_rev2.pdf");
  const auto found = search({{"limit", 200}});
  const std::int64_t first = found[0]["id"];
  // Marking and moving take effect for demo mail too, but leave no pending operation behind, which
  // is what the check after them looks at.
  EXPECT_EQ(answer("mark_emails", {{"ids", {first}}, {"action", "flag"}}), "Marked 1 message(s) flag.");
  EXPECT_EQ(answer("move_emails", {{"ids", {first}}, {"to", "archive"}}), "Moved 1 message(s) to archive.");
  EXPECT_TRUE(store->pendingOps().empty());

  const std::string demo = "is a demo account with sample mail and no mail server";
  EXPECT_NE(failure("create_draft", {{"subject", "Re"}, {"body", "B"}, {"reply_to_id", first}}).find(demo),
            std::string::npos);
  // The call carries no confirm, so the refusal comes in place of the preview and no confirmation
  // value is handed out for a message that can't be sent.
  const auto preview =
      failure("send_email", {{"to", "a@b.org"}, {"subject", "S"}, {"body", "B"}, {"reply_to_id", first}});
  EXPECT_NE(preview.find(demo), std::string::npos) << preview;
  // With no account of the user's own there is none to send from.
  EXPECT_EQ(failure("create_draft", {{"subject", "S"}, {"body", "B"}}), "No mail account to use.");

  // A real account may forward demo mail: its attachment is the demo file, not a download.
  auto real = Account::make(std::nullopt, "me@example.org", std::nullopt, "me@example.org", "", "imap.example.org", 993,
                            ConnectionSecurity::tls, "smtp.example.org", 465, ConnectionSecurity::tls,
                            AuthType::password, MailProvider::generic, at(t0), false);
  // (Written directly: adding an account of the user's own through the store ends the demo.)
  store->dbWriter().write([&](Database& d) { insertRecord(d, real); });
  const auto account = *real.id;
  // The forwarded message belongs to a demo account while `account_id` names the real one, so the
  // draft is allowed and the engine receives the file.
  EXPECT_NE(answer("create_draft",
                   {{"subject", "Fwd"}, {"body", "See below."}, {"account_id", account}, {"forward_id", withFile}})
                .find("Draft saved in Drafts of me@example.org."),
            std::string::npos);
  ASSERT_EQ(engine->drafts.size(), 1u);
  ASSERT_EQ(engine->drafts[0].attachments.size(), 1u);
  EXPECT_EQ(engine->drafts[0].attachments[0].filename(), "Teklif_Q4_rev2.pdf");
  EXPECT_TRUE(engine->ensured.empty());
  EXPECT_EQ(engine->attachmentDownloads, 0);
  EXPECT_TRUE(engine->sent.empty());
}

TEST(SimplePDF, IsWrittenInASCIIWithItsCharactersEscaped) {
  const auto pdf = simplePDF({"Teklif \u2014 bak\u0131m s\u00f6zle\u015fmesi", "(a) \\ b"});
  EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n"));
  EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
  // The cast matters: where char is signed, a byte above 0x7F is negative and would pass the
  // comparison.
  EXPECT_TRUE(std::all_of(pdf.begin(), pdf.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_NE(pdf.find("(Teklif \\227 bakim s\\366zlesmesi) Tj"), std::string::npos) << pdf;
  EXPECT_NE(pdf.find("(\\(a\\) \\\\ b) Tj"), std::string::npos) << pdf;
}

}  // namespace
}  // namespace mailapi::testing
