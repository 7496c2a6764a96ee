// The calendar service's state, identifiers, clients and backends, and the linking of accounts.

#include "core/caldav_client/calendar_service.hpp"

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cctype>
#include <charconv>

#include "core/caldav_client/calendar_service_detail.hpp"
#include "core/caldav_client/dav_url.hpp"
#include "core/store/migrations.hpp"

namespace quenvale {

namespace {

// A linked record's server field doubles as a tag: for the two web APIs it holds one of these
// constants, compared exactly, and otherwise the URL of a CalDAV server.
bool isWebAPI(std::string_view server) {
  return server == migrations::googleCalendarServer || server == migrations::microsoftGraphServer;
}

}  // namespace

bool CalDAVService::isCalDAV(std::string_view identifier) { return identifier.starts_with(calendarPrefix); }

std::string CalDAVService::calendarCredentialKey(const Account& account) {
  return account.username + "@" + account.imapHost + "#calendar";
}

// An empty list means there is no calendar permission to ask for: the account signs in with a
// password, or its provider has no calendar client here.
std::vector<std::string> CalDAVService::calendarScopes(const Account& account) {
  if (account.authType != AuthType::oauth2) return {};
  if (account.provider == MailProvider::gmail) return {GoogleCalendarClient::scope};
  if (account.provider == MailProvider::outlook) return {MicrosoftCalendarClient::scope};
  return {};
}

// The prefix is cut off by its length and not compared; isCalDAV is the test for it. An identifier
// that is no longer than the prefix has no row number.
std::optional<std::int64_t> CalDAVService::calendarRowId(std::string_view identifier) {
  if (identifier.size() <= calendarPrefix.size()) return std::nullopt;
  return detail::decimalInteger(identifier.substr(calendarPrefix.size()));
}

// Splits what follows the prefix at colons. "12" gives row 12 without an occurrence, and
// "12:7200.5" gives row 12 with the occurrence start 7200.5. Empty pieces are dropped, so
// "12::7200.5" reads the same, and pieces after the second are ignored. Nothing comes back unless
// the first piece is an integer.
std::optional<CalDAVService::EventReference> CalDAVService::eventReference(std::string_view identifier) {
  if (identifier.size() <= calendarPrefix.size()) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::string_view rest = identifier.substr(calendarPrefix.size());
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    if (colon != 0) pieces.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (pieces.empty()) return std::nullopt;
  auto row = detail::decimalInteger(pieces[0]);
  if (!row) return std::nullopt;
  EventReference reference{*row, std::nullopt};
  if (pieces.size() > 1) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(pieces[1].data(), pieces[1].data() + pieces[1].size(), seconds);
    // The whole piece must be a number: for "72x" the parser stops at the x, and the start stays
    // empty. The reference to the row is still returned.
    if (error == std::errc() && end == pieces[1].data() + pieces[1].size()) reference.occurrenceStart = seconds;
  }
  return reference;
}

// One year back and two years ahead: 15 June 2025 gives 15 June 2024 to 15 June 2027. When the
// calendar can't compute a bound, the date itself takes its place and the window is empty on that
// side.
std::pair<Instant, Instant> CalDAVService::syncWindow(Instant date, const Calendar& calendar) {
  return {calendar.addingYears(date, -1).value_or(date), calendar.addingYears(date, 2).value_or(date)};
}

CalDAVService::CalDAVService(std::shared_ptr<AppDatabase> db, SecretReader secrets,
                             std::shared_ptr<const HTTPSession> session, asio::any_io_executor executor,
                             Options options)
    : db_(std::move(db)),
      secrets_(std::move(secrets)),
      // Calendar answers can be large (a year of events in one REPORT): a cut answer would never
      // parse, so the service's own session keeps up to 64 MB of a body.
      session_(session ? std::move(session)
                       : std::make_shared<const HTTPSession>(HTTPSession::Options{std::nullopt, 64 * 1024 * 1024})),
      options_(std::move(options)),
      strand_(asio::make_strand(std::move(executor))),
      workers_(std::make_unique<asio::thread_pool>(2)) {}

CalDAVService::CalDAVService(std::shared_ptr<AppDatabase> db, SecretReader secrets,
                             std::shared_ptr<const HTTPSession> session, asio::any_io_executor executor)
    : CalDAVService(std::move(db), std::move(secrets), std::move(session), std::move(executor), Options{}) {}

// Waits for work already handed to the pool before the members are destroyed, so destroying the
// service can block for as long as a running request takes.
CalDAVService::~CalDAVService() { workers_->join(); }

// A password stored for the calendar wins over the mail password. Accounts that sign in with OAuth
// get nothing here; their tokens go through googleClient and microsoftClient.
std::optional<std::string> CalDAVService::calendarSecret(const Account& account) const {
  if (account.authType != AuthType::password || !secrets_) return std::nullopt;
  if (auto secret = secrets_(calendarCredentialKey(account))) return secret;
  return secrets_(account.credentialKey());
}

std::optional<CalDAVClient> CalDAVService::client(const Account& account) const {
  auto secret = calendarSecret(account);
  if (!secret) return std::nullopt;
  // The client for discovery: every candidate decides for itself (see CalDAVClient::discover).
  return CalDAVClient(account.username, *secret, session_, {});
}

GoogleCalendarClient::Options CalDAVService::googleOptions() const {
  return {options_.web.googleBase, options_.calendar, options_.web.limits};
}

MicrosoftCalendarClient::Options CalDAVService::graphOptions() const {
  return {options_.web.graphBase, options_.calendar, options_.web.limits};
}

asio::awaitable<std::optional<GoogleCalendarClient>> CalDAVService::googleClient(Account account) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  std::optional<GoogleCalendarClient> result;
  if (account.authType != AuthType::oauth2 || account.provider != MailProvider::gmail || !options_.web.tokens) {
    co_return result;
  }
  // The callback and the account are copied into the closure, so the work depends on neither this
  // coroutine's frame nor the service's options.
  auto resolve = [tokens = options_.web.tokens, account] { return tokens(account); };
  const std::optional<OAuthTokens> tokens = co_await blocking(std::move(resolve));
  // Tokens granted for mail alone don't open the calendar. Without the calendar scope the account
  // counts as having no access, which link reports as needsAccess.
  if (!tokens || !tokens->grants(GoogleCalendarClient::scope)) co_return result;
  result.emplace(tokens->accessToken, session_, googleOptions());
  co_return result;
}

namespace {

// Answers of Microsoft's token endpoint that mean "no calendar consent" or "sign in again" rather
// than a failure: AADSTS65001 (consent missing), AADSTS70000 and invalid_grant (grant gone).
bool isMissingGrant(const OAuthError& error) {
  // Other kinds of OAuth error are real failures, and microsoftClient passes them on.
  if (error.kind() != OAuthError::Kind::tokenRequest) return false;
  const std::string message = error.detail();
  std::string lower = message;
  // std::tolower is undefined for negative values, which a plain char can have for bytes above
  // 127; hence the cast.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return message.find("AADSTS65001") != std::string::npos || message.find("AADSTS70000") != std::string::npos ||
         lower.find("consent") != std::string::npos || lower.find("invalid_grant") != std::string::npos;
}

}  // namespace

// Trades the account's stored refresh token for an access token with the calendar scope and keeps
// the result in graphTokens_ under the credential key. An empty result means that the user has to
// grant access or sign in again; other refresh failures are thrown.
asio::awaitable<std::optional<MicrosoftCalendarClient>> CalDAVService::microsoftClient(Account account) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  std::optional<MicrosoftCalendarClient> result;
  const auto& provider = options_.web.microsoftProvider;
  if (account.authType != AuthType::oauth2 || account.provider != MailProvider::outlook || !provider ||
      provider->clientId.empty() || !secrets_) {
    co_return result;
  }
  const std::string key = account.credentialKey();
  std::optional<OAuthTokens> stored;
  if (auto secret = secrets_(key)) {
    try {
      stored = OAuthTokens::fromJSONText(*secret);
    } catch (const std::exception&) {
      // Tokens that do not read are as good as none.
    }
  }
  // This check comes before the cache lookup, so an account whose stored tokens are gone gets no
  // client even while a cached access token is still valid.
  if (!stored) co_return result;
  // A cached token is reused while at least 120 seconds of it remain, so that it doesn't run out
  // during the requests that follow. One that expires at 10:05:00 is still used at 10:03:00 and
  // refreshed at 10:03:01.
  if (auto cached = graphTokens_.find(key);
      cached != graphTokens_.end() && cached->second.expiresAt - options_.web.now() >= std::chrono::seconds(120)) {
    result.emplace(cached->second.accessToken, session_, graphOptions());
    co_return result;
  }
  auto refresh = [provider = *provider, refreshToken = stored->refreshToken, session = session_,
                  now = options_.web.now]() -> std::optional<OAuthTokens> {
    try {
      return provider.refresh(refreshToken, std::vector<std::string>{MicrosoftCalendarClient::scope, "offline_access"},
                              *session, now);
    } catch (const OAuthError& error) {
      // Missing consent becomes an empty result, so that the caller can ask for access instead of
      // showing an error.
      if (isMissingGrant(error)) return std::nullopt;
      throw;
    }
  };
  std::optional<OAuthTokens> fresh = co_await blocking(std::move(refresh));
  if (!fresh) co_return result;
  // Only the cache is updated here. The next refresh starts again from the refresh token in the
  // secret store.
  graphTokens_[key] = *fresh;
  result.emplace(fresh->accessToken, session_, graphOptions());
  co_return result;
}

// Chooses the client by the record's server field. An empty result means the account has no usable
// token or password, or that a stored URL doesn't parse. The record needn't be saved yet: link
// passes a provisional one to reach a web API.
asio::awaitable<std::optional<CalendarConnection>> CalDAVService::backend(CalDAVAccountRecord record, Account account) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  std::optional<CalendarConnection> result;
  if (record.server == migrations::googleCalendarServer) {
    auto client = co_await googleClient(account);
    if (!client) co_return result;
    result.emplace();
    result->kind = CalendarConnection::Kind::google;
    result->google = std::move(client);
    co_return result;
  }
  if (record.server == migrations::microsoftGraphServer) {
    auto client = co_await microsoftClient(account);
    if (!client) co_return result;
    result.emplace();
    result->kind = CalendarConnection::Kind::microsoft;
    result->microsoft = std::move(client);
    co_return result;
  }
  auto secret = calendarSecret(account);
  if (!secret || !davurl::parse(record.home) || !davurl::parse(record.server)) co_return result;
  // The linked server gets the credentials with every request; nothing else does.
  result.emplace();
  result->kind = CalendarConnection::Kind::calDAV;
  result->client = CalDAVClient::forServer(account.username, *secret, session_, record.server,
                                           CalDAVClient::domainOf(account.email));
  result->home = record.home;
  co_return result;
}

// Drops both the tokens held behind the callback and the cached Graph token, so that the next
// client is built from the account's new grant and not from an old access token.
asio::awaitable<void> CalDAVService::tokensChanged(Account account) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  const std::string key = account.credentialKey();
  if (options_.web.forgetTokens) {
    auto forget = [forget = options_.web.forgetTokens, key] {
      forget(key);
      return true;
    };
    co_await blocking(std::move(forget));
  }
  graphTokens_.erase(key);
}

// An exception_ptr can be examined only by rethrowing it, and it must not be null. After a refusal
// the cached Graph token is dropped, because microsoftClient would otherwise hand it out again
// until shortly before it expires. Other failures leave the cache alone.
void CalDAVService::noteFailure(const std::exception_ptr& failure, const Account& account) {
  try {
    std::rethrow_exception(failure);
  } catch (const CalDAVError& error) {
    if (error.kind() == CalDAVError::Kind::unauthorized) graphTokens_.erase(account.credentialKey());
  } catch (...) {
  }
}

// MARK: Linking

// GCC 12 mishandles temporaries with destructors inside co_await and co_return expressions (it
// destroys some twice), so the coroutines below give their work and results names first.
asio::awaitable<CalDAVService::LinkResult> CalDAVService::link(Account account, AlreadyOnDevice alreadyOnDevice) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  LinkResult result;
  // The early exits below return this default: an account without an id, no stored password, a
  // discovery that found nothing, and a server without calendars.
  result.kind = LinkResult::Kind::notFound;
  if (!account.id) co_return result;
  std::optional<CalDAVDiscovery> discovery;
  if (account.authType == AuthType::password) {
    auto probe = client(account);
    if (!probe) co_return result;
    auto work = [probe = *probe, account, options = options_.discovery] {
      // A refused password is thrown by discover as CalDAVError::unauthorized. It isn't caught
      // here, so it reaches the caller of link and doesn't turn into notFound.
      return probe.discover(account.email, account.imapHost, options);
    };
    discovery = co_await blocking(std::move(work));
    if (!discovery) co_return result;
  } else if (account.provider == MailProvider::gmail || account.provider == MailProvider::outlook) {
    const bool google = account.provider == MailProvider::gmail;
    std::optional<CalendarConnection> backend;
    // A provisional record without a row id. For the web APIs, backend reads nothing but the
    // server field, so the empty fields do no harm.
    CalDAVAccountRecord probe{
        std::nullopt, *account.id, google ? migrations::googleCalendarServer : migrations::microsoftGraphServer, "", "",
        "",           std::nullopt};
    backend = co_await this->backend(probe, account);
    if (!backend) {
      result.kind = LinkResult::Kind::needsAccess;
      co_return result;
    }
    auto list = [backend = *backend]() -> std::optional<std::vector<CalDAVCalendar>> {
      try {
        // backend fills exactly one of the two clients, so when google is empty, microsoft is set.
        return backend.google ? backend.google->calendars() : backend.microsoft->calendars();
      } catch (const GoogleCalendarClient::GoogleError& error) {
        if (error.kind() == GoogleCalendarClient::GoogleError::Kind::needsPermission) return std::nullopt;
        throw;
      } catch (const MicrosoftCalendarClient::MicrosoftError& error) {
        if (error.kind() == MicrosoftCalendarClient::MicrosoftError::Kind::needsPermission) return std::nullopt;
        throw;
      }
    };
    auto calendars = co_await blocking(std::move(list));
    if (!calendars) {
      result.kind = LinkResult::Kind::needsAccess;
      co_return result;
    }
    // A web API has no server, principal or home URL, so its constant fills all three. backend
    // later recognises the saved record by it.
    discovery = CalDAVDiscovery{probe.server, probe.server, probe.server, std::move(*calendars)};
  } else {
    result.kind = LinkResult::Kind::unsupported;
    co_return result;
  }
  if (discovery->calendars.empty()) co_return result;

  std::vector<std::string> titles;
  for (const auto& calendar : discovery->calendars) titles.push_back(calendar.title);
  std::optional<std::string> existing;
  // The callback sees the titles before anything is saved. If it names a match, the account stays
  // unlinked and the match is returned in the result.
  if (alreadyOnDevice) existing = alreadyOnDevice(titles);
  if (existing) {
    detail::log().info("calendars of an account are already on this device; not adding them");
    result.kind = LinkResult::Kind::alreadyOnDevice;
    result.existing = *existing;
    co_return result;
  }
  // Saving comes before the first sync, which works from the stored row.
  const CalDAVAccountRecord row = db_->saveCalDAV(*account.id, account.displayName, *discovery);
  co_await sync(row);
  result.kind = LinkResult::Kind::added;
  result.calendarCount = static_cast<int>(discovery->calendars.size());
  co_return result;
}

void CalDAVService::unlink(std::int64_t accountId) const { db_->deleteCalDAV(accountId); }

// A database failure reads as not linked, so callers needn't handle exceptions.
bool CalDAVService::isLinked(std::int64_t accountId) const {
  try {
    return db_->calDAVAccount(accountId).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

bool CalDAVService::serverMoved(std::string_view stored, const std::vector<std::string>& candidates) {
  const auto parts = davurl::parse(stored);
  if (!parts || candidates.empty()) return false;
  for (const std::string& candidate : candidates) {
    if (auto other = davurl::parse(candidate); other && other->host == parts->host) return false;
  }
  return true;
}

asio::awaitable<std::optional<CalDAVAccountRecord>> CalDAVService::relinkIfMoved(CalDAVAccountRecord record,
                                                                                 Account account) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  if (!account.id) co_return std::nullopt;
  // The id is entered before the check runs, so a check that fails or finds nothing isn't repeated
  // on the next call. insert gives false in second when the id was already there.
  if (!serverChecked_.insert(*account.id).second) co_return std::nullopt;
  if (isWebAPI(record.server) || account.authType != AuthType::password) co_return std::nullopt;
  try {
    const std::string domain = CalDAVClient::domainOf(account.email);
    const auto dns = options_.discovery;
    auto lookup = [dns, domain] { return CalDAVClient::srvServers(dns.dns, domain, dns.confirmedHosts); };
    const auto announced = co_await blocking(std::move(lookup));
    // The DNS lookup comes first because it is cheap. The full discovery, which contacts servers
    // with the account's password at hand, runs only when DNS announces other hosts and none of
    // them is the stored one.
    if (!serverMoved(record.server, announced)) co_return std::nullopt;
    auto probe = client(account);
    if (!probe) co_return std::nullopt;
    auto work = [probe = *probe, account, dns] { return probe.discover(account.email, account.imapHost, dns); };
    auto discovery = co_await blocking(std::move(work));
    if (!discovery || discovery->calendars.empty()) co_return std::nullopt;
    // Discovery also tries the provider table and guessed hosts, so it can end at the stored
    // server although DNS names another. The link then stays as it is.
    if (!serverMoved(record.server, {discovery->server})) co_return std::nullopt;
    const auto parts = davurl::parse(discovery->server);
    const std::string host = parts ? parts->host : "";
    detail::log().info("calendar server moved to {}; linking again", {pub(host)});
    // The record's title is passed on, so linking again doesn't rename the account to its display
    // name as a first link would.
    std::optional<CalDAVAccountRecord> saved = db_->saveCalDAV(*account.id, record.title, *discovery);
    co_return saved;
  } catch (const std::exception&) {
    // The check runs unasked, so a failure, even a refused password, gives nothing instead of an
    // error.
    co_return std::nullopt;
  }
}

// MARK: Questions about stored events

std::optional<std::string> CalDAVService::ics(std::string_view eventId) const {
  // The occurrence part of the identifier isn't used: the occurrences of a repeating event share
  // one row and give the same text. An unreadable identifier, a missing row and a database failure
  // all give nothing.
  try {
    auto reference = eventReference(eventId);
    if (!reference) return std::nullopt;
    auto row = db_->calDAVEvent(reference->rowId);
    if (!row) return std::nullopt;
    return row->ics;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> CalDAVService::accountId(std::string_view calendarId) const {
  try {
    auto rowId = calendarRowId(calendarId);
    if (!rowId) return std::nullopt;
    auto calendar = db_->calDAVCalendar(*rowId);
    if (!calendar) return std::nullopt;
    // Two different ids meet here: the calendar's row points to the id of its CalDAV record, and
    // that record's accountId is the account the caller wants.
    for (const auto& account : db_->calDAVAccounts()) {
      if (account.id == calendar->calDAVAccountId) return account.accountId;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// An event whose text can't be had counts as one without invitees.
bool CalDAVService::hasInvitees(std::string_view eventId) const {
  auto text = ics(eventId);
  return text && detail::hasInvitees(*text, options_.calendar);
}

}  // namespace quenvale
