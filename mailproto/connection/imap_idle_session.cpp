#include "mailproto/connection/imap_idle_session.hpp"

#include "mailproto/net/await.hpp"

namespace tarnwick {

void IMAPIdleConfiguration::validate() const {
  // Every check is written so that NaN fails it.
  if (!(renewalInterval > 0)) throw IMAPError::invalidArgument("IDLE renewalInterval must be greater than 0 seconds");
  if (!(noopInterval > 0)) throw IMAPError::invalidArgument("IDLE noopInterval must be greater than 0 seconds");
  if (!(postIdleNoopDelay >= 0)) throw IMAPError::invalidArgument("IDLE postIdleNoopDelay cannot be negative");
  if (postIdleNoopEnabled && !(postIdleNoopDelay <= noopInterval))
    throw IMAPError::invalidArgument("IDLE postIdleNoopDelay must be <= noopInterval when NOOP probing is enabled");
  if (!(doneTimeout > 0)) throw IMAPError::invalidArgument("IDLE doneTimeout must be greater than 0 seconds");
  if (!(reconnectBaseDelay >= 0)) throw IMAPError::invalidArgument("IDLE reconnectBaseDelay cannot be negative");
  if (!(reconnectBaseDelay <= reconnectMaxDelay))
    throw IMAPError::invalidArgument("IDLE reconnectMaxDelay must be >= reconnectBaseDelay");
  if (!(reconnectJitterFactor >= 0 && reconnectJitterFactor <= 1))
    throw IMAPError::invalidArgument("IDLE reconnectJitterFactor must be between 0 and 1");
}

asio::awaitable<void> IMAPIdleSession::done() const {
  if (onDone_) co_await onDone_();
}

asio::awaitable<void> IMAPIdleSession::hold() const { co_await net::awaitFuture(hold_->take()); }

// ---- the hold ---------------------------------------------------------------------------------

std::function<void()> IMAPIdleHold::takeWakeLocked(std::function<void()>& slot) {
  std::function<void()> wake;
  wake.swap(slot);
  return wake;
}

net::Future<void> IMAPIdleHold::take() {
  net::Promise<void> granted;
  std::function<void()> wake;
  {
    std::lock_guard guard(mutex_);
    ++holders_;
    if (!inPeriod_ || ended_) {
      granted.succeed();
      return granted.future();
    }
    waiting_.push_back(granted);
    wake = takeWakeLocked(holdWanted_);
  }
  if (wake) wake();
  return granted.future();
}

void IMAPIdleHold::release() {
  std::function<void()> wake;
  {
    std::lock_guard guard(mutex_);
    if (holders_ == 0) return;
    if (--holders_ == 0) wake = takeWakeLocked(released_);
  }
  if (wake) wake();
}

bool IMAPIdleHold::beginPeriod() {
  std::lock_guard guard(mutex_);
  if (holders_ > 0 && !ended_) return false;
  inPeriod_ = true;
  return true;
}

void IMAPIdleHold::onHoldWanted(std::function<void()> wake) {
  {
    std::lock_guard guard(mutex_);
    if (waiting_.empty()) {
      holdWanted_ = std::move(wake);
      return;
    }
    holdWanted_ = nullptr;
  }
  wake();
}

void IMAPIdleHold::endPeriod() {
  std::vector<net::Promise<void>> waiting;
  {
    std::lock_guard guard(mutex_);
    inPeriod_ = false;
    holdWanted_ = nullptr;
    waiting.swap(waiting_);
  }
  for (const auto& promise : waiting) promise.succeed();
}

bool IMAPIdleHold::onReleased(std::function<void()> wake) {
  std::lock_guard guard(mutex_);
  if (holders_ == 0 || ended_) return false;
  released_ = std::move(wake);
  return true;
}

void IMAPIdleHold::end() {
  std::function<void()> wake;
  {
    std::lock_guard guard(mutex_);
    ended_ = true;
    wake = takeWakeLocked(released_);
  }
  endPeriod();
  if (wake) wake();
}

}  // namespace tarnwick
