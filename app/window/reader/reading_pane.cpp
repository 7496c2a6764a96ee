#include "app/window/reader/reading_pane.hpp"

#include <gtkmm/eventcontrollerlegacy.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "app/model/app_model.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/messages/reading_choices.hpp"
#include "app/window/attachment_shelf/shelf_rules.hpp"
#include "app/window/calendar/invitation_bar.hpp"
#include "app/window/message_assistant/ask_button.hpp"
#include "app/window/message_assistant/message_assistant_view.hpp"
#include "app/window/message_assistant/translate_button.hpp"
#include "app/window/message_window/message_window_rules.hpp"
#include "app/window/reader/message_document.hpp"
#include "app/window/reader/plain_text.hpp"
#include "app/window/reader/remote_content.hpp"
#include "app/window/widgets/table_keys.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"
#include "core/text/link_schemes.hpp"

namespace kestovar::reader {

using quenvale::localized;
using quenvale::Message;

namespace {

std::string freshDraftId() {
  gchar* id = g_uuid_string_random();
  std::string out = id;
  g_free(id);
  return out;
}

bool darkStyle() { return adw_style_manager_get_dark(adw_style_manager_get_default()); }

// How long a message waits for its body before the loading page's spinner turns. A turning
// spinner asks for a frame and a layout of the whole window every frame (GTK turns it by a CSS
// animation of its transform); moving through messages not downloaded yet, by keyboard, shows each
// one's loading page for a moment only, and the label says it all then.
constexpr unsigned spinnerDelayMs = 400;

// A move of the selection that comes within this of the one before (a key held down repeats every
// 25 to 40 ms; presses a frame or two apart) is drawn once the selection has rested as long: the
// list's frames stay its own while it moves, and the pane shows where it stopped this long after
// the last move, below what a user notices. A move after a rest is drawn at once, after the
// list's frame that shows it.
constexpr unsigned restMs = 50;

// The reader's own looks: the avatar, the remote-content bar, the floating actions and the link
// address over the page; installed once for the display.
void installReaderStyles() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(R"css(
.pelwyn-avatar { min-width: 30px; min-height: 30px; border-radius: 15px; color: white; font-size: 9pt;
  font-weight: 500; background-image: linear-gradient(rgb(158, 158, 158), rgb(122, 122, 122)); }
.pelwyn-remote-bar { padding: 8px 24px; background-color: alpha(@window_fg_color, 0.05); }
.pelwyn-hover-actions { padding: 3px 6px; margin: 4px; border-radius: 999px; background-color: @view_bg_color;
  box-shadow: 0 0 0 1px alpha(@borders, 0.9), 0 1px 3px rgba(0, 0, 0, 0.08); transition: opacity 150ms ease-out; }
.pelwyn-hover-actions button { min-width: 26px; min-height: 20px; padding: 0 4px; }
.pelwyn-link-target { margin: 0 0 4px 4px; padding: 2px 8px; border-radius: 6px; font-size: 9pt;
  background-color: @popover_bg_color; color: @popover_fg_color; box-shadow: 0 0 0 1px alpha(@borders, 0.8); }
)css");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

ReadingPane::ReadingPane(std::shared_ptr<AppModel> model, Hooks hooks, Source source,
                         std::unique_ptr<ReaderPage> warmed)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      model_(std::move(model)),
      hooks_(std::move(hooks)),
      source_(std::move(source)),
      unsubscribe_(model_, hooks_.mailboxes),
      ownPage_(warmed ? std::move(warmed) : std::make_unique<ReaderPage>(model_)),
      page_(*ownPage_),
      files_(model_) {
  // Without a source of its own the pane shows the main list's selection.
  AppModel* m = model_.get();
  if (!source_.message) source_.message = [m] { return m->selectedMessage.get(); };
  if (!source_.loaded) source_.loaded = [m] { return m->loadedMessage(); };
  if (!source_.thread) source_.thread = [m] { return m->threadMessages.get(); };
  if (!source_.attachments) source_.attachments = [m] { return m->selectedAttachments.get(); };
  if (!source_.selectedCount) source_.selectedCount = [m] { return m->selectedMessageIds.get().size(); };
  if (!source_.select)
    source_.select = [m](const Message& message) {
      if (m->mailActions) m->mailActions->showConversationMessage(message);
    };
  set_name("reading-pane");
  installReaderStyles();
  setAccessibleLabel(*this, localized("Reading pane"));
  stack_.set_hexpand(true);
  stack_.set_vexpand(true);
  bin_.set_hexpand(true);
  bin_.set_vexpand(true);
  bin_.setChild(stack_);
  append(bin_);

  auto* status = adw_status_page_new();
  status_ = Glib::wrap(status);
  // Nothing to scroll to by keyboard on the status page; its scrolled window is named for it.
  nameScroller(*status_, localized("Reading pane"), false);
  status_->set_hexpand(true);
  status_->set_vexpand(true);
  // It holds no stop for Tab either: its scrolled window, with nothing to focus inside, would
  // answer Tab as taken and keep the keyboard where it was.
  status_->set_can_focus(false);
  stack_.add(*status_, "status");

  // The mailing-list banner, over everything of a message on its own; then the header block:
  // the header, a meeting the message carries or proposes (it takes no space for other
  // messages) and the assistant, and the line under them all.
  unsubscribe_.set_visible(false);
  column_.append(unsubscribe_);
  headerBox_.set_margin_start(24);
  headerBox_.set_margin_end(24);
  headerBox_.set_margin_top(16);
  headerBox_.set_margin_bottom(16);
  headerBox_.append(header_);
  if (hooks_.translate) {
    translate_ = Gtk::make_managed<TranslateButton>(model_, hooks_.translate, Message{}, false);
    header_.addAction(*translate_);
    // A card's translate arrow opens the same list of languages, over the page.
    cardInto_ = translate_choice::action(model_, [this](const std::string& language) {
      if (!actionsEnabled_ || !cardTranslated_) return;
      for (const auto& m : source_.thread())
        if (m.id == cardTranslated_) hooks_.translate(m, language);
    });
    auto cardActions = Gio::SimpleActionGroup::create();
    cardActions->add_action(cardInto_);
    insert_action_group("card-translate", cardActions);
    cardLanguages_.set_parent(*this);
    cardLanguages_.set_position(Gtk::PositionType::BOTTOM);
    setAccessibleLabel(cardLanguages_, localized("Translate Into"));
    unparentPopoversOnDestroy(*this);
    // Closed, the list gives the keyboard back to the page it was opened from.
    cardLanguages_.signal_closed().connect([this] {
      if (mode_ == Mode::conversation) page_.page().widget().grab_focus();
    });
  }
  if (hooks_.messageAssistant) {
    // The assistant's question row opens from the header, beside Translate.
    ask_ = Gtk::make_managed<AskButton>(model_);
    header_.addAction(*ask_);
  }
  calendarBar_ = Gtk::make_managed<MessageCalendarBar>(model_);
  headerBox_.append(*calendarBar_);
  assistantSlot_.set_visible(false);
  headerBox_.append(assistantSlot_);
  column_.append(headerBox_);
  column_.append(line_);
  // Above a conversation the block holds only the meeting bar and the assistant, and goes with them.
  calendarBar_->property_visible().signal_changed().connect([this] {
    if (mode_ == Mode::conversation)
      headerBox_.set_visible(calendarBar_->get_visible() || assistantSlot_.get_visible());
  });
  remoteBar_.load = [this] {
    if (!source_.loaded()) return;
    allowedHere_ = true;
    draw();
  };
  column_.append(remoteBar_);
  column_.append(remoteLine_);

  body_.set_vexpand(true);
  body_.add(page_.widget(), "web");
  textColumn_.append(textHead_);
  textColumn_.append(textBody_);
  textScroll_.set_child(textColumn_);
  textScroll_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  // The hover capsule on the line follows the line as it scrolls.
  textScroll_.get_vadjustment()->signal_value_changed().connect([this] { reader_.queue_allocate(); });
  setAccessibleLabel(textScroll_, localized("Message"));
  setAccessibleLabel(text_, localized("Message text"));
  text_.linkActivated = [this](const std::string& address) { openLink(address); };
  textBody_.add(text_, "text");
  body_.add(textScroll_, "text");
  loadingSpinner_ = Gtk::make_managed<Gtk::Spinner>();
  auto* loadingText = Gtk::make_managed<Gtk::Label>(localized("Loading message…"));
  loadingText->add_css_class("dim-label");
  loading_.append(*loadingSpinner_);
  loading_.append(*loadingText);
  loading_.set_halign(Gtk::Align::CENTER);
  loading_.set_valign(Gtk::Align::START);
  loading_.set_margin_top(40);
  textBody_.add(loading_, "loading");
  column_.append(body_);

  attachments_.append(*Gtk::make_managed<Gtk::Separator>());
  files_.set_margin_start(24);
  files_.set_margin_end(24);
  files_.set_margin_top(10);
  files_.set_margin_bottom(10);
  attachments_.append(files_);
  column_.append(attachments_);

  reader_.set_child(column_);
  // The capsule of a line scrolled out of sight is not drawn over what lies around the pane.
  reader_.set_overflow(Gtk::Overflow::HIDDEN);
  reader_.add_overlay(hover_);
  hover_.track(reader_);
  // The capsule stands centred on the line under the header.
  g_signal_connect(reader_.gobj(), "get-child-position", G_CALLBACK(&ReadingPane::placeOverlay), this);
  hover_.remove = [this] {
    if (auto message = source_.loaded()) deleteShown(*message);
  };
  hover_.reply = [this] {
    if (auto message = source_.loaded(); message && message->id) respond(ComposeDraft::Kind::reply, *message->id);
  };
  hover_.replyAll = [this] {
    if (auto message = source_.loaded(); message && message->id) respond(ComposeDraft::Kind::replyAll, *message->id);
  };
  hover_.forward = [this] {
    if (auto message = source_.loaded(); message && message->id) respond(ComposeDraft::Kind::forward, *message->id);
  };
  stack_.add(reader_, "reader");
  reader_.set_visible(false);

  page_.pageMessage = [this](const std::string& json) { pageMessage(json); };
  page_.openLink = [this](const std::string& address) { openLink(address); };

  // Alt+Up and Alt+Down move through a conversation's cards from anywhere in the pane (inside the
  // page its own script does the same).
  auto step = [this](int by) {
    return [this, by] {
      if (mode_ != Mode::conversation) return false;
      page_.run("window.pelwynConversation && pelwynConversation.step(" + std::to_string(by) + ")");
      return true;
    };
  };
  tableShortcuts(*this, inMail | inMessage, {{"reader.next-card", step(1)}, {"reader.previous-card", step(-1)}},
                 Gtk::ShortcutScope::LOCAL);

  g_signal_connect(adw_style_manager_get_default(), "notify::dark",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     auto* pane = static_cast<ReadingPane*>(self);
                     if (pane->mode_ == Mode::conversation) pane->scheduleStackDraw();
                   }),
                   this);
  page_.remoteBlockedFound = [this](std::int64_t messageId, bool blocked) {
    if (mode_ != Mode::single || singleId_ != messageId || body_.get_visible_child_name() != "web") return;
    remoteBar_.set_visible(blocked);
    remoteLine_.set_visible(blocked);
  };
  assistantWatch_ = std::make_unique<Watch>(model_->registrar(), [this] {
    const auto& state = model_->assistant.get();
    std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> named{
        state ? std::optional(state->messageId) : std::nullopt, model_->assistantAskingId.get()};
    if (named == assistantNamed_) return;
    assistantNamed_ = named;
    if (mode_ != Mode::conversation || assistantDraw_.connected()) return;
    assistantDraw_ = Glib::signal_idle().connect([this] {
      if (watch_) watch_->run();
      return false;
    });
  });
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] {
    // Hidden (the preview pane turned off), the pane follows nothing: it draws as it is shown.
    if (!std::exchange(drawHeldAtHiding_, false) && !gtk_widget_is_visible(GTK_WIDGET(gobj()))) {
      drawNow_ = false;
      drawOwed_ = true;
      return;
    }
    drawOwed_ = false;
    if (std::exchange(drawNow_, false) || (!waitForRest() && !holdUntilPainted())) {
      draw();
      return;
    }
    // What decides the drawing is read, so that a change while waiting is seen (it is drawn then).
    source_.message();
    source_.thread();
    source_.selectedCount();
    source_.loaded();
  });
  signal_map().connect([this] {
    prefetchCardFiles();
    if (!drawOwed_) return;
    refresh();
    if (mode_ == Mode::conversation) scheduleStackDraw();
  });
  signal_unmap().connect([this] {
    // Off screen, the cards' files are not fetched ahead (again once the pane is back).
    if (prefetch_) prefetch_->emit(asio::cancellation_type::terminal);
    prefetch_.reset();
    // Off screen no frame may come: cards waiting for one are drawn now.
    if (stackWait_.waiting()) {
      stackWait_.cancel();
      queueStackDraw();
    }
    // A drawing held or queued as the pane goes is done all the same.
    if (drawQueued_) drawHeldAtHiding_ = true;
    if (restDraw_.connected()) {
      restDraw_.disconnect();
      drawHeldAtHiding_ = true;
      painted();
      return;
    }
    if (!held_.waiting()) return;
    // Off screen no frame may come: the pane draws now instead.
    held_.cancel();
    drawHeldAtHiding_ = true;
    painted();
  });
  zoom_ = std::make_unique<ZoomListening>(model_->settings(), [this] { refresh(); });
  // A press of the left button, a key or a scroll anywhere in the window lets a conversation go
  // of its selected card.
  inputWatch_ = std::make_unique<UserInputWatch>(*this, [this] { userInput(); });

  // The cards' files: the shelf's menu and preview, pointed at the page; their download rings
  // follow the model's progress.
  cardActions_ = std::make_unique<shelf::ShelfActions>(model_, page_.widget());
  cardActions_->say = [this](const std::string& text) { sayOnCard(text); };
  progressWatch_ = std::make_unique<Watch>(model_->registrar(), [this] {
    if (auto ops = model_->attachmentOps) ops->attachmentProgress.get();
    pushFileState();
  });
  // A file dragged out of a card: only a press the page reported on a file button starts one (a
  // press anywhere else is the page's own, for selecting text). The page's buttons are not
  // draggable, so the engine starts no drag of its own from them. A drag gesture on the engine's
  // view sees its presses begin but never its moves (the engine takes them): the presses and
  // moves are watched (never taken) on their way to it instead, and the drag begun once the
  // pointer has gone past the desktop's threshold.
  auto watch = Gtk::EventControllerLegacy::create();
  watch->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  watch->signal_event().connect(
      [this](const Glib::RefPtr<const Gdk::Event>& event) {
        onDragWatch(event);
        return false;
      },
      false);
  page_.widget().add_controller(watch);
  // The menu key and Shift+F10 on a card's file give the shelf's menu, before the engine sees the
  // key (it would open a menu of its own as well).
  auto menuKey = Gtk::EventControllerKey::create();
  menuKey->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  menuKey->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType state) {
        const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
        if (key != GDK_KEY_Menu && !(key == GDK_KEY_F10 && shift)) return false;
        if (mode_ != Mode::conversation || !focusedFile_) return false;
        page_.run("window.pelwynConversation && pelwynConversation.menuForFocused()");
        return true;
      },
      false);
  page_.page().widget().add_controller(menuKey);
}

void ReadingPane::userInput() {
  if (mode_ != Mode::conversation || !stack_model_) return;
  stack_model_->userInput();
  if (std::exchange(pagePinned_, false)) page_.run("window.pelwynConversation && pelwynConversation.release()");
}

ReadingPane::~ReadingPane() {
  if (cardLanguages_.get_parent()) cardLanguages_.unparent();
  if (prefetch_) prefetch_->emit(asio::cancellation_type::terminal);
  progressWatch_.reset();
  noteTimer_.disconnect();
  cardActions_.reset();
  inputWatch_.reset();
  g_signal_handlers_disconnect_by_data(adw_style_manager_get_default(), this);
  held_.cancel();
  stackWait_.cancel();
  heldDraw_.disconnect();
  restDraw_.disconnect();
  stackDraw_.disconnect();
  loadingSpinnerDelay_.disconnect();
  zoom_.reset();
  watch_.reset();
  assistantWatch_.reset();
  assistantDraw_.disconnect();
  if (stack_model_) {
    stack_model_->changed = nullptr;
    stack_model_->select = nullptr;
  }
}

void ReadingPane::refresh() {
  held_.cancel();
  heldDraw_.disconnect();
  restDraw_.disconnect();
  drawQueued_ = false;
  drawNow_ = true;
  if (watch_) watch_->run();
}

bool ReadingPane::waitForRest() {
  if (!get_mapped()) return false;
  const auto message = source_.message();
  const std::pair<std::optional<std::int64_t>, std::size_t> selection{message ? message->id : std::nullopt,
                                                                      source_.selectedCount()};
  if (selection != movedTo_) {
    movedTo_ = selection;
    const auto now = g_get_monotonic_time();
    const auto since = now - std::exchange(movedAt_, now);
    if (restDraw_.connected() || since < gint64{restMs} * 1000) {
      // The drawing held for the move before is not done: this one comes too soon after it.
      held_.cancel();
      heldDraw_.disconnect();
      drawQueued_ = false;
      restDraw_.disconnect();
      restDraw_ = Glib::signal_timeout().connect(
          [this] {
            // Its connection stays up until this returns: the watch draws now.
            drawNow_ = true;
            if (watch_) watch_->run();
            return false;
          },
          restMs);
    }
  }
  return restDraw_.connected();
}

bool ReadingPane::holdUntilPainted() {
  if (held_.waiting() || drawQueued_) return true;
  if (!get_mapped()) return false;
  auto* clock = gtk_widget_get_frame_clock(GTK_WIDGET(gobj()));
  if (!clock) return false;
  held_.wait(clock, [this] { painted(); });
  return true;
}

void AfterPaint::wait(GdkFrameClock* clock, std::function<void()> then) {
  cancel();
  clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  then_ = std::move(then);
  handler_ = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                auto* waiting = static_cast<AfterPaint*>(self);
                                auto then = std::move(waiting->then_);
                                waiting->cancel();
                                then();
                              }),
                              this);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
}

void AfterPaint::cancel() {
  if (!clock_) return;
  g_signal_handler_disconnect(clock_, handler_);
  g_object_unref(clock_);
  clock_ = nullptr;
  handler_ = 0;
  then_ = nullptr;
}

void ReadingPane::painted() {
  if (drawQueued_) return;
  drawQueued_ = true;
  // Out of the frame's dispatch; key presses already waiting are handled first.
  heldDraw_ = Glib::signal_idle().connect(
      [this] {
        // Its connection stays up until this returns: a drawing asked for from here on waits for
        // a paint of its own.
        drawQueued_ = false;
        drawNow_ = true;
        if (watch_) watch_->run();
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE + 15);
}

void ReadingPane::draw() {
  const auto selected = source_.message();
  const auto thread = source_.thread();
  const auto count = source_.selectedCount();
  const bool enabled = source_.loaded().has_value();
  if (selected && thread.size() > 1) {
    // Any change of the store may touch one of the cards.
    const auto changes = model_->mailChanges.get();
    const bool refresh = mailChanges_ >= 0 && changes != mailChanges_;
    mailChanges_ = changes;
    drawConversation(thread, *selected, enabled);
    if (refresh && stack_model_) stack_model_->refreshLoaded(reading::conversationNewestFirst(model_->settings()));
    return;
  }
  mailChanges_ = model_->mailChanges.peek();
  if (selected) {
    // A message on its own is drawn again when its list row changes, not on every change of the
    // store (a sync storm changes other rows many times a second).
    if (const auto rowId = model_->selectedMessageId.peek()) {
      if (auto row = model_->rowModel(*rowId); row && selected->id == row->summary.peek().messageId) row->summary.get();
    }
    drawSingle(*selected, source_.attachments(), enabled);
    return;
  }
  if (count < 2)
    drawStatus(localized("No Message Selected"), "mail-unread-symbolic");
  else
    drawStatus(withCount("%lld Messages Selected", static_cast<long long>(count)), "edit-select-all-symbolic");
}

void ReadingPane::drawStatus(const std::string& title, const char* icon) {
  mode_ = Mode::status;
  auto* page = ADW_STATUS_PAGE(status_->gobj());
  if (title != adw_status_page_get_title(page)) adw_status_page_set_title(page, title.c_str());
  adw_status_page_set_icon_name(page, icon);
  stack_.set_visible_child("status");
  // Hidden, the reader leaves the accessibility tree: its web view would otherwise be walked
  // into while its web process is still starting, and answer nothing until it is up.
  reader_.set_visible(false);
  conversationKey_.reset();
  singleId_.reset();
  forgetCardFiles();
}

gboolean ReadingPane::placeOverlay(GtkOverlay*, GtkWidget* child, GdkRectangle* place, gpointer self) {
  auto* pane = static_cast<ReadingPane*>(self);
  if (child != GTK_WIDGET(pane->hover_.gobj()) || !pane->line_.get_visible()) return FALSE;
  int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
  pane->hover_.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
  const int width = natural;
  pane->hover_.measure(Gtk::Orientation::VERTICAL, width, minimum, natural, minimumBaseline, naturalBaseline);
  const int height = natural;
  double x = 0, y = 0;
  if (!pane->line_.translate_coordinates(pane->reader_, 0, 0, x, y)) return FALSE;
  place->width = width;
  place->height = height;
  place->x = (pane->reader_.get_width() - width) / 2;
  place->y = static_cast<int>(y) - height / 2;
  return TRUE;
}

bool ReadingPane::remoteAllowed(const Message& message) const {
  const bool here = mode_ == Mode::conversation ? (message.id && allowedCards_.count(*message.id) > 0) : allowedHere_;
  return reading::remoteContentAllowed(model_->settings(), message, here);
}

void ReadingPane::drawSingle(const Message& message, const std::vector<quenvale::Attachment>& attachments,
                             bool enabled) {
  if (mode_ != Mode::single) {
    conversationKey_.reset();
    stack_model_.reset();
    cards_.clear();
    pageKey_.clear();
    forgetCardFiles();
  }
  mode_ = Mode::single;
  reader_.set_visible(true);
  stack_.set_visible_child("reader");
  headerBox_.set_visible(true);
  header_.set_visible(true);
  line_.set_visible(true);
  // The allowance given for one message never carries over to the next one.
  if (message.id != singleId_) {
    singleId_ = message.id;
    allowedHere_ = false;
  }
  const auto& settings = model_->settings();
  header_.show(message, HeaderSettings::read(settings));
  if (translate_) translate_->showMessage(message, enabled);
  if (ask_) ask_->showMessage(message.id);
  headerBox_.set_sensitive(enabled);
  hover_.setEnabled(enabled);
  const auto appearance = ReadingAppearance::read(settings);
  const double zoom = reading::messageZoom(settings);
  const bool html = message.isBodyLoaded && message.bodyHTML && !message.bodyHTML->empty();
  bool bar = false;
  if (html) {
    const bool allow = remoteAllowed(message);
    page_.setZoom(zoom);
    page_.showMessage(message, allow, appearance, message_window::printHeaderHTML(message));
    // Known once the page made the message's document; the bar shows then (remoteBlockedFound).
    bar = page_.remoteBlocked().value_or(false);
    showBody(Body::web);
  } else if (message.isBodyLoaded) {
    text_.show(message.bodyText ? *message.bodyText : std::string(), appearance, zoom);
    showBody(Body::text);
  } else {
    showBody(Body::loading);
    waitForBody(message.id);
  }
  unsubscribe_.setActionsEnabled(enabled);
  unsubscribe_.set_sensitive(enabled);
  const auto loaded = source_.loaded();
  const std::optional<std::int64_t> loadedId = loaded ? loaded->id : std::nullopt;
  if (loadedId != unsubscribeShown_) {
    unsubscribeShown_ = loadedId;
    unsubscribe_.show(loaded);
  }
  remoteBar_.set_visible(bar);
  remoteLine_.set_visible(bar);
  remoteBar_.set_sensitive(enabled);
  calendarBar_->setActionsEnabled(enabled);
  calendarBar_->setMessage(message, attachments);
  showAssistant(message, enabled);
  assistantSlot_.set_visible(static_cast<bool>(hooks_.messageAssistant) && message.id.has_value());
  drawAttachments(attachments, enabled);
}

void ReadingPane::showAssistant(const Message& message, bool enabled) {
  // Shown again once the message has loaded: until then its actions do not run.
  if (!hooks_.messageAssistant || (message.id == assistantFor_ && enabled == assistantEnabled_)) return;
  assistantFor_ = message.id;
  assistantEnabled_ = enabled;
  // The view shown takes the next message; another kind of view is made again.
  if (auto* shown = dynamic_cast<MessageAssistantView*>(assistantSlot_.get_first_child())) {
    shown->showMessage(message, enabled);
  } else {
    while (auto* child = assistantSlot_.get_first_child()) assistantSlot_.remove(*child);
    if (auto* view = hooks_.messageAssistant(message, enabled)) assistantSlot_.append(*view);
  }
}

void ReadingPane::waitForBody(const std::optional<std::int64_t>& id) {
  if (loadingFor_ == id) return;
  stopLoadingSpinner();
  loadingFor_ = id;
  loadingSpinnerDelay_ = Glib::signal_timeout().connect(
      [this] {
        loadingSpinner_->start();
        return false;
      },
      spinnerDelayMs);
}

void ReadingPane::stopLoadingSpinner() {
  loadingSpinnerDelay_.disconnect();
  loadingSpinner_->stop();
  loadingFor_.reset();
}

void ReadingPane::showBody(Body body) {
  Gtk::Box& head = body == Body::web ? column_ : textHead_;
  if (headerBox_.get_parent() != &head) {
    headerBox_.unparent();
    line_.unparent();
    if (&head == &column_) {
      column_.insert_child_after(headerBox_, unsubscribe_);
      column_.insert_child_after(line_, headerBox_);
    } else {
      textHead_.append(headerBox_);
      textHead_.append(line_);
    }
  }
  if (body == Body::web) {
    body_.set_visible_child("web");
  } else {
    textBody_.set_visible_child(body == Body::text ? "text" : "loading");
    body_.set_visible_child("text");
  }
  if (body != Body::loading) stopLoadingSpinner();
}

void ReadingPane::drawAttachments(const std::vector<quenvale::Attachment>& attachments, bool enabled) {
  const auto shown = shelf::shownAttachments(attachments);
  attachments_.set_visible(!shown.empty());
  attachments_.set_sensitive(enabled);
  if (shown == shownAttachments_) return;
  shownAttachments_ = shown;
  files_.show(shown);
}

void ReadingPane::drawConversation(const std::vector<Message>& messages, const Message& selected, bool enabled) {
  mode_ = Mode::conversation;
  // The assistant shows above the cards while it works on, or asks about, one of their messages.
  std::optional<Message> assisted;
  if (hooks_.messageAssistant) {
    // Read without following them: the pane draws again when the message they name changes
    // (assistantWatch_), not on every piece of an answer that streams in.
    const auto& state = model_->assistant.peek();
    const auto asking = model_->assistantAskingId.peek();
    for (const auto& message : messages)
      if (message.id && ((state && state->messageId == *message.id) || asking == message.id)) assisted = message;
  }
  if (assisted) showAssistant(*assisted, enabled);
  assistantSlot_.set_visible(assisted.has_value());
  singleId_.reset();
  reader_.set_visible(true);
  stack_.set_visible_child("reader");
  header_.set_visible(false);
  headerBox_.set_visible(calendarBar_->get_visible() || assisted);
  line_.set_visible(false);
  remoteBar_.set_visible(false);
  remoteLine_.set_visible(false);
  attachments_.set_visible(false);
  hover_.setEnabled(false);
  unsubscribe_.set_visible(false);
  unsubscribeShown_.reset();
  headerBox_.set_sensitive(true);  // the meeting bar takes its actions' state itself
  showBody(Body::web);
  const std::optional<std::int64_t> key = messages.front().threadId;
  if (!conversationKey_ || *conversationKey_ != key) {
    // Another conversation: a stack with fresh state.
    conversationKey_ = key;
    if (stack_model_) {
      stack_model_->changed = nullptr;
      stack_model_->select = nullptr;
    }
    stack_model_ = ConversationStack::make(model_);
    stack_model_->changed = [this] { scheduleStackDraw(); };
    stack_model_->select = [this](std::optional<std::int64_t> id) {
      if (!id) return;
      for (const auto& message : source_.thread())
        if (message.id == id) source_.select(message);
    };
    allowedCards_.clear();
    openingDrafts_.clear();
    cards_.clear();
    pageKey_.clear();
    selectedCard_.reset();
    forgetCardFiles();
  }
  const auto previous = stack_model_->selectedId;
  stack_model_->newestFirst = reading::conversationNewestFirst(model_->settings());
  stack_model_->selectedId = selected.id;
  if (previous && previous != selected.id) stack_model_->selectionChanged(previous);
  if (actionsEnabled_ != enabled) {
    actionsEnabled_ = enabled;
    page_.run(std::string("window.pelwynConversation && pelwynConversation.setEnabled(") +
              (enabled ? "true" : "false") + ")");
  }
  stack_model_->setMessages(messages);
  page_.setZoom(reading::messageZoom(model_->settings()));
  calendarBar_->setActionsEnabled(enabled);
  calendarBar_->setMessage(selected, source_.attachments());
}

void ReadingPane::scheduleStackDraw() {
  if (stackDraw_.connected() || stackWait_.waiting()) return;
  if (!gtk_widget_is_visible(GTK_WIDGET(gobj()))) {
    drawOwed_ = true;
    return;
  }
  // The cards are drawn at most once a frame. A conversation's messages are read one after
  // another after a move (a dozen reads in the frames that follow it), and each drawing sends the
  // page its changed cards, which the web process lays out and paints again, and the window after
  // it: a change that comes in the frame a drawing went out in waits for that frame's paint.
  auto* clock = get_mapped() ? gtk_widget_get_frame_clock(GTK_WIDGET(gobj())) : nullptr;
  if (clock && gdk_frame_clock_get_frame_counter(clock) == stackDrawnIn_) {
    stackWait_.wait(clock, [this] { queueStackDraw(); });
    return;
  }
  queueStackDraw();
}

void ReadingPane::queueStackDraw() {
  if (stackDraw_.connected()) return;
  stackDraw_ = Glib::signal_idle().connect(
      [this] {
        if (auto* clock = gtk_widget_get_frame_clock(GTK_WIDGET(gobj())))
          stackDrawnIn_ = gdk_frame_clock_get_frame_counter(clock);
        ++cardDrawings_;
        showStack();
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE + 20);
}

Card ReadingPane::cardFor(const Message& input, bool selected, std::optional<std::string>& document) {
  const Message& message = stack_model_->cardMessage(input);
  const auto& settings = model_->settings();
  const auto headerSettings = HeaderSettings::read(settings);
  Card card;
  card.messageId = *input.id;
  card.selected = selected;
  if (auto found = stack_model_->foundIn.find(card.messageId); found != stack_model_->foundIn.end())
    card.foundIn = FoundIn{found->second.text, found->second.symbol, found->second.isDraft};
  card.openingDraft = openingDrafts_.count(card.messageId) > 0;
  card.sender = senderLine(message.fromName, message.fromAddress);
  card.subject = message.subject;
  card.to = addressLine(localized("To"), message.toAddresses, headerSettings);
  if (!message.ccAddresses.empty()) card.cc = addressLine(localized("Cc"), message.ccAddresses, headerSettings);
  if (headerSettings.allDetails) card.details = detailRows(message);
  card.initials = initials(message.fromName, message.fromAddress);
  card.date = relativeDateText(message.date, std::chrono::system_clock::now());
  card.hasAttachments = message.hasAttachments;
  card.translatable = static_cast<bool>(hooks_.translate);
  const auto listed = cardFiles(card.messageId);
  for (const auto& file : listed)
    card.attachments.push_back({*file.id, file.filename, shelf::sizeText(shelf::decodedSize(file))});
  if (!listed.empty()) card.filesHeader = shelf::header(listed);
  const auto appearance = ReadingAppearance::read(settings);
  if (!message.isBodyLoaded) {
    card.body = Card::Body::loading;
  } else if (message.bodyHTML && !message.bodyHTML->empty()) {
    card.body = Card::Body::html;
    document = messageDocument(*message.bodyHTML, "", appearance);
    card.offersRemoteContent = !remoteAllowed(message) && hasRemoteContent(*message.bodyHTML);
  } else {
    card.body = Card::Body::plain;
    card.plainHTML = plainTextHTML(message.bodyText ? *message.bodyText : std::string(), appearance);
  }
  return card;
}

void ReadingPane::showStack() {
  if (mode_ != Mode::conversation || !stack_model_) return;
  const auto& settings = model_->settings();
  const bool newestFirst = reading::conversationNewestFirst(settings);
  const auto selected = stack_model_->selectedId;
  std::vector<Card> cards;
  std::map<std::int64_t, std::string> documents;
  std::vector<std::int64_t> order;
  std::set<std::int64_t> allowed;
  for (const auto& message : stack_model_->visibleMessages(newestFirst)) {
    if (!message.id) continue;
    std::optional<std::string> document;
    Card card = cardFor(message, message.id == selected, document);
    if (document) documents[card.messageId] = std::move(*document);
    if (card.body == Card::Body::html && remoteAllowed(stack_model_->cardMessage(message)))
      allowed.insert(card.messageId);
    order.push_back(card.messageId);
    cards.push_back(std::move(card));
  }
  const bool everything = reading::loadsRemoteContent(settings);
  const std::string countText = withCount("%lld Messages", static_cast<long long>(stack_model_->messages().size()));
  std::string key = std::to_string(conversationKey_ && *conversationKey_ ? **conversationKey_ : -1) + "|" +
                    appearanceKey(ReadingAppearance::read(settings)) + "|" + (darkStyle() ? "dark" : "light") + "|" +
                    (everything ? "all" : "") + "|" + countText;
  for (auto id : order) key += "," + std::to_string(id);
  key += "|";
  for (auto id : allowed) key += std::to_string(id) + ",";

  if (key != pageKey_ || !page_.showsConversation()) {
    pageKey_ = key;
    ReaderPage::Conversation conversation;
    conversation.page.countText = countText;
    conversation.page.actionsEnabled = actionsEnabled_;
    conversation.page.dark = darkStyle();
    conversation.page.cards = cards;
    conversation.bodies = documents;
    conversation.remoteAllowed = allowed;
    conversation.allRemoteAllowed = everything;
    const auto shown = page_.showConversation(std::move(conversation));
    pagePinned_ = true;
    cards_.clear();
    bodies_ = documents;
    for (const auto& card : shown) cards_[card.messageId] = card;
    cardOrder_ = order;
  } else {
    for (auto& card : cards) {
      auto old = cards_.find(card.messageId);
      if (old == cards_.end()) continue;
      std::optional<std::string> document;
      auto newDocument = documents.find(card.messageId);
      const bool bodySame = old->second.body == card.body && old->second.plainHTML == card.plainHTML &&
                            (card.body != Card::Body::html ||
                             (newDocument != documents.end() && bodies_[card.messageId] == newDocument->second));
      if (bodySame) {
        card.frameAddress = old->second.frameAddress;
      } else if (card.body == Card::Body::html && newDocument != documents.end()) {
        card.frameAddress = page_.frameAddress(card.messageId);
        document = newDocument->second;
        bodies_[card.messageId] = newDocument->second;
      }
      if (old->second == card && bodySame) continue;
      // New file buttons are drawn without their state: it is given again below.
      if (old->second.attachments != card.attachments) fileState_.clear();
      page_.updateCard(card, document, card.attachments.empty());
      old->second = card;
    }
  }
  pushFileState();
  prefetchCardFiles();
  if (selected != selectedCard_) {
    selectedCard_ = selected;
    if (selected)
      page_.run("window.pelwynConversation && pelwynConversation.select(" + std::to_string(*selected) + ")");
  }
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (!cards[i].selected) continue;
    std::string position = withCount("Selected message %lld", static_cast<long long>(i + 1));
    position += withCount(" of %lld: ", static_cast<long long>(cards.size()));
    cardDescription_ = position + cardLabel(cards[i]);
  }
  describePage();
}

void ReadingPane::pageMessage(const std::string& json) {
  nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object() || !message["kind"].is_string() || !stack_model_) return;
  const std::string kind = message["kind"];
  const std::int64_t id = message.value("id", std::int64_t{0});
  if (kind == "input") {
    stack_model_->userInput();
    pagePinned_ = false;
    return;
  }
  if (kind.rfind("file", 0) == 0) {
    fileMessage(kind, id, message.value("attachment", std::int64_t{0}), json);
    return;
  }
  if (!actionsEnabled_) return;
  if (kind == "select") {
    for (const auto& m : source_.thread()) {
      if (m.id == id) source_.select(m);
    }
  } else if (kind == "delete") {
    deleteFromStack(id);
  } else if (kind == "reply") {
    respond(ComposeDraft::Kind::reply, id);
  } else if (kind == "replyAll") {
    respond(ComposeDraft::Kind::replyAll, id);
  } else if (kind == "forward") {
    respond(ComposeDraft::Kind::forward, id);
  } else if (kind == "translate" || kind == "translateInto") {
    if (!hooks_.translate) return;
    if (kind == "translateInto") {
      showCardLanguages(id, Gdk::Rectangle(message.value("x", 0), message.value("y", 0), message.value("width", 1),
                                           message.value("height", 1)));
      return;
    }
    for (const auto& m : source_.thread())
      if (m.id == id) hooks_.translate(m, "");
  } else if (kind == "loadRemote") {
    allowedCards_.insert(id);
    scheduleStackDraw();
  } else if (kind == "edit" || kind == "send") {
    if (!hooks_.openStoredDraft || openingDrafts_.count(id)) return;
    // Edit and Send go inactive while the draft opens, and active again once it opened or failed.
    const int open = ++draftOpens_;
    openingDrafts_[id] = open;
    std::weak_ptr<bool> alive = alive_;
    auto finished = [this, alive, id, open] {
      if (alive.expired()) return;
      auto entry = openingDrafts_.find(id);
      if (entry == openingDrafts_.end() || entry->second != open) return;
      openingDrafts_.erase(entry);
      scheduleStackDraw();
    };
    if (hooks_.openStoredDraft(id, kind == "send", finished))
      scheduleStackDraw();
    else
      openingDrafts_.erase(id);
  } else if (kind == "saveAll") {
    // Into a folder, as the shelf's "Save All".
    if (const auto files = cardFiles(id); files.size() >= 2) cardActions_->save(files);
  }
}

CardFiles::Files ReadingPane::cardFiles(std::int64_t messageId) const {
  if (!stack_model_) return {};
  auto files = stack_model_->attachments.find(messageId);
  return files == stack_model_->attachments.end() ? CardFiles::Files{} : CardFiles::listed(files->second);
}

std::map<std::int64_t, CardFiles::Files> ReadingPane::shownCardFiles() const {
  std::map<std::int64_t, CardFiles::Files> out;
  for (const auto& [id, card] : cards_)
    if (!card.attachments.empty()) out[id] = cardFiles(id);
  return out;
}

void ReadingPane::pushFileState() {
  if (mode_ != Mode::conversation || !stack_model_ || !page_.showsConversation()) return;
  auto ops = model_->attachmentOps;
  const auto progress = ops ? ops->attachmentProgress.peek() : std::map<std::int64_t, double>{};
  const auto shown = shownCardFiles();
  cardFiles_.keep(shown);
  std::string state = cardFiles_.pageState(shown, progress);
  if (state == fileState_) return;
  fileState_ = std::move(state);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "state", g_variant_new_string(fileState_.c_str()));
  page_.page().call("if (window.pelwynConversation) pelwynConversation.setFiles(JSON.parse(state));",
                    g_variant_builder_end(&builder));
  describePage();
}

void ReadingPane::describePage() {
  if (mode_ != Mode::conversation) return;
  std::string text = cardDescription_;
  if (focusedFile_) {
    auto ops = model_->attachmentOps;
    const auto progress = ops ? ops->attachmentProgress.peek() : std::map<std::int64_t, double>{};
    const auto [card, attachment] = *focusedFile_;
    if (auto spoken = cardFiles_.spoken(card, cardFiles(card), attachment, progress); !spoken.empty()) text = spoken;
  }
  setAccessibleDescription(page_.page().widget(), text);
}

void ReadingPane::sayOnCard(const std::string& text) {
  if (!noteCard_ || mode_ != Mode::conversation) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_int64(*noteCard_));
  g_variant_builder_add(&builder, "{sv}", "text", g_variant_new_string(text.c_str()));
  page_.page().call("if (window.pelwynConversation) pelwynConversation.setFilesNote(id, text);",
                    g_variant_builder_end(&builder));
  noteTimer_.disconnect();
  if (text.empty()) return;
  // As the shelf's own line, the note goes after a while.
  noteTimer_ = Glib::signal_timeout().connect_seconds(
      [this] {
        sayOnCard("");
        return false;
      },
      8);
}

void ReadingPane::prefetchCardFiles() {
  if (mode_ != Mode::conversation || !stack_model_ || !get_mapped()) return;
  CardFiles::Files files;
  if (stack_model_->selectedId) files = cardFiles(*stack_model_->selectedId);
  for (auto id : cardOrder_)
    if (id != stack_model_->selectedId)
      for (auto& file : cardFiles(id)) files.push_back(std::move(file));
  std::vector<std::optional<std::int64_t>> ids;
  for (const auto& file : files) ids.push_back(file.id);
  // The same files keep their fetch.
  if (ids == prefetched_ && (prefetch_ || ids.empty())) return;
  if (prefetch_) prefetch_->emit(asio::cancellation_type::terminal);
  prefetch_.reset();
  prefetched_ = ids;
  prefetch_ = shelf::prefetch(*model_, std::move(files));
}

void ReadingPane::forgetCardFiles() {
  if (prefetch_) prefetch_->emit(asio::cancellation_type::terminal);
  prefetch_.reset();
  prefetched_.clear();
  if (cardActions_) cardActions_->closePreview();
  cardFiles_.clear();
  press_.reset();
  focusedFile_.reset();
  fileState_.clear();
  previewCard_.reset();
  noteCard_.reset();
  noteTimer_.disconnect();
}

void ReadingPane::fileMessage(const std::string& kind, std::int64_t card, std::int64_t attachment,
                              const std::string& json) {
  if (kind == "filesWanted") {
    // A page just loaded: it holds no state yet.
    fileState_.clear();
    pushFileState();
    return;
  }
  if (kind == "fileFocus") {
    focusedFile_.reset();
    if (attachment != 0) focusedFile_ = std::pair{card, attachment};
    describePage();
    return;
  }
  if (!actionsEnabled_ || !cardActions_) return;
  const auto files = cardFiles(card);
  const nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
  // A rectangle of the page (CSS pixels) in the web view's pixels: the page is zoomed.
  auto rectOf = [&]() -> std::optional<Gdk::Rectangle> {
    if (!message.contains("rect") || !message["rect"].is_object()) return std::nullopt;
    const auto& rect = message["rect"];
    const double zoom = webkit_web_view_get_zoom_level(page_.page().view());
    auto number = [&](const char* name) { return rect.value(name, 0.0) * zoom; };
    return Gdk::Rectangle(static_cast<int>(number("x")), static_cast<int>(number("y")),
                          std::max(1, static_cast<int>(number("w"))), std::max(1, static_cast<int>(number("h"))));
  };
  if (kind == "filePress") {
    if (auto rect = rectOf(); rect && !files.empty()) press_ = FilePress{card, attachment, *rect};
    return;
  }
  if (kind == "fileClick") {
    if (!cardFiles_.click(card, files, attachment, message.value("toggle", false), message.value("extend", false)))
      return;
    pushFileState();
    if (previewCard_ == card) cardActions_->follow(cardFiles_.selection(card, files));
    return;
  }
  CardFiles::Files targets = message.value("double", false) ? cardFiles_.doubleClick(card, files, attachment)
                                                            : cardFiles_.actOn(card, files, attachment);
  if (targets.empty()) return;
  pushFileState();
  noteCard_ = card;
  if (kind == "fileOpen") {
    cardActions_->open(targets);
  } else if (kind == "filePreview") {
    previewCard_ = card;
    cardActions_->togglePreview(targets);
  } else if (kind == "fileMenu") {
    if (auto rect = rectOf()) {
      previewCard_ = card;
      cardActions_->showMenu(targets, files, *rect);
    }
  }
}

void ReadingPane::showCardLanguages(std::int64_t messageId, const Gdk::Rectangle& place) {
  cardTranslated_ = messageId;
  translate_choice::follow(cardInto_, *model_);
  // Made the first time it opens: a pane that never shows a conversation makes no entries.
  if (!cardLanguages_.get_menu_model()) cardLanguages_.set_menu_model(translate_choice::menu("card-translate"));
  // The page's points are the view's pixels times its zoom.
  auto& view = page_.page().widget();
  const double zoom = webkit_web_view_get_zoom_level(page_.page().view());
  double x = 0, y = 0;
  if (!view.translate_coordinates(*this, place.get_x() * zoom, place.get_y() * zoom, x, y)) return;
  cardLanguages_.set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y),
                                                std::max(1, static_cast<int>(place.get_width() * zoom)),
                                                std::max(1, static_cast<int>(place.get_height() * zoom))));
  cardLanguages_.popup();
}

void ReadingPane::onDragWatch(const Glib::RefPtr<const Gdk::Event>& event) {
  const auto type = event->get_event_type();
  // Where the event was in the web view (events come in their surface's coordinates).
  auto inView = [&](double& x, double& y) {
    auto* native = page_.widget().get_native();
    if (!native || !event->get_position(x, y)) return false;
    double shiftX = 0, shiftY = 0;
    native->get_surface_transform(shiftX, shiftY);
    double viewX = 0, viewY = 0;
    if (!dynamic_cast<Gtk::Widget*>(native)->translate_coordinates(page_.widget(), x - shiftX, y - shiftY, viewX,
                                                                   viewY))
      return false;
    x = viewX;
    y = viewY;
    return true;
  };
  double x = 0, y = 0;
  if (type == Gdk::Event::Type::BUTTON_PRESS) {
    // Each press forgets the one before; the page's report of this one comes after it.
    press_.reset();
    dragFrom_.reset();
    if (event->get_button() == GDK_BUTTON_PRIMARY && inView(x, y)) dragFrom_ = std::pair{x, y};
    return;
  }
  if (type == Gdk::Event::Type::BUTTON_RELEASE) {
    dragFrom_.reset();
    return;
  }
  if (type != Gdk::Event::Type::MOTION_NOTIFY || !dragFrom_ || !press_) return;
  if ((event->get_modifier_state() & Gdk::ModifierType::BUTTON1_MASK) != Gdk::ModifierType::BUTTON1_MASK) {
    dragFrom_.reset();
    return;
  }
  if (!inView(x, y)) return;
  const auto [fromX, fromY] = *dragFrom_;
  if (!gtk_drag_check_threshold(GTK_WIDGET(page_.widget().gobj()), static_cast<int>(fromX), static_cast<int>(fromY),
                                static_cast<int>(x), static_cast<int>(y)))
    return;
  dragFrom_.reset();
  auto content = prepareCardDrag(fromX, fromY);
  auto* native = page_.widget().get_native();
  auto device = event->get_device();
  if (!content || !native || !device) return;
  // As the toolkit's own drag source: the offset of the pointer now from where the drag started.
  GdkDrag* drag = gdk_drag_begin(native->get_surface()->gobj(), const_cast<GdkDevice*>(device->gobj()), content->gobj(),
                                 GDK_ACTION_COPY, x - fromX, y - fromY);
  if (!drag) return;
  GtkWidget* icon = gtk_drag_icon_get_for_drag(drag);
  gtk_drag_icon_set_child(GTK_DRAG_ICON(icon), gtk_image_new_from_icon_name("mail-attachment-symbolic"));
  auto done = +[](GdkDrag* finished, gpointer) {
    g_signal_handlers_disconnect_by_data(finished, nullptr);
    g_object_unref(finished);
  };
  g_signal_connect(drag, "dnd-finished", G_CALLBACK(done), nullptr);
  g_signal_connect(drag, "cancel", G_CALLBACK(+[](GdkDrag* cancelled, GdkDragCancelReason, gpointer) {
                     g_signal_handlers_disconnect_by_data(cancelled, nullptr);
                     g_object_unref(cancelled);
                   }),
                   nullptr);
}

Glib::RefPtr<Gdk::ContentProvider> ReadingPane::prepareCardDrag(double x, double y) {
  if (mode_ != Mode::conversation || !press_ || !actionsEnabled_ || !cardActions_) return {};
  const auto& rect = press_->rect;
  if (x < rect.get_x() || y < rect.get_y() || x > rect.get_x() + rect.get_width() ||
      y > rect.get_y() + rect.get_height())
    return {};
  const auto files = cardFiles(press_->card);
  noteCard_ = press_->card;
  return cardActions_->dragContent(cardFiles_.doubleClick(press_->card, files, press_->attachment));
}

void ReadingPane::respond(ComposeDraft::Kind kind, std::int64_t messageId) {
  std::optional<Message> message;
  for (const auto& m : source_.thread())
    if (m.id == messageId) message = m;
  if (!message) {
    if (const auto shown = source_.message(); shown && shown->id == messageId) message = *shown;
  }
  if (!message || !hooks_.openCompose) return;
  ComposeDraft draft;
  draft.id = freshDraftId();
  draft.kind = kind;
  draft.accountId = message->accountId;
  draft.replyToMessageId = messageId;
  hooks_.openCompose(std::move(draft));
}

void ReadingPane::deleteFromStack(std::int64_t messageId) {
  auto ops = model_->messageOps;
  auto stack = stack_model_;
  if (!ops || !stack) return;
  const bool outsideTrash = stack->shownOutsideTrash.count(messageId) > 0;
  const bool newestFirst = reading::conversationNewestFirst(model_->settings());
  std::weak_ptr<ConversationStack> weak = stack;
  model_->spawn([ops, weak, messageId, outsideTrash, newestFirst]() -> asio::awaitable<void> {
    // A message found outside the Trash that reached it since only leaves the conversation.
    if (outsideTrash && co_await ops->isInTrash(messageId)) {
      if (auto stack = weak.lock()) stack->messageRemoved(messageId, newestFirst);
      co_return;
    }
    if (co_await ops->deleteMessage(messageId)) {
      if (auto stack = weak.lock()) stack->messageRemoved(messageId, newestFirst);
    }
  });
}

void ReadingPane::deleteShown(const Message& message) {
  if (hooks_.deleteShown) {
    hooks_.deleteShown(message);
    return;
  }
  auto ops = model_->messageOps;
  if (!ops || !message.id) return;
  const std::int64_t id = *message.id;
  // The list's selection is what gets deleted when it shows this message.
  const auto selected = model_->selectedMessageId.peek();
  const auto row = selected ? model_->summary(*selected) : std::nullopt;
  if (row && row->messageId == id) {
    const std::int64_t rowId = row->id;
    model_->spawn([ops, rowId]() -> asio::awaitable<void> { co_await ops->deleteSelectedRows(rowId); });
    return;
  }
  model_->spawn([ops, id]() -> asio::awaitable<void> { co_await ops->deleteMessage(id); });
}

void ReadingPane::openLink(const std::string& address) {
  // The interface tests read the links a click opened instead of starting a browser (unless they
  // hand them to the desktop, PELWYN_UI_DESKTOP, as a user's click does).
  if (std::getenv("PELWYN_UI_TEST") && !std::getenv("PELWYN_UI_DESKTOP")) {
    std::ofstream(std::string(g_get_user_cache_dir()) + "/pelwyn-opened-links.txt", std::ios::app) << address << "\n";
    return;
  }
  // A link nothing here can open (no web browser, no mail program) says so instead of doing nothing.
  if (GioLauncher().openLink(address) || !quenvale::isOpenableLink(address)) return;
  model_->notice =
      Notice::make(Notice::Kind::info, localized("No app can open the link"),
                   quenvale::localizedFormat("Nothing on this computer opens “%1$s”: a web browser would.", {address}));
}

}  // namespace kestovar::reader
