/*
 * Draws one settings group from the stored engine choices, and empties and builds it again when
 * something it shows has changed. Handlers write through freshly read engine settings or through
 * the row models and, where other rows depend on the change, ask for a redraw. That redraw waits
 * for the main loop, so that a widget is not destroyed inside its own signal. What must survive a
 * rebuild, such as a half-typed key or a server's model list, lives in the row models, and the
 * choices shown last decide which of these start afresh.
 */
#include "app/window/ai_engines/ai_engine_section.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>

#include "app/model/assistant/consent_store.hpp"
#include "app/model/main_context.hpp"
#include "app/model/start/settings.hpp"
#include "app/window/settings/settings_widgets.hpp"
#include "app/window/widgets/drop_down_names.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using ai::Choice;
using quenvale::CloudAssistant;
using quenvale::filledPlaceholders;
using quenvale::localized;

namespace {

// Managed children are freed once they leave the box, so widget pointers kept from an earlier
// build are dead after this.
void clear(Gtk::Box& box) {
  while (auto* child = box.get_first_child()) box.remove(*child);
}

// The button is managed, so the container it is appended to owns it. A null style keeps the
// default look.
Gtk::Button* button(const std::string& label, std::function<void()> action, const char* style = nullptr) {
  auto* b = Gtk::make_managed<Gtk::Button>(label);
  b->set_valign(Gtk::Align::CENTER);
  if (style) b->add_css_class(style);
  b->signal_clicked().connect(std::move(action));
  return b;
}

Gtk::DropDown* dropDown(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& selected,
                        const std::string& accessibleName, std::function<void(const std::string&)> chosen) {
  std::vector<Glib::ustring> titles;
  // A stored value that is not among the entries keeps this invalid position, and the list then
  // shows nothing chosen rather than a wrong first entry. If two entries share an id, the later
  // one is selected.
  guint index = GTK_INVALID_LIST_POSITION;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    titles.emplace_back(entries[i].second);
    if (entries[i].first == selected) index = static_cast<guint>(i);
  }
  auto* drop = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(titles));
  drop->set_valign(Gtk::Align::CENTER);
  drop->set_selected(index);
  nameDropDown(*drop, accessibleName);
  // Connected after the selection is set, so that drawing the list does not count as a choice by
  // the user. The handler owns a copy of the entries, because the caller's vector is usually a
  // temporary. The bound check also drops the invalid position.
  drop->property_selected().signal_changed().connect([drop, entries, chosen = std::move(chosen)] {
    const auto at = drop->get_selected();
    if (at < entries.size()) chosen(entries[at].first);
  });
  return drop;
}

// The text stays masked, with no icon to reveal it. The accessible name is separate from the
// placeholder, which may describe a state instead, such as a key already saved.
Gtk::PasswordEntry* keyField(const std::string& placeholder, const std::string& name) {
  auto* entry = Gtk::make_managed<Gtk::PasswordEntry>();
  entry->set_show_peek_icon(false);
  entry->set_valign(Gtk::Align::CENTER);
  entry->set_width_chars(18);
  entry->property_placeholder_text() = placeholder;
  setAccessibleLabel(*entry, name);
  return entry;
}

}  // namespace

// Both key row models must be in place before the build, which reads through them. They are
// members and go with the section, so their callback can hold a plain pointer to it; the shared
// local rows need the liveness check below.
AIEngineSection::AIEngineSection(AIEngineSectionServices services)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 18), services_(std::move(services)) {
  auto changed = [this] { redraw(); };
  claudeRows_.emplace(services_.engineSettings(), CloudAssistant::Provider::claude, changed);
  openAIRows_.emplace(services_.engineSettings(), CloudAssistant::Provider::openAI, changed);
  build();
}

std::shared_ptr<ai::LocalModelRowsModel> AIEngineSection::makeLocalRows() {
  std::weak_ptr<bool> alive = alive_;
  auto rows = ai::LocalModelRowsModel::make(services_.engineSettings(), services_.session, [this, alive] {
    if (alive.lock()) redraw();
  });
  // A check still running for rows shown before draws nothing when it ends: only the rows shown now
  // redraw the section.
  std::weak_ptr<ai::LocalModelRowsModel> made = rows;
  // Set after construction because it compares against the finished pointer. That pointer is held
  // weakly: a strong one would make the rows own themselves through their own callback and never
  // be freed.
  rows->redraw = [this, alive, made] {
    auto current = made.lock();
    if (alive.lock() && current && current == localRows_) redraw();
  };
  return rows;
}

// Code that has already locked the flag still sees false here, and code that tries later finds the
// weak pointer empty. The queued redraw tests for both.
AIEngineSection::~AIEngineSection() { *alive_ = false; }

void AIEngineSection::redraw() {
  // Several changes before the loop is idle share one rebuild: three calls in one handler lead to
  // a single build.
  if (redrawQueued_) return;
  redrawQueued_ = true;
  std::weak_ptr<bool> alive = alive_;
  Glib::signal_idle().connect_once([this, alive] {
    auto living = alive.lock();
    if (!living || !*living) return;
    // Cleared before building, so that a change reported during the build queues another redraw
    // instead of being lost.
    redrawQueued_ = false;
    build();
  });
}

// The result follows the order of all choices and names each at most once: with Claude for both
// tasks it holds one entry, so its rows are drawn once. The apple choice is listed as None in the
// pickers and has no rows, so it is left out.
std::vector<Choice> AIEngineSection::usedChoices() const {
  const auto engines = services_.engineSettings();
  const auto translate = engines.storedChoice(true);
  const auto assist = engines.storedChoice(false);
  std::vector<Choice> used;
  for (auto choice : ai::allChoices()) {
    if (choice != Choice::apple && (choice == translate || choice == assist)) used.push_back(choice);
  }
  return used;
}

std::string AIEngineSection::statusText() const {
  const auto engines = services_.engineSettings();
  std::string text =
      localized("Translate and Reply with AI in each message, and the AI panel, use the models chosen here.");
  const auto& settings = engines.settings();
  // A switch that was never set counts as on; the switch row in build uses the same rule, and the
  // two must agree.
  if (!settings.has("aiPanelTools") || settings.boolean("aiPanelTools")) {
    text += "\n" + localized(
                       "With Claude, ChatGPT, a local model or Pelwyn Cloud AI, the AI panel can also look "
                       "through your mail, calendar and contacts, and asks before each change.");
  }
  // Adds one line for each chosen engine that still lacks something, and none for an engine that
  // is ready. The two placeholders take the engine's title and then what it lacks, in that order.
  for (auto choice : usedChoices()) {
    if (auto status = engines.setupStatus(choice)) {
      text += "\n" + filledPlaceholders(localized("%@ %@ before it can answer."), {ai::title(choice), *status});
    }
  }
  return text;
}

GtkWidget* AIEngineSection::choiceRow(const std::string& title, const std::string& key) {
  const auto engines = services_.engineSettings();
  // The labels must stay in the order of ai::allChoices(), because a row's index is used to look
  // up the choice and the other way round. A label added or moved here alone would store the wrong
  // engine.
  std::vector<std::string> labels = {
      localized("None"), localized("Claude API"), localized("ChatGPT API"), localized("Ollama / LM Studio"),
      engines.hasCloudHook() ? localized("Pelwyn Cloud AI") : localized("Pelwyn Cloud AI (coming soon)")};
  std::optional<std::size_t> selected;
  if (auto choice = ai::choiceFrom(engines.settings().text(key).value_or(""))) {
    selected = static_cast<std::size_t>(std::find(ai::allChoices().begin(), ai::allChoices().end(), *choice) -
                                        ai::allChoices().begin());
  }
  GtkWidget* row = settings::comboRow(title, labels, selected, [this, key](std::size_t index) {
    const auto choice = ai::allChoices()[index];
    auto engines = services_.engineSettings();
    // The relay cannot be picked while it is not available; the picker goes back to the stored choice.
    if (choice != Choice::cloud || engines.hasCloudHook())
      engines.settings().set(key, SettingValue(ai::rawValue(choice)));
    redraw();
  });
  // The row's list of choices and its marks are parts of their own to a screen reader.
  detail::nameDropDownParts(row, title);
  return row;
}

// The handlers keep a reference to the row model. It stays valid over redraws because the two
// models are created once, in the constructor, and are afterwards refreshed in place.
void AIEngineSection::addKeyRows(GtkWidget* group, ai::KeyRowsModel& rows) {
  const auto provider = rows.provider();
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  auto* field = keyField(rows.placeholder(), CloudAssistant::keyName(provider));
  field->set_text(rows.keyText);
  auto* save = button(localized("Save"), [&rows, field] {
    rows.keyText = field->get_text();
    rows.save();
  });
  save->set_sensitive(rows.canSave());
  // Each keystroke goes into the model, so that a redraw for another reason fills the new field
  // with the same half-typed key.
  field->signal_changed().connect([&rows, field, save] {
    rows.keyText = field->get_text();
    save->set_sensitive(rows.canSave());
  });
  // Enter saves like the button. The callback is copied to the heap for the C signal, and the
  // closure's destroy function deletes it when the handler goes.
  g_signal_connect_data(
      GTK_WIDGET(field->gobj()), "activate",
      G_CALLBACK(+[](GtkWidget*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
      new std::function<void()>([&rows, field] {
        rows.keyText = field->get_text();
        rows.save();
      }),
      +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
  line->append(*field);
  line->append(*save);
  if (rows.savedKey)
    line->append(*button(
        localized("Remove"), [&rows] { rows.remove(); }, "destructive-action"));
  line->append(*dropDown(rows.modelEntries(), rows.modelSelection(), CloudAssistant::name(provider) + " model",
                         [this, &rows](const std::string& value) {
                           rows.selectModel(value);
                           // The choice of model decides whether the row for a typed model name
                           // appears, so the section is drawn again.
                           redraw();
                         }));
  auto* row = settings::widgetRow(CloudAssistant::keyName(provider), *line, rows.helpLine());
  if (rows.keyError) gtk_widget_add_css_class(row, "error");
  settings::addToGroup(group, row);
  if (rows.showsModelName()) {
    auto* name = Gtk::make_managed<Gtk::Entry>();
    name->set_text(rows.modelName());
    name->property_placeholder_text() = CloudAssistant::defaultModel(provider);
    setAccessibleLabel(*name, localized("Model name"));
    // No redraw is asked for here, since it would replace the entry while the user types in it.
    name->signal_changed().connect([&rows, name] { rows.setModelName(name->get_text()); });
    settings::addToGroup(group, settings::widgetRow(localized("Model name"), *name));
  }
}

// Needs local rows to exist, which build sees to before it calls this. Handlers go through the
// member and not the reference taken here, because a later build may put new rows in its place.
void AIEngineSection::addLocalRows(GtkWidget* group) {
  auto& rows = *localRows_;
  const auto engines = services_.engineSettings();
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  auto* address = Gtk::make_managed<Gtk::Entry>();
  address->set_text(engines.settings().text("aiLocalURL").value_or(""));
  address->property_placeholder_text() = ai::LocalModelRowsModel::placeholder();
  address->set_width_chars(22);
  setAccessibleLabel(*address, localized("Server address"));
  auto settingsOf = services_.engineSettings;
  // The address is stored at each keystroke, and Connect then works from the stored text. The
  // settings are fetched anew in the handler, so no older copy is written through.
  address->signal_changed().connect([settingsOf, address] {
    settingsOf().settings().set("aiLocalURL", SettingValue(std::string(address->get_text())));
  });
  auto connect = [this] {
    if (services_.main) {
      asio::co_spawn(services_.main->executor(), localRows_->connect(), asio::detached);
    }
  };
  address->signal_activate().connect(connect);
  auto* check = button(rows.checking ? localized("Checking\u2026") : localized("Connect"), connect);
  // While a check runs the button is off and says so; the redraw at the end of the check brings it
  // back.
  check->set_sensitive(!rows.checking);
  line->append(*address);
  line->append(*check);
  settings::addToGroup(group,
                       settings::widgetRow(localized("Server address"), *line, rows.status.value_or(rows.hint())));

  if (auto question = rows.plainHTTPQuestion()) {
    auto* allow = button(localized("Allow Plain HTTP"), [this] { localRows_->allowPlainHTTP(true); });
    const std::string text = filledPlaceholders(localized("%@ is another computer. Over plain HTTP your mail and key "
                                                          "cross the network unencrypted; allow it only on a network "
                                                          "you trust."),
                                                {question->host});
    settings::addToGroup(group, settings::widgetRow(localized("Unencrypted Server"), *allow, text));
  }

  auto* keyLine = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  auto* key = keyField(rows.savedKey ? localized("Saved") : localized("Only if the server asks for one"),
                       localized("Server API key"));
  key->set_text(rows.key);
  auto* save = button(localized("Save"), [this, key] {
    localRows_->key = key->get_text();
    if (services_.main) asio::co_spawn(services_.main->executor(), localRows_->saveKey(), asio::detached);
  });
  auto* remove = button(localized("Remove"), [this] { localRows_->removeKey(); });
  // Save and Remove are not shown together. With a saved key and an empty field only Remove shows;
  // after one typed character only Save does; with no saved key and nothing typed, neither.
  save->set_visible(!rows.key.empty());
  remove->set_visible(rows.savedKey && rows.key.empty());
  key->signal_changed().connect([this, key, save, remove] {
    localRows_->key = key->get_text();
    save->set_visible(!localRows_->key.empty());
    remove->set_visible(localRows_->savedKey && localRows_->key.empty());
  });
  g_signal_connect_data(
      GTK_WIDGET(key->gobj()), "activate",
      G_CALLBACK(+[](GtkWidget*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
      new std::function<void()>([this, key] {
        localRows_->key = key->get_text();
        if (services_.main) asio::co_spawn(services_.main->executor(), localRows_->saveKey(), asio::detached);
      }),
      +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
  keyLine->append(*key);
  keyLine->append(*save);
  keyLine->append(*remove);
  settings::addToGroup(group, settings::widgetRow(localized("Server API key"), *keyLine));

  if (rows.showsModelRow()) {
    Gtk::Widget* picker = nullptr;
    // Without a list from the server there is nothing to pick from, so the stored model's name is
    // shown as plain text.
    if (!rows.models.empty()) {
      picker = dropDown(rows.modelEntries(), engines.localModel(), localized("Local model"),
                        [this](const std::string& model) { localRows_->chooseModel(model); });
    } else {
      auto* label = Gtk::make_managed<Gtk::Label>(engines.localModel());
      label->add_css_class("dim-label");
      picker = label;
    }
    settings::addToGroup(group, settings::widgetRow(localized("Local model"), *picker));
  }
}

void AIEngineSection::addConsentGroup() {
  const auto engines = services_.engineSettings();
  std::vector<std::string> providers = {"Anthropic", "OpenAI", ai::title(Choice::cloud)};
  // A local server is listed under its host name, and only when it is another computer: mail sent
  // to a loopback address does not leave this one.
  if (auto url = engines.localServerURL()) {
    if (auto address = ai::serverAddress(*url); address && !address->loopback) providers.push_back(address->host);
  }
  // Only names with a stored consent stay. If OpenAI alone was agreed to, the group has one row;
  // if none was, there is no group at all.
  std::erase_if(providers, [&](const std::string& name) { return !ai::hasConsent(engines.settings(), name); });
  if (providers.empty()) return;
  auto* group = settings::preferencesGroup(localized("Mail Sent to AI Providers"),
                                           localized("You agreed that these providers may receive the messages you "
                                                     "ask about. Withdraw to be asked again before the next one."));
  for (const auto& name : providers) {
    auto* withdraw = button(localized("Withdraw"), [this, name] {
      auto engines = services_.engineSettings();
      ai::withdrawConsent(engines.settings(), name);
      redraw();
    });
    // Several buttons may carry the same word, so the provider's name tells them apart for a
    // screen reader.
    setAccessibleLabel(*withdraw, localized("Withdraw") + " " + name);
    settings::addToGroup(group, settings::widgetRow(name, *withdraw));
  }
  gtk_box_append(gobj(), group);
}

// Destroys the widgets of the last build, so it must not run from inside one of their signals;
// handlers call redraw instead.
void AIEngineSection::build() {
  clear(*this);
  const auto engines = services_.engineSettings();
  auto* group = settings::preferencesGroup(localized("Pelwyn AI"));
  settings::addToGroup(group, choiceRow(localized("Translate with"), "aiTranslateEngine"));
  settings::addToGroup(group, choiceRow(localized("Reply with AI and AI panel"), "replyWriter"));
  const auto used = usedChoices();
  // Rows that appear start afresh: an empty key field, the stored key's presence read again, the
  // model picker on the stored model, no server list or status yet. Rows that stay keep theirs.
  for (auto choice : used) {
    // If Claude was shown and Claude and a local model are now used, only the local rows are made
    // anew. In the first build nothing was shown, so the rows of each used choice start afresh.
    if (std::find(shownChoices_.begin(), shownChoices_.end(), choice) != shownChoices_.end()) continue;
    for (auto* rows : {choice == Choice::claude ? &*claudeRows_ : nullptr,
                       choice == Choice::openAI ? &*openAIRows_ : nullptr}) {
      if (!rows) continue;
      rows->refresh();
      rows->typingModel = false;
    }
    if (choice == Choice::local) localRows_ = makeLocalRows();
  }
  // Replaced, not added to: a choice that drops out is forgotten here and starts afresh when it is
  // picked again.
  shownChoices_ = used;
  for (auto choice : used) {
    if (choice == Choice::claude) addKeyRows(group, *claudeRows_);
    if (choice == Choice::openAI) addKeyRows(group, *openAIRows_);
    if (choice == Choice::local) addLocalRows(group);
  }
  auto& settings = engines.settings();
  const bool tools = !settings.has("aiPanelTools") || settings.boolean("aiPanelTools");
  Gtk::Switch* toggle = nullptr;
  auto settingsOf = services_.engineSettings;
  auto* toolsRow = settings::switchRow(
      localized("AI panel can search your mail and make changes"), tools,
      [this, settingsOf](bool on) {
        settingsOf().settings().set("aiPanelTools", SettingValue(on));
        redraw();
      },
      &toggle);
  // The switch belongs to the reply and panel engine alone. With none chosen it is greyed out but
  // keeps its stored value.
  gtk_widget_set_sensitive(toolsRow, engines.storedChoice(false) != Choice::apple);
  gtk_widget_set_tooltip_text(toolsRow, localized("It finds and reads other emails, your calendar and contacts. Each "
                                                  "change (a draft, an event, moving or sending mail) waits for your "
                                                  "approval.")
                                            .c_str());
  settings::addToGroup(group, toolsRow);
  gtk_box_append(gobj(), group);
  auto* status = settings::captionLabel(statusText());
  status->set_xalign(0);
  status->set_margin_start(12);
  append(*status);
  addConsentGroup();
}

Gtk::Widget* makeAIEngineSection(AIEngineSectionServices services) {
  return Gtk::make_managed<AIEngineSection>(std::move(services));
}

}  // namespace kestovar
