#include "app/window/message_assistant/message_assistant_view.hpp"

#include "app/model/app_model.hpp"
#include "app/model/assistant/consent_store.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::MailAssistant;

namespace {

std::string trimmedHorizontal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

void clearBox(Gtk::Box& box) {
  while (auto* child = box.get_first_child()) box.remove(*child);
}

void clearBox(Gtk::FlowBox& box) {
  while (auto* child = box.get_first_child()) box.remove(*child);
}

/// Whether the keyboard focus of the window is on `container` or inside it. Before such a
/// container's children are taken away, the focus is moved elsewhere: GTK keeps the focus widget
/// of a window by its address and would look at a widget gone at its next layout.
bool holdsFocus(Gtk::Widget& container) {
  auto* root = container.get_root();
  auto* focus = root ? root->get_focus() : nullptr;
  return focus && (focus == &container || focus->is_ancestor(container));
}

/// Takes the focus off `container`, whose children are about to go.
void releaseFocus(Gtk::Widget& container) {
  if (!holdsFocus(container)) return;
  if (auto* root = container.get_root()) root->unset_focus();
}

/// Lets the labels of the buttons in `widget` shorten with an ellipsis in a pane too narrow for
/// them, so that they never make the pane wider.
void shortenLabels(GtkWidget* widget) {
  for (auto* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LABEL(child) && !gtk_label_get_wrap(GTK_LABEL(child))) {
      gtk_label_set_ellipsize(GTK_LABEL(child), PANGO_ELLIPSIZE_END);
    } else {
      shortenLabels(child);
    }
  }
}

/// Puts a control into the flow of controls, its cell named `name` for screen readers; the cell
/// takes no keyboard focus of its own.
void appendControl(Gtk::FlowBox& box, Gtk::Widget& control, const std::string& name) {
  control.set_halign(Gtk::Align::START);
  control.set_valign(Gtk::Align::CENTER);
  shortenLabels(control.gobj());
  box.append(control);
  if (auto* cell = control.get_parent()) {
    cell->set_focusable(false);
    setAccessibleLabel(*cell, name);
  }
}

Gtk::Button* iconButton(const char* icon, const std::string& name, std::function<void()> action) {
  auto* b = Gtk::make_managed<Gtk::Button>();
  b->set_icon_name(icon);
  b->add_css_class("flat");
  b->add_css_class("circular");
  b->set_tooltip_text(name);
  setAccessibleLabel(*b, name);
  b->signal_clicked().connect(std::move(action));
  return b;
}

/// The assistant's symbol, in the accent colour, that begins the question row and the heading.
Gtk::Image* assistantSymbol() {
  auto* symbol = decorativeIcon("starred-symbolic");
  symbol->add_css_class("accent");
  return symbol;
}

Gtk::Label* callout(const std::string& text, bool dim) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_wrap(true);
  label->set_xalign(0);
  label->set_hexpand(true);
  if (dim) label->add_css_class("dim-label");
  return label;
}

}  // namespace

Gtk::Button* aiSettingsButton(const std::shared_ptr<AppModel>& model, std::function<void()> openSettings) {
  auto* b = Gtk::make_managed<Gtk::Button>(localized("AI Settings\u2026"));
  std::weak_ptr<AppModel> weak = model;
  b->signal_clicked().connect([weak, openSettings = std::move(openSettings)] {
    if (auto m = weak.lock()) m->settings().set("settingsTab", SettingValue("ai"));
    if (openSettings) openSettings();
  });
  return b;
}

MessageAssistantView::MessageAssistantView(std::shared_ptr<AppModel> model, std::shared_ptr<MessageAssistant> assistant,
                                           quenvale::Message message, Hooks hooks, bool actionsEnabled)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8),
      model_(std::move(model)),
      assistant_(std::move(assistant)),
      message_(std::move(message)),
      hooks_(std::move(hooks)),
      actionsEnabled_(actionsEnabled) {
  controls_.set_selection_mode(Gtk::SelectionMode::NONE);
  controls_.set_homogeneous(false);
  controls_.set_column_spacing(6);
  controls_.set_row_spacing(6);
  controls_.set_max_children_per_line(8);
  setAccessibleLabel(controls_, localized("AI"));
  append(controls_);
  append(panel_);
  static bool styled = false;
  if (!styled) {
    styled = true;
    auto css = Gtk::CssProvider::create();
    css->load_from_data(".message-assistant { border-radius: 12px; background-color: alpha(@accent_bg_color, 0.08); }");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  panel_.add_css_class("message-assistant");
  panel_.set_margin_top(4);
  for (auto* side : {&panel_}) {
    side->set_margin_start(0);
  }
  buildControls();
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
}

MessageAssistantView::~MessageAssistantView() = default;

void MessageAssistantView::showMessage(quenvale::Message message, bool actionsEnabled) {
  message_ = std::move(message);
  actionsEnabled_ = actionsEnabled;
  // Nothing drawn for the message before carries over.
  shape_.clear();
  const bool focused = holdsFocus(panel_);
  releaseFocus(panel_);
  clearBox(panel_);
  answer_ = nullptr;
  question_ = nullptr;
  if (focused) controls_.child_focus(Gtk::DirectionType::TAB_FORWARD);
  watch_->run();
}

void MessageAssistantView::buildControls() {
  // The focus inside the controls comes back to the first of them once they are made again.
  const bool focused = holdsFocus(controls_);
  releaseFocus(controls_);
  clearBox(controls_);
  // Where no engine can answer, the way to the engine choice is right here (Translate and Ask
  // About This Message are in the header above); otherwise the row takes no room.
  const bool usable = assistant_->engineUsable(false) && assistant_->engineUsable(true);
  controls_.set_visible(!usable);
  if (usable) return;
  auto* note = Gtk::make_managed<Gtk::Label>(localized("Choose an AI model to use these."));
  note->add_css_class("dim-label");
  note->set_wrap(true);
  auto* setup = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  setup->append(*note);
  auto* settingsButton = aiSettingsButton(model_, hooks_.openSettings);
  setup->append(*settingsButton);
  appendControl(controls_, *setup, localized("Choose an AI model to use these."));
  // The flow gives the row no more than its least width: the note wraps to make room, and the
  // button is read whole ("AI Se…" beside a wrapped note is no way to the settings).
  if (auto* label = dynamic_cast<Gtk::Label*>(settingsButton->get_child()))
    label->set_ellipsize(Pango::EllipsizeMode::NONE);
  if (focused) controls_.child_focus(Gtk::DirectionType::TAB_FORWARD);
}

void MessageAssistantView::ask() {
  if (!question_) return;
  const auto question = trimmedHorizontal(std::string(question_->get_text()));
  if (question.empty()) return;
  model_->assistantAskingId = std::nullopt;
  question_->set_text("");
  if (actionsEnabled_) assistant_->run(MailAssistant::Ask{question}, message_);
}

void MessageAssistantView::draw() {
  // The way to the engine choice shows while no engine can answer; it goes once one can.
  const bool usable = assistant_->engineUsable(false) && assistant_->engineUsable(true);
  if (usable != usableShown_) {
    usableShown_ = usable;
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
      if (alive.lock()) buildControls();
    });
  }
  const auto asking = model_->assistantAskingId.get();
  const auto& state = model_->assistant.get();
  const bool mine = message_.id.has_value();
  if (mine && asking == message_.id) {
    if (shape_ != "asking") {
      shape_ = "asking";
      drawQuestionRow();
    }
    panel_.set_visible(true);
    return;
  }
  if (mine && state && state->messageId == *message_.id) {
    // The box is drawn again when its shape changes; a growing answer only changes the text.
    const std::string shape = "box:" + state->title() + (state->isWorking ? ":working" : ":done") +
                              (state->error ? ":error" : "") + (state->consentFor ? ":consent" : "") +
                              (state->text.empty() ? ":empty" : ":text") + ":" + state->writtenBy;
    if (shape != shape_) {
      shape_ = shape;
      drawBox(*state);
    } else if (answer_ && std::string(answer_->get_text()) != state->text) {
      answer_->set_text(state->text);
    }
    panel_.set_visible(true);
    return;
  }
  shape_.clear();
  // The focus in the box closed goes back to the controls above it.
  const bool focused = holdsFocus(panel_);
  releaseFocus(panel_);
  clearBox(panel_);
  answer_ = nullptr;
  question_ = nullptr;
  panel_.set_visible(false);
  if (focused) controls_.child_focus(Gtk::DirectionType::TAB_FORWARD);
}

void MessageAssistantView::drawQuestionRow() {
  releaseFocus(panel_);
  clearBox(panel_);
  answer_ = nullptr;
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  row->set_margin(12);
  row->append(*assistantSymbol());
  question_ = Gtk::make_managed<Gtk::Entry>();
  question_->set_hexpand(true);
  question_->set_width_chars(8);
  question_->property_placeholder_text() = localized("Ask about this message");
  setAccessibleLabel(*question_, localized("Ask about this message"));
  auto* askButton = Gtk::make_managed<Gtk::Button>(localized("Ask"));
  askButton->add_css_class("suggested-action");
  askButton->set_sensitive(false);
  question_->signal_changed().connect(
      [this, askButton] { askButton->set_sensitive(!trimmedHorizontal(std::string(question_->get_text())).empty()); });
  question_->signal_activate().connect([this] { ask(); });
  askButton->signal_clicked().connect([this] { ask(); });
  row->append(*question_);
  row->append(*askButton);
  row->append(
      *iconButton("window-close-symbolic", localized("Cancel"), [this] { model_->assistantAskingId = std::nullopt; }));
  shortenLabels(GTK_WIDGET(row->gobj()));
  panel_.append(*row);
  question_->grab_focus();
}

void MessageAssistantView::drawBox(const AssistantState& state) {
  // The focus inside the box drawn before goes to the new box's close button.
  const bool focused = holdsFocus(panel_);
  releaseFocus(panel_);
  clearBox(panel_);
  question_ = nullptr;
  answer_ = nullptr;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
  box->set_margin(12);
  auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  heading->append(*assistantSymbol());
  auto* title = Gtk::make_managed<Gtk::Label>(state.title());
  title->add_css_class("heading");
  title->set_ellipsize(Pango::EllipsizeMode::END);
  title->set_xalign(0);
  title->set_hexpand(true);
  heading->append(*title);
  if (state.isWorking) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    setAccessibleLabel(*spinner, localized("Working"));
    heading->append(*spinner);
  }
  auto* close = iconButton("window-close-symbolic", localized("Close"), [this] { assistant_->close(); });
  heading->append(*close);
  box->append(*heading);

  if (state.consentFor) {
    box->append(*callout(ai::consentText(*state.consentFor, false), true));
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* proceed = Gtk::make_managed<Gtk::Button>(localized("Continue"));
    proceed->add_css_class("suggested-action");
    proceed->signal_clicked().connect([this] {
      if (actionsEnabled_) assistant_->continueWithConsent(message_);
    });
    row->append(*proceed);
    row->append(*aiSettingsButton(model_, hooks_.openSettings));
    box->append(*row);
  } else if (state.error) {
    box->append(*callout(*state.error, true));
    if (state.opensSettings) {
      auto* settingsButton = aiSettingsButton(model_, hooks_.openSettings);
      settingsButton->set_halign(Gtk::Align::START);
      box->append(*settingsButton);
    }
  } else if (!state.text.empty()) {
    answer_ = callout(state.text, false);
    answer_->set_selectable(true);
    box->append(*answer_);
  } else {
    box->append(*callout(localized("Thinking\u2026"), true));
  }

  if (!state.isWorking && !state.consentFor && !state.error) {
    auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    if (std::holds_alternative<MailAssistant::DraftReply>(state.task)) {
      auto* open = Gtk::make_managed<Gtk::Button>(localized("Open as Reply"));
      open->add_css_class("suggested-action");
      open->signal_clicked().connect([this] {
        const auto& current = model_->assistant.peek();
        if (!actionsEnabled_ || !current || !message_.id) return;
        ComposeDraft draft;
        draft.id = quenvale::randomUUIDString();
        draft.kind = ComposeDraft::Kind::reply;
        draft.accountId = message_.accountId;
        draft.replyToMessageId = message_.id;
        draft.body = quenvale::unicode::trimmedWhiteSpace(current->text);
        if (hooks_.openReply) {
          hooks_.openReply(std::move(draft));
        } else {
          model_->reopenDraft(std::move(draft));
        }
      });
      actions->append(*open);
      auto* rewrite = Gtk::make_managed<Gtk::Button>(localized("Rewrite"));
      rewrite->signal_clicked().connect([this] {
        const auto& current = model_->assistant.peek();
        if (actionsEnabled_ && current) assistant_->run(current->task, message_);
      });
      actions->append(*rewrite);
    }
    auto* copy = Gtk::make_managed<Gtk::Button>(localized("Copy"));
    copy->signal_clicked().connect([this] {
      if (const auto& current = model_->assistant.peek()) get_clipboard()->set_text(current->text);
    });
    actions->append(*copy);
    auto* by = Gtk::make_managed<Gtk::Label>(state.writtenBy);
    by->add_css_class("caption");
    by->add_css_class("dim-label");
    by->set_ellipsize(Pango::EllipsizeMode::END);
    by->set_hexpand(true);
    by->set_xalign(1);
    actions->append(*by);
    box->append(*actions);
  }
  shortenLabels(GTK_WIDGET(box->gobj()));
  panel_.append(*box);
  if (focused) close->grab_focus();
}

}  // namespace kestovar
