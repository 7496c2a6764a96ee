/*
 * Runs tasks and timers on event loops, each an io_context served by one thread that an
 * EventLoopGroup starts. execute() routes a task by two flags that the loop thread sets as it
 * ends: onto the io_context, into lateTasks, or straight on the caller. scheduleRaw() ties a
 * shared task state to a clock timer, and the stage in that state decides whether run or onCancel
 * is called. Shutdown refuses new timers, closes channels, cancels pending timers and lets queued
 * work drain before stopping the io_context; the loop thread then makes its final passes and is
 * joined.
 */
#include "mailproto/net/event_loop.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>

#include "mailproto/net/channel.hpp"
#include "mailproto/net/detail/event_loop_impl.hpp"

namespace tarnwick::net {

namespace {
// Set by each group thread for its own lifetime; null on threads that serve no loop.
thread_local EventLoop* currentLoop = nullptr;

// Firing and cancelling race from different threads; whichever moves the stage first wins.
void fireScheduled(const std::shared_ptr<detail::ScheduledTaskState>& state) {
  // Moved out under the lock but called after it is released, so the task may cancel itself or
  // block without holding the state's mutex.
  UniqueFunction<void()> run;
  {
    std::lock_guard lock(state->mutex);
    if (state->stage != detail::ScheduledTaskState::Stage::pending) return;
    state->stage = detail::ScheduledTaskState::Stage::fired;
    run = std::move(state->run);
    // The losing callback is dropped here, which also frees whatever it captured.
    state->onCancel = nullptr;
    state->timer.reset();
  }
  run();
}

// Mirror image of fireScheduled(): once the stage has left pending this does nothing, so onCancel
// runs at most once and never together with run. The timer and onCancel are used outside the lock
// because onCancel is caller code that may come back to this state.
void cancelScheduled(const std::shared_ptr<detail::ScheduledTaskState>& state, std::exception_ptr why) {
  UniqueFunction<void(std::exception_ptr)> onCancel;
  std::unique_ptr<Clock::Timer> timer;
  {
    std::lock_guard lock(state->mutex);
    if (state->stage != detail::ScheduledTaskState::Stage::pending) return;
    state->stage = detail::ScheduledTaskState::Stage::cancelled;
    onCancel = std::move(state->onCancel);
    state->run = nullptr;
    timer = std::move(state->timer);
  }
  if (timer) timer->cancel();
  if (onCancel) onCancel(std::move(why));
}

// ---- system clock -------------------------------------------------------------------------

class SystemTimer final : public Clock::Timer {
 public:
  SystemTimer(std::shared_ptr<EventLoop> loop, std::shared_ptr<asio::steady_timer> timer)
      : loop_(std::move(loop)), timer_(std::move(timer)) {}
  void cancel() override {
    // The asio timer belongs to the loop thread.
    auto timer = timer_;
    asio::post(loop_->impl().io, [timer] { timer->cancel(); });
  }

 private:
  // Keeps the io_context alive for cancel(). Members are destroyed in reverse order, so this
  // handle lets go of the timer before the loop whose io_context the timer uses.
  std::shared_ptr<EventLoop> loop_;
  std::shared_ptr<asio::steady_timer> timer_;
};

class SystemClock final : public Clock {
 public:
  std::int64_t now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // May be called from a thread other than the loop's, so arming the Asio timer is posted to the
  // loop. Needs a loop owned by a shared_ptr, since shared_from_this() throws otherwise.
  std::unique_ptr<Timer> startTimer(EventLoop& loop, std::int64_t deadline, UniqueFunction<void()> fire) override {
    auto timer = std::make_shared<asio::steady_timer>(loop.impl().io);
    const auto when = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    asio::post(loop.impl().io, [timer, when, fire = std::move(fire)]() mutable {
      timer->expires_at(when);
      // The handler holds the timer itself, so the wait survives even when the returned handle is
      // destroyed. A cancelled wait completes with an error code, and fire is then skipped.
      timer->async_wait([timer, fire = std::move(fire)](std::error_code ec) mutable {
        if (!ec) fire();
      });
    });
    return std::make_unique<SystemTimer>(loop.shared_from_this(), std::move(timer));
  }
};

}  // namespace

// ---- detail -------------------------------------------------------------------------------

namespace detail {

// Runs fn inline when already on the loop, and also when the loop is gone, in which case it runs
// on whatever thread called.
void runOnLoop(const std::weak_ptr<EventLoop>& loop, UniqueFunction<void()> fn) {
  auto strong = loop.lock();
  if (!strong || strong->inEventLoop()) {
    fn();
  } else {
    strong->execute(std::move(fn));
  }
}

bool isOnLoop(const std::weak_ptr<EventLoop>& loop) {
  auto strong = loop.lock();
  return strong && strong->inEventLoop();
}

void cancelScheduledTask(const std::shared_ptr<ScheduledTaskState>& state) {
  cancelScheduled(state,
                  std::make_exception_ptr(EventLoopError(EventLoopError::Kind::cancelled, "scheduled task cancelled")));
}

void registerChannel(EventLoop& loop, const std::shared_ptr<Channel>& channel) {
  auto& channels = loop.impl().channels;
  // Pruning at each registration keeps the list from growing with channels that no longer exist.
  std::erase_if(channels, [](const std::weak_ptr<Channel>& c) { return c.expired(); });
  channels.push_back(channel);
}

}  // namespace detail

// ---- clocks -------------------------------------------------------------------------------

std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

struct ManualClock::Entry {
  std::uint64_t id;
  std::int64_t deadline;
  std::weak_ptr<EventLoop> loop;
  UniqueFunction<void()> fire;
  // Atomic because Handle::cancel() sets it without taking the clock's mutex.
  std::atomic<bool> cancelled{false};
};

class ManualClock::Handle final : public Clock::Timer {
 public:
  explicit Handle(std::shared_ptr<Entry> e) : entry_(std::move(e)) {}
  // Only marks the entry; the next advance() removes it. Waiters need no wake-up, as a
  // cancellation can only lower the pending count.
  void cancel() override { entry_->cancelled = true; }

 private:
  std::shared_ptr<Entry> entry_;
};

std::int64_t ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// Only records the entry and wakes waitForPendingTimers(); deadlines are compared with the time in
// advance() alone.
std::unique_ptr<Clock::Timer> ManualClock::startTimer(EventLoop& loop, std::int64_t deadline,
                                                      UniqueFunction<void()> fire) {
  auto entry = std::make_shared<Entry>();
  entry->deadline = deadline;
  entry->loop = loop.weak_from_this();
  entry->fire = std::move(fire);
  {
    std::lock_guard lock(mutex_);
    entry->id = nextId_++;
    timers_.push_back(entry);
  }
  changed_.notify_all();
  return std::make_unique<Handle>(entry);
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::vector<std::shared_ptr<Entry>> due;
  {
    std::lock_guard lock(mutex_);
    now_ = saturatingAdd(now_, by.count());
    // Cancelled entries are discarded, future ones kept, and due ones moved to the local list, all
    // in one pass under the lock.
    std::erase_if(timers_, [&](const std::shared_ptr<Entry>& e) {
      if (e->cancelled) return true;
      if (e->deadline > now_) return false;
      due.push_back(e);
      return true;
    });
  }
  // Equal deadlines fire in the order they were armed: with deadlines 5, 3, 5 and ids 0, 1, 2,
  // advancing from 0 to 5 queues ids 1, 0, 2.
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    return a->deadline != b->deadline ? a->deadline < b->deadline : a->id < b->id;
  });
  // Done after unlocking, because execute() on a finished loop runs the task right here, and that
  // task may call startTimer() or now(), which lock the same mutex. Timers whose loop is gone are
  // dropped.
  for (auto& e : due) {
    if (auto loop = e->loop.lock()) loop->execute(std::move(e->fire));
  }
}

std::size_t ManualClock::pendingTimerCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(timers_.begin(), timers_.end(), [](const auto& e) { return !e->cancelled; }));
}

void ManualClock::waitForPendingTimers(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return static_cast<std::size_t>(
               std::count_if(timers_.begin(), timers_.end(), [](const auto& e) { return !e->cancelled; })) >= count;
  });
}

// ---- event loop ---------------------------------------------------------------------------

EventLoop::EventLoop(std::shared_ptr<Clock> clock, std::string name)
    : impl_(std::make_unique<detail::EventLoopImpl>()) {
  impl_->clock = clock ? std::move(clock) : systemClock();
  impl_->name = std::move(name);
  // The work guard stops run() from returning while the loop is merely idle; shutdown releases it.
  impl_->work.emplace(impl_->io.get_executor());
}

EventLoop::~EventLoop() {
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();
    } else {
      // Both steps make run() return, so that the join can end.
      impl_->work.reset();
      impl_->io.stop();
      impl_->thread.join();
    }
  }
}

EventLoop* EventLoop::current() noexcept { return currentLoop; }

// The post happens under the same mutex that guards `stopped`, so a task is either queued before
// the flag is set, and found by the final poll, or sees the flag and goes to lateTasks.
// asio::post() never runs the task inline, so holding the lock is harmless; the direct call at the
// end comes after unlocking.
void EventLoop::execute(UniqueFunction<void()> task) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopped) {
      asio::post(impl_->io, std::move(task));
      return;
    }
    if (!impl_->finished) {
      // The loop thread is in its final drain: it runs the task there, never beside it.
      impl_->lateTasks.push_back(std::move(task));
      return;
    }
  }
  task();
}

Clock& EventLoop::clock() const noexcept { return *impl_->clock; }
const std::string& EventLoop::name() const noexcept { return impl_->name; }

// The loop's list and the timer callback hold the state weakly, so the returned pointer is what
// keeps the task alive: if it is dropped before the deadline, the callback finds nothing to run.
std::shared_ptr<detail::ScheduledTaskState> EventLoop::scheduleRaw(TimeAmount delay, UniqueFunction<void()> run,
                                                                   UniqueFunction<void(std::exception_ptr)> onCancel) {
  auto state = std::make_shared<detail::ScheduledTaskState>();
  state->run = std::move(run);
  state->onCancel = std::move(onCancel);
  bool refused = false;
  {
    std::lock_guard lock(impl_->mutex);
    // Checked under the same lock as the push below, so a state is either in the list that
    // shutdown cancels or refused here.
    refused = impl_->shutdownStarted;
    if (!refused) {
      // Expired entries are swept only from 64 upwards, which spares short lists a scan on each
      // call.
      if (impl_->timers.size() >= 64) {
        std::erase_if(impl_->timers, [](const std::weak_ptr<detail::ScheduledTaskState>& w) { return w.expired(); });
      }
      impl_->timers.push_back(state);
    }
  }
  if (refused) {
    // Outside the loop's lock: failing the promise may queue its callbacks on this loop.
    cancelScheduled(
        state, std::make_exception_ptr(EventLoopError(EventLoopError::Kind::shutdown, "event loop is shutting down")));
    return state;
  }
  // A negative delay counts as zero: at time 100, a delay of -5 gives deadline 100. Huge delays
  // saturate instead of wrapping into the past.
  const std::int64_t deadline = saturatingAdd(impl_->clock->now(), std::max<std::int64_t>(delay.nanoseconds, 0));
  std::weak_ptr<detail::ScheduledTaskState> weak = state;
  auto timer = impl_->clock->startTimer(*this, deadline, [weak] {
    if (auto s = weak.lock()) fireScheduled(s);
  });
  // The timer may have fired, or shutdown may have cancelled the task, before startTimer()
  // returned. The timer is stored only if the stage is still pending; otherwise it is of no use
  // and is cancelled.
  std::lock_guard lock(state->mutex);
  if (state->stage == detail::ScheduledTaskState::Stage::pending) {
    state->timer = std::move(timer);
  } else {
    timer->cancel();
  }
  return state;
}

// ---- group --------------------------------------------------------------------------------

namespace {

// Runs on the loop: closes its channels, fails its timers, then lets queued work drain for a few
// rounds before stopping, so completions caused by the closing still run.
void beginShutdown(const std::shared_ptr<EventLoop>& loop) {
  auto& impl = loop->impl();
  {
    std::lock_guard lock(impl.mutex);
    // Makes repeated shutdowns harmless, such as the group's destructor after an explicit
    // syncShutdownGracefully().
    if (impl.shutdownStarted) return;
    impl.shutdownStarted = true;
  }
  asio::post(impl.io, [loop] {
    auto& impl = loop->impl();
    // Taken out first, so that closing a channel cannot disturb the list being walked.
    auto channels = std::move(impl.channels);
    for (auto& weak : channels) {
      if (auto channel = weak.lock()) channel->close();
    }
    std::vector<std::weak_ptr<detail::ScheduledTaskState>> timers;
    {
      // Swapped out because the onCancel callbacks below may call scheduleRaw() or execute(),
      // which take this mutex. Nothing is added afterwards, as shutdownStarted is already set.
      std::lock_guard lock(impl.mutex);
      timers.swap(impl.timers);
    }
    for (auto& weak : timers) {
      if (auto state = weak.lock()) {
        cancelScheduled(
            state, std::make_exception_ptr(EventLoopError(EventLoopError::Kind::shutdown, "event loop shut down")));
      }
    }
    impl.work.reset();
    auto drain = std::make_shared<UniqueFunction<void(int)>>();
    *drain = [loop, drain](int round) {
      // Each round posts the next one behind work already queued, so completions get up to sixteen
      // turns. stop() then ends run() even if some operation is still outstanding.
      if (round >= 16) {
        loop->impl().io.stop();
        *drain = nullptr;  // break the self-reference
        return;
      }
      asio::post(loop->impl().io, [drain, round] {
        if (*drain) (*drain)(round + 1);
      });
    };
    (*drain)(0);
  });
}

void joinLoop(const std::shared_ptr<EventLoop>& loop) {
  auto& impl = loop->impl();
  // After a completed join the thread is no longer joinable, so a later call returns at once.
  if (impl.thread.joinable()) impl.thread.join();
}

}  // namespace

EventLoopGroup::EventLoopGroup(std::size_t threads, std::shared_ptr<Clock> clock) {
  // nextShared() takes an index modulo the number of loops, so there must be at least one.
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) {
    std::shared_ptr<EventLoop> loop(new EventLoop(clock, "tarnwick-loop-" + std::to_string(i)));
    EventLoop* raw = loop.get();
    // The thread gets a plain pointer, so the loop must outlive it; the group and the joining code
    // hold shared pointers until the join.
    raw->impl_->thread = std::thread([raw] {
      currentLoop = raw;
      auto& impl = *raw->impl_;
      // Asio allows run() to be called again after a handler's exception without restart(). A
      // normal return means the loop was stopped or ran out of work.
      for (;;) {
        try {
          impl.io.run();
          break;
        } catch (...) {
          // A task threw: the loop keeps serving the others.
        }
      }
      {
        std::lock_guard lock(impl.mutex);
        impl.stopped = true;
      }
      // Whatever was queued between stop() and the flag above still runs, here.
      impl.io.restart();
      // A stopped io_context runs nothing until restart() has been called. poll() runs what is
      // ready and, unlike run(), does not wait for more.
      try {
        impl.io.poll();
      } catch (...) {
      }
      // Then what execute() handed over since the flag, until nothing is left; only after
      // that may execute() run tasks on its caller's thread.
      for (;;) {
        std::vector<UniqueFunction<void()>> tasks;
        {
          // Finding the list empty and setting `finished` are one locked step, so no task can slip
          // in between and be stranded. Tasks run unlocked, as they may call execute() and add to
          // lateTasks; the outer loop picks those up.
          std::lock_guard lock(impl.mutex);
          if (impl.lateTasks.empty()) {
            impl.finished = true;
            break;
          }
          tasks.swap(impl.lateTasks);
        }
        for (auto& task : tasks) {
          try {
            task();
          } catch (...) {
          }
        }
      }
      currentLoop = nullptr;
    });
    loops_.push_back(std::move(loop));
  }
}

EventLoopGroup::~EventLoopGroup() {
  bool onOwnThread = false;
  for (auto& loop : loops_) onOwnThread = onOwnThread || loop->inEventLoop();
  // A thread cannot join itself, so destruction on one of the group's loops leaves the joining to
  // a helper thread.
  if (onOwnThread) {
    shutdownGracefully([](std::exception_ptr) {});
  } else {
    syncShutdownGracefully();
  }
}

EventLoop& EventLoopGroup::next() { return *nextShared(); }

std::shared_ptr<EventLoop> EventLoopGroup::nextShared() {
  std::lock_guard lock(mutex_);
  // Round robin: three loops are handed out as 0, 1, 2, 0.
  auto loop = loops_[nextIndex_];
  nextIndex_ = (nextIndex_ + 1) % loops_.size();
  return loop;
}

void EventLoopGroup::shutdownGracefully(UniqueFunction<void(std::exception_ptr)> done) {
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
  }
  for (auto& loop : loops_) beginShutdown(loop);
  // The copied list keeps the loops alive until they are joined, even if the group is destroyed
  // meanwhile. `done` is called on this helper thread, not on a loop, and receives a null
  // exception.
  std::thread([loops = loops_, done = std::move(done)]() mutable {
    for (auto& loop : loops) joinLoop(loop);
    done(nullptr);
  }).detach();
}

void EventLoopGroup::syncShutdownGracefully() {
  // Checked before anything changes, so a call that throws leaves the group running.
  for (auto& loop : loops_) {
    if (loop->inEventLoop()) {
      throw std::logic_error("syncShutdownGracefully() on one of the group's own threads would deadlock");
    }
  }
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
  }
  // Shutdown begins on all loops before the first join, so they drain side by side rather than one
  // after another.
  for (auto& loop : loops_) beginShutdown(loop);
  for (auto& loop : loops_) joinLoop(loop);
}

}  // namespace tarnwick::net
