#pragma once
// A single-consumer stream of events with unbounded buffering.
//
// The producer side (Continuation, copyable, usable from any thread) yields events and finishes
// the stream; the consumer (EventStream, move-only) takes them in order with next(). A termination
// action set on the continuation runs once: with `finished` when the producer finishes, with
// `cancelled` when the consumer cancels or drops its end first. Events yielded after termination
// are refused. A producer may end the stream with an error: the consumer takes the buffered events
// first, then its next() fails with that error once, and later calls see the end.

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "mailproto/net/future.hpp"
#include "mailproto/net/unique_function.hpp"

namespace tarnwick::net {

enum class StreamTermination { finished, cancelled };

namespace detail {

template <class T>
struct EventStreamState {
  std::mutex mutex;
  std::deque<T> buffer;
  bool finished = false;    // no more events will come
  bool terminated = false;  // the termination action has been due
  std::optional<Promise<std::optional<T>>> waiter;
  UniqueFunction<void(StreamTermination)> onTermination;
  std::optional<StreamTermination> termination;
  std::exception_ptr endError;  // delivered once after the buffered events, then cleared

  // Call without the lock held.
  void runTermination(UniqueFunction<void(StreamTermination)> action, StreamTermination how) {
    if (action) action(how);
  }
};

}  // namespace detail

template <class T>
class EventStream {
 public:
  class Continuation {
   public:
    // Appends an event; false when the stream has terminated and the event was dropped.
    bool yield(T event) const {
      std::optional<Promise<std::optional<T>>> waiter;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->finished || state_->terminated) return false;
        if (state_->waiter) {
          waiter = std::move(state_->waiter);
          state_->waiter.reset();
        } else {
          state_->buffer.push_back(std::move(event));
          return true;
        }
      }
      waiter->succeed(std::optional<T>(std::move(event)));
      return true;
    }

    // Like yield, but when the last event still buffered is one that `replaces(buffered, event)`
    // says the new one supersedes, the new one takes its place instead of queueing behind it: a
    // consumer that falls behind a flood of such events holds one, not millions.
    template <class Replaces>
    bool yieldReplacing(T event, Replaces&& replaces) const {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->finished || state_->terminated) return false;
        if (!state_->waiter && !state_->buffer.empty() && replaces(state_->buffer.back(), event)) {
          state_->buffer.back() = std::move(event);
          return true;
        }
      }
      return yield(std::move(event));
    }
    // The events yielded and not yet taken by the consumer.
    std::size_t bufferedCount() const {
      std::lock_guard lock(state_->mutex);
      return state_->buffer.size();
    }
    // Ends the stream: the consumer still receives what is buffered, then the end.
    void finish() const { finish(nullptr); }

    // Ends the stream with an error (none: the plain end). The consumer still receives what is
    // buffered; then its next() fails with the error. Ignored once the stream has terminated.
    void finish(std::exception_ptr error) const {
      std::optional<Promise<std::optional<T>>> waiter;
      UniqueFunction<void(StreamTermination)> action;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->finished || state_->terminated) return;
        state_->finished = true;
        state_->terminated = true;
        state_->termination = StreamTermination::finished;
        action = std::move(state_->onTermination);
        if (state_->waiter) {
          // A waiting consumer has taken every buffered event already.
          waiter = std::move(state_->waiter);
          state_->waiter.reset();
        } else {
          state_->endError = error;
        }
      }
      if (waiter) {
        if (error) {
          waiter->fail(error);
        } else {
          waiter->succeed(std::optional<T>());
        }
      }
      state_->runTermination(std::move(action), StreamTermination::finished);
    }

    // Set once, before or after termination (after: it runs at once).
    void onTermination(UniqueFunction<void(StreamTermination)> action) const {
      std::optional<StreamTermination> already;
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->terminated) {
          state_->onTermination = std::move(action);
          return;
        }
        already = state_->termination;
      }
      if (action && already) action(*already);
    }

    bool isTerminated() const {
      std::lock_guard lock(state_->mutex);
      return state_->terminated;
    }

   private:
    friend class EventStream;
    explicit Continuation(std::shared_ptr<detail::EventStreamState<T>> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::EventStreamState<T>> state_;
  };

  static std::pair<EventStream, Continuation> make() {
    auto state = std::make_shared<detail::EventStreamState<T>>();
    return {EventStream(state), Continuation(state)};
  }

  EventStream(EventStream&&) noexcept = default;
  EventStream& operator=(EventStream&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream() { cancel(); }

  // The next event, or an empty optional at the end (or the error the stream ended with, once).
  // Only one call may be outstanding; a second
  // fails with std::logic_error. The future completes on the producer's thread (or here, when an
  // event is buffered); awaitFuture() brings the consumer back to its own executor.
  Future<std::optional<T>> next() {
    Promise<std::optional<T>> promise;
    if (!state_) {
      promise.succeed(std::optional<T>());
      return promise.future();
    }
    std::unique_lock lock(state_->mutex);
    if (state_->waiter) {
      lock.unlock();
      promise.fail(std::make_exception_ptr(std::logic_error("EventStream::next() while another next() waits")));
      return promise.future();
    }
    if (!state_->buffer.empty()) {
      T event = std::move(state_->buffer.front());
      state_->buffer.pop_front();
      lock.unlock();
      promise.succeed(std::optional<T>(std::move(event)));
    } else if (state_->finished || state_->terminated) {
      std::exception_ptr error = std::exchange(state_->endError, nullptr);
      lock.unlock();
      if (error) {
        promise.fail(error);
      } else {
        promise.succeed(std::optional<T>());
      }
    } else {
      state_->waiter.emplace(promise);
    }
    return promise.future();
  }

  // The consumer stops: buffered events are dropped, a waiting next() gets the end, and the
  // termination action runs with `cancelled` unless the stream had finished already.
  void cancel() {
    if (!state_) return;
    std::optional<Promise<std::optional<T>>> waiter;
    UniqueFunction<void(StreamTermination)> action;
    {
      std::lock_guard lock(state_->mutex);
      state_->buffer.clear();
      state_->endError = nullptr;
      if (state_->waiter) {
        waiter = std::move(state_->waiter);
        state_->waiter.reset();
      }
      if (!state_->terminated) {
        state_->terminated = true;
        state_->termination = StreamTermination::cancelled;
        action = std::move(state_->onTermination);
      }
    }
    if (waiter) waiter->succeed(std::optional<T>());
    state_->runTermination(std::move(action), StreamTermination::cancelled);
  }

 private:
  explicit EventStream(std::shared_ptr<detail::EventStreamState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::EventStreamState<T>> state_;
};

}  // namespace tarnwick::net
