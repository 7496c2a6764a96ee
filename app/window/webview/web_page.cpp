#include "app/window/webview/web_page.hpp"

#include <cstring>
#include <set>
#include <utility>

#include "app/window/webview/web_layer.hpp"
#include "core/text/link_schemes.hpp"

namespace kestovar::web {

namespace {

// What stands in for a document: nothing, in the page's own encoding.
constexpr const char* emptyDocument = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";

void failRequest(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer(WebKitURISchemeRequest* request, const std::string& data, const std::string& mimeType) {
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(data.size()), mimeType.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Context-menu items that would navigate the page, open another window or download: the page
// keeps only what copies, selects or edits.
bool navigatesOrDownloads(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      return false;
  }
}

std::string randomToken() {
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    g_snprintf(part, sizeof part, "%08x", g_random_int());
    token += part;
  }
  return token;
}

// The engine keeps a text view of its own inside the view, through which it reads the toolkit's
// key bindings. The toolkit's focus chain steps into it when the page hands the keyboard back past
// its last link, and Tab stays there from then on (the text view is never drawn): it takes no focus.
void keepKeyBindingViewUnfocused(GtkWidget* view) {
  for (GtkWidget* child = gtk_widget_get_first_child(view); child; child = gtk_widget_get_next_sibling(child))
    if (GTK_IS_TEXT_VIEW(child)) gtk_widget_set_can_focus(child, FALSE);
}

// Tab at the page's last link (Shift+Tab at its first) hands the keyboard back: the engine moves
// the window's focus on to the next control, then gives the window the same key press again as
// one the page left unhandled, and the window would move the focus a second time, past a control.
// The view remembers the Tab press it was given; once the focus has left the view, the window
// drops that press (the same key at the same time) when it comes back, and nothing else.
class TabHandBack {
 public:
  static void attach(GtkWidget* view) {
    auto* self = new TabHandBack();
    g_object_set_data_full(
        G_OBJECT(view), "pelwyn-tab-hand-back", self, +[](gpointer data) { delete static_cast<TabHandBack*>(data); });
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(&TabHandBack::given), self);
    gtk_widget_add_controller(view, keys);
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "leave", G_CALLBACK(&TabHandBack::left), self);
    gtk_widget_add_controller(view, focus);
  }
  ~TabHandBack() { stopDropping(); }

 private:
  static bool isTab(guint key, GdkModifierType state) {
    return (key == GDK_KEY_Tab || key == GDK_KEY_KP_Tab || key == GDK_KEY_ISO_Left_Tab) &&
           (state & (GDK_CONTROL_MASK | GDK_ALT_MASK)) == 0;
  }
  static gboolean given(GtkEventControllerKey* keys, guint key, guint, GdkModifierType state, gpointer data) {
    auto* self = static_cast<TabHandBack*>(data);
    if (!isTab(key, state)) return FALSE;
    const guint32 time = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(keys));
    // The press coming back while the focus is still here: the page moved nothing, and the
    // window moves the focus once.
    self->pending_ = !(self->pending_ && self->time_ == time);
    self->time_ = time;
    return FALSE;
  }
  static void left(GtkEventControllerFocus* focus, gpointer data) {
    auto* self = static_cast<TabHandBack*>(data);
    if (!self->pending_) return;
    self->pending_ = false;
    GtkWidget* view = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(focus));
    GtkRoot* root = view ? gtk_widget_get_root(view) : nullptr;
    if (!root) return;
    self->stopDropping();
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(&TabHandBack::cameBack), self);
    gtk_widget_add_controller(GTK_WIDGET(root), keys);
    self->dropper_ = keys;
  }
  // The first key press the window gets after the focus left: dropped when it is the Tab press
  // the page handed back. The window's watch ends with it either way.
  static gboolean cameBack(GtkEventControllerKey* keys, guint key, guint, GdkModifierType state, gpointer data) {
    auto* self = static_cast<TabHandBack*>(data);
    const bool handedBack =
        isTab(key, state) && gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(keys)) == self->time_;
    // Taken off the window once this press is through (not while its controllers run).
    self->dropper_ = nullptr;
    g_signal_handlers_disconnect_by_data(keys, self);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer controller) -> gboolean {
          auto* c = GTK_EVENT_CONTROLLER(controller);
          if (GtkWidget* widget = gtk_event_controller_get_widget(c)) gtk_widget_remove_controller(widget, c);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(keys), g_object_unref);
    return handedBack ? TRUE : FALSE;
  }
  void stopDropping() {
    if (!dropper_) return;
    GtkEventController* keys = std::exchange(dropper_, nullptr);
    g_signal_handlers_disconnect_by_data(keys, this);
    if (GtkWidget* widget = gtk_event_controller_get_widget(keys)) gtk_widget_remove_controller(widget, keys);
  }

  guint32 time_ = 0;
  bool pending_ = false;
  GtkEventController* dropper_ = nullptr;
};

}  // namespace

class WebPage::Router final : public SchemeRouter {
 public:
  explicit Router(WebPage& page) : page_(page) {}

  void partRequested(WebKitURISchemeRequest* request) override {
    const std::string address = webkit_uri_scheme_request_get_uri(request);
    if (!page_.parts) {
      failRequest(request, "No parts are served here.");
      return;
    }
    g_object_ref(request);
    std::weak_ptr<WebPage*> alive = page_.self_;
    page_.parts(address, [request, alive](std::optional<Part> part) {
      // The request is answered even when the page went, so that WebKit can let it go.
      if (part)
        answer(request, part->data, part->mimeType.empty() ? std::string("application/octet-stream") : part->mimeType);
      else
        failRequest(request, "The message has no such part.");
      g_object_unref(request);
    });
  }

  void pageRequested(WebKitURISchemeRequest* request) override {
    const std::string address = webkit_uri_scheme_request_get_uri(request);
    const auto& document = page_.current_;
    if (!document || document->base.empty() || address.rfind(document->base, 0) != 0) {
      failRequest(request, "No such page.");
      return;
    }
    const std::string path = address.substr(document->base.size());
    if (path.empty()) {
      // Loaded with its text; asked for only when the engine loads it again by itself.
      answer(request, document->html, "text/html");
      return;
    }
    auto frame = document->frames.find(path);
    if (frame == document->frames.end()) {
      failRequest(request, "No such page.");
      return;
    }
    answer(request, frame->second, "text/html");
  }

 private:
  WebPage& page_;
};

WebPage::WebPage() : router_(std::make_unique<Router>(*this)), self_(std::make_shared<WebPage*>(this)) {
  auto& layer = WebLayer::shared();
  content_ = webkit_user_content_manager_new();
  WebKitSettings* settings = layer.newSettings();
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", layer.context(), "network-session",
                                   layer.session(), "user-content-manager", content_, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view_);
  widget_ = Glib::wrap(GTK_WIDGET(view_));
  keepKeyBindingViewUnfocused(GTK_WIDGET(view_));
  TabHandBack::attach(GTK_WIDGET(view_));
  layer.route(view_, router_.get());
  connectSignals();
}

WebPage::~WebPage() {
  *self_ = nullptr;
  WebLayer::shared().unroute(view_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  if (kindScript_) webkit_user_script_unref(kindScript_);
  // The view leaves its parent through that parent (a container keeps its own pointer to its
  // child: unparenting it from here would leave that pointer to a freed widget); whatever still
  // holds it keeps its own reference.
  g_object_unref(view_);
  g_object_unref(content_);
}

void WebPage::connectSignals() {
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     return static_cast<WebPage*>(self)->decide(decision, type) ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(
      view_, "mouse-target-changed", G_CALLBACK(+[](WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer self) {
        auto* page = static_cast<WebPage*>(self);
        if (!page->linkHovered) return;
        const char* uri =
            webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
        page->linkHovered(uri ? uri : "");
      }),
      this);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) -> gboolean {
                     GList* items = g_list_copy(webkit_context_menu_get_items(menu));
                     for (GList* i = items; i; i = i->next) {
                       auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
                       if (navigatesOrDownloads(webkit_context_menu_item_get_stock_action(item)))
                         webkit_context_menu_remove(menu, item);
                     }
                     g_list_free(items);
                     return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
                   }),
                   nullptr);
  // No page of ours opens another window, asks for a permission, a file or a password.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_, "run-file-chooser",
                   G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer) -> gboolean {
                     webkit_file_chooser_request_cancel(request);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_, "authenticate",
                   G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) -> gboolean {
                     webkit_authentication_request_cancel(request);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_, "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* page = static_cast<WebPage*>(self);
                     // Once a document is in, no navigation passes for the load that brought it.
                     if (event == WEBKIT_LOAD_COMMITTED) page->loadingAddress_.clear();
                     if (event == WEBKIT_LOAD_FINISHED && page->loaded && !page->kept_) page->loaded();
                   }),
                   this);
  // A crashed web process takes the page with it: show the document again in a new one.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                     auto* page = static_cast<WebPage*>(self);
                     if (page->kept_)
                       page->loadEmpty();
                     else if (page->current_)
                       page->load(*page->current_);
                   }),
                   this);
}

bool WebPage::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing that would be downloaded instead of shown.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return true;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // The documents we load ourselves: the main document (at about:blank or at its base) and the
    // frames of our page, below its base; and a frame's inline document ("about:srcdoc"), which
    // has no address of its own and loads under the page's rules like the rest of it.
    const bool ours = !loadingAddress_.empty() && address == loadingAddress_;
    const bool ourFrame = current_ && !current_->base.empty() && address.rfind(current_->base, 0) == 0 &&
                          current_->frames.count(address.substr(current_->base.size())) > 0;
    const bool inlineFrame = address == "about:srcdoc";
    if (ours || ourFrame || inlineFrame) {
      // Our load is asked about once: a later navigation to the same address (a refresh the mail
      // wrote, to about:blank or to its own base) is the page's, not ours.
      if (ours) loadingAddress_.clear();
      webkit_policy_decision_use(decision);
      return true;
    }
  }
  // Everything else stays where it is. Only a link the user clicked opens, outside, and only
  // for the schemes a browser or a mail program handles.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action)) {
    if (quenvale::isOpenableLink(address) && linkActivated) linkActivated(address);
  }
  webkit_policy_decision_ignore(decision);
  return true;
}

void WebPage::addScript(const std::string& source, bool allFrames) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source.c_str(), allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, ourWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

void WebPage::addStyleSheet(const std::string& source, const std::vector<std::string>& except) {
  std::vector<const char*> patterns;
  for (const auto& pattern : except) patterns.push_back(pattern.c_str());
  patterns.push_back(nullptr);
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER,
                                  nullptr, except.empty() ? nullptr : patterns.data());
  webkit_user_content_manager_add_style_sheet(content_, sheet);
  webkit_user_style_sheet_unref(sheet);
}

void WebPage::tellKind(const std::string& kind) {
  if (kind == kindTold_) return;
  // A user script goes into the documents loaded after it is put in place, not into the one shown.
  if (kindScript_) {
    webkit_user_content_manager_remove_script(content_, kindScript_);
    webkit_user_script_unref(kindScript_);
    kindScript_ = nullptr;
  }
  kindTold_ = kind;
  if (kind.empty()) return;
  std::string literal;
  for (char c : kind)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') literal += c;
  // Defined on the window itself, so that an element the document names "pelwynPage" cannot stand
  // in for it, and fixed, so that nothing later changes it.
  const std::string source = "Object.defineProperty(window, 'pelwynPage', { value: '" + literal +
                             "', writable: false, configurable: false, enumerable: false });";
  kindScript_ = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ourWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, kindScript_);
}

void WebPage::onMessage(const std::string& name, std::function<void(JSCValue*)> handler) {
  const bool known = handlers_.count(name) > 0;
  handlers_[name] = std::move(handler);
  if (known) return;
  webkit_user_content_manager_register_script_message_handler(content_, name.c_str(), ourWorld);
  const std::string signal = "script-message-received::" + name;
  // The content manager outlives the page while its view is still held elsewhere, and a message
  // the page posted just before may arrive then: the entry asks whether the page is still there.
  struct Entry {
    std::shared_ptr<WebPage*> page;
    std::string name;
  };
  g_signal_connect_data(
      content_, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
        auto* entry = static_cast<Entry*>(data);
        WebPage* page = *entry->page;
        if (!page) return;
        auto found = page->handlers_.find(entry->name);
        if (found != page->handlers_.end() && found->second) found->second(value);
      }),
      new Entry{self_, name}, +[](gpointer data, GClosure*) { delete static_cast<Entry*>(data); }, GConnectFlags(0));
}

void WebPage::run(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, ourWorld, nullptr, nullptr, nullptr, nullptr);
}

void WebPage::call(const std::string& body, GVariant* arguments, std::function<void(JSCValue*)> done) {
  if (!done) return call(body, arguments, std::function<void(JSCValue*, const GError*)>());
  call(body, arguments, [done = std::move(done)](JSCValue* value, const GError*) { done(value); });
}

void WebPage::call(const std::string& body, GVariant* arguments, std::function<void(JSCValue*, const GError*)> done) {
  if (arguments) g_variant_ref_sink(arguments);
  using Done = std::function<void(JSCValue*, const GError*)>;
  auto* callback = done ? new Done(std::move(done)) : nullptr;
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), -1, arguments, ourWorld, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (done && *done) (*done)(value, error);
        if (error) g_error_free(error);
        if (value) g_object_unref(value);
      },
      callback);
  if (arguments) g_variant_unref(arguments);
}

std::string WebPage::newBase() { return std::string(pageScheme) + "://" + randomToken() + "/"; }

void WebPage::load(Document document) {
  kept_.reset();
  const std::uint64_t generation = ++generation_;
  std::weak_ptr<WebPage*> alive = self_;
  const BlockRules rules = document.rules;
  auto pending = std::make_shared<Document>(std::move(document));
  WebLayer::shared().rules(rules, [alive, generation, pending](WebKitUserContentFilter* filter) {
    auto self = alive.lock();
    if (!self || !*self || (*self)->generation_ != generation) return;
    WebPage& page = **self;
    page.started_ = generation;
    if (!filter) {
      // Only the fallback is kept: a reload after a crash asks for the rules again.
      Document shown;
      shown.html = pending->fallbackHTML;
      shown.fallbackHTML = pending->fallbackHTML;
      page.current_ = std::move(shown);
      page.showFallback(pending->fallbackHTML);
      return;
    }
    page.start(std::move(*pending), filter);
  });
}

void WebPage::start(Document document, WebKitUserContentFilter* filter) {
  fallback_ = false;
  webkit_user_content_manager_remove_all_filters(content_);
  webkit_user_content_manager_add_filter(content_, filter);
  current_ = std::move(document);
  const Document& shown = *current_;
  tellKind(shown.kind);
  if (shown.base.empty()) {
    loadingAddress_ = "about:blank";
    webkit_web_view_load_html(view_, shown.html.c_str(), "about:blank");
  } else {
    // The text with the load: the engine does not ask our scheme's handler (on the main loop)
    // for it, which held the page's start by a round trip behind whatever the loop was doing.
    loadingAddress_ = shown.base;
    webkit_web_view_load_html(view_, shown.html.c_str(), shown.base.c_str());
  }
}

void WebPage::showFallback(const std::string& html) {
  // Our own document, which names nothing to fetch; the filters that are left go as well, since
  // a list that exists may belong to another document's choice.
  fallback_ = true;
  webkit_user_content_manager_remove_all_filters(content_);
  tellKind("");
  loadingAddress_ = "about:blank";
  webkit_web_view_load_html(view_, html.c_str(), "about:blank");
}

void WebPage::serveFrame(const std::string& path, std::string html) {
  if (current_ && !current_->base.empty()) current_->frames[path] = std::move(html);
}

void WebPage::letGo() {
  // A document still waiting for its rules is the one to show, not the one on screen.
  if (!current_ || fallback_ || kept_ || started_ != generation_) return;
  kept_ = std::move(current_);
  current_.reset();
  loadEmpty();
}

void WebPage::loadEmpty() {
  tellKind("");
  loadingAddress_ = "about:blank";
  webkit_web_view_load_html(view_, emptyDocument, "about:blank");
}

void WebPage::showAgain() {
  if (!kept_) return;
  Document document = std::move(*kept_);
  load(std::move(document));
}

void WebPage::warmUp() {
  if (current_ || kept_) return;
  Document empty;
  empty.html = emptyDocument;
  empty.fallbackHTML = empty.html;
  load(std::move(empty));
}

}  // namespace kestovar::web
