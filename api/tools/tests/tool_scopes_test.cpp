// Every tool of the catalogue, called by a client holding each single scope in turn: a call is
// served only under the tool's own scope; every other one is refused before the tool runs, with
// the user's words for the missing permission, and the refusal is audited.

#include <gtest/gtest.h>

#include "api/server/tests/api_harness.hpp"
#include "api/service/tests/service_store.hpp"
#include "api/tools/mcp_tools.hpp"
#include "api/tools/tool_catalogue.hpp"
#include "core/calendars/local_calendar_backend.hpp"
#include "core/calendars/system_calendar_store.hpp"
#include "core/contacts/memory_contact_book.hpp"

namespace mailapi::testing {
namespace {

using quenvale::APIScope;

TEST(ToolScopes, EveryToolUnderEveryScope) {
  ServiceStore mail;
  // With a calendar store and a contact book, so that the calendar and contact tools served under
  // their scope really run.
  MCPTools tools(
      MailService(mail.store, mail.engine,
                  std::make_shared<quenvale::SystemCalendarStore>(
                      std::make_shared<quenvale::LocalCalendarBackend>(mail.folder.path() / "calendars.sqlite")),
                  std::make_shared<quenvale::MemoryContactBook>()));
  APIHarness harness({}, tools.toolSet(), mail.store);
  harness.startRunning();

  const APIScope scopes[] = {APIScope::read,          APIScope::organize,       APIScope::delete_,
                             APIScope::draft,         APIScope::send,           APIScope::calendarRead,
                             APIScope::calendarWrite, APIScope::calendarDelete, APIScope::contactsRead,
                             APIScope::contactsWrite, APIScope::contactsDelete};
  for (const APIScope scope : scopes) {
    const auto client = harness.db->createAPIClient("Only " + std::string(quenvale::rawValue(scope)), {scope});
    const std::string auth = "Authorization: Bearer " + client.token + "\r\n";
    for (const auto& definition : catalogue::definitions()) {
      const std::string tool = definition.name();
      const std::string label = tool + " under " + std::string(quenvale::rawValue(scope));
      // No arguments: a served call may fail on them, but it is never refused for its scope, and
      // nothing here can send or destroy (those tools only preview without a confirmation).
      const auto response = roundTrip(harness.port, harness.mcpRequest(APIHarness::toolCall(tool), auth));
      ASSERT_TRUE(response) << label;
      ASSERT_EQ(response->status, 200) << label;
      const auto result = nlohmann::json::parse(response->body)["result"];
      const std::string text = result["content"][0].value("text", "");
      const bool refused = text.starts_with("This client is not allowed to do this with " + tool + ".");
      const auto entry = harness.auditLog(1).front();
      EXPECT_EQ(entry.action, tool) << label;
      EXPECT_EQ(entry.clientId, client.client.id) << label;
      if (definition.scope == scope) {
        EXPECT_FALSE(refused) << label << ": " << text;
        EXPECT_FALSE(entry.detail.starts_with("denied")) << label;
      } else {
        EXPECT_TRUE(refused) << label << ": " << text;
        EXPECT_EQ(result["isError"], true) << label;
        EXPECT_EQ(entry.detail, "denied: needs " + std::string(quenvale::rawValue(definition.scope))) << label;
        EXPECT_FALSE(entry.succeeded) << label;
        EXPECT_NE(text.find("\u201c" + quenvale::localizedName(definition.scope) + "\u201d"), std::string::npos)
            << label << ": " << text;
      }
    }
  }
}

}  // namespace
}  // namespace mailapi::testing
