#include "app/window/editor/spare_editor_page.hpp"

#include "app/window/editor/editor_documents.hpp"
#include "app/window/webview/spare_page.hpp"

namespace kestovar::editor {

extern const char* const pageScript;

std::unique_ptr<web::WebPage> newEditorPage() {
  auto page = std::make_unique<web::WebPage>();
  page->addScript(pageScript);
  return page;
}

namespace {

// Reachable for the life of the program; the page itself goes at the application's shutdown.
web::SparePage<web::WebPage>& spare() {
  static auto* held = new web::SparePage<web::WebPage>;
  return *held;
}

std::unique_ptr<web::WebPage> makeSpare(std::function<void()> ready) {
  auto page = newEditorPage();
  page->loaded = std::move(ready);
  // An empty editor document under the rules that block remote content starts the page's web
  // process, puts the rules in place, and has the editor's script and styles read once; the page
  // says nothing of it (its kind tells the script so), and the window's own document replaces it.
  web::Document blank;
  blank.html = composeEditorDocument(ComposeDocument{}, "#000000");
  blank.rules = web::BlockRules::blocked();
  blank.fallbackHTML = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";
  blank.kind = "spare-editor";
  page->load(std::move(blank));
  return page;
}

}  // namespace

void prepareSpareEditorPage(const Glib::RefPtr<Gtk::Application>& application) {
  spare().prepare(application, makeSpare);
}

std::unique_ptr<web::WebPage> takeEditorPage() {
  if (!spare().ready()) return nullptr;
  auto page = spare().take();
  // An empty page stood in for the blank document (its rules could not be had): the script in it
  // is not told it is a spare, and what it reports would reach the new owner as a body.
  if (page->showsFallback()) return nullptr;
  page->loaded = nullptr;
  return page;
}

bool spareEditorPageReady() { return spare().ready(); }

void dropSpareEditorPage() { spare().drop(); }

}  // namespace kestovar::editor
