#include "app/window/ai_panel/ai_panel.hpp"

#include <unicode/locid.h>

#include <cmath>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "app/model/assistant/consent_store.hpp"
#include "app/model/assistant/engine_settings.hpp"
#include "app/model/assistant/panel_prompt.hpp"
#include "app/model/assistant/panel_text.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/accounts/credential_store.hpp"
#include "core/assistant/assistant_text.hpp"
#include "core/assistant/characters.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"
#include "core/text/content_hash.hpp"
#include "core/text/link_schemes.hpp"

namespace kestovar {

using quenvale::filledPlaceholders;
using quenvale::localized;

namespace {

Gtk::Label* panelLabel(const std::string& text, std::initializer_list<const char*> classes, bool wrap = true) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->set_use_markup(false);
  l->set_xalign(0);
  l->set_wrap(wrap);
  if (wrap) l->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  for (const char* c : classes) l->add_css_class(c);
  return l;
}

const char* aiPanelStepIcon(AIToolStep::State state) {
  switch (state) {
    case AIToolStep::State::done:
      return "object-select-symbolic";
    case AIToolStep::State::failed:
      return "dialog-warning-symbolic";
    case AIToolStep::State::declined:
      return "window-close-symbolic";
    case AIToolStep::State::running:
      break;
  }
  return "";
}

const char* quickActionIcon(AIQuickAction action) {
  switch (action) {
    case AIQuickAction::translate:
      return "preferences-desktop-locale-symbolic";
    case AIQuickAction::summarize:
      return "view-list-bullet-symbolic";
    case AIQuickAction::reply:
      return "mail-reply-sender-symbolic";
    case AIQuickAction::todo:
      return "checkbox-checked-symbolic";
  }
  return "";
}

/// A quick-action chip's title: the label beside its symbol, and the chip's name.
void setQuickTitle(Gtk::Button& chip, const std::string& title) {
  auto* content = chip.get_child();
  auto* label = content ? dynamic_cast<Gtk::Label*>(content->get_last_child()) : nullptr;
  if (label) label->set_text(title);
  setAccessibleLabel(chip, title);
}

/// An approval card: what the call will do, and the user's two answers.
Gtk::Widget* aiPanelApprovalCard(const AIApproval& approval, std::function<void(bool)> decide) {
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  card->add_css_class("card");
  card->add_css_class("ai-approval");
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  inner->set_margin(10);
  card->append(*inner);
  auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  auto* icon = decorativeIcon("dialog-question-symbolic");
  heading->append(*icon);
  heading->append(*panelLabel(approval.title, {"heading"}));
  inner->append(*heading);
  for (const auto& line : approval.lines) {
    auto* block = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
    block->append(*panelLabel(line.label, {"caption", "dim-label"}));
    auto* value = panelLabel(line.value, {});
    value->set_selectable(true);
    setAccessibleLabel(*value, line.label + ": " + line.value);
    const bool tall = line.value.find('\n') != std::string::npos || quenvale::characters::count(line.value, 301) > 300;
    if (tall) {
      auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
      scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
      scroller->set_propagate_natural_height(true);
      scroller->set_max_content_height(220);
      scroller->set_child(*value);
      block->append(*scroller);
    } else {
      block->append(*value);
    }
    inner->append(*block);
  }
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  auto* approve = Gtk::make_managed<Gtk::Button>(localized("Approve"));
  approve->add_css_class("suggested-action");
  auto* deny = Gtk::make_managed<Gtk::Button>(localized("Don\u2019t"));
  approve->signal_clicked().connect([decide] { decide(true); });
  deny->signal_clicked().connect([decide] { decide(false); });
  buttons->append(*approve);
  buttons->append(*deny);
  inner->append(*buttons);
  inner->append(
      *panelLabel(localized("The AI asked for this. Nothing changes until you approve it."), {"caption", "dim-label"}));
  return card;
}

/// The part of a drawing that reaches into `visible`: containers, clips and translations keep
/// only their children that do; null when nothing does.
GskRenderNode* aiPanelVisiblePart(GskRenderNode* node, const graphene_rect_t& visible) {
  graphene_rect_t bounds;
  gsk_render_node_get_bounds(node, &bounds);
  if (!graphene_rect_intersection(&bounds, &visible, nullptr)) return nullptr;
  if (graphene_rect_contains_rect(&visible, &bounds)) return gsk_render_node_ref(node);
  switch (gsk_render_node_get_node_type(node)) {
    case GSK_CONTAINER_NODE: {
      std::vector<GskRenderNode*> kept;
      const guint count = gsk_container_node_get_n_children(node);
      for (guint i = 0; i < count; ++i)
        if (auto* part = aiPanelVisiblePart(gsk_container_node_get_child(node, i), visible)) kept.push_back(part);
      if (kept.empty()) return nullptr;
      auto* out = gsk_container_node_new(kept.data(), static_cast<guint>(kept.size()));
      for (auto* part : kept) gsk_render_node_unref(part);
      return out;
    }
    case GSK_CLIP_NODE: {
      auto* child = aiPanelVisiblePart(gsk_clip_node_get_child(node), visible);
      if (!child) return nullptr;
      auto* out = gsk_clip_node_new(child, gsk_clip_node_get_clip(node));
      gsk_render_node_unref(child);
      return out;
    }
    case GSK_TRANSFORM_NODE: {
      GskTransform* transform = gsk_transform_node_get_transform(node);
      if (gsk_transform_get_category(transform) < GSK_TRANSFORM_CATEGORY_2D_TRANSLATE) return gsk_render_node_ref(node);
      float dx = 0;
      float dy = 0;
      gsk_transform_to_translate(transform, &dx, &dy);
      graphene_rect_t inner;
      graphene_rect_offset_r(&visible, -dx, -dy, &inner);
      auto* child = aiPanelVisiblePart(gsk_transform_node_get_child(node), inner);
      if (!child) return nullptr;
      auto* out = gsk_transform_node_new(child, transform);
      gsk_render_node_unref(child);
      return out;
    }
    default:
      return gsk_render_node_ref(node);
  }
}

}  // namespace

/// Asks for the panel's ideal width and no height: the panel's answers wrap to any width, so its
/// other parts alone would ask for little more than the host's least width.
class AIPanelWidthHint : public Gtk::Widget {
 public:
  AIPanelWidthHint() : Glib::ObjectBase("PelwynAIPanelWidthHint") {}

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimum_baseline,
                     int& natural_baseline) const override {
    minimum = 0;
    natural = orientation == Gtk::Orientation::HORIZONTAL ? AIPanelView::idealWidth : 0;
    minimum_baseline = natural_baseline = -1;
  }
};

/// An answer's text. It sits unscrolled in the chat, so the text view lays out and draws all of
/// its lines; of its drawing, only the part the chat shows is kept, so that a frame of a long
/// answer costs what is in view. Scrolling the chat draws it again.
class AIPanelAnswerView : public Gtk::TextView {
 public:
  AIPanelAnswerView() {
    signal_map().connect([this] {
      auto* scroller = get_ancestor(GTK_TYPE_SCROLLED_WINDOW);
      if (!scroller) return;
      scroller_ = scroller;
      auto adjustment = Glib::wrap(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller->gobj())), true);
      scrolled_ = adjustment->signal_value_changed().connect([this] { queue_draw(); });
      resized_ = adjustment->signal_changed().connect([this] { queue_draw(); });
    });
    signal_unmap().connect([this] { forget(); });
  }
  ~AIPanelAnswerView() override { forget(); }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    auto* viewClass = GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_TEXT_VIEW));
    graphene_rect_t visible;
    if (!scroller_ || !gtk_widget_compute_bounds(scroller_->gobj(), GTK_WIDGET(gobj()), &visible)) {
      viewClass->snapshot(GTK_WIDGET(gobj()), snapshot->gobj());
      return;
    }
    GtkSnapshot* whole = gtk_snapshot_new();
    viewClass->snapshot(GTK_WIDGET(gobj()), whole);
    if (GskRenderNode* node = gtk_snapshot_free_to_node(whole)) {
      if (GskRenderNode* part = aiPanelVisiblePart(node, visible)) {
        gtk_snapshot_append_node(snapshot->gobj(), part);
        gsk_render_node_unref(part);
      }
      gsk_render_node_unref(node);
    }
  }

 private:
  void forget() {
    scrolled_.disconnect();
    resized_.disconnect();
    scroller_ = nullptr;
  }
  Gtk::Widget* scroller_ = nullptr;
  sigc::connection scrolled_;
  sigc::connection resized_;
};

/// One turn of the chat, brought up to date in place: a streamed answer's text is rendered piece
/// by piece into its buffer, never set again whole.
class TurnWidget : public Gtk::Box {
 public:
  TurnWidget(AIPanelView& /*panel*/, std::shared_ptr<ChatPanel> chats, bool isUser)
      : Gtk::Box(Gtk::Orientation::VERTICAL, 8), chats_(std::move(chats)), isUser_(isUser) {
    if (isUser_) {
      bubble_.set_use_markup(false);
      bubble_.set_wrap(true);
      bubble_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
      bubble_.set_selectable(true);
      bubble_.set_xalign(0);
      bubble_.add_css_class("ai-question");
      bubble_.set_halign(Gtk::Align::END);
      bubble_.set_margin_start(40);
      append(bubble_);
      return;
    }
    append(steps_);
    append(card_);
    append(body_);
    answer_.set_editable(false);
    answer_.set_cursor_visible(false);
    answer_.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    answer_.set_hexpand(true);
    answer_.add_css_class("ai-answer");
    setAccessibleLabel(answer_, localized("Answer"));
    auto buffer = answer_.get_buffer();
    buffer->create_tag("strong")->property_weight() = Pango::Weight::BOLD;
    buffer->create_tag("emphasis")->property_style() = Pango::Style::ITALIC;
    buffer->create_tag("code")->property_family() = "monospace";
    buffer->create_tag("strike")->property_strikethrough() = true;
    auto click = Gtk::GestureClick::create();
    click->signal_released().connect([this](int, double x, double y) { openLinkAt(x, y); });
    answer_.add_controller(click);
    auto* copy = Gtk::make_managed<Gtk::Button>(localized("Copy"));
    copy->add_css_class("flat");
    copy->signal_clicked().connect([this] { get_clipboard()->set_text(text_); });
    actions_.append(*copy);
    replyButton_.set_label(localized("Open as Reply"));
    replyButton_.add_css_class("flat");
    actions_.append(replyButton_);
    writtenBy_.set_hexpand(true);
    writtenBy_.set_xalign(1);
    writtenBy_.add_css_class("caption");
    writtenBy_.add_css_class("dim-label");
    writtenBy_.set_ellipsize(Pango::EllipsizeMode::END);
    actions_.append(writtenBy_);
    append(actions_);
  }

  void update(const AITurn& turn, bool canReply, std::function<void()> reply, std::function<void()> allow) {
    if (isUser_) {
      if (bubble_.get_text().raw() != turn.text) bubble_.set_text(turn.text);
      return;
    }
    if (text_ != turn.text) text_ = turn.text;
    if (turn.steps != shownSteps_) drawSteps(turn.steps);
    if (turn.approval != shownApproval_) drawCard(turn.approval);
    // Exactly one of: consent, error, answer, working.
    Body body = Body::none;
    if (turn.consentFor)
      body = Body::consent;
    else if (turn.error)
      body = Body::error;
    else if (!turn.text.empty())
      body = Body::answer;
    else if (!turn.approval && turn.isWorking)
      body = Body::thinking;
    const std::string bodyKey =
        turn.consentFor.value_or("") + "\n" + turn.error.value_or("") + "\n" + (turn.consentForTools ? "t" : "f");
    if (body != shownBody_ || (body != Body::answer && bodyKey != shownBodyKey_)) {
      while (auto* child = body_.get_first_child()) body_.remove(*child);
      shownBody_ = body;
      shownBodyKey_ = bodyKey;
      const auto settingsButton = [this] {
        auto* settings = Gtk::make_managed<Gtk::Button>(localized("AI Settings\u2026"));
        settings->signal_clicked().connect([chats = chats_] { chats->openEngineChoice(); });
        return settings;
      };
      if (body == Body::consent) {
        body_.append(*panelLabel(ai::consentText(*turn.consentFor, turn.consentForTools), {"dim-label"}));
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* proceed = Gtk::make_managed<Gtk::Button>(localized("Continue"));
        proceed->add_css_class("suggested-action");
        proceed->signal_clicked().connect([allow] { allow(); });
        row->append(*proceed);
        row->append(*settingsButton());
        body_.append(*row);
      } else if (body == Body::error) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        row->append(*decorativeIcon("dialog-warning-symbolic"));
        auto* text = panelLabel(*turn.error, {"dim-label"});
        text->set_selectable(true);
        text->set_hexpand(true);
        row->append(*text);
        body_.append(*row);
        auto* settings = settingsButton();
        settings->set_halign(Gtk::Align::START);
        body_.append(*settings);
      } else if (body == Body::answer) {
        body_.append(answer_);
      } else if (body == Body::thinking) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->start();
        row->append(*spinner);
        row->append(*panelLabel(localized("Thinking\u2026"), {"dim-label"}, false));
        body_.append(*row);
      }
    }
    if (body == Body::answer) {
      if (auto change = reader_.read(turn)) markdown_.apply(*change);
      bool rendered = false;
      if (auto update = markdown_.render()) {
        renderInto(*update);
        rendered = true;
      }
      if (rendered || (!turn.isWorking && answerRoomTo_ >= 0)) fitAnswerHeight(turn.isWorking);
    }
    const bool showActions = !turn.isWorking && !turn.error && !turn.text.empty();
    actions_.set_visible(showActions);
    replyButton_.set_visible(canReply);
    replyConnection_.disconnect();
    replyConnection_ = replyButton_.signal_clicked().connect([reply] { reply(); });
    if (writtenBy_.get_text().raw() != turn.writtenBy) writtenBy_.set_text(turn.writtenBy);
  }

  ~TurnWidget() override { resize_.disconnect(); }

  std::function<void(const std::string&, bool)> decide;

 private:
  enum class Body { none, consent, error, answer, thinking };
  /// Asks for the answer's height again when its text needs another: the bottom of its last
  /// character, laid out at the view's width, moved. A wrapped text view measures its new lines
  /// only after it validated them, in the layout this asks for: ask again after that. A piece that
  /// stays on the last line asks for no layout of the window. While the answer streams, its view
  /// is given room for several lines more at a time, so that the window is laid out again once
  /// every few lines, not at each; the room goes when the answer ends.
  void fitAnswerHeight(bool streaming) {
    Gdk::Rectangle end;
    answer_.get_iter_location(answer_.get_buffer()->end(), end);
    const int bottom = end.get_y() + end.get_height();
    if (streaming) {
      if (bottom <= answerRoomTo_ && answer_.get_width() > 0) return;
      answerRoomTo_ = bottom + answerRoom;
      answerHeight_ = bottom;
      answer_.set_size_request(-1, answerRoomTo_);
      return;
    }
    if (answerRoomTo_ >= 0) {
      answerRoomTo_ = -1;
      answerHeight_ = -1;
      answer_.set_size_request(-1, -1);
    }
    if (bottom == answerHeight_ && answer_.get_width() > 0) return;
    answerHeight_ = bottom;
    answer_.queue_resize();
    if (!resize_.connected())
      resize_ = Glib::signal_idle().connect(
          [this] {
            answer_.queue_resize();
            return false;
          },
          Glib::PRIORITY_LOW);
  }
  /// Writes the update into the buffer. The runs written last (from `shownFrom_` on) are still
  /// there: what the update writes again the same is kept, so that a piece that only adds to the
  /// last line writes only its new characters.
  void renderInto(const panel::IncrementalMarkdown::Update& update) {
    auto buffer = answer_.get_buffer();
    std::size_t keep = update.deleteFrom;
    std::size_t first = 0;
    std::string_view firstRest;
    if (update.deleteFrom == shownFrom_) {
      while (first < update.runs.size() && first < shownRuns_.size() && update.runs[first] == shownRuns_[first])
        keep += static_cast<std::size_t>(g_utf8_strlen(update.runs[first++].text.c_str(), -1));
      if (first < update.runs.size() && first < shownRuns_.size() && sameStyle(update.runs[first], shownRuns_[first])) {
        const std::string_view now = update.runs[first].text, was = shownRuns_[first].text;
        std::size_t common = 0;
        while (common < now.size() && common < was.size() && now[common] == was[common]) ++common;
        while (common > 0 && common < now.size() && (static_cast<unsigned char>(now[common]) & 0xC0) == 0x80) --common;
        keep += static_cast<std::size_t>(g_utf8_strlen(now.data(), static_cast<gssize>(common)));
        firstRest = now.substr(common);
      }
    }
    auto from = buffer->get_iter_at_offset(static_cast<int>(keep));
    if (from != buffer->end()) buffer->erase(from, buffer->end());
    for (std::size_t i = first; i < update.runs.size(); ++i) {
      const auto& run = update.runs[i];
      const std::string_view text = i == first && firstRest.data() ? firstRest : std::string_view(run.text);
      if (!text.empty()) insertRun(run, text);
    }
    shownFrom_ = update.deleteFrom;
    shownRuns_ = update.runs;
  }
  static bool sameStyle(const panel::StyledRun& a, const panel::StyledRun& b) {
    return a.strong == b.strong && a.emphasis == b.emphasis && a.code == b.code && a.strike == b.strike &&
           a.link == b.link;
  }
  void insertRun(const panel::StyledRun& run, std::string_view text) {
    auto buffer = answer_.get_buffer();
    const Glib::ustring written{std::string(text)};
    std::vector<Glib::ustring> tags;
    if (run.strong) tags.push_back("strong");
    if (run.emphasis) tags.push_back("emphasis");
    if (run.code) tags.push_back("code");
    if (run.strike) tags.push_back("strike");
    if (!run.link.empty()) tags.push_back(linkTag(run.link));
    if (tags.empty())
      buffer->insert(buffer->end(), written);
    else
      buffer->insert_with_tags_by_name(buffer->end(), written, tags);
  }

  Glib::ustring linkTag(const std::string& address) {
    const auto found = linkNames_.find(address);
    if (found != linkNames_.end()) return found->second;
    const Glib::ustring name = "link-" + std::to_string(linkNames_.size());
    auto tag = answer_.get_buffer()->create_tag(name);
    tag->property_underline() = Pango::Underline::SINGLE;
    tag->property_foreground() = "#3584e4";
    linkNames_[address] = name;
    linkAddresses_[name] = address;
    return name;
  }

  void openLinkAt(double x, double y) {
    int bx = 0;
    int by = 0;
    answer_.window_to_buffer_coords(Gtk::TextWindowType::WIDGET, static_cast<int>(x), static_cast<int>(y), bx, by);
    Gtk::TextIter iter;
    if (!answer_.get_iter_at_location(iter, bx, by)) return;
    for (const auto& tag : iter.get_tags()) {
      const auto found = linkAddresses_.find(tag->property_name().get_value());
      if (found == linkAddresses_.end()) continue;
      // Only http, https and mailto addresses are ever made links (a model wrote them).
      if (quenvale::isOpenableLink(found->second)) gtk_show_uri(nullptr, found->second.c_str(), GDK_CURRENT_TIME);
      return;
    }
  }

  void drawSteps(const std::vector<AIToolStep>& steps) {
    while (auto* child = steps_.get_first_child()) steps_.remove(*child);
    for (const auto& step : steps) {
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
      if (step.state == AIToolStep::State::running) {
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->start();
        spinner->set_size_request(14, 14);
        row->append(*spinner);
      } else {
        auto* icon = decorativeIcon(aiPanelStepIcon(step.state));
        if (step.state == AIToolStep::State::failed) icon->add_css_class("warning");
        row->append(*icon);
      }
      auto* title = panelLabel(step.title, {"caption-heading"}, false);
      row->append(*title);
      auto* detail = panelLabel(step.detail, {"caption", "dim-label"}, false);
      detail->set_ellipsize(Pango::EllipsizeMode::END);
      detail->set_hexpand(true);
      row->append(*detail);
      row->set_tooltip_text(step.detail);
      steps_.append(*row);
    }
    steps_.set_visible(!steps.empty());
    shownSteps_ = steps;
  }

  void drawCard(const std::optional<AIApproval>& approval) {
    while (auto* child = card_.get_first_child()) card_.remove(*child);
    if (approval) {
      const std::string id = approval->id;
      card_.append(*aiPanelApprovalCard(*approval, [this, id](bool allow) {
        if (decide) decide(id, allow);
      }));
    }
    card_.set_visible(approval.has_value());
    shownApproval_ = approval;
  }

  std::shared_ptr<ChatPanel> chats_;
  bool isUser_;
  Gtk::Label bubble_;
  Gtk::Box steps_{Gtk::Orientation::VERTICAL, 4};
  Gtk::Box card_{Gtk::Orientation::VERTICAL};
  Gtk::Box body_{Gtk::Orientation::VERTICAL, 6};
  AIPanelAnswerView answer_;
  Gtk::Box actions_{Gtk::Orientation::HORIZONTAL, 10};
  Gtk::Button replyButton_;
  sigc::connection replyConnection_;
  sigc::connection resize_;
  int answerHeight_ = -1;
  /// The room below a streaming answer's text, in pixels: about eight lines.
  static constexpr int answerRoom = 160;
  /// The height the streaming answer's view is given (-1: its text's own).
  int answerRoomTo_ = -1;
  Gtk::Label writtenBy_;
  std::string text_;
  std::vector<AIToolStep> shownSteps_;
  std::size_t shownFrom_ = 0;
  std::vector<panel::StyledRun> shownRuns_;
  std::optional<AIApproval> shownApproval_;
  std::optional<Body> shownBody_;
  std::string shownBodyKey_;
  panel::TurnTextReader reader_;
  panel::IncrementalMarkdown markdown_;
  std::map<std::string, Glib::ustring> linkNames_;
  std::map<Glib::ustring, std::string> linkAddresses_;
};

ComposeDraft aiReplyDraft(const quenvale::Message& message, const std::string& text) {
  ComposeDraft draft;
  gchar* id = g_uuid_string_random();
  draft.id = id;
  g_free(id);
  draft.kind = ComposeDraft::Kind::reply;
  draft.accountId = message.accountId;
  // The compose window makes the reply from the stored message, as every reply is made: its
  // recipients (Reply-To first), the account it was addressed to, the subject and the quote.
  draft.replyToMessageId = message.id;
  draft.body = std::string(quenvale::assistant_text::trimWhiteSpace(text));
  return draft;
}

std::shared_ptr<ChatPanel> ensureChatPanel(const std::shared_ptr<AppModel>& model) {
  if (model->chatPanel) return model->chatPanel;
  ChatPanelServices services;
  std::weak_ptr<AppModel> weak = model;
  // The engine, its keys and the consent to send mail are those of the AI settings: one choice,
  // one consent per provider, withdrawn in one place.
  services.resolveEngine = [weak] {
    auto m = weak.lock();
    if (!m) throw PanelSetupNeeded(localized("No AI engine is set up."));
    try {
      auto resolved = ai::engineSettingsOf(*m).fallbackNotice(false);
      return PanelEngine{std::move(resolved.engine), std::move(resolved.notice)};
    } catch (const ai::SetupNeeded& needed) {
      throw PanelSetupNeeded(needed.message);
    }
  };
  services.consentNeeded = [weak](const quenvale::AIEngine& engine, bool tools) -> std::optional<std::string> {
    auto m = weak.lock();
    return m ? ai::consentNeeded(m->settings(), engine, tools) : std::nullopt;
  };
  services.grantConsent = [weak](const std::string& provider, bool tools) {
    if (auto m = weak.lock()) ai::grantConsent(m->settings(), provider, tools);
  };
  services.openEngineChoice = [weak] {
    auto m = weak.lock();
    if (!m) return;
    m->settings().set("settingsTab", "ai");
    if (auto* app = g_application_get_default())
      g_action_group_activate_action(G_ACTION_GROUP(app), "preferences", nullptr);
  };
  auto background = model->environment().background;
  if (model->panelTools && background) services.tools = panelToolLayer(model->panelTools, background);
  services.loadBody = [weak](std::int64_t id) -> asio::awaitable<void> {
    auto m = weak.lock();
    if (!m || !m->mailActions || !m->mailActions->content()) co_return;
    auto content = m->mailActions->content();
    m.reset();
    co_await content->loadBody(id);
  };
  services.session = std::make_shared<quenvale::AISession>();
  services.chatExecutor = background;
  return ChatPanel::install(*model, std::move(services));
}

AIPanelView::AIPanelView(std::shared_ptr<AppModel> model, Hooks hooks)
    : Gtk::Box(Gtk::Orientation::VERTICAL), model_(std::move(model)), hooks_(std::move(hooks)) {
  chats_ = ensureChatPanel(model_);
  static bool styled = false;
  if (!styled) {
    styled = true;
    auto css = Gtk::CssProvider::create();
    css->load_from_data(
        ".ai-question { padding: 7px 10px; border-radius: 12px; background-color: alpha(@accent_bg_color, 0.14); }"
        "textview.ai-answer, textview.ai-answer text { background-color: transparent; }"
        ".ai-chip { padding: 4px 8px; border-radius: 999px; background-color: alpha(currentColor, 0.08); }");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  add_css_class("background");
  add_css_class("ai-panel");
  auto* hint = Gtk::make_managed<AIPanelWidthHint>();
  hideFromAccessibility(*hint);
  append(*hint);
  setAccessibleLabel(*this, localized("AI Assistant"));

  // The header: title, the model menu, new chat and close.
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  header->set_margin_start(14);
  header->set_margin_end(14);
  header->set_margin_top(10);
  header->set_margin_bottom(10);
  auto* sparkle = decorativeIcon("starred-symbolic");
  sparkle->add_css_class("accent");
  header->append(*sparkle);
  auto* title = panelLabel(localized("AI"), {"heading"}, false);
  title->set_hexpand(true);
  header->append(*title);
  menu_ = Gtk::make_managed<MenuToggle>("view-more-symbolic", localized("Model and settings"),
                                        localized("Model and settings"));
  auto actions = Gio::SimpleActionGroup::create();
  actions->add_action("settings", [this] { chats_->openEngineChoice(); });
  actions->add_action_with_parameter("handoff", Glib::VARIANT_TYPE_STRING, [this](const Glib::VariantBase& value) {
    if (!message_) return;
    const auto name = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get();
    const AIApp app = name == "chatGPT" ? AIApp::chatGPT : AIApp::claude;
    auto services = desktopHandoffServices();
    services.openSettings = [chats = chats_] { chats->openEngineChoice(); };
    handOffToAIApp(*model_, quenvale::MailAssistant::Handoff::related, app, *message_, std::move(services));
  });
  insert_action_group("aipanel", actions);
  // The model in use may have changed in the settings since the panel last drew.
  menu_->signal_toggled().connect([this] {
    if (menu_->get_active()) fillMenu();
  });
  header->append(*menu_);
  newChat_.set_icon_name("document-new-symbolic");
  newChat_.add_css_class("flat");
  nameWithHelp(newChat_, localized("New chat"), localized("New chat"));
  newChat_.signal_clicked().connect([this] {
    chats_->newChat(message_ ? &*message_ : nullptr);
    queueSync();
  });
  header->append(newChat_);
  close_.set_icon_name("window-close-symbolic");
  close_.add_css_class("flat");
  nameWithHelp(close_, localized("Close"), localized("Close the AI panel"));
  close_.signal_clicked().connect([this] { model_->aiPanelShown = false; });
  header->append(close_);
  append(*header);
  append(*Gtk::make_managed<Gtk::Separator>());

  // The chat.
  chip_.add_css_class("ai-chip");
  chip_.append(*decorativeIcon("mail-unread-symbolic"));
  chipText_.set_ellipsize(Pango::EllipsizeMode::END);
  chipText_.add_css_class("caption");
  chip_.append(chipText_);
  chip_.set_tooltip_text(localized("The AI reads this message and its conversation"));
  chip_.set_halign(Gtk::Align::START);
  column_.append(chip_);
  hint_.set_wrap(true);
  hint_.set_xalign(0);
  hint_.add_css_class("dim-label");
  source_.set_wrap(true);
  source_.set_xalign(0);
  source_.add_css_class("caption");
  source_.add_css_class("dim-label");
  empty_.append(hint_);
  empty_.append(source_);
  setup_.set_label(localized("Choose an AI Model\u2026"));
  setup_.set_halign(Gtk::Align::START);
  setup_.signal_clicked().connect([this] { chats_->openEngineChoice(); });
  empty_.append(setup_);
  column_.append(empty_);
  column_.append(turnsBox_);
  column_.set_margin(14);
  scroller_.set_child(column_);
  scroller_.set_vexpand(true);
  scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  nameScroller(scroller_, localized("Chat"), false);
  // The chat follows its end while the user has not scrolled away from it: the chat's height
  // changes in the layout, and the end is put back in view there, before the frame is drawn.
  auto adjustment = scroller_.get_vadjustment();
  adjustment->signal_changed().connect([this] {
    if (!followEnd_) return;
    showEnd();
    placeAgain();
  });
  adjustment->signal_value_changed().connect([this, adjustment] {
    if (movingToEnd_) return;
    followEnd_ = adjustment->get_value() >= adjustment->get_upper() - adjustment->get_page_size() - 1;
  });
  append(scroller_);
  append(*Gtk::make_managed<Gtk::Separator>());

  // The quick questions.
  auto* quickScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  quickScroller->set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::NEVER);
  quickScroller->set_child(quick_);
  quick_.set_margin_start(14);
  quick_.set_margin_end(14);
  quick_.set_margin_top(10);
  quickLanguage_ = chats_->quickActionLanguage(nullptr);
  for (auto action : {AIQuickAction::translate, AIQuickAction::summarize, AIQuickAction::reply, AIQuickAction::todo}) {
    // Each chip shows its symbol before its title.
    auto* button = Gtk::make_managed<Gtk::Button>();
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    content->append(*decorativeIcon(quickActionIcon(action)));
    content->append(*Gtk::make_managed<Gtk::Label>());
    button->set_child(*content);
    setQuickTitle(*button, panel::quickActionTitle(action, quickLanguage_));
    button->add_css_class("pill");
    button->add_css_class("small");
    button->signal_clicked().connect([this, action] {
      chats_->quickAction(action, quickLanguage_, message_);
      queueSync();
    });
    quick_.append(*button);
    quickButtons_.emplace_back(action, button);
  }
  append(*quickScroller);

  // The field and its send or stop button.
  auto* composer = composer_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  composer->set_margin(14);
  field_.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  field_.set_accepts_tab(false);
  field_.add_css_class("ai-field");
  field_.set_top_margin(7);
  field_.set_bottom_margin(7);
  field_.set_left_margin(10);
  field_.set_right_margin(10);
  fieldScroller_.set_child(field_);
  fieldScroller_.set_hexpand(true);
  fieldScroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  fieldScroller_.set_propagate_natural_height(true);
  fieldScroller_.set_max_content_height(6 * 22);
  fieldScroller_.add_css_class("card");
  // The placeholder in the empty field, where its text begins; the field itself carries the same
  // words as its name.
  placeholder_.add_css_class("dim-label");
  placeholder_.set_halign(Gtk::Align::START);
  placeholder_.set_valign(Gtk::Align::START);
  placeholder_.set_margin_start(10);
  placeholder_.set_margin_top(7);
  placeholder_.set_ellipsize(Pango::EllipsizeMode::END);
  placeholder_.set_can_target(false);
  hideFromAccessibility(placeholder_);
  fieldOverlay_.set_child(fieldScroller_);
  fieldOverlay_.add_overlay(placeholder_);
  fieldOverlay_.set_hexpand(true);
  composer->append(fieldOverlay_);
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType state) {
        if ((key == GDK_KEY_Return || key == GDK_KEY_KP_Enter) &&
            (state & Gdk::ModifierType::SHIFT_MASK) != Gdk::ModifierType::SHIFT_MASK) {
          send();
          return true;
        }
        return false;
      },
      false);
  field_.add_controller(keys);
  field_.get_buffer()->signal_changed().connect([this] {
    placeholder_.set_visible(field_.get_buffer()->size() == 0);
    queueSync();
  });
  sendButton_.set_icon_name("go-up-symbolic");
  sendButton_.add_css_class("circular");
  sendButton_.add_css_class("suggested-action");
  sendButton_.set_valign(Gtk::Align::END);
  nameWithHelp(sendButton_, localized("Send"), localized("Send"));
  sendButton_.signal_clicked().connect([this] { send(); });
  stopButton_.set_icon_name("media-playback-stop-symbolic");
  stopButton_.add_css_class("circular");
  stopButton_.set_valign(Gtk::Align::END);
  nameWithHelp(stopButton_, localized("Stop"), localized("Stop"));
  stopButton_.signal_clicked().connect([this] {
    chats_->stop();
    queueSync();
  });
  composer->append(sendButton_);
  composer->append(stopButton_);
  append(*composer);

  signal_map().connect([this] { queueSync(); });
  signal_destroy().connect([this] {
    if (tick_) remove_tick_callback(tick_);
    tick_ = 0;
    if (placing_) g_signal_handler_disconnect(placingClock_, std::exchange(placing_, 0));
    prepare_.disconnect();
  });
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
}

AIPanelView::~AIPanelView() {
  watch_.reset();
  // The frame callback goes with the widget when the toolkit destroys it first.
  if (tick_ && gobj() && GTK_IS_WIDGET(gobj())) remove_tick_callback(tick_);
  if (placing_) g_signal_handler_disconnect(placingClock_, placing_);
  for (auto& [id, widget] : turnWidgets_) {
    turnsBox_.remove(*widget);
    delete widget;
  }
  prepare_.disconnect();
  delete spareAnswer_;
  delete spareQuestion_;
}

void AIPanelView::draw() {
  // Read what the panel shows, so that a change of it brings the next frame's sync.
  model_->aiChats.get();
  model_->aiPanelShown.get();
  model_->selectedMessage.get();
  queueSync();
}

HandoffServices desktopHandoffServices() {
  HandoffServices services;
  services.copy = [](const std::string& text) {
    if (auto display = Gdk::Display::get_default()) display->get_clipboard()->set_text(text);
  };
  services.open = [](const std::vector<std::string>& addresses) {
    if (addresses.empty()) return;
    std::string chosen = addresses.back();
    for (std::size_t i = 0; i + 1 < addresses.size(); ++i) {
      const auto scheme = Glib::uri_parse_scheme(addresses[i]);
      if (!scheme.empty() && Gio::AppInfo::get_default_for_uri_scheme(scheme)) {
        chosen = addresses[i];
        break;
      }
    }
    // Nothing comes back: the notice tells the user the request is on the clipboard either way.
    try {
      Gio::AppInfo::launch_default_for_uri(chosen);
    } catch (const Glib::Error&) {
    }
  };
  services.openSettings = [] {
    if (auto* app = g_application_get_default())
      g_action_group_activate_action(G_ACTION_GROUP(app), "preferences", nullptr);
  };
  return services;
}

void AIPanelView::fillMenu() {
  const auto raw = model_->settings().text("replyWriter").value_or("");
  const std::string shown = (message_ ? "message:" : "mailbox:") + raw;
  if (shown == menuShown_) return;
  menuShown_ = shown;
  auto menu = Gio::Menu::create();
  auto chosen = Gio::Menu::create();
  // A line of text: an entry without an action, which cannot be chosen.
  chosen->append(ai::title(ai::choiceFrom(raw).value_or(ai::Choice::apple)), "aipanel.none");
  menu->append_section(localized("Model"), chosen);
  auto settings = Gio::Menu::create();
  settings->append(localized("AI Settings\u2026"), "aipanel.settings");
  menu->append_section(settings);
  if (message_) {
    auto handoff = Gio::Menu::create();
    for (const auto app : {AIApp::claude, AIApp::chatGPT}) {
      const std::string title = filledPlaceholders(localized("Ask %@"), {aiAppName(app)});
      auto item = Gio::MenuItem::create(title, "");
      item->set_action_and_target("aipanel.handoff",
                                  Glib::Variant<Glib::ustring>::create(app == AIApp::claude ? "claude" : "chatGPT"));
      handoff->append_item(item);
    }
    menu->append_section(localized("Hand Off"), handoff);
  }
  menu_->setMenu(menu);
}

void AIPanelView::queueSync() {
  if (tick_) return;
  // Once a frame, however many pieces of an answer arrived since the last.
  tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    tick_ = 0;
    sync();
    return false;
  });
}

void AIPanelView::send() {
  auto buffer = field_.get_buffer();
  const std::string text = buffer->get_text();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
  buffer->set_text("");
  chats_->send(text, message_);
  queueSync();
}

void AIPanelView::sync() {
  message_ = hooks_.message ? hooks_.message() : std::nullopt;
  const quenvale::Message* message = message_ ? &*message_ : nullptr;
  const auto& turns = chats_->turns(message);
  const bool busy = chats_->isBusy(message);

  fillMenu();
  chip_.set_visible(message != nullptr);
  if (message) {
    const std::string subject = message->subject.empty() ? localized("(no subject)") : message->subject;
    if (chipText_.get_text().raw() != subject) chipText_.set_text(subject);
  }
  empty_.set_visible(turns.empty());
  if (turns.empty()) {
    const auto status = chats_->engineStatus();
    const bool tools = status.toolsOffered;
    hint_.set_text(message
                       ? (tools ? localized("Ask about this message, or anything in your mail, calendar and contacts.")
                                : localized("Ask anything about this message and its conversation."))
                       : (tools ? localized("Ask about your mail, calendar and contacts, or select a message.")
                                : localized("Select a message to ask about it.")));
    std::string source = filledPlaceholders(localized("Answers come from %@."), {status.source});
    if (status.setupNeeded) source = *status.setupNeeded;
    source_.set_text(source);
    setup_.set_visible(status.setupNeeded.has_value());
  }
  newChat_.set_sensitive(!turns.empty());
  // The translate chip names where the message would go: the stored choice or the user's
  // language, unless the message is already in it. Judged again only when the message, its
  // loaded body or the stored choice changes.
  const std::string languageKey =
      (message ? std::to_string(message->id.value_or(-1)) + (message->bodyText ? "b" : "s") + message->subject : "") +
      "\n" + model_->settings().text("translateTo").value_or("");
  if (languageKey != quickLanguageKey_) {
    quickLanguageKey_ = languageKey;
    if (auto language = chats_->quickActionLanguage(message); language != quickLanguage_) {
      quickLanguage_ = std::move(language);
      for (auto& [action, button] : quickButtons_) setQuickTitle(*button, panel::quickActionTitle(action, quickLanguage_));
    }
  }
  for (auto& [action, button] : quickButtons_) button->set_sensitive(message != nullptr && !busy);
  const bool hasText = [&] {
    const std::string text = field_.get_buffer()->get_text();
    return text.find_first_not_of(" \t\r\n") != std::string::npos;
  }();
  sendButton_.set_visible(!busy);
  sendButton_.set_sensitive(hasText);
  stopButton_.set_visible(busy);
  // Set again only when it changes: a tooltip set asks the display where the pointer is.
  const std::string placeholder = message ? localized("Ask about this message") : localized("Ask the AI");
  if (placeholder != placeholderShown_) {
    placeholderShown_ = placeholder;
    placeholder_.set_text(placeholder);
    setAccessibleLabel(field_, placeholder);
    field_.set_tooltip_text(placeholder);
  }
  syncTurns(turns);
  if (!busy) prepareAnswerAhead();
}

TurnWidget* AIPanelView::newTurnWidget(bool isUser) {
  auto* widget = new TurnWidget(*this, chats_, isUser);
  widget->decide = [this](const std::string& id, bool allow) {
    chats_->decide(id, allow);
    queueSync();
  };
  return widget;
}

void AIPanelView::prepareAnswerAhead() {
  if ((spareAnswer_ && spareQuestion_) || prepare_.connected()) return;
  prepare_ = Glib::signal_idle().connect(
      [this] {
        if (!spareQuestion_) spareQuestion_ = newTurnWidget(true);
        if (!spareAnswer_) spareAnswer_ = newTurnWidget(false);
        // A turn at work shows a spinner: its icon's first load (for an SVG, the image loader's
        // too) runs on a worker thread now, not in the frame that shows the question. The panel
        // holds the icon, so that the theme keeps it loaded until the spinner draws it. The theme
        // keeps an icon for each set of lookup flags: it is looked up as the spinner's style looks
        // it up (no flags, so no preloading), and drawn once on the worker thread to load it.
        spinnerIcon_ = Gtk::IconTheme::get_for_display(get_display())
                           ->lookup_icon("process-working-symbolic", 16, get_scale_factor(), Gtk::TextDirection::NONE,
                                         static_cast<Gtk::IconLookupFlags>(0));
        GTask* load = g_task_new(nullptr, nullptr, nullptr, nullptr);
        g_task_set_task_data(load, g_object_ref(spinnerIcon_->gobj()), g_object_unref);
        g_task_run_in_thread(load, [](GTask*, gpointer, gpointer icon, GCancellable*) {
          GtkSnapshot* drawing = gtk_snapshot_new();
          gdk_paintable_snapshot(GDK_PAINTABLE(icon), GDK_SNAPSHOT(drawing), 16, 16);
          if (GskRenderNode* node = gtk_snapshot_free_to_node(drawing)) gsk_render_node_unref(node);
        });
        g_object_unref(load);
        // The question's prompt names the date and the zone: the locale data for those loads
        // once, on a worker thread too.
        static bool datesLoaded = false;
        if (!std::exchange(datesLoaded, true)) {
          GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
          g_task_run_in_thread(task, [](GTask*, gpointer, gpointer, GCancellable*) {
            const auto now = std::chrono::system_clock::now();
            quenvale::assistant_text::localDate(now, quenvale::assistant_text::DateLength::full);
            panel::currentZoneText(now);
          });
          g_object_unref(task);
        }
        // The question's formatter is kept on this thread once made: made here, not when sending.
        quenvale::assistant_text::localDate(std::chrono::system_clock::now(),
                                            quenvale::assistant_text::DateLength::full);
        return false;
      },
      Glib::PRIORITY_LOW);
}

void AIPanelView::syncTurns(const std::vector<AITurn>& turns) {
  // Rows follow the chat's turns by id; a row that stays is updated in place.
  bool same = turns.size() == turnWidgets_.size();
  for (std::size_t i = 0; same && i < turns.size(); ++i) same = turnWidgets_[i].first == turns[i].id;
  if (!same) {
    std::map<std::string, TurnWidget*> kept;
    for (auto& [id, widget] : turnWidgets_) kept[id] = widget;
    while (auto* child = turnsBox_.get_first_child()) turnsBox_.remove(*child);
    std::vector<std::pair<std::string, TurnWidget*>> rows;
    for (const auto& turn : turns) {
      TurnWidget* widget = nullptr;
      if (auto found = kept.find(turn.id); found != kept.end()) {
        widget = found->second;
        kept.erase(found);
      }
      if (!widget) std::swap(widget, turn.isUser() ? spareQuestion_ : spareAnswer_);
      if (!widget) widget = newTurnWidget(turn.isUser());
      turnsBox_.append(*widget);
      rows.emplace_back(turn.id, widget);
    }
    for (auto& [id, widget] : kept) delete widget;
    turnWidgets_ = std::move(rows);
  }
  const bool canReply = message_.has_value();
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const AITurn& turn = turns[i];
    // The turn is read again when the button is used: a streaming answer's text is not copied
    // into them at each frame.
    auto message = message_;
    auto reply = [this, message, id = turn.id] {
      if (!message || !hooks_.reply) return;
      for (const auto& shown : chats_->turns(&*message))
        if (shown.id == id) return hooks_.reply(*message, shown.text);
    };
    auto allow = [this, message, id = turn.id] {
      for (const auto& shown : chats_->turns(message ? &*message : nullptr))
        if (shown.id == id) {
          const AITurn asked = shown;
          chats_->allowConsent(asked, message);
          queueSync();
          return;
        }
    };
    turnWidgets_[i].second->update(turn, canReply, reply, allow);
  }
  if (turns.size() != lastCount_) {
    lastCount_ = turns.size();
    // The newest turn in view, and its answer's end as it streams in.
    followEnd_ = true;
    showEnd();
  }
}

void AIPanelView::placeAgain() {
  auto* clock = gtk_widget_get_frame_clock(GTK_WIDGET(gobj()));
  if (placing_ || !clock) return;
  placingClock_ = clock;
  placing_ = g_signal_connect(
      clock, "layout", G_CALLBACK(+[](GdkFrameClock* clock, gpointer self) {
        auto* panel = static_cast<AIPanelView*>(self);
        g_signal_handler_disconnect(clock, std::exchange(panel->placing_, 0));
        auto* viewport = panel->scroller_.get_child();
        double x = 0;
        double y = 0;
        // Once a frame, and only for a column placed before (not in the window's first layout).
        const gint64 frame = gdk_frame_clock_get_frame_counter(clock);
        if (!viewport || !viewport->get_mapped() || viewport->get_height() <= 0 ||
            std::exchange(panel->placedIn_, frame) == frame ||
            !panel->column_.translate_coordinates(*viewport, 0, 0, x, y))
          return;
        const double value = panel->scroller_.get_vadjustment()->get_value();
        auto& column = panel->column_;
        if (std::abs(y - column.get_margin_top() + value) <= 0.5) return;
        // Placed as the viewport places it, at the size it was just given: a column that only moves
        // is drawn again without laying out the window (which asks the X server for the work area).
        const double across = panel->scroller_.get_hadjustment()->get_value();
        column.size_allocate(
            Gtk::Allocation(static_cast<int>(-across), static_cast<int>(-value),
                            column.get_width() + column.get_margin_start() + column.get_margin_end(),
                            column.get_height() + column.get_margin_top() + column.get_margin_bottom()),
            -1);
      }),
      this);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
}

void AIPanelView::showEnd() {
  auto adjustment = scroller_.get_vadjustment();
  movingToEnd_ = true;
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  movingToEnd_ = false;
}

}  // namespace kestovar
