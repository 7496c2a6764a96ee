/*
 * Does the work a quit waits for in one coroutine on the model: sends, then drafts, then a last
 * look for files, and finally quit or release. The coroutine holds copies of the hooks and shared
 * flags, not the guard, so it can finish after the guard is gone.
 */
#include "app/window/shell/quit_guard.hpp"

#include "app/model/app_model.hpp"

namespace kestovar {

QuitGuard::QuitGuard(AppModel& model, Hooks hooks) : model_(model), hooks_(std::move(hooks)) {}

QuitGuard::~QuitGuard() { *alive_ = false; }

void QuitGuard::request() {
  if (*attempting_) return;  // the running attempt gives the answer
  if (hooks_.filesWaiting && hooks_.filesWaiting()) {
    if (hooks_.openWaitingFiles) hooks_.openWaitingFiles();
    return;
  }
  const bool sends = hooks_.hasPendingSends && hooks_.hasPendingSends() && hooks_.flushPendingSends;
  const bool drafts = hooks_.hasOpenDrafts && hooks_.hasOpenDrafts() && hooks_.saveDrafts;
  if (!sends && !drafts) {
    if (hooks_.quit) hooks_.quit();
    return;
  }
  *attempting_ = true;
  auto hooks = hooks_;
  std::weak_ptr<bool> alive = alive_;
  auto attempting = attempting_;
  model_.spawn([hooks, sends, alive, attempting]() -> asio::awaitable<void> {
    bool kept = true;
    if (sends) {
      try {
        kept = co_await hooks.flushPendingSends();
      } catch (...) {
        // A throw counts as a refusal. If it escaped, attempting would stay true and block every
        // later request.
        kept = false;
      }
    }
    // Windows opened while the sends went (an undone or failed one) take part too.
    bool saved = true;
    const bool drafts = hooks.saveDrafts && hooks.hasOpenDrafts && hooks.hasOpenDrafts();
    if (drafts) {
      try {
        saved = co_await hooks.saveDrafts();
      } catch (...) {
        saved = false;
      }
    }
    // Files opened meanwhile get their window, and the application stays for it.
    const bool files = hooks.filesWaiting && hooks.filesWaiting();
    if (files && hooks.openWaitingFiles) hooks.openWaitingFiles();
    // With drafts false this attempt froze no window, so there is nothing to release.
    if ((!kept || !saved || files) && drafts && hooks.releaseDrafts) {
      try {
        co_await hooks.releaseDrafts();
      } catch (...) {
      }
    }
    *attempting = false;
    // The weak pointer expires with the guard, so a coroutine that outlived it ends without
    // quitting.
    if (kept && saved && !files && !alive.expired() && hooks.quit) hooks.quit();
  });
}

}  // namespace kestovar
