#pragma once
// Watching a mailbox with IDLE: the timing settings of a watch and the value its caller holds.
//
// The watch itself (a dedicated connection kept in IDLE, renewed, probed and reconnected) belongs
// to the server object; the caller sees only an IMAPIdleSession: the events of the mailbox, in
// the order the server sent them, across every renewal and reconnect, and an operation that ends
// the watch.

#include <asio/awaitable.hpp>

#include <functional>
#include <string>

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

/// A running IDLE watch as its caller holds it. Move-only: the events have one reader.
class IMAPIdleSession {
 public:
  using OnDone = std::function<asio::awaitable<void>()>;

  IMAPIdleSession(net::EventStream<IMAPServerEvent> events, OnDone onDone)
      : events(std::move(events)), onDone_(std::move(onDone)) {}
  IMAPIdleSession(IMAPIdleSession&&) noexcept = default;
  IMAPIdleSession& operator=(IMAPIdleSession&&) noexcept = default;

  /// The events of every IDLE period and checkpoint; ends after done() or the server's disconnect.
  net::EventStream<IMAPServerEvent> events;

  /// Ends the watch. Safe to call any number of times; only the first call acts.
  asio::awaitable<void> done() const;

 private:
  OnDone onDone_;
};

}  // namespace tarnwick
