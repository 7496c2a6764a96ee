#pragma once
// A request to quit. With nothing waiting the application ends at once. Messages still waiting out
// their undo delay are sent first, then every open compose window is frozen and saves its draft;
// the application ends only when every message was sent or kept and every window is clean or
// saved. Otherwise it keeps running: a message that was neither sent nor kept has its draft open
// again, and the windows take typing again (the one that could not save says why). Files opened
// with the application that wait for their compose window refuse the quit and get the window.
// One attempt at a time: a request while an attempt runs starts nothing, and a later request
// after a refused attempt starts a new one.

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
    /// Compose windows are open.
    std::function<bool()> hasOpenDrafts;
    /// Freezes every open compose window and saves its draft; false when one could not be saved
    /// (every wait in it is bounded).
    std::function<asio::awaitable<bool>()> saveDrafts;
    /// The quit does not go ahead after `saveDrafts`: the windows are released again.
    std::function<asio::awaitable<void>()> releaseDrafts;
    /// Files opened with the application are still gathering, or their window is on its way:
    /// the quit is refused and `openWaitingFiles` gives them their window.
    std::function<bool()> filesWaiting;
    std::function<void()> openWaitingFiles;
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
