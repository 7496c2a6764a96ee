#include "app/window/editor/spare_editor_page.hpp"

#include "app/window/editor/editor_documents.hpp"

namespace kestovar::editor {

extern const char* const pageScript;

std::unique_ptr<web::WebPage> newEditorPage() {
  auto page = std::make_unique<web::WebPage>();
  page->addScript(pageScript);
  return page;
}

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
  s.page = newEditorPage();
  s.loaded = false;
  s.page->loaded = [] { spare().loaded = true; };
  // An empty editor document under the rules that block remote content starts the page's web
  // process, puts the rules in place, and has the editor's script and styles read once; the page
  // says nothing of it (its kind tells the script so), and the window's own document replaces it.
  web::Document blank;
  blank.html = composeEditorDocument(ComposeDocument{}, "#000000");
  blank.rules = web::BlockRules::blocked();
  blank.fallbackHTML = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";
  blank.kind = "spare-editor";
  s.page->load(std::move(blank));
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
  // An empty page stood in for the blank document (its rules could not be had): the script in it
  // is not told it is a spare, and what it reports would reach the new owner as a body.
  if (s.page->showsFallback()) {
    dropSpareEditorPage();
    return nullptr;
  }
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
