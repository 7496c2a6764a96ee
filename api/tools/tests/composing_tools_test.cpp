// create_draft and send_email through the tools/call handler: the answers, and the server-side
// confirmation of sending (a preview's one-time value, for exactly the previewed message and the
// client that asked, is the only way to send).

#include <gtest/gtest.h>

#include "api/server/api_routes.hpp"
#include "api/service/tests/service_store.hpp"
#include "api/tools/mcp_tools.hpp"
#include "core/support/regex.hpp"

namespace mailapi::testing {
namespace {

using nlohmann::json;

// Drives send_email, create_draft and clean_duplicates through handleToolCall, with the store,
// service and engine of ServiceStore behind them. The acting tools are called twice: a first call
// answers with a preview, valueIn() takes the confirmation value out of its text, and a second
// call hands that value back. The gate reads its time from `now`, so a test ages a value by adding
// to that field. What was really done is read from the engine's lists, the service and the audit
// log, not only from the answer text.
class ComposingToolsTest : public ::testing::Test, public ServiceStore {
 protected:
  // Members are initialised in this order, and each needs the ones above it: the gate's clock
  // reads `now`, the tools take the gate, and the context takes the tools' tool set. The clock
  // captures `this`, so it sees each later change of `now`.
  std::chrono::steady_clock::time_point now{};
  std::shared_ptr<ConfirmationGate> gate = std::make_shared<ConfirmationGate>([this] { return now; });
  MCPTools tools{service, gate};
  ToolCallContext context{store, std::make_shared<const ToolSet>(tools.toolSet()),
                          std::make_shared<AuditRecorder>(store)};
  /// The newest audit entries, those still queued included.
  std::vector<quenvale::AuditEntry> auditLog(std::int64_t limit) {
    // The recorder queues its entries; without the flush the newest call could still be missing
    // from what the store returns.
    context.audit->flush();
    return store->auditLog(limit);
  }
  // Both clients hold the send scope, so when `other` presents the sender's value, the refusal
  // comes from the value and not from a scope it lacks.
  quenvale::APIClient sender =
      store->createAPIClient("Sender", {quenvale::APIScope::read, quenvale::APIScope::draft, quenvale::APIScope::send})
          .client;
  quenvale::APIClient other =
      store->createAPIClient("Other", {quenvale::APIScope::read, quenvale::APIScope::send}).client;

  json call(const std::string& name, const json& arguments, const quenvale::APIClient& client) {
    MCPHTTPRequest request;
    // The handler learns who is calling from this header alone, as the id in decimal; it is what
    // ties a preview and its confirmation to one client.
    request.headers[clientIdHeader] = std::to_string(*client.id);
    return await(handleToolCall(context, name, arguments, request));
  }
  std::string answer(const std::string& name, const json& arguments, const quenvale::APIClient& client) {
    const auto result = call(name, arguments, client);
    EXPECT_FALSE(result.value("isError", false)) << result.dump();
    return result["content"][0]["text"];
  }
  /// The confirmation value a preview hands out.
  static std::string valueIn(const std::string& text) {
    // Matches 32 lower-case hex digits between quotes, the form in which the answer's first line
    // tells the client to pass the value. Group 1 is the bare value.
    static const quenvale::Regex pattern("confirmation=\"([0-9a-f]{32})\"");
    const auto match = pattern.firstMatch(text);
    EXPECT_TRUE(match) << text;
    // Without a match the expectation above has already failed the test; the empty string avoids
    // reading a group that is not there.
    return match ? *match->groups[1] : std::string();
  }
};

// With the signature "none" the previewed body stays exactly "At noon?", so the expected JSON can
// be written out in full.
const json message = {{"to", "Zoe <zoe@y.org>"}, {"subject", "Lunch"}, {"body", "At noon?"}, {"signature", "none"}};

// The answer is one line of instructions, a line break, then the message as JSON. The test cuts at
// the first line break and checks the two halves separately.
TEST_F(ComposingToolsTest, PreviewNamesWhatWouldBeSentAndSendsNothing) {
  const auto text = answer("send_email", message, sender);
  const auto split = text.find('\n');
  ASSERT_NE(split, std::string::npos);
  EXPECT_TRUE(
      text.starts_with("Preview: nothing was sent. Show this to the user, then call again with the same "
                       "arguments and confirm=true once they agree. Pass confirmation=\""))
      << text;
  const auto preview = json::parse(text.substr(split + 1));
  // Parsed JSON is compared, so spacing and key order don't matter. The sender address is filled
  // in although the call names no account, and lists that were not given appear as empty arrays.
  EXPECT_EQ(preview, json::parse(R"({"attachments":[],"bcc":[],"body":"At noon?","cc":[],"from":"a@example.org",
                                     "subject":"Lunch","to":["Zoe <zoe@y.org>"]})"));
  EXPECT_TRUE(engine->sent.empty());
  EXPECT_TRUE(auditLog(1).front().succeeded);
  // The entry names the arguments in key order and leaves the body out.
  EXPECT_EQ(auditLog(1).front().detail,
            "preview, nothing done: signature=\"none\" subject=\"Lunch\" to=\"Zoe <zoe@y.org>\"");
}

TEST_F(ComposingToolsTest, OnlyTheIssuedValueForTheSameMessageAndClientSends) {
  json confirmed = message;
  confirmed["confirm"] = true;
  // A case builds its second call from the value just issued. The defaults describe a refused
  // call: same client, no time passed, nothing sent.
  struct Case {
    const char* name;
    std::function<json(const std::string& value)> arguments;
    bool otherClient = false;
    std::chrono::seconds later{0};
    bool sends = false;
  };
  // The two timed cases mark the edge of the lifetime: at 300 seconds the value is refused, at 299
  // it still sends.
  const Case cases[] = {
      {"confirm=true alone", [&](const std::string&) { return confirmed; }},
      {"value without confirm",
       [&](const std::string& v) {
         json a = message;
         a["confirmation"] = v;
         return a;
       }},
      {"value for another body",
       [&](const std::string& v) {
         json a = confirmed;
         a["body"] = "At one?";
         a["confirmation"] = v;
         return a;
       }},
      {"value with a recipient added",
       [&](const std::string& v) {
         json a = confirmed;
         a["bcc"] = "spy@y.org";
         a["confirmation"] = v;
         return a;
       }},
      {"value given to another client",
       [&](const std::string& v) {
         json a = confirmed;
         a["confirmation"] = v;
         return a;
       },
       true},
      {"value after it expired",
       [&](const std::string& v) {
         json a = confirmed;
         a["confirmation"] = v;
         return a;
       },
       false, std::chrono::minutes(5)},
      {"the exact message, in time",
       [&](const std::string& v) {
         json a = confirmed;
         a["confirmation"] = v;
         return a;
       },
       false, std::chrono::seconds(299), true},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so the size below counts only what this case sent.
    engine->sent.clear();
    // Each case starts with its own preview, so time added by earlier cases doesn't age its value.
    // The last case is issued at 300 s and used at 599 s, an age of 299 s.
    const auto value = valueIn(answer("send_email", message, sender));
    now += c.later;
    const auto text = answer("send_email", c.arguments(value), c.otherClient ? other : sender);
    EXPECT_EQ(engine->sent.size(), c.sends ? 1u : 0u) << c.name;
    if (c.sends) {
      EXPECT_EQ(text, "Sent from a@example.org to Zoe <zoe@y.org>. A copy is in Sent.") << c.name;
      // The log tells the send from its preview.
      EXPECT_FALSE(auditLog(1).front().detail.starts_with("preview")) << c.name;
      // The value is spent: the same call again is only a preview.
      json again = c.arguments(value);
      EXPECT_TRUE(answer("send_email", again, sender).starts_with("Preview: nothing was sent.")) << c.name;
      EXPECT_EQ(engine->sent.size(), 1u) << c.name;
    } else {
      // A refused confirmation answers with a new preview and a fresh value.
      EXPECT_TRUE(text.starts_with("Preview: nothing was sent.")) << c.name << ": " << text;
      // The refused value must not be handed out again: the new preview carries a different one.
      EXPECT_NE(valueIn(text), value) << c.name;
      EXPECT_TRUE(auditLog(1).front().detail.starts_with("preview, nothing done: ")) << c.name;
    }
  }
}

// Two refusals with different explanations: confirm without any value, and confirm with a value
// the gate does not hold. A client can tell from the text which of the two happened.
TEST_F(ComposingToolsTest, ConfirmTrueWithoutAValueSaysTheValueIsNeeded) {
  json confirmed = message;
  confirmed["confirm"] = true;
  EXPECT_NE(answer("send_email", confirmed, sender)
                .find("confirm=true acts only with the confirmation value of a preview, so nothing was done."),
            std::string::npos);
  // It has the length and alphabet of a real value but was not issued, so it gets past any check
  // of form and is refused by the lookup.
  confirmed["confirmation"] = std::string(32, 'a');
  EXPECT_NE(answer("send_email", confirmed, sender)
                .find("That confirmation value was used before, has expired or belongs to other arguments"),
            std::string::npos);
  EXPECT_TRUE(engine->sent.empty());
}

TEST_F(ComposingToolsTest, CreateDraftAnswers) {
  engine->draftUID = 3;
  EXPECT_EQ(answer("create_draft", {{"to", "zoe@y.org"}, {"subject", "S"}, {"body", "B"}}, sender),
            "Draft saved in Drafts of a@example.org. The user can review and send it in Pelwyn.");
  ASSERT_EQ(engine->drafts.size(), 1u);
  EXPECT_EQ(engine->drafts[0].subject, "S");

  // A single Base64 character carries only six bits, less than one byte, so the content can't be
  // decoded and the call fails.
  const auto failed =
      call("create_draft", {{"subject", "S"}, {"body", "B"}, {"files", {{{"filename", "a"}, {"content_base64", "a"}}}}},
           sender);
  EXPECT_EQ(failed["isError"], true);
  EXPECT_EQ(failed["content"][0]["text"], "Each file needs filename and content_base64 (Base64).");
  const auto noAddress = call("create_draft", {{"to", "zoe at y.org"}, {"subject", "S"}, {"body", "B"}}, sender);
  EXPECT_EQ(noAddress["content"][0]["text"], "`to` has no valid address.");
  // For a failed call the entry holds the arguments, an arrow and the error text; the body is
  // again left out.
  EXPECT_EQ(auditLog(1).front().detail, "subject=\"S\" to=\"zoe at y.org\" \u2192 `to` has no valid address.");
  // Still the one draft from the first call: neither failed call reached the engine.
  EXPECT_EQ(engine->drafts.size(), 1u);

  // As its schema says, a draft may wait for its recipients.
  EXPECT_EQ(answer("create_draft", {{"subject", "Later"}, {"body", "B"}}, sender),
            "Draft saved in Drafts of a@example.org. The user can review and send it in Pelwyn.");
  ASSERT_EQ(engine->drafts.size(), 2u);
  EXPECT_TRUE(engine->drafts[1].to.empty());
}

TEST_F(ComposingToolsTest, CleanDuplicatesActsOnlyWithItsPreviewsValue) {
  store->saveHeaders({header(4, "<copy@x>", EmailAddress("Ann", "ann@x.org"), "Project plan", 100, true)}, accountA,
                     inbox);
  const auto cleaner =
      store->createAPIClient("Cleaner", {quenvale::APIScope::read, quenvale::APIScope::delete_}).client;
  const auto list = json::parse(answer("find_duplicates", json::object(), cleaner));
  ASSERT_EQ(list.size(), 1u);
  // The inner braces make a one-element array, so the call names exactly one group by the id that
  // find_duplicates gave it.
  const json chosen = {{"groups", {list[0]["group"]}}};

  const auto preview = answer("clean_duplicates", chosen, cleaner);
  EXPECT_TRUE(
      preview.starts_with("Preview: 1 copies in 1 groups would move to the Trash. Ask the user, then call "
                          "again with confirm=true. Pass confirmation=\""))
      << preview;
  // With a single group in the store, the previewed groups equal the whole find_duplicates list.
  EXPECT_EQ(json::parse(preview.substr(preview.find('\n') + 1)), list);
  const auto value = valueIn(preview);

  json confirmed = chosen;
  confirmed["confirm"] = true;
  // confirm=true alone, or the value with all groups instead of the chosen one: a new preview.
  EXPECT_TRUE(answer("clean_duplicates", confirmed, cleaner).starts_with("Preview: "));
  // Without `groups` the arguments differ from the previewed ones, so the value doesn't fit. The
  // attempt also uses the value up, which is why a fresh one is fetched below.
  json everything = {{"confirm", true}, {"confirmation", value}};
  EXPECT_TRUE(answer("clean_duplicates", everything, cleaner).starts_with("Preview: "));
  // Asked of the service itself, to show that neither call moved a copy.
  EXPECT_EQ(service.duplicates(false).size(), 1u);

  const auto fresh = valueIn(answer("clean_duplicates", chosen, cleaner));
  confirmed["confirmation"] = fresh;
  EXPECT_EQ(answer("clean_duplicates", confirmed, cleaner), "Moved 1 duplicate copies to the Trash.");
  EXPECT_TRUE(service.duplicates(true).empty());
  // An empty choice previews nothing.
  EXPECT_TRUE(answer("clean_duplicates", {{"groups", json::array()}}, cleaner)
                  .starts_with("Preview: 0 copies in 0 groups would move to the Trash."));
}

}  // namespace
}  // namespace mailapi::testing
