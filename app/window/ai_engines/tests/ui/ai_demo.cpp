// A test window for the interface scenarios of the AI settings and the per-message assistant: the
// engine section in a window of its own ("AI & API"), and a message with its translate button and
// its assistant ("Message"), over a state object with an in-memory store and the settings file of the run. A
// model server on loopback speaks the chat-completions format: it lists two models and answers
// each request with a text that names what it was sent, in pieces.
//   pelwyn_ai_demo engines|message [KEY=VALUE...]   (settings stored before the window opens)

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/model/app_model.hpp"
#include "app/model/assistant/message_assistant.hpp"
#include "app/model/clock.hpp"
#include "app/model/main_context.hpp"
#include "app/model/start/settings.hpp"
#include "app/model/tests/stored_inbox.hpp"
#include "app/window/ai_engines/ai_engine_section.hpp"
#include "app/window/message_assistant/ask_button.hpp"
#include "app/window/message_assistant/message_assistant_view.hpp"
#include "app/window/message_assistant/translate_button.hpp"
#include "core/accounts/credential_store.hpp"
#include "core/ai/tests/provider_server.hpp"
#include "core/assistant/characters.hpp"
#include "core/store/app_database.hpp"

using namespace kestovar;
using quenvale::testing::Connection;
using quenvale::testing::Exchange;

namespace {

// Plays both providers' servers. The path tells them apart: one ending in /models asks for the
// list, one ending in /v1/messages is in Claude's format, and other paths are answered in
// OpenAI's.
void answer(const Exchange& exchange, Connection& connection) {
  if (exchange.target.ends_with("/models")) {
    if (connection.head(200, {}, "application/json")) {
      connection.send(R"({"data":[{"id":"llama3.2"},{"id":"mistral"}]})");
    }
    return;
  }
  // Parsing without exceptions gives a discarded value for a malformed body. That is not an
  // object, so the prompt stays empty and the general answer is sent.
  const auto body = nlohmann::json::parse(exchange.body, nullptr, false);
  std::string system;
  std::string user;
  const bool claude = exchange.target.ends_with("/v1/messages");
  if (body.is_object()) {
    // The system prompt arrives in one of three shapes: a string, a list of blocks whose first
    // text is used, or a message with the system role. The last one found wins.
    if (body.contains("system") && body["system"].is_string()) system = body["system"].get<std::string>();
    if (body.contains("system") && body["system"].is_array()) system = body["system"][0]["text"].get<std::string>();
    for (const auto& message : body["messages"]) {
      const auto& content = message["content"];
      const auto text = content.is_string() ? content.get<std::string>() : content[0]["text"].get<std::string>();
      if (message["role"] == "system") system = text;
      if (message["role"] == "user") user = text;
    }
  }
  std::vector<std::string> pieces;
  // A translation is recognised by the opening words of its prompt, so this text must match the
  // prompt the app sends. If it stopped matching, a translation would get the summary below.
  if (system.starts_with("You translate emails into ")) {
    // The pieces are cut in mid-sentence so that a scenario sees the text grow as it streams. The
    // subject comes first, with an empty line between it and the body.
    pieces = {"Subject: Delivery of your order\n\n", "Hello Ada,\n\nyour parcel ", "arrives on Tuesday between 9 ",
              "and 12 o'clock. Please sign for it at the door.\n\nBest regards\nKarl"};
  } else {
    pieces = {"The parcel arrives ", "on Tuesday between 9 and 12; ", "someone has to sign for it."};
  }
  if (!connection.head(200)) return;
  connection.send(claude ? quenvale::testing::anthropic::answer(pieces) : quenvale::testing::openai::answer(pieces));
}

// Owns what the windows work with. Members are destroyed in reverse order, so the main context,
// declared first, outlives the model and the server.
struct Demo {
  std::unique_ptr<MainContext> main;
  std::shared_ptr<AppModel> model;
  std::unique_ptr<quenvale::testing::ProviderServer> server;
  std::shared_ptr<quenvale::AISession> session = std::make_shared<quenvale::AISession>();
  std::shared_ptr<MessageAssistant> assistant;
  // The open settings window, or null when there is none; the close handler clears it.
  Gtk::Window* engines = nullptr;
};

ai::EngineSettings engineSettings(const std::shared_ptr<AppModel>& model) {
  return ai::EngineSettings(model->settings(), quenvale::CredentialStore::aiProviders());
}

Gtk::Window* enginesWindow(Demo& demo) {
  // At most one settings window is open at a time: asking again returns the same one, which the
  // caller then presents.
  if (demo.engines) return demo.engines;
  auto* window = new Gtk::Window();
  window->set_title("AI & API");
  window->set_default_size(760, 640);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  auto* clamp = adw_clamp_new();
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 720);
  // The section's callback holds the model weakly, so an open window does not keep it alive when
  // main lets go of it.
  std::weak_ptr<AppModel> weak = demo.model;
  auto* section = makeAIEngineSection({[weak] { return engineSettings(weak.lock()); }, demo.session, demo.main.get()});
  section->set_margin(24);
  adw_clamp_set_child(ADW_CLAMP(clamp), GTK_WIDGET(section->gobj()));
  gtk_scrolled_window_set_child(scroller->gobj(), clamp);
  scroller->set_vexpand(true);
  // Done closes the settings (the test display has no window manager to close it with).
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  auto* done = Gtk::make_managed<Gtk::Button>("Done");
  done->set_halign(Gtk::Align::END);
  done->set_margin(8);
  done->signal_clicked().connect([window] { window->close(); });
  column->append(*done);
  column->append(*scroller);
  window->set_child(*column);
  window->signal_close_request().connect(
      [&demo] {
        // Forgetting the window here makes the next request build a new one instead of presenting
        // a closed one. Returning false lets the normal closing go on.
        demo.engines = nullptr;
        return false;
      },
      false);
  demo.engines = window;
  return window;
}

// Stores an account and a German message in the database, then shows that message with the
// translate button, the ask button and the assistant's view. The mail is in German so that
// translating it into the preferred English has something to do.
Gtk::Window* messageWindow(Demo& demo) {
  auto& db = *demo.model->db();
  const auto [accountId, inbox] =
      kestovar::testing::storeAccountWithInbox(db, "ada@example.org", "Ada", "Ada Lovelace");
  const std::string body =
      "Hallo Ada,\n\nIhr Paket kommt am Dienstag zwischen 9 und 12 Uhr. Bitte unterschreiben Sie an der "
      "Tür.\n\nViele Grüße\nKarl";
  auto message = quenvale::Message::make(std::nullopt, accountId, "<parcel@example.org>", "Zustellung Ihrer Bestellung",
                                         quenvale::EmailAddress("Karl Weber", "karl@paket.example"),
                                         {quenvale::EmailAddress("Ada Lovelace", "ada@example.org")}, {},
                                         std::chrono::system_clock::now(), body, 400, false, false);
  // The stored copy replaces the one made above, because the ask button below is told which
  // message to show by its id.
  message = db.insert(message, inbox, 1, false, false, {});
  // The account went straight into the database after the model was created, so the model's list
  // is read again.
  demo.model->accounts = db.accounts();

  auto* window = new Gtk::Window();
  window->set_title("Message");
  window->set_default_size(760, 560);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  column->set_margin(24);
  auto* subject = Gtk::make_managed<Gtk::Label>(message.subject);
  subject->add_css_class("title-2");
  subject->set_xalign(0);
  auto* from = Gtk::make_managed<Gtk::Label>("Karl Weber <karl@paket.example>");
  from->add_css_class("dim-label");
  from->set_xalign(0);
  column->append(*subject);
  column->append(*from);
  std::weak_ptr<MessageAssistant> assistant = demo.assistant;
  column->append(*Gtk::make_managed<TranslateButton>(
      demo.model,
      [assistant](const quenvale::Message& shown, const std::string& language) {
        if (auto running = assistant.lock()) running->run(quenvale::MailAssistant::Translate{language}, shown);
      },
      message));
  auto* ask = Gtk::make_managed<AskButton>(demo.model);
  ask->showMessage(message.id);
  column->append(*ask);
  MessageAssistantView::Hooks hooks;
  // Opens the same settings window as the other mode, or brings it forward if it is already open.
  hooks.openSettings = [&demo] { enginesWindow(demo)->present(); };
  column->append(*Gtk::make_managed<MessageAssistantView>(demo.model, demo.assistant, message, hooks));
  auto* text = Gtk::make_managed<Gtk::Label>(body);
  text->set_xalign(0);
  text->set_wrap(true);
  text->set_selectable(true);
  column->append(*text);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_child(*column);
  window->set_child(*scroller);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the word message selects the message window; another word, or none, opens the engine
  // settings.
  const std::string mode = argc > 1 ? argv[1] : "engines";
  g_set_prgname("pelwyn");
  adw_init();
  // A non-unique application does not hand over to one already running, so each scenario gets a
  // process and a window of its own.
  auto app = Gtk::Application::create("com.brennacott.kestovar.aidemo", Gio::Application::Flags::NON_UNIQUE);
  Demo demo;
  demo.main = std::make_unique<MainContext>(g_main_context_default());
  demo.server = std::make_unique<quenvale::testing::ProviderServer>(std::vector<quenvale::testing::Script>{answer});
  // Claude and ChatGPT are this loopback server too: no request leaves the machine.
  demo.session->endpoints = {demo.server->baseURL(), demo.server->baseURL()};
  AppModel::Environment env;
  env.main = demo.main.get();
  env.clock = std::make_shared<SystemClock>(*demo.main);
  env.settings = std::make_shared<Settings>(Settings::defaultFile());
  // Mail lives in memory and ends with the run, while the settings come from the file and remain
  // after it.
  demo.model = AppModel::create(quenvale::AppDatabase::inMemory(), env);
  // The loopback model server's address, for the scenario to type or use.
  demo.model->settings().set("aiDemoServer", SettingValue(demo.server->baseURL() + "/v1"));
  // Splits at the first equals sign, so A=B=C stores B=C under A. Values are stored as text, and
  // an argument without the sign is skipped.
  for (int i = 2; i < argc; ++i) {
    const std::string setting = argv[i];
    if (const auto equals = setting.find('='); equals != std::string::npos) {
      demo.model->settings().set(setting.substr(0, equals), SettingValue(setting.substr(equals + 1)));
    }
  }
  AssistantServices services;
  std::weak_ptr<AppModel> weak = demo.model;
  services.engineSettings = [weak] { return engineSettings(weak.lock()); };
  services.session = demo.session;
  // A fixed language keeps the scenarios independent of the locale of the machine they run on.
  services.preferredLanguages = [] { return std::vector<std::string>{"en-GB"}; };
  demo.assistant = MessageAssistant::make(demo.model, services);
  app->signal_activate().connect([&] {
    auto* window = mode == "message" ? messageWindow(demo) : enginesWindow(demo);
    app->add_window(*window);
    window->present();
  });
  // Only the program name is passed on: the application would otherwise take the mode and the
  // settings for files to open.
  const int status = app->run(1, argv);
  // The assistant was made from the model, so it is let go first, and both go while the main
  // context still exists.
  demo.assistant.reset();
  demo.model.reset();
  return status;
}
