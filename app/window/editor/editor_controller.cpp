/*
 * Keeps the program's copy of what the editor page holds and drives the page by calling its
 * script. The page's reports come in through handleMessage and update the kept content or format
 * state, while the navigation calls reset and raise the load flags that decide what a report or a
 * read is worth. A refine or reply draft first marks text in the page, then passes through
 * prepare, a consent step where one is needed, and startPending, which streams the answer into the
 * page. Late answers are told apart by run_, and self_ tells callbacks whether the controller
 * still exists.
 */
#include "app/window/editor/editor_controller.hpp"

#include <glib.h>

#include "app/window/editor/editor_documents.hpp"
#include "core/ai/ai_failure.hpp"
#include "core/assistant/characters.hpp"
#include "core/support/localized.hpp"
#include "core/support/logger.hpp"

namespace kestovar::editor {

using quenvale::MailAssistant;

namespace {

// Only ASCII whitespace counts, so an empty string is blank but one holding a non-breaking space
// is not.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

// For "  a b \n" the first kept index is 2 and the last is 4, so 3 characters are taken: "a b".
std::string trimmedText(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

}  // namespace

EditorController::EditorController() : self_(std::make_shared<EditorController*>(this)) {
  log = [](LogLevel level, const std::string& line) {
    static const quenvale::Logger compose("com.brennacott.kestovar", "compose");
    if (level == LogLevel::error)
      compose.error("{}", {quenvale::pub(line)});
    else
      compose.notice("{}", {quenvale::pub(line)});
  };
}

// The pointer behind self_ is cleared first, so a callback set off by stop_ finds no controller,
// even though self_ itself is still alive at that moment.
EditorController::~EditorController() {
  *self_ = nullptr;
  if (guardSource_) g_source_remove(guardSource_);
  if (stop_) stop_();
}

void EditorController::notify(std::vector<std::function<void()>>& observers) {
  // Observers may add or remove observers while they run, which would upset a loop over the list
  // itself. One added now is first called at the next change.
  auto copy = observers;
  for (auto& observer : copy)
    if (observer) observer();
}

void EditorController::setState(FormatState state) {
  if (state == state_) return;
  state_ = std::move(state);
  notify(stateChanged);
}

void EditorController::setContent(std::string html, std::string text) {
  // An unchanged report must not look like an edit, so observers hear only of a real difference.
  // The new values are in place before they are called.
  if (html == html_ && text == text_) return;
  html_ = std::move(html);
  text_ = std::move(text);
  notify(contentChanged);
}

void EditorController::setRefine(std::optional<RefineState> state) {
  if (state == refineState_) return;
  refineState_ = std::move(state);
  notify(refineChanged);
}

// The flag is separate from the refine state and is set before it, so observers already know which
// kind of run it is when the state arrives.
void EditorController::setRefineIsReply(bool reply) {
  if (reply == refineIsReply_) return;
  refineIsReply_ = reply;
  notify(refineChanged);
}

// The page is not owned. Null detaches it, and calls that need a page then do nothing or report
// failure.
void EditorController::attach(EditorPage* page) { page_ = page; }

// MARK: Messages and loads

void EditorController::handleMessage(const std::string& name, const nlohmann::json& body) {
  if (!body.is_object()) return;
  if (name == "content") {
    // An empty page standing in for the document has no body of the user's to report.
    if (standIn_) return;
    // Between the start of a load and its commit a report can still come from the outgoing page.
    // It updates the content but does not count as a report of the new document.
    if (committed_) reportedSinceLoad_ = true;
    // Starting from the kept values lets a report carry only one of the two fields without wiping
    // the other.
    std::string html = html_, text = text_;
    // The body as opened, before the change the user made while its quote was still arriving:
    // it goes first, so that what follows is a change.
    if (auto found = body.find("opening"); found != body.end() && found->is_string() && committed_) {
      hasRead_ = true;
      // With "A" kept, a report whose opening is "B" and html is "C" tells observers twice: first
      // of "B" as the opened body, then of "C" as the user's change.
      setContent(found->get<std::string>(), text);
    }
    if (auto found = body.find("html"); found != body.end() && found->is_string()) html = found->get<std::string>();
    if (auto found = body.find("text"); found != body.end() && found->is_string()) {
      text = found->get<std::string>();
      if (committed_) textKnown_ = true;
    }
    hasRead_ = true;
    setContent(std::move(html), std::move(text));
    // A report from the committed page shows that its script runs, so the load counts as done
    // without waiting for navigationFinished. When that comes later, it changes nothing.
    if (!isLoaded_ && committed_) {
      placeCaret();
      markLoaded();
    }
    return;
  }
  setState(formatStateFromReport(body));
}

void EditorController::navigationStarted() {
  // Remembered for navigationFailed. The kept html_ and hasRead_ are left alone here, so a reload
  // can bring the user's text back.
  loadedBefore_ = isLoaded_;
  isLoaded_ = committed_ = standIn_ = reportedSinceLoad_ = placedCaret_ = textKnown_ = false;
}

void EditorController::navigationCommitted(bool standIn) {
  committed_ = true;
  standIn_ = standIn;
}

void EditorController::navigationFailed() {
  // A failed load leaves the earlier page in place: its reports count again, and it is loaded if
  // it was before.
  committed_ = true;
  if (loadedBefore_) isLoaded_ = true;
}

void EditorController::navigationFinished() {
  if (standIn_) return;
  placeCaret();
  markLoaded();
}

void EditorController::processEnded() { navigationStarted(); }

std::string EditorController::documentWithCurrentContent(std::string_view document) const {
  // hasRead_ goes along because an empty html_ alone cannot tell a body the user emptied from one
  // never read.
  return documentWithContent(document, hasRead_, html_);
}

void EditorController::markLoaded() {
  if (isLoaded_) return;
  isLoaded_ = true;
  // Every page starts editable.
  if (!editable_) setEditable(false);
}

// MARK: Reading and setting

void EditorController::readContent(std::function<void(std::optional<Content>)> done) {
  if (!isLoaded_ || !page_) {
    log(LogLevel::error, std::string("Content not readable: loaded ") + (isLoaded_ ? "1" : "0") + ", web view " + (page_ ? "1" : "0"));
    done(std::nullopt);
    return;
  }
  std::weak_ptr<EditorController*> alive = self_;
  // The script waits for pelwynQuoteArrived before it reads, so the answer may come long after the
  // call. If the controller is gone by then, done gets nothing.
  page_->call(
      "await pelwynQuoteArrived; const root = pelwynRoot(); return [pelwynCleanHTML(root), pelwynPlainText(root)];",
      nlohmann::json::object(), [alive, done = std::move(done)](std::optional<nlohmann::json> result, const std::string& failure) {
        auto self = alive.lock();
        if (!self || !*self) return done(std::nullopt);
        EditorController& editor = **self;
        if (!result) {
          editor.log(LogLevel::error, "Content not readable: " + failure);
          return done(std::nullopt);
        }
        if (!result->is_array() || result->size() != 2 || !(*result)[0].is_string() || !(*result)[1].is_string()) {
          editor.log(LogLevel::error, "Content not readable: unexpected " + result->dump().substr(0, 200));
          return done(std::nullopt);
        }
        editor.hasRead_ = editor.textKnown_ = true;
        // Observers of the content hear of the reading before done does.
        editor.setContent((*result)[0].get<std::string>(), (*result)[1].get<std::string>());
        done(Content{editor.html_, editor.text_});
      });
}

std::optional<Content> EditorController::lastReportedContent() const {
  // Before the first report of this load the kept values belong to an earlier document, so none
  // are offered.
  if (!reportedSinceLoad_) return std::nullopt;
  log(LogLevel::normal, "Using the last reported content");
  return Content{html_, text_};
}

// Always answers with something: a fresh reading, else the kept content, else empty content once
// the controller is gone. When the page is not loaded, done runs before this returns.
void EditorController::currentContent(std::function<void(Content)> done) {
  std::weak_ptr<EditorController*> alive = self_;
  readContent([alive, done = std::move(done)](std::optional<Content> content) {
    if (content) return done(*content);
    auto self = alive.lock();
    done(self && *self ? Content{(*self)->html_, (*self)->text_} : Content{});
  });
}

void EditorController::setEditable(bool editable) {
  // Kept even without a page, so that markLoaded can apply it to the next document.
  editable_ = editable;
  if (page_)
    page_->call("document.body.contentEditable = editable ? 'true' : 'false';", {{"editable", editable}}, nullptr);
}

void EditorController::setSignature(const std::optional<std::string>& signatureHTML) {
  if (!page_) return;
  // No signature is sent as an empty string. One of "<b>Hi</b>" goes as "<br><b>Hi</b>", on a line
  // of its own.
  const std::string value = signatureHTML ? "<br>" + *signatureHTML : std::string();
  page_->call("pelwynSetSignature(signature);", {{"signature", value}}, nullptr);
}

// The HTML goes in as given. Cleaning it is the caller's part and must be done before.
void EditorController::insertHTML(const std::string& cleanHTML) {
  if (!page_) return;
  page_->call("pelwynInsertHTML(html);", {{"html", cleanHTML}}, nullptr);
}

// MARK: Formatting

bool EditorController::exec(const std::string& command, const std::optional<std::string>& value) {
  // False means that the command or its value was refused; an accepted command without a page
  // still gives true.
  if (!isFormatCommand(command) || !isCommandValue(command, value)) return false;
  if (!page_) return true;
  // hasValue keeps an absent value apart from an empty one: both send "", but only the absent one
  // reaches the script as null.
  nlohmann::json arguments{{"command", command}, {"value", value.value_or("")}, {"hasValue", value.has_value()}};
  page_->call("pelwynExec(command, hasValue ? value : null);", std::move(arguments), nullptr);
  page_->focus();
  return true;
}

void EditorController::setBoldItalic(bool bold, bool italic) {
  if (!page_) return;
  page_->call("pelwynSetBoldItalic(bold, italic);", {{"bold", bold}, {"italic", italic}}, nullptr);
  page_->focus();
}

void EditorController::setFontSize(int px) {
  // Sizes from 1 to 400 pass; 0 and 401 are dropped without a word.
  if (!page_ || px <= 0 || px > 400) return;
  page_->call("pelwynSetFontSize(px);", {{"px", px}}, nullptr);
  page_->focus();
}

// MARK: Caret

void EditorController::caretToNew(bool focus) {
  if (!page_) return;
  page_->call("pelwynCaretToNew();", nlohmann::json::object(), nullptr);
  if (focus) page_->focus();
}

void EditorController::placeCaret() {
  // An unset focusesBody_ leaves the caret alone, true also takes the keyboard, and false only
  // places the caret. It happens once per load, as navigationStarted clears placedCaret_.
  if (placedCaret_ || !focusesBody_) return;
  placedCaret_ = true;
  if (*focusesBody_)
    focusBody();
  else
    caretToNew(false);
}

// While a window opens, something else (a field given the focus by default, the toolkit's own
// first focus) may take the keyboard from the body. For a short while the guard takes it back:
// every 60 ms, for at most 50 passes, and no longer than 0.6 s after the window became active.
void EditorController::focusBody() {
  caretToNew(true);
  holdsFocusUntil_ = std::chrono::steady_clock::time_point::max();
  keyMoment_.reset();
  guardPasses_ = 0;
  if (guardSource_) g_source_remove(guardSource_);
  // The timer source owns this weak pointer and deletes it through the destroy function, whichever
  // way the source ends. The controller may therefore go first.
  auto* alive = new std::weak_ptr<EditorController*>(self_);
  guardSource_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 60,
      [](gpointer data) -> gboolean {
        auto self = static_cast<std::weak_ptr<EditorController*>*>(data)->lock();
        if (!self || !*self) return G_SOURCE_REMOVE;
        EditorController& controller = **self;
        controller.guardFocus();
        // guardFocus and userMovedFocus end the guard by setting guardSource_ to zero, which is
        // read here after the pass.
        return controller.guardSource_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      alive, [](gpointer data) { delete static_cast<std::weak_ptr<EditorController*>*>(data); });
}

void EditorController::userMovedFocus() {
  if (!guardSource_) return;
  g_source_remove(guardSource_);
  guardSource_ = 0;
  holdsFocusUntil_ = std::chrono::steady_clock::now() + std::chrono::seconds(5);
}

void EditorController::guardFocus() {
  using namespace std::chrono;
  const auto finish = [this] {
    guardSource_ = 0;
    holdsFocusUntil_ = steady_clock::now() + seconds(5);
  };
  if (!page_) {
    guardSource_ = 0;
    return;
  }
  ++guardPasses_;
  if (page_->windowIsActive()) {
    // The 0.6 seconds run from the first pass that sees the window active. A window that never
    // becomes active ends the guard after 50 passes of 60 ms, about 3 seconds.
    if (!keyMoment_) keyMoment_ = steady_clock::now();
    if (!page_->hasFocus()) caretToNew(true);
    if (steady_clock::now() - *keyMoment_ > milliseconds(600)) return finish();
  }
  if (guardPasses_ >= 50) finish();
}

// MARK: Refine

void EditorController::stopTask() {
  // Raised before the stop, so anything the ending run still sends is already out of date.
  ++run_;
  if (stop_) {
    // Moved out before the call, so a stop that leads back here finds nothing to stop a second
    // time.
    auto stop = std::move(stop_);
    stop_ = nullptr;
    stop();
  }
}

// With revert the text from before the run comes back; without it, what the page shows stays.
void EditorController::unmark(bool revert) {
  if (page_) page_->call("pelwynUnmark(revert);", {{"revert", revert}}, nullptr);
}

void EditorController::clearRun() {
  if (!refineState_) return;
  stopTask();
  pending_.reset();
  setRefine(std::nullopt);
  unmark(false);
}

// Clears any earlier run, asks for the engine anew, then has the page mark and return the
// selection. The rest happens in the page's answer, which is dropped if a stop has raised run_
// meanwhile.
void EditorController::refine(MailAssistant::RefineStyle style) {
  clearRun();
  if (!services_.engine) return setRefine(RefineState{RefineState::Kind::failed, quenvale::localized("No AI engine is set up."), {}});
  auto choice = services_.engine();
  if (auto* failure = std::get_if<std::string>(&choice))
    return setRefine(RefineState{RefineState::Kind::failed, *failure, {}});
  if (!page_) return;
  std::weak_ptr<EditorController*> alive = self_;
  auto engine = std::make_shared<RefineEngine>(std::get<RefineEngine>(std::move(choice)));
  const std::uint64_t run = run_;
  page_->call(
      "return pelwynMarkSelection();", nlohmann::json::object(),
      [alive, engine, style, run](std::optional<nlohmann::json> result, const std::string&) {
        auto self = alive.lock();
        if (!self || !*self) return;
        EditorController& editor = **self;
        if (editor.run_ != run) return;
        if (!result || !result->is_string() || blank(result->get<std::string>())) return;
        const std::string selected = result->get<std::string>();
        // Counting to one past the limit is enough to tell the two cases apart: a selection of
        // exactly refineSelectionLimit passes, one character more fails.
        if (quenvale::characters::count(selected, refineSelectionLimit + 1) > refineSelectionLimit) {
          // The page has already marked the selection, so the marks must go before the failure is
          // shown.
          editor.unmark(true);
          return editor.setRefine(RefineState{
              RefineState::Kind::failed,
              quenvale::localized("The selection is too long to refine at once. Select a few paragraphs at a time."),
              {}});
        }
        editor.setRefineIsReply(false);
        StartAnswer start =
            engine->ask ? engine->ask(MailAssistant::refineSystem(), MailAssistant::refinePrompt(selected, style))
                        : StartAnswer();
        editor.prepare(*engine, std::move(start));
      });
}

void EditorController::draftReply(
    std::function<StartAnswer(const RefineEngine&, std::optional<std::string> note)> draft) {
  clearRun();
  // Without services a draft ends silently, where refine shows a failure.
  if (!services_.engine) return;
  auto choice = services_.engine();
  if (auto* failure = std::get_if<std::string>(&choice)) {
    setRefineIsReply(true);
    return setRefine(RefineState{RefineState::Kind::failed, *failure, {}});
  }
  if (!page_) return;
  std::weak_ptr<EditorController*> alive = self_;
  auto engine = std::make_shared<RefineEngine>(std::get<RefineEngine>(std::move(choice)));
  const std::uint64_t run = run_;
  page_->call("return pelwynMarkNew();", nlohmann::json::object(),
              [alive, engine, run, draft = std::move(draft)](std::optional<nlohmann::json> result,
                                                             const std::string&) {
                auto self = alive.lock();
                if (!self || !*self) return;
                EditorController& editor = **self;
                if (editor.run_ != run || !result || !result->is_string()) return;
                // Unlike a blank selection in refine, an empty note does not end the run: "  \n"
                // becomes no note, " yes " becomes "yes".
                const std::string note = trimmedText(result->get<std::string>());
                editor.setRefineIsReply(true);
                StartAnswer start =
                    draft ? draft(*engine, note.empty() ? std::nullopt : std::optional(note)) : StartAnswer();
                editor.prepare(*engine, std::move(start));
              });
}

// The request is only held here. Nothing goes to the engine until startPending, so leaving the
// consent step unanswered sends no text.
void EditorController::prepare(RefineEngine engine, StartAnswer start) {
  pending_ = Pending{engine.title, engine.note, std::move(start)};
  if (engine.consentCompany)
    setRefine(RefineState{RefineState::Kind::consent, *engine.consentCompany, {}});
  else
    startPending();
}

void EditorController::continueAfterConsent() {
  if (refineState_ && refineState_->kind == RefineState::Kind::consent && services_.allow)
    services_.allow(refineState_->text);
  startPending();
}

void EditorController::startPending() {
  if (!pending_) return;
  // Taken out before anything else runs, so a second call, such as from a double click, finds
  // nothing to start.
  Pending pending = std::move(*pending_);
  pending_.reset();
  setRefine(RefineState{RefineState::Kind::working, pending.title, {}});
  const std::uint64_t run = ++run_;
  if (!pending.start) {
    unmark(true);
    return setRefine(RefineState{RefineState::Kind::failed, quenvale::AIFailure::empty(pending.title).what(), {}});
  }
  std::weak_ptr<EditorController*> alive = self_;
  // Holds the latest whole answer. Each progress call replaces it, and the end works from it,
  // since the end brings no text of its own.
  auto last = std::make_shared<std::string>();
  AnswerSink sink;
  sink.progress = [alive, run, last](const std::string& whole) {
    auto self = alive.lock();
    if (!self || !*self || (*self)->run_ != run) return;
    *last = whole;
    if ((*self)->page_)
      (*self)->page_->call("pelwynShowRefined(text, done);", {{"text", whole}, {"done", false}}, nullptr);
  };
  sink.end = [alive, run, last, title = pending.title, note = pending.note](std::optional<std::string> failure) {
    auto self = alive.lock();
    if (!self || !*self || (*self)->run_ != run) return;  // stopped, kept, reverted or restarted
    EditorController& editor = **self;
    editor.stop_ = nullptr;
    std::string final = trimmedText(MailAssistant::tidy(*last));
    // An answer that leaves nothing after tidying counts as a failure, so the user's text is not
    // replaced by an empty one.
    if (!failure && final.empty()) failure = quenvale::AIFailure::empty(title).what();
    if (failure) {
      // Whatever part of the answer was already showing is given up for the text from before.
      editor.unmark(true);
      return editor.setRefine(RefineState{RefineState::Kind::failed, *failure, {}});
    }
    if (editor.page_) editor.page_->call("pelwynShowRefined(text, done);", {{"text", final}, {"done", true}}, nullptr);
    editor.setRefine(RefineState{RefineState::Kind::done, title, note});
  };
  stop_ = pending.start(std::move(sink));
  // An answer that ended at once has already cleared `stop_`, or left it for a later stop.
  if (run_ != run) stop_ = nullptr;
}

void EditorController::keepRefined() {
  // Stopping comes before unmark, so a late piece of the answer cannot write into text that is
  // already settled.
  stopTask();
  pending_.reset();
  setRefine(std::nullopt);
  unmark(false);
}

void EditorController::revertRefined() {
  stopTask();
  // Also drops a request still waiting for consent, which then never starts.
  pending_.reset();
  setRefine(std::nullopt);
  unmark(true);
  if (page_) page_->focus();
}

}  // namespace kestovar::editor
