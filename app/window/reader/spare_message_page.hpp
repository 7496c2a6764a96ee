#pragma once
// One message page made ahead of need, so that a message window does not wait for a web process to
// start: a hidden ReaderPage with our scripts in place, its rule list compiled and an empty
// document of ours loaded (web/spare_page.hpp), which the next message window that shows a page
// takes. The first is asked for once the main window has drawn its first list, each next one by
// the window that took the last, after its body is shown; each page serves one window and goes
// with it.
//
// What a page shows is made at the time of the open: the message's document with the reading
// appearance of that moment, its rule list (remote content blocked unless allowed for it), the
// zoom of that moment; nothing of the moment it was made is kept in it.
//
// Main thread only.

#include <memory>

#include "app/window/reader/reader_page.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {
class AppModel;
}

namespace kestovar::reader {

/// Makes the spare message page for `model` on an idle moment when there is none; it is dropped
/// when `application` shuts down.
void prepareSpareMessagePage(const Glib::RefPtr<Gtk::Application>& application, const std::shared_ptr<AppModel>& model);
/// The spare page once its empty document is in and when it was made for `model` (a page made for
/// another state object is dropped), else none.
std::unique_ptr<ReaderPage> takeMessagePage(const std::shared_ptr<AppModel>& model);
/// Whether a spare page waits ready (benchmarks, tests).
bool spareMessagePageReady();
/// Whether a spare page is made or on its way (tests).
bool spareMessagePageHeld();
/// Drops the spare page, if any, and one on its way.
void dropSpareMessagePage();

}  // namespace kestovar::reader
