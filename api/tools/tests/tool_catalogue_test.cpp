// The tool catalogue as clients see it: order, titles, scopes, hints and schema shapes.

#include <gtest/gtest.h>

#include "api/server/api_server.hpp"
#include "api/tools/tool_catalogue.hpp"

namespace mailapi {
namespace {

using nlohmann::json;
using quenvale::APIScope;

// Pins what clients read from the tool catalogue, so that a change there has to be made here as
// well. The tests take the list from catalogue::definitions() and single entries from
// catalogue::definition(), then compare the JSON of the description and the scope stored beside
// it. The first test walks the whole list against a table in the same order; the others check
// chosen schemas, the wording and the lookup itself. They only read the one list the catalogue
// keeps, so they can run in any order.
TEST(ToolCatalogue, OrderTitlesScopesAndHints) {
  struct Row {
    const char* name;
    const char* title;
    APIScope scope;
    // A key into the hints map below, not the hints themselves.
    const char* hints;
  };
  // Row order is the expected catalogue order, since rows and list are compared index by index.
  // Scope and hint are independent: get_attachment needs only the read scope but is "create", as
  // its save argument can write a copy to disk, and the two update tools are "remove" because they
  // can overwrite or drop existing values.
  const Row rows[] = {
      {"list_accounts", "List accounts and mailboxes", APIScope::read, "read"},
      {"search_emails", "Search emails", APIScope::read, "read"},
      {"read_email", "Read an email", APIScope::read, "read"},
      {"get_attachment", "Open an attachment", APIScope::read, "create"},
      {"read_thread", "Read a conversation", APIScope::read, "read"},
      {"get_inbox_summary", "Inbox summary", APIScope::read, "read"},
      {"set_classification", "Set category or priority", APIScope::organize, "change"},
      {"list_events", "List calendar events", APIScope::calendarRead, "read"},
      {"find_free_slots", "Find free time", APIScope::calendarRead, "read"},
      {"create_event", "Add a calendar event", APIScope::calendarWrite, "create"},
      {"update_event", "Change a calendar event", APIScope::calendarWrite, "remove"},
      {"delete_event", "Delete a calendar event", APIScope::calendarDelete, "remove"},
      {"list_contacts", "List contacts", APIScope::contactsRead, "read"},
      {"get_contact", "Get a contact", APIScope::contactsRead, "read"},
      {"list_mail_correspondents", "People in the user's mail", APIScope::contactsRead, "read"},
      {"create_contact", "Add a contact", APIScope::contactsWrite, "create"},
      {"update_contact", "Edit a contact", APIScope::contactsWrite, "remove"},
      {"delete_contact", "Delete a contact", APIScope::contactsDelete, "remove"},
      {"find_duplicates", "Find duplicate emails", APIScope::read, "read"},
      {"clean_duplicates", "Clean up duplicate emails", APIScope::delete_, "remove"},
      {"mark_emails", "Mark emails", APIScope::organize, "change"},
      {"move_emails", "Move emails", APIScope::organize, "change"},
      {"trash_emails", "Move emails to Trash", APIScope::delete_, "remove"},
      {"list_signatures", "List signatures", APIScope::read, "read"},
      {"create_draft", "Create a draft", APIScope::draft, "create"},
      {"send_email", "Send an email", APIScope::send, "send"},
  };
  // Annotations are compared as whole objects, so an extra hint fails just as a missing one does.
  // A "read" tool must therefore not carry destructiveHint or idempotentHint at all.
  const std::map<std::string, json> hints = {
      {"read", {{"readOnlyHint", true}, {"openWorldHint", false}}},
      {"create",
       {{"destructiveHint", false}, {"idempotentHint", false}, {"openWorldHint", false}, {"readOnlyHint", false}}},
      {"change",
       {{"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}, {"readOnlyHint", false}}},
      {"remove",
       {{"destructiveHint", true}, {"idempotentHint", true}, {"openWorldHint", false}, {"readOnlyHint", false}}},
      {"send",
       {{"destructiveHint", false}, {"idempotentHint", false}, {"openWorldHint", true}, {"readOnlyHint", false}}},
  };
  const auto& list = catalogue::definitions();
  // Has to stop the test on a mismatch: the loop indexes rows by the list's length, and a longer
  // list would read past the table. A new tool needs both a row and a new count.
  ASSERT_EQ(list.size(), 26u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A const reference into the catalogue, on which operator[] never inserts a missing key, so
    // these reads can't alter the entry or the size checked at the end.
    const auto& tool = list[i].description;
    EXPECT_EQ(tool["name"], rows[i].name) << i;
    EXPECT_EQ(tool["title"], rows[i].title) << rows[i].name;
    EXPECT_EQ(list[i].scope, rows[i].scope) << rows[i].name;
    EXPECT_EQ(tool["annotations"], hints.at(rows[i].hints)) << rows[i].name;
    EXPECT_FALSE(tool["description"].get<std::string>().empty()) << rows[i].name;
    const auto& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object") << rows[i].name;
    ASSERT_TRUE(schema["properties"].is_object()) << rows[i].name;
    // Every required argument is declared, and every declared argument has a known type.
    for (const auto& required : schema.value("required", json::array()))
      EXPECT_TRUE(schema["properties"].contains(required.get<std::string>())) << rows[i].name << " " << required;
    // Only the top level of the arguments is walked; the schemas of list items are checked in
    // SchemaShapes.
    for (const auto& [argument, argumentSchema] : schema["properties"].items()) {
      const std::string type = argumentSchema["type"];
      EXPECT_TRUE(type == "string" || type == "integer" || type == "boolean" || type == "array")
          << rows[i].name << "." << argument;
      if (type == "array") {
        EXPECT_TRUE(argumentSchema.contains("items")) << rows[i].name << "." << argument;
      }
    }
    // The five are name, title, description, inputSchema and annotations.
    EXPECT_EQ(tool.size(), 5u) << rows[i].name;  // no icons, output schema or metadata
  }
}

TEST(ToolCatalogue, SchemaShapes) {
  // Returns a copy of the schema, so a key missing from it turns up as null and fails the
  // comparison without touching the catalogue. The tool name must exist, because the lookup result
  // is dereferenced unchecked.
  auto schema = [](const char* name) { return catalogue::definition(name)->description["inputSchema"]; };
  EXPECT_EQ(schema("list_accounts"), json::parse(R"({"type":"object","properties":{}})"));
  EXPECT_EQ(schema("list_signatures"), json::parse(R"({"type":"object","properties":{}})"));
  // The message's fourteen arguments and the confirmation value that lets confirm=true act.
  EXPECT_EQ(schema("send_email")["properties"].size(), 15u);
  // Each tool with a preview step takes the value back as plain text.
  for (const char* name : {"send_email", "clean_duplicates", "delete_event", "delete_contact"})
    EXPECT_EQ(schema(name)["properties"]["confirmation"]["type"], "string") << name;
  EXPECT_EQ(schema("send_email")["required"], json::parse(R"(["to","subject","body"])"));
  // Two fewer than send_email: a draft has neither confirm nor confirmation.
  EXPECT_EQ(schema("create_draft")["properties"].size(), 13u);
  // Unlike sending, saving a draft doesn't require "to".
  EXPECT_EQ(schema("create_draft")["required"], json::parse(R"(["subject","body"])"));
  EXPECT_EQ(schema("create_draft")["properties"]["files"]["items"]["required"],
            json::parse(R"(["filename","content_base64"])"));
  EXPECT_EQ(schema("clean_duplicates")["properties"]["groups"]["items"]["type"], "string");
  EXPECT_EQ(schema("trash_emails")["properties"]["ids"]["items"]["type"], "integer");
  // An empty description leaves the key out instead of storing an empty string.
  EXPECT_FALSE(schema("trash_emails")["properties"]["ids"].contains("description"));
  // The tool needs a name, a company or an email, a choice that a plain list of required names
  // can't express, so the key is absent.
  EXPECT_FALSE(schema("create_contact").contains("required"));
  // Contacts and events are identified by strings, whereas messages and attachments have integer
  // ids.
  for (const char* name : {"update_contact", "delete_contact", "get_contact", "update_event", "delete_event"}) {
    EXPECT_EQ(schema(name)["required"], json::parse(R"(["id"])")) << name;
    EXPECT_EQ(schema(name)["properties"]["id"]["type"], "string") << name;
  }
  EXPECT_EQ(schema("create_event")["required"], json::parse(R"(["title","start"])"));
  EXPECT_EQ(schema("read_email")["properties"]["id"]["type"], "integer");
  // The catalogue builds this text from a label and a shared ending; the exact comparison covers
  // the join for both a plain and an "add" argument.
  EXPECT_EQ(schema("create_contact")["properties"]["emails"]["description"],
            "Email addresses: strings, or objects with label (home, work, mobile\u2026) and value.");
  EXPECT_EQ(schema("update_contact")["properties"]["add_phones"]["description"],
            "Phone numbers to add: strings, or objects with label (home, work, mobile\u2026) and value.");
  EXPECT_EQ(schema("search_emails")["properties"]["mailbox"]["enum"].size(), 11u);
  EXPECT_EQ(schema("send_email")["properties"]["reply_to_id"]["description"],
            "Message this replies to (threads it and marks the original answered).");
  // The same argument is worded by whether the message is sent: only sending mentions marking the
  // original as answered.
  EXPECT_EQ(schema("create_draft")["properties"]["reply_to_id"]["description"],
            "Message this replies to (threads the draft).");
}

TEST(ToolCatalogue, TextsNameWhatThisComputerUses) {
  // Read by a model that then tells the user where their data lives: no place or program of
  // another system.
  std::vector<std::pair<std::string, std::string>> texts = {{"instructions", APIServer::instructions()}};
  for (const auto& definition : catalogue::definitions()) {
    const auto& tool = definition.description;
    // The first half labels the text in a failure message: the tool's name here, and
    // "search_emails.limit" style for arguments.
    texts.emplace_back(tool["name"], tool["description"]);
    for (const auto& [argument, schema] : tool["inputSchema"]["properties"].items())
      texts.emplace_back(tool["name"].get<std::string>() + "." + argument, schema.value("description", ""));
  }
  // The search is case-sensitive and matches inside words, which is why "Mac" and "macOS" are both
  // listed: neither finds the other.
  for (const auto& [where, text] : texts)
    for (const char* foreign : {"Mac", "iCloud", "Apple", "Contacts app", "macOS"})
      EXPECT_EQ(text.find(foreign), std::string::npos) << where << " names " << foreign << ": " << text;
  EXPECT_NE(catalogue::definition("list_events")->description["description"].get<std::string>().find("this computer"),
            std::string::npos);
  EXPECT_NE(catalogue::definition("list_contacts")->description["description"].get<std::string>().find("address book"),
            std::string::npos);
}

TEST(ToolCatalogue, LookupIsExact) {
  EXPECT_NE(catalogue::definition("send_email"), nullptr);
  EXPECT_EQ(catalogue::definition("SEND_EMAIL"), nullptr);
  EXPECT_EQ(catalogue::definition("send_email "), nullptr);
  // Equal addresses show that the list is built once and shared, which the pointers handed out by
  // definition() rely on.
  EXPECT_EQ(&catalogue::definitions(), &catalogue::definitions());
}

TEST(ToolCatalogue, SearchDescriptionIsOneText) {
  // The literals are split at other places than in the catalogue, but only the joined text counts,
  // so a space lost at a line break on either side fails here.
  EXPECT_EQ(catalogue::definition("search_emails")->description["description"],
            "Search messages across all accounts, newest first. Pelwyn search syntax: words match subject, sender and "
            "body; \"exact phrase\"; -word excludes; from:velmor to:info subject:invoice is:unread is:read is:flagged "
            "has:attachment has:pdf|word|excel|powerpoint|image|zip filename:invoice after:2026-09-01 "
            "before:2026-10-01 (before is exclusive). Empty query = everything in the mailbox. Returns ids for "
            "read_email.");
}

}  // namespace
}  // namespace mailapi
