#include "app/window/compose/compose_window.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "app/model/app_model.hpp"
#include "app/model/assistant/engine_settings.hpp"
#include "app/model/assistant/message_assistant.hpp"
#include "app/model/compose/address_suggestions.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/compose/compose_replies.hpp"
#include "app/model/compose/compose_session.hpp"
#include "app/model/main_task.hpp"
#include "app/model/off_main.hpp"
#include "app/window/compose/compose_rules.hpp"
#include "app/window/compose/recipient_field.hpp"
#include "app/window/editor/compose_editor.hpp"
#include "app/window/editor/editor_ai.hpp"
#include "app/window/editor/editor_documents.hpp"
#include "app/window/editor/format_bar.hpp"
#include "app/window/editor/image_editor.hpp"
#include "app/window/editor/refine_bar.hpp"
#include "app/window/editor/spare_editor_page.hpp"
#include "app/window/reader/header_text.hpp"
#include "app/window/reader/reading_appearance.hpp"
#include "app/window/widgets/drop_down_names.hpp"
#include "app/window/widgets/file_lists.hpp"
#include "app/window/widgets/menu_toggle.hpp"
#include "app/window/widgets/table_keys.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "app/window/widgets/width_bin.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"

namespace kestovar::compose {

using quenvale::localized;

namespace {

std::vector<ComposeWindow*>& registry() {
  static std::vector<ComposeWindow*> windows;
  return windows;
}

/// A send reads the page this many more times, 0.1 s apart, before it falls back to the content
/// the page last reported.
constexpr int sendRereads = 30;

using Content = ComposeSession::Content;

/// The page's content read now, as the session reads it.
asio::awaitable<std::optional<Content>> readPage(
    std::shared_ptr<AppModel> model, std::function<void(std::function<void(std::optional<Content>)>)> read) {
  if (!model || !read) co_return std::nullopt;
  auto task = std::make_shared<MainTask<std::optional<Content>>>(*model->environment().main);
  read([task](std::optional<Content> content) { task->finish(std::move(content)); });
  co_return co_await task->result();
}

std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string withoutMissingImageMarkers(std::string html) {
  static const std::string marker = "<!-- pelwyn-missing-images: ";
  for (auto at = html.find(marker); at != std::string::npos; at = html.find(marker)) {
    const auto end = html.find(" -->", at + marker.size());
    html.erase(at, end == std::string::npos ? marker.size() : end + 4 - at);
  }
  return html;
}

Gtk::Box* headerRow(const std::string& title, Gtk::Widget& field) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  row->set_margin_start(20);
  row->set_margin_end(20);
  row->set_margin_top(9);
  row->set_margin_bottom(9);
  auto* label = Gtk::make_managed<Gtk::Label>(title);
  label->add_css_class("dim-label");
  row->append(*label);
  field.set_hexpand(true);
  row->append(field);
  return row;
}

/// The engine the AI settings give for writing replies, or why none can be used.
editor::ChooseEngine replyWriter(std::weak_ptr<AppModel> weak) {
  return [weak]() -> std::variant<editor::EngineChoice, std::string> {
    auto model = weak.lock();
    if (!model) return localized("No AI engine is set up.");
    try {
      auto resolved = ai::engineSettingsOf(*model).fallbackNotice(false);
      return editor::EngineChoice{std::move(resolved.engine), std::move(resolved.notice)};
    } catch (const ai::SetupNeeded& needed) {
      return needed.message;
    }
  };
}

/// The assistant that drafts the replies of one compose window: the engines of the AI settings,
/// the bodies of the conversation through the sync engine.
std::shared_ptr<MessageAssistant> replyAssistant(const std::shared_ptr<AppModel>& model) {
  AssistantServices services;
  std::weak_ptr<AppModel> weak = model;
  services.engineSettings = [weak] {
    auto held = weak.lock();
    if (!held) throw ai::SetupNeeded(localized("No AI engine is set up."));
    return ai::engineSettingsOf(*held);
  };
  services.loadBody = [weak](std::int64_t messageId) { return loadBodyThroughModel(weak, messageId); };
  return MessageAssistant::make(model, std::move(services));
}

Gtk::Separator* indentedDivider() {
  auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
  divider->set_margin_start(20);
  return divider;
}

// The field that had the keyboard when the window's content was greyed for a send, given the
// keyboard back when the content can be used again (a failed send).
struct FocusHeld {
  GWeakRef widget;
  FocusHeld() { g_weak_ref_init(&widget, nullptr); }
  ~FocusHeld() { g_weak_ref_clear(&widget); }
  FocusHeld(const FocusHeld&) = delete;
  FocusHeld& operator=(const FocusHeld&) = delete;
};

}  // namespace

struct ComposeWindow::Parts {
  FocusHeld focusBeforeBusy;
  editor::EditorController controller;
  std::unique_ptr<editor::ComposeEditor> editor;
  std::unique_ptr<editor::FormatBar> formatBar;
  std::unique_ptr<editor::RefineBar> refineBar;
  std::unique_ptr<editor::ImageEditor> imageEditor;
  std::unique_ptr<Watch> addressWatch;
  Gtk::Box* content = nullptr;
  Gtk::Box* ccRow = nullptr;
  Gtk::Box* bccRow = nullptr;
  Gtk::Label* outside = nullptr;
  Gtk::Box* outsideRow = nullptr;
  RecipientField* to = nullptr;
  RecipientField* cc = nullptr;
  RecipientField* bcc = nullptr;
  Gtk::Entry* subject = nullptr;
  Gtk::DropDown* from = nullptr;
  std::vector<std::int64_t> fromIds;
  Gtk::DropDown* signature = nullptr;
  std::vector<std::optional<std::int64_t>> signatureIds;
  Gtk::Box* formatRow = nullptr;
  /// Between "Reply with AI" and the format bar while they stand side by side.
  Gtk::Box* formatSpace = nullptr;
  /// From and Signature side by side, or one above the other in a window as narrow as a phone.
  Gtk::Box* senderRow = nullptr;
  Gtk::Widget* senderSpace = nullptr;
  /// Format, Emoji, Header Fields and Attach: in the header bar, or in a narrow window in a bar
  /// at the foot.
  Gtk::Box* tools = nullptr;
  Gtk::Box* headerToolSlot = nullptr;
  Gtk::Box* footToolSlot = nullptr;
  Gtk::ActionBar* foot = nullptr;
  std::optional<bool> compact;
  /// The least width of the wide layout, as it was last shown (a reply's row of AI replies
  /// beside the format bar can need more than compactComposeBelow).
  int wideMinimum = 0;
  Gtk::Button* replyWithAI = nullptr;
  /// Drafts "Reply with AI"'s text; made when first asked.
  std::shared_ptr<MessageAssistant> assistant;
  Gtk::Stack* body = nullptr;
  Gtk::Separator* stripDivider = nullptr;
  Gtk::ScrolledWindow* strip = nullptr;
  Gtk::Box* chips = nullptr;
  Gtk::Label* sizeNote = nullptr;
  /// The menu of an attachment chip while it is shown.
  Gtk::PopoverMenu* chipMenu = nullptr;
  Gtk::Button* send = nullptr;
  Gtk::ToggleButton* format = nullptr;
  Gtk::Spinner* sending = nullptr;
  /// Short answers over the window ("Draft saved").
  AdwToastOverlay* toasts = nullptr;
  bool drawing = false;
};

namespace {

// Below this width the From and Signature menus stand one above the other.
constexpr int compactComposeBelow = 560;

// A menu of texts (a string list) whose button shortens the chosen text with an ellipsis where
// the window is too narrow for it (a sender's name and address), its list showing each whole.
void shortenChosenText(Gtk::DropDown& dropDown) {
  auto label = [](bool shortened) {
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([shortened](const Glib::RefPtr<Gtk::ListItem>& item) {
      auto* text = Gtk::make_managed<Gtk::Label>();
      text->set_xalign(0);
      if (shortened) text->set_ellipsize(Pango::EllipsizeMode::END);
      item->set_child(*text);
    });
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
      auto* text = dynamic_cast<Gtk::Label*>(item->get_child());
      auto choice = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
      if (text) text->set_text(choice ? choice->get_string() : Glib::ustring());
    });
    return factory;
  };
  dropDown.set_factory(label(true));
  dropDown.set_list_factory(label(false));
}

}  // namespace

std::string newComposeDraftId() { return quenvale::randomUUIDString(); }

const std::vector<ComposeWindow*>& openComposeWindows() { return registry(); }

ComposeWindow* openComposeWindow(const Glib::RefPtr<Gtk::Application>& application,
                                 const std::shared_ptr<AppModel>& model, const std::shared_ptr<ComposeOps>& compose,
                                 ComposeDraft draft) {
  if (draft.id.empty()) draft.id = newComposeDraftId();
  // One window for one value: the same value opened again (a kept copy reopened twice) brings
  // its window forward.
  for (auto* open : registry()) {
    if (open->openedWith_ != draft) continue;
    open->window().present();
    return open;
  }
  auto* made = new ComposeWindow(application, model, compose, std::move(draft));
  made->window().present();
  made->session_->appear();
  made->prepare();
  return made;
}

ComposeWindow::ComposeWindow(const Glib::RefPtr<Gtk::Application>& application, std::shared_ptr<AppModel> model,
                             std::shared_ptr<ComposeOps> compose, ComposeDraft draft)
    : model_(std::move(model)),
      compose_(std::move(compose)),
      session_(ComposeSession::make(model_, compose_, draft)),
      draft_(session_->draft),
      openedWith_(std::move(draft)),
      parts_(std::make_unique<Parts>()),
      self_(std::make_shared<ComposeWindow*>(this)) {
  // The window it was opened from, held weakly. Through the C call: gtkmm's get_active_window()
  // takes a reference it never gives back, and a window kept so outlives its closing (hidden, never
  // destroyed, its commands still answering the keys).
  if (GtkWindow* active = gtk_application_get_active_window(application->gobj())) {
    opener_ = active;
    g_object_add_weak_pointer(G_OBJECT(opener_), reinterpret_cast<gpointer*>(&opener_));
  }
  window_ = newAdwWindow();
  window_->set_default_size(960, 760);
  window_->set_application(application);
  registry().push_back(this);
  build();
  connectSession();
  window_->signal_close_request().connect(
      [this] {
        if (!closeRequested()) disappear();
        return true;
      },
      false);
  window_->signal_destroy().connect([this] {
    // A chip's menu leaves its chip before the chips go.
    if (parts_->chipMenu) std::exchange(parts_->chipMenu, nullptr)->unparent();
    // Destroyed without closing (the application ending): it still leaves the open drafts.
    disappear();
    // The widgets go with the window; this object goes once the toolkit is done with them.
    // The toolkit does not delete the wrapper of a window made in C: it goes with this object.
    Glib::signal_idle().connect_once([this] {
      auto* wrapper = window_;
      delete this;
      delete wrapper;
    });
  });
}

ComposeWindow::~ComposeWindow() {
  if (question_) g_object_remove_weak_pointer(G_OBJECT(question_), reinterpret_cast<gpointer*>(&question_));
  if (opener_) g_object_remove_weak_pointer(G_OBJECT(opener_), reinterpret_cast<gpointer*>(&opener_));
  session_->hooks = {};
  session_->editor.readContent = nullptr;
  session_->editor.lastReportedContent = nullptr;
  session_->editor.setEditable = nullptr;
  parts_->addressWatch.reset();
  parts_->editor.reset();
}

void ComposeWindow::connectSession() {
  std::weak_ptr<ComposeWindow*> weak = self_;
  auto& editor = session_->editor;
  editor.readContent = [weak, model = std::weak_ptr<AppModel>(model_)]() {
    return readPage(model.lock(), [weak](std::function<void(std::optional<Content>)> done) {
      auto self = weak.lock();
      if (!self) return done(std::nullopt);
      (*self)->parts_->controller.readContent([done](std::optional<editor::Content> content) {
        done(content ? std::optional<Content>(Content{content->html, content->text}) : std::nullopt);
      });
    });
  };
  editor.lastReportedContent = [weak]() -> std::optional<Content> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    auto last = (*self)->parts_->controller.lastReportedContent();
    if (!last) return std::nullopt;
    return Content{last->html, last->text};
  };
  editor.setEditable = [weak](bool editable) -> asio::awaitable<void> {
    // Frozen for the quit: the page takes no typing and the fields no changes.
    if (auto self = weak.lock(); self && !(*self)->disappeared_) {
      (*self)->parts_->controller.setEditable(editable);
      (*self)->redraw();
      // Released after a quit that did not go ahead: the window whose save failed says why.
      if (editable) {
        if (auto why = std::exchange((*self)->session_->saveError, std::nullopt))
          (*self)->alert(localized("The draft could not be saved"), *why);
      }
    }
    co_return;
  };
  // Once the window has closed for good nothing reaches it any more (it is about to go).
  auto shown = [weak]() -> ComposeWindow* {
    auto self = weak.lock();
    return self && !(*self)->disappeared_ ? *self : nullptr;
  };
  auto& hooks = session_->hooks;
  hooks.close = [shown] {
    if (auto* window = shown()) window->window_->close();
  };
  // No `hide`: a save or a send keeps the window on screen, its controls off and Send's spinner
  // turning, until it closes. GTK 4.8's accessibility bridge crashes when a screen reader that
  // counted the windows asks for one that has been hidden since (it answers with a window that
  // has no address on the bus).
  hooks.show = [shown] {
    if (auto* window = shown()) window->showAgain();
  };
  hooks.askToSave = [shown] {
    if (auto* window = shown()) window->askToSave();
  };
  hooks.tell = [shown](const std::string& problem) {
    if (auto* window = shown()) window->alert(localized("Some files couldn’t be attached"), problem);
  };
}

bool ComposeWindow::ready() const { return parts_->controller.isLoaded(); }

// MARK: Building

void ComposeWindow::build() {
  auto& p = *parts_;
  p.content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  buildHeaderBar();
  buildHeaderRows();

  // The formatting row and the editor, a spinner until the editor's page is ready.
  p.formatRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  p.formatRow->set_margin_start(20);
  p.formatRow->set_margin_end(20);
  p.formatRow->set_margin_top(6);
  p.formatRow->set_margin_bottom(6);
  p.formatBar = std::make_unique<editor::FormatBar>(p.controller, editor::FormatBar::Options{false, true});
  std::weak_ptr<ComposeWindow*> weak = self_;
  // A reply to a stored message: the model writes it from the conversation, told by what the
  // user typed what it should say.
  p.replyWithAI = Gtk::make_managed<Gtk::Button>();
  auto* replyBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  replyBox->append(*decorativeIcon(std::string(iconName("sparkles"))));
  replyBox->append(*Gtk::make_managed<Gtk::Label>(localized("Reply with AI")));
  p.replyWithAI->set_child(*replyBox);
  p.replyWithAI->add_css_class("pill");
  p.replyWithAI->add_css_class("accent");
  p.replyWithAI->set_focusable(false);
  nameWithHelp(*p.replyWithAI, localized("Reply with AI"),
               localized("Write the reply with AI (the model in Settings › AI & API); what you typed is what it "
                         "should say"));
  p.replyWithAI->signal_clicked().connect([weak] {
    if (auto self = weak.lock()) (*self)->replyWithAI();
  });
  p.replyWithAI->set_halign(Gtk::Align::START);
  p.formatRow->append(*p.replyWithAI);
  auto* space = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  space->set_hexpand(true);
  p.formatSpace = space;
  p.formatRow->append(*space);
  p.formatRow->append(p.formatBar->widget());
  p.content->append(*p.formatRow);
  p.refineBar = std::make_unique<editor::RefineBar>(p.controller);
  p.content->append(p.refineBar->widget());
  // Refining the selection and drafting the reply go to the engine the AI settings give for
  // writing replies; the reply's text comes from the conversation of the message answered.
  std::weak_ptr<AppModel> owner = model_;
  editor::DraftReply draftReply = [weak](const quenvale::AIEngine& engine,
                                         std::optional<std::string> note) -> editor::StartAnswer {
    auto self = weak.lock();
    if (!self) return {};
    ComposeWindow& window = **self;
    const auto answering = window.answeredMessageId();
    if (!answering) return {};
    if (!window.parts_->assistant) window.parts_->assistant = replyAssistant(window.model_);
    auto assistant = window.parts_->assistant;
    return [assistant, id = *answering, engine, note](editor::AnswerSink sink) {
      return assistant->startReplyDraft(id, engine, note, std::move(sink.progress), std::move(sink.end));
    };
  };
  p.controller.setRefineServices(editor::aiRefineServices(*model_->environment().main, replyWriter(owner),
                                                          &model_->settings(), std::make_shared<quenvale::AISession>(),
                                                          std::move(draftReply)));
  p.controller.refineChanged.push_back([weak] {
    if (auto self = weak.lock()) (*self)->drawReplyWithAI();
  });

  p.body = Gtk::make_managed<Gtk::Stack>();
  p.body->set_vexpand(true);
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->set_spinning(true);
  spinner->set_halign(Gtk::Align::CENTER);
  spinner->set_valign(Gtk::Align::CENTER);
  spinner->set_size_request(32, 32);
  setAccessibleLabel(*spinner, localized("Preparing the message"));
  p.body->add(*spinner, "opening");
  p.editor = std::make_unique<editor::ComposeEditor>(p.controller, editor::takeEditorPage());
  p.editor->widget().set_vexpand(true);
  setAccessibleLabel(p.editor->widget(), localized("Message body"));
  p.body->add(p.editor->widget(), "editor");
  p.body->set_visible_child("opening");
  p.content->append(*p.body);
  p.editor->refineTitle = [choose = replyWriter(owner)]() -> std::optional<std::string> {
    auto choice = choose();
    if (auto* chosen = std::get_if<editor::EngineChoice>(&choice)) return editor::providerTitle(chosen->engine);
    return std::nullopt;
  };
  p.editor->dropFiles = [weak](const std::vector<std::string>& paths) {
    // An attachment chip dropped on its own window is not attached twice.
    if (auto self = weak.lock(); self && !(*self)->draggingAttachment_) (*self)->addFiles(paths);
  };
  // What goes wrong in the editor is said in the application's error alert.
  p.editor->report = [owner](const std::string& message) {
    if (auto model = owner.lock()) model->errorMessage = message;
  };
  p.controller.contentChanged.push_back([weak] {
    auto self = weak.lock();
    if (!self) return;
    ComposeWindow& window = **self;
    const auto& controller = window.parts_->controller;
    window.session_->pageReported(Content{controller.html(), controller.text()}, controller.textKnown());
    if (std::exchange(window.closesWhenOpened_, false)) {
      Glib::signal_idle().connect_once([weak] {
        if (auto self = weak.lock(); self && !(*self)->disappeared_) (*self)->window_->close();
      });
    }
  });
  p.controller.stateChanged.push_back([weak] {
    auto self = weak.lock();
    if (!self) return;
    ComposeWindow& window = **self;
    if (window.parts_->controller.isLoaded() && window.parts_->body->get_visible_child_name() != "editor")
      window.parts_->body->set_visible_child("editor");
  });

  // The attachments under a divider.
  p.stripDivider = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
  p.content->append(*p.stripDivider);
  p.strip = Gtk::make_managed<Gtk::ScrolledWindow>();
  p.strip->set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::NEVER);
  p.chips = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  p.chips->set_margin_start(16);
  p.chips->set_margin_end(16);
  p.chips->set_margin_top(8);
  p.chips->set_margin_bottom(8);
  setAccessibleLabel(*p.chips, localized("Attachments"));
  p.strip->set_child(*p.chips);
  setAccessibleLabel(*p.strip, localized("Attachments"));
  p.content->append(*p.strip);
  p.sizeNote = Gtk::make_managed<Gtk::Label>();
  p.sizeNote->set_xalign(0);
  p.sizeNote->set_wrap(true);
  p.sizeNote->add_css_class("caption");
  p.sizeNote->add_css_class("error");
  p.sizeNote->set_margin_start(20);
  p.sizeNote->set_margin_end(20);
  p.sizeNote->set_margin_bottom(8);
  p.sizeNote->set_visible(false);
  p.content->append(*p.sizeNote);

  // Files dropped anywhere on the window are attached.
  auto drop = Gtk::DropTarget::create(GDK_TYPE_FILE_LIST, Gdk::DragAction::COPY);
  drop->signal_drop().connect(
      [weak](const Glib::ValueBase& value, double, double) {
        auto self = weak.lock();
        if (!self || (*self)->draggingAttachment_) return false;
        (*self)->addFiles(localPaths(static_cast<const GdkFileList*>(g_value_get_boxed(value.gobj()))));
        return true;
      },
      false);
  p.content->add_controller(drop);

  p.foot = Gtk::make_managed<Gtk::ActionBar>();
  p.footToolSlot = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  p.foot->set_center_widget(*p.footToolSlot);
  p.content->append(*p.foot);

  p.toasts = ADW_TOAST_OVERLAY(adw_toast_overlay_new());
  adw_toast_overlay_set_child(p.toasts, GTK_WIDGET(p.content->gobj()));
  // A narrow window stacks the rows that stand side by side in a wide one.
  auto narrowed = [weak](int width) {
    auto self = weak.lock();
    if (!self) return;
    auto& parts = *(*self)->parts_;
    // The wide layout goes below its width, or once the window is as narrow as that layout can
    // be: the user narrowing it further is then held by the window manager at that minimum, and
    // the narrow layout's smaller one lets the window narrow on.
    if (!parts.compact.value_or(false) && gtk_widget_get_root(GTK_WIDGET(parts.toasts))) {
      int minimum = 0, natural = 0;
      gtk_widget_measure(GTK_WIDGET(parts.toasts), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr,
                         nullptr);
      parts.wideMinimum = minimum;
    }
    const bool compact = width < std::max(compactComposeBelow, parts.wideMinimum + 1);
    if (parts.compact == compact) return;
    parts.compact = compact;
    const auto orientation = compact ? Gtk::Orientation::VERTICAL : Gtk::Orientation::HORIZONTAL;
    parts.senderRow->set_orientation(orientation);
    parts.senderRow->set_spacing(compact ? 4 : 0);
    parts.senderSpace->set_visible(!compact);
    // "Reply with AI" stands above the format bar.
    parts.formatRow->set_orientation(orientation);
    parts.formatSpace->set_visible(!compact);
    parts.formatRow->set_margin_start(compact ? 4 : 20);
    parts.formatRow->set_margin_end(compact ? 4 : 20);
    moveInto(*parts.tools, compact ? *parts.footToolSlot : *parts.headerToolSlot);
    parts.headerToolSlot->set_visible(!compact);
    parts.foot->set_visible(compact);
    parts.foot->set_revealed(compact);
  };
  int openedWidth = 0, openedHeight = 0;
  window_->get_default_size(openedWidth, openedHeight);
  narrowed(openedWidth);
  auto* bin = Gtk::make_managed<WidthBin>(narrowed);
  bin->setChild(*Glib::wrap(GTK_WIDGET(p.toasts)));
  adw_window_set_content(ADW_WINDOW(window_->gobj()), GTK_WIDGET(bin->gobj()));
  redraw();
  redrawAttachments();
}

void ComposeWindow::buildHeaderBar() {
  auto& p = *parts_;
  GtkWidget* header = adw_header_bar_new();
  auto* bar = ADW_HEADER_BAR(header);
  p.content->append(*Glib::wrap(header));
  std::weak_ptr<ComposeWindow*> weak = self_;

  p.send = Gtk::make_managed<Gtk::Button>();
  auto* sendBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  sendBox->append(*decorativeIcon("mail-send-symbolic"));
  sendBox->append(*Gtk::make_managed<Gtk::Label>(localized("Send")));
  p.sending = Gtk::make_managed<Gtk::Spinner>();
  p.sending->set_visible(false);
  sendBox->append(*p.sending);
  p.send->set_child(*sendBox);
  p.send->add_css_class("suggested-action");
  nameWithHelp(*p.send, localized("Send"), localized("Send") + " (Ctrl+Return)");
  p.send->signal_clicked().connect([weak] {
    if (auto self = weak.lock()) (*self)->send(false);
  });
  adw_header_bar_pack_end(bar, GTK_WIDGET(p.send->gobj()));

  auto* attach = Gtk::make_managed<Gtk::Button>();
  attach->set_icon_name("mail-attachment-symbolic");
  nameWithHelp(*attach, localized("Attach"), localized("Attach Files"));
  attach->signal_clicked().connect([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto chooser =
        Gtk::FileChooserNative::create(localized("Attach Files"), (*self)->window(), Gtk::FileChooser::Action::OPEN,
                                       localized("Attach"), localized("Cancel"));
    chooser->set_select_multiple(true);
    // Held until it answers, then let go: kept alive, its hidden window would stay among the
    // toplevels, where GTK 4.8's accessibility bridge crashes on it.
    auto held = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
    chooser->signal_response().connect([weak, held](int response) {
      const auto chooser = std::move(*held);
      auto self = weak.lock();
      if (!self || response != GTK_RESPONSE_ACCEPT) return;
      (*self)->addFiles(chosenPaths(GTK_FILE_CHOOSER(chooser->gobj())));
    });
    chooser->show();
  });

  p.format = readableToggle();
  p.format->set_icon_name("format-text-bold-symbolic");
  nameWithHelp(*p.format, localized("Format"), localized("Show or hide the format bar"));
  p.format->set_active(model_->boolSetting("composeShowsFormatBar"));
  p.format->signal_toggled().connect([weak] {
    auto self = weak.lock();
    if (!self || (*self)->parts_->drawing) return;
    const bool shown = (*self)->parts_->format->get_active();
    (*self)->model_->settings().set("composeShowsFormatBar", shown);
    // Every compose window follows the setting.
    for (auto* window : registry()) window->setFormatBarShown(shown);
  });

  auto* emoji = Gtk::make_managed<Gtk::Button>();
  emoji->set_icon_name("face-smile-symbolic");
  nameWithHelp(*emoji, localized("Emoji"), localized("Emoji & Symbols"));
  // The chooser is made when first asked for: most messages never need it.
  unparentPopoversOnDestroy(*emoji);
  emoji->signal_clicked().connect([weak, emoji] {
    Gtk::EmojiChooser* chooser = nullptr;
    for (auto* child = emoji->get_first_child(); child; child = child->get_next_sibling())
      if (auto* made = dynamic_cast<Gtk::EmojiChooser*>(child)) chooser = made;
    if (!chooser) {
      chooser = Gtk::make_managed<Gtk::EmojiChooser>();
      chooser->set_parent(*emoji);
      chooser->signal_emoji_picked().connect([weak](const Glib::ustring& text) {
        if (auto self = weak.lock()) (*self)->parts_->controller.insertHTML(editor::escapeHTML(text.raw()));
      });
    }
    chooser->popup();
  });

  auto fields = Gio::Menu::create();
  fields->append(localized("Cc Address Field"), "compose.show-cc");
  fields->append(localized("Bcc Address Field"), "compose.show-bcc");
  auto* headerFields =
      Gtk::make_managed<MenuToggle>("view-list-symbolic", localized("Header Fields"), localized("Header fields"));
  headerFields->setMenu(fields);
  auto actions = Gio::SimpleActionGroup::create();
  for (const char* key : {"composeShowsCc", "composeShowsBcc"}) {
    const std::string name = std::string(key) == "composeShowsCc" ? "show-cc" : "show-bcc";
    const bool initial =
        std::string(key) == "composeShowsCc" ? model_->boolSetting(key) : model_->settings().boolean(key);
    auto action = Gio::SimpleAction::create_bool(name, initial);
    action->signal_activate().connect([weak, action, key](const Glib::VariantBase&) {
      auto self = weak.lock();
      if (!self) return;
      bool on = false;
      action->get_state(on);
      on = !on;
      action->set_state(Glib::Variant<bool>::create(on));
      (*self)->model_->settings().set(key, on);
      for (auto* window : registry()) window->redraw();
    });
    actions->add_action(action);
  }
  window_->insert_action_group("compose", actions);

  auto* group = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  group->append(*p.format);
  group->append(*emoji);
  group->append(*headerFields);
  group->append(*attach);
  p.tools = group;
  p.headerToolSlot = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  p.headerToolSlot->append(*group);
  adw_header_bar_pack_start(bar, GTK_WIDGET(p.headerToolSlot->gobj()));

  tableShortcuts(*window_, inCompose,
                 {{"compose.send",
                   [weak] {
                     auto self = weak.lock();
                     if (self && (*self)->parts_->send->get_sensitive()) (*self)->send(false);
                     return true;
                   }},
                  {"compose.save-draft",
                   [weak] {
                     if (auto self = weak.lock()) (*self)->saveDraft();
                     return true;
                   }},
                  {"window.close", [weak] {
                     if (auto self = weak.lock()) (*self)->window_->close();
                     return true;
                   }}});
}

void ComposeWindow::buildHeaderRows() {
  auto& p = *parts_;
  std::weak_ptr<ComposeWindow*> weak = self_;

  auto field = [&](const std::string& name, std::string ComposeDraft::*line) {
    auto* made = Gtk::make_managed<RecipientField>(name);
    made->setText(draft_.*line);
    made->changed = [weak, line](const std::string& text) {
      auto self = weak.lock();
      if (!self) return;
      (*self)->draft_.*line = text;
      (*self)->redraw();
    };
    made->suggest = [weak](const std::string& text) {
      auto self = weak.lock();
      if (!self) return std::vector<quenvale::EmailAddress>();
      const auto& compose = (*self)->compose_;
      const auto contacts =
          compose && compose->contactCards ? compose->contactCards() : std::vector<quenvale::ContactCard>();
      return kestovar::addressSuggestions(text, 8, contacts, (*self)->model_->mailAddresses.peek());
    };
    made->began = [weak] {
      auto self = weak.lock();
      if (!self) return;
      // While the body holds the keyboard, a line takes it only from the user's own click or key:
      // the body's guard gives way to it.
      (*self)->parts_->controller.userMovedFocus();
      (*self)->model_->loadKnownAddressesIfNeeded();
      if ((*self)->compose_ && (*self)->compose_->readContactsIfNeeded) (*self)->compose_->readContactsIfNeeded();
    };
    if (compose_ && compose_->addToContacts) made->addToContacts = compose_->addToContacts;
    // While the body keeps the keyboard it was given at opening, no recipient line takes it
    // on its own.
    made->refusesAutomaticFocus = [weak] {
      auto self = weak.lock();
      return self && (*self)->parts_->controller.holdsFocus();
    };
    made->focusRefused = [weak] {
      auto self = weak.lock();
      if (self && (*self)->parts_->editor) (*self)->parts_->editor->widget().grab_focus();
    };
    return made;
  };
  p.to = field(localized("To"), &ComposeDraft::to);
  p.cc = field(localized("Cc"), &ComposeDraft::cc);
  p.bcc = field(localized("Bcc"), &ComposeDraft::bcc);
  auto rowWithDivider = [&](const std::string& title, Gtk::Widget& widget) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    box->append(*headerRow(title, widget));
    box->append(*indentedDivider());
    p.content->append(*box);
    return box;
  };
  rowWithDivider(localized("To:"), *p.to);
  p.ccRow = rowWithDivider(localized("Cc:"), *p.cc);
  p.bccRow = rowWithDivider(localized("Bcc:"), *p.bcc);

  p.outside = Gtk::make_managed<Gtk::Label>();
  p.outside->set_xalign(0);
  p.outside->set_wrap(true);
  p.outside->set_lines(2);
  p.outside->set_ellipsize(Pango::EllipsizeMode::END);
  p.outside->set_hexpand(true);
  p.outside->add_css_class("caption");
  // The warning's sign before its text, both in red.
  p.outsideRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  p.outsideRow->add_css_class("error");
  auto* warningSign = decorativeIcon("dialog-warning-symbolic");
  warningSign->set_valign(Gtk::Align::CENTER);
  p.outsideRow->append(*warningSign);
  p.outsideRow->append(*p.outside);
  p.outsideRow->set_margin_start(20);
  p.outsideRow->set_margin_end(20);
  p.outsideRow->set_margin_top(5);
  p.outsideRow->set_margin_bottom(5);
  p.content->append(*p.outsideRow);

  p.subject = Gtk::make_managed<Gtk::Entry>();
  p.subject->set_has_frame(false);
  p.subject->set_text(draft_.subject);
  setAccessibleLabel(*p.subject, localized("Subject"));
  p.subject->signal_changed().connect([weak] {
    auto self = weak.lock();
    if (!self || (*self)->parts_->drawing) return;
    (*self)->draft_.subject = (*self)->parts_->subject->get_text();
    (*self)->redraw();
  });
  rowWithDivider(localized("Subject:"), *p.subject);

  // From and Signature.
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  row->set_margin_start(20);
  row->set_margin_end(20);
  row->set_margin_top(6);
  row->set_margin_bottom(6);
  p.senderRow = row;
  auto* fromPair = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  auto* fromLabel = Gtk::make_managed<Gtk::Label>(localized("From:"));
  fromLabel->add_css_class("dim-label");
  fromPair->append(*fromLabel);
  p.from = Gtk::make_managed<Gtk::DropDown>();
  p.from->add_css_class("flat");
  nameDropDown(*p.from, localized("From"));
  shortenChosenText(*p.from);
  fromPair->append(*p.from);
  row->append(*fromPair);
  auto* space = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  space->set_hexpand(true);
  space->set_size_request(16, -1);
  p.senderSpace = space;
  row->append(*space);
  auto* signaturePair = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  auto* signatureLabel = Gtk::make_managed<Gtk::Label>(localized("Signature:"));
  signatureLabel->add_css_class("dim-label");
  signaturePair->append(*signatureLabel);
  p.signature = Gtk::make_managed<Gtk::DropDown>();
  nameDropDown(*p.signature, localized("Signature"));
  shortenChosenText(*p.signature);
  signaturePair->append(*p.signature);
  row->append(*signaturePair);
  p.content->append(*row);
  p.content->append(*indentedDivider());
  p.from->property_selected().signal_changed().connect([weak] {
    auto self = weak.lock();
    if (!self || (*self)->parts_->drawing) return;
    ComposeWindow& window = **self;
    const auto index = window.parts_->from->get_selected();
    if (index >= window.parts_->fromIds.size()) return;
    if (window.draft_.accountId == window.parts_->fromIds[index]) return;
    window.draft_.accountId = window.parts_->fromIds[index];
    // The signature follows the sender; a forward stays without one.
    if (window.pageSet_) {
      std::optional<std::int64_t> next;
      if (window.draft_.kind != ComposeDraft::Kind::forward && window.compose_)
        if (auto signature = window.compose_->defaultSignature(window.draft_.accountId)) next = signature->id;
      window.signatureId_ = next;
      window.applySignature();
    }
    window.redraw();
  });
  p.signature->property_selected().signal_changed().connect([weak] {
    auto self = weak.lock();
    if (!self || (*self)->parts_->drawing) return;
    ComposeWindow& window = **self;
    const auto index = window.parts_->signature->get_selected();
    if (index >= window.parts_->signatureIds.size()) return;
    window.signatureId_ = window.parts_->signatureIds[index];
    if (window.pageSet_) window.applySignature();
  });
  p.addressWatch = std::make_unique<Watch>(model_->registrar(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    (*self)->model_->mailAddresses.get();
    if ((*self)->compose_ && (*self)->compose_->contactCards) (*self)->compose_->contactCards();
    // The known addresses or the contacts arrived: the field being typed in offers them at once.
    Glib::signal_idle().connect_once([weak] {
      auto self = weak.lock();
      if (!self) return;
      for (auto* field : {(*self)->parts_->to, (*self)->parts_->cc, (*self)->parts_->bcc}) field->refreshCompletion();
    });
  });
}

// MARK: Drawing

void ComposeWindow::setFormatBarShown(bool shown) {
  parts_->drawing = true;
  parts_->format->set_active(shown);
  parts_->drawing = false;
  redraw();
}

void ComposeWindow::noteChange() {
  if (session_->openingHTML) session_->contentChanged({parts_->controller.html(), parts_->controller.text()});
}

void ComposeWindow::redraw() {
  auto& p = *parts_;
  if (pageSet_) noteChange();
  p.drawing = true;
  window_->set_title(windowTitle(draft_.subject));
  p.ccRow->set_visible(model_->boolSetting("composeShowsCc") || openedWithCc_);
  p.bccRow->set_visible(model_->settings().boolean("composeShowsBcc") || openedWithBcc_);
  const auto outside = outsideAddresses(draft_, AppModel::composeDomains(model_->settings()));
  p.outsideRow->set_visible(!outside.empty());
  if (!outside.empty()) {
    std::string list;
    for (const auto& address : outside) list += (list.empty() ? "" : ", ") + address;
    p.outside->set_text(localized("Outside your organisation: ") + list);
  }
  const bool replying = answeredMessageId().has_value();
  const bool showFormat = model_->boolSetting("composeShowsFormatBar");
  p.formatRow->set_visible(showFormat || replying);
  p.formatBar->widget().set_visible(showFormat);
  p.replyWithAI->set_visible(replying);
  drawReplyWithAI();
  const bool busy = session_->isSending || session_->frozen;
  p.send->set_sensitive(canSend(draft_, busy));
  p.sending->set_visible(session_->isSending);
  p.sending->set_spinning(session_->isSending);
  // A field made insensitive with the keyboard in it never hears that it lost the keyboard (its
  // focus controller no longer runs), so the keyboard leaves the content before it is greyed.
  GtkWidget* content = GTK_WIDGET(p.content->gobj());
  GtkWindow* window = window_->gobj();
  if (busy && gtk_widget_get_sensitive(content)) {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    if (focus && (focus == content || gtk_widget_is_ancestor(focus, content))) {
      g_weak_ref_set(&p.focusBeforeBusy.widget, focus);
      gtk_window_set_focus(window, nullptr);
    }
  }
  p.content->set_sensitive(!busy);
  if (!busy) {
    if (auto* held = static_cast<GtkWidget*>(g_weak_ref_get(&p.focusBeforeBusy.widget))) {
      g_weak_ref_set(&p.focusBeforeBusy.widget, nullptr);
      if (!gtk_root_get_focus(GTK_ROOT(window)) && gtk_widget_is_ancestor(held, content)) gtk_widget_grab_focus(held);
      g_object_unref(held);
    }
  }
  drawSenders();
  drawSignatures();
  p.drawing = false;
}

std::optional<std::int64_t> ComposeWindow::answeredMessageId() const {
  if (!draft_.quote || draft_.quote->isForward || draft_.kind == ComposeDraft::Kind::forward) return std::nullopt;
  return draft_.quote->messageId;
}

void ComposeWindow::drawReplyWithAI() {
  // Off while the editor asks for consent or the model writes; on again after the result or a
  // failure.
  const auto& state = parts_->controller.refineState();
  const bool busy =
      state && (state->kind == editor::RefineState::Kind::consent || state->kind == editor::RefineState::Kind::working);
  parts_->replyWithAI->set_sensitive(!busy);
}

void ComposeWindow::replyWithAI() {
  if (!answeredMessageId()) return;
  parts_->controller.draftReply([](const editor::RefineEngine& engine, std::optional<std::string> note) {
    return engine.reply ? engine.reply(std::move(note)) : editor::StartAnswer();
  });
}

void ComposeWindow::drawSenders() {
  auto& p = *parts_;
  const auto accounts = senderAccounts(model_->accounts.peek());
  std::vector<Glib::ustring> titles;
  std::vector<std::int64_t> ids;
  for (const auto& account : accounts) {
    titles.push_back(accountTitle(account));
    ids.push_back(*account.id);
  }
  if (ids != p.fromIds || !p.from->get_model()) {
    p.fromIds = ids;
    p.from->set_model(Gtk::StringList::create(titles));
  }
  const auto at = std::find(ids.begin(), ids.end(), draft_.accountId.value_or(-1));
  p.from->set_selected(at == ids.end() ? GTK_INVALID_LIST_POSITION : static_cast<guint>(at - ids.begin()));
}

void ComposeWindow::drawSignatures() {
  auto& p = *parts_;
  std::vector<Glib::ustring> titles{localized("None")};
  std::vector<std::optional<std::int64_t>> ids{std::nullopt};
  if (compose_) {
    for (const auto& signature : compose_->signatures(draft_.accountId, signatureId_)) {
      titles.push_back(signature.name);
      ids.push_back(signature.id);
    }
  }
  if (ids != p.signatureIds || !p.signature->get_model()) {
    p.signatureIds = ids;
    p.signature->set_model(Gtk::StringList::create(titles));
  }
  const auto at = std::find(ids.begin(), ids.end(), signatureId_);
  p.signature->set_selected(at == ids.end() ? 0 : static_cast<guint>(at - ids.begin()));
}

void ComposeWindow::applySignature() {
  std::optional<std::string> html;
  for (const auto& signature : model_->signatures.peek())
    if (signature.id && signature.id == signatureId_) html = signature.html;
  parts_->controller.setSignature(html);
}

void ComposeWindow::showChipMenu(Gtk::Widget& chip, bool editable, double x, double y) {
  auto& p = *parts_;
  if (p.chipMenu) std::exchange(p.chipMenu, nullptr)->unparent();
  auto model = Gio::Menu::create();
  if (editable) {
    auto edit = Gio::Menu::create();
    edit->append(localized("Edit Image…"), "chip.edit");
    model->append_section(edit);
  }
  // Removing stands apart from the rest, as the destructive choice.
  auto remove = Gio::Menu::create();
  remove->append(localized("Remove"), "chip.remove");
  model->append_section(remove);
  auto* menu = Gtk::make_managed<Gtk::PopoverMenu>(model);
  menu->set_parent(chip);
  menu->set_has_arrow(false);
  menu->set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
  p.chipMenu = menu;
  std::weak_ptr<ComposeWindow*> weak = self_;
  menu->signal_closed().connect([weak, menu] {
    Glib::signal_idle().connect_once([weak, menu] {
      auto self = weak.lock();
      if (self && (*self)->parts_->chipMenu == menu) std::exchange((*self)->parts_->chipMenu, nullptr)->unparent();
    });
  });
  menu->popup();
}

void ComposeWindow::redrawAttachments() {
  auto& p = *parts_;
  // The chips go: so does a menu shown over one of them.
  if (p.chipMenu) std::exchange(p.chipMenu, nullptr)->unparent();
  while (auto* child = p.chips->get_first_child()) p.chips->remove(*child);
  std::weak_ptr<ComposeWindow*> weak = self_;
  for (const auto& path : draft_.attachments) {
    const std::string name = std::filesystem::path(path).filename().string();
    auto* chip = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    chip->add_css_class("card");
    chip->set_margin_top(2);
    chip->set_margin_bottom(2);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    bool uncertain = false;
    const std::string type = Gio::content_type_guess(name, nullptr, 0, uncertain);
    icon->set(Gio::content_type_get_icon(type));
    icon->set_pixel_size(18);
    icon->set_margin_start(8);
    hideFromAccessibility(*icon);
    chip->append(*icon);
    auto* label = Gtk::make_managed<Gtk::Label>(name);
    label->set_single_line_mode(true);
    chip->append(*label);
    setAccessibleLabel(*chip, name);
    if (canEditImage(name)) {
      auto* edit = Gtk::make_managed<Gtk::Button>();
      edit->set_icon_name("document-edit-symbolic");
      edit->add_css_class("flat");
      nameWithHelp(*edit, localized("Edit Image"), localized("Edit Image: draw, crop or make smaller"));
      edit->signal_clicked().connect([weak, path] {
        if (auto self = weak.lock()) (*self)->editAttachment(path);
      });
      chip->append(*edit);
    }
    auto* remove = Gtk::make_managed<Gtk::Button>();
    remove->set_icon_name("window-close-symbolic");
    remove->add_css_class("flat");
    remove->set_margin_end(4);
    nameWithHelp(*remove, localized("Remove ") + name, localized("Remove"));
    const auto removeFile = [weak, path] {
      auto self = weak.lock();
      if (!self) return;
      // Every entry of the file goes; the others keep their order.
      (*self)->session_->removeAttachment(path);
      Glib::signal_idle().connect_once([weak] {
        if (auto self = weak.lock()) (*self)->redrawAttachments();
      });
    };
    remove->signal_clicked().connect(removeFile);
    chip->append(*remove);
    auto twice = Gtk::GestureClick::create();
    twice->signal_pressed().connect([weak, path, name](int count, double, double) {
      auto self = weak.lock();
      if (self && count == 2 && canEditImage(name)) (*self)->editAttachment(path);
    });
    chip->add_controller(twice);
    // Its menu: the same two actions as its buttons.
    auto actions = Gio::SimpleActionGroup::create();
    if (canEditImage(name)) {
      actions->add_action("edit", [weak, path] {
        if (auto self = weak.lock()) (*self)->editAttachment(path);
      });
    }
    actions->add_action("remove", removeFile);
    chip->insert_action_group("chip", actions);
    auto secondary = Gtk::GestureClick::create();
    secondary->set_button(GDK_BUTTON_SECONDARY);
    secondary->signal_pressed().connect([weak, chip, name](int, double x, double y) {
      if (auto self = weak.lock()) (*self)->showChipMenu(*chip, canEditImage(name), x, y);
    });
    chip->add_controller(secondary);
    // Dragged out, the chip is the attachment's file itself (the desktop copies it under its name).
    auto drag = Gtk::DragSource::create();
    drag->set_actions(Gdk::DragAction::COPY);
    drag->signal_prepare().connect(
        [path](double, double) {
          GFile* file = g_file_new_for_path(path.c_str());
          GdkContentProvider* provider = gdk_content_provider_new_typed(G_TYPE_FILE, file);
          g_object_unref(file);
          return Glib::wrap(provider);
        },
        false);
    drag->signal_drag_begin().connect([weak, chip, source = drag.get()](const Glib::RefPtr<Gdk::Drag>&) {
      source->set_icon(Gtk::WidgetPaintable::create(*chip), 0, 0);
      if (auto self = weak.lock()) (*self)->draggingAttachment_ = true;
    });
    drag->signal_drag_end().connect([weak](const Glib::RefPtr<Gdk::Drag>&, bool) {
      if (auto self = weak.lock()) (*self)->draggingAttachment_ = false;
    });
    chip->add_controller(drag);
    p.chips->append(*chip);
  }
  // The files stay out of the clean-up while the draft names them; the local copy follows once
  // the window has opened.
  if (session_->openingHTML)
    session_->filesChanged();
  else if (compose_)
    compose_->registerComposeAttachments(session_->fileURLs(), session_->quitToken);
  const bool any = !draft_.attachments.empty();
  p.stripDivider->set_visible(any);
  p.strip->set_visible(any);
  p.sizeNote->set_visible(session_->sizeWarning.has_value());
  p.sizeNote->set_text(session_->sizeWarning.value_or(""));
}

// MARK: Opening

void ComposeWindow::prepare() {
  std::weak_ptr<ComposeWindow*> weak = self_;
  // A reopened stored draft, or the files opened with the application: their window is open now.
  if (draft_.restoredHTML && draft_.inlineSourceId && compose_) compose_->draftWindowOpened(*draft_.inlineSourceId);
  if (compose_) compose_->composeWindowOpened(draft_.id);
  // A forward made already, or a sent message sent again, takes the attachments of the message
  // it was made from along.
  if (draft_.attachesOriginals.value_or(false)) {
    const auto from = draft_.quote && draft_.quote->messageId ? draft_.quote->messageId : draft_.inlineSourceId;
    if (from) {
      originalsOf_ = from;
      draft_.attachesOriginals.reset();
    }
  }
  const bool answering = draft_.kind && draft_.kind != ComposeDraft::Kind::newMessage;
  const std::optional<std::int64_t> source =
      draft_.replyToMessageId ? draft_.replyToMessageId : (answering ? draft_.inlineSourceId : std::nullopt);
  quoteMessageId_ = answering ? source : draft_.inlineSourceId;
  // A draft made here from the answered message is settled once it is made; any other now, so
  // that what is typed while the page loads counts as a change.
  if (!source || draft_.restoredHTML || !answering || draft_.quote) settleOpening();
  if (!source || draft_.restoredHTML || !answering) {
    prepareWith(std::nullopt);
    return;
  }
  // The answered message is read away from the main thread; its draft is made from it here when
  // the caller gave only its id.
  auto model = model_;
  const std::int64_t id = *source;
  // Its HTML is cleaned for the quote in the same step (a large newsletter keeps the parser busy
  // for a good part of a second), so the main thread only puts the document together.
  struct Read {
    std::optional<quenvale::Message> message;
    std::optional<editor::CleanedHTML> quoted;
  };
  model->spawn([weak, model, id]() -> asio::awaitable<void> {
    auto db = model->db();
    std::function<Read()> read = [db, id]() -> Read {
      Read done;
      try {
        done.message = db->message(id);
      } catch (const std::exception&) {
        return done;
      }
      if (done.message && done.message->bodyHTML)
        done.quoted = editor::cleanDocument(withoutMissingImageMarkers(*done.message->bodyHTML));
      return done;
    };
    auto [message, quoted] = co_await runOffMain<Read>(model->environment().background, read);
    auto self = weak.lock();
    if (!self) co_return;
    ComposeWindow& window = **self;
    if (message) {
      if (!window.draft_.quote) {
        ComposeDraft made = makeResponse(*window.draft_.kind, *message, window.model_->ownAddresses(),
                                         window.model_->accountIdsByAddress(),
                                         [](quenvale::Date date) { return reader::longDateText(date); });
        // The answer goes out from the account the message was addressed to, as the reply's own
        // rules choose, not from the one the opener found it stored in; a text the opener wrote
        // already (an assistant's reply) stays the body, and recipients and a subject it chose
        // (another program's reply, taken back from its countdown) stay in their fields.
        const ComposeDraft& opener = window.openedWith_;
        made.id = window.draft_.id;
        made.draftMessageId = window.draft_.draftMessageId;
        made.body = window.draft_.body;
        made.attachments = window.draft_.attachments;
        if (!opener.to.empty()) made.to = opener.to;
        if (!opener.subject.empty()) made.subject = opener.subject;
        made.startsUnsaved = window.draft_.startsUnsaved;
        const ComposeDraft typed = window.draft_;
        window.draft_ = std::move(made);
        if (window.draft_.attachesOriginals.value_or(false)) {
          window.draft_.attachesOriginals.reset();
          window.originalsOf_ = message->id;
        }
        window.settleOpening();
        // What was typed into the header while the message was read stays, and is a change.
        for (auto field : {&ComposeDraft::to, &ComposeDraft::cc, &ComposeDraft::bcc, &ComposeDraft::subject})
          if (typed.*field != opener.*field) window.draft_.*field = typed.*field;
        if (typed.accountId != opener.accountId) window.draft_.accountId = typed.accountId;
        window.parts_->drawing = true;
        window.parts_->to->setText(window.draft_.to);
        window.parts_->cc->setText(window.draft_.cc);
        window.parts_->bcc->setText(window.draft_.bcc);
        window.parts_->subject->set_text(window.draft_.subject);
        window.parts_->drawing = false;
      }
    }
    if (!window.openingSettled_) window.settleOpening();
    window.prepareWith(std::move(quoted));
  });
}

void ComposeWindow::settleOpening() {
  auto& p = *parts_;
  openingSettled_ = true;
  ComposeSettings settings;
  settings.defaultFrom = model_->settings().integer("composeDefaultFrom");
  settings.quoteOriginal = AppModel::quoteOriginal(model_->settings());
  settings.copySelfField = AppModel::composeCopySelf(model_->settings());
  applyComposeDefaults(draft_, model_->accounts.peek(), settings);
  openedWithCc_ = !draft_.cc.empty();
  openedWithBcc_ = !draft_.bcc.empty();
  // The draft stored for this window lies in its account unless the draft names another.
  if (!session_->draftUID) session_->draftAccountId = draft_.draftAccountId ? draft_.draftAccountId : draft_.accountId;
  p.drawing = true;
  p.cc->setText(draft_.cc);
  p.bcc->setText(draft_.bcc);
  p.drawing = false;
  session_->noteOpeningFields();
  session_->openingAttachments = draft_.attachments;
}

void ComposeWindow::prepareWith(std::optional<editor::CleanedHTML> quotedHTML) {
  auto& p = *parts_;
  if (originalsOf_) attachOriginals(*originalsOf_);

  std::optional<quenvale::Signature> signature;
  if (compose_ && draft_.kind != ComposeDraft::Kind::forward) signature = compose_->defaultSignature(draft_.accountId);
  if (!draft_.restoredHTML || editor::hasSignatureContent(*draft_.restoredHTML))
    signatureId_ = signature ? signature->id : std::nullopt;
  else
    signatureId_ = std::nullopt;

  editor::ComposeDocument document;
  document.body = draft_.body;
  if (signature && signatureId_) document.signature = signature->html;
  if (draft_.quote)
    document.quote =
        editor::Quote{draft_.quote->attribution, draft_.kind == ComposeDraft::Kind::forward, draft_.quote->plainText};
  if (draft_.quote) document.cleanedQuote = std::move(quotedHTML);
  document.spellcheck = AppModel::composeSpellcheck(model_->settings());
  document.restoredHTML = draft_.restoredHTML;
  const std::string color = editor::editorQuoteColor(reader::ReadingAppearance::read(model_->settings()));

  // Pictures of the quoted message and of the draft: the draft's own files first, then the
  // stored message's parts.
  std::weak_ptr<ComposeWindow*> weak = self_;
  p.editor->setParts([weak](const std::string& address, std::function<void(std::optional<web::Part>)> answer) {
    auto self = weak.lock();
    if (!self) return answer(std::nullopt);
    ComposeWindow& window = **self;
    std::string contentId = address.rfind("cid:", 0) == 0 ? address.substr(4) : address;
    auto lower = [](std::string text) {
      for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    for (const auto& file : window.draft_.inlineFiles) {
      if (lower(file.contentId) != lower(contentId)) continue;
      if (auto data = readWholeFile(file.path)) return answer(web::Part{std::move(*data), file.mimeType});
    }
    const auto messageId = window.quoteMessageId_;
    if (!messageId || !window.compose_) return answer(std::nullopt);
    auto compose = window.compose_;
    window.model_->spawn([compose, messageId, contentId, answer]() -> asio::awaitable<void> {
      auto found = co_await compose->inlineImage(*messageId, contentId);
      if (found.image)
        answer(web::Part{found.image->data, found.image->mimeType});
      else
        answer(std::nullopt);
    });
  });
  p.controller.setFocusesBody(!std::string(draft_.to).empty() &&
                              draft_.to.find_first_not_of(" \t\r\n") != std::string::npos);
  // A long quote follows its head in pieces once the page has been drawn.
  p.editor->load(editor::composeEditorDocumentInParts(document, color),
                 model_->settings().boolean("loadRemoteContent"));
  pageSet_ = true;
  if (draft_.to.find_first_not_of(" \t\r\n") == std::string::npos) p.to->focusEntry();
  auto notify = [weak, spareAsked = false]() mutable {
    auto self = weak.lock();
    if (!self || !(*self)->ready()) return;
    // The next window's page is made once this one's is ready, not while it loads.
    if (!std::exchange(spareAsked, true)) editor::prepareSpareEditorPage((*self)->window_->get_application());
    if ((*self)->onReady) std::exchange((*self)->onReady, nullptr)();
  };
  p.controller.stateChanged.push_back(notify);
  redraw();
  redrawAttachments();
  // A stored draft's "Send" in the reading pane: sent once its page has loaded.
  if (draft_.sendsOnOpen.value_or(false)) {
    auto session = session_;
    model_->spawn([weak, session]() -> asio::awaitable<void> {
      co_await session->sendOnOpen(
          [weak] {
            auto self = weak.lock();
            return self && (*self)->ready();
          },
          [weak] {
            if (auto self = weak.lock(); self && !(*self)->disappeared_) (*self)->send(false);
          });
    });
  }
}

// MARK: Attachments

void ComposeWindow::addFiles(std::vector<std::string> paths) {
  if (paths.empty() || !compose_) return;
  // Each file is copied into the compose attachments folder away from the main thread; what the
  // account's server cannot take is refused, and a message grown past it is marked.
  ++session_->attaching;
  std::weak_ptr<ComposeWindow*> weak = self_;
  auto session = session_;
  model_->spawn([weak, session, paths]() -> asio::awaitable<void> {
    co_await session->addFiles(std::vector<std::filesystem::path>(paths.begin(), paths.end()));
    if (auto self = weak.lock()) (*self)->redrawAttachments();
  });
}

void ComposeWindow::attachOriginals(std::int64_t messageId) {
  if (!compose_) return;
  ++session_->attaching;
  std::weak_ptr<ComposeWindow*> weak = self_;
  auto session = session_;
  model_->spawn([weak, session, messageId]() -> asio::awaitable<void> {
    co_await session->attachOriginals(messageId);
    if (auto self = weak.lock()) (*self)->redrawAttachments();
  });
}

void ComposeWindow::editAttachment(const std::string& path) {
  std::weak_ptr<ComposeWindow*> weak = self_;
  parts_->imageEditor = std::make_unique<editor::ImageEditor>(
      path, editor::editedAttachmentsFolder(), [weak, path](const std::filesystem::path& result) {
        auto self = weak.lock();
        if (!self) return;
        ComposeWindow& window = **self;
        auto& list = window.draft_.attachments;
        const auto at = std::find(list.begin(), list.end(), path);
        // An attachment removed while its picture was being edited stays removed.
        if (at == list.end()) return;
        std::string chosen = result.string();
        if (window.compose_ && !window.compose_->isInComposeAttachments(result)) {
          try {
            chosen = window.compose_->copyIntoComposeAttachments(result, result.filename().string()).string();
          } catch (const std::exception&) {
            // The edit is kept: the attachment points at the editor's own file.
          }
        }
        *at = chosen;
        window.redrawAttachments();
      });
  session_->editing = path;
  parts_->imageEditor->closed = [weak] {
    Glib::signal_idle().connect_once([weak] {
      if (auto self = weak.lock()) {
        (*self)->session_->editing.reset();
        (*self)->parts_->imageEditor.reset();
      }
    });
  };
  parts_->imageEditor->present(window_);
}

// MARK: Sending

void ComposeWindow::showAgain() {
  session_->isSending = false;
  redraw();
  window_->set_visible(true);
  window_->present();
}

void ComposeWindow::alert(const std::string& title, const std::string& message) {
  presentMessage(window_, title, message);
}

void ComposeWindow::saveDraft() {
  std::weak_ptr<ComposeWindow*> weak = self_;
  auto session = session_;
  if (session->sent || session->keepsDraft.has_value()) return;
  model_->spawn([weak, session]() -> asio::awaitable<void> {
    const bool saved = co_await session->saveNow();
    auto self = weak.lock();
    if (!self || (*self)->disappeared_) co_return;
    if (saved) {
      AdwToast* toast = adw_toast_new(localized("Draft saved").c_str());
      adw_toast_set_timeout(toast, 2);
      adw_toast_overlay_add_toast((*self)->parts_->toasts, toast);
    } else {
      (*self)->alert(localized("The draft could not be saved"),
                     std::exchange(session->saveError, std::nullopt).value_or(""));
    }
  });
}

void ComposeWindow::send(bool withoutMissing) {
  if (session_->isSending || session_->frozen || !canSend(draft_, false) || !compose_) return;
  // A draft being saved is stored first, so that the send removes it rather than leaving it.
  if (auto running = session_->activeSave; running && !session_->isSending) {
    std::weak_ptr<ComposeWindow*> weak = self_;
    model_->spawn([weak, running, withoutMissing]() -> asio::awaitable<void> {
      co_await running->result();
      if (auto self = weak.lock(); self && !(*self)->disappeared_) (*self)->send(withoutMissing);
    });
    return;
  }
  session_->isSending = true;
  redraw();
  std::weak_ptr<ComposeWindow*> weak = self_;
  auto session = session_;
  model_->spawn([weak, session, withoutMissing]() -> asio::awaitable<void> {
    co_await sendSteps(weak, session, withoutMissing);
  });
}

asio::awaitable<void> ComposeWindow::sendSteps(std::weak_ptr<ComposeWindow*> weak,
                                               std::shared_ptr<ComposeSession> session, bool withoutMissing) {
  auto model = session->model();
  auto compose = session->ops();
  if (!model || !compose) co_return;
  auto stop = [weak](std::optional<std::pair<std::string, std::string>> why) {
    auto self = weak.lock();
    if (!self) return;
    (*self)->showAgain();
    if (why) (*self)->alert(why->first, why->second);
  };
  const std::string notSent = localized("The message could not be sent");
  // Attachments still being copied, and the originals of a forward, are waited for; not for ever.
  Clock& clock = model->clock();
  const auto until = clock.monotonicNow() + ComposeSession::attachingWait;
  while (session->attaching > 0) {
    if (clock.monotonicNow() >= until) {
      stop(std::make_pair(notSent, localized("Attachments are still being added. Wait a moment, then try again.")));
      co_return;
    }
    co_await clock.sleep(std::chrono::milliseconds(100));
    if (!weak.lock()) co_return;
  }
  // The originals of a forward that could not be had are tried once more.
  if (session->missingOriginals && !withoutMissing) {
    const OriginalAttachments missing = *session->missingOriginals;
    auto again = co_await compose->originalAttachments(
        missing.messageId, std::set<std::int64_t>(missing.failed.begin(), missing.failed.end()));
    for (const auto& file : again.files) session->draft.attachments.push_back(file.string());
    if (again.failed.empty())
      session->missingOriginals.reset();
    else
      session->missingOriginals = again;
    if (auto self = weak.lock()) (*self)->redrawAttachments();
    if (session->missingOriginals) {
      auto self = weak.lock();
      if (!self) co_return;
      (*self)->showAgain();
      std::string names;
      for (const auto& name : session->missingOriginals->failedNames) names += (names.empty() ? "" : ", ") + name;
      presentAlert((*self)->window_, localized("Some attachments couldn’t be added"),
                   names + localized(" couldn’t be downloaded from the original message. Check your connection and "
                                     "send again to retry."),
                   localized("Cancel"), localized("Send Without Them"), false, [weak](bool confirmed) {
                     auto self = weak.lock();
                     if (!self || !confirmed) return;
                     (*self)->session_->missingOriginals.reset();
                     (*self)->send(true);
                   });
      co_return;
    }
  }
  const auto content = co_await session->readWithRetries(sendRereads);
  if (!weak.lock()) co_return;
  if (!content) {
    stop(std::make_pair(notSent, localized("This message couldn't be read. Wait a moment, then try again.")));
    co_return;
  }
  std::optional<quenvale::OutgoingMessage> message;
  try {
    message = co_await session->outgoingMessage(content->html, content->text, true, false);
  } catch (const kestovar::OutgoingProblem& problem) {
    // Without an account the window only comes back: its From menu says what is missing.
    if (problem.kind() == kestovar::OutgoingProblem::Kind::noAccount)
      stop(std::nullopt);
    else
      stop(std::make_pair(notSent, std::string(problem.what())));
    co_return;
  }
  auto self = weak.lock();
  if (!self) co_return;
  ComposeDraft handed = session->currentDraft();
  handed.restoredHTML = content->html;
  handed.startsUnsaved.reset();
  compose->send(std::move(*message), sendDelay(AppModel::undoSendDelay(model->settings())), std::move(handed));
  session->sent = true;
  session->isSending = false;
  (*self)->window_->close();
}

// MARK: Closing and saving

bool ComposeWindow::closeRequested() {
  if (disappeared_) return false;
  // Until the page reports the body as opened, nothing tells an unchanged reply from a changed
  // one: the question waits for the report, which comes once the quote is whole.
  if (parts_->editor->quoteArriving() && !session_->openingHTML) {
    closesWhenOpened_ = true;
    return true;
  }
  // The page reports typing a moment after it: what decides the close is the page read now, so
  // that a close right after the last key sees it.
  const bool decided = session_->sent || session_->keepsDraft.has_value() || session_->isSending ||
                       session_->attaching > 0 || !session_->editor.readContent;
  if (decided || std::exchange(closeRead_, false)) return !session_->shouldClose();
  if (closeReading_) return true;
  closeReading_ = true;
  std::weak_ptr<ComposeWindow*> weak = self_;
  auto session = session_;
  model_->spawn([weak, session]() -> asio::awaitable<void> {
    const ComposeSession::Content before{session->editor.html, session->editor.text};
    const auto content = co_await session->readWithRetries(0);
    if (content && *content != before) session->contentChanged(*content);
    auto self = weak.lock();
    if (!self || (*self)->disappeared_) co_return;
    (*self)->closeReading_ = false;
    (*self)->closeRead_ = true;
    (*self)->window_->close();
  });
  return true;
}

void ComposeWindow::askToSave() {
  if (question_) {
    gtk_window_present(GTK_WINDOW(question_));
    return;
  }
  std::weak_ptr<ComposeWindow*> weak = self_;
  auto* dialog =
      adw_message_dialog_new(window_->gobj(), localized("Do you want to save this message as a draft?").c_str(),
                             localized("You can finish it later from Drafts.").c_str());
  auto* question = ADW_MESSAGE_DIALOG(dialog);
  adw_message_dialog_add_response(question, "cancel", localized("Cancel").c_str());
  adw_message_dialog_add_response(question, "discard", localized("Don't Save").c_str());
  adw_message_dialog_add_response(question, "save", localized("Save").c_str());
  adw_message_dialog_set_response_appearance(question, "discard", ADW_RESPONSE_DESTRUCTIVE);
  adw_message_dialog_set_response_appearance(question, "save", ADW_RESPONSE_SUGGESTED);
  adw_message_dialog_set_default_response(question, "save");
  adw_message_dialog_set_close_response(question, "cancel");
  question_ = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&question_));
  using Answer = std::function<void(std::string)>;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
        (*static_cast<Answer*>(data))(response);
      }),
      new Answer([weak](std::string response) {
        auto self = weak.lock();
        if (!self) return;
        auto session = (*self)->session_;
        if (response == "discard") {
          session->pressDontSave();
        } else if (response == "save") {
          if (session->isSending) return;
          session->pressSave();
          (*self)->redraw();
          auto running = session->activeSave;
          if (!running) return;
          (*self)->model_->spawn([weak, running, session]() -> asio::awaitable<void> {
            const bool saved = co_await running->result();
            auto self = weak.lock();
            if (!self || saved) co_return;
            // The window stays with everything typed; the user can try again or copy it.
            (*self)->showAgain();
            (*self)->alert(localized("The draft could not be saved"),
                           std::exchange(session->saveError, std::nullopt).value_or(""));
          });
        }
      }),
      +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

void ComposeWindow::disappear() {
  if (disappeared_) return;
  disappeared_ = true;
  auto& windows = registry();
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
  if (parts_->imageEditor) session_->editing.reset();
  session_->handleDisappear();
  if (!window_->in_destruction()) destroyWhenAlone();
}

void ComposeWindow::destroyWhenAlone() {
  // Destroyed from an idle callback, once the close question over it has gone, and never hidden
  // first: GTK 4.8's accessibility bridge crashes when asked for a hidden toplevel, as a closing
  // question is for a moment.
  std::weak_ptr<ComposeWindow*> weak = self_;
  Glib::signal_idle().connect_once([weak] {
    auto self = weak.lock();
    if (!self) return;
    if ((*self)->question_) {
      Glib::signal_timeout().connect_once(
          [weak] {
            if (auto self = weak.lock()) (*self)->destroyWhenAlone();
          },
          50);
      return;
    }
    // The keyboard goes back to the window the message was started from (after a Send, with
    // the message's Undo there); given before this one goes, so that it is not lost to the
    // display in between.
    if (GtkWindow* opener = std::exchange((*self)->opener_, nullptr)) {
      g_object_remove_weak_pointer(G_OBJECT(opener), reinterpret_cast<gpointer*>(&(*self)->opener_));
      if (gtk_widget_get_visible(GTK_WIDGET(opener))) {
        gtk_window_present(opener);
        // Asked again for now: the close question that went first may have moved the keyboard
        // away later than the last key or click, which a present dated by it would lose to.
        if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(opener)); surface && GDK_IS_TOPLEVEL(surface))
          gdk_toplevel_focus(GDK_TOPLEVEL(surface), GDK_CURRENT_TIME);
      }
    }
    gtk_window_destroy((*self)->window_->gobj());
  });
}

}  // namespace kestovar::compose
