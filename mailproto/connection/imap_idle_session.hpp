#pragma once
// Watching a mailbox with IDLE: the timing settings of a watch and the value its caller holds.
//
// The watch itself (a dedicated connection kept in IDLE, renewed, probed and reconnected) belongs
// to the server object; the caller sees only an IMAPIdleSession: the events of the mailbox, in
// the order the server sent them, across every renewal and reconnect, an operation that ends
// the watch, and a hold that keeps it out of IDLE for a while.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mailproto/net/event_stream.hpp"
#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/protocol_conversions.hpp"

namespace tarnwick {

/// The timings of an IDLE watch, in seconds.
struct IMAPIdleConfiguration {
  /// IDLE is ended with DONE and entered again this often (servers drop an IDLE after 30 minutes).
  double renewalInterval = 285;
  /// Distance between NOOP probes, when they are on.
  double noopInterval = 300;
  /// Probes the mailbox with NOOP at every checkpoint and arms the NOOP timer.
  bool postIdleNoopEnabled = false;
  /// Pause between DONE and the probe's NOOP; none when 0.
  double postIdleNoopDelay = 0.5;
  /// Limit of DONE at a checkpoint and before a reconnect.
  double doneTimeout = 15;
  /// First wait before reconnecting; doubled for each further attempt in a row.
  double reconnectBaseDelay = 1;
  /// Cap of that wait before jitter.
  double reconnectMaxDelay = 120;
  /// Relative random spread of each wait (0.2: ±20 %); none when 0.
  double reconnectJitterFactor = 0.2;

  /// The values above; what the sync engine watches with.
  static IMAPIdleConfiguration standard() { return {}; }

  /// Throws IMAPError::invalidArgument with the first failed check (a NaN fails every check).
  void validate() const;
  /// This value when it passes validate(); otherwise validate()'s error.
  IMAPIdleConfiguration validated() const {
    validate();
    return *this;
  }

  friend bool operator==(const IMAPIdleConfiguration&, const IMAPIdleConfiguration&) = default;
};

/// The hold of a watch, shared by its caller and its runner. While anyone holds it the watch is out
/// of IDLE, so that the server does no work for it on the mailbox (a server in IDLE reads the
/// mailbox again by itself soon after another client changed it) while the holder works on the
/// same mailbox through another connection. What changed meanwhile the server reports when the
/// watch enters IDLE again. Thread-safe.
class IMAPIdleHold {
 public:
  // ---- the holders' side
  /// One holder more. Completes once no IDLE period runs: at once when none does, otherwise when
  /// the running one has ended (its DONE answered, or its connection lost), the events it brought
  /// passed on first.
  net::Future<void> take();
  /// One holder fewer; after the last one the watch enters IDLE again.
  void release();

  // ---- the runner's side
  /// Whether an IDLE period may begin: false while held. When true the period runs from now on,
  /// and a take() waits for its end.
  bool beginPeriod();
  /// Runs `wake` (once, on the calling thread or a holder's) when a holder wants the running
  /// period ended: at once when one waits already. One wake at a time; a new one replaces it.
  void onHoldWanted(std::function<void()> wake);
  /// The running period has ended (or none began): the waiting holders go on.
  void endPeriod();
  /// While held: keeps `wake` to run (once) at the last release, and returns true. Otherwise
  /// returns false and keeps nothing.
  bool onReleased(std::function<void()> wake);
  /// The watch has ended: every waiting and later take() completes at once.
  void end();

 private:
  std::function<void()> takeWakeLocked(std::function<void()>& slot);

  std::mutex mutex_;
  std::int64_t holders_ = 0;
  bool inPeriod_ = false;
  bool ended_ = false;
  std::vector<net::Promise<void>> waiting_;
  std::function<void()> holdWanted_;
  std::function<void()> released_;
};

/// A running IDLE watch as its caller holds it. Move-only: the events have one reader.
class IMAPIdleSession {
 public:
  using OnDone = std::function<asio::awaitable<void>()>;

  IMAPIdleSession(net::EventStream<IMAPServerEvent> events, OnDone onDone,
                  std::shared_ptr<IMAPIdleHold> hold = std::make_shared<IMAPIdleHold>())
      : events(std::move(events)), onDone_(std::move(onDone)), hold_(std::move(hold)) {}
  IMAPIdleSession(IMAPIdleSession&&) noexcept = default;
  IMAPIdleSession& operator=(IMAPIdleSession&&) noexcept = default;

  /// The events of every IDLE period and checkpoint; ends after done() or the server's disconnect.
  net::EventStream<IMAPServerEvent> events;

  /// Ends the watch. Safe to call any number of times; only the first call acts.
  asio::awaitable<void> done() const;

  /// Takes the watch out of IDLE until as many release() calls as hold() calls have come (see
  /// IMAPIdleHold::take): returns once the server answered the running period's DONE, the
  /// period's events already in `events`. Returns at once after the watch has ended.
  asio::awaitable<void> hold() const;
  /// Ends one hold() (also one still waiting); never waits.
  void release() const { hold_->release(); }

 private:
  OnDone onDone_;
  std::shared_ptr<IMAPIdleHold> hold_;
};

}  // namespace tarnwick
