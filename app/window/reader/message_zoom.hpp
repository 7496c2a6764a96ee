#pragma once
// The text size of message bodies ("messageZoom") is one for every view that shows a message: a
// change made in one window reaches every other open message view at once, not at its next
// redraw. A view listens for as long as it lives; the change is stored first, then every
// listener of the same settings hears of it. Main thread only.

#include <functional>

namespace kestovar {
class Settings;
}

namespace kestovar::reader {

class ZoomListening {
 public:
  ZoomListening(const Settings& settings, std::function<void()> heard);
  ~ZoomListening();
  ZoomListening(const ZoomListening&) = delete;
  ZoomListening& operator=(const ZoomListening&) = delete;

 private:
  unsigned long long id_;
};

/// Stores "messageZoom" (kept between 0.5 and 3.0) and tells every view listening to `settings`.
void setMessageZoom(Settings& settings, double zoom);

}  // namespace kestovar::reader
