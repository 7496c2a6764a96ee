#include "app/window/webview/web_layer.hpp"

#include <glib/gstdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string_view>

namespace kestovar::web {

namespace {

bool failRules = false;

// Compiled lists live in the user's cache folder, private to the user: WebKit keeps them as
// files and reads them back at the next start instead of compiling again.
std::string ruleStoreFolder() {
  std::string folder = std::string(g_get_user_cache_dir()) + "/Pelwyn";
  g_mkdir_with_parents(folder.c_str(), 0700);
  folder += "/content-rules";
  g_mkdir_with_parents(folder.c_str(), 0700);
  g_chmod(folder.c_str(), 0700);
  return folder;
}

// The engine runs a few of its threads in this process under real-time scheduling when it may.
// Through RealtimeKit (a desktop's usual way) it gets that only with a limit on the processor
// time such a thread may take without blocking, and sets the limit itself; where it can set the
// scheduling directly (as root, or with a real-time priority allowed) there is none, and one such
// thread that spins holds the processor it shares with the main thread until the kernel's
// real-time throttling stops it, near a second later: the whole window stands still. There the
// limit is set here: the kernel tells the process (SIGXCPU) after 20 ms, and the engine's
// handler of that signal takes all its threads off real-time scheduling. Until the engine
// installs that handler, one of ours does nothing, so that the signal never ends the process
// (a handler, unlike an ignored signal, does not pass to the programs the process starts).
void boundRealTimeThreads() {
  rlimit priority{};
  const bool direct = geteuid() == 0 || (getrlimit(RLIMIT_RTPRIO, &priority) == 0 && priority.rlim_cur > 0);
  rlimit limit{};
  if (!direct || getrlimit(RLIMIT_RTTIME, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return;
  struct sigaction action {};
  action.sa_handler = +[](int) {};
  sigemptyset(&action.sa_mask);
  sigaction(SIGXCPU, &action, nullptr);
  limit.rlim_cur = 20 * 1000;  // microseconds
  setrlimit(RLIMIT_RTTIME, &limit);
}

void finishWithError(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

WebLayer& WebLayer::shared() {
  static WebLayer* layer = new WebLayer();  // lives as long as the program
  return *layer;
}

WebLayer::WebLayer() {
  boundRealTimeThreads();
  session_ = webkit_network_session_new_ephemeral();
  webkit_cookie_manager_set_accept_policy(webkit_network_session_get_cookie_manager(session_),
                                          WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
  auto* data = webkit_network_session_get_website_data_manager(session_);
  webkit_website_data_manager_set_favicons_enabled(data, FALSE);
  webkit_network_session_set_itp_enabled(session_, FALSE);
  webkit_network_session_set_persistent_credential_storage_enabled(session_, FALSE);
  // A download can only start from a navigation, which our pages refuse; should one start all
  // the same, it goes no further.
  g_signal_connect(
      session_, "download-started",
      G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
      nullptr);

  context_ = webkit_web_context_new();
  // Mail is read once: nothing is worth keeping in memory for a later visit.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, partScheme, &WebLayer::schemeRequested, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, pageScheme, &WebLayer::schemeRequested, this, nullptr);

  store_ = webkit_user_content_filter_store_new(ruleStoreFolder().c_str());
  // Lists made for the frames of one conversation are not reused across runs.
  webkit_user_content_filter_store_fetch_identifiers(
      store_, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
        gchar** ids = webkit_user_content_filter_store_fetch_identifiers_finish(store, result);
        if (!ids) return;
        for (gchar** id = ids; *id; ++id) {
          if (g_str_has_prefix(*id, "kestovar.frames-"))
            webkit_user_content_filter_store_remove(store, *id, nullptr, nullptr, nullptr);
        }
        g_strfreev(ids);
      },
      nullptr);
}

WebKitSettings* WebLayer::newSettings() const {
  WebKitSettings* settings = webkit_settings_new();
  // The page's own script never runs (no <script>, no handlers, no javascript: addresses), while
  // the scripts we inject into our own world still do: turning JavaScript off entirely would stop
  // those too.
  webkit_settings_set_enable_javascript_markup(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, TRUE);
  // Deprecated and without effect in this engine, but stated for the engines where it has one.
  g_object_set(settings, "enable-dns-prefetching", FALSE, nullptr);
  return settings;
}

void WebLayer::rules(const BlockRules& rules, std::function<void(WebKitUserContentFilter*)> ready) {
  const std::string id = rules.identifier();
  auto& slot = slots_[id];
  if (slot.filter && !failRules) {
    ready(slot.filter);
    return;
  }
  slot.waiting.push_back(std::move(ready));
  if (!slot.compiling) compile(rules);
}

void WebLayer::compile(const BlockRules& rules) {
  const std::string id = rules.identifier();
  slots_[id].compiling = true;
  // A failure is arranged by compiling a text that is not a rule list: the real failure path.
  const std::string json = failRules ? std::string("[{\"trigger\":{}}]") : rules.json();
  GBytes* bytes = g_bytes_new(json.data(), json.size());
  struct Call {
    WebLayer* layer;
    std::string id;
  };
  webkit_user_content_filter_store_save(
      store_, id.c_str(), bytes, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
        if (error) {
          g_warning("The content rules %s could not be compiled: %s", call->id.c_str(), error->message);
          g_error_free(error);
        }
        auto& slot = call->layer->slots_[call->id];
        ++call->layer->compilations_;
        slot.compiling = false;
        if (slot.filter) webkit_user_content_filter_unref(slot.filter);
        slot.filter = filter;
        auto waiting = std::move(slot.waiting);
        slot.waiting.clear();
        for (auto& ready : waiting) ready(filter);
      },
      new Call{this, id});
  g_bytes_unref(bytes);
}

void WebLayer::route(WebKitWebView* view, SchemeRouter* router) { routers_[view] = router; }

void WebLayer::unroute(WebKitWebView* view) { routers_.erase(view); }

void WebLayer::schemeRequested(WebKitURISchemeRequest* request, gpointer data) {
  auto* layer = static_cast<WebLayer*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto found = layer->routers_.find(view);
  if (found == layer->routers_.end()) {
    finishWithError(request, "No page answers this request.");
    return;
  }
  if (std::strcmp(webkit_uri_scheme_request_get_scheme(request), partScheme) == 0)
    found->second->partRequested(request);
  else
    found->second->pageRequested(request);
}

void WebLayer::failRulesForTesting(bool fail) { failRules = fail; }

}  // namespace kestovar::web
