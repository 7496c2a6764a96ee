#include "app/window/editor/spare_editor_page.hpp"

namespace kestovar::editor {

namespace {

struct Spare {
  std::unique_ptr<web::WebPage> page;
  bool loaded = false;
  /// The idle callback that makes the page, while it waits.
  sigc::connection making;
  /// Drops the spare at the end of the application that asked for it.
  bool watchesShutdown = false;
};

// Reachable for the life of the program; the page itself goes at the application's shutdown.
Spare& spare() {
  static Spare* held = new Spare;
  return *held;
}

void make() {
  Spare& s = spare();
  s.page = std::make_unique<web::WebPage>();
  s.loaded = false;
  s.page->loaded = [] { spare().loaded = true; };
  // The empty document starts the page's web process; the window's own document replaces it.
  s.page->warmUp();
}

}  // namespace

void prepareSpareEditorPage(const Glib::RefPtr<Gtk::Application>& application) {
  Spare& s = spare();
  if (application && !s.watchesShutdown) {
    s.watchesShutdown = true;
    application->signal_shutdown().connect([] {
      dropSpareEditorPage();
      spare().watchesShutdown = false;
    });
  }
  if (s.page || s.making.connected()) return;
  // Low priority: the window that asked draws and takes its first typing first.
  s.making = Glib::signal_idle().connect(
      [] {
        make();
        return false;
      },
      Glib::PRIORITY_LOW);
}

std::unique_ptr<web::WebPage> takeEditorPage() {
  Spare& s = spare();
  if (!s.page || !s.loaded) return nullptr;
  auto page = std::move(s.page);
  s.loaded = false;
  page->loaded = nullptr;
  return page;
}

bool spareEditorPageReady() { return spare().page && spare().loaded; }

void dropSpareEditorPage() {
  Spare& s = spare();
  s.making.disconnect();
  s.page.reset();
  s.loaded = false;
}

}  // namespace kestovar::editor
