#pragma once
// The editor as a widget any window can host (a compose window's body, the signature editor):
// a locked-down web page of the program's web layer holding the document, the editor page's
// script in our own script world, and the wiring to its EditorController: the page's reports,
// its loads, a reload after its process ended, pasted and dropped HTML cleaned before it goes
// in, links opened outside only when clicked, and the AI refine at the top of the context menu
// while text is selected.
//
//   EditorController controller;
//   ComposeEditor editor(controller);
//   box.append(editor.widget());
//   editor.load(composeEditorDocument(document, quoteColor));
//   FormatBar bar(controller, {.compact = false, .collapsible = true});
//
// Main thread only. The host keeps the controller alive as long as the editor.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window/editor/editor_controller.hpp"
#include "app/window/editor/editor_documents.hpp"
#include "app/window/editor/html_clean.hpp"
#include "app/window/webview/web_page.hpp"

namespace kestovar::editor {

class ComposeEditor {
 public:
  /// The editor takes `page` (a spare one made with newEditorPage, which carries the editor's
  /// script, see spare_editor_page.hpp); a new one when none.
  explicit ComposeEditor(EditorController& controller, std::unique_ptr<web::WebPage> page = nullptr);
  ~ComposeEditor();
  ComposeEditor(const ComposeEditor&) = delete;
  ComposeEditor& operator=(const ComposeEditor&) = delete;

  Gtk::Widget& widget() { return page_->widget(); }
  web::WebPage& page() { return *page_; }
  EditorController& controller() { return controller_; }

  /// Loads a document of editor_documents.hpp. Nothing is fetched from the network unless
  /// `allowRemoteContent`; the page is not loaded at all when its rules cannot be had.
  void load(std::string document, bool allowRemoteContent = false);
  /// Loads a document whose quote comes in pieces (composeEditorDocumentInParts): once the
  /// document has loaded, the pieces of `rest` go to the page one at a time, each after a frame.
  void load(ComposeDocumentInParts parts, bool allowRemoteContent = false);

  /// Whether pieces of the quote are still going to the page.
  bool quoteArriving() const { return arriving_; }

  /// Answers "cid:" requests (the quoted message's parts).
  void setParts(std::function<void(const std::string& address, std::function<void(std::optional<web::Part>)>)> parts) {
    page_->parts = std::move(parts);
  }
  /// Files dropped on the editor go to the host, never into the page.
  std::function<void(const std::vector<std::string>& paths)> dropFiles;
  /// The editor's errors, as the text to show the user (a host puts it in the application's
  /// error alert): a document that cannot be shown because its rules cannot be had.
  std::function<void(const std::string& message)> report;
  /// The short name of the engine that refines ("Claude"), for the context menu's item; none
  /// when no engine can be used.
  std::function<std::optional<std::string>()> refineTitle;
  /// How pasted and dropped HTML is cleaned.
  CleanOptions pasteOptions;
  /// Opens a clicked link outside (by default the desktop's handler for the address).
  std::function<void(const std::string& address)> openLink;

 private:
  class Page;
  void connect();
  void start(std::string document, bool allowRemoteContent);
  void sendPiece(std::size_t index);
  void showContextMenu(WebKitContextMenu* menu, WebKitHitTestResult* hit);

  EditorController& controller_;
  std::unique_ptr<web::WebPage> page_;
  std::unique_ptr<Page> adapter_;
  std::string document_;
  /// The pieces of the quote still to come after `document_` has loaded.
  std::vector<std::string> rest_;
  /// Counts loads: a piece's answer from an earlier load sends nothing more.
  std::uint64_t loads_ = 0;
  bool sendsRest_ = false;
  bool arriving_ = false;
  bool allowRemote_ = false;
  /// A document was asked for whose fallback, should it stand in, is not reported yet.
  bool reportsFallback_ = false;
  GSimpleAction* refineAction_ = nullptr;
  std::shared_ptr<ComposeEditor*> alive_;
};

/// Pastes of at least this many bytes are cleaned off the main thread.
inline constexpr std::size_t offMainPaste = 256 * 1024;

}  // namespace kestovar::editor
