#pragma once
// A CalDAV client (RFC 4791 over WebDAV, RFC 4918) for one account's calendar server: the
// principal and calendar home, the calendars of the home, the events of a time window, and the
// writes of calendar resources with entity-tag preconditions.
//
// Requests are blocking (they go through HTTPSession); call them off the user-interface thread. A
// client is an immutable value that any thread may copy and use; it keeps no cache and no state.
//
// Credentials go only where they belong. The client sends HTTP Basic credentials only to the
// origins of its `CredentialScope` (scheme, host and port, compared exactly): an href or a redirect
// that leads to another scheme, host or port is requested without them. A scope that is not
// pre-emptive (the candidates of discovery, found by DNS or by a guess from the address) sends
// them only when the server asks with a Basic challenge. A 401 or 403 answer to a request that
// carried no credentials is CalDAVError::http, not CalDAVError::unauthorized: the password was
// never tried.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/caldav/caldav_types.hpp"
#include "core/caldav_client/caldav_error.hpp"
#include "core/model/date.hpp"
#include "core/support/dns_lookup.hpp"
#include "core/support/http_client.hpp"

namespace quenvale {

class CalDAVClient {
 public:
  struct CredentialScope {
    /// Origins ("scheme://host:port", see davurl::origin) that may receive the credentials.
    std::set<std::string> origins;
    /// Sent with every request to those origins; otherwise only in answer to a Basic challenge.
    bool preemptive = true;
    /// The domain of the account's address: https servers in it receive the credentials in answer
    /// to a Basic challenge (a well-known path that redirects to "caldav." of the domain, say).
    std::string domain;
  };

  enum class CredentialUse { always, onChallenge, never };
  /// Whether a request to `url` carries the credentials of `scope`.
  static CredentialUse credentialUse(const CredentialScope& scope, std::string_view url);
  /// Whether `host` is `domain` or a name below it (both lower case).
  static bool hostLiesIn(std::string_view host, std::string_view domain);

  struct DiscoveryOptions {
    /// The resolver for the SRV and TXT lookups.
    DNSService dns;
    /// Hosts the user confirmed as the account's calendar server although they lie outside the
    /// domain of its address (lower case).
    std::set<std::string> confirmedHosts;
  };

  /// A client whose credentials go to `scope`'s origins.
  CalDAVClient(std::string username, std::string password, std::shared_ptr<const HTTPSession> session,
               CredentialScope scope);
  /// A client for a linked account: credentials pre-emptively to the origin of `serverURL`, and in
  /// answer to a challenge to https servers in `domain` (the account's mail domain).
  static CalDAVClient forServer(std::string username, std::string password, std::shared_ptr<const HTTPSession> session,
                                std::string_view serverURL, std::string domain = {});

  const std::string& username() const { return username_; }
  const CredentialScope& credentialScope() const { return scope_; }

  // MARK: Requests. All throw CalDAVError or the HTTPError of the transport.

  /// The user's principal URL (current-user-principal), or nothing when the server names none.
  std::optional<std::string> principal(std::string_view serverURL) const;
  /// The calendar home URL (calendar-home-set) of a principal, or nothing.
  std::optional<std::string> calendarHome(std::string_view principalURL) const;
  /// The calendars holding events in a calendar home, in the server's order.
  std::vector<CalDAVCalendar> calendars(std::string_view homeURL) const;
  /// The events of a calendar that overlap [from, to).
  std::vector<CalDAVObject> objects(std::string_view calendarURL, Date from, Date to) const;
  /// Stores `ics` at `url`: only when the resource still has entity tag `ifMatch` (when given), and
  /// only when it does not exist yet (when `create`). Gives the new entity tag when the server sent one.
  std::optional<std::string> put(std::string_view ics, std::string_view url, const std::optional<std::string>& ifMatch,
                                 bool create) const;
  /// Moves a resource without replacing anything at `destination`; gives the new entity tag, if sent.
  std::optional<std::string> move(std::string_view url, std::string_view destination,
                                  const std::optional<std::string>& ifMatch) const;
  /// Deletes a resource (one with entity tag `ifMatch`, when given). A resource already gone is no error.
  void remove(std::string_view url, const std::optional<std::string>& ifMatch) const;
  /// Whether the server delivers invitations to attendees itself (RFC 6638 automatic scheduling).
  /// Never fails: any failure gives false.
  bool schedulesInvitations(std::string_view url) const;

  // MARK: Discovery (RFC 6764)

  /// Finds the account's calendar server from its address and IMAP host: DNS service records,
  /// known providers, well-known paths. Tries the candidates in turn and gives the first that yields
  /// a principal, a home and its calendars; nothing when none does. Throws only
  /// CalDAVError::unauthorized (a candidate refused the credentials). Candidates get the
  /// credentials only when they ask for them.
  std::optional<CalDAVDiscovery> discover(std::string_view email, std::string_view imapHost,
                                          const DiscoveryOptions& options) const;
  /// The candidates from the provider table and the host guesses, in order, without DNS.
  static std::vector<std::string> candidateServers(std::string_view email, std::string_view imapHost);
  /// The candidates that DNS announces for `domain` (SRV of "_caldavs._tcp." + domain, path from
  /// TXT), in order. Only servers whose host lies in `domain` or is one of `confirmedHosts` are
  /// kept. Never fails.
  static std::vector<std::string> srvServers(const DNSService& dns, std::string_view domain,
                                             const std::set<std::string>& confirmedHosts = {});
  /// The candidates of `srvServers` from the answers it got: the services in order and the TXT
  /// strings (the first "path=" names the path of all of them).
  static std::vector<std::string> serversFromDNS(const std::vector<DNSService::Service>& services,
                                                 const std::vector<std::string>& texts, std::string_view domain,
                                                 const std::set<std::string>& confirmedHosts);
  /// The domain of an address: its last non-empty piece after "@", lower-cased.
  static std::string domainOf(std::string_view email);

 private:
  struct Answer {
    HTTPResponse response;
    std::string url;  // of the final answer, after redirects
  };
  Answer send(const std::string& method, std::string_view url, std::vector<std::pair<std::string, std::string>> headers,
              std::string body, std::chrono::milliseconds timeout) const;
  Answer davRequest(const std::string& method, std::string_view url, const char* depth, std::string body,
                    std::chrono::milliseconds timeout) const;
  std::optional<std::string> firstHref(std::string_view url, const char* property, std::string body,
                                       std::chrono::milliseconds timeout) const;

  std::string username_;
  std::string password_;
  std::shared_ptr<const HTTPSession> session_;
  CredentialScope scope_;
};

/// Throws the CalDAVError for an answer's status, if any (401/403, 404, other non-2xx).
void checkCalDAVStatus(long status);

/// A date as CalDAV's time-range filter writes it: "20250301T000000Z".
std::string calDAVDateText(Date date);

}  // namespace quenvale
