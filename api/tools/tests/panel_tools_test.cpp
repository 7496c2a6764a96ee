// The assistant panel's tools: which calls wait for the user, the approval card of a message, runs
// with their audit entries, UTC times in the user's zone, and HTML as plain text.

#include "api/tools/panel_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "api/service/tests/service_store.hpp"
#include "api/tools/tool_catalogue.hpp"

namespace mailapi::testing {
namespace {

// Bases are built before members, so `service` and `store` from ServiceStore already exist when
// `panel` is initialised from them. GoogleTest makes a new fixture for each TEST_F, so mail and
// audit entries from one test don't reach the next.
class PanelToolsTest : public ::testing::Test, public ServiceStore {
 protected:
  PanelTools panel{MCPTools(service), store};
};

TEST(PanelToolsStatic, WhichCallsWaitForTheUser) {
  struct Case {
    const char* tool;
    const char* arguments;
    bool waits;
  };
  // Only a JSON boolean true counts as a switch: `save` for get_attachment, `confirm` for the
  // tools that preview first. The text "true", the number 1 and null leave the call not waiting.
  // Tools such as create_draft wait whatever the arguments are, even when these are a list. A name
  // that isn't known waits too, so a tool missing from the rules is not run unasked. Text that
  // isn't JSON must not throw.
  const Case cases[] = {
      {"get_attachment", R"({"id":1,"save":true})", true},
      {"get_attachment", R"({"id":1,"save":false})", false},
      {"get_attachment", R"({"id":1})", false},
      {"get_attachment", R"({"id":1,"save":"true"})", false},
      {"send_email", R"({"to":"a@b.c"})", false},
      {"send_email", R"({"to":"a@b.c","confirm":true})", true},
      {"send_email", R"({"confirm":"true"})", false},
      {"send_email", R"({"confirm":1})", false},
      {"clean_duplicates", R"({"confirm":true})", true},
      {"delete_event", R"({"confirm":null})", false},
      {"delete_contact", R"({"confirm":true})", true},
      {"list_accounts", "{}", false},
      {"find_duplicates", "not json", false},
      {"create_draft", "{}", true},
      {"mark_emails", "[1,2]", true},
      {"no_such_tool", "{}", true},
  };
  for (const auto& c : cases) EXPECT_EQ(PanelTools::changes(c.tool, c.arguments), c.waits) << c.tool << c.arguments;

  // The twelve reading tools never wait, whatever they are given.
  int reading = 0;
  // With `confirm` true the tools that preview first wait and drop out of the count.
  // get_attachment looks at `save` instead, so it would pass as a thirteenth reading tool and is
  // left out by name.
  for (const auto& spec : PanelTools::specs())
    if (!PanelTools::changes(spec.name, R"({"confirm":true})") && spec.name != "get_attachment") ++reading;
  EXPECT_EQ(reading, 12);
}

TEST(PanelToolsStatic, SpecsTitlesAndSummaries) {
  const auto& specs = PanelTools::specs();
  // One spec per catalogue definition. A tool added to the catalogue must show up here as well,
  // and list_accounts has to stay first.
  ASSERT_EQ(specs.size(), catalogue::definitions().size());
  EXPECT_EQ(specs.front().name, "list_accounts");
  EXPECT_EQ(specs.front().title, "List accounts and mailboxes");
  for (const auto& spec : specs) {
    // The schema is held as text. Parsing throws on broken JSON, which fails the test.
    const auto schema = nlohmann::json::parse(spec.inputSchema);
    EXPECT_EQ(schema["type"], "object") << spec.name;
    // Looks for a quote directly followed by a slash, which is how a string value starting with an
    // unescaped slash would appear. Escaped, a backslash stands between the two.
    EXPECT_EQ(spec.inputSchema.find("\"/"), std::string::npos) << "slashes are escaped in " << spec.name;
  }
  EXPECT_EQ(PanelTools::title("search_emails"), "Search emails");
  EXPECT_EQ(PanelTools::title("no_such_tool"), "no_such_tool");
  // The summary comes from the arguments alone here: "anything" is no tool, yet the result equals
  // the audit detail of the same JSON. Approval card and audit log therefore describe a call in
  // the same words.
  EXPECT_EQ(PanelTools::summary("anything", R"({"ids":[1,2],"action":"read"})"),
            ToolSet::auditDetail(nlohmann::json::parse(R"({"ids":[1,2],"action":"read"})")));
  // Text that doesn't parse to an object is summarised like an empty object instead of throwing.
  EXPECT_EQ(PanelTools::summary("anything", "[not an object]"), ToolSet::auditDetail(nlohmann::json::object()));
}

TEST(PanelToolsStatic, UTCTimesInTheUsersZone) {
  const auto istanbul = *quenvale::TimeZone::named("Europe/Istanbul");
  const auto newYork = *quenvale::TimeZone::named("America/New_York");
  struct Case {
    const char* text;
    // A reference, so the zones declared above must outlive the table.
    const quenvale::TimeZone& zone;
    const char* expected;
  };
  // Only a full UTC time with seconds and Z is rewritten: 11:00Z becomes 14:00+03:00 in Istanbul,
  // and a fraction is dropped. The offset is the one valid on that day, so New York gets -05:00 in
  // January and -04:00 in July. A time with its own offset, one without seconds, an impossible day
  // or a fraction without digits stays as it is. Matching may start inside a longer number, as in
  // 12026. The date can move too: 23:30Z on 31 October is 02:30 on 1 November.
  const Case cases[] = {
      {"at 2026-10-30T11:00:00Z.", istanbul, "at 2026-10-30T14:00:00+03:00."},
      {"2026-10-30T11:00:00.123Z", istanbul, "2026-10-30T14:00:00+03:00"},
      {"2026-10-30T11:00:00+01:00 stays", istanbul, "2026-10-30T11:00:00+01:00 stays"},
      {"2026-10-30 and 2026-10-30T11:00Z stay", istanbul, "2026-10-30 and 2026-10-30T11:00Z stay"},
      {"winter 2026-01-15T17:30:00Z", newYork, "winter 2026-01-15T12:30:00-05:00"},
      {"summer 2026-07-15T17:30:00Z", newYork, "summer 2026-07-15T13:30:00-04:00"},
      {"2026-07-15T17:30:00Z", quenvale::TimeZone::utc(), "2026-07-15T17:30:00+00:00"},
      {"not a date 2026-02-30T10:00:00Z", istanbul, "not a date 2026-02-30T10:00:00Z"},
      {"2026-10-30T11:00:00.Z", istanbul, "2026-10-30T11:00:00.Z"},
      {"12026-10-30T11:00:00Z", istanbul, "12026-10-30T14:00:00+03:00"},
      {"[\"2026-10-30T11:00:00Z\",\"2026-10-31T23:30:00Z\"]", istanbul,
       "[\"2026-10-30T14:00:00+03:00\",\"2026-11-01T02:30:00+03:00\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(PanelTools::localTimes(c.text, c.zone), c.expected) << c.text;
}

TEST(PanelToolsStatic, HTMLAsPlainText) {
  struct Case {
    const char* html;
    const char* text;
  };
  // Entities are decoded once, so "&amp;lt;" ends as "&lt;" and not as "<"; unknown ones stay. A
  // script or style goes with its content only if it is closed, otherwise just the tag goes. Three
  // closed divs after "one" would give three line breaks, but runs are cut to two. A ">" inside a
  // quoted attribute doesn't end the tag. A "<" with a later ">" is taken for a tag, so "1 < 2 and
  // <>" leaves "1", while "a < b" survives.
  const Case cases[] = {
      {"a<br>b", "a\nb"},
      {"a<BR />b<br/>c", "a\nb\nc"},
      {"<p>x</p><p>y</p>", "x\ny"},
      {"&amp;lt;", "&lt;"},
      {"&nbsp;&lt;b&gt; &quot;q&quot; it&#39;s &eacute;", "<b> \"q\" it's &eacute;"},
      {"<SCRIPT>f()</SCRIPT>t", "t"},
      {"<style type=x>p{}</Style>t<script>a\nb</script>u", "tu"},
      {"<script>never closed <b>t</b>", "never closed t"},
      {"a\n\n\n\nb", "a\n\nb"},
      {"<div>one</div><div></div><div></div><div>two</div>", "one\n\ntwo"},
      {"  <h2>Title</h2>\n", "Title"},
      {"<a title=\"<br>\">x</a>", "x"},
      {"1 < 2 and <>", "1"},
      {"a < b", "a < b"},
  };
  for (const auto& c : cases) EXPECT_EQ(PanelTools::htmlToText(c.html), c.text) << c.html;

  // Many unclosed script openings cost one pass, not one scan per opening.
  std::string hostile;
  for (int i = 0; i < 20'000; ++i) hostile += "<script>";
  EXPECT_EQ(PanelTools::htmlToText(hostile), "");
  // And a million "<" with no ">" after them stay text, read once.
  EXPECT_EQ(PanelTools::htmlToText(std::string(1'000'000, '<')).size(), 1'000'000u);
}

TEST_F(PanelToolsTest, RunsAuditUnderThePanelsNameAndNeverThrow) {
  const auto listed = await(panel.run("list_accounts", "{}"));
  EXPECT_FALSE(listed.isError);
  EXPECT_NE(listed.text.find("a@example.org"), std::string::npos);
  // The newest entry comes first, so auditLog(1) gives the one for the call just made.
  auto entry = store->auditLog(1).front();
  EXPECT_EQ(entry.clientName, "AI panel");
  // The panel is not a registered API client, so its entries carry a name but no client id.
  EXPECT_FALSE(entry.clientId);
  EXPECT_EQ(entry.action, "list_accounts");
  EXPECT_TRUE(entry.succeeded);

  // A failure inside a tool comes back as an answer with `isError` set, not as an exception. The
  // log then joins the arguments and the error text with an arrow.
  const auto missing = await(panel.run("read_email", R"({"id":999999})"));
  EXPECT_TRUE(missing.isError);
  entry = store->auditLog(1).front();
  EXPECT_FALSE(entry.succeeded);
  EXPECT_EQ(entry.detail, ToolSet::auditDetail(nlohmann::json::parse(R"({"id":999999})")) + " \u2192 " + missing.text);

  // The limit lies well above the few entries written here. With a limit already reached, the size
  // would stay equal even if an entry were added.
  const auto before = store->auditLog(100).size();
  const auto unknown = await(panel.run("no_such_tool", "{}"));
  EXPECT_EQ(unknown, (PanelTools::Answer{"Unknown tool no_such_tool.", true}));
  EXPECT_EQ(store->auditLog(100).size(), before);

  // The panel needs no scope: a sending call previews like any other first call.
  const auto preview = await(panel.run("send_email", R"({"to":"x@example.net","subject":"Hi","body":"Text"})"));
  EXPECT_FALSE(preview.isError) << preview.text;
  EXPECT_TRUE(engine->sent.empty());
}

/// The uploaded-file folders in the temporary folder.
std::size_t uploadFolders() {
  // Folders left by earlier runs are counted as well, so a caller compares two counts instead of
  // expecting zero.
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    if (entry.path().filename().string().starts_with("PelwynAI-")) ++count;
  return count;
}

TEST_F(PanelToolsTest, SendPreviewLinesAndNothingSent) {
  const auto foldersBefore = uploadFolders();
  // `plan` is a message in the test store whose subject fills the "Replying to" line. No account
  // is named, so the preview has to find the sender itself.
  const auto lines = await(panel.sendPreview(nlohmann::json{
      {"to", "Ann <ann@example.net>, bob@example.net"},
      {"subject", "Plan"},
      {"body", "See you"},
      {"reply_to_id", plan},
      {"html_body", "<p>See <b>you</b></p>"},
      {"signature", "none"}}.dump()));
  std::vector<std::string> labels;
  for (const auto& line : lines) labels.push_back(line.label);
  // The order of the lines is part of the contract, and the checks below use it as index.
  // `signature` gets no line of its own.
  EXPECT_EQ(labels, (std::vector<std::string>{"From", "To", "Subject", "Replying to", "Text", "Formatted text"}));
  EXPECT_EQ(lines[0].value, "a@example.org");
  EXPECT_EQ(lines[1].value, "Ann <ann@example.net>, bob@example.net");
  EXPECT_EQ(lines[3].value, "Project plan");
  // The HTML body is shown as plain text, without its tags.
  EXPECT_EQ(lines[5].value, "See you");
  EXPECT_TRUE(engine->sent.empty());
  EXPECT_TRUE(engine->drafts.empty());

  const auto withFiles = await(panel.sendPreview(nlohmann::json{
      {"to", "c@example.net"},
      {"subject", "Files"},
      {"body", "Two"},
      {"cc", "d@example.net"},
      {"bcc", "e@example.net"},
      {"files",
       {{{"filename", "one.txt"}, {"content_base64", "b25l"}}, {{"filename", "two.txt"}, {"content_base64", "dHdv"}}}}}
                                                     .dump()));
  // Keyed by label, so this part doesn't depend on line order. A missing line reads as an empty
  // string and fails its comparison.
  std::map<std::string, std::string> byLabel;
  for (const auto& line : withFiles) byLabel[line.label] = line.value;
  EXPECT_EQ(byLabel["Cc"], "d@example.net");
  EXPECT_EQ(byLabel["Bcc"], "e@example.net");
  EXPECT_EQ(byLabel["Attachments"], "one.txt, two.txt");
  EXPECT_EQ(uploadFolders(), foldersBefore) << "the preview's files are removed";

  // Unlike run, sendPreview throws, so its caller has to catch. An unknown message to reply to and
  // a missing recipient both end this way.
  EXPECT_ANY_THROW(await(panel.sendPreview(R"({"to":"c@example.net","reply_to_id":999999})")));
  EXPECT_ANY_THROW(await(panel.sendPreview(R"({"subject":"no recipient","body":"b"})")));
  // What the call itself would refuse is refused before the user is asked.
  EXPECT_ANY_THROW(await(panel.sendPreview(R"({"to":"c@example.net","subject":"S","body":"B","cc":5})")));
}

}  // namespace
}  // namespace mailapi::testing
