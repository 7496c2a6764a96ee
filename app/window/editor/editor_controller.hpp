#pragma once
// The controller of one rich-text editor (a compose window's body, the signature editor): it owns
// no widget. It mirrors what the editor page reports (the formatting at the caret, the body as
// HTML and text), sends the page the format bar's commands, reads the content, sets the
// signature and editability, places the caret, follows the page's loads, and runs the AI refine
// and reply drafting (the page marks the text, the model's answer streams into it, the user keeps
// it or puts the earlier text back).
//
// The page is reached through EditorPage (in the program a web view, in tests a stand-in). Every
// value goes to the page as an argument of one of the page's own functions, never as script
// text, and only the format bar's commands are sent. Main thread only.
//
//   EditorController editor;            // the view attaches its page: editor.attach(&page)
//   editor.stateChanged.push_back([&] { bar.redraw(editor.state()); });
//   editor.exec("bold");
//   editor.readContent([](std::optional<Content> content) { ... });

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/window/editor/editor_rules.hpp"
#include "core/assistant/mail_assistant.hpp"

namespace kestovar::editor {

/// What the controller asks of the editor page.
class EditorPage {
 public:
  virtual ~EditorPage() = default;
  /// What `call` hands back: the JSON of the result (null for none), or nothing when the call
  /// failed, with the engine's description of the failure.
  using Done = std::function<void(std::optional<nlohmann::json> result, const std::string& failure)>;
  /// Runs `body` as an async function in the page's script world, its arguments (a JSON object)
  /// appearing as variables.
  virtual void call(const std::string& body, nlohmann::json arguments, Done done) = 0;
  /// Gives the page the keyboard focus.
  virtual void focus() = 0;
  /// Whether the page's window is the one the user is working in.
  virtual bool windowIsActive() const { return false; }
  /// Whether the page has the keyboard focus of its window.
  virtual bool hasFocus() const { return true; }
};

struct Content {
  std::string html;
  std::string text;
  bool operator==(const Content&) const = default;
};

/// The state of an AI refine or reply draft.
struct RefineState {
  enum class Kind { consent, working, done, failed };
  Kind kind = Kind::working;
  /// consent: the company; working and done: the model's short name; failed: the message.
  std::string text;
  /// done: the note when another engine than the chosen one answered.
  std::optional<std::string> note;
  bool operator==(const RefineState&) const = default;
};

/// The model's answer as it is written: `progress` with the whole answer so far, then `end` once,
/// with nothing when it is complete or with the failure's description. Starting it returns the
/// function that stops it (after which neither is called again).
struct AnswerSink {
  std::function<void(const std::string& whole)> progress;
  std::function<void(std::optional<std::string> failure)> end;
};
using StartAnswer = std::function<std::function<void()>(AnswerSink sink)>;

/// The engine that writes replies, as the AI settings give it.
struct RefineEngine {
  /// The provider's short name ("Claude", "The local model").
  std::string title;
  /// Said when another engine than the chosen one answers.
  std::optional<std::string> note;
  /// The company the user must first allow to receive the text; none when allowed already or
  /// the engine is the user's own.
  std::optional<std::string> consentCompany;
  /// Starts a refine request: system text and prompt.
  std::function<StartAnswer(std::string system, std::string prompt)> ask;
  /// Starts a reply draft on this engine for the user's note (none: the host drafts no replies).
  std::function<StartAnswer(std::optional<std::string> note)> reply;
};

/// What the host gives the controller for AI work.
struct RefineServices {
  /// The engine for writing replies, or the description of why none can be used.
  std::function<std::variant<RefineEngine, std::string>()> engine;
  /// Records that the user allowed sending text to `company`.
  std::function<void(const std::string& company)> allow;
};

class EditorController {
 public:
  EditorController();
  ~EditorController();
  EditorController(const EditorController&) = delete;
  EditorController& operator=(const EditorController&) = delete;

  // MARK: The page

  /// The view hands over its page (null when it goes). The controller never owns it.
  void attach(EditorPage* page);
  EditorPage* page() const { return page_; }

  /// A message the page posted, by handler name ("state" or "content").
  void handleMessage(const std::string& name, const nlohmann::json& body);
  /// Navigation events of the page's loads. `standIn`: the page committed is an empty one of
  /// ours shown in place of a document that could not be shown (its rules could not be had):
  /// it never counts as loaded and nothing it reports or holds is ever taken as the body.
  void navigationStarted();
  void navigationCommitted(bool standIn = false);
  void navigationFailed();
  void navigationFinished();
  /// The page's process ended (the view loads `documentWithCurrentContent` next).
  void processEnded();
  /// The document the view loaded, with the body as last read once content was read.
  std::string documentWithCurrentContent(std::string_view document) const;

  // MARK: Reading and setting

  const FormatState& state() const { return state_; }
  const std::string& html() const { return html_; }
  const std::string& text() const { return text_; }
  bool isLoaded() const { return isLoaded_; }
  bool hasRead() const { return hasRead_; }
  /// Whether `text()` is the current page's: false after a load until a report or read carries
  /// the text (a page's first report gives only the HTML).
  bool textKnown() const { return textKnown_; }
  bool editable() const { return editable_; }

  /// The body read from the page now; nothing when the page is not loaded or the read failed.
  void readContent(std::function<void(std::optional<Content>)> done);
  /// The body the current page last reported; nothing when it has reported none since its load.
  std::optional<Content> lastReportedContent() const;
  /// readContent, falling back to the body as last known.
  void currentContent(std::function<void(Content)> done);
  void setEditable(bool editable);
  /// The signature block's HTML (none empties it).
  void setSignature(const std::optional<std::string>& signatureHTML);
  /// Inserts HTML at the caret; the caller cleaned it (html_clean.hpp).
  void insertHTML(const std::string& cleanHTML);

  // MARK: Formatting (the format bar and the editor's keys)

  /// Runs a format command with an optional value. Commands that are not the format bar's, and
  /// values they do not take, are refused (false) and nothing reaches the page.
  bool exec(const std::string& command, const std::optional<std::string>& value = std::nullopt);
  void setBoldItalic(bool bold, bool italic);
  void setFontSize(int px);

  // MARK: Caret and focus

  /// What to do with the caret when a page loads: true places it in the new text and focuses
  /// the body, false only places it, none does nothing.
  void setFocusesBody(std::optional<bool> focuses) { focusesBody_ = focuses; }
  void placeCaret();
  /// True while the body keeps the focus it was given at opening: the window's other fields
  /// (the recipients) refuse to take the focus on their own meanwhile.
  bool holdsFocus() const { return holdsFocusUntil_ && std::chrono::steady_clock::now() < *holdsFocusUntil_; }
  /// The user put the keyboard elsewhere in the window (a click or key of theirs): the guard that
  /// takes it back into the body while the window opens ends at once. The fields still refuse to
  /// take the keyboard on their own for the usual while after.
  void userMovedFocus();
  /// Passes of the focus guard so far (tests read it).
  int focusGuardPasses() const { return guardPasses_; }

  // MARK: AI refine and reply drafting

  void setRefineServices(RefineServices services) { services_ = std::move(services); }
  const std::optional<RefineState>& refineState() const { return refineState_; }
  bool refineIsReply() const { return refineIsReply_; }
  /// Rewrites the selection in `style`.
  void refine(quenvale::MailAssistant::RefineStyle style);
  /// Writes a reply into the new-text area; `draft` starts the answer for the user's note (what
  /// the area held, trimmed; none when empty).
  void draftReply(std::function<StartAnswer(const RefineEngine&, std::optional<std::string> note)> draft);
  void continueAfterConsent();
  void keepRefined();
  void revertRefined();

  // MARK: What changed (each called only when the value really changed)

  std::vector<std::function<void()>> stateChanged;
  std::vector<std::function<void()>> contentChanged;
  std::vector<std::function<void()>> refineChanged;

  /// Log lines (tests read them); by default written to the program's log under the category
  /// "compose", the errors at its error level.
  enum class LogLevel { normal, error };
  std::function<void(LogLevel, const std::string&)> log;

 private:
  struct Pending {
    std::string title;
    std::optional<std::string> note;
    StartAnswer start;
  };
  void notify(std::vector<std::function<void()>>& observers);
  void setState(FormatState state);
  void setContent(std::string html, std::string text);
  void setRefine(std::optional<RefineState> state);
  void setRefineIsReply(bool reply);
  void markLoaded();
  void caretToNew(bool focus);
  void focusBody();
  void guardFocus();
  void clearRun();
  void startPending();
  void prepare(RefineEngine engine, StartAnswer start);
  void unmark(bool revert);
  void stopTask();

  EditorPage* page_ = nullptr;
  FormatState state_;
  std::string html_;
  std::string text_;
  bool hasRead_ = false;
  bool textKnown_ = false;
  bool editable_ = true;
  bool isLoaded_ = false;
  std::optional<bool> focusesBody_;
  bool placedCaret_ = false;
  std::optional<std::chrono::steady_clock::time_point> holdsFocusUntil_;
  std::optional<std::chrono::steady_clock::time_point> keyMoment_;
  int guardPasses_ = 0;
  unsigned guardSource_ = 0;
  bool loadedBefore_ = false;
  bool committed_ = true;
  bool standIn_ = false;
  bool reportedSinceLoad_ = false;
  std::optional<RefineState> refineState_;
  bool refineIsReply_ = false;
  std::optional<Pending> pending_;
  /// Stops the running answer.
  std::function<void()> stop_;
  /// Bumped by every start, keep and revert: an answer of an older run changes nothing.
  std::uint64_t run_ = 0;
  RefineServices services_;
  std::shared_ptr<EditorController*> self_;
};

/// "Rewrite..." requests for the selection are refused above this many user-perceived characters.
inline constexpr std::size_t refineSelectionLimit = 6000;

}  // namespace kestovar::editor
