#include "app/window/reader/spare_message_page.hpp"

#include "app/window/webview/spare_page.hpp"

namespace kestovar::reader {

namespace {

struct Spare {
  web::SparePage<ReaderPage> page;
  /// The state object the spare was made for.
  std::weak_ptr<AppModel> model;
};

// Reachable for the life of the program; the page itself goes at the application's shutdown.
Spare& spare() {
  static Spare* held = new Spare;
  return *held;
}

}  // namespace

void prepareSpareMessagePage(const Glib::RefPtr<Gtk::Application>& application,
                             const std::shared_ptr<AppModel>& model) {
  Spare& s = spare();
  if (s.page.held() && s.model.lock() != model) s.page.drop();
  s.model = model;
  std::weak_ptr<AppModel> weak = model;
  s.page.prepare(application, [weak](std::function<void()> ready) {
    auto page = std::make_unique<ReaderPage>(weak.lock());
    page->page().loaded = std::move(ready);
    // The scripts are in place before the empty document, so that it starts them too.
    page->warmUp();
    return page;
  });
}

std::unique_ptr<ReaderPage> takeMessagePage(const std::shared_ptr<AppModel>& model) {
  Spare& s = spare();
  if (s.model.lock() != model) {
    s.page.drop();
    return nullptr;
  }
  auto page = s.page.take();
  if (page) page->page().loaded = nullptr;
  return page;
}

bool spareMessagePageReady() { return spare().page.ready(); }

bool spareMessagePageHeld() { return spare().page.held(); }

void dropSpareMessagePage() { spare().page.drop(); }

}  // namespace kestovar::reader
