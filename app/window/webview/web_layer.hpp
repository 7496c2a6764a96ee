#pragma once
// The program's one web engine, shared by every page of ours (the reader, the compose editor):
// one WebKitWebContext with one ephemeral network session that keeps nothing on disk and accepts
// no cookie, the settings every page starts from (page script off, our own script world on,
// nothing fetched on WebKit's own initiative), the compiled rule lists that keep pages from
// fetching (see block_rules.hpp), and the two schemes of our pages, "cid:" for a message's parts
// and "pelwyn-page:" for our own documents, each request handed to the page whose view made it.
//
// Everything here runs on the main thread. WebPage (web_page.hpp) is how a window uses it.

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/window/webview/block_rules.hpp"

namespace kestovar::web {

/// The script world our page scripts and script message handlers live in. Mail content runs in
/// the page's own world, where neither is visible: it can neither post to our handlers nor call
/// our functions.
inline constexpr const char* ourWorld = "pelwyn";

/// Who answers the scheme requests of one web view.
class SchemeRouter {
 public:
  virtual ~SchemeRouter() = default;
  /// A "cid:" request; the router finishes it (now or later).
  virtual void partRequested(WebKitURISchemeRequest* request) = 0;
  /// A "pelwyn-page:" request; the router finishes it.
  virtual void pageRequested(WebKitURISchemeRequest* request) = 0;
};

class WebLayer {
 public:
  /// The program's layer, made on first use (main thread only).
  static WebLayer& shared();

  WebKitWebContext* context() const { return context_; }
  WebKitNetworkSession* session() const { return session_; }
  /// New settings for a page of ours: page script markup off (our world's scripts still run),
  /// no storage, no media engines beyond playing, no DNS prefetching, no windows opened by
  /// script, no developer tools. (Hyperlink auditing, "ping", is left to the rule lists, which
  /// block every ping.)
  WebKitSettings* newSettings() const;

  /// Calls `ready` on the main thread (possibly at once) with the compiled list of `rules`, or
  /// with null when it could not be compiled. Compiled lists are kept for the life of the
  /// program; a list that failed is compiled again at the next request.
  void rules(const BlockRules& rules, std::function<void(WebKitUserContentFilter*)> ready);

  /// Hands the scheme requests of `view` to `router` until unroute(view).
  void route(WebKitWebView* view, SchemeRouter* router);
  void unroute(WebKitWebView* view);

  /// Tests: every later compilation fails (true) or works again (false).
  static void failRulesForTesting(bool fail);
  /// Compilations that finished so far (tests).
  int compilations() const { return compilations_; }

 private:
  WebLayer();
  static void schemeRequested(WebKitURISchemeRequest* request, gpointer self);
  void compile(const BlockRules& rules);

  WebKitWebContext* context_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  WebKitUserContentFilterStore* store_ = nullptr;
  struct Slot {
    WebKitUserContentFilter* filter = nullptr;
    bool compiling = false;
    std::vector<std::function<void(WebKitUserContentFilter*)>> waiting;
  };
  std::map<std::string, Slot> slots_;
  std::map<WebKitWebView*, SchemeRouter*> routers_;
  int compilations_ = 0;
};

}  // namespace kestovar::web
