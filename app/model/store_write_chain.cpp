/*
 * Runs the queued writes one at a time. add() starts a run only when none is going; runFirst()
 * takes one write, hands over its landing and posts itself again until the queue is empty. mutex_
 * guards the queue, running_ and unlanded_, and is let go before a write or a landing runs, so
 * either may call add().
 */
#include "app/model/store_write_chain.hpp"

#include <asio/post.hpp>

#include "app/model/main_context.hpp"

namespace kestovar {

std::shared_ptr<StoreWriteChain> StoreWriteChain::make(std::shared_ptr<quenvale::AppDatabase> db,
                                                       asio::any_io_executor background, MainContext* main) {
  return std::shared_ptr<StoreWriteChain>(new StoreWriteChain(std::move(db), std::move(background), main));
}

StoreWriteChain::StoreWriteChain(std::shared_ptr<quenvale::AppDatabase> db, asio::any_io_executor background,
                                 MainContext* main)
    : db_(std::move(db)), background_(std::move(background)), main_(main) {}

void StoreWriteChain::add(Write write) {
  {
    std::lock_guard lock(mutex_);
    writes_.push_back(std::move(write));
    ++unlanded_;
    // The run in progress will reach this write, as running_ is cleared only under this lock with
    // the queue empty; a second post would let two writes overlap.
    if (running_) return;
    running_ = true;
  }
  post();
}

bool StoreWriteChain::pending() const {
  std::lock_guard lock(mutex_);
  return unlanded_ > 0;
}

void StoreWriteChain::post() {
  // Each write is its own piece of background work: the quit's wait for that work covers the
  // writes still queued, and a pool stopped past its limit stops between two writes.
  auto self = shared_from_this();
  if (background_) {
    asio::post(background_, [self] { self->runFirst(); });
  } else if (main_) {
    main_->post([self] { self->runFirst(); });
  } else {
    runFirst();
  }
}

void StoreWriteChain::runFirst() {
  Write write;
  {
    std::lock_guard lock(mutex_);
    write = std::move(writes_.front());
    writes_.pop_front();
  }
  Landing landing;
  try {
    landing = write(*db_);
  } catch (...) {
  }
  write = nullptr;
  // Made even when the write threw and landing is empty; otherwise unlanded_ would stay up and
  // pending() true.
  auto land = [self = shared_from_this(), landing = std::move(landing)] {
    if (landing) landing();
    std::lock_guard lock(self->mutex_);
    --self->unlanded_;
  };
  if (main_)
    main_->post(std::move(land));
  else
    land();
  {
    std::lock_guard lock(mutex_);
    if (writes_.empty()) {
      running_ = false;
      return;
    }
  }
  post();
}

}  // namespace kestovar
