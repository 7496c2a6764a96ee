#pragma once
// One page of ours made ahead of need, so that the next window that shows one does not wait for a
// web process to start: once asked for, a hidden page is made on an idle moment and loads an empty
// document of ours; once that document is in, the next window takes it. There is at most one; the
// next is made only after this one is taken and asked for again. A page serves the one window that
// took it and goes with that window (a window never gets a page another window used), and the one
// still spare goes when the application that asked for it shuts down.
//
//   web::SparePage<ReaderPage> spare;
//   spare.prepare(application, [](std::function<void()> ready) {  // made now, ready later
//     auto page = std::make_unique<ReaderPage>(...);
//     page->page().loaded = std::move(ready);
//     page->warmUp();
//     return page;
//   });
//   std::unique_ptr<ReaderPage> page = spare.take();  // none until ready
//
// What the page shows is the taker's to load: nothing of the moment the page was made (settings,
// the message, its rules) is in it beyond our scripts and the empty document.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::web {

template <class Page>
class SparePage {
 public:
  /// Makes a page and starts its empty document; calls `ready` once the page may be handed on
  /// (a call after the page was taken or dropped does nothing).
  using Make = std::function<std::unique_ptr<Page>(std::function<void()> ready)>;

  SparePage() = default;
  SparePage(const SparePage&) = delete;
  SparePage& operator=(const SparePage&) = delete;
  ~SparePage() { drop(); }

  /// Makes the spare page on an idle moment when there is none (nothing when one is spare or on
  /// its way); it is dropped when `application` shuts down.
  void prepare(const Glib::RefPtr<Gtk::Application>& application, Make make) {
    if (application && !watchesShutdown_) {
      watchesShutdown_ = true;
      application->signal_shutdown().connect([this] {
        drop();
        watchesShutdown_ = false;
      });
    }
    if (page_ || making_.connected()) return;
    // Low priority: the window that asked draws and takes its first input first.
    making_ = Glib::signal_idle().connect(
        [this, make = std::move(make)] {
          const std::uint64_t generation = ++generation_;
          ready_ = false;
          page_ = make([this, generation] {
            if (generation == generation_ && page_) ready_ = true;
          });
          return false;
        },
        Glib::PRIORITY_LOW);
  }
  /// The spare page once its empty document is in (a page still loading stays spare: its load's
  /// events would reach the new owner), else none.
  std::unique_ptr<Page> take() {
    if (!ready()) return nullptr;
    ++generation_;
    ready_ = false;
    return std::move(page_);
  }
  /// Whether a spare page waits with its empty document in.
  bool ready() const { return page_ && ready_; }
  /// Whether a spare page is made or on its way.
  bool held() const { return page_ || making_.connected(); }
  /// Drops the spare page, if any, and one on its way.
  void drop() {
    making_.disconnect();
    ++generation_;
    ready_ = false;
    page_.reset();
  }

 private:
  std::unique_ptr<Page> page_;
  bool ready_ = false;
  std::uint64_t generation_ = 0;
  sigc::connection making_;
  bool watchesShutdown_ = false;
};

}  // namespace kestovar::web
