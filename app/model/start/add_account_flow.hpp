#pragma once
// The add-account sheet without widgets: its steps (provider, address, sign-in), the provider
// list, the address checks, the lookup of server settings, the header and footer texts and which
// buttons are enabled, and the two ways of adding (web sign-in, password). The sheet draws this
// state and writes the fields the user types into; everything asynchronous runs as tasks of the
// model on the main thread, which hold the flow while they run.
//
// Secrets only go where the user can see them go: a password or a token is never sent over a
// connection without TLS, and servers that discovery found outside the address's domain (and
// outside its provider's known hosts) are shown on the sign-in step before anything is sent to
// them; such settings are never added without the user's press.

#include <asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/start/password_help.hpp"
#include "core/accounts/account_discovery.hpp"
#include "core/accounts/oauth.hpp"
#include "core/model/account.hpp"

namespace kestovar {

class AppModel;

/// The last piece of an address split at its at signs, empty pieces left out ("" for none): the
/// domain the address names, as both ways of adding accounts read it.
std::string addressDomainPiece(std::string_view address);

class AddAccountFlow : public std::enable_shared_from_this<AddAccountFlow> {
 public:
  enum class Step { provider, address, signIn };
  /// In the order the provider list shows them.
  enum class ProviderChoice { icloud, exchange, google, yahoo, aol, other };

  /// What the flow needs from outside the model.
  struct Services {
    /// The server settings of an address (AccountDiscovery, off the main thread); resumes on it.
    std::function<asio::awaitable<std::optional<quenvale::DiscoveredSettings>>(std::string address)> discover;
    /// One web sign-in with the provider (page, callback, code exchange); resumes on the main thread.
    std::function<asio::awaitable<quenvale::OAuthTokens>(quenvale::OAuthProvider provider, std::string loginHint)>
        webSignIn;
    /// Whether a web sign-in's failure is the user's cancelling (no message).
    std::function<bool(const std::exception_ptr&)> isCancelled;
    /// The OAuth provider of a mail provider; OAuthProvider::forProvider when empty.
    std::function<std::optional<quenvale::OAuthProvider>(quenvale::MailProvider)> oauthProvider;
  };

  /// The settings key of the "Also add this account's calendars" choice (on when unset).
  static constexpr const char* addCalendarsKey = "addCalendarsWithAccount";
  /// The Google calendar scope asked for with mail when the calendars are wanted.
  static constexpr const char* googleCalendarScope = "https://www.googleapis.com/auth/calendar";

  static std::shared_ptr<AddAccountFlow> make(std::shared_ptr<AppModel> model, bool addingSeveral, Services services);
  AddAccountFlow(std::shared_ptr<AppModel> model, bool addingSeveral, Services services);

  // MARK: State (main thread). The sheet writes the typed fields directly.
  Step step = Step::provider;
  ProviderChoice choice = ProviderChoice::other;
  std::string fullName;
  std::string accountName;
  std::string email;
  std::string password;
  std::optional<quenvale::DiscoveredSettings> settings;
  bool useAppPassword = false;
  bool showServerSettings = false;
  bool addingSeveral = false;
  bool isWorking = false;
  std::optional<std::string> error;
  std::string username;
  std::string imapHost;
  std::int64_t imapPort = 993;
  quenvale::ConnectionSecurity imapSecurity = quenvale::ConnectionSecurity::tls;
  std::string smtpHost;
  std::int64_t smtpPort = 587;
  quenvale::ConnectionSecurity smtpSecurity = quenvale::ConnectionSecurity::startTLS;

  /// Stored in the settings, so the last choice carries over to the next sheet.
  bool addCalendars() const;
  void setAddCalendars(bool on);

  /// Runs after every change the flow makes by itself (lookups, sign-ins, adds, actions).
  std::function<void()> changed;
  /// Closes the sheet; called once an account was added.
  std::function<void()> dismiss;

  // MARK: Providers
  static std::string title(ProviderChoice choice);
  /// The icon shown in the provider's row.
  static std::string iconName(ProviderChoice choice);
  /// The row's tint as "#rrggbb"; empty for the dimmed default.
  static std::string tint(ProviderChoice choice);
  /// The prompt of the address field.
  static std::string samplePrompt(ProviderChoice choice);
  static std::optional<std::string> passwordHint(ProviderChoice choice, bool googleSignInOffered);

  bool googleSignInOffered() const;
  bool microsoftSignInOffered() const;
  std::vector<ProviderChoice> offeredChoices() const;
  bool isOAuthChoice() const;
  std::optional<std::string> passwordHint() const { return passwordHint(choice, googleSignInOffered()); }

  // MARK: Derived texts and buttons
  std::string title() const;
  std::string subtitle() const;
  std::string descriptionPlaceholder() const;
  /// The footer's progress text while working.
  std::string statusText() const;
  bool showsAddMultiple() const { return step == Step::provider && !isWorking; }
  bool showsBack() const { return step != Step::provider; }
  /// None on the provider step.
  std::optional<std::string> primaryTitle() const;
  bool primaryEnabled() const;

  // MARK: The sign-in step
  /// The found settings sign in on the web.
  bool offersOAuth() const;
  /// The web sign-in block is shown (else the password block).
  bool showsWebSignIn() const { return offersOAuth() && !useAppPassword; }
  struct WebSignInOffer {
    std::optional<quenvale::OAuthProvider> provider;
    std::string name;
    bool isOpen = false;
    std::string buttonTitle;
    std::string caption;
    /// "Use an app password instead" is offered (the settings do not require OAuth).
    bool offersAppPassword = false;
  };
  WebSignInOffer webSignInOffer() const;
  std::string passwordPrompt() const;
  std::optional<PasswordHelp> passwordHelp() const;
  /// "Found via …".
  std::string foundVia() const;
  /// The servers must be looked at before a secret goes to them (named by DNS, or outside the
  /// address's domain and its provider's hosts).
  bool needsServerCheck() const;
  /// The line that says so on the sign-in step; none when no check is needed.
  std::optional<std::string> serverCheckNote() const;
  std::string displayName(std::string_view address) const;

  // MARK: Actions
  void choose(ProviderChoice clicked);
  void resetForProvider();
  void prefillFullName();
  void goBack();
  void addSeveral();
  void chooseAppPassword();
  /// The footer's primary button and Return in the address fields: starts the fitting task.
  void primary();
  /// The web sign-in button.
  void startWebSignIn();

  asio::awaitable<void> submitAddress();
  asio::awaitable<void> lookUpSettings();
  asio::awaitable<void> signInWithOAuth(quenvale::OAuthProvider provider);
  asio::awaitable<void> addWithPassword();

  quenvale::Account accountWithPassword() const;
  quenvale::Account accountAfterSignIn(const quenvale::OAuthTokens& tokens) const;

  /// The message of a failed password add.
  std::string passwordFailureText(const std::exception_ptr& failure);

 private:
  void announce() const;
  std::optional<quenvale::OAuthProvider> oauthProviderFor(quenvale::MailProvider provider) const;
  bool openToEveryone(const quenvale::OAuthProvider& provider) const;
  bool sendsOnlyOverTLS() const;
  /// Refuses an add whose servers would take the secret in clear: `why` on the error line, the
  /// server settings open. False when both servers are encrypted.
  bool refusedWithoutTLS(std::string why);
  /// The lookup or add has begun: working, no error line.
  void startWorking();
  void startCalendars(const quenvale::Account& stored);
  void spawnTask(std::function<asio::awaitable<void>(std::shared_ptr<AddAccountFlow>)> body);

  std::shared_ptr<AppModel> model_;
  Services services_;
};

}  // namespace kestovar
