#pragma once
// One locked-down web view of ours (a message, a conversation, later the compose editor): made in
// the program's web layer (web_layer.hpp), it runs no script of the page's own, loads nothing its
// rule list does not let through, navigates nowhere by itself, opens links in the user's browser
// only when the user clicks them, offers no context-menu item that navigates or downloads, and
// answers "cid:" requests through the part source its owner gives.
//
//   WebPage page;
//   page.addScript(source);                              // in our own script world
//   page.onMessage("height", [](JSCValue* body) {...});  // posted from our world only
//   page.linkActivated = [](const std::string& uri) {...};
//   page.load({.html = document, .rules = BlockRules::blocked(), .fallbackHTML = safeText});
//
// A page is loaded only once its rule list is in place; when the list cannot be compiled the page
// is not loaded and `fallbackHTML` (a document of ours that fetches nothing) is shown instead, so
// a failure never lets remote content through.
//
// Main thread only. The owner keeps the WebPage as long as its widget is shown.

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window/webview/block_rules.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::web {

/// One part served to a page by "cid:": its bytes and MIME type.
struct Part {
  std::string data;
  std::string mimeType;
  bool operator==(const Part&) const = default;
};

/// What a page loads.
struct Document {
  /// The main document.
  std::string html;
  /// Empty: the document is loaded as text at "about:blank" (relative addresses lead nowhere).
  /// Otherwise its address, from WebPage::newBase() (the text goes with the load, without a
  /// request of the engine's for it); its frames are served below it, in the same origin, so
  /// that our scripts in the main document can reach them.
  std::string base;
  /// Frame documents by their path below `base` (the page's iframes name base + path).
  std::map<std::string, std::string> frames;
  /// What the page may fetch.
  BlockRules rules;
  /// Shown instead of the page when its rules cannot be compiled; must fetch nothing at all.
  std::string fallbackHTML;
  /// What kind of page this is, told to our scripts as `window.pelwynPage` of the main frame (in
  /// our world, set before the document is parsed and fixed for its life; a frame reads it as
  /// `window.top.pelwynPage`). Only we set it: nothing in the document's markup can make a page
  /// read as another kind. Empty: not told (the fallback, an empty page).
  std::string kind;
};

class WebPage {
 public:
  WebPage();
  ~WebPage();
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  Gtk::Widget& widget() { return *widget_; }
  WebKitWebView* view() const { return view_; }
  WebKitUserContentManager* contentManager() const { return content_; }

  // MARK: Our scripts and handlers (all in our own script world)

  /// Runs `source` at the end of every document's parsing: in the main frame, or in every frame.
  void addScript(const std::string& source, bool allFrames = false);
  /// Puts `source` over every document the page loads, in every frame, at the user's level of the
  /// cascade: its !important rules win over the document's own, !important ones and style
  /// attributes included. Documents whose address matches one of `except` (WebKit's URL patterns,
  /// "scheme://host/path" with "*" for any part) are left out.
  void addStyleSheet(const std::string& source, const std::vector<std::string>& except = {});
  /// Receives what our scripts post to window.webkit.messageHandlers[name]; the page's own world
  /// has no such handler.
  void onMessage(const std::string& name, std::function<void(JSCValue*)> handler);
  /// Runs a script in our world without waiting for it.
  void run(const std::string& script);
  /// Runs `body` as an async function in our world with `arguments` (a GVariant dictionary,
  /// floating or owned; sunk here), calling `done` with its result (null on failure). Values
  /// reach the page as arguments, never as script text.
  void call(const std::string& body, GVariant* arguments, std::function<void(JSCValue*)> done = {});
  /// The same, `done` also getting the engine's error when the call failed (null otherwise).
  void call(const std::string& body, GVariant* arguments, std::function<void(JSCValue*, const GError*)> done);

  // MARK: Loading

  /// A new base address for a document served by this page ("pelwyn-page://<fresh>/").
  std::string newBase();
  /// Loads the document once its rules are in place (see the file comment). A later load
  /// replaces one still waiting for its rules.
  void load(Document document);
  /// Serves one more frame document below the current document's base (a frame the page adds
  /// later); nothing when the current document has no base.
  void serveFrame(const std::string& path, std::string html);
  /// Starts the page's web process now with an empty page, so that the first real document
  /// does not wait for it (the engine takes seconds to start one).
  void warmUp();
  /// Whether the last document's rules could not be had, so its fallback is shown.
  bool showsFallback() const { return fallback_; }
  /// Puts an empty document in place of the one shown, which is kept to be shown again, so that
  /// the engine lets a heavy document go while the page is out of sight instead of on the way to
  /// the next one. The empty document's load is not reported to `loaded`. Nothing when the page
  /// shows nothing, its fallback, or a document still waiting for its rules.
  void letGo();
  /// Whether the shown document was let go (and no other was loaded since).
  bool letGoOf() const { return kept_.has_value(); }
  /// Loads the document let go again; nothing when none is kept.
  void showAgain();

  /// The loader of "cid:" requests: called with the request's address (as the page wrote it,
  /// "cid:" included); answering none fails the request, and the page shows the part missing.
  std::function<void(const std::string& address, std::function<void(std::optional<Part>)> answer)> parts;

  // MARK: What the page reports

  /// The user clicked a link to an http, https or mailto address (the page itself stays).
  std::function<void(const std::string& address)> linkActivated;
  /// The pointer is over a link (its address), or left it (empty).
  std::function<void(const std::string& address)> linkHovered;
  /// The document (or its fallback) finished loading.
  std::function<void()> loaded;

  /// The address of the main document a navigation may lead to, while that document loads.
  const std::string& loadingAddress() const { return loadingAddress_; }

 private:
  class Router;
  void start(Document document, WebKitUserContentFilter* filter);
  void showFallback(const std::string& html);
  void loadEmpty();
  bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void connectSignals();
  void tellKind(const std::string& kind);

  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  Gtk::Widget* widget_ = nullptr;
  std::unique_ptr<Router> router_;
  std::shared_ptr<WebPage*> self_;
  std::map<std::string, std::function<void(JSCValue*)>> handlers_;
  std::uint64_t generation_ = 0;
  // The generation of the last load whose rules were had (so it started, or its fallback did).
  std::uint64_t started_ = 0;
  std::optional<Document> current_;
  std::string loadingAddress_;
  bool fallback_ = false;
  // The document let go, while the empty one stands in for it.
  std::optional<Document> kept_;
  // The script that tells the next documents their kind, and that kind.
  WebKitUserScript* kindScript_ = nullptr;
  std::string kindTold_;
};

}  // namespace kestovar::web
