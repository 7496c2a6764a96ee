/*
 * Lets coroutines wait on the main loop instead of blocking a thread. A sleep hands the suspended
 * coroutine to schedule as a callback; the real clock keeps it in a GLib timeout source, the test
 * clock in a map until advance posts it to the main context. Both number their calls from a
 * counter. Once stop has run, the real clock ignores new calls and cancellations.
 */
#include "app/model/clock.hpp"

#include <glib.h>

#include <algorithm>
#include <vector>

namespace kestovar {

namespace detail {

// Starts a sleep: the completion handler is the suspended coroutine; schedule() runs it from the
// main loop, where asio resumes it through the coroutine's own executor.
struct SleepInitiation {
  Clock* clock;
  Clock::Duration delay;
  template <class Handler>
  void operator()(Handler handler) const {
    // std::function needs a copyable callable, but the handler may be move-only, so the copies
    // share one handler.
    auto shared = std::make_shared<Handler>(std::move(handler));
    clock->schedule(delay, [shared] { std::move (*shared)(); });
  }
};

}  // namespace detail

asio::awaitable<void> Clock::sleep(Duration delay) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(detail::SleepInitiation{this, delay},
                                                                     asio::use_awaitable);
}

struct SystemClock::Pending {
  SystemClock* clock;
  std::uint64_t id;
  std::function<void()> done;
};

SystemClock::~SystemClock() { stop(); }

void SystemClock::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Destroying a source destroys what it would have resumed, which may schedule or cancel again:
  // both are no-ops from here on.
  const auto sources = std::move(sources_);
  sources_.clear();
  for (const auto& [id, source] : sources) {
    if (GSource* found = g_main_context_find_source_by_id(main_.glibContext(), source)) g_source_destroy(found);
  }
}

int SystemClock::fire(void* data) {
  auto* pending = static_cast<Pending*>(data);
  // The entry goes before the call, because done may cancel, schedule or stop the clock. Pending
  // is freed through the deleter given in schedule, after this returns.
  pending->clock->sources_.erase(pending->id);
  auto done = std::move(pending->done);
  done();
  return G_SOURCE_REMOVE;
}

std::uint64_t SystemClock::schedule(Duration delay, std::function<void()> done) {
  const std::uint64_t id = next_++;
  if (stopped_) return id;
  // Rounded up so that the call does not come early: 1.2 ms becomes 2 ms. A negative delay becomes
  // 0, and a very long one is capped at what guint holds.
  const auto ms = std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(delay).count());
  GSource* source = g_timeout_source_new(static_cast<guint>(std::min<std::int64_t>(ms, G_MAXUINT)));
  g_source_set_callback(source, &SystemClock::fire, new Pending{this, id, std::move(done)},
                        [](void* data) { delete static_cast<Pending*>(data); });
  sources_[id] = g_source_attach(source, main_.glibContext());
  g_source_unref(source);
  return id;
}

void SystemClock::cancel(std::uint64_t id) {
  if (stopped_) return;
  auto found = sources_.find(id);
  if (found == sources_.end()) return;
  if (GSource* source = g_main_context_find_source_by_id(main_.glibContext(), found->second)) g_source_destroy(source);
  sources_.erase(found);
}

FakeClock::FakeClock(MainContext& main, quenvale::Date start) : main_(main), wall_(start), mono_() {}

std::uint64_t FakeClock::schedule(Duration delay, std::function<void()> done) {
  const std::uint64_t id = next_++;
  if (delay <= Duration::zero()) {
    // Due already, as a real timer of no delay would be.
    main_.post(std::move(done));
    return id;
  }
  waiting_[id] = Waiting{mono_ + delay, std::move(done)};
  return id;
}

void FakeClock::cancel(std::uint64_t id) { waiting_.erase(id); }

void FakeClock::advance(Duration by) {
  mono_ += by;
  wall_ += std::chrono::duration_cast<quenvale::Date::duration>(by);
  // Due calls are collected first, since erasing inside the loop over the map would break it. If
  // id 1 is due at 5 s and id 2 at 3 s, advancing by 5 s posts 2 before 1.
  std::vector<std::pair<Monotonic, std::uint64_t>> due;
  for (auto& [id, waiting] : waiting_) {
    if (waiting.due <= mono_) due.emplace_back(waiting.due, id);
  }
  std::sort(due.begin(), due.end());
  for (auto& [when, id] : due) {
    auto found = waiting_.find(id);
    main_.post(std::move(found->second.done));
    waiting_.erase(found);
  }
}

}  // namespace kestovar
