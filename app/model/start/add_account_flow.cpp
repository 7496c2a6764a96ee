/*
 * Takes a new mail account from the provider list to a stored account, in three steps whose state
 * the sheet draws. choose() opens the address step, lookUpSettings() fills the server fields and
 * opens the sign-in step, and signInWithOAuth() or addWithPassword() hands the account to the
 * model. primary() and startWebSignIn() start this work through spawnTask(), which keeps the flow
 * alive for it. submitAddress() goes straight on from lookup to add only when the servers need no
 * check and both use TLS. Methods report through the shared fields step, error and isWorking
 * rather than by return value, and announce() tells the sheet to draw them again.
 */
#include "app/model/start/add_account_flow.hpp"

#include <algorithm>
#include <chrono>

#include "app/model/app_model.hpp"
#include "app/model/start/bulk_accounts.hpp"
#include "core/accounts/credential_store.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/localized_format.hpp"
#include "core/sync/sync_errors.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::MailProvider;
using Choice = AddAccountFlow::ProviderChoice;

namespace {

// A loose test: a lone "@" passes too. Whether the address is usable shows later, when the lookup
// finds settings for it or not.
bool hasAt(std::string_view text) { return text.find('@') != std::string_view::npos; }

// Spaces and tabs only: a line break is kept, as typed.
std::string trimmedBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // Text of blanks only comes back empty, which displayName() takes as no name typed.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  // For " \tWork " first is 2 and last is 5, so 4 characters are kept. last is always found here,
  // because first was.
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string addressDomainPiece(std::string_view address) {
  std::string_view last;
  std::size_t start = 0;
  // The last piece sets at to size(), so start becomes size() + 1 and ends the loop. An empty
  // address runs through once and finds no piece.
  while (start <= address.size()) {
    auto at = address.find('@', start);
    if (at == std::string_view::npos) at = address.size();
    if (at > start) last = address.substr(start, at - start);
    start = at + 1;
  }
  return std::string(last);
}

// The flow must be owned by a shared_ptr: shared_from_this() in the tasks throws on an object made
// any other way.
std::shared_ptr<AddAccountFlow> AddAccountFlow::make(std::shared_ptr<AppModel> model, bool addingSeveral,
                                                     Services services) {
  return std::make_shared<AddAccountFlow>(std::move(model), addingSeveral, std::move(services));
}

AddAccountFlow::AddAccountFlow(std::shared_ptr<AppModel> model, bool several, Services services)
    : addingSeveral(several), model_(std::move(model)), services_(std::move(services)) {}

bool AddAccountFlow::addCalendars() const {
  const auto& settings = model_->settings();
  // has() is asked first, so an unset key counts as on, whatever boolean() gives for a missing
  // one.
  return !settings.has(addCalendarsKey) || settings.boolean(addCalendarsKey);
}

void AddAccountFlow::setAddCalendars(bool on) { model_->settings().set(addCalendarsKey, on); }

void AddAccountFlow::announce() const {
  // The sheet may not have set the callback, and calling an empty std::function throws.
  if (changed) changed();
}

// MARK: Providers

std::string AddAccountFlow::title(ProviderChoice choice) {
  // There is no default case: "other" leaves the switch for the return below it, and a new choice
  // without its own case would get the same text. The next functions are built alike.
  switch (choice) {
    case Choice::icloud:
      return "iCloud";
    case Choice::exchange:
      return "Microsoft Exchange";
    case Choice::google:
      return "Google";
    case Choice::yahoo:
      return "Yahoo!";
    case Choice::aol:
      return "AOL.";
    case Choice::other:
      break;
  }
  return localized("Other Mail Account…");
}

std::string AddAccountFlow::iconName(ProviderChoice choice) {
  switch (choice) {
    case Choice::icloud:
      return "weather-overcast-symbolic";
    case Choice::exchange:
      return "building-symbolic";
    case Choice::google:
    case Choice::yahoo:
    case Choice::aol:
      return "mail-send-receive-symbolic";
    case Choice::other:
      break;
  }
  return "mail-unread-symbolic";
}

std::string AddAccountFlow::tint(ProviderChoice choice) {
  switch (choice) {
    case Choice::icloud:
      // Each byte is the fraction times 255, rounded: 0.2 gives 51 (33), 0.55 gives 140 (8c) and
      // 0.95 gives 242 (f2).
      return "#338cf2";  // 0.2, 0.55, 0.95
    case Choice::exchange:
      return "#0073c7";  // 0, 0.45, 0.78
    case Choice::google:
      return "#4285f5";  // 0.26, 0.52, 0.96
    case Choice::yahoo:
      return "#6100d1";  // 0.38, 0, 0.82
    case Choice::aol:
      return "#333333";  // 0.2, 0.2, 0.2
    case Choice::other:
      break;
  }
  return {};
}

std::string AddAccountFlow::samplePrompt(ProviderChoice choice) {
  switch (choice) {
    case Choice::icloud:
      return "name@icloud.com";
    case Choice::exchange:
      return "name@outlook.com";
    case Choice::google:
      return "name@gmail.com";
    case Choice::yahoo:
      return "name@yahoo.com";
    case Choice::aol:
      return "name@aol.com";
    case Choice::other:
      break;
  }
  return "name@example.com";
}

std::optional<std::string> AddAccountFlow::passwordHint(ProviderChoice choice, bool googleSignInOffered) {
  switch (choice) {
    case Choice::icloud:
      return quenvale::localizedFormat("Use an app-specific password from %1$s.", {"account.apple.com"});
    case Choice::google:
      // With web sign-in on offer the address step asks for no Google password, so a hint about
      // one would be out of place.
      if (googleSignInOffered) return std::nullopt;
      return quenvale::localizedFormat("Use an app password from %1$s › Security › App passwords.",
                                       {"myaccount.google.com"});
    case Choice::yahoo:
    case Choice::aol:
      return localized("Use an app password from your account's security settings.");
    case Choice::exchange:
    case Choice::other:
      break;
  }
  return std::nullopt;
}

std::optional<quenvale::OAuthProvider> AddAccountFlow::oauthProviderFor(MailProvider provider) const {
  // A lookup passed in replaces the built-in one entirely: when it returns nothing, there is no
  // second try with forProvider().
  if (services_.oauthProvider) return services_.oauthProvider(provider);
  return quenvale::OAuthProvider::forProvider(provider);
}

bool AddAccountFlow::openToEveryone(const quenvale::OAuthProvider& provider) const {
  return provider.isOpenToEveryone(model_->settings().boolean("ShowGoogleSignIn"));
}

bool AddAccountFlow::googleSignInOffered() const {
  const auto provider = oauthProviderFor(MailProvider::gmail);
  return provider && openToEveryone(*provider);
}

bool AddAccountFlow::microsoftSignInOffered() const {
  const auto provider = oauthProviderFor(MailProvider::outlook);
  return provider && openToEveryone(*provider);
}

std::vector<Choice> AddAccountFlow::offeredChoices() const {
  std::vector<Choice> choices{Choice::icloud};
  // Exchange has no password route on the address step, since isOAuthChoice() is true for it in
  // any case. It is therefore listed only while its web sign-in is open.
  if (microsoftSignInOffered()) choices.push_back(Choice::exchange);
  for (Choice c : {Choice::google, Choice::yahoo, Choice::aol, Choice::other}) choices.push_back(c);
  return choices;
}

bool AddAccountFlow::isOAuthChoice() const {
  // This decides whether the address step needs a password. Google falls back to the password
  // route while its web sign-in is not offered; Exchange does not.
  return choice == Choice::exchange || (choice == Choice::google && googleSignInOffered());
}

// MARK: Texts and buttons

std::string AddAccountFlow::title() const {
  if (step == Step::provider) return localized("Choose a Mail account provider…");
  if (choice == Choice::other) return localized("Add a Mail Account");
  return title(choice);
}

std::string AddAccountFlow::subtitle() const {
  switch (step) {
    case Step::provider:
      return localized("To get started, choose where your email is. You can add more accounts later in Settings.");
    case Step::address:
      return isOAuthChoice() ? localized("Enter your name as recipients should see it, and your email address.")
                             : localized("To get started, fill out the following information:");
    case Step::signIn:
      break;
  }
  if (!settings) return {};
  return quenvale::localizedFormat("Settings found for %1$s.",
                                   {settings->providerName ? *settings->providerName : settings->imapHost});
}

// Shows the name displayName() would pick if the description were left blank: the provider's name,
// else the domain. The at sign is checked so that a half-typed "nam" is not shown as a domain.
std::string AddAccountFlow::descriptionPlaceholder() const {
  if (settings && settings->providerName && !settings->providerName->empty()) return *settings->providerName;
  if (hasAt(email)) return addressDomainPiece(email);
  return localized("e.g. Work");
}

std::string AddAccountFlow::statusText() const {
  // Without a password the address step is only looking up settings. With one, the lookup may run
  // on into the add, so the text speaks of signing in from the start.
  if (step == Step::address && password.empty()) return localized("Looking up settings…");
  return localized("Signing in…");
}

std::optional<std::string> AddAccountFlow::primaryTitle() const {
  switch (step) {
    case Step::provider:
      return std::nullopt;
    case Step::address:
      return isOAuthChoice() ? localized("Continue") : localized("Sign In");
    case Step::signIn:
      break;
  }
  return localized("Sign In");
}

bool AddAccountFlow::primaryEnabled() const {
  // primary() asks this method again before it starts a task, so a second press during a lookup or
  // an add does nothing.
  if (isWorking) return false;
  switch (step) {
    case Step::provider:
      return false;
    case Step::address:
      return hasAt(email) && (isOAuthChoice() || !password.empty());
    case Step::signIn:
      break;
  }
  // This button adds with a password only; the web sign-in has its own. While the web block is
  // shown it stays off even if a password was typed earlier, until chooseAppPassword() sets
  // useAppPassword.
  return !password.empty() && !imapHost.empty() && !smtpHost.empty() && (!offersOAuth() || useAppPassword);
}

// MARK: The sign-in step

bool AddAccountFlow::offersOAuth() const {
  if (!settings || !settings->supportsOAuth || settings->provider == MailProvider::generic) return false;
  // Settings that require OAuth return true before anyone asks whether the sign-in is open. The
  // sheet then shows the web block with its "being set up" caption instead of a password field the
  // server would not take.
  if (settings->requiresOAuth) return true;
  const auto provider = oauthProviderFor(settings->provider);
  return provider && openToEveryone(*provider);
}

// An offer that is not open is still returned, with a caption that says so; startWebSignIn()
// refuses to act on it.
AddAccountFlow::WebSignInOffer AddAccountFlow::webSignInOffer() const {
  WebSignInOffer offer;
  if (settings) offer.provider = oauthProviderFor(settings->provider);
  offer.name = offer.provider ? offer.provider->name : std::string("Microsoft");
  offer.isOpen = offer.provider && openToEveryone(*offer.provider);
  offer.buttonTitle = quenvale::localizedFormat("Sign in with %1$s", {offer.name});
  offer.caption =
      offer.isOpen
          ? quenvale::localizedFormat("A %1$s sign-in window opens. Pelwyn never sees your password.", {offer.name})
          : quenvale::localizedFormat("Sign in with %1$s is being set up and will be available soon.", {offer.name});
  offer.offersAppPassword = settings && !settings->requiresOAuth;
  return offer;
}

std::string AddAccountFlow::passwordPrompt() const {
  if (settings) {
    switch (settings->provider) {
      case MailProvider::gmail:
      case MailProvider::icloud:
      case MailProvider::yandex:
        return localized("App password");
      case MailProvider::generic:
      case MailProvider::outlook:
        break;
    }
  }
  return localized("Password");
}

std::optional<PasswordHelp> AddAccountFlow::passwordHelp() const {
  if (!settings) return std::nullopt;
  return PasswordHelp::forProvider(settings->provider);
}

std::string AddAccountFlow::foundVia() const {
  return quenvale::localizedFormat("Found via %1$s.", {settings ? settings->source : std::string()});
}

// One rule for the single and the bulk sheet: a host vouched for only by a look-alike name of a
// provider ("imap.outlook.example.net") is shown before the password goes to it.
bool AddAccountFlow::needsServerCheck() const { return settings && serversNeedShowing(*settings, email); }

std::optional<std::string> AddAccountFlow::serverCheckNote() const {
  if (!needsServerCheck()) return std::nullopt;
  // settings can be read without a check here, because needsServerCheck() is false when there are
  // none.
  if (settings->needsConfirmation)
    return localized(
        "These servers were found through DNS, which does not prove who runs them. Check them before you sign in.");
  return quenvale::localizedFormat(
      "These servers are not at %1$s. Check that they belong to your mail provider before you sign in.",
      {addressDomainPiece(email)});
}

std::string AddAccountFlow::displayName(std::string_view address) const {
  if (auto name = trimmedBlanks(accountName); !name.empty()) return name;
  if (settings && settings->providerName && !settings->providerName->empty()) return *settings->providerName;
  if (auto last = addressDomainPiece(address); !last.empty()) return last;
  return std::string(address);
}

bool AddAccountFlow::sendsOnlyOverTLS() const {
  // Both servers count, since the account signs in to each. The fields are read as they stand now,
  // so a change made by hand in the server settings is judged too.
  return imapSecurity != quenvale::ConnectionSecurity::none && smtpSecurity != quenvale::ConnectionSecurity::none;
}

// MARK: Actions

void AddAccountFlow::resetForProvider() {
  // Only what belongs to one provider is dropped. The full name, description and address stay
  // typed, and the next lookup overwrites the ports and security kept here.
  password.clear();
  username.clear();
  imapHost.clear();
  smtpHost.clear();
  settings.reset();
  error.reset();
  useAppPassword = false;
  showServerSettings = false;
}

void AddAccountFlow::choose(ProviderChoice clicked) {
  // Going back and clicking the same provider again keeps the password and the settings found.
  if (clicked != choice) resetForProvider();
  choice = clicked;
  step = Step::address;
  announce();
}

void AddAccountFlow::prefillFullName() {
  // A name already typed is never replaced. Otherwise the first account that has a name and is not
  // a demo lends it.
  if (!fullName.empty()) return;
  for (const auto& account : model_->accounts.peek()) {
    if (!account.isDemo && !account.fullName.empty()) {
      fullName = account.fullName;
      break;
    }
  }
}

void AddAccountFlow::goBack() {
  if (step == Step::signIn)
    step = Step::address;
  else if (step == Step::address)
    step = Step::provider;
  // The password and the settings found survive going back. Only the message and the app password
  // choice are dropped, so the web block shows again where it is offered.
  error.reset();
  useAppPassword = false;
  announce();
}

void AddAccountFlow::addSeveral() {
  addingSeveral = true;
  announce();
}

void AddAccountFlow::chooseAppPassword() {
  useAppPassword = true;
  announce();
}

void AddAccountFlow::spawnTask(std::function<asio::awaitable<void>(std::shared_ptr<AddAccountFlow>)> body) {
  auto self = shared_from_this();
  // The closure holds self because submitAddress() and lookUpSettings() take no shared pointer of
  // their own; if the sheet let go of the flow during an await, they would resume on a destroyed
  // object.
  model_->spawn([self, body = std::move(body)]() -> asio::awaitable<void> { co_await body(self); });
}

void AddAccountFlow::primary() {
  if (!primaryEnabled()) return;
  if (step == Step::address)
    spawnTask([](std::shared_ptr<AddAccountFlow> flow) { return flow->submitAddress(); });
  else if (step == Step::signIn)
    spawnTask([](std::shared_ptr<AddAccountFlow> flow) { return flow->addWithPassword(); });
}

void AddAccountFlow::startWebSignIn() {
  const auto offer = webSignInOffer();
  if (!offer.provider || !offer.isOpen || isWorking) return;
  // Copied out of the local offer, as the task can outlive this function.
  auto provider = *offer.provider;
  spawnTask([provider](std::shared_ptr<AddAccountFlow> flow) { return flow->signInWithOAuth(provider); });
}

// Runs the address step to its end: duplicate check, lookup, then the add if nothing needs the
// user's eye. Each early return after the lookup leaves the sign-in step or the error on screen.
asio::awaitable<void> AddAccountFlow::submitAddress() {
  if (!hasAt(email)) co_return;
  if (!isOAuthChoice() && password.empty()) co_return;
  // A local pass before any network access: an address already here starts no lookup.
  const std::string key = quenvale::unicode::lowercased(trimmedBlanks(email));
  for (const auto& account : model_->accounts.peek()) {
    if (account.isDemo) continue;
    if (quenvale::unicode::lowercased(account.email) == key) {
      error = quenvale::localizedFormat(
          "%1$s is already in Pelwyn. To show its calendars, use Add Calendar… in Settings › Accounts.", {email});
      announce();
      co_return;
    }
  }
  co_await lookUpSettings();
  // lookUpSettings() returns no result, so its success is read from the state it leaves.
  if (step != Step::signIn || error || !settings) co_return;
  // Servers the user has not seen yet get nothing without a press on the sign-in step.
  if (needsServerCheck() || !sendsOnlyOverTLS()) co_return;
  if (offersOAuth()) {
    // offersOAuth() is also true for settings that require OAuth while no open provider exists, so
    // the provider is checked again. If it is not open, the flow waits on the sign-in step.
    const auto provider = oauthProviderFor(settings->provider);
    if (provider && openToEveryone(*provider) && !useAppPassword) co_await signInWithOAuth(*provider);
  } else if (!password.empty() && settings->source != "guess") {
    // Guessed servers never get the password from here: they wait on the sign-in step until the
    // user presses the button.
    co_await addWithPassword();
  }
}

asio::awaitable<void> AddAccountFlow::lookUpSettings() {
  if (!hasAt(email)) co_return;
  startWorking();
  // The address is fixed before the wait, and the field is set to it afterwards, so the settings
  // found and the address always belong together.
  const std::string address = trimmedBlanks(email);
  std::optional<quenvale::DiscoveredSettings> found;
  if (services_.discover) {
    try {
      found = co_await services_.discover(address);
    } catch (const std::exception&) {
      // A lookup that throws ends like one that finds nothing: the error line is set and the step
      // does not change.
      found.reset();
    }
  }
  if (!found) {
    error = localized("That doesn't look like a valid email address.");
    isWorking = false;
    announce();
    co_return;
  }
  email = address;
  // The email, settings and both security fields must be set before showServerSettings below,
  // which is worked out from them.
  settings = found;
  username = found->username;
  imapHost = found->imapHost;
  imapPort = found->imapPort;
  imapSecurity = found->imapSecurity;
  smtpHost = found->smtpHost;
  smtpPort = found->smtpPort;
  smtpSecurity = found->smtpSecurity;
  // Guessed settings, servers to check and connections without TLS are shown open.
  showServerSettings = found->source == "guess" || needsServerCheck() || !sendsOnlyOverTLS();
  step = Step::signIn;
  isWorking = false;
  announce();
}

quenvale::Account AddAccountFlow::accountWithPassword() const {
  // An empty user name falls back to the address, and without settings the provider is generic.
  return quenvale::Account::make(std::nullopt, email, username.empty() ? email : username, displayName(email), fullName,
                                 imapHost, imapPort, imapSecurity, smtpHost, smtpPort, smtpSecurity,
                                 quenvale::AuthType::password, settings ? settings->provider : MailProvider::generic,
                                 std::chrono::system_clock::now(), false);
}

quenvale::Account AddAccountFlow::accountAfterSignIn(const quenvale::OAuthTokens& tokens) const {
  const std::string address = tokens.email.value_or(email);
  return quenvale::Account::make(std::nullopt, address, address, displayName(address), fullName, imapHost, imapPort,
                                 imapSecurity, smtpHost, smtpPort, smtpSecurity, quenvale::AuthType::oauth2,
                                 settings ? settings->provider : MailProvider::generic,
                                 std::chrono::system_clock::now(), false);
}

void AddAccountFlow::startCalendars(const quenvale::Account& stored) {
  if (!model_->addCalendars) return;
  // The task holds the model and a copy of the account but not the flow, which can go away with
  // the sheet.
  auto model = model_;
  // Not waited for: it runs on after the sheet is gone and reports through the model.
  model->spawn([model, stored]() -> asio::awaitable<void> {
    // Checked again, because the callback may have been cleared between the spawn and the run.
    if (model->addCalendars) co_await model->addCalendars(stored, true, false);
  });
}

bool AddAccountFlow::refusedWithoutTLS(std::string why) {
  // Both adds call this before startWorking() and stop on true, so a refusal leaves isWorking
  // false and sends nothing. TLS on IMAP with none on SMTP is refused too.
  if (sendsOnlyOverTLS()) return false;
  error = std::move(why);
  showServerSettings = true;
  announce();
  return true;
}

void AddAccountFlow::startWorking() {
  isWorking = true;
  error.reset();
  announce();
}

asio::awaitable<void> AddAccountFlow::signInWithOAuth(quenvale::OAuthProvider provider) {
  // dismiss() may drop the sheet's hold on the flow, while the lines after it still use its
  // members.
  auto self = shared_from_this();
  if (refusedWithoutTLS(
          localized("Pelwyn signs in only over an encrypted connection. Choose SSL/TLS or STARTTLS for both servers.")))
    co_return;
  startWorking();
  // Read once before the sign-in, so the scope asked for and the check after it follow the same
  // choice even if the box is changed meanwhile.
  const bool googleCalendars = addCalendars() && provider.name == "Google";
  // The mail scopes stay; the calendar's is asked for beside them.
  const auto used = googleCalendars ? provider.adding({googleCalendarScope}) : provider;
  std::exception_ptr failure;
  try {
    if (!services_.webSignIn) throw quenvale::OAuthError::notConfigured(provider.name);
    const quenvale::OAuthTokens tokens = co_await services_.webSignIn(used, email);
    const quenvale::Account account = accountAfterSignIn(tokens);
    const quenvale::Account stored = co_await model_->addAccount(account, tokens);
    // Cleared before dismiss(), so the sheet does not close in its working state.
    isWorking = false;
    if (dismiss) dismiss();
    model_->syncAccount(stored);
    // The user can sign in to Google and still decline the calendar scope, so the tokens are asked
    // what was granted. Without the grant only the mail is added.
    if ((googleCalendars && tokens.grants(googleCalendarScope)) ||
        (addCalendars() && stored.provider == MailProvider::outlook))
      startCalendars(stored);
    announce();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  isWorking = false;
  // A cancelled sign-in ends the work with no message. Without an isCancelled service every
  // failure is reported.
  if (!(services_.isCancelled && services_.isCancelled(failure))) {
    try {
      // Thrown again only to sort it by type. Handlers are tried in order, so the specific
      // LoginError stands before std::exception.
      std::rethrow_exception(failure);
    } catch (const quenvale::LoginError& login) {
      error = login.description();
    } catch (const std::exception& other) {
      error = std::string(other.what());
    } catch (...) {
      error = localized("The sign-in failed.");
    }
  }
  announce();
}

std::string AddAccountFlow::passwordFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const quenvale::LoginError& login) {
    // Wrong servers are a likely cause of a failed connection, so their fields are opened for
    // correction. This is why the method is not const and must run before announce().
    if (login.isConnection()) showServerSettings = true;
    return login.description();
  } catch (const quenvale::CredentialStore::Failure& keychain) {
    return quenvale::localizedFormat("Could not add the account: %1$s", {keychain.what()});
  } catch (const std::exception& other) {
    // An exception with an empty text falls through to the "unknown error" message below, so the
    // error line is never blank.
    if (*other.what()) return other.what();
  } catch (...) {
  }
  return quenvale::localizedFormat("Could not add the account: %1$s", {localized("unknown error")});
}

asio::awaitable<void> AddAccountFlow::addWithPassword() {
  auto self = shared_from_this();
  if (refusedWithoutTLS(localized(
          "Pelwyn sends a password only over an encrypted connection. Choose SSL/TLS or STARTTLS for both servers.")))
    co_return;
  startWorking();
  std::exception_ptr failure;
  try {
    // The password goes beside the account, not in it: accountWithPassword() carries only the
    // servers, names and sign-in type.
    const quenvale::Account stored = co_await model_->addAccount(accountWithPassword(), password);
    isWorking = false;
    if (dismiss) dismiss();
    model_->syncAccount(stored);
    // Unlike the web sign-in, there is no scope to check here, so the user's choice alone decides,
    // for every provider.
    if (addCalendars()) startCalendars(stored);
    announce();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // The step and the typed fields are left alone after a failure, so the user can correct them and
  // press again.
  isWorking = false;
  error = passwordFailureText(failure);
  announce();
}

}  // namespace kestovar
