#pragma once
// What the window benchmarks measure frames and find widgets with: a frame clock's frames (each
// frame's work, from its update to its paint, and the interval since the last paint), percentiles,
// and the widgets of a type under a widget.

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace kestovar::bench {

using FrameSteady = std::chrono::steady_clock;

inline double ms(FrameSteady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

/// The frame clock's frames: each frame's work (update to painted) and the interval since the last.
struct FrameMeter {
  std::optional<FrameSteady::time_point> frameStart, lastPaint;
  std::vector<double> work, intervals;
  bool recording = false;
  std::function<void()> painted;

  void start() {
    work.clear();
    intervals.clear();
    lastPaint.reset();
    recording = true;
  }
  void print(const char* what) const {
    std::printf("%s: %zu frames\n", what, intervals.size());
    std::printf("  frame interval  p50 %6.1f ms  p99 %6.1f ms  max %6.1f ms\n", percentile(intervals, 0.5),
                percentile(intervals, 0.99),
                intervals.empty() ? 0 : *std::max_element(intervals.begin(), intervals.end()));
    std::printf("  frame work      p50 %6.1f ms  p99 %6.1f ms  max %6.1f ms\n", percentile(work, 0.5),
                percentile(work, 0.99), work.empty() ? 0 : *std::max_element(work.begin(), work.end()));
  }

  void connect(GdkFrameClock* clock) {
    g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                       auto* meter = static_cast<FrameMeter*>(self);
                       if (!meter->frameStart) meter->frameStart = FrameSteady::now();
                     }),
                     this);
    g_signal_connect(clock, "update", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                       auto* meter = static_cast<FrameMeter*>(self);
                       if (!meter->frameStart) meter->frameStart = FrameSteady::now();
                     }),
                     this);
    g_signal_connect(clock, "after-paint",
                     G_CALLBACK(+[](GdkFrameClock*, gpointer self) { static_cast<FrameMeter*>(self)->afterPaint(); }),
                     this);
  }

  void afterPaint() {
    const auto now = FrameSteady::now();
    if (recording) {
      if (frameStart) work.push_back(ms(now - *frameStart));
      if (lastPaint) intervals.push_back(ms(now - *lastPaint));
    }
    frameStart.reset();
    lastPaint = now;
    if (painted) painted();
  }
};

/// The first widget of type T at or below `widget`, depth first.
template <typename T>
inline T* findWidget(Gtk::Widget* widget) {
  if (!widget) return nullptr;
  if (auto* found = dynamic_cast<T*>(widget)) return found;
  for (auto* child = widget->get_first_child(); child; child = child->get_next_sibling())
    if (auto* found = findWidget<T>(child)) return found;
  return nullptr;
}

/// Every widget of type T at or below `widget`, depth first.
template <typename T>
inline void collectWidgets(Gtk::Widget* widget, std::vector<T*>& found) {
  if (!widget) return;
  if (auto* match = dynamic_cast<T*>(widget)) found.push_back(match);
  for (auto* child = widget->get_first_child(); child; child = child->get_next_sibling()) collectWidgets(child, found);
}

}  // namespace kestovar::bench
