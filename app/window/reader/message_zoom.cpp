#include "app/window/reader/message_zoom.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "app/model/start/settings.hpp"

namespace kestovar::reader {

namespace {

struct Listener {
  const Settings* settings;
  std::function<void()> heard;
};

// By id, so that they hear in the order they began to listen.
std::map<unsigned long long, Listener>& listeners() {
  static std::map<unsigned long long, Listener> all;
  return all;
}

unsigned long long nextId = 0;

}  // namespace

ZoomListening::ZoomListening(const Settings& settings, std::function<void()> heard) : id_(++nextId) {
  listeners().emplace(id_, Listener{&settings, std::move(heard)});
}

ZoomListening::~ZoomListening() { listeners().erase(id_); }

void setMessageZoom(Settings& settings, double zoom) {
  settings.set("messageZoom", std::clamp(zoom, 0.5, 3.0));
  // A listener may close its view (and stop listening) or open another while it hears: each is
  // looked up again before it is called, and one added meanwhile is not called this time.
  std::vector<unsigned long long> ids;
  for (const auto& [id, listener] : listeners())
    if (listener.settings == &settings) ids.push_back(id);
  for (auto id : ids) {
    auto found = listeners().find(id);
    if (found == listeners().end()) continue;
    auto heard = found->second.heard;
    if (heard) heard();
  }
}

}  // namespace kestovar::reader
