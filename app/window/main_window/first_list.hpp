#pragma once
// Work that waits for the start to be drawn: run once a window has painted a frame with the
// state object's first list read and none on its way, on an idle moment after that frame.
//
//   afterFirstListDrawn(window, model, [] { /* make what the next window will want */ });
//
// Main thread only.

#include <functional>
#include <memory>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;

/// Runs `then` once, on a low-priority idle moment after `window` (realized) painted a frame with
/// `model`'s first list read and none loading; never once the window is gone or unmapped, or the
/// state object is.
void afterFirstListDrawn(Gtk::Window& window, const std::shared_ptr<AppModel>& model, std::function<void()> then);

}  // namespace kestovar
