/*
 * Checks the timings of an IDLE watch and forwards the request to end it to the callback the
 * session was built with.
 */
#include "mailproto/connection/imap_idle_session.hpp"

namespace tarnwick {

void IMAPIdleConfiguration::validate() const {
  // Every check is written so that NaN fails it.
  if (!(renewalInterval > 0)) throw IMAPError::invalidArgument("IDLE renewalInterval must be greater than 0 seconds");
  if (!(noopInterval > 0)) throw IMAPError::invalidArgument("IDLE noopInterval must be greater than 0 seconds");
  if (!(postIdleNoopDelay >= 0)) throw IMAPError::invalidArgument("IDLE postIdleNoopDelay cannot be negative");
  // The delay is compared only while probing is on: with noopInterval 300, a delay of 400 throws
  // when postIdleNoopEnabled is true and passes when it is false.
  if (postIdleNoopEnabled && !(postIdleNoopDelay <= noopInterval))
    throw IMAPError::invalidArgument("IDLE postIdleNoopDelay must be <= noopInterval when NOOP probing is enabled");
  if (!(doneTimeout > 0)) throw IMAPError::invalidArgument("IDLE doneTimeout must be greater than 0 seconds");
  if (!(reconnectBaseDelay >= 0)) throw IMAPError::invalidArgument("IDLE reconnectBaseDelay cannot be negative");
  // Together with the check above, this also rejects a negative or NaN reconnectMaxDelay.
  if (!(reconnectBaseDelay <= reconnectMaxDelay))
    throw IMAPError::invalidArgument("IDLE reconnectMaxDelay must be >= reconnectBaseDelay");
  if (!(reconnectJitterFactor >= 0 && reconnectJitterFactor <= 1))
    throw IMAPError::invalidArgument("IDLE reconnectJitterFactor must be between 0 and 1");
}

asio::awaitable<void> IMAPIdleSession::done() const {
  // A session built with an empty callback finishes at once.
  if (onDone_) co_await onDone_();
}

}  // namespace tarnwick
