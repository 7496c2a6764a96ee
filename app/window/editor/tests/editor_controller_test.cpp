// The editor's controller against a stand-in page: what it sends, what it makes of the page's
// reports, its load flags, and the AI refine's states.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app/window/editor/editor_controller.hpp"

namespace kestovar::editor {
namespace {

using nlohmann::json;
using Style = quenvale::MailAssistant::RefineStyle;
using Kind = RefineState::Kind;

// One call as the controller made it: the script text and, apart from it, the values the script
// reads by name. Tests compare the two separately, so a value that had been pasted into the script
// text would show up as a different body.
struct Call {
  std::string body;
  json arguments;
};

// Records every call; answers each from `answers` by its body (or null), at once or when told.
class FakePage final : public EditorPage {
 public:
  // The call is recorded before `done` runs, and `done` runs before this returns. A refine whose
  // marking script has an answer here has therefore moved on to its next state by the time
  // `editor.refine()` comes back, and tests can check it without a main loop.
  void call(const std::string& body, json arguments, Done done) override {
    calls.push_back({body, arguments});
    auto found = answers.find(body);
    // Two kinds of nothing are told apart. A body with no entry in `answers` succeeds with JSON
    // null, while an entry that holds nullopt stands for a script that failed: `done` then gets no
    // value and the error text.
    std::optional<json> answer = found == answers.end() ? std::optional<json>(json()) : found->second;
    if (done) done(answer, answer ? std::string() : "TypeError: pelwynRoot is not a function");
  }
  // Taking the focus sticks: the page goes on reporting that it has the keyboard until a test
  // clears `focusHeld`.
  void focus() override {
    ++focused;
    focusHeld = true;
  }
  bool windowIsActive() const override { return active; }
  bool hasFocus() const override { return focusHeld; }

  int count(const std::string& body) const {
    // Compares the whole script text, so the closing semicolon and the argument names belong to
    // the match.
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.body == body; }));
  }
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.body);
    return out;
  }

  std::vector<Call> calls;
  // Keyed by the exact script text. An entry stays in force for later calls until the test
  // replaces it.
  std::map<std::string, std::optional<json>> answers;
  int focused = 0;
  bool active = false;
  bool focusHeld = false;
};

// A model's answer under the test's control.
struct Model {
  // The sink of the latest run. A new start overwrites it, so a test that wants to speak for an
  // earlier run has to copy it first.
  AnswerSink sink;
  // Rises when the returned starter is run, not when `start()` is called, so 0 means that no model
  // was asked even though an engine was chosen.
  int started = 0;
  int stopped = 0;
  // Filled in by the engine that `useEngine` sets up; a reply draft that calls `start()` itself
  // leaves it as it was.
  std::string prompt;
  StartAnswer start() {
    return [this](AnswerSink s) {
      sink = std::move(s);
      ++started;
      // Stopping just counts. The sink stays usable afterwards, which lets a test deliver the late
      // end of a run that was already stopped.
      return std::function<void()>([this] { ++stopped; });
    };
  }
};

// Gives each test a controller already attached to a `FakePage`, with its log lines captured. No
// AI service is set until a test calls `useEngine` or sets its own, and no page counts as loaded
// until a test reports content or a finished navigation.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    editor.log = [this](EditorController::LogLevel level, const std::string& line) {
      // The two vectors grow together, so a line and its level share an index.
      logs.push_back(line);
      levels.push_back(level);
    };
    editor.attach(&page);
  }

  // Installs both refine services: the one that supplies an engine and the one that records a
  // company the user allowed. `consent` and `note` are captured by value because the lambda runs
  // long after this method has returned.
  void useEngine(std::optional<std::string> consent = std::nullopt, std::optional<std::string> note = std::nullopt) {
    editor.setRefineServices({[this, consent, note]() -> std::variant<RefineEngine, std::string> {
                                RefineEngine engine;
                                engine.title = "Claude";
                                engine.note = note;
                                // Worked out anew at each request for an engine, so an answer
                                // given during a test counts for the next refine. Any recorded
                                // company lifts the question, which is enough while a test uses a
                                // single one.
                                engine.consentCompany = allowed.empty() ? consent : std::nullopt;
                                engine.ask = [this](std::string, std::string prompt) {
                                  model.prompt = prompt;
                                  return model.start();
                                };
                                return engine;
                              },
                              [this](const std::string& company) { allowed.push_back(company); }});
  }

  // Declared before `editor`, so it is destroyed after the controller that was given its address.
  FakePage page;
  EditorController editor;
  Model model;
  std::vector<std::string> logs;
  std::vector<EditorController::LogLevel> levels;
  std::vector<std::string> allowed;
};

TEST_F(ControllerTest, ANewControllerStartsEmpty) {
  EditorController fresh;
  EXPECT_EQ(fresh.state(), FormatState{});
  EXPECT_TRUE(fresh.editable());
  EXPECT_FALSE(fresh.isLoaded() || fresh.hasRead());
  EXPECT_EQ(fresh.refineState(), std::nullopt);
  EXPECT_EQ(fresh.lastReportedContent(), std::nullopt);
}

// The three refused calls are an unlisted command, a listed command with script added to its name,
// and a listed command with script added to its value. The count of two recorded calls shows that
// the refusals happen before anything reaches the page.
TEST_F(ControllerTest, CommandsReachThePageAsArgumentsAndOthersAreRefused) {
  EXPECT_TRUE(editor.exec("foreColor", "#FF0000"));
  EXPECT_TRUE(editor.exec("bold"));
  EXPECT_FALSE(editor.exec("insertHTML", "<img src=x onerror=alert(1)>"));
  EXPECT_FALSE(editor.exec("bold'); alert(1); ('"));
  EXPECT_FALSE(editor.exec("foreColor", "red\"); alert(1); (\""));
  ASSERT_EQ(page.calls.size(), 2u);
  EXPECT_EQ(page.calls[0].body, "pelwynExec(command, hasValue ? value : null);");
  EXPECT_EQ(page.calls[0].arguments, (json{{"command", "foreColor"}, {"value", "#FF0000"}, {"hasValue", true}}));
  // `hasValue` separates no value from an empty one: `value` is an empty string here, and the
  // script turns the pair into null.
  EXPECT_EQ(page.calls[1].arguments, (json{{"command", "bold"}, {"value", ""}, {"hasValue", false}}));
  // One focus for each accepted command; the refused ones leave the keyboard alone.
  EXPECT_EQ(page.focused, 2);
  editor.setBoldItalic(true, false);
  EXPECT_EQ(page.calls.back().arguments, (json{{"bold", true}, {"italic", false}}));
  editor.setFontSize(18);
  EXPECT_EQ(page.calls.back().arguments, (json{{"px", 18}}));
}

TEST_F(ControllerTest, StateReportsNotifyOnlyWhenTheyChangeSomething) {
  int changes = 0;
  editor.stateChanged.push_back([&] { ++changes; });
  editor.handleMessage("state", {{"bold", true}, {"size", "13.5px"}, {"color", "rgb(255, 0, 10)"}});
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(editor.state().bold);
  // The colour is kept as upper-case hex whatever form the page reports: 255, 0, 10 becomes FF,
  // 00, 0A.
  EXPECT_EQ(editor.state().color, "#FF000A");
  // The same state in other words. 13.5px and 14px count as one size and the hex digits' case does
  // not matter, so the listeners are not called a second time.
  editor.handleMessage("state", {{"bold", true}, {"size", "14px"}, {"color", "#ff000a"}});
  EXPECT_EQ(changes, 1);
  // A report that is not an object is dropped without an error.
  editor.handleMessage("state", json::array({1, 2}));
  EXPECT_EQ(changes, 1);
}

TEST_F(ControllerTest, ContentFollowsReportsAndLoadsAsTheTableSays) {
  editor.setFocusesBody(true);
  // Not loaded yet: the read is refused and logged.
  std::optional<Content> read = Content{"x", "x"};
  // `read` starts out filled, so finding it empty afterwards proves that the callback ran and was
  // given nothing, rather than never being called.
  editor.readContent([&](std::optional<Content> c) { read = c; });
  EXPECT_EQ(read, std::nullopt);
  EXPECT_EQ(logs.back(), "Content not readable: loaded 0, web view 1");
  EXPECT_EQ(levels.back(), EditorController::LogLevel::error);
  // The first report counts the page as loaded and places the caret once.
  editor.handleMessage("content", {{"html", "<div>a</div>"}, {"text", "a"}});
  EXPECT_TRUE(editor.isLoaded());
  EXPECT_EQ(editor.lastReportedContent(), (Content{"<div>a</div>", "a"}));
  EXPECT_EQ(logs.back(), "Using the last reported content");
  EXPECT_EQ(levels.back(), EditorController::LogLevel::normal);
  // The caret is placed here because `setFocusesBody` was called at the start. The finished
  // navigation that follows finds the page already loaded and must not move the caret again, since
  // the user may have begun typing.
  EXPECT_EQ(page.count("pelwynCaretToNew();"), 1);
  editor.navigationFinished();
  EXPECT_EQ(page.count("pelwynCaretToNew();"), 1);
  // A report without text changes only the HTML.
  editor.handleMessage("content", {{"html", "<div>b</div>"}});
  EXPECT_EQ(editor.text(), "a");
  // A new navigation: nothing reported since, even though the HTML is known.
  editor.navigationStarted();
  EXPECT_EQ(editor.lastReportedContent(), std::nullopt);
  editor.handleMessage("content", {{"html", "<div>old page</div>"}});
  EXPECT_EQ(editor.lastReportedContent(), std::nullopt) << "a report before the commit is not the new page's";
  // From the commit on, reports belong to the new page. One that comes between start and commit is
  // ignored, as the old document can still send it.
  editor.navigationCommitted();
  // The new page's first report gives its HTML alone: the text is the old page's until told.
  editor.handleMessage("content", {{"html", "<div>c</div>"}});
  EXPECT_FALSE(editor.textKnown());
  editor.handleMessage("content", {{"html", "<div>c</div>"}, {"text", "c"}});
  EXPECT_TRUE(editor.textKnown());
  EXPECT_EQ(editor.lastReportedContent(), (Content{"<div>c</div>", "c"}));
  // A failed navigation after a loaded page keeps it usable.
  editor.navigationStarted();
  // This navigation fails before it commits, so the earlier document is still the one on show.
  editor.navigationFailed();
  EXPECT_TRUE(editor.isLoaded());
}

TEST_F(ControllerTest, AnEmptyPageStandingInForTheDocumentIsNeverTheBody) {
  // The body the user had, then a reload whose rules could not be had: the empty page that stands
  // in reports an empty body and finishes loading, and neither counts.
  editor.handleMessage("content", {{"html", "<div>typed</div>"}, {"text", "typed"}});
  ASSERT_TRUE(editor.isLoaded());
  editor.navigationStarted();
  editor.navigationCommitted(true);
  editor.handleMessage("content", {{"html", ""}, {"text", ""}});
  editor.navigationFinished();
  EXPECT_FALSE(editor.isLoaded());
  EXPECT_EQ(editor.lastReportedContent(), std::nullopt);
  std::optional<Content> read = Content{"x", "x"};
  editor.readContent([&](std::optional<Content> c) { read = c; });
  EXPECT_EQ(read, std::nullopt);
  // The refused reports did not overwrite the typed body, so it is still there to be put into the
  // next document.
  EXPECT_EQ(editor.html(), "<div>typed</div>");
  // The document itself, once it loads, is the body again.
  editor.navigationStarted();
  editor.navigationCommitted();
  editor.handleMessage("content", {{"html", "<div>typed</div>"}});
  EXPECT_TRUE(editor.isLoaded());
  // The reloaded page reported its HTML alone; the text in this pair is the one known from before
  // the reload.
  EXPECT_EQ(editor.lastReportedContent(), (Content{"<div>typed</div>", "typed"}));
}

TEST_F(ControllerTest, ReadingTheContentTakesOnlyTwoStrings) {
  // A finished navigation is enough to count as loaded, even with no content report. Without it
  // the reads below would be refused before they reached the page.
  editor.navigationFinished();
  // The read waits for a quote still arriving in pieces.
  const std::string read =
      "await pelwynQuoteArrived; const root = pelwynRoot(); return [pelwynCleanHTML(root), pelwynPlainText(root)];";
  // A bad read is logged as an error, with the engine's own words when the script failed.
  using Level = EditorController::LogLevel;
  struct Case {
    std::optional<json> answer;
    bool ok;
    const char* logged;
  };
  // The order matters: the first case sets the content to `<b>x</b>`, and the four bad answers
  // after it are checked against that value. Too many items, too few, a null result and a failed
  // script each have to leave it untouched.
  for (const Case& c : std::vector<Case>{{json::array({"<b>x</b>", "x"}), true, nullptr},
                                         {json::array({"a", "b", "c"}), false, R"(unexpected ["a","b","c"])"},
                                         {json::array({"a"}), false, R"(unexpected ["a"])"},
                                         {json(), false, "unexpected null"},
                                         {std::nullopt, false, "TypeError: pelwynRoot is not a function"}}) {
    page.answers[read] = c.answer;
    logs.clear();
    levels.clear();
    std::optional<Content> got;
    editor.readContent([&](std::optional<Content> content) { got = content; });
    EXPECT_EQ(got.has_value(), c.ok) << (c.answer ? c.answer->dump() : "failed");
    EXPECT_EQ(editor.html(), "<b>x</b>") << "a bad read keeps the content";
    if (c.logged) {
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0], std::string("Content not readable: ") + c.logged);
      EXPECT_EQ(levels[0], Level::error);
    } else {
      EXPECT_TRUE(logs.empty());
    }
  }
  // The signature editor falls back to what is known.
  Content current;
  // The page still answers with the last case's failure here, so this value can come only from
  // what the controller remembers.
  editor.currentContent([&](Content content) { current = content; });
  EXPECT_EQ(current, (Content{"<b>x</b>", "x"}));
}

TEST_F(ControllerTest, EditabilityAndSignatureGoAsArguments) {
  editor.setEditable(false);
  EXPECT_EQ(page.calls.back().arguments, (json{{"editable", false}}));
  editor.setSignature(std::string("<b>Me</b>"));
  // A signature is sent with a line break in front of it; no signature goes as a plain empty
  // string, without the break.
  EXPECT_EQ(page.calls.back().arguments, (json{{"signature", "<br><b>Me</b>"}}));
  editor.setSignature(std::nullopt);
  EXPECT_EQ(page.calls.back().arguments, (json{{"signature", ""}}));
  // A page that loads starts editable: the wanted value is applied again.
  page.calls.clear();
  editor.navigationStarted();
  editor.navigationFinished();
  ASSERT_FALSE(page.calls.empty());
  EXPECT_EQ(page.calls.back().arguments, (json{{"editable", false}}));
  // Without a page nothing runs, but the value is kept.
  EditorController alone;
  alone.setEditable(false);
  EXPECT_FALSE(alone.editable());
}

// Until `setFocusesBody` has been called, with either value, a request to place the caret does
// nothing. With false the caret is still placed in the body, but the keyboard is not taken.
TEST_F(ControllerTest, TheCaretIsPlacedOnlyOnceFocusIsDecided) {
  editor.placeCaret();
  EXPECT_TRUE(page.calls.empty());
  editor.setFocusesBody(false);
  editor.placeCaret();
  EXPECT_EQ(page.bodies(), std::vector<std::string>{"pelwynCaretToNew();"});
  EXPECT_EQ(page.focused, 0);
}

// Runs the default main context until `done` (the guard's passes are main-loop timeouts).
bool runUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The loop below blocks until some source is due. This timeout does nothing but wake it about
  // every 10 ms, so that the condition and the deadline are looked at even when nothing else is
  // scheduled.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  // The timeout asks to continue each time it fires, so it would outlive this call if it were not
  // removed.
  g_source_remove(tick);
  // Asked once more, so a condition met in the last pass still counts. With a condition that is
  // always false the function simply runs the main loop for the given time.
  return done();
}

TEST_F(ControllerTest, TheFocusGuardTakesTheFocusBackWhileTheWindowOpens) {
  editor.setFocusesBody(true);
  editor.placeCaret();
  EXPECT_EQ(page.focused, 1);
  EXPECT_TRUE(editor.holdsFocus());
  // The window becomes active and something else takes the keyboard: the body gets it back, and
  // the guard ends a short while after the window became active, holding the focus 5 s more.
  page.active = true;
  page.focusHeld = false;
  ASSERT_TRUE(runUntil([this] { return page.focused >= 2; }, 5000));
  runUntil([] { return false; }, 1500);
  const int ended = editor.focusGuardPasses();
  EXPECT_LT(ended, 50) << "with an active window the guard ends early";
  runUntil([] { return false; }, 300);
  EXPECT_EQ(editor.focusGuardPasses(), ended) << "no pass after the end";
  EXPECT_TRUE(editor.holdsFocus());
  // Each time the body took the focus the caret was placed as well, so the two counts agree.
  EXPECT_EQ(page.count("pelwynCaretToNew();"), page.focused);
}

TEST_F(ControllerTest, TheFocusGuardOfAWindowNeverActiveEndsAfterFiftyPasses) {
  editor.setFocusesBody(true);
  editor.placeCaret();
  // The 20 seconds are a deadline, not a wait: the loop ends as soon as the fiftieth pass is
  // counted. The 300 ms after it leave room for a fifty-first, which must not come.
  ASSERT_TRUE(runUntil([this] { return editor.focusGuardPasses() >= 50; }, 20000));
  runUntil([] { return false; }, 300);
  EXPECT_EQ(editor.focusGuardPasses(), 50);
  EXPECT_EQ(page.focused, 1) << "an inactive window's body is not focused again";
  EXPECT_TRUE(editor.holdsFocus());
}

TEST_F(ControllerTest, AReloadShowsTheLastContent) {
  const std::string document =
      "<html><body contenteditable=\"true\" spellcheck=\"true\"><div>first</div></body></html>";
  // With nothing reported yet the document comes back unchanged, its own first content included.
  EXPECT_EQ(editor.documentWithCurrentContent(document), document);
  editor.handleMessage("content", {{"html", "<div>typed</div>"}, {"text", "typed"}});
  // The end of the web process clears the loaded flag but not the last content. That content
  // replaces what is inside the body element, whose attributes stay as they were.
  editor.processEnded();
  EXPECT_FALSE(editor.isLoaded());
  EXPECT_EQ(editor.documentWithCurrentContent(document),
            "<html><body contenteditable=\"true\" spellcheck=\"true\"><div>typed</div></body></html>");
}

TEST_F(ControllerTest, ARefineStreamsIntoTheMarkAndEndsDoneThenKept) {
  useEngine();
  // The marking script returns the selected text, which is what the prompt is built from: the
  // instructions, a blank line, then the selection.
  page.answers["return pelwynMarkSelection();"] = json("hello wrld");
  editor.refine(Style::grammar);
  ASSERT_EQ(editor.refineState(), (RefineState{Kind::working, "Claude", {}}));
  EXPECT_FALSE(editor.refineIsReply());
  EXPECT_NE(model.prompt.find("fixing only spelling"), std::string::npos);
  EXPECT_NE(model.prompt.find("\n\nhello wrld"), std::string::npos);
  model.sink.progress("Hello");
  EXPECT_EQ(page.calls.back().arguments, (json{{"text", "Hello"}, {"done", false}}));
  // Progress carries the whole answer so far, not just the new part: this replaces "Hello" rather
  // than following it. The trailing spaces and line breaks are gone from the text sent when the
  // run ends, and `done` is true in that last call alone.
  model.sink.progress("Hello world.  \n\n\n");
  model.sink.end(std::nullopt);
  EXPECT_EQ(page.calls.back().arguments, (json{{"text", "Hello world."}, {"done", true}}));
  EXPECT_EQ(editor.refineState(), (RefineState{Kind::done, "Claude", {}}));
  editor.keepRefined();
  EXPECT_EQ(editor.refineState(), std::nullopt);
  // Keeping takes the mark off without putting the old text back; reverting makes the same call
  // with true.
  EXPECT_EQ(page.calls.back().arguments, (json{{"revert", false}}));
}

TEST_F(ControllerTest, NothingSelectedChangesNothing) {
  useEngine();
  // An empty string, white space alone, a number and null. The last two show that an answer that
  // is not a string is treated as no selection rather than as an error.
  for (const json& answer : {json(""), json("  \n "), json(3), json()}) {
    page.answers["return pelwynMarkSelection();"] = answer;
    editor.refine(Style::improve);
    EXPECT_EQ(editor.refineState(), std::nullopt) << answer.dump();
    EXPECT_EQ(model.started, 0);
  }
}

TEST_F(ControllerTest, TheSelectionLimitIsSixThousandCharacters) {
  useEngine();
  // "é" written as e and a combining accent: one user-perceived character of two code points.
  std::string limit;
  // Three bytes and two code points each time round, so the text has 18000 bytes and 12000 code
  // points but 6000 characters. A limit counted in bytes or code points would refuse it.
  for (int i = 0; i < 6000; ++i) limit += "e\xCC\x81";
  page.answers["return pelwynMarkSelection();"] = json(limit);
  editor.refine(Style::shorter);
  EXPECT_EQ(editor.refineState()->kind, Kind::working);
  // Ends the first run, so that the second refine starts with none in progress.
  editor.revertRefined();
  // One more character makes 6001, the first length that is refused.
  page.answers["return pelwynMarkSelection();"] = json(limit + "x");
  editor.refine(Style::shorter);
  EXPECT_EQ(editor.refineState(),
            (RefineState{
                Kind::failed, "The selection is too long to refine at once. Select a few paragraphs at a time.", {}}));
  // The selection was marked before its length was known, so a refusal has to take the mark off
  // again.
  EXPECT_EQ(page.calls.back().arguments, (json{{"revert", true}}));
}

TEST_F(ControllerTest, ConsentIsAskedOncePerCompany) {
  useEngine(std::string("Anthropic"));
  page.answers["return pelwynMarkSelection();"] = json("text");
  editor.refine(Style::improve);
  EXPECT_EQ(editor.refineState(), (RefineState{Kind::consent, "Anthropic", {}}));
  // While the question is open the model has not been asked for anything; continuing records the
  // company first-hand and starts the same refine without another call to `refine`.
  EXPECT_EQ(model.started, 0);
  editor.continueAfterConsent();
  EXPECT_EQ(allowed, std::vector<std::string>{"Anthropic"});
  EXPECT_EQ(editor.refineState()->kind, Kind::working);
  editor.revertRefined();
  editor.refine(Style::improve);
  EXPECT_EQ(editor.refineState()->kind, Kind::working) << "allowed before";
}

TEST_F(ControllerTest, FailuresPutTheEarlierTextBack) {
  useEngine(std::nullopt, std::string("Claude isn't set up, so another model answered"));
  page.answers["return pelwynMarkSelection();"] = json("text");
  struct Case {
    std::vector<std::string> progress;
    std::optional<std::string> failure;
    std::string message;
  };
  // The first run ends without an error but wrote only white space, which counts as no text. The
  // second wrote something and then failed, and its partial text is given up. In both the state
  // holds no note, although the engine has one.
  for (const Case& c : std::vector<Case>{
           {{"\n\n", "  \n"}, std::nullopt, "Claude returned no text."},
           {{"partial"}, std::string("Claude answered with status 500."), "Claude answered with status 500."}}) {
    editor.refine(Style::friendlier);
    for (const auto& p : c.progress) model.sink.progress(p);
    model.sink.end(c.failure);
    EXPECT_EQ(editor.refineState(), (RefineState{Kind::failed, c.message, {}}));
    EXPECT_EQ(page.calls.back().arguments, (json{{"revert", true}}));
    // Dismisses the failure, so the next refine begins with no state left over.
    editor.keepRefined();
  }
  // A good answer carries the fallback note.
  editor.refine(Style::friendlier);
  model.sink.progress("Nice");
  model.sink.end(std::nullopt);
  EXPECT_EQ(editor.refineState()->note, "Claude isn't set up, so another model answered");
}

TEST_F(ControllerTest, StoppingIsSilentAndANewStartKeepsThePartialText) {
  useEngine();
  page.answers["return pelwynMarkSelection();"] = json("text");
  editor.refine(Style::improve);
  model.sink.progress("part");
  // Kept aside because the next refine replaces `model.sink`, and the old run still has to report
  // its end below.
  AnswerSink first = model.sink;
  editor.refine(Style::shorter);  // the first run is dropped, its text kept
  EXPECT_EQ(model.stopped, 1);
  EXPECT_EQ(model.started, 2);
  // Looks at the arguments too, because the same script serves for keeping and for reverting. The
  // count is taken before Stop adds its own call.
  const auto unmarks = std::count_if(page.calls.begin(), page.calls.end(), [](const Call& c) {
    return c.body == "pelwynUnmark(revert);" && c.arguments == json{{"revert", false}};
  });
  EXPECT_EQ(unmarks, 1);
  first.end(std::string("cancelled"));  // the old run's end changes nothing
  EXPECT_EQ(editor.refineState()->kind, Kind::working);
  editor.revertRefined();  // Stop
  EXPECT_EQ(model.stopped, 2);
  // After Stop even the current run's failure is ignored: the user ended it, so there is nothing
  // to tell.
  model.sink.end(std::string("connection closed"));
  EXPECT_EQ(editor.refineState(), std::nullopt) << "no failure after a stop";
}

TEST_F(ControllerTest, NoEngineFailsWithItsReason) {
  // Without any engine service the refine says so, in the words every AI feature uses.
  EditorController bare;
  // This controller has no page either, and the missing engine is still what gets reported.
  bare.refine(Style::improve);
  EXPECT_EQ(bare.refineState(), (RefineState{Kind::failed, "No AI engine is set up.", {}}));
  editor.setRefineServices(
      {[]() -> std::variant<RefineEngine, std::string> { return std::string("No model is set up."); }, {}});
  editor.refine(Style::improve);
  EXPECT_EQ(editor.refineState(), (RefineState{Kind::failed, "No model is set up.", {}}));
  editor.keepRefined();
  // The draft function is empty, and calling it would throw. The engine is asked for first, and
  // its refusal ends the draft before the function is needed.
  editor.draftReply({});
  EXPECT_TRUE(editor.refineIsReply());
  EXPECT_EQ(editor.refineState()->kind, Kind::failed);
}

TEST_F(ControllerTest, AReplyDraftSendsTheTypedNoteTrimmed) {
  useEngine();
  std::vector<std::optional<std::string>> notes;
  // Starts the shared model directly instead of through the engine's `ask`, and keeps the note it
  // was given so that the notes can be compared at the end.
  auto draft = [&](const RefineEngine&, std::optional<std::string> note) {
    notes.push_back(note);
    return model.start();
  };
  page.answers["return pelwynMarkNew();"] = json("  say yes \n");
  editor.draftReply(draft);
  EXPECT_TRUE(editor.refineIsReply());
  // An empty note reaches the draft function as nullopt, not as an empty string. This second draft
  // also begins while the first is still running and takes its place.
  page.answers["return pelwynMarkNew();"] = json("");
  editor.draftReply(draft);
  page.answers["return pelwynMarkNew();"] = std::nullopt;  // the call failed: nothing starts
  editor.draftReply(draft);
  // Three drafts but two notes: the failed marking call stopped the third before the draft
  // function was run.
  EXPECT_EQ(notes, (std::vector<std::optional<std::string>>{std::string("say yes"), std::nullopt}));
}

}  // namespace
}  // namespace kestovar::editor
