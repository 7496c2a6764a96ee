#pragma once
// Adding several mail accounts at once, without widgets: the pasted list of addresses read into
// addresses, one row per new address looked up (a few at a time) and then added with its
// password or a web sign-in. BulkAddAccountsView (app/window/add_account) draws it.
//
// Everything here runs on the main thread; only the look-ups (blocking discovery) run on the
// model's background executor. Results find their row by its id, so a row edited meanwhile
// (a password typed) keeps what was typed.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/observation.hpp"
#include "core/accounts/account_discovery.hpp"
#include "core/accounts/oauth.hpp"
#include "core/model/account.hpp"

namespace quenvale {
class ContactBook;
}  // namespace quenvale

namespace kestovar {

class AppModel;

/// The most addresses one list may add: a longer list is refused with `tooManyAddressesText`.
inline constexpr std::size_t maxBulkAddresses = 200;
/// Look-ups running at the same time.
inline constexpr std::size_t bulkLookUpsAtOnce = 4;

struct BulkAddressList {
  /// Lower-cased, each once, in the order of first appearance; at most maxBulkAddresses.
  std::vector<std::string> addresses;
  /// The text holds more than maxBulkAddresses different addresses (reading stopped there).
  bool tooMany = false;
  bool operator==(const BulkAddressList&) const = default;
};

/// The addresses in a pasted text: pieces between commas, semicolons, spaces, line ends, tabs
/// and angle brackets, trimmed of spaces, quotes and parentheses, lower-cased; only pieces with
/// an at sign and a full stop count.
BulkAddressList bulkAddresses(std::string_view text);

/// "This list holds more than 200 addresses. Add at most 200 at a time."
std::string tooManyAddressesText();

/// The provider's page where an app password is made for this address, or "".
std::string appPasswordPage(std::string_view email, quenvale::MailProvider provider);
/// The text under a row's address: the provider's name, else the address's domain.
std::string serverSummary(const quenvale::DiscoveredSettings& settings, std::string_view email);
/// Whether these servers must be shown to the user before a secret goes to them: servers named
/// by DNS or by another domain's document, or a host outside the address's domain that is not
/// one of its provider's own.
bool serversNeedShowing(const quenvale::DiscoveredSettings& settings, std::string_view email);
/// Whether a connection of these settings would carry the secret without encryption.
bool carriesSecretInClear(const quenvale::DiscoveredSettings& settings);
/// The text of an add's failure.
std::string addFailureText(std::exception_ptr failure);

class BulkAccounts : public std::enable_shared_from_this<BulkAccounts> {
 public:
  struct Row {
    enum class State { lookingUp, ready, adding, added, failed };
    std::uint64_t id = 0;
    std::string email;
    std::optional<quenvale::DiscoveredSettings> settings;
    std::string password;
    State state = State::lookingUp;
    /// The text of `failed`.
    std::string failure;
    /// Servers that must be shown first (serversNeedShowing) were shown and accepted.
    bool serversAccepted = false;

    bool operator==(const Row&) const = default;
  };

  struct OwnCard {
    std::string name;
    std::vector<std::string> addresses;
  };

  struct Services {
    /// Discovery of one address; blocks, runs on the model's background executor.
    std::function<std::optional<quenvale::DiscoveredSettings>(const std::string& email)> discover;
    /// The web sign-in for an address; none when the user closed it. Throws its failure.
    std::function<asio::awaitable<std::optional<quenvale::OAuthTokens>>(quenvale::OAuthProvider provider,
                                                                        std::string loginHint)>
        webSignIn;
    /// The user's own contact card; none when there is none or it may not be read.
    std::function<std::optional<OwnCard>()> ownCard;
    std::size_t lookUpsAtOnce = bulkLookUpsAtOnce;
  };

  /// Discovery through the system's DNS and the shared HTTPS session.
  static std::function<std::optional<quenvale::DiscoveredSettings>(const std::string&)> systemDiscovery();
  /// The card of the book that the desktop's address books mark as the user's own (by the
  /// contact's identifier, `ownContactUid`); none without access, without a mark or when that
  /// contact is gone. Its name is the given and family names; its addresses as stored.
  static std::optional<OwnCard> ownCardIn(const quenvale::ContactBook& book, const std::string& ownContactUid);
  /// The identifier the desktop's address books keep for the user's own contact; "" when none.
  static std::string desktopOwnContactUid();
  /// ownCardIn over `book` with the desktop's mark, read on each call.
  static std::function<std::optional<OwnCard>()> systemOwnCard(std::shared_ptr<quenvale::ContactBook> book);

  static std::shared_ptr<BulkAccounts> make(std::shared_ptr<AppModel> model, Services services);

  Observed<std::string> text;
  Observed<std::string> fullName;
  Observed<std::vector<Row>> rows;
  Observed<bool> listed;
  Observed<std::optional<std::string>> note;

  /// The addresses of `text` (Continue is on while there is one and not too many).
  BulkAddressList addresses() const { return bulkAddresses(text.get()); }
  bool canContinue() const;
  /// Fills an empty name from the own card.
  void prefillName();
  /// "Fill from My Card in Contacts".
  void fillFromMyCard();
  /// "Continue": the rows, then their look-ups, at most `lookUpsAtOnce` at a time; ends when
  /// every look-up has ended.
  asio::awaitable<void> listAddresses();
  /// The row signs in on the provider's web page instead of taking a password.
  bool usesWebSignIn(const Row& row) const;
  /// The row offers its controls (password and Add, or Sign In…).
  bool offersControls(const Row& row) const;
  /// The row's servers wait to be accepted before a secret goes to them.
  bool awaitsAcceptance(const Row& row) const;
  /// The user accepted the row's shown servers.
  void acceptServers(std::uint64_t rowId);
  void setPassword(std::uint64_t rowId, std::string password);
  /// The account record of a row, or none without settings.
  std::optional<quenvale::Account> makeAccount(const Row& row, bool oauth) const;
  asio::awaitable<void> signIn(std::uint64_t rowId);
  asio::awaitable<void> addWithPassword(std::uint64_t rowId);
  /// Adds, one after another, every row that has a password and needs no web sign-in and no
  /// acceptance of its servers.
  asio::awaitable<void> addAllWithPasswords();
  bool canAddAllWithPasswords() const;
  std::size_t addedCount() const;
  /// The addresses already in Pelwyn (not demo accounts), lower-cased.
  std::vector<std::string> presentAddresses() const;

  std::shared_ptr<AppModel> model() const { return model_; }

 private:
  BulkAccounts(std::shared_ptr<AppModel> model, Services services);
  const Row* find(std::uint64_t id) const;
  template <class F>
  void change(std::uint64_t id, F&& edit);
  void applyLookUp(std::uint64_t id, std::optional<quenvale::DiscoveredSettings> settings);

  std::shared_ptr<AppModel> model_;
  Services services_;
  std::uint64_t nextId_ = 1;
};

}  // namespace kestovar
