/*
 * Joins libcurl's multi interface to one epoll set that also holds two timerfds, so a coroutine
 * waits on a single descriptor for the sockets, curl's timer and the idle timer alike. Curl calls
 * onSocket and onTimer to say what to watch; step() waits, reports ready descriptors back, and
 * curl then calls onHeader and onBody, which fill State. open() repeats step() until the head is
 * there or the transfer has finished, read() until bytes are pending or it has finished. Body
 * bytes therefore arrive only while one of the two is awaited.
 */
#include "core/ai/http_stream.hpp"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <mutex>

#include <curl/curl.h>

namespace quenvale {

namespace {

// Once per process and before the first handle: curl_easy_init would otherwise initialise the
// library itself, possibly on two threads at a time.
void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One-shot, as it_interval stays zero; a zero `after` disarms the timer. 1500 ms becomes 1 s and
// 500,000,000 ns, since tv_nsec must stay below a full second.
void arm(int timerFd, std::chrono::nanoseconds after) {
  itimerspec spec{};
  if (after.count() > 0) {
    spec.it_value.tv_sec = static_cast<time_t>(after.count() / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(after.count() % 1'000'000'000);
  }
  timerfd_settime(timerFd, 0, &spec, nullptr);
}

// EventStream::open reports a local server as unreachable for any cause but `other`, so moving a
// code between groups changes what the user reads. The idle time-out and the deadline do not pass
// through here; step() throws them itself.
TransferError::Cause causeOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return TransferError::Cause::cannotConnect;
    case CURLE_COULDNT_RESOLVE_HOST:
      return TransferError::Cause::cannotFindHost;
    case CURLE_OPERATION_TIMEDOUT:
      return TransferError::Cause::timedOut;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return TransferError::Cause::connectionLost;
    default:
      return TransferError::Cause::other;
  }
}

}  // namespace

// Curl holds raw pointers to this object, its error buffer and the request body, so it must stay
// at one heap address for as long as the handles live.
struct HTTPStream::State {
  HTTPRequest request;
  Options options;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  int curlTimer = -1;
  int idleTimer = -1;
  std::optional<asio::posix::stream_descriptor> waiter;  // over the epoll set
  std::array<char, CURL_ERROR_SIZE> errorText{};

  std::string pending;
  bool headDone = false;
  bool finished = false;
  bool bytesArrived = false;
  // The idle time-out ran out while bytes were waiting to be read: whether they carried
  // anything is for the reader to say (idleUntilProgress).
  bool idleExpired = false;
  // Means something only once `finished` is true.
  CURLcode result = CURLE_OK;

  // The order matters: curl may call onSocket and onTimer while it is being torn down, and these
  // use the epoll set and curlTimer, so the descriptors are closed last.
  ~State() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);  // closes the connection
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    waiter.reset();
    if (curlTimer >= 0) close(curlTimer);
    if (idleTimer >= 0) close(idleTimer);
  }

  int epollFd() { return waiter->native_handle(); }

  void arrived() {
    bytesArrived = true;
    arm(idleTimer, request.timeout);
  }

  // Curl takes any return value other than the full byte count as a write error and ends the
  // transfer.
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* state = static_cast<State*>(context);
    state->headDone = true;
    state->pending.append(data, size * count);
    if (!state->options.idleUntilProgress) state->arrived();
    return size * count;
  }

  void progressed() {
    idleExpired = false;
    arrived();
  }

  // Nothing wakes the transfer at the deadline itself; step() asks after each batch of events.
  bool pastDeadline() const {
    if (!options.deadline) return false;
    const auto now = options.clock ? options.clock() : std::chrono::steady_clock::now();
    return now >= *options.deadline;
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto* state = static_cast<State*>(context);
    state->arrived();
    std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
      // A 103 followed by a 200 brings two blank lines, and only the second ends the head.
      if (status >= 200) state->headDone = true;  // not after an interim 1xx answer
    }
    return size * count;
  }

  static int onSocket(CURL*, curl_socket_t socket, int what, void* context, void*) {
    auto* state = static_cast<State*>(context);
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(state->epollFd(), EPOLL_CTL_DEL, socket, nullptr);
      return 0;
    }
    epoll_event event{};
    event.data.fd = socket;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) event.events |= EPOLLIN;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) event.events |= EPOLLOUT;
    // Curl does not say whether the socket is already in the set. A number reused after a close is
    // gone from the set too, so a failed change with ENOENT means it has to be added.
    if (epoll_ctl(state->epollFd(), EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT) {
      epoll_ctl(state->epollFd(), EPOLL_CTL_ADD, socket, &event);
    }
    return 0;
  }

  static int onTimer(CURLM*, long timeoutMs, void* context) {
    auto* state = static_cast<State*>(context);
    // 0 means "as soon as possible": one nanosecond keeps the timer armed.
    arm(state->curlTimer, timeoutMs < 0    ? std::chrono::nanoseconds(0)
                          : timeoutMs == 0 ? std::chrono::nanoseconds(1)
                                           : std::chrono::nanoseconds(std::chrono::milliseconds(timeoutMs)));
    return 0;
  }

  // Curl announces the end of a transfer only through this queue, so it has to be read after each
  // batch.
  void collectDone() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) {
        finished = true;
        result = message->data.result;
      }
    }
  }

  // The buffer holds curl's detailed message but may stay empty, in which case the general text
  // for the code stands in.
  [[noreturn]] void fail() {
    std::string text = errorText[0] ? errorText.data() : curl_easy_strerror(result);
    throw TransferError(causeOf(result), text);
  }

  // Handles what is ready now, or waits until something is. One batch of events a call.
  asio::awaitable<void> step() {
    std::array<epoll_event, 8> events;
    int n;
    // Polls with a zero time-out first, so the thread never blocks here; only when nothing is
    // ready does the coroutine suspend on the epoll descriptor. Events beyond the eight that fit
    // stay ready for the next call.
    while ((n = epoll_wait(epollFd(), events.data(), static_cast<int>(events.size()), 0)) <= 0) {
      if (n < 0 && errno != EINTR) throw TransferError(TransferError::Cause::other, "Could not wait for the network");
      if (n == 0) co_await waiter->async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    }
    // Counts for this batch only; the check of the idle expiry below relies on that.
    bytesArrived = false;
    bool idleFired = false;
    int running = 0;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == idleTimer || fd == curlTimer) {
        // An earlier event of the batch may have re-armed this timer, which clears its expiry; the
        // descriptor is non-blocking, so the read then returns at once.
        std::uint64_t expirations;
        (void)::read(fd, &expirations, sizeof expirations);
        if (fd == idleTimer) {
          idleFired = true;
        } else {
          curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        continue;
      }
      int flags = 0;
      if (events[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
      if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
      if (events[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
      curl_multi_socket_action(multi, fd, flags, &running);
    }
    collectDone();
    // A transfer that finished in this very batch still counts, even past the deadline.
    if (!finished && pastDeadline()) throw TransferError(TransferError::Cause::timedOut, "The answer took too long");
    // Bytes that came in the same batch re-armed the idle timer: the expiry is stale.
    if (idleFired && !bytesArrived && !finished) {
      // Bytes still to be read may be the progress the reader was waiting for.
      if (options.idleUntilProgress && !pending.empty()) {
        // read() hands the pending bytes out first. If the reader then calls progressed(), the
        // flag is cleared and the timer starts again; if not, its next read() throws.
        idleExpired = true;
        co_return;
      }
      throw TransferError(TransferError::Cause::timedOut, "Timed out");
    }
  }
};

HTTPStream::HTTPStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
HTTPStream::~HTTPStream() = default;

long HTTPStream::status() const {
  long status = 0;
  curl_easy_getinfo(state_->easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

asio::awaitable<std::unique_ptr<HTTPStream>> HTTPStream::open(HTTPRequest request, Options options) {
  initialiseCurl();
  auto state = std::make_unique<State>();
  State& s = *state;
  s.request = std::move(request);
  s.options = std::move(options);
  auto executor = co_await asio::this_coro::executor;
  int epollFd = epoll_create1(EPOLL_CLOEXEC);
  s.curlTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  s.idleTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  // No waiter owns the epoll descriptor yet, so it is closed by hand; the timers are closed by
  // ~State.
  if (epollFd < 0 || s.curlTimer < 0 || s.idleTimer < 0) {
    if (epollFd >= 0) close(epollFd);
    throw TransferError(TransferError::Cause::other, "Could not prepare a network transfer");
  }
  // From here on the waiter owns epollFd and closes it.
  s.waiter.emplace(executor, epollFd);
  for (int fd : {s.curlTimer, s.idleTimer}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
  }

  s.multi = curl_multi_init();
  s.easy = curl_easy_init();
  if (!s.multi || !s.easy) throw TransferError(TransferError::Cause::other, "Could not start an HTTP transfer");
  // Set before curl_multi_add_handle, which already calls onTimer; that first timer is what gets
  // the transfer going in step().
  curl_multi_setopt(s.multi, CURLMOPT_SOCKETFUNCTION, &State::onSocket);
  curl_multi_setopt(s.multi, CURLMOPT_SOCKETDATA, &s);
  curl_multi_setopt(s.multi, CURLMOPT_TIMERFUNCTION, &State::onTimer);
  curl_multi_setopt(s.multi, CURLMOPT_TIMERDATA, &s);

  CURL* h = s.easy;
  const HTTPRequest& r = s.request;
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 302 is handed to the caller as the answer. onHeader depends on this, as it takes the first
  // blank line with a status from 200 on as the end of the head.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (s.options.caFile) curl_easy_setopt(h, CURLOPT_CAINFO, s.options.caFile->c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, s.errorText.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &State::onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &State::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &s);
  if (r.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // Replaces only the verb: a PUT is still sent the way a POST is, with its body.
    if (r.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    // The explicit size lets the body hold zero bytes; curl does not copy the data.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());  // the body lives as long as the state
  }
  for (const auto& [name, value] : r.headers) {
    // On failure curl returns null and leaves the old list as it was, so s.headers still owns it
    // and ~State frees it.
    curl_slist* extended = curl_slist_append(s.headers, (name + ": " + value).c_str());
    if (!extended) throw TransferError(TransferError::Cause::other, "Out of memory for request headers");
    s.headers = extended;
  }
  // A name without a value removes the header; curl would otherwise announce larger bodies with
  // "Expect: 100-continue" and wait for a reply before sending them.
  if (curl_slist* extended = curl_slist_append(s.headers, "Expect:")) s.headers = extended;
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, s.headers);

  // Armed before the start, so that connecting counts towards the idle time-out.
  arm(s.idleTimer, s.request.timeout);
  if (curl_multi_add_handle(s.multi, s.easy) != CURLM_OK) {
    throw TransferError(TransferError::Cause::other, "Could not start an HTTP transfer");
  }
  while (!s.headDone && !s.finished) co_await s.step();
  // A short answer may be complete already; its body then waits in `pending` for read().
  if (s.finished && s.result != CURLE_OK) s.fail();
  co_return std::unique_ptr<HTTPStream>(new HTTPStream(std::move(state)));
}

asio::awaitable<bool> HTTPStream::read(std::string& piece) {
  State& s = *state_;
  while (true) {
    if (!s.pending.empty()) {
      // The swap leaves the caller's previous piece in `pending`; without the clear it would be
      // delivered as new bytes.
      piece.swap(s.pending);
      s.pending.clear();
      co_return true;
    }
    // Checked after `pending`, so bytes received before a lost connection reach the reader ahead
    // of the error.
    if (s.finished) {
      if (s.result != CURLE_OK) s.fail();
      co_return false;
    }
    if (s.idleExpired) throw TransferError(TransferError::Cause::timedOut, "Timed out");
    co_await s.step();
  }
}

void HTTPStream::progressed() { state_->progressed(); }

}  // namespace quenvale
