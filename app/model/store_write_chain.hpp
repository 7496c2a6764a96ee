#pragma once
// Store writes asked on the main thread, run off it one after another in the order asked. The
// chain holds the store and runs on the background executor by itself: a write asked just before
// the quit is done even when whoever asked it (and the model) went meanwhile, as long as the
// quit lets the background work finish. It keeps its own queue rather than an asio strand: a
// strand's state belongs to the pool's service, and the chain may outlive the pool at the quit.

#include <asio/any_io_executor.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quenvale {
class AppDatabase;
}  // namespace quenvale

namespace kestovar {

class MainContext;

class StoreWriteChain : public std::enable_shared_from_this<StoreWriteChain> {
 public:
  /// What a write leaves for the main thread once it is done (may be empty).
  using Landing = std::function<void()>;
  /// Runs on the background executor; what it throws is let go.
  using Write = std::function<Landing(const quenvale::AppDatabase&)>;

  /// Without a background executor the writes run on the main thread, still in turn.
  static std::shared_ptr<StoreWriteChain> make(std::shared_ptr<quenvale::AppDatabase> db,
                                               asio::any_io_executor background, MainContext* main);

  /// Queues `write`: it runs once every write queued before it is done, and its landing is then
  /// posted to the main thread (dropped when the main thread's queue is at the quit).
  void add(Write write);
  /// True from a write's asking until its landing has run on the main thread.
  bool pending() const;

 private:
  StoreWriteChain(std::shared_ptr<quenvale::AppDatabase> db, asio::any_io_executor background, MainContext* main);
  /// Runs the first queued write (on the background executor), then posts the next one.
  void runFirst();
  void post();

  std::shared_ptr<quenvale::AppDatabase> db_;
  asio::any_io_executor background_;
  MainContext* main_;
  mutable std::mutex mutex_;
  std::deque<Write> writes_;
  bool running_ = false;
  /// Writes asked whose landing has not run yet.
  std::size_t unlanded_ = 0;
};

}  // namespace kestovar
