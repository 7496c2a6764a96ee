#pragma once
// One editor page made ahead of need, so that a compose window does not wait for a web process to
// start: once asked for (by the main window once it has painted its first list, then after each
// compose window's editor is ready), a hidden page with the editor's script loads an empty editor
// document of ours under the rules that block remote content, on an idle moment (told it is a
// spare, the script reports nothing from it), and the next compose window takes it for its
// editor. There is at most one; the next is made only
// after this one is taken and asked for again. Each page serves one window and goes with it (a
// window never gets a page another window used), and the one still spare goes when the
// application shuts down.
//
//   editor::prepareSpareEditorPage(application);           // after a window's editor is ready
//   ComposeEditor editor(controller, editor::takeEditorPage());
//
// Main thread only.

#include <memory>

#include "app/window/webview/web_page.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::editor {

/// A new page for an editor, with the editor's script (what a spare page is made as).
std::unique_ptr<web::WebPage> newEditorPage();
/// Makes the spare page on an idle moment when there is none (nothing when one is spare or on
/// its way); it is dropped when `application` shuts down.
void prepareSpareEditorPage(const Glib::RefPtr<Gtk::Application>& application);
/// The spare page (the editor's script in it) once its empty document has loaded (a page still loading stays spare: its
/// load's events would reach the new owner), else none.
std::unique_ptr<web::WebPage> takeEditorPage();
/// Whether a spare page waits with its empty document loaded (benchmarks, tests).
bool spareEditorPageReady();
/// Drops the spare page, if any, and one on its way.
void dropSpareEditorPage();

}  // namespace kestovar::editor
