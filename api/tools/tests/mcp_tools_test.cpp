// Tool calls through the handler to the mail service on a real store: answers, argument
// reading by JSON kind, errors and the audit entry of every call.

#include <gtest/gtest.h>

#include "api/server/api_routes.hpp"
#include "api/service/tests/service_store.hpp"
#include "api/tools/mcp_tools.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi::testing {
namespace {

using nlohmann::json;

class MCPToolsTest : public ::testing::Test, public ServiceStore {
 protected:
  MCPTools tools{service};
  ToolCallContext context{store, std::make_shared<const ToolSet>(tools.toolSet()),
                          std::make_shared<AuditRecorder>(store)};
  quenvale::APIClient client = store->createAPIClient("Reader", {quenvale::APIScope::read}).client;

  json call(const std::string& name, const json& arguments) {
    MCPHTTPRequest request;
    request.headers[clientIdHeader] = std::to_string(*client.id);
    return await(handleToolCall(context, name, arguments, request));
  }
  std::string answer(const std::string& name, const json& arguments) {
    const auto result = call(name, arguments);
    EXPECT_FALSE(result.value("isError", false)) << result.dump();
    return result["content"][0]["text"];
  }
  quenvale::AuditEntry lastAudit() { return store->auditLog(1).front(); }
};

TEST_F(MCPToolsTest, ListAccountsWithoutArguments) {
  const auto accounts = json::parse(answer("list_accounts", json::object()));
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["email"], "a@example.org");
  const auto entry = lastAudit();
  EXPECT_EQ(entry.action, "list_accounts");
  EXPECT_EQ(entry.detail, "");
  EXPECT_TRUE(entry.succeeded);
  EXPECT_EQ(entry.clientName, "Reader");
}

TEST_F(MCPToolsTest, SearchArgumentsAreReadByTheirKind) {
  struct Case {
    const char* name;
    json arguments;
    std::size_t items;
  };
  const Case cases[] = {
      {"default limit", json::object(), 5},
      {"limit 2", {{"limit", 2}}, 2},
      {"limit 0 asks for 1", {{"limit", 0}}, 1},
      {"limit as text is not given", {{"limit", "2"}}, 5},
      {"limit as a fraction is not given", {{"limit", 2.0}}, 5},
      {"category updates", {{"category", "updates"}}, 1},
      {"category in capitals is not given", {{"category", "Updates"}}, 5},
      {"mailbox inbox", {{"mailbox", "inbox"}}, 4},
      {"mailbox as number is not given", {{"mailbox", 3}}, 5},
      {"conversations as text is false", {{"conversations", "true"}, {"mailbox", "inbox"}}, 4},
      {"conversations", {{"conversations", true}, {"mailbox", "inbox"}}, 3},
  };
  for (const auto& c : cases) {
    const auto items = json::parse(answer("search_emails", c.arguments));
    EXPECT_EQ(items.size(), c.items) << c.name;
  }
}

TEST_F(MCPToolsTest, ReadEmailNeedsAnIntegerId) {
  for (const json& arguments : {json{{"max_chars", 5}}, json{{"id", "12"}, {"max_chars", 5}},
                                json{{"id", nullptr}, {"max_chars", 5}}, json{{"id", 1.0}, {"max_chars", 5}}}) {
    const auto result = call("read_email", arguments);
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"][0]["text"], "`id` is required.");
    EXPECT_FALSE(lastAudit().succeeded);
    EXPECT_TRUE(lastAudit().detail.ends_with(" \u2192 `id` is required.")) << lastAudit().detail;
  }
  const auto detail = json::parse(answer("read_email", {{"id", reply}, {"max_chars", 4}}));
  EXPECT_EQ(detail["body"], "Look");
  EXPECT_EQ(detail["bodyTruncated"], true);
  const auto missing = call("read_email", {{"id", 987654}});
  EXPECT_EQ(missing["content"][0]["text"], "Not found: message 987654");
  EXPECT_EQ(lastAudit().detail, "id=987654 \u2192 Not found: message 987654");
}

TEST_F(MCPToolsTest, ReadThreadAndSummary) {
  const auto thread = json::parse(answer("read_thread", {{"id", reply}}));
  ASSERT_EQ(thread.size(), 2u);
  EXPECT_EQ(thread[0]["id"], plan);
  const auto summary = json::parse(answer("get_inbox_summary", json::object()));
  EXPECT_EQ(summary.size(), 8u);
  EXPECT_EQ(summary["unreadInInboxes"], 2);
}

TEST_F(MCPToolsTest, ADispatchWithoutTheToolFailsAsUnknown) {
  try {
    await(tools.perform("no_such_tool", json::object()));
    ADD_FAILURE() << "no error";
  } catch (const ServiceError& error) {
    EXPECT_EQ(error.description(), "Unknown tool no_such_tool.");
  }
}

TEST(AuditDetail, Table) {
  json many = json::object();
  for (int i = 0; i < 25; ++i) many["k" + std::string(i < 10 ? "0" : "") + std::to_string(i)] = i;
  many["body"] = "secret";  // sorts first and is left out
  json ids = json::array();
  for (int i = 1; i <= 12; ++i) ids.push_back(i);
  struct Case {
    const char* name;
    json arguments;
    std::string detail;
  };
  const Case cases[] = {
      {"example",
       {{"query", "invoice"}, {"limit", 5}, {"account_id", 2}, {"body", "Hello"}},
       "account_id=2 limit=5 query=\"invoice\""},
      {"texts cut to 80", {{"subject", std::string(200, 's')}}, "subject=\"" + std::string(80, 's') + "\""},
      {"long id lists", {{"ids", ids}}, "ids=[1,2,3,4,5,6,7,8,9,10,\u2026]"},
      {"other array elements", {{"groups", {"a", 1, nullptr}}}, "groups=[\u2026,1,\u2026]"},
      {"numbers", {{"a", 2.5}, {"b", 3.0}, {"c", -7}, {"d", true}}, "a=2.5 b=3.0 c=-7 d=true"},
      {"objects and null", {{"o", {{"x", 1}}}, {"n", nullptr}}, "n=\u2026 o={\u2026}"},
      {"hidden keys", {{"html_body", "<b>"}, {"files", json::array()}, {"notes", "n"}}, ""},
      {"long keys", {{std::string(50, 'k'), 1}}, std::string(40, 'k') + "=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToolSet::auditDetail(c.arguments), c.detail) << c.name;
  // 26 keys: the first 20 in order are looked at, body among them, so 19 are named.
  const auto detail = ToolSet::auditDetail(many);
  EXPECT_TRUE(detail.starts_with("k00=0 k01=1")) << detail;
  EXPECT_TRUE(detail.ends_with("k18=18")) << detail;
  json wide = json::object();
  for (int i = 0; i < 20; ++i) wide["k" + std::to_string(10 + i)] = std::string(60, 'v');
  const auto cut = ToolSet::auditDetail(wide);
  EXPECT_EQ(quenvale::unicode::characterCount(cut), 501u);
  EXPECT_TRUE(cut.ends_with("\u2026"));
}

}  // namespace
}  // namespace mailapi::testing

namespace mailapi::testing {
namespace {

class OrganisingTools : public MCPToolsTest {
 protected:
  void SetUp() override {
    client = store
                 ->createAPIClient(
                     "Organiser", {quenvale::APIScope::read, quenvale::APIScope::organize, quenvale::APIScope::delete_})
                 .client;
  }
  std::string failure(const std::string& name, const json& arguments) {
    const auto result = call(name, arguments);
    EXPECT_EQ(result["isError"], true);
    return result["content"][0]["text"];
  }
};

TEST_F(OrganisingTools, AnswersAndChecks) {
  EXPECT_EQ(failure("set_classification", {{"ids", {plan}}}), "Give a category and/or a priority.");
  EXPECT_EQ(failure("set_classification", {{"priority", "low"}}), "`ids` must list message ids.");
  EXPECT_EQ(answer("set_classification", {{"ids", {plan}}, {"category", "spam"}, {"priority", "low"}}),
            "Updated 1 message(s).");
  EXPECT_EQ(store->classification(plan)->category, MailCategory::primary);  // "spam" is no category

  EXPECT_EQ(failure("mark_emails", {{"ids", {plan}}, {"action", "Read"}}),
            "`action` must be read, unread, flag or unflag.");
  EXPECT_EQ(answer("mark_emails", {{"ids", {invoice, "x", 1.5, nullptr}}, {"action", "flag"}, {"color", "teal"}}),
            "Marked 1 message(s) flag.");
  EXPECT_EQ(store->locations(invoice)[0].flagColor, 0);  // an unknown colour flags red
  EXPECT_EQ(answer("mark_emails", {{"ids", {invoice}}, {"action", "flag"}, {"color", "GREY"}}),
            "Marked 1 message(s) flag.");
  EXPECT_EQ(store->locations(invoice)[0].flagColor, 6);

  EXPECT_EQ(failure("move_emails", {{"ids", {plan}}, {"to", "Archive"}}), "`to` must be archive, junk or inbox.");
  EXPECT_EQ(answer("move_emails", {{"ids", {plan, reply}}, {"to", "junk"}}), "Moved 2 message(s) to junk.");
  EXPECT_EQ(answer("trash_emails", {{"ids", {invoice}}}), "Moved 1 message(s) to Trash.");

  json many = json::array();
  for (int i = 0; i < 501; ++i) many.push_back(100000 + i);  // no such messages
  EXPECT_EQ(failure("trash_emails", {{"ids", many}}), "At most 500 messages per call.");
  many.erase(many.size() - 1);
  EXPECT_EQ(answer("trash_emails", {{"ids", many}}), "Moved 0 message(s) to Trash.");
  EXPECT_EQ(failure("trash_emails", {{"ids", "1,2"}}), "`ids` must list message ids.");
}

}  // namespace
}  // namespace mailapi::testing
