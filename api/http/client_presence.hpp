#pragma once
// Whether the client that sent a request is still there to read its answer. The connection that
// read the request says when the client has gone; whatever works on the request, on any thread,
// learns it here and stops. Thread-safe.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mailapi {

class ClientPresence {
 public:
  /// Runs `onLeft` once the client has left, on the thread that tells it. False (and nothing
  /// run) when the client has already left.
  bool whenLeft(std::function<void()> onLeft) {
    std::lock_guard lock(mutex_);
    if (left_) return false;
    waiting_.push_back(std::move(onLeft));
    return true;
  }
  /// The client has gone: runs what waits for it, once.
  void leave() {
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard lock(mutex_);
      if (left_) return;
      left_ = true;
      waiting.swap(waiting_);
    }
    for (auto& run : waiting) run();
  }
  bool left() const {
    std::lock_guard lock(mutex_);
    return left_;
  }

 private:
  mutable std::mutex mutex_;
  bool left_ = false;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace mailapi
