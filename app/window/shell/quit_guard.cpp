#include "app/window/shell/quit_guard.hpp"

#include "app/model/app_model.hpp"

namespace kestovar {

QuitGuard::QuitGuard(AppModel& model, Hooks hooks) : model_(model), hooks_(std::move(hooks)) {}

QuitGuard::~QuitGuard() { *alive_ = false; }

void QuitGuard::request() {
  if (*attempting_) return;  // the running attempt gives the answer
  if (!hooks_.hasPendingSends || !hooks_.hasPendingSends() || !hooks_.flushPendingSends) {
    if (hooks_.quit) hooks_.quit();
    return;
  }
  *attempting_ = true;
  auto flush = hooks_.flushPendingSends;
  auto quit = hooks_.quit;
  std::weak_ptr<bool> alive = alive_;
  auto attempting = attempting_;
  model_.spawn([flush, quit, alive, attempting]() -> asio::awaitable<void> {
    bool sent = false;
    try {
      sent = co_await flush();
    } catch (...) {
      sent = false;
    }
    *attempting = false;
    if (sent && !alive.expired() && quit) quit();
  });
}

}  // namespace kestovar
