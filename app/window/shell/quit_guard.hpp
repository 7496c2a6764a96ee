#pragma once
// A request to quit. With nothing waiting the application ends at once. Messages still waiting out
// their undo delay are sent first, and the application ends only when every one of them was sent
// or kept; one that was neither has its draft open again and the application keeps running. One
// attempt at a time: a request while an attempt runs starts nothing, and a later request after a
// refused attempt starts a new one.

#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

namespace kestovar {

class AppModel;

class QuitGuard {
 public:
  struct Hooks {
    std::function<bool()> hasPendingSends;
    /// Sends every waiting message now; false when one could be neither sent nor saved.
    std::function<asio::awaitable<bool>()> flushPendingSends;
    std::function<void()> quit;
  };
  QuitGuard(AppModel& model, Hooks hooks);
  ~QuitGuard();
  QuitGuard(const QuitGuard&) = delete;
  QuitGuard& operator=(const QuitGuard&) = delete;

  void request();
  bool attempting() const { return *attempting_; }

 private:
  AppModel& model_;
  Hooks hooks_;
  std::shared_ptr<bool> attempting_ = std::make_shared<bool>(false);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
