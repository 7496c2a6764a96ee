/*
 * Looks up SRV, TXT, MX and address records through c-ares, blocking the caller until there is an
 * answer or a deadline passes. Each lookup opens its own channel, starts a query whose callback
 * fills an outcome on the stack, and lets runUntilDone work the sockets until that outcome is
 * done. Record answers are then parsed under limits on their number, and for TXT on their size.
 * Failures become a DNSError; srv, txt and mx turn that error into an empty list.
 */
#include "core/support/dns_lookup.hpp"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <ares.h>
#include <arpa/nameser.h>

#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

using Clock = std::chrono::steady_clock;

// ares_library_init is not thread-safe, so lookups that start on several threads at once must
// share this single call.
void initialiseAresOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

struct ChannelDeleter {
  void operator()(ares_channel channel) const { ares_destroy(channel); }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter>;

// What the answer callback hands back to the loop.
struct Outcome {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<unsigned char> answer;
};

// The answer buffer belongs to c-ares and is valid only during the callback, so the bytes are
// copied. On failure `answer` stays empty and the status tells why.
void onAnswer(void* context, int status, int /*timeouts*/, unsigned char* answer, int length) {
  auto* outcome = static_cast<Outcome*>(context);
  outcome->done = true;
  outcome->status = status;
  if (status == ARES_SUCCESS && answer && length > 0) outcome->answer.assign(answer, answer + length);
}

// Cancellation and destruction count as time-outs because the deadline is what makes runUntilDone
// cancel a query. A missing name or record type does not arrive here: the callers handle those two
// statuses first.
DNSError errorFor(int status, std::string_view name) {
  const std::string detail = std::string(name) + ": " + ares_strerror(status);
  switch (status) {
    case ARES_EBADNAME:
      return {DNSError::Kind::badName, "invalid DNS name " + detail};
    case ARES_ETIMEOUT:
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION:
      return {DNSError::Kind::timedOut, "DNS lookup timed out for " + detail};
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_ENOTIMP:
    case ARES_EFORMERR:
      return {DNSError::Kind::serverFailure, "DNS server failed for " + detail};
    case ARES_EBADRESP:
    case ARES_EBADSTR:
      return {DNSError::Kind::badAnswer, "unreadable DNS answer for " + detail};
    default:
      return {DNSError::Kind::transport, "DNS lookup failed for " + detail};
  }
}

// The deadline and the loop must both read this clock; mixing it with the real one would make the
// remaining time meaningless when the options supply their own.
Clock::time_point nowOf(const DNSService::Options& options) { return options.clock ? options.clock() : Clock::now(); }

// A resolver channel for one lookup bounded by `timeout`.
Channel openChannel(const DNSService::Options& options, std::chrono::milliseconds timeout) {
  initialiseAresOnce();
  // Three tries a server, each a third of the time limit (at least 100 ms), so one lost UDP
  // datagram does not use up the whole limit; the deadline of runUntilDone bounds the total.
  ares_options aresOptions{};
  // The mask tells c-ares which fields of the options are set; the fields it does not name keep
  // the library's defaults.
  int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS;
  // A limit of 5,000 ms gives tries of 1,666 ms; a limit of 150 ms would give 50, so the floor of
  // 100 applies.
  aresOptions.timeout = static_cast<int>(std::max<std::int64_t>(100, timeout.count() / 3));
  aresOptions.tries = 3;
  // NOCHECKRESP hands SERVFAIL, REFUSED and NOTIMP answers to the callback as such, instead of
  // reporting them as a refused connection once every server has given one.
  aresOptions.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES | ARES_FLAG_NOCHECKRESP;
  ares_channel raw = nullptr;
  if (const int status = ares_init_options(&raw, &aresOptions, mask); status != ARES_SUCCESS) {
    throw DNSError(DNSError::Kind::transport, std::string("cannot set up the DNS resolver: ") + ares_strerror(status));
  }
  // Owned from here on, so the throw below for a bad server list still destroys the channel.
  // Without such a list c-ares uses the servers of the system configuration.
  Channel channel(raw);
  if (options.servers) {
    if (const int status = ares_set_servers_ports_csv(channel.get(), options.servers->c_str());
        status != ARES_SUCCESS) {
      throw DNSError(DNSError::Kind::badServer,
                     "bad DNS server list \"" + *options.servers + "\": " + ares_strerror(status));
    }
  }
  return channel;
}

// Drives the channel's sockets until `done` is set or the deadline (read from the options' clock)
// passes; then cancels what is left, which calls the pending callbacks with ARES_ECANCELLED.
// Returns false when the deadline ended the wait.
bool runUntilDone(const DNSService::Options& options, ares_channel channel, const bool& done,
                  Clock::time_point deadline) {
  // The callback sets `done` from inside c-ares calls on this same thread, so the flag needs no
  // lock. It may be set before the first round, when c-ares settles a query at once.
  while (!done) {
    const auto now = nowOf(options);
    if (now >= deadline) {
      // The pending callbacks run inside this call, while the caller's outcome still exists. That
      // outcome is declared after the channel and so is destroyed before it; a callback still
      // pending at that point would write into a dead object.
      ares_cancel(channel);
      return false;
    }
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    // Asked anew in each round, because processing can open sockets, close them or change what
    // they wait for.
    const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds.push_back({sockets[i], events, 0});
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    timeval maxWait{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>(left.count() % 1000 * 1000)};
    timeval wait{};
    // Gives the shorter of the time left and the time to the next retry, so the wait ends in time
    // for either.
    const timeval* next = ares_timeout(channel, &maxWait, &wait);
    // The extra millisecond makes up for the division that rounds down: 0.4 ms left would give 0,
    // and the loop would spin without waiting.
    const int waitMs = static_cast<int>(next->tv_sec * 1000 + next->tv_usec / 1000) + 1;
    const int ready = poll(fds.data(), fds.size(), waitMs);
    // Covers a poll that timed out as well as one that failed, for example when a signal
    // interrupted it. The deadline is checked again at the top of the loop.
    if (ready <= 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // handles time-outs and retries
      continue;
    }
    for (const pollfd& fd : fds) {
      // An earlier socket of this round may have completed the query, so the rest need no work.
      if (done) break;
      // Errors and hang-ups count as readable, so that c-ares reads the socket and finds the
      // failure itself.
      const bool readable = fd.revents & (POLLIN | POLLERR | POLLHUP);
      const bool writable = fd.revents & POLLOUT;
      if (readable || writable) {
        ares_process_fd(channel, readable ? fd.fd : ARES_SOCKET_BAD, writable ? fd.fd : ARES_SOCKET_BAD);
      }
    }
  }
  return true;
}

// Runs one query of `name` and `type` (class IN) until it is answered or the deadline passes.
// Returns the raw answer, or nothing when the name or the record type does not exist.
std::optional<std::vector<unsigned char>> runQuery(const DNSService::Options& options, std::string_view name, int type,
                                                   std::chrono::milliseconds timeout) {
  // Refused before a channel is opened, so a malformed name does not reach the network.
  if (!isValidLookupName(name)) throw DNSError(DNSError::Kind::badName, "invalid DNS name: " + std::string(name));
  // A time limit of zero or less becomes 1 ms. The deadline is fixed before the channel is set up,
  // so the set-up time counts towards it.
  const auto deadline = nowOf(options) + std::max(timeout, std::chrono::milliseconds(1));
  Channel channel = openChannel(options, timeout);

  Outcome outcome;
  // c-ares wants a terminated string, which a string_view does not promise.
  const std::string query(name);
  ares_query(channel.get(), query.c_str(), ns_c_in, type, onAnswer, &outcome);
  // The cancelled callback has already stored ARES_ECANCELLED; it is replaced so that the error
  // text speaks of a time-out.
  if (!runUntilDone(options, channel.get(), outcome.done, deadline)) outcome = {true, ARES_ETIMEOUT, {}};

  if (outcome.status == ARES_ENOTFOUND || outcome.status == ARES_ENODATA) return std::nullopt;
  if (outcome.status != ARES_SUCCESS) throw errorFor(outcome.status, name);
  return std::move(outcome.answer);
}

struct AddressOutcome {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<DNSService::Address> addresses;
};

void onAddresses(void* context, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto* outcome = static_cast<AddressOutcome*>(context);
  outcome->done = true;
  outcome->status = status;
  if (!result) return;
  for (const ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
    // The length check keeps the copy below within a sockaddr_storage; a node without a usable
    // address is passed over.
    if (!node->ai_addr || node->ai_addrlen <= 0 ||
        static_cast<std::size_t>(node->ai_addrlen) > sizeof(sockaddr_storage))
      continue;
    DNSService::Address address;
    std::memcpy(&address.storage, node->ai_addr, static_cast<std::size_t>(node->ai_addrlen));
    address.length = static_cast<socklen_t>(node->ai_addrlen);
    outcome->addresses.push_back(address);
  }
  // The callback owns the result list and must free it. The addresses were copied out above, so
  // nothing points into it afterwards.
  ares_freeaddrinfo(result);
}

// "mail.example.org." becomes "mail.example.org", and the root "." becomes empty, which the SRV
// and MX readers skip. A null host gives an empty text too.
std::string withoutTrailingDot(const char* host) {
  std::string text = host ? host : "";
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Valid text comes back byte for byte; anything else goes through UTF-32 and back, so its bytes
// may change.
std::string replacingInvalidUtf8(std::string_view bytes) {
  if (unicode::isValidUtf8(bytes)) return std::string(bytes);
  return unicode::toUtf8(unicode::toUtf32(bytes));
}

DNSError tooLarge(std::string_view name, const std::string& what) {
  return {DNSError::Kind::tooLarge, "DNS answer for " + std::string(name) + " has too many " + what};
}

DNSError badAnswer(std::string_view name, int status) {
  return {DNSError::Kind::badAnswer, "unreadable DNS answer for " + std::string(name) + ": " + ares_strerror(status)};
}

}  // namespace

std::string DNSError::userDescription() const {
  // Has no default case, so a compiler can warn when a new Kind gets no text here. The last return
  // serves values outside the enumeration.
  switch (kind_) {
    case Kind::badName:
      return "The domain name is not valid.";
    case Kind::badServer:
      return "The DNS server setting is not valid.";
    case Kind::timedOut:
      return "The DNS server did not answer in time.";
    case Kind::serverFailure:
      return "The DNS server could not answer the lookup.";
    case Kind::badAnswer:
      return "The DNS server sent an answer that could not be read.";
    case Kind::tooLarge:
      return "The DNS server sent an answer that is too large.";
    case Kind::transport:
      return "The DNS server could not be reached.";
  }
  return "The DNS lookup failed.";
}

// Stricter than isValidLookupName: neither an underscore nor a trailing dot is accepted. It is
// applied to host names that come back in SRV and MX answers, after their trailing dot is taken
// off.
bool isHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (const char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    // `label` counts the characters since the last dot, so 63 pass and the 64th fails.
    if (!allowed || ++label > 63) return false;
  }
  // Zero here means that the name ended in a dot.
  return label > 0;
}

// inet_pton needs a terminated string, hence the copy. The in6_addr has room for either family,
// and its contents are not used.
bool isNumericAddress(std::string_view text) {
  const std::string copy(text);
  in6_addr address{};
  return inet_pton(AF_INET, copy.c_str(), &address) == 1 || inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

// One trailing dot is allowed, so "example.org." passes, while "example.org.." still ends in an
// empty label and fails, as does "." alone. The underscore is needed for service names such as
// "_imaps._tcp.example.org".
bool isValidLookupName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (const char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed || ++label > 63) return false;
  }
  return label > 0;
}

std::vector<DNSService::Service> DNSService::lookupSRV(std::string_view name, std::chrono::milliseconds timeout) const {
  const auto answer = runQuery(options_, name, ns_t_srv, timeout);
  // A name that does not exist and one without SRV records both give an empty list; failures
  // throw.
  if (!answer) return {};
  return readSRVAnswer(*answer, name);
}

std::vector<DNSService::Service> DNSService::readSRVAnswer(const std::vector<unsigned char>& answer,
                                                           std::string_view name) const {
  // An answer without bytes is reported as unreadable and not handed to the parser.
  if (answer.empty()) throw badAnswer(name, ARES_EBADRESP);
  ares_srv_reply* replies = nullptr;
  const int status = ares_parse_srv_reply(answer.data(), static_cast<int>(answer.size()), &replies);
  if (status == ARES_ENODATA) return {};
  if (status != ARES_SUCCESS) throw badAnswer(name, status);
  // Frees the whole linked list with one call, also when the loop below throws.
  std::unique_ptr<ares_srv_reply, decltype(&ares_free_data)> owned(replies, ares_free_data);

  std::vector<Service> services;
  std::size_t count = 0;
  for (const ares_srv_reply* reply = replies; reply; reply = reply->next) {
    // Counts the records before the checks that skip some, so unusable ones use up the limit too.
    if (++count > options_.maxRecords) throw tooLarge(name, "SRV records");
    std::string host = withoutTrailingDot(reply->host);
    if (host.empty()) continue;  // the root: the service is not offered
    // c-ares writes the bytes of a label that are not printable ASCII as "\DDD" escapes: such a
    // name is skipped as it stands, never unescaped into something that looks like a host.
    if (!isHostName(host)) continue;
    services.push_back({std::move(host), reply->port, reply->priority, reply->weight});
  }
  // Lower priority values come first and, among equals, higher weights. As priority/weight, 10/5,
  // 5/1, 10/20 become 5/1, 10/20, 10/5. Full ties keep the order of the answer. The weight gives a
  // fixed order here, not a random choice in proportion to it.
  std::stable_sort(services.begin(), services.end(), [](const Service& a, const Service& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.weight > b.weight;
  });
  return services;
}

std::vector<std::vector<std::string>> DNSService::lookupTXT(std::string_view name,
                                                            std::chrono::milliseconds timeout) const {
  const auto answer = runQuery(options_, name, ns_t_txt, timeout);
  if (!answer) return {};
  return readTXTAnswer(*answer, name);
}

std::vector<std::vector<std::string>> DNSService::readTXTAnswer(const std::vector<unsigned char>& answer,
                                                                std::string_view name) const {
  if (answer.empty()) throw badAnswer(name, ARES_EBADRESP);
  ares_txt_ext* replies = nullptr;
  const int status = ares_parse_txt_reply_ext(answer.data(), static_cast<int>(answer.size()), &replies);
  if (status == ARES_ENODATA) return {};
  if (status != ARES_SUCCESS) throw badAnswer(name, status);
  std::unique_ptr<ares_txt_ext, decltype(&ares_free_data)> owned(replies, ares_free_data);

  std::vector<std::vector<std::string>> records;
  std::size_t bytes = 0;
  for (const ares_txt_ext* reply = replies; reply; reply = reply->next) {
    // One TXT record may hold several strings, and record_start marks the first of each. Strings A
    // (start), B, C (start) become {{A, B}, {C}}. The test for an empty list makes sure that
    // back() below has a record to refer to.
    if (reply->record_start || records.empty()) {
      // Checked before the record is added, so exactly maxRecords records pass and one more
      // throws.
      if (records.size() == options_.maxRecords) throw tooLarge(name, "TXT records");
      records.emplace_back();
    }
    // The sum runs over all records of the answer, and the limit is tested before the string is
    // copied.
    bytes += reply->length;
    if (bytes > options_.maxTextBytes) throw tooLarge(name, "bytes of TXT data");
    records.back().push_back(
        replacingInvalidUtf8(std::string_view(reinterpret_cast<const char*>(reply->txt), reply->length)));
  }
  return records;
}

std::vector<DNSService::MailExchanger> DNSService::lookupMX(std::string_view name,
                                                            std::chrono::milliseconds timeout) const {
  const auto answer = runQuery(options_, name, ns_t_mx, timeout);
  if (!answer) return {};
  ares_mx_reply* replies = nullptr;
  const int status = ares_parse_mx_reply(answer->data(), static_cast<int>(answer->size()), &replies);
  if (status == ARES_ENODATA) return {};
  if (status != ARES_SUCCESS) throw badAnswer(name, status);
  std::unique_ptr<ares_mx_reply, decltype(&ares_free_data)> owned(replies, ares_free_data);

  std::vector<MailExchanger> exchangers;
  std::size_t count = 0;
  for (const ares_mx_reply* reply = replies; reply; reply = reply->next) {
    // As with SRV, skipped records count towards the limit.
    if (++count > options_.maxRecords) throw tooLarge(name, "MX records");
    std::string host = withoutTrailingDot(reply->host);
    if (host.empty()) continue;  // "null MX" (RFC 7505): the domain takes no mail
    if (!isHostName(host)) continue;
    exchangers.push_back({std::move(host), reply->priority});
  }
  // The lowest preference value comes first, since MX prefers lower numbers; equal ones keep the
  // order of the answer.
  std::stable_sort(exchangers.begin(), exchangers.end(),
                   [](const MailExchanger& a, const MailExchanger& b) { return a.preference < b.preference; });
  return exchangers;
}

std::vector<DNSService::Address> DNSService::lookupAddresses(std::string_view host, std::uint16_t port,
                                                             std::chrono::milliseconds timeout) const {
  // Unlike the record lookups this accepts literal addresses. "::1" fails the name check because
  // of its colons and passes as a numeric address.
  if (!isValidLookupName(host) && !isNumericAddress(host)) {
    throw DNSError(DNSError::Kind::badName, "invalid host name: " + std::string(host));
  }
  const auto deadline = nowOf(options_) + std::max(timeout, std::chrono::milliseconds(1));
  Channel channel = openChannel(options_, timeout);

  AddressOutcome outcome;
  const std::string name(host);
  const std::string service = std::to_string(port);
  ares_addrinfo_hints hints{};
  // Asks for IPv4 and IPv6 alike. Naming the stream type avoids repeats of one address for other
  // socket types, and NUMERICSERV has the port taken as a number, with no service name looked up.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = ARES_AI_NUMERICSERV;
  ares_getaddrinfo(channel.get(), name.c_str(), service.c_str(), &hints, onAddresses, &outcome);
  if (!runUntilDone(options_, channel.get(), outcome.done, deadline)) outcome = {true, ARES_ETIMEOUT, {}};

  if (outcome.status == ARES_ENOTFOUND || outcome.status == ARES_ENODATA) return {};
  if (outcome.status != ARES_SUCCESS) throw errorFor(outcome.status, host);
  // Surplus addresses are cut off here, where the record lookups throw tooLarge.
  if (outcome.addresses.size() > options_.maxRecords) outcome.addresses.resize(options_.maxRecords);
  // The explicit move is needed because a member of a local object is not moved on return by
  // itself.
  return std::move(outcome.addresses);
}

// Callers cannot tell a failed lookup from a service that is not offered; those who need the
// difference call lookupSRV.
std::vector<DNSService::Service> DNSService::srv(std::string_view name, std::chrono::milliseconds timeout) const {
  try {
    return lookupSRV(name, timeout);
  } catch (const DNSError&) {
    return {};
  }
}

std::vector<std::string> DNSService::txt(std::string_view name, std::chrono::milliseconds timeout) const {
  try {
    std::vector<std::string> strings;
    // Flattens the records: {{A, B}, {C}} becomes A, B, C, so the borders between records are
    // lost.
    for (auto& record : lookupTXT(name, timeout)) {
      for (auto& text : record) strings.push_back(std::move(text));
    }
    return strings;
  } catch (const DNSError&) {
    return {};
  }
}

std::vector<std::string> DNSService::mx(std::string_view name, std::chrono::milliseconds timeout) const {
  try {
    std::vector<std::string> hosts;
    // The preference numbers are dropped, but the hosts stay in the order that lookupMX sorted
    // them into.
    for (auto& exchanger : lookupMX(name, timeout)) hosts.push_back(std::move(exchanger.host));
    return hosts;
  } catch (const DNSError&) {
    return {};
  }
}

}  // namespace quenvale
