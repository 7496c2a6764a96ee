#include "app/window/main_window/window_operations.hpp"

#include <cstdlib>
#include <fstream>

#include "core/support/http_client.hpp"
#include "core/text/unsubscribe.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/contact_ops.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/main_task.hpp"
#include "app/model/messages/engine_folder_service.hpp"
#include "app/model/messages/message_content_adapter.hpp"
#include "app/model/service_adapters.hpp"
#include "app/model/start/shell_services.hpp"
#include "app/window/main_window/window_presenter.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

asio::awaitable<bool> WindowPrompts::ask(std::string heading, std::string body, std::string confirm, bool destructive) {
  // Shared between this coroutine and the dialog's callback, so the task exists for as long as
  // either still needs it.
  auto answer = std::make_shared<MainTask<bool>>(main_);
  // The parent is asked for at the moment of the question, so the dialog belongs to the window
  // that is current then. Without a parent function the dialog has no parent.
  presentAlert(parent_ ? parent_() : nullptr, heading, body, localized("Cancel"), confirm, destructive,
               [answer](bool confirmed) { answer->finish(confirmed); });
  co_return co_await answer->result();
}

asio::awaitable<bool> WindowPrompts::confirmPermanentDelete(std::int64_t count) {
  co_return co_await ask(AppModel::permanentDeleteQuestion(count), AppModel::permanentDeleteExplanation(),
                         localized("Delete"), true);
}

asio::awaitable<bool> WindowPrompts::confirmUnsubscribeMail(UnsubscribeMail mail) {
  std::string body = localized("To: ") + mail.to + "\n" + localized("Subject: ") + mail.subject;
  // The mail's text follows after a blank line; with an empty text the question ends at the
  // subject.
  if (!mail.body.empty()) body += "\n\n" + mail.body;
  co_return co_await ask(localized("Send this mail to leave the list?"), body, localized("Send"), false);
}

asio::awaitable<bool> WindowPrompts::confirm(Question question) {
  auto answer = std::make_shared<MainTask<bool>>(main_);
  // This does not go through ask(), because the dialog itself is needed to change its default
  // answer.
  GtkWidget* dialog =
      presentAlert(parent_ ? parent_() : nullptr, question.heading, question.body, localized("Cancel"), question.action,
                   question.destructive, [answer](bool confirmed) { answer->finish(confirmed); });
  // Another program asked for this change: Return alone never lets it through.
  adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(dialog), "cancel");
  co_return co_await answer->result();
}

namespace {

/// Runs a native file panel and waits for its answer: the chosen file, or none when cancelled.
asio::awaitable<std::optional<std::filesystem::path>> runPanel(MainContext& main, Gtk::Window* parent,
                                                               GtkFileChooserAction action, const std::string& title,
                                                               const std::string& accept,
                                                               std::function<void(GtkFileChooser*)> prepare) {
  using Answer = MainTask<std::optional<std::filesystem::path>>;
  // `title` and `accept` are references, often to temporaries of the caller. They last until the
  // caller's co_await expression ends, so this coroutine must be awaited in the same expression
  // that creates it.
  auto answer = std::make_shared<Answer>(main);
  // A native chooser is not owned by its parent window: the reference obtained here keeps it alive
  // until the response handler drops it.
  GtkFileChooserNative* panel = gtk_file_chooser_native_new(title.c_str(), parent ? parent->gobj() : nullptr, action,
                                                            accept.c_str(), localized("Cancel").c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(panel), TRUE);
  // Runs before the panel is shown and is not kept for later, so it may capture the caller's
  // locals by reference.
  if (prepare) prepare(GTK_FILE_CHOOSER(panel));
  using Slot = std::shared_ptr<Answer>;
  // The handler is a plain C callback, so the shared answer travels as a heap copy of the pointer.
  // The closure's destroy function deletes that copy when the signal connection goes away.
  g_signal_connect_data(
      panel, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
        std::optional<std::filesystem::path> chosen;
        // Any other response, closing the panel included, leaves `chosen` empty, and the waiting
        // coroutine gets no file.
        if (response == GTK_RESPONSE_ACCEPT) {
          if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
            // A place without a local path gives null here and ends like a cancelled panel. The
            // path string and the file object both belong to this handler and are released by it.
            if (char* path = g_file_get_path(file)) {
              chosen = std::filesystem::path(path);
              g_free(path);
            }
            g_object_unref(file);
          }
        }
        (*static_cast<Slot*>(data))->finish(std::move(chosen));
        // Drops the reference from gtk_file_chooser_native_new(), after the answer is delivered.
        // GObject holds its own reference while the signal is emitted, so the dialog lasts until
        // the handler returns.
        g_object_unref(dialog);
      }),
      new Slot(answer), +[](gpointer data, GClosure*) { delete static_cast<Slot*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel));
  co_return co_await answer->result();
}

}  // namespace

namespace {

// The interface tests answer the file panels with a folder of theirs (PELWYN_UI_SAVE_TO) and read
// the files handed to the desktop from a list instead of starting programs.
std::optional<std::filesystem::path> testSaveFolder() {
  const char* folder = std::getenv("PELWYN_UI_SAVE_TO");
  // Both variables are needed, and an empty folder counts as none; otherwise the real panels are
  // used.
  if (!std::getenv("PELWYN_UI_TEST") || !folder || !*folder) return std::nullopt;
  return std::filesystem::path(folder);
}

// Writes one line for each request, such as "open " and the path, and reports success without
// starting a program.
class RecordingLauncher final : public Launcher {
 public:
  bool openFile(const std::filesystem::path& file) override { return record("open " + file.string()); }
  bool openLink(const std::string& url) override { return record("link " + url); }
  void showInFolder(const std::filesystem::path& file) override { record("show " + file.string()); }

 private:
  static bool record(const std::string& line) {
    // The stream is a temporary, opened for appending and closed at the end of the statement, so a
    // test can read the line as soon as the call returns.
    std::ofstream(std::string(g_get_user_cache_dir()) + "/pelwyn-launched.txt", std::ios::app) << line << "\n";
    return true;
  }
};

}  // namespace

asio::awaitable<std::optional<FileChooser::SaveChoice>> NativeFileChooser::chooseSaveFile(std::string proposedName) {
  // The test's answer shows no panel and gives false as the second value without looking at the
  // disk.
  if (auto folder = testSaveFolder()) co_return SaveChoice{*folder / proposedName, false};
  auto chosen = co_await runPanel(main_, parent_ ? parent_() : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, localized("Save"),
                                  localized("Save"), [&proposedName](GtkFileChooser* chooser) {
                                    // Saved files start in the user's Downloads folder, not the program's working
                                    // folder.
                                    const auto start = startFolder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD),
                                                                   g_get_home_dir());
                                    GFile* folder = g_file_new_for_path(start.c_str());
                                    // No error is asked for: if the folder cannot be set, the
                                    // panel still opens. The chooser takes its own reference, so
                                    // the one made here is released next.
                                    gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
                                    g_object_unref(folder);
                                    gtk_file_chooser_set_current_name(chooser, proposedName.c_str());
                                  });
  if (!chosen) co_return std::nullopt;
  // The save panel itself asks before an existing file is chosen.
  std::error_code error;
  // The second value tells whether the chosen file is already there. The overload with an error
  // code does not throw when the check fails; the answer is then false.
  co_return SaveChoice{*chosen, std::filesystem::exists(*chosen, error)};
}

asio::awaitable<std::optional<std::filesystem::path>> NativeFileChooser::chooseFolder(
    std::string message, std::optional<std::filesystem::path> start) {
  if (auto folder = testSaveFolder()) co_return *folder;
  co_return co_await runPanel(main_, parent_ ? parent_() : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, message,
                              localized("Save"), [&start](GtkFileChooser* chooser) {
                                // Without a start folder the panel chooses where to open.
                                if (!start) return;
                                GFile* folder = g_file_new_for_path(start->c_str());
                                gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
                                g_object_unref(folder);
                              });
}

void addWindowServices(LaunchServices& services, MainContext& main, std::function<Gtk::Window*()> parent,
                       std::function<Gtk::Window*()> front) {
  // `front` is used only here and can be moved; `parent` is copied because both the prompts and
  // the file chooser keep one.
  services.presenter = std::make_shared<WindowPresenter>(main, std::move(front));
  services.messagePrompts = std::make_shared<WindowPrompts>(main, parent);
  services.fileChooser = std::make_shared<NativeFileChooser>(main, parent);
  // PELWYN_UI_DESKTOP: a test that hands files to the desktop's programs, as a user's click does.
  const bool recorded = std::getenv("PELWYN_UI_TEST") && !std::getenv("PELWYN_UI_DESKTOP");
  // The first branch is cast to the base pointer because the two launcher pointers have no common
  // type for the conditional otherwise.
  services.launcher =
      recorded ? std::shared_ptr<Launcher>(std::make_shared<RecordingLauncher>()) : std::make_shared<GioLauncher>();
}

WindowOperations makeWindowOperations(const std::shared_ptr<AppModel>& model, MainContext& main,
                                      std::function<Gtk::Window*()> parent) {
  WindowOperations made;
  MailboxOps::Services services;
  std::shared_ptr<DraftParts> draftParts;
  // Only the engine's own sync service can supply folders and draft parts. With another service,
  // or none, both pointers stay null and are passed on that way.
  if (auto engine = std::dynamic_pointer_cast<EngineSyncService>(model->sync.peek())) {
    services.folders = std::make_shared<EngineFolderService>(engine->engine());
    draftParts = std::make_shared<EngineDraftParts>(engine->engine());
  }
  services.messages = model->messageOps;
  services.chooser = std::make_shared<NativeFileChooser>(main, parent);
  services.launcher = std::make_shared<GioLauncher>();
  services.prompts = std::make_shared<WindowPrompts>(main, parent);
  // The interface tests send one-click unsubscribe requests to their own list server on
  // loopback: "HOST:443:127.0.0.1:PORT", trusting the test CA in PELWYN_UI_ONE_CLICK_CA.
  if (std::getenv("PELWYN_UI_TEST") && std::getenv("PELWYN_UI_ONE_CLICK") && std::getenv("PELWYN_UI_ONE_CLICK_CA")) {
    quenvale::HTTPSession::Options options;
    const std::string route = std::getenv("PELWYN_UI_ONE_CLICK");
    options.caFile = std::getenv("PELWYN_UI_ONE_CLICK_CA");
    options.connectTo = {route};
    const auto host = route.find(":127.0.0.1:");
    if (host != std::string::npos) options.reachableLocalEndpoints = {route.substr(host + 1)};
    auto session = std::make_shared<const quenvale::HTTPSession>(std::move(options));
    // The callback shares ownership of the session, so the session lives as long as a copy of the
    // callback does.
    services.oneClick = [session](const std::string& url) {
      quenvale::Unsubscribe::performOneClick(url, session.get());
    };
  }
  // `services` is moved away here, so everything it carries has to be set before this line.
  made.mailboxes = MailboxOps::make(model, std::move(services));
  made.compose = ComposeOps::make(model, model->messageOps, model->attachmentOps, std::move(draftParts));
  // Screenshot mode skips both steps, so it neither resumes earlier work nor schedules the removal
  // of files.
  if (!model->environment().screenshotMode) {
    // What the last run left unsent or unsaved; a minute later, the compose files no window uses.
    made.compose->resumeAtStart();
    // A weak pointer keeps the waiting timer from holding the compose operations alive; if they go
    // within the minute, nothing is removed.
    std::weak_ptr<ComposeOps> compose = made.compose;
    model->clock().schedule(std::chrono::seconds(60), [compose] {
      if (auto ops = compose.lock()) ops->removeStaleComposeAttachmentFolders();
    });
  }
  // Without a contact book `made.contacts` stays null and none of the callbacks below are set.
  if (model->contactBook) {
    made.contacts = ContactOps::make(model, model->contactBook);
    // The model rereads the contacts through them when a contacts scope is shown.
    std::weak_ptr<ContactOps> weak = made.contacts;
    // The model stores the next callback itself, so a strong pointer to it in there would form a
    // cycle and the model would never be freed.
    std::weak_ptr<AppModel> owner = model;
    model->reloadContacts = [weak, owner] {
      auto contacts = weak.lock();
      auto held = owner.lock();
      if (!contacts || !held) return;
      // The task captures the strong pointer taken above, so it need not check again whether the
      // contacts still exist.
      held->spawn([contacts]() -> asio::awaitable<void> { co_await contacts->reloadContacts(); });
    };
    // A recipient's "Add to Contacts" in a compose window.
    made.compose->addToContacts = [weak, owner](std::optional<std::string> name, std::string address) {
      auto contacts = weak.lock();
      auto held = owner.lock();
      if (!contacts || !held) return;
      // The name and address are captured by value, because the task can run on after this
      // callback has returned.
      held->spawn([contacts, name, address]() -> asio::awaitable<void> {
        co_await contacts->addSenderToContacts(name, address);
      });
    };
    // The address fields complete from the contacts, read once when a field is first used.
    made.compose->contactCards = [weak] {
      auto contacts = weak.lock();
      // Once the contact operations are gone the fields get an empty list and complete nothing.
      return contacts ? contacts->contactList.get() : std::vector<quenvale::ContactCard>();
    };
    made.compose->readContactsIfNeeded = [weak, owner] {
      auto contacts = weak.lock();
      auto held = owner.lock();
      // A count above zero means the contacts were read before, so focusing further address fields
      // starts no new reading.
      if (!contacts || !held || contacts->contactsReads > 0) return;
      held->spawn([contacts]() -> asio::awaitable<void> { co_await contacts->reloadContacts(); });
    };
    // Looks the container up by its id among those already loaded. An unknown id gives no name, as
    // does a call after the contact operations are gone.
    model->contactContainerName = [weak](const std::string& id) -> std::optional<std::string> {
      if (auto contacts = weak.lock())
        for (const auto& container : contacts->contactContainers.peek())
          if (container.id == id) return container.name;
      return std::nullopt;
    };
  }
  return made;
}

}  // namespace kestovar
