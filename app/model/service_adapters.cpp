/*
 * Forwards the model's sync calls to the engine, the server action queue and the database, and
 * supplies the functions that fill a store with demo or screenshot data. The engine wants an
 * awaitable address provider while the model gives a plain function, so provideAddresses bridges
 * the two.
 */
#include "app/model/service_adapters.hpp"

#include "core/sample/sample_data.hpp"
#include "core/sample/screenshot_data.hpp"

namespace kestovar {

namespace detail {

// The engine asks for the addresses on its own executor and awaits the answer; the provider reads
// the contact book right there, never on the main thread.
asio::awaitable<std::set<std::string>> provideAddresses(std::function<std::set<std::string>()> provider) {
  co_return provider();
}

}  // namespace detail

EngineSyncService::EngineSyncService(std::shared_ptr<quenvale::SyncEngine> engine,
                                     std::shared_ptr<quenvale::ServerActionQueue> queue,
                                     std::shared_ptr<quenvale::AppDatabase> db)
    : engine_(std::move(engine)), queue_(std::move(queue)), db_(std::move(db)) {}

asio::awaitable<void> EngineSyncService::sync(quenvale::Account account) { co_await engine_->sync(std::move(account)); }

asio::awaitable<std::vector<quenvale::AccountIssue>> EngineSyncService::syncAll() {
  co_return co_await engine_->syncAll();
}

asio::awaitable<void> EngineSyncService::forget(std::int64_t accountId) { co_await engine_->forget(accountId); }

asio::awaitable<std::int64_t> EngineSyncService::replayQueue() {
  // Drained before counting, so the result is what the replay left behind; without a queue the
  // stored operations are just counted.
  if (queue_) co_await queue_->drainQueue();
  try {
    co_return db_->pendingOpCount();
  } catch (const std::exception&) {
    // A failed count reads as 0, whereas an exception from drainQueue() lies outside the try and
    // reaches the caller.
    co_return 0;
  }
}

asio::awaitable<void> EngineSyncService::setContactAddressProvider(std::function<std::set<std::string>()> provider) {
  // The lambda keeps its own copy of the provider, and each call passes another by value into the
  // coroutine, whose frame holds it until the read is done.
  engine_->setContactAddressProvider([provider] { return detail::provideAddresses(provider); });
  co_return;
}

asio::awaitable<void> EngineSyncService::setNewMailHandler(
    std::function<asio::awaitable<void>(std::vector<quenvale::NewMailNotice>)> handler) {
  engine_->setNewMailHandler(std::move(handler));
  // Makes this a coroutine, so the handler is installed when the result is awaited, not at the
  // call.
  co_return;
}

StoreSeeders standardStoreSeeders() {
  StoreSeeders seeders;
  seeders.sample = [](quenvale::AppDatabase& store, quenvale::Date now) { quenvale::SampleData::build(store, now); };
  seeders.screenshot = [](quenvale::AppDatabase& store, quenvale::Date now) {
    // The screenshot store is built from a clock derived from now, the sample store from now
    // itself.
    const quenvale::Date clock = quenvale::ScreenshotData::screenshotClock(now, quenvale::Calendar::current());
    quenvale::ScreenshotData::build(store, clock);
  };
  return seeders;
}

}  // namespace kestovar
