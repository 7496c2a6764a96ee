#pragma once
// The assistant panel beside the mail: the chat about the message being read (or the whole
// mailbox), its answers drawn as they stream in, the tool steps and approval cards, the quick
// questions and the field to ask in. It holds no chat of its own: it draws the model's chats
// (ChatPanel) and forwards every action to it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/model/app_model.hpp"
#include "app/model/assistant/handoff_request.hpp"
#include "app/model/assistant/panel_chat.hpp"
#include "app/window/widgets/menu_toggle.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"

namespace kestovar {

class TurnWidget;

/// Gives the model its panel over the application's own services when none was installed: the
/// stored engine choice and keys, the stored consents, the panel tools and the body download.
std::shared_ptr<ChatPanel> ensureChatPanel(const std::shared_ptr<AppModel>& model);

/// The desktop's side of a hand-off to an outside AI app: the clipboard, the first address an
/// application is registered for (else the last, the web page, in the browser), and the settings
/// window on its AI page.
HandoffServices desktopHandoffServices();

/// A reply to `message` with an answer of the panel as its text (trimmed).
ComposeDraft aiReplyDraft(const quenvale::Message& message, const std::string& text);

class AIPanelView : public Gtk::Box {
 public:
  struct Hooks {
    /// The message the panel is about (none: the mailbox chat).
    std::function<std::optional<quenvale::Message>()> message;
    /// Opens a reply to the message with the answer as its text.
    std::function<void(const quenvale::Message&, const std::string&)> reply;
  };
  AIPanelView(std::shared_ptr<AppModel> model, Hooks hooks);
  ~AIPanelView() override;

  /// The width the panel asks for beside the mail (its wrapping text never asks for more than
  /// the widest; its least width is the host's to set).
  static constexpr int idealWidth = 380;
  static constexpr int widest = 600;

  /// The row of the question field and its send button, which nothing over the panel may cover.
  Gtk::Widget& composer() { return *composer_; }

 private:
  void draw();
  void queueSync();
  void sync();
  void send();
  void syncTurns(const std::vector<AITurn>& turns);
  TurnWidget* newTurnWidget(bool isUser);
  /// Makes the next question's and answer's rows in an idle turn while no answer streams, and
  /// starts loading what their first frames draw (the working spinner's icon) and what sending
  /// formats (the date), so that sending a question costs none of it.
  void prepareAnswerAhead();
  /// The menu's entries: the model in use, the AI settings and, with a message, its hand-off to
  /// an outside AI app (made again when one of them changes).
  void fillMenu();
  /// Scrolls the chat to its end.
  void showEnd();
  /// Places the chat's column again in this frame's layout. The viewport tells its adjustment's
  /// new size only once it placed the column, so that the end scrolled to when the size changes
  /// would otherwise be shown only at the next layout.
  void placeAgain();

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<ChatPanel> chats_;
  Hooks hooks_;
  std::optional<quenvale::Message> message_;
  std::unique_ptr<Watch> watch_;
  guint tick_ = 0;

  Gtk::Button newChat_;
  Gtk::Button close_;
  MenuToggle* menu_ = nullptr;
  std::string menuShown_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::Orientation::VERTICAL, 14};
  Gtk::Box chip_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Label chipText_;
  Gtk::Box empty_{Gtk::Orientation::VERTICAL, 6};
  Gtk::Label hint_;
  Gtk::Label source_;
  Gtk::Button setup_;
  Gtk::Box turnsBox_{Gtk::Orientation::VERTICAL, 14};
  Gtk::Box quick_{Gtk::Orientation::HORIZONTAL, 6};
  std::vector<std::pair<AIQuickAction, Gtk::Button*>> quickButtons_;
  std::string quickLanguage_;
  std::string quickLanguageKey_;
  Gtk::Box* composer_ = nullptr;
  Gtk::TextView field_;
  Gtk::ScrolledWindow fieldScroller_;
  Gtk::Overlay fieldOverlay_;
  Gtk::Label placeholder_;
  Gtk::Button sendButton_;
  Gtk::Button stopButton_;
  std::vector<std::pair<std::string, TurnWidget*>> turnWidgets_;
  TurnWidget* spareAnswer_ = nullptr;
  TurnWidget* spareQuestion_ = nullptr;
  Glib::RefPtr<Gtk::IconPaintable> spinnerIcon_;
  sigc::connection prepare_;
  std::string placeholderShown_;
  std::size_t lastCount_ = 0;
  /// Whether the chat keeps its end in view: until the user scrolls up from it.
  bool followEnd_ = true;
  bool movingToEnd_ = false;
  gulong placing_ = 0;
  GdkFrameClock* placingClock_ = nullptr;
  gint64 placedIn_ = -1;
};

}  // namespace kestovar
