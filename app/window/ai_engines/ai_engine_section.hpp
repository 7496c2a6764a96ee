#pragma once
// The first section of the "AI & API" settings: which engine translates and which writes replies
// and runs the assistant panel, the rows of the providers those choices need (API keys and models
// for Claude and ChatGPT, the local server's address, key and model), the panel tools switch, a
// status text, and the providers that may receive mail, each with a Withdraw button.
//
// The section draws what engine_settings.hpp and engine_rows.hpp hold and changes things only
// through them; it is drawn again after every change that its status depends on.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/assistant/engine_rows.hpp"
#include "app/model/assistant/engine_settings.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class MainContext;

struct AIEngineSectionServices {
  /// The engine settings, read afresh.
  std::function<ai::EngineSettings()> engineSettings;
  std::shared_ptr<const quenvale::AISession> session;
  MainContext* main = nullptr;
};

class AIEngineSection : public Gtk::Box {
 public:
  explicit AIEngineSection(AIEngineSectionServices services);
  /// Draws the section again from the settings (later, from the main loop).
  void redraw();

 private:
  void build();
  GtkWidget* choiceRow(const std::string& title, const std::string& key);
  void addKeyRows(GtkWidget* group, ai::KeyRowsModel& rows);
  void addLocalRows(GtkWidget* group);
  void addConsentGroup();
  std::vector<ai::Choice> usedChoices() const;
  std::shared_ptr<ai::LocalModelRowsModel> makeLocalRows();
  std::string statusText() const;

  AIEngineSectionServices services_;
  std::optional<ai::KeyRowsModel> claudeRows_;
  std::optional<ai::KeyRowsModel> openAIRows_;
  std::shared_ptr<ai::LocalModelRowsModel> localRows_;
  /// The choices whose rows the section shows.
  std::vector<ai::Choice> shownChoices_;
  std::string localURLTyped_;
  bool redrawQueued_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~AIEngineSection() override;
};

/// The section for the settings page.
Gtk::Widget* makeAIEngineSection(AIEngineSectionServices services);

}  // namespace kestovar
