#pragma once
// The per-message assistant under a message in the reading pane: a row of controls (asking about
// the message, and the AI settings button when no engine can answer; translating is the header's
// translate button), then the assistant panel: the question row while the message is
// being asked about, or the assistant's box for this message (its heading, progress, answer,
// failure or consent request, and the actions of a finished answer).
//
// The view holds no AI state of its own beyond the question being typed: it draws the state
// object's `assistant` and `assistantAskingId` and acts through MessageAssistant.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/assistant/message_assistant.hpp"
#include "app/model/compose/compose_draft.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;
class Watch;

/// The "AI Settings…" button: stores "ai" as the settings page to show, then opens the settings.
Gtk::Button* aiSettingsButton(const std::shared_ptr<AppModel>& model, std::function<void()> openSettings);

class MessageAssistantView : public Gtk::Box {
 public:
  struct Hooks {
    /// Opens the settings window (on the page stored under "settingsTab").
    std::function<void()> openSettings;
    /// Hands a reply draft to the compose window; the state object's draft queue when not set.
    std::function<void(ComposeDraft)> openReply;
  };

  /// `actionsEnabled`: whether AI tasks of the shown message may run (false in a preview).
  MessageAssistantView(std::shared_ptr<AppModel> model, std::shared_ptr<MessageAssistant> assistant,
                       quenvale::Message message, Hooks hooks, bool actionsEnabled = true);
  ~MessageAssistantView() override;

  /// Shows the assistant of another message (or the same one with its actions now allowed or not):
  /// the controls stay, the panel is drawn again for it.
  void showMessage(quenvale::Message message, bool actionsEnabled);

 private:
  void draw();
  void buildControls();
  void drawQuestionRow();
  void drawBox(const AssistantState& state);
  void ask();

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<MessageAssistant> assistant_;
  quenvale::Message message_;
  Hooks hooks_;
  bool actionsEnabled_;
  /// Wraps onto more lines in a narrow pane rather than widening it: the pane's least width
  /// decides whether the window reads a message in place of the list.
  Gtk::FlowBox controls_;
  Gtk::Box panel_{Gtk::Orientation::VERTICAL, 10};
  Gtk::Entry* question_ = nullptr;
  Gtk::Label* answer_ = nullptr;
  std::string shape_;
  bool usableShown_ = false;
  /// Dropped with the view: callbacks queued for later ask it first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<Watch> watch_;
};

}  // namespace kestovar
