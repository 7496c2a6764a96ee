// Tool calls through the handler to the mail service on a real store: answers, argument
// reading by JSON kind, errors and the audit entry of every call.

#include <gtest/gtest.h>

#include "api/server/api_routes.hpp"
#include "api/service/tests/service_store.hpp"
#include "api/tools/mcp_tools.hpp"
#include "core/support/unicode_text.hpp"

#include <cstdlib>
#include <functional>
#include <limits>

namespace mailapi::testing {
namespace {

using nlohmann::json;

// Sends tool calls through handleToolCall to a real store and compares the answer, the error text
// and the audit entry. call() runs a tool as `client`; answer() also expects success and returns
// the first text item. The two fixtures further down derive from this one and put a client with
// wider scopes in place of the reader. Kept answers, argument checks and the audit detail each
// have their own tests, many of them tables where a row is one call and its exact outcome.
class MCPToolsTest : public ::testing::Test, public ServiceStore {
 protected:
  MCPTools tools{service};
  // The context takes its tool set from `tools`, so `tools` has to be declared first; `store` and
  // `service` come from the base class and exist before either.
  ToolCallContext context{store, std::make_shared<const ToolSet>(tools.toolSet()),
                          std::make_shared<AuditRecorder>(store)};
  /// The newest audit entries, those still queued included.
  std::vector<quenvale::AuditEntry> auditLog(std::int64_t limit) {
    // Recorded entries wait in a queue; reading the store without this flush could return the
    // entry of an earlier call.
    context.audit->flush();
    return store->auditLog(limit);
  }
  quenvale::APIClient client = store->createAPIClient("Reader", {quenvale::APIScope::read}).client;

  json call(const std::string& name, const json& arguments) {
    MCPHTTPRequest request;
    // `client` is read at each call, so a derived fixture only has to assign another client to
    // change who is asking.
    request.headers[clientIdHeader] = std::to_string(*client.id);
    return await(handleToolCall(context, name, arguments, request));
  }
  std::string answer(const std::string& name, const json& arguments) {
    // A result may leave isError out, which counts as success here.
    const auto result = call(name, arguments);
    EXPECT_FALSE(result.value("isError", false)) << result.dump();
    return result["content"][0]["text"];
  }
  quenvale::AuditEntry lastAudit() { return auditLog(1).front(); }
  // Gives the id of the message's place in the inbox, not of the message itself, because setSeen
  // is called with location ids. The optional is dereferenced without a check, so the row with uid
  // 1 must exist.
  std::int64_t planInInbox() {
    return *store->dbWriter().read([&](Database& d) {
      return d.fetchInt64("SELECT id FROM messageLocation WHERE mailboxId = ? AND uid = 1", {inbox});
    });
  }
};

TEST_F(MCPToolsTest, ListAccountsWithoutArguments) {
  const auto accounts = json::parse(answer("list_accounts", json::object()));
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0]["email"], "a@example.org");
  // On an ordinary account the key is absent rather than false, so a client has to test for its
  // presence.
  EXPECT_FALSE(accounts[0].contains("demo"));
  EXPECT_EQ(accounts[1]["demo"], true);
  const auto entry = lastAudit();
  EXPECT_EQ(entry.action, "list_accounts");
  // A call without arguments leaves the detail empty; the action and the client's name still
  // identify it.
  EXPECT_EQ(entry.detail, "");
  EXPECT_TRUE(entry.succeeded);
  EXPECT_EQ(entry.clientName, "Reader");
}

TEST_F(MCPToolsTest, ListAccountsAnswersWhatTheStoreHoldsAfterEveryChange) {
  // The answer is kept between writes: after each change it is the service's own fresh answer,
  // twice (the second from what was kept).
  const std::function<void()> changes[] = {
      [&] { store->setSeen(true, {planInInbox()}); },
      [&] { store->setSeen(false, {planInInbox()}); },
      [&] {
        store->saveHeaders({header(7, "<new@x>", EmailAddress("", "new@x.org"), "New", 700, false)}, accountA, inbox);
      },
      [&] {
        // This write goes straight to the database, past the store's own methods for changing
        // mail, and the kept answer must notice it as well.
        store->dbWriter().write([&](Database& d) {
          AppDatabase::saveMailboxes(d,
                                     {Mailbox::make(std::nullopt, demo, "INBOX", "INBOX", "/", MailboxRole::inbox),
                                      Mailbox::make(std::nullopt, demo, "Receipts", "Receipts", "/", std::nullopt)},
                                     demo);
        });
      },
  };
  // Fills the kept answer before the first change, so that a stale one could show up.
  std::string before = answer("list_accounts", json::object());
  EXPECT_EQ(json::parse(before), json(service.accounts()));
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    changes[i]();
    const std::string after = answer("list_accounts", json::object());
    // Proves that the change is visible in the answer at all; otherwise the comparison with the
    // service would also pass for an answer that was never renewed.
    EXPECT_NE(after, before) << "change " << i;
    EXPECT_EQ(json::parse(after), json(service.accounts())) << "change " << i;
    // Compared as text, so the kept answer must match the fresh one to the byte.
    EXPECT_EQ(answer("list_accounts", json::object()), after) << "again, change " << i;
    before = after;
  }
}

TEST_F(MCPToolsTest, KeptAnswersShowARenameCommittedByAnotherConnectionOrProcessAtOnce) {
  // The settings of a second copy of the app, or the SQLite shell, rename the account or the
  // signature between two calls: the second call shows the new name.
  quenvale::Signature signature;
  signature.name = "Work";
  signature.html = "Ann";
  const auto signatureId = *store->saveSignature(signature).id;
  // A second AppDatabase on the same folder, so its writes don't pass through `store`.
  auto other = AppDatabase::openShared(folder.path());
  const auto file = folder.path() / AppDatabase::fileName;
  const auto inShell = [&](const std::string& sql) {
    // -bail makes the shell stop at the first error and the timeout lets it wait up to ten seconds
    // for a lock, so a zero exit status means the statement ran. The SQL stands in double quotes
    // for the shell, which leaves single quotes free for values.
    const std::string command = "sqlite3 -bail -cmd '.timeout 10000' '" + file.string() + "' \"" + sql + "\"";
    return std::system(command.c_str()) == 0;
  };
  // A trial run that sets the address the account already has, so it changes nothing. If it fails,
  // the whole test is skipped, the part with the other connection included.
  if (!inShell("UPDATE account SET email = 'a@example.org' WHERE id = " + std::to_string(accountA)))
    GTEST_SKIP() << "no sqlite3 shell";
  struct Kept {
    const char* tool;
    const char* key;     ///< of the first item, which the rename changes
    std::string rename;  ///< the statement, with "?" for the new value
  };
  const Kept kept[] = {
      {"list_accounts", "email", "UPDATE account SET email = ? WHERE id = " + std::to_string(accountA)},
      {"list_signatures", "name", "UPDATE signature SET name = ? WHERE id = " + std::to_string(signatureId)},
  };
  // Both writers take the same statement with a "?" in it, and each puts the value in by its own
  // means.
  struct Writer {
    const char* name;
    std::function<void(const std::string& sql, const std::string& value)> write;
  };
  const Writer writers[] = {
      {"another connection",
       [&](const std::string& sql, const std::string& value) {
         // Here the value is bound to the placeholder by the database.
         other->dbWriter().write([&](Database& d) { d.execute(sql, {value}); });
       }},
      {"another process",
       [&](std::string sql, const std::string& value) {
         // The command line has no binding, so the placeholder is replaced by the quoted value.
         // `sql` is taken by value because it is edited. The new names contain no single quote,
         // which would end the literal early.
         sql.replace(sql.find('?'), 1, "'" + value + "'");
         // ASSERT_TRUE returns from the lambda only, not from the test; a failed write then also
         // shows in the comparison that follows it.
         ASSERT_TRUE(inShell(sql));
       }},
  };
  for (const auto& k : kept) {
    for (const auto& writer : writers) {
      SCOPED_TRACE(std::string(k.tool) + ", " + writer.name);
      const auto first = [&] { return json::parse(answer(k.tool, json::object()))[0][k.key]; };
      // The first call fetches the answer and the second takes it from what was kept. Only then
      // can the write show whether a kept answer is given up.
      const auto before = first();
      EXPECT_EQ(first(), before);  // now kept
      // The name contains the writer's, so the second writer really changes what the first one
      // left.
      const std::string renamed = std::string("renamed-by-") + writer.name + "@example.org";
      writer.write(k.rename, renamed);
      EXPECT_EQ(first(), renamed);
    }
  }
}

TEST_F(MCPToolsTest, SearchArgumentsAreReadByTheirKind) {
  struct Case {
    const char* name;
    json arguments;
    std::size_t items;
  };
  // Each row gives the number of messages expected from the same store. 2.0 counts as the integer
  // 2, and a null argument is treated as if it were not there, so that row finds as many as the
  // call without arguments.
  const Case cases[] = {
      {"default limit", json::object(), 5},
      {"limit 2", {{"limit", 2}}, 2},
      {"limit written with a fraction of zero", {{"limit", 2.0}}, 2},
      {"null is not given", {{"limit", nullptr}, {"category", nullptr}}, 5},
      {"category updates", {{"category", "updates"}}, 1},
      {"mailbox inbox", {{"mailbox", "inbox"}}, 4},
      {"conversations", {{"conversations", true}, {"mailbox", "inbox"}}, 3},
  };
  for (const auto& c : cases) {
    const auto items = json::parse(answer("search_emails", c.arguments));
    EXPECT_EQ(items.size(), c.items) << c.name;
  }
}

TEST_F(MCPToolsTest, ReadEmailNeedsAnIntegerId) {
  struct Case {
    json arguments;
    const char* error;
  };
  // A null id reads as missing, while a string or a real fraction is the wrong kind; 1.5 is
  // refused where a fraction of zero is accepted.
  const Case cases[] = {
      {{{"max_chars", 5}}, "`id` is required."},
      {{{"id", nullptr}, {"max_chars", 5}}, "`id` is required."},
      {{{"id", "12"}, {"max_chars", 5}}, "`id` must be an integer."},
      {{{"id", 1.5}}, "`id` must be an integer."},
  };
  for (const auto& c : cases) {
    const auto result = call("read_email", c.arguments);
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"][0]["text"], c.error) << c.arguments.dump();
    EXPECT_FALSE(lastAudit().succeeded);
    // The entry ends with an arrow and the very text the client was given, so the log explains a
    // failure without the answer.
    EXPECT_TRUE(lastAudit().detail.ends_with(std::string(" \u2192 ") + c.error)) << lastAudit().detail;
  }
  // Four characters of the body are returned and the cut is flagged, so a client can tell a short
  // message from a shortened one.
  const auto detail = json::parse(answer("read_email", {{"id", reply}, {"max_chars", 4}}));
  EXPECT_EQ(detail["body"], "Look");
  EXPECT_EQ(detail["bodyTruncated"], true);
  // The id has the right form, so this error comes from looking the message up and not from
  // reading the argument.
  const auto missing = call("read_email", {{"id", 987654}});
  EXPECT_EQ(missing["content"][0]["text"], "Not found: message 987654");
  EXPECT_EQ(lastAudit().detail, "id=987654 \u2192 Not found: message 987654");
}

TEST_F(MCPToolsTest, ReadThreadAndSummary) {
  // Asked by the id of the reply, the tool returns the whole conversation, with the message it
  // answers first.
  const auto thread = json::parse(answer("read_thread", {{"id", reply}}));
  ASSERT_EQ(thread.size(), 2u);
  EXPECT_EQ(thread[0]["id"], plan);
  const auto summary = json::parse(answer("get_inbox_summary", json::object()));
  // Counts the top-level keys, so adding or dropping a field of the summary fails here.
  EXPECT_EQ(summary.size(), 8u);
  EXPECT_EQ(summary["unreadInInboxes"], 2);
}

// Calls perform() directly, without the handler that would turn the error into a result, so the
// exception itself is caught. An exception of any other type would leave the test and fail it.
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
  // The numbers are padded to two digits so that alphabetical order is also numeric order, which
  // decides which keys fall among the first twenty.
  for (int i = 0; i < 25; ++i) many["k" + std::string(i < 10 ? "0" : "") + std::to_string(i)] = i;
  many["body"] = "secret";  // sorts first and is left out
  json ids = json::array();
  for (int i = 1; i <= 12; ++i) ids.push_back(i);
  struct Case {
    const char* name;
    json arguments;
    std::string detail;
  };
  // Details follow the object's key order, not the order in which a call was written: account_id
  // comes before limit and query. Strings stop at 80 characters, key names at 40 and id lists
  // after ten numbers. Nested objects, nulls and strings inside arrays shrink to an ellipsis, and
  // message texts and files are left out altogether.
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
      {"a confirmation value is said to be given",
       {{"confirm", true}, {"confirmation", "0123456789abcdef0123456789abcdef"}, {"to", "a@x.org"}},
       "confirm=true confirmation=(given) to=\"a@x.org\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToolSet::auditDetail(c.arguments), c.detail) << c.name;
  // 26 keys: the first 20 in order are looked at, body among them, so 19 are named.
  const auto detail = ToolSet::auditDetail(many);
  EXPECT_TRUE(detail.starts_with("k00=0 k01=1")) << detail;
  EXPECT_TRUE(detail.ends_with("k18=18")) << detail;
  json wide = json::object();
  for (int i = 0; i < 20; ++i) wide["k" + std::to_string(10 + i)] = std::string(60, 'v');
  const auto cut = ToolSet::auditDetail(wide);
  // 500 characters and the ellipsis. They are counted as characters because the ellipsis alone
  // takes three bytes in UTF-8.
  EXPECT_EQ(quenvale::unicode::characterCount(cut), 501u);
  EXPECT_TRUE(cut.ends_with("\u2026"));
}

}  // namespace
}  // namespace mailapi::testing

namespace mailapi::testing {
namespace {

class OrganisingTools : public MCPToolsTest {
 protected:
  // Puts a client with the organise and delete scopes in place of the reader, so the tests below
  // reach the tools' own checks and effects.
  void SetUp() override {
    client = store
                 ->createAPIClient(
                     "Organiser", {quenvale::APIScope::read, quenvale::APIScope::organize, quenvale::APIScope::delete_})
                 .client;
  }
  // The counterpart of answer(): it expects the call to fail and returns the error text.
  std::string failure(const std::string& name, const json& arguments) {
    const auto result = call(name, arguments);
    EXPECT_EQ(result["isError"], true);
    return result["content"][0]["text"];
  }
};

TEST_F(OrganisingTools, AnswersAndChecks) {
  // Valid ids alone are not enough: a call that would change nothing is refused.
  EXPECT_EQ(failure("set_classification", {{"ids", {plan}}}), "Give a category and/or a priority.");
  EXPECT_EQ(failure("set_classification", {{"priority", "low"}}), "`ids` is required.");
  // An empty list gets a different message from a missing one.
  EXPECT_EQ(failure("set_classification", {{"ids", json::array()}, {"priority", "low"}}),
            "`ids` must list message ids.");
  // Only the priority is given, so the category checked next must be left as it was.
  EXPECT_EQ(answer("set_classification", {{"ids", {plan}}, {"priority", "low"}}), "Updated 1 message(s).");
  EXPECT_EQ(store->classification(plan)->category, MailCategory::primary);

  // The action must match in lower case, while a colour is accepted in capitals and as "grey" for
  // gray.
  EXPECT_EQ(failure("mark_emails", {{"ids", {plan}}, {"action", "Read"}}),
            "`action` must be read, unread, flag or unflag.");
  EXPECT_EQ(answer("mark_emails", {{"ids", {invoice}}, {"action", "flag"}}), "Marked 1 message(s) flag.");
  EXPECT_EQ(store->locations(invoice)[0].flagColor, 0);  // red unless a colour is named
  EXPECT_EQ(answer("mark_emails", {{"ids", {invoice}}, {"action", "flag"}, {"color", "GREY"}}),
            "Marked 1 message(s) flag.");
  // The stored number is the colour's place in the list red, orange, yellow, green, blue, purple,
  // gray, counted from 0.
  EXPECT_EQ(store->locations(invoice)[0].flagColor, 6);

  EXPECT_EQ(failure("move_emails", {{"ids", {plan}}, {"to", "Archive"}}), "`to` must be archive, junk or inbox.");
  EXPECT_EQ(answer("move_emails", {{"ids", {plan, reply}}, {"to", "junk"}}), "Moved 2 message(s) to junk.");
  EXPECT_EQ(answer("trash_emails", {{"ids", {invoice}}}), "Moved 1 message(s) to Trash.");

  json many = json::array();
  // None of these ids exists, so the two calls below show the limit on the list's length by
  // itself.
  for (int i = 0; i < 501; ++i) many.push_back(100000 + i);  // no such messages
  EXPECT_EQ(failure("trash_emails", {{"ids", many}}), "`ids` lists 501 items; at most 500 are taken.");
  // Dropping one id leaves exactly 500, which is accepted. Ids that match nothing are no error;
  // they are simply not in the count.
  many.erase(many.size() - 1);
  EXPECT_EQ(answer("trash_emails", {{"ids", many}}), "Moved 0 message(s) to Trash.");
}

/// Every tool's arguments against its schema and what they mean, each refusal naming the
/// argument and why, before anything is read or changed.
class CheckedArguments : public MCPToolsTest {
 protected:
  // Grants all scopes there are, so that no case in these tests is refused for lack of permission
  // and the error has to come from the arguments.
  void SetUp() override {
    std::vector<quenvale::APIScope> all(std::begin(quenvale::allAPIScopes), std::end(quenvale::allAPIScopes));
    client = store->createAPIClient("Everything", all).client;
  }
};

TEST_F(CheckedArguments, EachToolRefusesWhatItsSchemaDoesNotAllow) {
  // Three of these texts are one character over their limits of 2000, 1000 and 64; the title is
  // far over its limit of 2000.
  const std::string longQuery(2001, 'q'), longTitle(200'000, 't'), longName(1001, 'n'), longDate(65, '2');
  // The length is given because a string built from a plain literal would end at the NUL and leave
  // just "a".
  const std::string nulAddress("a\0b@example.test", 16);
  json ids501 = json::array();
  // The ids start at 1 and are all in range, so the length of the list is the only thing wrong
  // with it.
  for (int i = 0; i < 501; ++i) ids501.push_back(i + 1);
  struct Case {
    const char* tool;
    json arguments;
    std::string error;
  };
  const std::string categories = "`category` must be primary, transactions, updates or promotions.";
  // An error names the argument by its path, such as `ids[1]` or `emails[0].value`, counting from
  // 0. A row has one thing wrong, so the expected text doesn't depend on which check runs first.
  // In the time rows an end equal to the start is refused just like an earlier one.
  const Case cases[] = {
      // Wrong kinds.
      {"read_email", {{"id", "abc"}}, "`id` must be an integer."},
      {"search_emails", {{"limit", "ten"}}, "`limit` must be an integer."},
      {"search_emails", {{"conversations", "yes"}}, "`conversations` must be true or false."},
      {"search_emails", {{"query", json::array({"a"})}}, "`query` must be a string."},
      {"get_attachment", {{"id", 1}, {"save", "true"}}, "`save` must be true or false."},
      {"mark_emails", {{"ids", {1, "x"}}, {"action", "read"}}, "`ids[1]` must be an integer."},
      {"trash_emails", {{"ids", "1,2"}}, "`ids` must be an array."},
      {"clean_duplicates", {{"groups", {1}}}, "`groups[0]` must be a string."},
      {"list_events", {{"from", 20261101}}, "`from` must be a string."},
      {"get_contact", {{"id", 1}}, "`id` must be a string."},
      {"create_contact", {{"emails", {5}}}, "`emails[0]` must be a string or an object."},
      {"create_contact", {{"emails", {{{"label", "work"}}}}}, "`emails[0].value` is required."},
      {"update_contact", {{"id", "1"}, {"remove_phones", {1}}}, "`remove_phones[0]` must be a string."},
      {"send_email",
       {{"to", "a@b.org"}, {"subject", "S"}, {"body", "B"}, {"confirm", "true"}},
       "`confirm` must be true or false."},
      {"create_draft",
       {{"subject", "S"}, {"body", "B"}, {"files", {{{"filename", "a"}}}}},
       "`files[0].content_base64` is required."},
      // Required arguments.
      {"read_email", json::object(), "`id` is required."},
      {"create_event", {{"start", "2026-11-04"}}, "`title` is required."},
      {"create_draft", {{"subject", "S"}}, "`body` is required."},
      {"send_email", {{"subject", "S"}, {"body", "B"}}, "`to` is required."},
      // Unknown values of enumerations.
      {"search_emails", {{"category", "spam"}}, categories},
      {"search_emails",
       {{"mailbox", "Inbox"}},
       "`mailbox` must be inbox, sent, drafts, archive, junk, trash, flagged, unread, today, attachments or all."},
      {"set_classification", {{"ids", {1}}, {"category", "spam"}}, categories},
      {"set_classification", {{"ids", {1}}, {"priority", "urgent"}}, "`priority` must be important, normal or low."},
      {"mark_emails",
       {{"ids", {1}}, {"action", "flag"}, {"color", "teal"}},
       "`color` must be red, orange, yellow, green, blue, purple or gray."},
      // Numbers out of their range.
      {"read_email", {{"id", -1}}, "`id` must be 1 or more."},
      {"read_email", {{"id", 1}, {"max_chars", -5}}, "`max_chars` must be 0 or more."},
      {"search_emails", {{"limit", 0}}, "`limit` must be between 1 and 200."},
      {"search_emails", {{"limit", 201}}, "`limit` must be between 1 and 200."},
      {"search_emails", {{"account_id", std::numeric_limits<std::uint64_t>::max()}}, "`account_id` is out of range."},
      {"find_duplicates", {{"limit", 1001}}, "`limit` must be between 1 and 1000."},
      {"find_free_slots", {{"minutes", -30}}, "`minutes` must be between 5 and 1440."},
      {"find_free_slots", {{"day_start_hour", 25}}, "`day_start_hour` must be between 0 and 23."},
      {"find_free_slots", {{"day_end_hour", 0}}, "`day_end_hour` must be between 1 and 24."},
      {"list_contacts", {{"offset", -5}}, "`offset` must be 0 or more."},
      {"list_mail_correspondents", {{"limit", 501}}, "`limit` must be between 1 and 500."},
      {"trash_emails", {{"ids", ids501}}, "`ids` lists 501 items; at most 500 are taken."},
      // Texts longer than they can mean.
      {"search_emails", {{"query", longQuery}}, "`query` is too long: at most 2000 characters."},
      // Text no mail holds, which the index's query language cannot read.
      {"search_emails", {{"query", std::string("in\0voice", 8)}}, "`query` can't hold a NUL character."},
      {"search_emails", {{"query", std::string("from:a\0b \"x", 11)}}, "`query` can't hold a NUL character."},
      {"create_event",
       {{"title", longTitle}, {"start", "2026-11-04"}},
       "`title` is too long: at most 2000 characters."},
      {"create_contact", {{"given_name", longName}}, "`given_name` is too long: at most 1000 characters."},
      {"list_events", {{"from", longDate}}, "`from` is too long: at most 64 characters."},
      {"create_contact", {{"emails", {longName}}}, "`emails[0]` is too long: at most 1000 characters."},
      // Arguments that do not fit together, and ids of nothing.
      {"list_events", {{"from", "2026-11-10"}, {"to", "2026-11-01"}}, "`to` must be after `from`."},
      {"find_free_slots",
       {{"from", "2026-11-10T12:00:00Z"}, {"to", "2026-11-10T12:00:00Z"}},
       "`to` must be after `from`."},
      {"find_free_slots",
       {{"day_start_hour", 18}, {"day_end_hour", 9}},
       "`day_end_hour` must be after `day_start_hour`."},
      {"create_event",
       {{"title", "T"}, {"start", "2026-11-04T10:00:00Z"}, {"end", "2026-11-04T09:00:00Z"}},
       "`end` must be after `start`."},
      {"update_event",
       {{"id", "e"}, {"start", "2026-11-04T10:00:00Z"}, {"end", "2026-11-04T09:00:00Z"}},
       "`end` must be after `start`."},
      {"search_emails", {{"mailbox_id", 987654}}, "Not found: mailbox 987654"},
      {"search_emails", {{"account_id", 987654}}, "Not found: account 987654"},
      {"create_draft", {{"subject", "S"}, {"body", "B"}, {"account_id", 987654}}, "Not found: account 987654"},
      // A NUL: an address that holds one is refused as it arrives (before any preview and its
      // confirmation value); another text's error shows all of it.
      {"create_draft", {{"to", nulAddress}, {"subject", "S"}, {"body", "B"}}, "`to` can't hold a NUL character."},
      {"send_email", {{"to", nulAddress}, {"subject", "S"}, {"body", "B"}}, "`to` can't hold a NUL character."},
      {"send_email",
       {{"to", "a@b.org"}, {"cc", nulAddress}, {"subject", "S"}, {"body", "B"}},
       "`cc` can't hold a NUL character."},
      {"create_draft",
       {{"to", "a@b.org"}, {"bcc", "c@d.org, " + nulAddress}, {"subject", "S"}, {"body", "B"}},
       "`bcc` can't hold a NUL character."},
      {"create_contact", {{"emails", {nulAddress}}}, "`emails` can't hold a NUL character."},
      {"update_contact",
       {{"id", "1"}, {"add_emails", {{{"label", "work"}, {"value", nulAddress}}}}},
       "`add_emails` can't hold a NUL character."},
      {"update_contact", {{"id", "1"}, {"remove_emails", {nulAddress}}}, "`remove_emails` can't hold a NUL character."},
      {"create_draft",
       {{"to", "a@b.org"}, {"subject", "S"}, {"body", "B"}, {"signature", std::string("a\0b", 3)}},
       "No signature named \u201ca\\0b\u201d. Use list_signatures, or \"none\"."},
  };
  for (const auto& c : cases) {
    // The limit has to stay above the number of entries this table produces; once it was reached,
    // the size would stop growing and the check after the call would fail.
    const auto before = auditLog(1000).size();
    const auto result = call(c.tool, c.arguments);
    // The printed arguments are cut to 200 characters because one case carries a title of 200,000.
    EXPECT_EQ(result.value("isError", false), true) << c.tool << " " << c.arguments.dump().substr(0, 200);
    EXPECT_EQ(result["content"][0].value("text", ""), c.error) << c.tool << " " << c.arguments.dump().substr(0, 200);
    // Refused calls are audited like any failed one.
    EXPECT_EQ(auditLog(1000).size(), before + 1) << c.tool;
  }
  // Several rows call create_draft, and none of them may have reached the engine before the
  // refusal.
  EXPECT_TRUE(engine->drafts.empty());
}

TEST_F(CheckedArguments, CallsThatFitTheirSchemaRun) {
  // At the bounds, and whole numbers written with a fraction.
  EXPECT_EQ(json::parse(answer("search_emails", {{"query", std::string(2000, 'q')}, {"limit", 200}})).size(), 0u);
  // Both ids exist and fit together, and 1.0 is taken as the limit 1, so exactly one message comes
  // back.
  EXPECT_EQ(
      json::parse(answer("search_emails", {{"limit", 1.0}, {"mailbox_id", inbox}, {"account_id", accountA}})).size(),
      1u);
  // The id is sent as a floating-point number with no fraction and still finds its message. A
  // `max_chars` of 0 is the lowest value allowed.
  EXPECT_EQ(json::parse(answer("read_email", {{"id", static_cast<double>(plan)}, {"max_chars", 0}}))["id"], plan);
  EXPECT_EQ(answer("mark_emails", {{"ids", {plan}}, {"action", "flag"}, {"color", "Grey"}}),
            "Marked 1 message(s) flag.");
}
}  // namespace
}  // namespace mailapi::testing
