#include "app/window/editor/compose_editor.hpp"

#include <thread>
#include <utility>

#include "app/window/editor/spare_editor_page.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/assistant/mail_assistant.hpp"
#include "core/support/localized.hpp"
#include "core/text/link_schemes.hpp"

namespace kestovar::editor {

namespace {

using quenvale::MailAssistant;

// The engine takes numbers, strings and dictionaries as arguments, nothing else: a Boolean goes
// as 1 or 0 (the page's functions read it as true or false).
GVariant* variantOf(const nlohmann::json& value) {
  if (value.is_boolean()) return g_variant_new_double(value.get<bool>() ? 1 : 0);
  if (value.is_number()) return g_variant_new_double(value.get<double>());
  if (value.is_string()) return g_variant_new_string(value.get<std::string>().c_str());
  return g_variant_new_string("");
}

GVariant* argumentsOf(const nlohmann::json& arguments) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  if (arguments.is_object())
    for (const auto& [key, value] : arguments.items())
      g_variant_builder_add(&builder, "{sv}", key.c_str(), variantOf(value));
  return g_variant_builder_end(&builder);
}

nlohmann::json jsonOf(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return nullptr;
  char* text = jsc_value_to_json(value, 0);
  if (!text) return nullptr;
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

// A string field of a report, read straight from the value; none when it is no string. A long
// quote or a large paste makes it megabytes long, and going through JSON would write it out
// escaped and parse it again on the main thread.
std::optional<std::string> stringField(JSCValue* value, const char* name) {
  if (!value || !jsc_value_is_object(value)) return std::nullopt;
  std::optional<std::string> found;
  JSCValue* field = jsc_value_object_get_property(value, name);
  if (field && jsc_value_is_string(field)) {
    char* text = jsc_value_to_string(field);
    found = std::string(text ? text : "");
    g_free(text);
  }
  if (field) g_object_unref(field);
  return found;
}

// The body report ("content"): its strings.
nlohmann::json contentOf(JSCValue* value) {
  nlohmann::json content = nlohmann::json::object();
  for (const char* name : {"html", "text", "opening"})
    if (auto text = stringField(value, name)) content[name] = std::move(*text);
  return content;
}

std::string emptyDocument() { return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>"; }

}  // namespace

class ComposeEditor::Page final : public EditorPage {
 public:
  explicit Page(web::WebPage& page) : page_(page) {}
  void call(const std::string& body, nlohmann::json arguments, Done done) override {
    if (!done) {
      page_.call(body, argumentsOf(arguments));
      return;
    }
    page_.call(body, argumentsOf(arguments), [done = std::move(done)](JSCValue* value, const GError* error) {
      // A null value is a failed call; an undefined result is none.
      if (!value) return done(std::nullopt, error && error->message ? error->message : "the script failed");
      done(jsonOf(value), {});
    });
  }
  void focus() override { page_.widget().grab_focus(); }
  bool windowIsActive() const override {
    auto* window = dynamic_cast<Gtk::Window*>(page_.widget().get_root());
    return window && window->is_active();
  }
  bool hasFocus() const override { return page_.widget().has_focus(); }

 private:
  web::WebPage& page_;
};

ComposeEditor::ComposeEditor(EditorController& controller, std::unique_ptr<web::WebPage> page)
    : controller_(controller),
      page_(page ? std::move(page) : newEditorPage()),
      adapter_(std::make_unique<Page>(*page_)),
      alive_(std::make_shared<ComposeEditor*>(this)) {
  page_->widget().set_name("Message Body");
  page_->widget().set_hexpand(true);
  page_->widget().set_vexpand(true);
  page_->widget().set_focusable(true);
  // The view paints nothing of its own behind the page: before a document shows, and between
  // loads, the window shows through instead of a white sheet.
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(page_->view(), &clear);
  controller_.attach(adapter_.get());
  openLink = [](const std::string& address) {
    // The message's links may be a quoted message's: only what a browser or a mail program opens.
    if (quenvale::isOpenableLink(address)) g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr);
  };
  connect();
  // What is typed reaches a screen reader as the view's own text (see setAccessibleText), kept
  // up to date with each report of the page.
  controller_.contentChanged.push_back([alive = std::weak_ptr<ComposeEditor*>(alive_)] {
    auto held = alive.lock();
    if (held && *held) setAccessibleText((*held)->widget(), (*held)->controller_.text());
  });
}

ComposeEditor::~ComposeEditor() {
  *alive_ = nullptr;
  g_signal_handlers_disconnect_by_data(page_->view(), this);
  if (controller_.page() == adapter_.get()) controller_.attach(nullptr);
  if (refineAction_) {
    g_signal_handlers_disconnect_by_data(refineAction_, this);
    g_object_unref(refineAction_);
  }
}

void ComposeEditor::load(std::string document, bool allowRemoteContent) {
  rest_.clear();
  start(std::move(document), allowRemoteContent);
}

void ComposeEditor::load(ComposeDocumentInParts parts, bool allowRemoteContent) {
  rest_ = std::move(parts.rest);
  start(std::move(parts.document), allowRemoteContent);
}

void ComposeEditor::start(std::string document, bool allowRemoteContent) {
  ++loads_;
  sendsRest_ = arriving_ = !rest_.empty();
  document_ = std::move(document);
  allowRemote_ = allowRemoteContent;
  reportsFallback_ = true;
  web::Document shown;
  shown.html = document_;
  shown.rules = allowRemoteContent ? web::BlockRules::allowed() : web::BlockRules::blocked();
  // Without its rules the page is not shown at all (nothing may fetch); an empty page is.
  shown.fallbackHTML = emptyDocument();
  page_->load(std::move(shown));
}

// One piece at a time: the next goes once the page has added this one.
void ComposeEditor::sendPiece(std::size_t index) {
  if (index >= rest_.size()) return;
  std::weak_ptr<ComposeEditor*> alive = alive_;
  const std::uint64_t load = loads_;
  page_->call("await pelwynAddQuote(html, last);",
              argumentsOf({{"html", rest_[index]}, {"last", index + 1 == rest_.size()}}),
              [alive, load, index](JSCValue* value) {
                auto self = alive.lock();
                if (!self || !*self || (*self)->loads_ != load) return;
                if (!value || index + 1 == (*self)->rest_.size()) {
                  (*self)->arriving_ = false;
                  return;
                }
                (*self)->sendPiece(index + 1);
              });
}

void ComposeEditor::connect() {
  // Shift+Tab in the body moves the keyboard back to the control before it (the format bar), as
  // in any text field: the engine would keep the key for its editing, and the keyboard alone
  // could not leave the body backwards. In a list item the page takes the item a level out.
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [alive = std::weak_ptr<ComposeEditor*>(alive_)](guint key, guint, Gdk::ModifierType modifiers) {
        auto self = alive.lock();
        const bool backTab =
            key == GDK_KEY_ISO_Left_Tab || ((key == GDK_KEY_Tab || key == GDK_KEY_KP_Tab) &&
                                            (modifiers & Gdk::ModifierType::SHIFT_MASK) != Gdk::ModifierType{});
        if (!self || !*self || !backTab ||
            (modifiers & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK)) != Gdk::ModifierType{})
          return false;
        const auto& format = (*self)->controller_.state();
        if (format.unorderedList || format.orderedList) return false;
        auto* root = gtk_widget_get_root(GTK_WIDGET((*self)->page_->view()));
        return root && gtk_widget_child_focus(GTK_WIDGET(root), GTK_DIR_TAB_BACKWARD);
      },
      false);
  Glib::wrap(GTK_WIDGET(page_->view()))->add_controller(keys);
  page_->onMessage("state", [this](JSCValue* body) { controller_.handleMessage("state", jsonOf(body)); });
  page_->onMessage("content", [this](JSCValue* body) { controller_.handleMessage("content", contentOf(body)); });
  page_->onMessage("paste", [this](JSCValue* body) {
    auto html = stringField(body, "html");
    if (!html) return;
    std::string pasted = std::move(*html);
    if (pasted.size() < offMainPaste) {
      const std::string cleaned = cleanFragment(pasted, pasteOptions);
      if (!cleaned.empty()) controller_.insertHTML(cleaned);
      return;
    }
    // A large paste is cleaned on a thread of its own (a 2 MB page takes the parser about a
    // tenth of a second); the cleaned HTML goes in from the main loop, if the editor is still there.
    struct Job {
      std::weak_ptr<ComposeEditor*> alive;
      std::string html;
      CleanOptions options;
    };
    auto* job = new Job{alive_, std::move(pasted), pasteOptions};
    std::thread([job] {
      job->html = cleanFragment(job->html, job->options);
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            if (auto self = job->alive.lock(); self && *self && !job->html.empty())
              (*self)->controller_.insertHTML(job->html);
            return G_SOURCE_REMOVE;
          },
          job, nullptr);
    }).detach();
  });
  page_->linkActivated = [this](const std::string& address) {
    if (openLink) openLink(address);
  };
  WebKitWebView* view = page_->view();
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* editor = static_cast<ComposeEditor*>(self);
                     switch (event) {
                       case WEBKIT_LOAD_STARTED:
                         editor->controller_.navigationStarted();
                         break;
                       case WEBKIT_LOAD_COMMITTED:
                         editor->controller_.navigationCommitted(editor->page_->showsFallback());
                         break;
                       case WEBKIT_LOAD_FINISHED:
                         editor->controller_.navigationFinished();
                         if (std::exchange(editor->sendsRest_, false)) editor->sendPiece(0);
                         // An empty page stands in for the document: the user is told why, once.
                         if (editor->reportsFallback_ && editor->page_->showsFallback()) {
                           editor->reportsFallback_ = false;
                           if (editor->report)
                             editor->report(quenvale::localized(
                                 "The editor could not show the message: the rules that block remote content "
                                 "could not be prepared."));
                         }
                         break;
                       default:
                         break;
                     }
                   }),
                   this);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gchar*, GError*, gpointer self) -> gboolean {
                     if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED)
                       static_cast<ComposeEditor*>(self)->controller_.navigationFailed();
                     return FALSE;
                   }),
                   this);
  // The page's process ended: the page comes back with the body as last read, not the document
  // the editor opened with. (This load replaces the web layer's own reload of the document.)
  g_signal_connect(
      view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
        auto* editor = static_cast<ComposeEditor*>(self);
        editor->controller_.processEnded();
        if (editor->document_.empty()) return;
        // The body as last read holds the whole quote; before any read, the document and its
        // pieces go again.
        if (editor->controller_.hasRead())
          editor->load(editor->controller_.documentWithCurrentContent(withoutQuoteArrivingMark(editor->document_)),
                       editor->allowRemote_);
        else
          editor->start(std::string(editor->document_), editor->allowRemote_);
      }),
      this);
  g_signal_connect(
      view, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer self) -> gboolean {
        static_cast<ComposeEditor*>(self)->showContextMenu(menu, hit);
        return FALSE;
      }),
      this);
  refineAction_ = g_simple_action_new("refine", G_VARIANT_TYPE_STRING);
  g_signal_connect(refineAction_, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer self) {
                     if (!parameter) return;
                     auto style = MailAssistant::refineStyle(g_variant_get_string(parameter, nullptr));
                     if (style) static_cast<ComposeEditor*>(self)->controller_.refine(*style);
                   }),
                   this);
  // Files dropped on the editor are the host's, whatever the page would make of them.
  auto drop = Gtk::DropTarget::create(GDK_TYPE_FILE_LIST, Gdk::DragAction::COPY);
  drop->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  drop->signal_drop().connect(
      [this](const Glib::ValueBase& value, double, double) {
        GSList* files = static_cast<GSList*>(g_value_get_boxed(value.gobj()));
        std::vector<std::string> paths;
        for (GSList* file = files; file; file = file->next) {
          if (char* path = g_file_get_path(G_FILE(file->data))) {
            paths.emplace_back(path);
            g_free(path);
          }
        }
        if (paths.empty()) return false;
        if (dropFiles) dropFiles(paths);
        return true;
      },
      false);
  page_->widget().add_controller(drop);
}

void ComposeEditor::showContextMenu(WebKitContextMenu* menu, WebKitHitTestResult* hit) {
  if (!(webkit_hit_test_result_get_context(hit) & WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION)) return;
  std::string title = quenvale::localized("Refine Writing");
  // The title names the engine the AI settings give for writing replies, when there is one.
  if (refineTitle) {
    if (auto name = refineTitle()) title = quenvale::localized("Refine with ") + *name;
  }
  WebKitContextMenu* styles = webkit_context_menu_new();
  for (auto style : MailAssistant::allRefineStyles()) {
    webkit_context_menu_append(styles, webkit_context_menu_item_new_from_gaction(
                                           G_ACTION(refineAction_), MailAssistant::title(style).c_str(),
                                           g_variant_new_string(MailAssistant::rawValue(style).c_str())));
  }
  webkit_context_menu_prepend(menu, webkit_context_menu_item_new_separator());
  webkit_context_menu_prepend(menu, webkit_context_menu_item_new_with_submenu(title.c_str(), styles));
}

}  // namespace kestovar::editor
