// Adding several mail accounts at once: the address reader, the bounded look-ups and the adds.
#include "app/model/start/bulk_accounts.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <deque>
#include <set>
#include <unordered_set>

#include "app/model/app_model.hpp"
#include "app/model/off_main.hpp"
#include "app/model/start/add_account_flow.hpp"
#include "autoconfig/suffix_list.hpp"
#include "core/contacts/contact_book.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/localized_format.hpp"
#include "core/sync/sync_errors.hpp"

namespace kestovar {

using quenvale::DiscoveredSettings;
using quenvale::localized;
using quenvale::MailProvider;

namespace bulk_text {

// A carriage return separates too: a list pasted from a file with CRLF line ends would otherwise
// give every address but the last a trailing carriage return, which no look-up finds.
bool isSeparator(char c) {
  return c == ',' || c == ';' || c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '<' || c == '>';
}

bool isTrimmed(char c) { return c == ' ' || c == '"' || c == '\'' || c == '(' || c == ')'; }

/// The registrable domain of a host name; the lower-cased name itself when it has none.
std::string organisation(std::string_view host) {
  // Hosts are compared as plain strings later, so case and closing dots go first:
  // "IMAP.Example.org." becomes "imap.example.org", and with the suffix list "example.org".
  std::string lowered = quenvale::unicode::lowercased(host);
  while (!lowered.empty() && lowered.back() == '.') lowered.pop_back();
  // Loaded on the first call and kept for the life of the process. A failed load is kept too, as a
  // null pointer, and is not tried again.
  static const auto suffixes = [] {
    try {
      return autoconfig::SuffixList::load();
    } catch (const std::exception&) {
      return std::shared_ptr<const autoconfig::SuffixList>();
    }
  }();
  if (suffixes) {
    try {
      return suffixes->registrableDomain(lowered).domain;
    } catch (const std::exception&) {
    }
  }
  // Without a registrable domain the full host name stands. "imap.example.org" then differs from
  // "example.org", so hostIsKnown says no more often and the user is asked rather than passed
  // over.
  return lowered;
}

/// The mail domains of the providers whose servers setup knows.
bool isProvidersOwn(MailProvider provider, const std::string& hostDomain) {
  // The names are compared with the result of organisation(), so they have to be lower-cased
  // registrable domains. An entry such as "imap.gmail.com" would not match while the suffix list
  // is loaded.
  static const std::array<std::pair<MailProvider, std::string_view>, 9> own{{
      {MailProvider::gmail, "gmail.com"},
      {MailProvider::gmail, "googlemail.com"},
      {MailProvider::outlook, "outlook.com"},
      {MailProvider::outlook, "office365.com"},
      {MailProvider::outlook, "hotmail.com"},
      {MailProvider::icloud, "me.com"},
      {MailProvider::icloud, "icloud.com"},
      {MailProvider::yandex, "yandex.ru"},
      {MailProvider::yandex, "yandex.net"},
  }};
  // Provider and domain must match together: a gmail.com host in settings marked as outlook is not
  // accepted.
  return std::any_of(own.begin(), own.end(),
                     [&](const auto& entry) { return entry.first == provider && entry.second == hostDomain; });
}

bool hostIsKnown(const std::string& host, const std::string& addressDomain, const DiscoveredSettings& settings) {
  const std::string hostDomain = organisation(host);
  // The empty test matters: an address without a domain could otherwise equal a host that is empty
  // too, and unknown servers would pass as the address's own.
  if (!addressDomain.empty() && hostDomain == addressDomain) return true;
  // The mail-provider database's entry names its provider's own servers.
  if (settings.source == "ISPDB") return true;
  return settings.provider != MailProvider::generic && isProvidersOwn(settings.provider, hostDomain);
}

}  // namespace bulk_text

using namespace bulk_text;

BulkAddressList bulkAddresses(std::string_view text) {
  BulkAddressList list;
  std::unordered_set<std::string> seen;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    while (!piece.empty() && isTrimmed(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && isTrimmed(piece.back())) piece.remove_suffix(1);
    // This is only a coarse filter that drops names and stray words; the full stop may stand on
    // either side of the at sign. Whether the address works is left to the look-up.
    if (piece.find('@') == std::string_view::npos || piece.find('.') == std::string_view::npos) continue;
    std::string address = quenvale::unicode::lowercased(piece);
    // Duplicates are dropped before the limit is tested, so repeating a known address after the
    // 200th does not refuse the list; only a 201st different one does.
    if (seen.contains(address)) continue;
    if (list.addresses.size() == maxBulkAddresses) {
      list.tooMany = true;
      break;
    }
    // The set takes its copy before the string is moved into the list; the other way round it
    // would remember a moved-from string and miss duplicates.
    seen.insert(address);
    list.addresses.push_back(std::move(address));
  }
  return list;
}

std::string tooManyAddressesText() {
  const std::string count = std::to_string(maxBulkAddresses);
  return quenvale::localizedFormat("This list holds more than %1$s addresses. Add at most %1$s at a time.", {count});
}

std::string appPasswordPage(std::string_view email, MailProvider provider) {
  const std::string domain = quenvale::unicode::lowercased(addressDomainPiece(email));
  // The provider found by the look-up counts as well as the domain, so an address on a domain of
  // its own still gets the page when its mail is hosted there.
  if (provider == MailProvider::gmail || domain == "gmail.com" || domain == "googlemail.com")
    return "https://myaccount.google.com/apppasswords";
  if (provider == MailProvider::icloud || domain == "icloud.com" || domain == "me.com" || domain == "mac.com")
    return "https://account.apple.com/account/manage/section/security";
  // The prefix ends in a full stop so that country endings match, such as "yahoo.co.uk", while
  // "yahoomail.example" does not.
  if (domain.starts_with("yahoo.") || domain.starts_with("ymail."))
    return "https://login.yahoo.com/myaccount/security/app-password";
  return "";
}

std::string serverSummary(const DiscoveredSettings& settings, std::string_view email) {
  // A provider name with an at sign in it reads as an address, not as a name, so the domain is
  // shown instead.
  if (settings.providerName && !settings.providerName->empty() && settings.providerName->find('@') == std::string::npos)
    return *settings.providerName;
  std::string piece = addressDomainPiece(email);
  return piece.empty() ? std::string(email) : piece;
}

bool serversNeedShowing(const DiscoveredSettings& settings, std::string_view email) {
  // Tested first, so that settings marked for confirmation are shown even when both hosts would
  // count as known.
  if (settings.needsConfirmation) return true;
  const std::string domain = addressDomainPiece(email);
  const std::string addressDomain = domain.empty() ? std::string() : organisation(domain);
  // One unknown host is enough. With "imap.example.org" and "smtp.other.net" for an address at
  // example.org, the servers are shown unless the settings' source vouches for them.
  return !hostIsKnown(settings.imapHost, addressDomain, settings) ||
         !hostIsKnown(settings.smtpHost, addressDomain, settings);
}

bool carriesSecretInClear(const DiscoveredSettings& settings) {
  return settings.imapSecurity == quenvale::ConnectionSecurity::none ||
         settings.smtpSecurity == quenvale::ConnectionSecurity::none;
}

// The pointer must not be null, as rethrowing a null one is undefined; the callers test it first.
// Rethrowing is the way to get at the type of a stored exception.
std::string addFailureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const quenvale::LoginError& error) {
    return error.description();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return localized("The account could not be added.");
  }
}

// MARK: The state

std::function<std::optional<DiscoveredSettings>(const std::string&)> BulkAccounts::systemDiscovery() {
  // Each call builds its own environment and the lambda captures nothing, so look-ups running at
  // the same time share no state through it.
  return [](const std::string& email) {
    quenvale::AccountDiscovery::Environment environment{quenvale::HTTPSession(), quenvale::DNSService(), {}, {}};
    environment.ispdbBase = std::string(autoconfig::defaultISPDBBase);
    return quenvale::AccountDiscovery::discover(email, environment);
  };
}

std::optional<BulkAccounts::OwnCard> BulkAccounts::ownCardIn(const quenvale::ContactBook& book,
                                                             const std::string& ownContactUid) {
  // Card ids join book and contact with "/", so an identifier that contains one could point at the
  // wrong part of an id. It is treated like a missing mark.
  if (ownContactUid.empty() || ownContactUid.find('/') != std::string::npos) return std::nullopt;
  std::optional<quenvale::ContactCard> card;
  try {
    if (!book.isAuthorized()) return std::nullopt;
    // A card's id is its address book's and the contact's, joined by "/": one look-up a book.
    for (const auto& container : book.containers()) {
      card = book.contact(container.id + "/" + ownContactUid);
      if (card) break;
    }
    // When no joined id was found directly, all contacts are searched for an id that ends in the
    // identifier or equals it. The leading "/" in the ending keeps "c12" from matching a contact
    // "abc12".
    if (!card) {
      const std::string ending = "/" + ownContactUid;
      for (auto& candidate : book.contacts())
        if (candidate.id.ends_with(ending) || candidate.id == ownContactUid) {
          card = std::move(candidate);
          break;
        }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!card) return std::nullopt;
  OwnCard own;
  own.name = card->givenName;
  // The space is added only after a given name: "Ann" and "Lee" give "Ann Lee", while a card with
  // just a family name gives "Lee".
  if (!card->familyName.empty()) own.name += (own.name.empty() ? "" : " ") + card->familyName;
  for (const auto& email : card->emails) own.addresses.push_back(email.value);
  return own;
}

std::string BulkAccounts::desktopOwnContactUid() {
  // The default source is borrowed and must not be released here, unlike the schema from the
  // look-up below, which holds a reference of its own.
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  if (!schemas) return "";
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(schemas, "org.gnome.evolution-data-server.addressbook", TRUE);
  if (!schema) return "";
  std::string uid;
  // GSettings ends the program when asked for a schema or key that is not installed. Both are
  // therefore looked up first, and a desktop without them simply yields "".
  if (g_settings_schema_has_key(schema, "self-contact-uid")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    // The returned string belongs to the caller, so it is copied into uid and then freed with
    // g_free.
    gchar* value = g_settings_get_string(settings, "self-contact-uid");
    uid = value ? value : "";
    g_free(value);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return uid;
}

std::function<std::optional<BulkAccounts::OwnCard>()> BulkAccounts::systemOwnCard(
    std::shared_ptr<quenvale::ContactBook> book) {
  return [book]() -> std::optional<OwnCard> {
    if (!book) return std::nullopt;
    return ownCardIn(*book, desktopOwnContactUid());
  };
}

// The observed fields take their registrar from the parameter, so it may be moved only after them.
// Members are initialised in the order of their declaration, which puts model_ behind them; moving
// model_ up in the class would break this.
BulkAccounts::BulkAccounts(std::shared_ptr<AppModel> model, Services services)
    : text(model->registrar()),
      fullName(model->registrar()),
      rows(model->registrar()),
      listed(model->registrar(), false),
      note(model->registrar()),
      model_(std::move(model)),
      services_(std::move(services)) {
  // With zero, listAddresses would start no worker and its rows would stay in lookingUp.
  if (services_.lookUpsAtOnce == 0) services_.lookUpsAtOnce = 1;
}

std::shared_ptr<BulkAccounts> BulkAccounts::make(std::shared_ptr<AppModel> model, Services services) {
  // The constructor is private, so std::make_shared cannot call it. The object has to be owned by
  // a shared_ptr because the coroutines call shared_from_this.
  return std::shared_ptr<BulkAccounts>(new BulkAccounts(std::move(model), std::move(services)));
}

bool BulkAccounts::canContinue() const {
  const auto list = addresses();
  return !list.addresses.empty() && !list.tooMany;
}

std::vector<std::string> BulkAccounts::presentAddresses() const {
  std::vector<std::string> present;
  // Demo accounts are left out, so their addresses can still be added as real accounts.
  // Lower-casing matches the form that bulkAddresses returns.
  for (const auto& account : model_->accounts.get())
    if (!account.isDemo) present.push_back(quenvale::unicode::lowercased(account.email));
  return present;
}

void BulkAccounts::prefillName() {
  // A name that is already there is kept, and in that case the card is not read at all.
  if (!fullName.peek().empty()) return;
  auto card = services_.ownCard ? services_.ownCard() : std::nullopt;
  fullName = card ? card->name : std::string();
}

void BulkAccounts::fillFromMyCard() {
  auto card = services_.ownCard ? services_.ownCard() : std::nullopt;
  if (!card) {
    note = localized(
        "My Card wasn’t found. In Contacts, choose Card › Make This My Card, or allow Pelwyn to use Contacts in "
        "System Settings › Privacy & Security.");
    return;
  }
  const auto presentList = presentAddresses();
  const std::set<std::string> present(presentList.begin(), presentList.end());
  std::vector<std::string> fresh;
  for (const auto& address : card->addresses) {
    std::string lowered = quenvale::unicode::lowercased(address);
    if (!present.contains(lowered)) fresh.push_back(std::move(lowered));
  }
  if (fresh.empty())
    note = localized("All addresses on My Card are already in Pelwyn.");
  else
    note = std::nullopt;
  std::vector<std::string> lines = bulkAddresses(text.peek()).addresses;
  // Searching the growing list also drops an address that the card itself holds twice.
  for (auto& address : fresh)
    if (std::find(lines.begin(), lines.end(), address) == lines.end()) lines.push_back(std::move(address));
  std::string joined;
  for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  text = joined;
  if (fullName.peek().empty()) fullName = card->name;
}

// The pointer leads into the observed vector and may dangle once rows changes. Copy what is needed
// before calling change() or awaiting.
const BulkAccounts::Row* BulkAccounts::find(std::uint64_t id) const {
  for (const auto& row : rows.peek())
    if (row.id == id) return &row;
  return nullptr;
}

template <class F>
void BulkAccounts::change(std::uint64_t id, F&& edit) {
  // For an unknown id, modify is not called, so observers are not told of a change that did not
  // happen.
  if (!find(id)) return;
  rows.modify([&](std::vector<Row>& list) {
    for (auto& row : list)
      if (row.id == id) edit(row);
  });
}

void BulkAccounts::applyLookUp(std::uint64_t id, std::optional<DiscoveredSettings> settings) {
  change(id, [&](Row& row) {
    // Stored before the outcome is judged, for failed rows too, because offersControls,
    // awaitsAcceptance and makeAccount all decide from the row's settings.
    row.settings = settings;
    if (!settings) {
      row.state = Row::State::failed;
      row.failure = localized("Not a valid email address.");
    } else if (settings->source == "guess") {
      row.state = Row::State::failed;
      // A guess is set apart before encryption is considered, so this text wins when both cases
      // apply.
      row.failure = localized("Its server settings weren’t found. Add it on its own with Add Account to enter them.");
    } else if (carriesSecretInClear(*settings)) {
      // Accepting the servers does not lift this: offersControls refuses such settings, and both
      // signIn and addWithPassword ask it before they send a secret.
      row.state = Row::State::failed;
      row.failure = localized("Its server doesn’t offer an encrypted connection, so Pelwyn won’t send it a password.");
    } else {
      row.state = Row::State::ready;
      row.failure.clear();
    }
  });
}

asio::awaitable<void> BulkAccounts::listAddresses() {
  auto self = shared_from_this();
  // Listed once: there is no way back to the entering phase, and a second press of Continue
  // before the view changed starts no second round of look-ups.
  if (listed.peek()) co_return;
  const auto list = addresses();
  // This return leaves listed false, so the user can shorten the text and continue again.
  if (list.tooMany) {
    note = tooManyAddressesText();
    co_return;
  }
  const auto presentList = presentAddresses();
  const std::set<std::string> present(presentList.begin(), presentList.end());
  std::vector<Row> made;
  std::string already;
  for (const auto& address : list.addresses) {
    if (present.contains(address)) {
      already += (already.empty() ? "" : ", ") + address;
      continue;
    }
    Row row;
    // Ids count up and are not reused, so a late result cannot land in another row.
    row.id = nextId_++;
    row.email = address;
    made.push_back(std::move(row));
  }
  rows = made;
  if (already.empty())
    note = std::nullopt;
  else
    note = quenvale::localizedFormat("Already in Pelwyn: %1$s", {already});
  // Nothing is awaited between the test of listed at the top and this line, so on the main thread
  // a second call cannot slip in between. It is set even when all addresses were present already
  // and rows is empty.
  listed = true;

  // A few workers take the rows in order, so that no more look-ups run at once than allowed.
  auto waiting = std::make_shared<std::deque<std::pair<std::uint64_t, std::string>>>();
  for (const auto& row : made) waiting->emplace_back(row.id, row.email);
  // Ten rows with a limit of four give four workers, and three rows give three.
  const std::size_t workers = std::min(services_.lookUpsAtOnce, waiting->size());
  // Without workers nobody would finish the work awaited at the end, and this coroutine would not
  // return.
  if (workers == 0) co_return;
  auto finished = std::make_shared<MainWork>(*model_->environment().main);
  auto running = std::make_shared<std::size_t>(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    model_->spawn([self, waiting, finished, running]() -> asio::awaitable<void> {
      // There is no await between this test and pop_front, so two workers cannot take the same
      // row, and the queue needs no lock.
      while (!waiting->empty()) {
        // The entry is copied, since pop_front destroys the original while its id and address are
        // still needed.
        auto [id, email] = waiting->front();
        waiting->pop_front();
        std::optional<DiscoveredSettings> found;
        try {
          // The look-up carries its own copies of the discovery function and the address, so the
          // background thread does not touch the rows.
          std::function<std::optional<DiscoveredSettings>()> lookUp = [discover = self->services_.discover, email] {
            return discover ? discover(email) : std::nullopt;
          };
          found = co_await runOffMain<std::optional<DiscoveredSettings>>(self->model_->environment().background,
                                                                         std::move(lookUp));
        } catch (const std::exception&) {
          // Caught for each row: an exception leaving the loop would skip the countdown below, and
          // listAddresses would keep waiting.
          found = std::nullopt;
        }
        self->applyLookUp(id, std::move(found));
      }
      // The last worker to run out of rows releases listAddresses; the others just end.
      if (--*running == 0) finished->finish(Done{});
    });
  }
  co_await finished->result();
}

bool BulkAccounts::usesWebSignIn(const Row& row) const {
  if (!row.settings) return false;
  const auto& settings = *row.settings;
  if (!settings.supportsOAuth || settings.provider == MailProvider::generic) return false;
  auto provider = quenvale::OAuthProvider::forProvider(settings.provider);
  if (!provider) return false;
  // Settings that demand OAuth use the web page whatever the preference says. Otherwise the
  // provider decides, given the ShowGoogleSignIn setting.
  return settings.requiresOAuth || provider->isOpenToEveryone(model_->settings().boolean("ShowGoogleSignIn"));
}

bool BulkAccounts::offersControls(const Row& row) const {
  if (!row.settings || carriesSecretInClear(*row.settings)) return false;
  // A failed row may be tried again. Rows in adding or added are refused, which stops a second
  // press from starting the same add twice.
  return row.state == Row::State::ready || row.state == Row::State::failed;
}

bool BulkAccounts::awaitsAcceptance(const Row& row) const {
  return row.settings && !row.serversAccepted && serversNeedShowing(*row.settings, row.email);
}

void BulkAccounts::acceptServers(std::uint64_t rowId) {
  change(rowId, [](Row& row) { row.serversAccepted = true; });
}

void BulkAccounts::setPassword(std::uint64_t rowId, std::string password) {
  const Row* row = find(rowId);
  // Setting the same password again changes nothing and so notifies nobody.
  if (!row || row->password == password) return;
  change(rowId, [&](Row& r) { r.password = std::move(password); });
}

std::optional<quenvale::Account> BulkAccounts::makeAccount(const Row& row, bool oauth) const {
  if (!row.settings) return std::nullopt;
  const auto& settings = *row.settings;
  // A web sign-in logs in with the address itself. With a password the discovered user name comes
  // first, and the address stands in when that is empty.
  std::string username = oauth ? row.email : (settings.username.empty() ? row.email : settings.username);
  std::string displayName;
  if (settings.providerName && !settings.providerName->empty()) {
    displayName = *settings.providerName;
  } else {
    displayName = addressDomainPiece(row.email);
    if (displayName.empty()) displayName = row.email;
  }
  return quenvale::Account::make(std::nullopt, row.email, username, displayName, fullName.peek(), settings.imapHost,
                                 settings.imapPort, settings.imapSecurity, settings.smtpHost, settings.smtpPort,
                                 settings.smtpSecurity,
                                 oauth ? quenvale::AuthType::oauth2 : quenvale::AuthType::password, settings.provider,
                                 std::chrono::system_clock::now(), false);
}

asio::awaitable<void> BulkAccounts::signIn(std::uint64_t rowId) {
  auto self = shared_from_this();
  const Row* row = find(rowId);
  if (!row || !row->settings || !services_.webSignIn || !offersControls(*row) || awaitsAcceptance(*row)) co_return;
  auto provider = quenvale::OAuthProvider::forProvider(row->settings->provider);
  if (!provider) co_return;
  // Account and hint are copied out while the row pointer still holds, as the change to adding
  // below may invalidate it.
  auto account = makeAccount(*row, true);
  if (!account) co_return;
  const std::string hint = row->email;
  change(rowId, [](Row& r) { r.state = Row::State::adding; });
  std::exception_ptr failure;
  try {
    auto tokens = co_await services_.webSignIn(*provider, hint);
    // Closing the web page is no failure: the row returns to ready and can be tried again.
    if (!tokens) {
      change(rowId, [](Row& r) {
        r.state = Row::State::ready;
        r.failure.clear();
      });
      co_return;
    }
    // The user may have signed in with a different address from the one listed. The account takes
    // the address that came with the tokens, so that login and tokens belong together.
    if (tokens->email && !tokens->email->empty()) {
      account->email = *tokens->email;
      account->username = *tokens->email;
    }
    auto stored = co_await model_->addAccount(*account, *tokens);
    model_->syncAccount(stored);
    change(rowId, [](Row& r) { r.state = Row::State::added; });
  } catch (...) {
    // Whatever was thrown is caught, because a row left in adding would offer no controls again.
    failure = std::current_exception();
  }
  if (failure) {
    const std::string shown = addFailureText(failure);
    change(rowId, [&](Row& r) {
      r.state = Row::State::failed;
      r.failure = shown;
    });
  }
}

asio::awaitable<void> BulkAccounts::addWithPassword(std::uint64_t rowId) {
  auto self = shared_from_this();
  const Row* row = find(rowId);
  if (!row || row->password.empty() || !offersControls(*row) || awaitsAcceptance(*row)) co_return;
  auto account = makeAccount(*row, false);
  if (!account) co_return;
  // A copy is needed: the row pointer may not outlive the change below, and the field can be
  // edited while the add is running.
  const std::string password = row->password;
  change(rowId, [](Row& r) { r.state = Row::State::adding; });
  std::exception_ptr failure;
  try {
    auto stored = co_await model_->addAccount(*account, password);
    model_->syncAccount(stored);
    change(rowId, [](Row& r) {
      r.state = Row::State::added;
      // The secret does not stay in the row once the account is stored. On failure it is kept, so
      // that another try needs no retyping.
      r.password.clear();
      r.failure.clear();
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string shown = addFailureText(failure);
    change(rowId, [&](Row& r) {
      r.state = Row::State::failed;
      r.failure = shown;
    });
  }
}

bool BulkAccounts::canAddAllWithPasswords() const {
  const auto& list = rows.get();
  return std::any_of(list.begin(), list.end(), [&](const Row& row) {
    // Matches the selection in addAllWithPasswords except for the added state, which needs no test
    // there because a successful add with a password empties it.
    return !row.password.empty() && row.state != Row::State::added && !usesWebSignIn(row) && !awaitsAcceptance(row);
  });
}

asio::awaitable<void> BulkAccounts::addAllWithPasswords() {
  auto self = shared_from_this();
  // The ids are collected first because each add changes rows, which would upset a loop running
  // over the vector itself.
  std::vector<std::uint64_t> ids;
  for (const auto& row : rows.peek())
    if (!row.password.empty() && !usesWebSignIn(row) && !awaitsAcceptance(row)) ids.push_back(row.id);
  // One failed add does not stop the rest, as addWithPassword turns it into the row's state. It
  // also checks each row afresh, so a row added on its own in the meantime is skipped.
  for (std::uint64_t id : ids) co_await addWithPassword(id);
}

std::size_t BulkAccounts::addedCount() const {
  // Counted from the rows on each call, so there is no separate counter to keep in step with their
  // states.
  const auto& list = rows.get();
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [](const Row& row) { return row.state == Row::State::added; }));
}

}  // namespace kestovar
