#pragma once
// The mail intents on the session bus, for the desktop's shortcuts and other programs of the
// user: the interface "com.brennacott.kestovar.Intents" and, for the desktop's search, GNOME
// Shell's "org.gnome.Shell.SearchProvider2". Any program of the same user can call the bus, so
// every argument is checked and capped before an intent runs, and every change still asks the
// user in the application (MailIntents does).
//
// Errors a caller sees: "org.freedesktop.DBus.Error.InvalidArgs" for an argument out of its
// bounds, and under "com.brennacott.kestovar.Intents.Error." NotFound, NoAccount, NoRecipient
// (with the intents' texts), Declined (the user said no) and Failed (the failure's text).

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/intents/mail_intents.hpp"
#include "app/model/main_context.hpp"

namespace kestovar {

class AppModel;

class IntentsBus {
 public:
  struct Hooks {
    /// Brings the main window forward (opening it when closed).
    std::function<void()> showMainWindow;
    /// The desktop's search asked to see all results for these words in the application.
    std::function<void(const std::string&)> showSearch;
    /// Keep the application running while a call is under way (it may have been started as a
    /// service by that call, with no window to keep it).
    std::function<void()> hold;
    std::function<void()> release;
  };
  /// Exports both objects on `bus` (a reference is kept) until destroyed.
  IntentsBus(GDBusConnection* bus, std::shared_ptr<MailIntents> intents, MainExecutor executor, Hooks hooks);
  /// Exports both objects before the intents are there (before the application owns its name on
  /// the bus, so that the call that started it finds them). Calls wait, checked, until ready().
  IntentsBus(GDBusConnection* bus, Hooks hooks);
  /// The intents are there: the waiting calls run, in their order, and later ones at once.
  void ready(std::shared_ptr<MailIntents> intents, MainExecutor executor);
  ~IntentsBus();
  IntentsBus(const IntentsBus&) = delete;
  IntentsBus& operator=(const IntentsBus&) = delete;

  static constexpr const char* interfaceName = "com.brennacott.kestovar.Intents";
  static constexpr const char* objectPath = "/com/brennacott/kestovar/Intents";
  static constexpr const char* searchProviderPath = "/com/brennacott/kestovar/SearchProvider";
  static constexpr const char* errorPrefix = "com.brennacott.kestovar.Intents.Error.";

  // Bounds of what a caller may pass.
  static constexpr std::size_t maxIdentifiers = 500;
  static constexpr std::size_t maxQueryBytes = 4096;
  static constexpr std::size_t maxAddressBytes = 16 * 1024;
  static constexpr std::size_t maxSubjectBytes = 4096;
  static constexpr std::size_t maxBodyBytes = 256 * 1024;
  static constexpr std::size_t maxSearchTerms = 64;
  /// How many messages the desktop's search shows at once.
  static constexpr std::int64_t searchProviderLimit = 20;
  /// How many calls may wait for the application to be ready; more are refused.
  static constexpr std::size_t maxWaitingCalls = 64;

 private:
  static void intentsCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static void providerCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  struct Slot;
  void dispatch(GDBusMethodInvocation* invocation, std::function<asio::awaitable<GVariant*>()> body);

  GDBusConnection* bus_;
  std::shared_ptr<MailIntents> intents_;
  Hooks hooks_;
  std::shared_ptr<Slot> slot_;
  GDBusNodeInfo* intentsInfo_ = nullptr;
  GDBusNodeInfo* providerInfo_ = nullptr;
  guint intentsId_ = 0;
  guint providerId_ = 0;
};

}  // namespace kestovar
